// Soft keys: the 320-byte soft-key sets of table 4 of an instrument group's dictionary, for an
// instrument of the current project or for a tag's instrument in the tag's project.
//
// Reads only, under the general semaphore (the dictionaries and their caches are guarded by it):
// taken by the frame for an instrument, by the tag search for a tag. Nothing is kept between
// calls: the dictionary header of the group just searched is the instrument search's own.
#include <cstring>

#include "display_internal.h"
#include "inst_search.h"
#include "search_internal.h"
#include "tag_info.h"

namespace {

constexpr int kSoftKeyTable = 4;
constexpr uint8_t kKeepProductionKeys = 0x01;  // tag record byte 76

// Set `set` of the soft-key table of the group OdiSearchInst left current: 0, or -1 (a table that
// cannot be made available has recorded why; a set number out of range records nothing).
int copy_set(const char* pjt, uint32_t set, _OdtSoftKeyInf* out) {
    if (OdiInstTable(kSoftKeyTable, pjt) != 0) return -1;
    OdInstTableView t;
    if (!od_inst_table(kSoftKeyTable, &t) || t.rec_size < sizeof *out) return -1;
    const uint8_t* rec = t.rec(set);
    if (!rec) return -1;
    std::memcpy(out, rec, sizeof *out);
    return 0;
}

int soft_key(const _OdtSoftKey* key, _OdtSoftKeyInf* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    const _OdtInstData* inst = OdiSearchInst(key->InstNo, nullptr);
    if (!inst) return od_fail(OD_ERR_NODATA, "<KELT> instdic == NULL");
    return copy_set(nullptr, key->SetNo, out);
}

// Whether `text` (at most n bytes, up to its NUL) holds "PRD".
bool holds_prd(const uint8_t* text, size_t n) {
    const size_t len = strnlen(reinterpret_cast<const char*>(text), n);
    for (size_t i = 0; i + 3 <= len; ++i)
        if (std::memcmp(text + i, "PRD", 3) == 0) return true;
    return false;
}

int soft_key2(_OdtTagPlant* tag, _OdtSoftKeyInf* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    OdSearchGuard found(tag);
    if (!found) return od_fail(OD_ERR_NODATA, "<KELT> taglist == NULL");
    // A panel element's record has 72 bytes: read as a whole tag record, the rest is zero.
    _OdtTagRec rec;
    od_copy_found_record(found.record(), &rec);
    const auto* r = reinterpret_cast<const uint8_t*>(&rec);
    char pjt[3] = {};
    if (GetBinElemProjectID(&Od_BinElem, pjt) != 0) return -1;
    uint16_t inst_no;
    std::memcpy(&inst_no, r + 64, 2);
    const _OdtInstData* inst = OdiSearchInst(inst_no, pjt);
    if (!inst) return od_fail(OD_ERR_NODATA, "<KELT> instdic == NULL");
    _OdtSoftKeyInf set;
    if (copy_set(pjt, inst->Attr21, &set) != 0) return -1;
    // Without the tag's permission the production keys (bytes 40-79) are not offered.
    if (!(r[76] & kKeepProductionKeys) && holds_prd(set.Data + 48, sizeof set.Data - 48))
        std::memset(set.Data + 40, 0, 40);
    *out = set;
    return 0;
}

}  // namespace

OD_EXTERN_C OD_API int OdSoftKey(_Kelt*, _OdtSoftKey* key, _OdtSoftKeyInf* out) {
    return od_frame<OdSem::General>([&] { return soft_key(key, out); });
}

OD_EXTERN_C OD_API int OdSoftKey2(_Kelt*, _OdtTagPlant* tag, _OdtSoftKeyInf* out) {
    return od_frame([&] { return soft_key2(tag, out); });
}
