// Colours, engineering units, operation marks, console records and the two station-wide
// definition blocks: one bounded read each from "SYCOL", "SYUNT" (a project's system segment),
// "OUMRK" (segment 1) and "OPSTN" (segment 2).
//
// Reads only; nothing is written to the caller's record on failure. The system files are read
// under the system semaphore (taken by the frame), "OPSTN" under the history semaphore.
#include <cstring>

#include "display_internal.h"

namespace {

// The colour is the return value itself, so there is no out parameter. With 4-byte records, swcr 5
// reads bytes 20 to 23 of the item.
int color(const char* pjt, int item, short swcr) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    const _OdtFileHeader* h = nullptr;
    OdSegView seg;
    OdItemTable t;
    // The order matters: the item look-up needs the header and view that the project look-up fills
    // in.
    if (!od_project_file("SYCOL", pjt, &h, &seg) || !od_item_table(seg, h, item, 4, &t)) return -1;
    // swcr counts from 0: with 16 records, 0 to 15 pass and 16 is refused.
    if (swcr < 0 || static_cast<uint32_t>(swcr) >= t.count) return od_fail(OD_ERR_PARAM, "<KELT> Invalid swcr");
    int32_t v;
    std::memcpy(&v, t.at(static_cast<uint32_t>(swcr)), sizeof v);
    return v;
}

// Unit numbers start at 0 and are unsigned, so the upper bound is the only check needed.
int eng_unit(const char* pjt, unsigned short no, _OdtEngUnit* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    const _OdtFileHeader* h = nullptr;
    OdSegView seg;
    OdItemTable t;
    if (!od_project_file("SYUNT", pjt, &h, &seg) || !od_item_table(seg, h, 0, sizeof *out, &t)) return -1;
    if (no >= t.count) return od_fail(OD_ERR_PARAM, "<KELT> bad Eng unit No");
    std::memcpy(out, t.at(no), sizeof *out);
    return 0;
}

int ope_mark(short no, _OdtOpeMark* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    OdItemTable t;
    if (!od_segment_table(1, "OUMRK", 0, sizeof *out, &t)) return -1;
    // Mark numbers start at 1, so mark 1 is record 0. The lower bound must hold before the
    // subtraction below, where 0 would wrap to 4294967295.
    if (no < 1 || static_cast<uint32_t>(no) > t.count) return od_fail(OD_ERR_PARAM, "<KELT> bad ope-mark No.");
    std::memcpy(out, t.at(static_cast<uint32_t>(no) - 1), sizeof *out);
    return 0;
}

int crt_inf(int no, _OdtCRTInf* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    // Held until the function returns, so the record is copied out before the semaphore is
    // released. Without an open project it is not taken at all.
    OdSemGuard sem(OdSem::History);
    OdItemTable t;
    if (!od_segment_table(2, "OPSTN", 1, sizeof *out, &t)) return -1;
    if (no < 1 || static_cast<uint32_t>(no) > t.count) return od_fail(OD_ERR_CRT, "<KELT> CRT No. not matched");
    std::memcpy(out, t.at(static_cast<uint32_t>(no) - 1), sizeof *out);
    return 0;
}

// A block at the record offset of an "OPSTN" item, whatever the item's count says; the block
// must still lie inside segment 2.
int opstn_block(int item, void* out, uint32_t size) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    OdSemGuard sem(OdSem::History);
    const _OdtFileHeader* h = OdiFindHeader(2, "OPSTN");
    if (!h) return -1;
    const OdSegView seg = od_segment(2);
    // Only the offset is taken from the item. The index is not checked here, so callers must pass
    // a valid one.
    const uint32_t off = h->Item[item].Offset;
    // The range is tested before the address is formed, with the size of the caller's structure,
    // so the copy stays inside the segment.
    if (!seg.holds(off, size)) return od_fail(OD_ERR_NODATA, "<KELT> not found OPSTN");
    std::memcpy(out, reinterpret_cast<const void*>(seg.base + off), size);
    return 0;
}

}  // namespace

// A null project selects the current one. The three colour calls differ only in the item they
// read: 0, 1 or 2.
OD_EXTERN_C OD_API int OdColor1(_Kelt*, short swcr) {
    return od_frame<OdSem::System>([&] { return color(nullptr, 0, swcr); });
}
OD_EXTERN_C OD_API int OdColor2(_Kelt*, short swcr) {
    return od_frame<OdSem::System>([&] { return color(nullptr, 1, swcr); });
}
OD_EXTERN_C OD_API int OdColor3(_Kelt*, short swcr) {
    return od_frame<OdSem::System>([&] { return color(nullptr, 2, swcr); });
}
OD_EXTERN_C OD_API int OdMpColor1(_Kelt*, const char* projectId, short swcr) {
    return od_frame<OdSem::System>([&] { return color(projectId, 0, swcr); });
}
OD_EXTERN_C OD_API int OdMpColor2(_Kelt*, const char* projectId, short swcr) {
    return od_frame<OdSem::System>([&] { return color(projectId, 1, swcr); });
}
OD_EXTERN_C OD_API int OdMpColor3(_Kelt*, const char* projectId, short swcr) {
    return od_frame<OdSem::System>([&] { return color(projectId, 2, swcr); });
}

OD_EXTERN_C OD_API int OdEngUnit(_Kelt*, unsigned short unitNo, _OdtEngUnit* out) {
    return od_frame<OdSem::System>([&] { return eng_unit(nullptr, unitNo, out); });
}
OD_EXTERN_C OD_API int OdMpEngUnit(_Kelt*, const char* projectId, unsigned short unitNo, _OdtEngUnit* out) {
    return od_frame<OdSem::System>([&] { return eng_unit(projectId, unitNo, out); });
}

OD_EXTERN_C OD_API int OdOpeMark(_Kelt*, short markNo, _OdtOpeMark* out) {
    return od_frame<OdSem::System>([&] { return ope_mark(markNo, out); });
}

// No semaphore is named for the frame, since crt_inf takes the history semaphore itself.
OD_EXTERN_C OD_API int OdCRTInf(_Kelt*, int crtNo, _OdtCRTInf* out) {
    return od_frame([&] { return crt_inf(crtNo, out); });
}

OD_EXTERN_C OD_API int OdOpeconDef(_Kelt*, _OdtOpeconDef* out) {
    return od_frame([&] { return opstn_block(0, out, sizeof *out); });
}

// Item 3 holds this block, item 0 the one for OdOpeconDef and item 1 the console records, all in
// "OPSTN".
OD_EXTERN_C OD_API int OdHisDef(_Kelt*, _OdtHisDef* out) {
    return od_frame([&] { return opstn_block(3, out, sizeof *out); });
}
