// Plant classes: the "SYPLT" records of a project's system segment, a class with its ancestors
// by plant number or for a tag, a class by name, and pseudo class names ("%..." or "...") made
// into names qualified with the project of the station they spell.
//
// Reads only. "SYPLT" is read under the system semaphore on every path, also after a tag
// search (which holds the general semaphore only while it looks the tag up).
#include <cstdio>
#include <cstring>

#include "display_internal.h"
#include "search_internal.h"
#include "station_internal.h"
#include "tag_info.h"

namespace {

constexpr uint32_t kRec = sizeof(_OdtPlantClass);

// The "SYPLT" records of project `pjt`.
bool plant_table(const char* pjt, OdItemTable* t) {
    const _OdtFileHeader* h = nullptr;
    OdSegView seg;
    return od_project_file("SYPLT", pjt, &h, &seg) && od_item_table(seg, h, 0, kRec, t);
}

const _OdtPlantClass* plant(const OdItemTable& t, uint32_t no) {
    return reinterpret_cast<const _OdtPlantClass*>(t.at(no - 1));
}

// The class and its ancestors. The walk ends at the top, at a parent outside the file, when the
// caller's room is full, or after as many records as the file holds: a parent loop in a damaged
// file can repeat classes, never run on.
int class_path(const char* pjt, short plantNo, _OdtPlantClass* out, int nbyte) {
    const uint32_t room = static_cast<uint32_t>(nbyte) / kRec;
    if (room < 1) return od_fail(OD_ERR_PARAM, "<KELT> UserBuffer not enough");
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    OdItemTable t;
    if (!plant_table(pjt, &t)) return -1;
    if (plantNo < 1 || static_cast<uint32_t>(plantNo) > t.count) return od_fail(OD_ERR_PARAM, "<KELT> Invalid PlantNo");
    const uint32_t limit = room < t.count ? room : t.count;
    uint32_t n = 0;
    uint32_t no = static_cast<uint32_t>(plantNo);
    for (;;) {
        std::memcpy(&out[n], plant(t, no), kRec);
        ++n;
        no = out[n - 1].ParentPlantNo;
        if (no == 0 || no > t.count || n >= limit) break;
    }
    return static_cast<int>(n);
}

int class_tag(_OdtTagPlant* tag, _OdtPlantClass* out, int nbyte) {
    char pjt[3] = {};
    uint16_t plant_no = 0;
    {
        OdSearchGuard found(tag);
        if (!found) return -1;
        if (GetBinElemProjectID(&Od_BinElem, pjt) != 0) return -1;
        // The tag's linked UAID stands for its plant when it has one. Panel (72-byte) and tag
        // (128-byte) records both hold the plant number at 66.
        char key[17];
        OdiUAIDKey(found.record(), key);
        const short uaid = OdiGetTagUAID(key, Od_BinElem.StnNo);
        plant_no = uaid > 0 ? static_cast<uint16_t>(uaid) : static_cast<const _OdtTagRec*>(found.record())->PlantNo;
    }
    OdSemGuard sem(OdSem::System);
    return class_path(pjt, static_cast<short>(plant_no), out, nbyte);
}

int class_no(const char* pjt, const char* name, _OdtPlantClass* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non project");
    if (!name) return od_fail(OD_ERR_PARAM, "<KELT> ClassName == NULL");
    OdItemTable t;
    if (!plant_table(pjt, &t)) return -1;
    for (uint32_t i = 1; i <= t.count; ++i) {
        const _OdtPlantClass* p = plant(t, i);
        if (p->PlantNo != 0 && od_same_text(p->ClassName, name, 16)) {
            std::memcpy(out, p, kRec);
            return 0;
        }
    }
    char msg[32];
    od_make_field_msg(msg, "<KELT> missing ", name, sizeof(_OdtPlantClass::ClassName));
    return od_fail(OD_ERR_PARAM, msg);
}

// Two characters as a two-digit number, kept to 8 bits; the end of the text reads as "0".
uint8_t digit_pair(const char* p) {
    const int hi = p[0] ? p[0] - '0' : 0;
    const int lo = p[0] && p[1] ? p[1] - '0' : 0;
    return static_cast<uint8_t>(10 * hi + lo);
}

// The project identifier of station `stn_no`, found by its number or alternate number; records
// nothing (the caller reports the station as not found).
bool station_project(uint16_t stn_no, char* pjt) {
    const OdSegView seg = od_segment(1);
    const _OdtFileHeader* h = od_find_header(1, "SYCFG");
    const uint32_t n = od_item_count(seg, h, 0, sizeof(_OdtStnInf));
    for (uint32_t i = 0; i < n; ++i) {
        auto* r = reinterpret_cast<const _OdtStnInf*>(od_item_record(seg, h, 0, sizeof(_OdtStnInf), i));
        if (stn_no != 0 && (r->StnNo == stn_no || r->AltStnNo == stn_no)) {
            std::memcpy(pjt, r->PjtID, 2);
            return true;
        }
    }
    return false;
}

}  // namespace

OD_EXTERN_C OD_API int OdiQualifyClassName(char* className) {
    if (!className || !className[0]) return od_fail(OD_ERR_PARAM, "<KELT> ClassName == NULL");
    const size_t len = strnlen(className, 17);
    if (len > 16) return od_fail(OD_ERR_PARAM, "<KELT> Too Long ClassName");
    if (std::memchr(className, '@', len) || (className[0] != '%' && className[0] != '.')) return 0;
    const char* s = nullptr;
    for (size_t i = 0; i < len; ++i)
        if (className[i] == 'S') s = className + i;
    if (!s) return od_fail(OD_ERR_PARAM, "<KELT> Bad ClassName");
    // The four characters after the last "S": domain and station, two digits each.
    const uint8_t hi = digit_pair(s + 1);
    const uint8_t lo = s[1] && s[2] ? digit_pair(s + 3) : 0;
    const uint16_t stn_no = static_cast<uint16_t>(hi << 8 | lo);
    char pjt[2] = {};
    if (!station_project(stn_no, pjt)) return od_fail(OD_ERR_PARAM, "<KELT> Station not found");
    char name[17] = {};
    std::memcpy(name, className, len);
    std::snprintf(className, 20, "%s@%.*s", name, static_cast<int>(strnlen(pjt, 2)), pjt);
    return 0;
}

OD_EXTERN_C OD_API int OdClassInf(_Kelt*, short plantNo, _OdtPlantClass* out, int nbyte) {
    return od_frame<OdSem::System>([&] { return class_path(nullptr, plantNo, out, nbyte); });
}

OD_EXTERN_C OD_API int OdMpClassInf(_Kelt*, const char* projectId, short plantNo, _OdtPlantClass* out, int nbyte) {
    return od_frame<OdSem::System>([&] { return class_path(projectId, plantNo, out, nbyte); });
}

OD_EXTERN_C OD_API int OdClassTag(_Kelt*, _OdtTagPlant* tag, _OdtPlantClass* out, int nbyte) {
    return od_frame([&] { return class_tag(tag, out, nbyte); });
}

OD_EXTERN_C OD_API int OdClassNo(_Kelt*, const char* className, _OdtPlantClass* out) {
    return od_frame<OdSem::System>([&] { return class_no(nullptr, className, out); });
}

OD_EXTERN_C OD_API int OdMpClassNo(_Kelt*, const char* projectId, const char* className, _OdtPlantClass* out) {
    return od_frame<OdSem::System>([&] { return class_no(projectId, className, out); });
}

OD_EXTERN_C OD_API int OdMpClassName(_Kelt*, char* className) {
    return od_frame<OdSem::System>([&] { return OdiQualifyClassName(className); });
}
