// Instrument information: a tag's scale, decimal and unit settings with its instrument's
// dictionary head (OdInstInf, and OdTagInst through OdiFillInstInf), what a faceplate needs
// (OdInstPanel), and the instrument labels of "SYSWT".
//
// The tag's record is read from a whole 128-byte copy, so an operator-display element's shorter
// record never leads a read past it; panel texts are copied at most 32 bytes, bounded by their
// table's record size; label numbers are checked against the records that lie in the segment.
#include <cstdio>
#include <cstring>

#include "inst_search.h"
#include "items_internal.h"
#include "od_frame.h"
#include "search_internal.h"
#include "station_internal.h"
#include "tag_info.h"

namespace {

const char* const kPvKinds[] = {"PV", "PVI16", "PVU16", "PVI32", "PVU32", "PVF32", "PVF64", "PVI8", "PVU8"};

// The tag of `tag` and its instrument in the tag's project; false after the failure is recorded.
bool tag_and_instrument(_OdtTagPlant* tag, OdSearchGuard& found, _OdtTagRec* r, char* pjt3, const _OdtInstData** inst) {
    if (!found) return false;
    od_copy_found_record(found.record(), r);
    if (GetBinElemProjectID(&Od_BinElem, pjt3) != 0) return false;
    *inst = od_search_inst_or_fail(r->InstNo, pjt3);
    if (!*inst) return false;
    (void)tag;
    return true;
}

int inst_inf(_OdtTagPlant* tag, _OdtInstInf* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    OdSearchGuard found(tag);
    _OdtTagRec r;
    char pjt[3] = {};
    const _OdtInstData* inst = nullptr;
    if (!tag_and_instrument(tag, found, &r, pjt, &inst)) return -1;
    OdiFillInstInf(out, &r, inst);
    // Byte 73: its top bit says the low bits mean something; otherwise it and byte 75 are 0.
    if (out->TagScale[1] & 0x80) {
        out->TagScale[1] &= 0x7F;
    } else {
        out->TagScale[1] = 0;
        out->TagScale[3] = 0;
    }
    OdiTypedPvClear(out, &r);
    return 0;
}

// Record `n` of table k (2 or 3) of the current group into a 32-byte text field.
void panel_text(int k, uint8_t n, const char* pjt, char* dst32) {
    std::memset(dst32, 0, 32);
    OdInstTableView t;
    if (OdiInstTable(k, pjt) != 0 || !od_inst_table(k, &t)) return;
    const uint8_t* rec = t.rec(n);
    if (rec) std::memcpy(dst32, rec, t.rec_size < 32 ? t.rec_size : 32);
}

int inst_panel(_OdtTagPlant* tag, _OdtInstPanel* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    OdSearchGuard found(tag);
    _OdtTagRec r;
    char pjt[3] = {};
    const _OdtInstData* inst = nullptr;
    if (!tag_and_instrument(tag, found, &r, pjt, &inst)) return -1;

    // The PV unit: an item of unit kind 2 names exactly the tag's PV unit number.
    _OdtDataItem pv_unit;
    std::memset(&pv_unit, 0, sizeof pv_unit);
    pv_unit.UnitKind = 2;
    std::memset(out->EngUnit, 0, 8);
    OdiItemEngUnit(out->EngUnit, &r, &pv_unit, pjt);

    std::memcpy(out->InstName, inst, 12);
    std::memcpy(out->Inst16, inst->Head16, 2);
    out->Inst18 = inst->Head16[2];
    out->Inst21 = inst->Attr21;
    std::memcpy(out->Inst22, inst->Layout, 4);
    panel_text(2, inst->PanelText1, pjt, out->PanelText1);
    panel_text(3, inst->PanelText2, pjt, out->PanelText2);
    std::memcpy(out->Inst44, inst->Layout + 22, 2);
    std::memcpy(out->Inst46, inst->Layout + 24, 2);

    if (r.E2 == 5) {
        if (r.PvKind != 0) out->Inst22[2] = 0;  // byte 26
        if (r.PvKind >= 1 && r.PvKind <= 8) {
            const char* name = kPvKinds[r.PvKind];
            std::memcpy(out->PanelText1, name, std::strlen(name) + 1);
            std::memcpy(out->PanelText2, name, std::strlen(name) + 1);
            out->Inst18 = 0;  // byte 22
        }
    }
    return 0;
}

int inst_label(const char* pjt, unsigned char label_no, _OdtInstLabel* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    const bool current = !pjt || !*pjt || !g_ShmMng || od_is_current_project(pjt);
    const _OdtFileHeader* h = current ? OdiFindHeader(1, "SYSWT") : g_ShmMng->FindMpSysDBHeader("SYSWT", pjt);
    if (!h) return -1;
    OdSegView seg = current ? od_segment(1) : od_mp_sys_view(pjt);
    if (!seg) return od_fail(OD_ERR_NODATA, "<KELT> no system segment");
    const uint32_t n = label_no & 0x7Fu;
    if (n >= od_item_count(seg, h, 0, sizeof(_OdtInstLabel))) return od_fail(OD_ERR_PARAM, "<KELT> LabelNo > Number");
    std::memcpy(out, od_item_record(seg, h, 0, sizeof(_OdtInstLabel), n), sizeof *out);
    return 0;
}

}  // namespace

OD_EXTERN_C OD_API int OdInstInf(_Kelt*, _OdtTagPlant* tag, _OdtInstInf* out) {
    return od_frame([&] { return inst_inf(tag, out); });
}

OD_EXTERN_C OD_API int OdInstPanel(_Kelt*, _OdtTagPlant* tag, _OdtInstPanel* out) {
    return od_frame([&] { return inst_panel(tag, out); });
}

OD_EXTERN_C OD_API int OdInstLabel(_Kelt*, unsigned char labelNo, _OdtInstLabel* out) {
    return od_frame<OdSem::System>([&] { return inst_label(nullptr, labelNo, out); });
}

OD_EXTERN_C OD_API int OdMpInstLabel(_Kelt*, char* projectId, unsigned char labelNo, _OdtInstLabel* out) {
    return od_frame<OdSem::System>([&] { return inst_label(projectId, labelNo, out); });
}
