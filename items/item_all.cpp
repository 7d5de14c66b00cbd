// Batch item reads: every data item of a tag's instrument with what the operator may do with it
// (OdItemAll), and single further tables of the instrument's dictionary group: an item's comment
// (OdItemCmnt), its selection menu (OdItemMenu), the instrument's status record (OdInstStat).
//
// The tables are the equalizer's: a pointer, a block count or a record size that reaches past
// its table is refused (or, for a comment, stood in for by the item's name), never followed.
// Everything runs under the general semaphore the tag search leaves held; nothing is kept
// between calls.
#include <cstdio>
#include <cstring>

#include "inst_search.h"
#include "item_all.h"
#include "items_internal.h"
#include "od_frame.h"
#include "search_internal.h"
#include "security.h"
#include "tag_info.h"

namespace {

const char* const kPvKinds[] = {"PV", "PVI16", "PVU16", "PVI32", "PVU32", "PVF32", "PVF64", "PVI8", "PVU8"};

constexpr uint32_t kMenuBlock = 512;
constexpr uint32_t kComment = 16;
constexpr uint32_t kStatus = 80;

uint16_t u16_at(const void* rec, size_t off) {
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(rec) + off, 2);
    return v;
}

// Whether table k of the current group is given at all (offset and count nonzero).
bool table_given(int k) {
    const _OdtInstDictHeader* h = od_inst_current_header();
    return h && h->Table[k].Offset != 0 && h->Table[k].Count != 0;
}

// Table k made available with records of at least `min_size` bytes.
bool table_of(int k, const char* pjt, uint32_t min_size, OdInstTableView* v) {
    return OdiInstTable(k, pjt) == 0 && od_inst_table(k, v) && v->rec_size >= min_size;
}

// The item's comment, or its name followed by 8 zero bytes.
void item_comment(char* dst16, const _OdtDataItem* item, const char* pjt) {
    const uint16_t ptr = u16_at(item, 44);
    OdInstTableView v;
    if (ptr != 0 && table_given(7) && table_of(7, pjt, kComment, &v) && ptr - 1u < v.count) {
        std::memcpy(dst16, v.rec(ptr - 1u), kComment);
        return;
    }
    std::memcpy(dst16, item->Name, 8);
    std::memset(dst16 + 8, 0, 8);
}

// The common start of the four queries: project, tag, the tag's project, its instrument.
// False after the failure is recorded (or, where the search says so, left to the search).
bool batch_start(_OdtTagPlant* tp, OdSearchGuard& found, OdItemBatch* b, bool check_sys, bool* sys_missing) {
    if (!found) return false;
    od_copy_found_record(found.record(), &b->tag);
    b->group = OdiBatchGroup(tp, b->tag);
    if (GetBinElemProjectID(&Od_BinElem, b->pjt) != 0) return false;
    if (check_sys && (!g_ShmMng || !g_ShmMng->GetMpSysTop(b->pjt))) {
        *sys_missing = true;
        return false;
    }
    b->inst = od_search_inst_or_fail(b->tag.InstNo, b->pjt);
    if (!b->inst) return false;
    return true;
}

int item_all(int aid, _OdtTagPlant* tp, int ndt, _OdtItemAll* out, int nbyte) {
    if (ndt > OD_ITEM_ALL_MAX || static_cast<int64_t>(nbyte) < static_cast<int64_t>(ndt) * 46)
        return od_fail(OD_ERR_PARAM, "<KELT> small buffer size");
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    OdSearchGuard found(tp);
    OdItemBatch b;
    bool sys_missing = false;
    if (!batch_start(tp, found, &b, true, &sys_missing)) return sys_missing ? 0 : -1;
    if (b.inst->ItemCount == 0 || b.inst->DataItemPointer == 0) return -1;
    const int n = ndt < b.inst->ItemCount ? ndt : b.inst->ItemCount;
    if (n <= 0) return 0;
    const _OdtDataItem* items = OdiInstItems(b.inst, static_cast<uint32_t>(n));
    if (!items) return -1;
    const bool typed = b.tag.E2 == 5 && b.tag.PvKind <= 8;
    for (int i = 0; i < n; ++i) {
        const _OdtDataItem* item = &items[i];
        _OdtItemAll& rec = out[i];
        OdiFillItemTune(reinterpret_cast<_OdtItemTune*>(&rec), b, item, aid);
        item_comment(rec.ItemComment, item, b.pjt);
        if (typed && rec.ItemName[0] == 'P' && std::strncmp(rec.ItemName, kPvKinds[b.tag.PvKind], 8) != 0)
            rec.Item28[0] = rec.Item28[1] = 0;
    }
    return 0;
}

// The data item `name` of the tag's instrument after the common start, or null.
const _OdtDataItem* named_item(const OdItemBatch& b, const _OdtNames* name) {
    if (!name) return od_fail_null(OD_ERR_PARAM, "<KELT> name == NULL");
    char n9[9] = {};
    std::memcpy(n9, name->Name, 8);
    return OdiSearchItem(n9, b.inst, b.pjt);
}

int item_cmnt(_OdtTagPlant* tp, _OdtNames* name, _OdtItemCmnt* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    OdSearchGuard found(tp);
    OdItemBatch b;
    bool unused = false;
    if (!batch_start(tp, found, &b, false, &unused)) return -1;
    const _OdtDataItem* item = named_item(b, name);
    if (!item) return -1;
    item_comment(out->Comment, item, b.pjt);
    return 0;
}

int item_menu(_OdtTagPlant* tp, _OdtNames* name, _OdtItemMenu* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    OdSearchGuard found(tp);
    OdItemBatch b;
    bool unused = false;
    if (!batch_start(tp, found, &b, false, &unused)) return -1;
    const _OdtDataItem* item = named_item(b, name);
    if (!item) return -1;
    const uint16_t ptr = u16_at(item, 40), blocks = u16_at(item, 42);
    if (!table_given(6) || ptr == 0) return od_fail(OD_ERR_NODATA, "<KELT> Offset,Number,Addr == 0");
    OdInstTableView v;
    // The item's blocks must all lie inside the table: a count running past its end is refused
    // like a pointer past it.
    if (!table_of(6, b.pjt, kMenuBlock, &v) || ptr - 1u >= v.count || ptr - 1u + blocks > v.count)
        return od_fail(OD_ERR_PARAM, "<KELT> Address > number");
    for (uint32_t k = 0; k < blocks; ++k) std::memcpy(out + 16 * k, v.rec(ptr - 1u + k), kMenuBlock);
    return blocks * 16;
}

int inst_stat(_OdtTagPlant* tp, _OdtInstStat* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    OdSearchGuard found(tp);
    OdItemBatch b;
    bool unused = false;
    if (!batch_start(tp, found, &b, false, &unused)) return -1;
    const uint16_t ptr = u16_at(b.inst, 44);
    if (!table_given(8) || ptr == 0) {
        std::memset(out, 0, sizeof *out);
        return od_fail(OD_ERR_NODATA, "<KELT> Offset,Number,Ptr == 0");
    }
    OdInstTableView v;
    if (!table_of(8, b.pjt, kStatus, &v) || ptr - 1u >= v.count) {
        std::memset(out, 0, sizeof *out);
        return od_fail(OD_ERR_PARAM, "<KELT> AuxPtr > Number");
    }
    std::memcpy(out, v.rec(ptr - 1u), kStatus);
    return 0;
}

}  // namespace

// ---- shared with the tuning items -----------------------------------------------------------

uint8_t OdiBatchGroup(const _OdtTagPlant* tp, const _OdtTagRec& r) {
    const auto* type = static_cast<const uint8_t*>(od_search_state().LastElemTypeRec);
    if ((tp->TagName[0] == '%' || tp->TagName[0] == '.') && type) return type[57];
    return r.SecGroup;
}

const _OdtDataItem* OdiInstItems(const _OdtInstData* inst, uint32_t n) {
    OdInstTableView t1;
    const uint64_t first = inst->DataItemPointer;
    if (!od_inst_table(1, &t1) || first == 0 || first - 1 + n > t1.count)
        return od_fail_null(OD_ERR_INSTRUMENT, "<KELT> DataItemPointer > Number");
    return reinterpret_cast<const _OdtDataItem*>(t1.rec(static_cast<uint32_t>(first - 1)));
}

void OdiFillItemTune(_OdtItemTune* out, const OdItemBatch& b, const _OdtDataItem* item, int aid) {
    _OdtAttrEntry entries[4];
    OdiItemAttrEntries(reinterpret_cast<uint8_t*>(entries), item, b.pjt);
    std::memcpy(out, item, 14);
    out->Decimals = OdiItemDecimals(&b.tag, item);
    char pjt[3];
    std::memcpy(pjt, b.pjt, 3);
    out->AccessCode = static_cast<uint8_t>(OdiItemAccessLevel(aid, b.group, item->SecClass, pjt));
    for (const _OdtAttrEntry& e : entries)
        if (e.Code == 65535) out->AccessCode |= 1;
    OdiItemEngUnit(out->EngUnit, &b.tag, item, b.pjt);
    const auto* raw = reinterpret_cast<const uint8_t*>(item);
    std::memcpy(out->Item22, raw + 22, 4);
    std::memcpy(out->Item28, raw + 28, 2);
    if ((item->ItemFlags & 4) && (b.tag.TagFlags & 1) && (b.tag.TagFlags & 8)) {
        out->DataType = OD_TYPE_I32;
        out->Decimals = 0;
        std::memset(out->EngUnit, 0, 8);
    }
}

// ---- exported -------------------------------------------------------------------------------

OD_EXTERN_C OD_API int OdItemAll(_Kelt*, int aid, _OdtTagPlant* tag, int ndt, _OdtItemAll* out, int nbyte) {
    return od_frame([&] { return item_all(aid, tag, ndt, out, nbyte); });
}

OD_EXTERN_C OD_API int OdItemCmnt(_Kelt*, _OdtTagPlant* tag, _OdtNames* name, _OdtItemCmnt* out) {
    return od_frame([&] { return item_cmnt(tag, name, out); });
}

OD_EXTERN_C OD_API int OdItemMenu(_Kelt*, _OdtTagPlant* tag, _OdtNames* name, _OdtItemMenu* out) {
    return od_frame([&] { return item_menu(tag, name, out); });
}

OD_EXTERN_C OD_API int OdInstStat(_Kelt*, _OdtTagPlant* tag, _OdtInstStat* out) {
    return od_frame([&] { return inst_stat(tag, out); });
}
