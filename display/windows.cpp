// Panel sets and windows: the panel sets of "ZQPNL" by name or by the tag they belong to, the
// window records "OPGS" (static) and "OPGR" (full) by window index or for a panel tag, and the
// parameter block of a window's graphic file.
//
// Reads only. Segment 2 is read under the history semaphore on every path; a tag search holds
// the general semaphore only while it looks its tag up, and the two are never held together.
// The graphic file is opened only under a name that keeps it inside the graphic folder.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "display_internal.h"
#include "search_internal.h"

namespace {

constexpr uint32_t kZqPnl = sizeof(_OdtZqPnlRec);
constexpr uint32_t kOpgs = sizeof(_OdtWndStatic);
constexpr uint32_t kOpgr = sizeof(_OdtWndFull);
constexpr uint32_t kGraphicParamAt = 512;

void copy_panel_set(const _OdtZqPnlRec& r, _OdtPanelSet* out) {
    out->Attr0 = r.Attr0;
    out->Attr1 = r.Attr1;
    out->Attr3 = r.Attr3;
    std::memcpy(out->PanelName, r.PanelName, sizeof out->PanelName);
    std::memcpy(out->PanelData, r.PanelData, sizeof out->PanelData);
}

int panel_set(const _OdtNames* name, _OdtPanelSet* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    OdSemGuard sem(OdSem::History);
    OdItemTable t;
    if (!od_segment_table(2, "ZQPNL", 0, kZqPnl, &t)) return -1;
    for (uint32_t i = 0; i < t.count; ++i) {
        auto* r = reinterpret_cast<const _OdtZqPnlRec*>(t.at(i));
        if (od_same_text(r->PanelName, name->Name, 8)) {
            copy_panel_set(*r, out);
            return 0;
        }
    }
    return od_fail(OD_ERR_PARAM, "<KELT> PSetData > Number");
}

// The tag a panel set belongs to, as a tag search takes it; false for a set without tag.
bool panel_tag(const char* field, _OdtTagPlant* tp) {
    const size_t n = strnlen(field, sizeof(_OdtZqPnlRec::PanelTag));
    if (n == 0 || static_cast<unsigned char>(field[0]) < 0x20) return false;
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(field[i]) >= 0x80) return false;
    std::memset(tp, 0, sizeof *tp);
    const char* colon = static_cast<const char*>(std::memchr(field, ':', n));
    if (colon) {
        const size_t p = static_cast<size_t>(colon - field);
        std::memcpy(tp->PlantName, field, p < 8 ? p : 8);
        const size_t rest = n - p - 1;
        std::memcpy(tp->TagName, colon + 1, rest < 16 ? rest : 16);
    } else {
        std::memcpy(tp->TagName, field, n < 16 ? n : 16);
    }
    return true;
}

// Record i of "ZQPNL", copied under the history semaphore: 1, or 0 past the last record, or -1
// when the file is missing (recorded).
int panel_record(uint32_t i, _OdtZqPnlRec* out) {
    OdSemGuard sem(OdSem::History);
    OdItemTable t;
    if (!od_segment_table(2, "ZQPNL", 0, kZqPnl, &t)) return -1;
    if (i >= t.count) return 0;
    std::memcpy(out, t.at(i), kZqPnl);
    return 1;
}

int panel_set2(_OdtTagPlant* tag, _OdtPanelSet* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    _OdtBinElem wanted;
    {
        OdSearchGuard found(tag);
        if (!found) return -1;
        wanted = Od_BinElem;
    }
    // One record at a time: the tag search of a record takes the general semaphore, which is
    // never taken while the history semaphore is held.
    _OdtZqPnlRec r;
    for (uint32_t i = 0;; ++i) {
        const int got = panel_record(i, &r);
        if (got < 0) return -1;
        if (got == 0) break;
        _OdtTagPlant tp;
        if (!panel_tag(r.PanelTag, &tp)) continue;
        OdSearchGuard found(&tp);
        if (found && std::memcmp(&Od_BinElem, &wanted, sizeof wanted) == 0) {
            copy_panel_set(r, out);
            return 0;
        }
    }
    return od_fail(OD_ERR_PARAM, "<KELT> PSetData > Number");
}

// Steps shared by the static-window queries: the project check and the "OPGS" record of
// `idx` (from 1) into `out`; on failure only out->ErrCode is written. The caller holds the
// history semaphore.
int window_static(unsigned short idx, _OdtWndSInf* out) {
    if (!od_project_open()) {
        od_record(OD_ERR_PROJECT, "<KELT> Non-current project");
        out->ErrCode = OD_ERR_PROJECT;
        return -1;
    }
    OdItemTable t;
    if (!od_segment_table(2, "OPGS", 0, kOpgs, &t)) {
        out->ErrCode = od_last_error_code();
        return -1;
    }
    const uint16_t i = static_cast<uint16_t>(idx - 1);
    if (i >= t.count) {
        od_record(OD_ERR_WINDOW, "<KELT> bad WndIndex");
        out->ErrCode = OD_ERR_WINDOW;
        return -1;
    }
    std::memcpy(&out->WndStatic, t.at(i), kOpgs);
    out->WndIndex = i;
    return 0;
}

int window_full_inf(_OdtTagPlant* tag, _OdtWndFullInf* out) {
    _OdtTagInf ti;
    std::memset(&ti, 0, sizeof ti);
    if (OdTagInf(od, 1, tag, &ti, sizeof ti) != 0) {
        out->ErrCode = od_last_error_code();
        return -1;
    }
    if (ti.ErrCode != 0) {
        out->ErrCode = ti.ErrCode;
        return -1;
    }
    const auto* inf = reinterpret_cast<const uint8_t*>(&ti);
    if (inf[58] != OD_E1_PNL) {
        od_record(OD_ERR_PARAM, "<KELT> E1 != PNL");
        out->ErrCode = OD_ERR_PARAM;
        return -1;
    }
    uint16_t wnd;
    std::memcpy(&wnd, inf + 60, 2);
    _OdtWndSInf w;
    {
        OdSemGuard sem(OdSem::History);
        if (window_static(wnd, &w) != 0) {
            out->ErrCode = w.ErrCode;
            return -1;
        }
    }
    std::memcpy(out->TagInf, inf, sizeof out->TagInf);
    out->WndStatic = w.WndStatic;
    out->WndIndex = w.WndIndex;
    return 0;
}

int window_full_inf_idx(unsigned short idx, _OdtWndFullInf* out) {
    if (!od_project_open()) {
        od_record(OD_ERR_PROJECT, "<KELT> Non-current project");
        out->ErrCode = OD_ERR_PROJECT;
        return -1;
    }
    OdSemGuard sem(OdSem::History);
    OdItemTable gr, gs;
    if (!od_segment_table(2, "OPGR", 0, kOpgr, &gr)) {
        out->ErrCode = od_last_error_code();
        return -1;
    }
    const uint16_t i = static_cast<uint16_t>(idx - 1);
    if (i >= gr.count) {
        od_record(OD_ERR_WINDOW, "<KELT> bad WndIdx");
        out->ErrCode = OD_ERR_WINDOW;
        return -1;
    }
    if (!od_segment_table(2, "OPGS", 0, kOpgs, &gs)) {
        out->ErrCode = od_last_error_code();
        return -1;
    }
    // The two files are written with the same number of records; one that is shorter than the
    // other is damaged, and its record is not read.
    if (i >= gs.count) {
        od_record(OD_ERR_WINDOW, "<KELT> bad WndIdx");
        out->ErrCode = OD_ERR_WINDOW;
        return -1;
    }
    std::memcpy(out->TagInf, gr.at(i), 66);
    std::memset(out->TagInf + 66, 0, sizeof out->TagInf - 66);
    std::memcpy(&out->WndStatic, gs.at(i), kOpgs);
    out->WndIndex = i;
    return 0;
}

// A window name that names a file of the graphic folder itself: not empty, no directory part,
// no drive or share, nothing a path would read as a parent directory, no control characters.
bool plain_file_name(const char* name, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
        if (c == '.' && i + 1 < n && name[i + 1] == '.') return false;
    }
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

int window_param(const _OdtTagPlant* tag, _OdtWndParam* out) {
    if (!tag || !out) return od_fail(OD_ERR_PARAM, "<KELT> bad graphic name");
    const size_t n = strnlen(tag->TagName, sizeof tag->TagName);
    if (!plain_file_name(tag->TagName, n)) return od_fail(OD_ERR_PARAM, "<KELT> bad graphic name");
    char path[260];
    const int w = std::snprintf(path, sizeof path, "%.*s%s\\%.*s%s", static_cast<int>(strnlen(Od_DbPath, sizeof Od_DbPath)),
                                Od_DbPath, "graphic", static_cast<int>(n), tag->TagName, ".grs");
    if (w < 0 || static_cast<size_t>(w) >= sizeof path) return od_fail(OD_ERR_PARAM, "<KELT> graphic path too long");
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> f(plat::file_open(path, "rb"));
    if (!f) return od_fail(static_cast<uint32_t>(errno ? errno : ENOENT), "<KELT> fopen");
    errno = 0;
    if (std::fseek(f.get(), kGraphicParamAt, SEEK_SET) != 0)
        return od_fail(static_cast<uint32_t>(errno ? errno : EIO), "<KELT> fseek");
    _OdtWndParam p;
    errno = 0;
    if (std::fread(&p, sizeof p, 1, f.get()) != 1) return od_fail(static_cast<uint32_t>(errno ? errno : EIO), "<KELT> fread");
    *out = p;
    return 0;
}

}  // namespace

OD_EXTERN_C OD_API int OdPanelSet(_Kelt*, _OdtNames* name, _OdtPanelSet* out) {
    return od_frame([&] { return panel_set(name, out); });
}

OD_EXTERN_C OD_API int OdPanelSet2(_Kelt*, _OdtTagPlant* tag, _OdtPanelSet* out) {
    return od_frame([&] { return panel_set2(tag, out); });
}

OD_EXTERN_C OD_API int OdWndSInfIdx(_Kelt*, unsigned short wndIndex, _OdtWndSInf* out) {
    return od_frame<OdSem::History>([&] { return window_static(wndIndex, out); });
}

OD_EXTERN_C OD_API int OdWndFullInf(_Kelt*, _OdtTagPlant* tag, _OdtWndFullInf* out) {
    return od_frame([&] { return window_full_inf(tag, out); });
}

OD_EXTERN_C OD_API int OdWndFullInfIdx(_Kelt*, unsigned short wndIndex, _OdtWndFullInf* out) {
    return od_frame([&] { return window_full_inf_idx(wndIndex, out); });
}

// No frame: the graphic file is no shared state, and the query must not wait for the critical
// section while a database change is followed.
OD_EXTERN_C OD_API int OdWndParam(_Kelt*, _OdtTagPlant* tag, _OdtWndParam* out) {
    return od_guarded([&] { return window_param(tag, out); });
}
