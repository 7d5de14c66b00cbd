// Tuning items: the dictionary attributes of one named item of an instrument number
// (OdItemZolv).
//
// Reads the instrument dictionary under the general semaphore the frame takes and keeps
// nothing between calls.
#include <cstdio>
#include <cstring>

#include "inst_search.h"
#include "items.h"
#include "od_frame.h"
#include "search_internal.h"
#include "tag_info.h"

namespace {

int item_zolv(unsigned short inst_no, _OdtNames* name, _OdtItemZolv* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    if (!name || !out) return od_fail(OD_ERR_PARAM, "<KELT> name == NULL");
    const _OdtInstData* inst = OdiSearchInst(inst_no, nullptr);
    if (!inst) {
        if (od_inst_uncovered()) {
            char msg[48];
            std::snprintf(msg, sizeof msg, "<KELT> InstNo(%d) not found.", static_cast<int>(inst_no));
            od_record(OD_ERR_INSTRUMENT, msg);
        }
        return -1;
    }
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

OD_EXTERN_C OD_API int OdItemZolv(_Kelt*, unsigned short instNo, _OdtNames* name, _OdtItemZolv* out) {
    return od_frame<OdSem::General>([&] { return item_zolv(instNo, name, out); });
}
