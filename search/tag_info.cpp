// Tag information: the batch queries that describe tags (OdTagInf, OdTagInf1, OdTagInst), the
// scale fields of one tag (OdTagZolv), and the project queries that move between plain and
// project-qualified tag names.
//
// Every query finds its tags with the tag search and copies what it needs while the general
// semaphore is held (OdSearchGuard releases it once per search). A found record is read through
// a whole 128-byte copy, so the shorter record of an operator-display element is never read
// past. A batch answers every name: a name not found sets only its own entry's error code.
#include <cstdio>
#include <cstring>

#include "inst_search.h"
#include "od_frame.h"
#include "search_internal.h"
#include "station_internal.h"
#include "tag_info.h"
#include "zqc.h"

namespace {

constexpr int kMaxNames = 512;

enum class Variant { Inf, Inf1, Inst };

bool is_element_name(const char* s) { return s[0] == '%' || s[0] == '.'; }

// `n` written with "%04d" at `dst` (and its terminator, as the station writes it).
void put_number4(uint8_t* dst, int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d", n);
    std::memcpy(dst, b, std::strlen(b) + 1);
}

// The station record of a number (OD_MY_STNNO: this station) among the "SYCFG" records; null
// with one error recorded (OD_ERR_NODATA with `msg`).
const _OdtStnInf* station_of(uint16_t stn_no, const char* msg) {
    OdStationTable t;
    if (!od_sycfg(&t, msg)) return nullptr;
    uint16_t n = stn_no;
    if (n == OD_MY_STNNO && Od_Shm3Ptr) n = Od_Shm3Ptr->MyStnNo;
    for (uint32_t i = 0; n && i < t.count; ++i)
        if (t.rec[i].StnNo == n || t.rec[i].AltStnNo == n) return &t.rec[i];
    od_record(OD_ERR_NODATA, msg);
    return nullptr;
}

// Cuts a 16-character name at its last "@", zero-filled.
void cut_at_mark(char* name16) {
    char w[17] = {};
    std::memcpy(w, name16, 16);
    if (char* at = std::strrchr(w, '@')) {
        std::memset(at, 0, static_cast<size_t>(w + 16 - at));
        std::memcpy(name16, w, 16);
    }
}

void fill_entry(Variant v, _OdtTagPlant* tp, const _OdtTagRec& r, const void* found, _OdtTagInf* out) {
    const _OdtBinElem& e = Od_BinElem;
    const void* type_rec = od_search_state().LastElemTypeRec;
    std::memcpy(out->Rec, &r, 68);
    out->StnNo = e.StnNo;
    out->AreaNo = e.AreaNo;
    out->_r71 = e._r3;
    std::memcpy(out->Rec68, reinterpret_cast<const uint8_t*>(&r) + 68, 4);
    out->ErrCode = 0;
    auto* rec = reinterpret_cast<_OdtTagRec*>(out);  // the first 68 bytes have the record's layout
    if (rec->ElemNo == 0) rec->ElemNo = e.ElemNo;

    if (e.E1 != OD_E1_PNL) {
        if (v != Variant::Inf1) {
            if (is_element_name(tp->TagName)) {
                OdiCompleteTagName(out, tp);
                if (type_rec) rec->SecGroup = static_cast<const _OdtSyTagRec*>(type_rec)->Access;
            } else if (v == Variant::Inf) {
                std::memcpy(rec->TagName, tp->TagName, 16);
            }
        } else if (is_element_name(r.TagName)) {
            OdiCompleteTagName(out, tp);
        } else {
            char name[16];
            std::memcpy(name, r.TagName, 16);
            _OdtStnNo stn{e.StnNo};
            if (OdiMpTagStn(&stn, name) == 0)
                std::memcpy(rec->TagName, name, 16);
            else
                std::memcpy(rec->TagName, tp->TagName, 16);
        }
        char key[17];
        OdiUAIDKey(&r, key);
        const short uaid = OdiGetTagUAID(key, e.StnNo);
        if (uaid > 0) rec->PlantNo = static_cast<uint16_t>(uaid);
        return;
    }
    if (v == Variant::Inst) return;
    // An operator-display element.
    const bool is_type = found == type_rec;
    if (is_type && r.InstNo != 0) put_number4(out->Rec + 3, e.ElemNo);  // byte 64: the element count
    if (e.E2 == 11) {
        if (is_type) put_number4(out->Rec + 19, e.ElemNo);
        if (r._r16[24] == 0) {  // record byte 40
            std::memcpy(out->Rec + 40, ".TG", 3);
            put_number4(out->Rec + 43, (e.ElemNo - 1) / 8 + 1);
        }
    }
}

void fill_instrument(const _OdtTagRec& r, _OdtTagInf* entry, _OdtInstInf* inst) {
    const bool panel = Od_BinElem.E1 == OD_E1_PNL;
    char pjt[3] = {};
    if (GetBinElemProjectID(&Od_BinElem, pjt) == 0) {
        if (const _OdtInstData* rec = OdiSearchInst(r.InstNo, pjt)) {
            OdiFillInstInf(inst, &r, rec);
            // An operator-display element has no scales: its record ends at byte 72.
            if (panel) std::memset(inst->TagScale, 0, sizeof inst->TagScale);
            if (r.E2 == 5) OdiTypedPvClear(inst, &r);
        }
    }
    if (panel) entry->ErrCode = OD_ERR_INSTRUMENT;
}

int tag_batch(Variant v, int n, _OdtTagPlant* names, _OdtTagInf* out, int size, _OdtInstInf* inst) {
    if (v != Variant::Inst && (n > kMaxNames || static_cast<int64_t>(size) < static_cast<int64_t>(n) * 80))
        return od_fail(OD_ERR_PARAM, "<KELT> bad ndt or nbyte");
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, v == Variant::Inst ? "<KELT> not project" : "<KELT> Non-current project");
    for (int i = 0; i < n; ++i) {
        OdSearchGuard found(&names[i]);
        if (!found) {
            out[i].ErrCode = od_entry_error_code();
            continue;
        }
        _OdtTagRec r;
        od_copy_found_record(found.record(), &r);
        fill_entry(v, &names[i], r, found.record(), &out[i]);
        if (v == Variant::Inst) fill_instrument(r, &out[i], &inst[i]);
    }
    return 0;
}

int tag_zolv(_OdtTagPlant* tp, _OdtTagZolv* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    OdSearchGuard found(tp);
    if (!found) return -1;
    _OdtTagRec r;
    od_copy_found_record(found.record(), &r);
    std::memcpy(out->TagName, r.TagName, 16);
    out->E1 = r.E1;
    out->E2 = r.E2;
    out->ElemNo = r.ElemNo ? r.ElemNo : Od_BinElem.ElemNo;
    out->InstNo = r.InstNo;
    out->StnNo = Od_BinElem.StnNo;
    const auto* b = reinterpret_cast<const uint8_t*>(&r);
    std::memcpy(out->Dec, b + 78, 4);
    std::memcpy(out->Scale, b + 92, 16);
    std::memcpy(out->Rec116, b + 116, 12);
    return 0;
}

int mp_tag_name(_OdtTagPlant* tp) {
    if (!tp || !tp->TagName[0]) return od_fail(OD_ERR_PARAM, "<KELT> OdMpTagStn");
    if (is_element_name(tp->TagName)) return 0;
    OdSearchGuard found(tp);
    if (!found) return -1;
    const _OdtStnInf* stn = od_find_station(Od_BinElem.StnNo);
    if (!stn) return -1;
    if (stn->OtherPjt == 0) cut_at_mark(tp->TagName);
    return 0;
}

int mp_tag_pjt_id(_OdtTagPlant* tp, char* pjt) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Not project");
    OdSearchGuard found(tp);
    if (!found) return -1;
    char id[3] = {};
    if (GetBinElemProjectID(&Od_BinElem, id) != 0) return -1;
    std::memcpy(pjt, id, 2);
    return 0;
}

}  // namespace

// ---- shared steps ---------------------------------------------------------------------------

void od_copy_found_record(const void* rec, _OdtTagRec* out) {
    // Fixed sizes: the copy is on every query's path, and a sized copy is a few moves.
    if (Od_BinElem.E1 == OD_E1_PNL) {
        std::memset(out, 0, sizeof *out);
        std::memcpy(out, rec, 72);
    } else {
        std::memcpy(out, rec, sizeof *out);
    }
}

uint32_t od_entry_error_code() {
    _ZQCErrorInfo e;
    std::memset(&e, 0, sizeof e);
    ZQCGetError(&e);
    return e.Code;
}

int OdiMpTagStn(const _OdtStnNo* stn, char* name16) {
    if (!stn || !name16 || !name16[0]) return od_fail(OD_ERR_PARAM, "<KELT> OdMpTagStn");
    if (is_element_name(name16)) return 0;
    const _OdtStnInf* rec = station_of(stn->StnNo, "<KELT> OdMpTagStn");
    if (!rec) return -1;
    if (rec->OtherPjt) {
        const size_t len = strnlen(name16, 16);
        if (std::memchr(name16, '@', len)) return 0;
        char w[32];
        const int n = std::snprintf(w, sizeof w, "%.*s@%.*s", static_cast<int>(len), name16, static_cast<int>(strnlen(rec->PjtMark, 2)), rec->PjtMark);
        if (n > 16) return od_fail(OD_ERR_PARAM, "<KELT> OdMpTagStn");
        std::memset(name16, 0, 16);
        std::memcpy(name16, w, static_cast<size_t>(n));
        return 0;
    }
    char w[17] = {};
    std::memcpy(w, name16, 16);
    std::memset(name16, 0, 16);
    if (char* at = std::strrchr(w, '@')) *at = '\0';
    std::memcpy(name16, w, std::strlen(w));
    return 0;
}

// ---- exported -------------------------------------------------------------------------------

OD_EXTERN_C OD_API int OdTagInf(_Kelt*, int n, _OdtTagPlant* names, _OdtTagInf* out, int size) {
    return od_frame([&] { return tag_batch(Variant::Inf, n, names, out, size, nullptr); });
}

OD_EXTERN_C OD_API int OdTagInf1(_Kelt*, int n, _OdtTagPlant* names, _OdtTagInf* out, int size) {
    return od_frame([&] { return tag_batch(Variant::Inf1, n, names, out, size, nullptr); });
}

OD_EXTERN_C OD_API int OdTagInst(_Kelt*, int n, _OdtTagPlant* names, _OdtTagInf* out, struct _OdtInstInf* inst) {
    return od_frame([&] { return tag_batch(Variant::Inst, n, names, out, 0, inst); });
}

OD_EXTERN_C OD_API int OdTagZolv(_Kelt*, _OdtTagPlant* name, _OdtTagZolv* out) {
    return od_frame([&] { return tag_zolv(name, out); });
}

OD_EXTERN_C OD_API int OdMpTagName(_Kelt*, _OdtTagPlant* name) {
    return od_frame([&] { return mp_tag_name(name); });
}

OD_EXTERN_C OD_API int OdMpTagStn(_Kelt*, _OdtStnNo* stn, _OdtTagPlant* name) {
    return od_frame<OdSem::System>([&] { return OdiMpTagStn(stn, name ? name->TagName : nullptr); });
}

OD_EXTERN_C OD_API int OdMpTagPjtID(_Kelt*, _OdtTagPlant* name, char* pjt) {
    return od_frame([&] { return mp_tag_pjt_id(name, pjt); });
}

void OdiFillInstInf(_OdtInstInf* out, const _OdtTagRec* tag, const _OdtInstData* inst) {
    std::memcpy(out->TagScale, reinterpret_cast<const uint8_t*>(tag) + 72, sizeof out->TagScale);
    std::memcpy(out->InstName, inst, 12);
    std::memcpy(out->Inst16, inst->Head16, 2);
    std::memcpy(out->Inst22, inst->Layout, sizeof out->Inst22);
}

void OdiTypedPvClear(_OdtInstInf* out, const _OdtTagRec* tag) {
    if (tag->E2 != 5 || tag->PvKind == 0) return;
    auto* b = reinterpret_cast<uint8_t*>(out);
    std::memset(b + 60, 0, 12);
    std::memset(b + 73, 0, 6);
}
