// Plant and window access checks: whether the access slot (check ID) in force allows a kind of
// operation (check type) on a tag's plant, a plant class, a station's or area's plant, or a
// panel's window. They only read the bits that OdiSetACL left in the plant records of each
// project and in the window static records; the walks up the parents look at 10 records at most.
//
// Every check reads under the general semaphore and releases it on every path.
#include <cstring>

#include "search_internal.h"
#include "security_internal.h"
#include "station_internal.h"
#include "tag_info.h"

namespace {

constexpr int kWalk = 10;
// Byte offsets into the raw record a tag search returns. E1 and E2 are read as single bytes,
// ElemNo and PlantNo as 16-bit values copied out with memcpy.
constexpr int kRecE1 = 58, kRecE2 = 59, kRecElemNo = 60, kRecPlantNo = 66;
constexpr uint8_t kWindowPanel = 8;

// The plant records of a project; false (nothing recorded) when its "SYPLT" or its system
// segment cannot be found.
bool project_plants(const char* project, OdSecPlants* out) {
    *out = OdSecPlants{};
    // The output is already cleared here, so every failure leaves an empty table. A null project
    // is looked up as the empty ID.
    if (!g_ShmMng) return false;
    const char* id = project ? project : "";
    if (g_ShmMng->IsCurrentProjectID(id)) {
        if (!od_find_header(1, "SYPLT") || !od_segment(1)) return false;
    } else if (!g_ShmMng->FindMpSysDBHeader("SYPLT", id) || !g_ShmMng->GetMpSysTop(id)) {
        return false;
    }
    *out = od_sec_plants(id);
    return true;
}

// Takes no semaphore itself; both callers name the general one in their od_frame.
int class_group(const char* project, int crt, int checkID, int checkType, short plantNo) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non project");
    if (OdiCheckCrt(crt) != 0) return -1;
    const int bit = OdiAclBit(checkID);
    if (bit < 0) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid checkID");
    return OdiCheckClassAcl(project, plantNo, checkType, bit);
}

// The plant number comes from the first source that gives one above 0: OdiGetTagUAID, then the
// tag's own record, then the station and area, which are matched by name in stn_group.
int tag_group(int crt, int checkID, int checkType, _OdtTagPlant* tag) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    if (OdiCheckCrt(crt) != 0) return -1;
    const int bit = OdiAclBit(checkID);
    if (bit < 0) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid checkID");
    if (!tag) return od_fail(OD_ERR_ELEMENT, "<KELT> sec: not find tag");
    OdSearchGuard found(tag);
    if (!found) return od_fail(OD_ERR_ELEMENT, "<KELT> sec: not find tag");
    char pjt[3] = {};
    if (GetBinElemProjectID(&Od_BinElem, pjt) != 0) return -1;
    const uint8_t* rec = static_cast<const uint8_t*>(found.record());
    if (rec[kRecE1] == OD_E1_PNL) return od_fail(OD_ERR_ELEMENT, "<KELT> ElemType == OD_E1_PNL");
    char name[17] = {};
    // The 17th byte stays zero, so a tag name that fills all 16 characters is still terminated.
    std::memcpy(name, tag->TagName, 16);
    short plant = OdiGetTagUAID(name, Od_BinElem.StnNo);
    if (plant <= 0) {
        int16_t own;
        std::memcpy(&own, rec + kRecPlantNo, 2);
        plant = own;
    }
    if (plant <= 0) {
        // Station and area are copied before the search is released. The release comes before the
        // nested call because stn_group takes the general semaphore itself.
        _OdtStnArea sa{Od_BinElem.StnNo, Od_BinElem.AreaNo, 0};
        found.release();
        return OdStnGroup(od, crt, checkID, checkType, &sa);
    }
    return OdiCheckClassAcl(pjt, plant, checkType, bit);
}

int panel_group(int crt, int checkID, int checkType, _OdtTagPlant* panel) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    if (OdiCheckCrt(crt) != 0) return -1;
    const int wbit = OdiWndAclBit(checkID);
    if (wbit < 0) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid checkID");
    if (!panel) return od_fail(OD_ERR_ELEMENT, "<KELT> sec: not find tag");
    OdSearchGuard found(panel);
    if (!found) return od_fail(OD_ERR_ELEMENT, "<KELT> sec: not find tag");
    const uint8_t* rec = static_cast<const uint8_t*>(found.record());
    if (rec[kRecE1] != OD_E1_PNL) return od_fail(OD_ERR_ELEMENT, "<KELT> ElemType != OD_E1_PNL");
    // Only a panel with this E2 value leads to a window record. Other panels return 0, allowed,
    // without any access bit being read.
    if (rec[kRecE2] != kWindowPanel) return 0;
    uint16_t wnd;
    std::memcpy(&wnd, rec + kRecElemNo, 2);
    return OdiCheckWndAcl(wnd, checkType, wbit);
}

// Folds only a to z, independent of the locale. Names are equal if they match up to a NUL or
// through all 8 characters, so "Area1" equals "AREA1".
bool same8_nocase(const char* a, const char* b) {
    for (int i = 0; i < 8; ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) return false;
        if (!x) return true;
    }
    return true;
}

int stn_group(int crt, int checkID, int checkType, const _OdtStnArea* sa) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    if (OdiCheckCrt(crt) != 0) return -1;
    const int bit = OdiAclBit(checkID);
    if (bit < 0) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid checkID");
    if (!sa || sa->StnNo == 0) return od_fail(OD_ERR_STATION, "<KELT> sec:invalid station no.");
    // Held until return, because the station, area and plant tables are read in place throughout
    // the search.
    OdSemGuard sem(OdSem::General);
    OdStationTable t;
    if (!od_sycfg(&t, "<KELT> sec:invalid DB")) return -1;
    const _OdtStnInf* stn = nullptr;
    for (uint32_t i = 0; i < t.count && !stn; ++i)
        if (t.rec[i].StnNo == sa->StnNo) stn = &t.rec[i];
    if (!stn) return od_fail(OD_ERR_STATION, "<KELT> sec:invalid station no.");
    const char pjt[3] = {stn->PjtID[0], stn->PjtID[1], '\0'};
    OdSecPlants plants;
    if (!project_plants(pjt, &plants)) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB");
    char station_name[9] = {};
    std::memcpy(station_name, stn->StnName, 8);
    char look_for[9] = {};
    std::memcpy(look_for, station_name, 8);
    OdAreaTable areas = od_station_areas(stn);
    // AreaNo is a 1-based index into the station's areas. With 2 areas, a request for area 3 keeps
    // the station name, as does area 0 or an entry whose own AreaNo is 0.
    if (sa->AreaNo != 0 && sa->AreaNo <= areas.count && areas.rec[sa->AreaNo - 1].AreaNo != 0)
        std::memcpy(look_for, areas.rec[sa->AreaNo - 1].AreaName, 8);
    // At most two passes: the area name first, then the station name. The first class that matches
    // decides, so a refusal on the area's class is final and the station's class is not tried.
    for (;;) {
        for (uint32_t i = 0; i < plants.count; ++i) {
            const _OdtPlantClass& p = plants.rec[i];
            if (p.PlantNo == 0) continue;
            char cls[17] = {};
            std::memcpy(cls, p.ClassName, 16);
            if (OdiStrCmp(look_for, cls) == 0) return OdiCheckClassAcl(pjt, static_cast<short>(p.PlantNo), checkType, bit);
        }
        // Once the station name itself has been searched there is nothing left to fall back to;
        // without this exit the loop would not end.
        if (same8_nocase(look_for, station_name)) break;
        std::memcpy(look_for, station_name, 9);
    }
    return od_fail(OD_ERR_PLANT, "<KELT> sec:invalid plant name.");
}

}  // namespace

static int check_class_acl_unguarded(const char* project, short plantNo, int checkType, int bit) {
    OdSecPlants p;
    if (!project_plants(project, &p)) return -1;
    if (plantNo < 1 || static_cast<uint32_t>(plantNo) > p.count) return od_fail(OD_ERR_PLANT, "<KELT> sec:invalid plant no.");
    if (bit < 0 || bit > 14) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid checkID");
    int allow = 0, deny = 0;
    uint32_t n = static_cast<uint32_t>(plantNo);
    for (int seen = 0; seen < kWalk; ++seen) {
        const _OdtPlantClass& r = p.rec[n - 1];
        if (r.PlantNo == 0) return od_fail(OD_ERR_PLANT, "<KELT> sec:invalid plant no.");
        if (checkType < 1 || checkType > 5) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid checkType");
        const uint16_t mask = r.AclMask[checkType - 1];
        allow += (mask >> bit) & 1;
        deny += (mask >> (bit + 1)) & 1;
        n = r.ParentPlantNo;
        if (n == 0) break;
        if (n > p.count) return od_fail(OD_ERR_PLANT, "<KELT> sec:invalid plant no.");
    }
    if (allow > 0 && deny == 0) return 0;
    return od_fail(OD_ERR_ACCESS, "<KELT> sec:cannot access class");
}

OD_EXTERN_C OD_API int OdiCheckClassAcl(const char* project, short plantNo, int checkType, int bit) {
    return od_guarded([&] { return check_class_acl_unguarded(project, plantNo, checkType, bit); });
}

static int check_wnd_acl_unguarded(unsigned short wndIndex, int checkType, int wbit) {
    OdSecWindows w = od_sec_windows();
    if (!w.stat) return od_fail(OD_ERR_NODATA, "<KELT> sec: invalid DB");
    if (wndIndex < 1 || wndIndex > w.stat_count) return od_fail(OD_ERR_WINDOW, "<KELT> sec: bad WndIndex");
    if (checkType != 1) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid checkType");
    if (wbit < 0 || wbit > 15) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid checkID");
    int hits = 0;
    uint32_t n = wndIndex;
    for (int seen = 0; seen < kWalk && n >= 1 && n <= w.stat_count; ++seen) {
        hits += (w.stat[n - 1].WndAclMask >> wbit) & 1;
        n = w.stat[n - 1].ParentWndIndex;
    }
    if (hits > 0) return 0;
    return od_fail(OD_ERR_ACCESS, "<KELT> sec:cannot access window");
}

OD_EXTERN_C OD_API int OdiCheckWndAcl(unsigned short wndIndex, int checkType, int wbit) {
    return od_guarded([&] { return check_wnd_acl_unguarded(wndIndex, checkType, wbit); });
}

// The frame names no semaphore, since tag_group holds its search through a guard that it must be
// able to release early.
OD_EXTERN_C OD_API int OdTagGroup(_Kelt*, int crt, int checkID, int checkType, _OdtTagPlant* tag) {
    return od_frame([&] { return tag_group(crt, checkID, checkType, tag); });
}
OD_EXTERN_C OD_API int OdPanelGroup(_Kelt*, int crt, int checkID, int checkType, _OdtTagPlant* panel) {
    return od_frame([&] { return panel_group(crt, checkID, checkType, panel); });
}
OD_EXTERN_C OD_API int OdClassGroup(_Kelt*, int crt, int checkID, int checkType, unsigned short plantNo) {
    // A plantNo above 32767 turns negative in the cast, for example 40000 becomes -25536, and
    // OdiCheckClassAcl then refuses it as an invalid plant number.
    return od_frame<OdSem::General>([&] { return class_group(nullptr, crt, checkID, checkType, static_cast<short>(plantNo)); });
}
OD_EXTERN_C OD_API int OdMpClassGroup(_Kelt*, char* project, int crt, int checkID, int checkType, short plantNo) {
    return od_frame<OdSem::General>([&] { return class_group(project, crt, checkID, checkType, plantNo); });
}
OD_EXTERN_C OD_API int OdStnGroup(_Kelt*, int crt, int checkID, int checkType, _OdtStnArea* stnArea) {
    return od_frame([&] { return stn_group(crt, checkID, checkType, stnArea); });
}
