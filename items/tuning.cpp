// Tuning items: a tag's data items with type, decimals, access level and unit, without the
// comments of the faceplate list (OdTuning), and the dictionary attributes of one named item of
// an instrument number (OdItemZolv).
//
// Both read the instrument dictionary under the general semaphore (the tag search's, or the
// frame's for OdItemZolv) and keep nothing between calls; an item list reaching past its table
// is refused, never read.
#include <cstdio>
#include <cstring>

#include "inst_search.h"
#include "item_all.h"
#include "od_frame.h"
#include "search_internal.h"
#include "tag_info.h"

namespace {

int tuning(int aid, _OdtTagPlant* tp, int ndt, _OdtItemTune* out, int nbyte) {
    if (ndt > OD_ITEM_ALL_MAX || static_cast<int64_t>(nbyte) < static_cast<int64_t>(ndt) * 30)
        return od_fail(OD_ERR_PARAM, "<KELT> UserBuffer not enough.");
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    OdSearchGuard found(tp);
    if (!found) return -1;
    OdItemBatch b;
    od_copy_found_record(found.record(), &b.tag);
    b.group = OdiBatchGroup(tp, b.tag);
    if (GetBinElemProjectID(&Od_BinElem, b.pjt) != 0) return -1;
    if (!g_ShmMng || !g_ShmMng->GetMpSysTop(b.pjt)) return -1;
    b.inst = od_search_inst_or_fail(b.tag.InstNo, b.pjt);
    if (!b.inst) return -1;
    if (b.inst->ItemCount == 0 || b.inst->DataItemPointer == 0) return 0;
    const int n = ndt < b.inst->ItemCount ? ndt : b.inst->ItemCount;
    if (n <= 0) return 0;
    const _OdtDataItem* items = OdiInstItems(b.inst, static_cast<uint32_t>(n));
    if (!items) return -1;
    for (int i = 0; i < n; ++i) OdiFillItemTune(&out[i], b, &items[i], aid);
    return 0;
}

int item_zolv(unsigned short inst_no, _OdtNames* name, _OdtItemZolv* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    if (!name || !out) return od_fail(OD_ERR_PARAM, "<KELT> name == NULL");
    const _OdtInstData* inst = od_search_inst_or_fail(inst_no, nullptr);
    if (!inst) return -1;
    char n9[9] = {};
    std::memcpy(n9, name->Name, 8);
    const _OdtDataItem* item = OdiSearchItem(n9, inst, nullptr);
    if (!item) return -1;
    const auto* raw = reinterpret_cast<const uint8_t*>(item);
    std::memcpy(out->ItemCode, raw + 8, 8);  // bytes 8-15
    std::memcpy(out->Item20, raw + 20, 8);   // bytes 20-27
    std::memcpy(out->Item36, raw + 36, 8);   // bytes 36-43
    return 0;
}

}  // namespace

OD_EXTERN_C OD_API int OdTuning(_Kelt*, int aid, _OdtTagPlant* tag, int ndt, _OdtItemTune* out, int nbyte) {
    return od_frame([&] { return tuning(aid, tag, ndt, out, nbyte); });
}

OD_EXTERN_C OD_API int OdItemZolv(_Kelt*, unsigned short instNo, _OdtNames* name, _OdtItemZolv* out) {
    return od_frame<OdSem::General>([&] { return item_zolv(instNo, name, out); });
}
