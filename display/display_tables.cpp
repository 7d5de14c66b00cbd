// Table look-ups shared by the display queries (display_internal.h).
#include <cstring>

#include "display_internal.h"
#include "zqc.h"

bool od_item_table(const OdSegView& seg, const _OdtFileHeader* h, int item, uint32_t rec, OdItemTable* out) {
    // Unusable arguments give false without recording an error.
    if (!h || item < 0 || item >= OD_FHCONN || rec == 0) return false;
    const _OdtItemDesc& d = h->Item[item];
    // Checks all Count records at once, so later reads need only compare their index with count.
    if (!seg.holds(d.Offset, rec, d.Count)) {
        char msg[32];
        // The 13th byte keeps a full 12-byte identifier terminated. The message then needs at most
        // 17 + 12 + 1 = 30 of its 32 bytes.
        char id[13] = {};
        std::memcpy(id, h->FileID, 12);
        OdiMakeErrMsg(msg, "<KELT> not found ", id);
        od_record(OD_ERR_NODATA, msg);
        return false;
    }
    *out = OdItemTable{reinterpret_cast<const uint8_t*>(seg.base + d.Offset), d.Count, rec};
    return true;
}

bool od_segment_table(int k, const char* id, int item, uint32_t rec, OdItemTable* out) {
    const _OdtFileHeader* h = OdiFindHeader(k, id);
    return h && od_item_table(od_segment(k), h, item, rec, out);
}

bool od_project_file(const char* fid, const char* pjt, const _OdtFileHeader** h, OdSegView* seg) {
    if (!g_ShmMng) {
        od_record(OD_ERR_PROJECT, "<KELT> not project");
        return false;
    }
    *h = g_ShmMng->FindMpSysDBHeader(fid, pjt);
    // *h may already be set when this fails, so use it only on success.
    if (!*h || !g_ShmMng->GetMpSysTop(pjt)) return false;
    *seg = od_mp_sys_view(pjt);
    return true;
}

uint32_t od_last_error_code() {
    _ZQCErrorInfo e;
    std::memset(&e, 0, sizeof e);
    ZQCGetError(&e);
    return e.Code;
}

// Stops at a NUL or after n characters, so a full-width name needs no terminator.
bool od_same_text(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n) == 0; }
