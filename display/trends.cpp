// Trend groups ("OUTG", eight 48-byte entries a group), trend display assignments ("OUTD") and
// trend definitions ("OPTRD"), by number or starting from a panel tag.
//
// Reads only, under the history semaphore on every path; a tag search holds the general
// semaphore only while it looks its tag up, and the two are never held together.
//
// The count of "OUTG" is a count of 48-byte entries, as the builder writes it. Both readers keep
// their own range rule for the group number and, besides, serve a group only when all eight of
// its entries lie within that count: a count in groups would otherwise let the group-number
// reader read up to eight times past the file's data.
#include <cstdio>
#include <cstring>

#include "display_internal.h"
#include "search_internal.h"

namespace {

constexpr uint32_t kEntry = 48;
constexpr uint32_t kDsp = sizeof(_OdtTrDspAssign);
constexpr uint32_t kDef = sizeof(_OdtTrDef);

bool whole_group(const OdItemTable& t, uint32_t n) {
    return n >= 1 && static_cast<uint64_t>(n) * OD_TREND_ENTRIES <= t.count;
}

void copy_group(const OdItemTable& t, uint32_t n, _OdtTrAssign* out) {
    std::memcpy(out, t.at((n - 1) * OD_TREND_ENTRIES), sizeof *out);
}

// The trend group a trend-group element names (by its element number), read under the history
// semaphore.
int group_of_element(uint32_t n, _OdtTrAssign* out) {
    OdSemGuard sem(OdSem::History);
    OdItemTable t;
    if (!od_segment_table(2, "OUTG", 0, kEntry, &t)) return -1;
    if (n >= 1 && static_cast<uint64_t>(n - 1) * OD_TREND_ENTRIES < t.count && whole_group(t, n)) {
        copy_group(t, n, out);
        return 0;
    }
    return od_fail(OD_ERR_PARAM, "<KELT> ElemNo > Number");
}

// The window of a panel tag, which must show a trend group. 0 or -1.
int trend_window(_OdtTagPlant* tag, _OdtWndFullInf* w) {
    if (OdWndFullInf(od, tag, w) != 0) return -1;
    if (!(w->WndStatic.WndFlags & OD_WND_TREND)) return od_fail(OD_ERR_TREND, "<KELT> not Trend Group");
    return 0;
}

int tr_assign(_OdtTagPlant* tag, _OdtTrAssign* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    bool group_element = false;
    uint16_t elem = 0;
    {
        OdSearchGuard found(tag);
        if (!found) return od_fail(OD_ERR_ELEMENT, "<EKLT> p_list == NULL");
        group_element = Od_BinElem.E1 == OD_E1_PNL && Od_BinElem.E2 == OD_E2_TREND_GROUP;
        // The element number as the tag information reports it: the record's, or the number
        // the name spelt when the record holds none.
        std::memcpy(&elem, static_cast<const uint8_t*>(found.record()) + 60, 2);
        if (elem == 0) elem = Od_BinElem.ElemNo;
    }
    if (group_element) return group_of_element(elem, out);

    _OdtWndFullInf w;
    if (trend_window(tag, &w) != 0) return -1;
    const uint16_t n = w.WndStatic.TrendIndex;
    OdSemGuard sem(OdSem::History);
    OdItemTable t;
    if (!od_segment_table(2, "OUTG", 0, kEntry, &t)) return -1;
    if (static_cast<uint16_t>(n * 8 - 8) < t.count && whole_group(t, n)) {
        copy_group(t, n, out);
        return 0;
    }
    return od_fail(OD_ERR_PARAM, "<KELT> TrendIndex > Number");
}

int tr_acq_assign(unsigned int n, _OdtTrAssign* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    OdSemGuard sem(OdSem::History);
    OdItemTable t;
    if (!od_segment_table(2, "OUTG", 0, kEntry, &t)) return -1;
    if (n - 1u < t.count && whole_group(t, n)) {
        copy_group(t, n, out);
        return 0;
    }
    return od_fail(OD_ERR_PARAM, "<KELT> ElemNo > Number");
}

int tr_dsp_assign(_OdtTagPlant* tag, _OdtTrDspAssign* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    _OdtWndFullInf w;
    if (trend_window(tag, &w) != 0) return -1;
    OdSemGuard sem(OdSem::History);
    OdItemTable t;
    if (!od_segment_table(2, "OUTD", 0, kDsp, &t)) return -1;
    const uint16_t i = static_cast<uint16_t>(w.WndStatic.TrendIndex - 1);
    if (i >= t.count) return od_fail(OD_ERR_PARAM, "<KELT> TrendIndex > Number");
    std::memcpy(out, t.at(i), kDsp);
    return 0;
}

int tr_dsp_assign_idx(unsigned int n, _OdtTrDspAssign* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    OdSemGuard sem(OdSem::History);
    OdItemTable t;
    if (!od_segment_table(2, "OUTD", 0, kDsp, &t)) return -1;
    if (n - 1u >= t.count) return od_fail(OD_ERR_PARAM, "<KELT> ElemNo > Number");
    std::memcpy(out, t.at(n - 1u), kDsp);
    return 0;
}

int tr_def(int bno, _OdtTrDef* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    OdSemGuard sem(OdSem::History);
    OdItemTable t;
    if (!od_segment_table(2, "OPTRD", 0, kDef, &t)) return -1;
    if (bno >= 1 && static_cast<uint32_t>(bno) <= t.count) {
        std::memcpy(out, t.at(static_cast<uint32_t>(bno) - 1), kDef);
        return 0;
    }
    char msg[32];
    std::snprintf(msg, sizeof msg, "<KELT> %d(=bno) > %u", bno, t.count);
    return od_fail(OD_ERR_PARAM, msg);
}

}  // namespace

OD_EXTERN_C OD_API int OdTrAssign(_Kelt*, _OdtTagPlant* tag, _OdtTrAssign* out) {
    return od_frame([&] { return tr_assign(tag, out); });
}

OD_EXTERN_C OD_API int OdTrAcqAssign(_Kelt*, unsigned int groupNo, _OdtTrAssign* out) {
    return od_frame([&] { return tr_acq_assign(groupNo, out); });
}

OD_EXTERN_C OD_API int OdTrDspAssign(_Kelt*, _OdtTagPlant* tag, _OdtTrDspAssign* out) {
    return od_frame([&] { return tr_dsp_assign(tag, out); });
}

OD_EXTERN_C OD_API int OdTrDspAssignIdx(_Kelt*, unsigned int dspIndex, _OdtTrDspAssign* out) {
    return od_frame([&] { return tr_dsp_assign_idx(dspIndex, out); });
}

OD_EXTERN_C OD_API int OdTrDef(_Kelt*, int bno, _OdtTrDef* out) {
    return od_frame([&] { return tr_def(bno, out); });
}
