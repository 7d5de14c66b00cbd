// Function keys of "OUFNC" (segment 2): for key type k, the 32-byte key record of item k-1 and
// the 52-byte record of the same number of item k+2.
//
// Reads only, under the history semaphore.
#include <cstring>

#include "display_internal.h"

namespace {

int func_key(int type, int no, _OdtFuncKey* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    OdSemGuard sem(OdSem::History);
    const _OdtFileHeader* h = OdiFindHeader(2, "OUFNC");
    if (!h) return -1;  // "<KELT> not found OUFNC" recorded by the look-up
    if (type < 1 || type > 3) return od_fail(OD_ERR_PARAM, "<KELT> bad key type");
    const OdSegView seg = od_segment(2);
    OdItemTable keys;
    if (!od_item_table(seg, h, type - 1, sizeof out->Key, &keys)) return -1;
    if (no < 1 || static_cast<uint32_t>(no) > keys.count) return od_fail(OD_ERR_PARAM, "<KELT> bad key type");
    // Only the key item's count numbers the keys; the assignment of the same number must still
    // lie inside the segment.
    const uint64_t at = h->Item[type + 2].Offset + static_cast<uint64_t>(sizeof out->Assign) * (no - 1);
    if (!seg.holds(at, sizeof out->Assign)) return od_fail(OD_ERR_NODATA, "<KELT> not found OUFNC");
    _OdtFuncKey k;
    std::memcpy(k.Key, keys.at(static_cast<uint32_t>(no) - 1), sizeof k.Key);
    std::memcpy(k.Assign, reinterpret_cast<const void*>(seg.base + at), sizeof k.Assign);
    *out = k;
    return 0;
}

}  // namespace

OD_EXTERN_C OD_API int OdFuncKey(_Kelt*, int keyType, int keyNo, _OdtFuncKey* out) {
    return od_frame([&] { return func_key(keyType, keyNo, out); });
}
