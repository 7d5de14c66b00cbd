// Groups and access lists: the group queries, and OdiSetACL, which turns a group's plant and
// window lists into the access bits of one slot (check ID) in the plant records of every
// project and in the window static records of the station. The checks of plant_checks.cpp only
// read those bits.
//
// OdiSetACL records nothing and changes nothing until its source group has been found; it takes
// no lock (log-in and log-out call it under the general semaphore).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "security_internal.h"

namespace {

constexpr size_t kListChars = 256;
constexpr size_t kEntryMax = 31;
constexpr size_t kPlantEntryChars = 19;

// The project identifiers the plant bits are written for: the "MULTIPJT" list in order, or the
// current project alone under an empty identifier.
std::vector<std::string> projects() {
    std::vector<std::string> ids;
    const _OdtFileHeader* h = od_find_header(1, "MULTIPJT");
    if (!h) {
        ids.emplace_back();
        return ids;
    }
    const OdSegView seg = od_segment(1);
    uint32_t n = od_item_count(seg, h, 1, sizeof(_OdtMultiProject));
    for (uint32_t i = 0; i < n; ++i) {
        auto* mp = reinterpret_cast<const _OdtMultiProject*>(od_item_record(seg, h, 1, sizeof(_OdtMultiProject), i));
        ids.emplace_back(mp->ProjectID, strnlen(mp->ProjectID, 2));
    }
    return ids;
}

// Walks a list: each entry (1..31 characters between "," or ";") is handed to `take`, which
// returns false to stop the walk.
template <class Take>
void walk_list(const char* list, Take take) {
    if (!list) return;
    const size_t len = strnlen(list, kListChars);
    size_t pos = 0;
    while (pos < len) {
        size_t end = pos;
        while (end < len && list[end] != ',' && list[end] != ';') ++end;
        size_t n = end - pos;
        if (n == 0 || n > kEntryMax) {
            ++pos;
            continue;
        }
        if (!take(std::string(list + pos, n))) return;
        pos = end + 1;
    }
}

// A name pattern beginning with "%" or "." names an element of a station: without a project of
// its own it means that station's project. A name the qualifier refuses stays as written (its
// failure is recorded by the qualifier and otherwise ignored here).
std::string qualify_class_name(const std::string& name) {
    char buf[32] = {};
    std::memcpy(buf, name.data(), std::min<size_t>(name.size(), 19));
    if (OdiQualifyClassName(buf) != 0) return name;
    return std::string(buf, strnlen(buf, sizeof buf));
}

// The list's text is the pattern and the project's identifier the text, so that a project
// pattern such as "P?" works in the pattern mode as a plant name pattern does.
bool project_matches(const std::string& id, const std::string& pattern) {
    return OdiStrCmp(id.c_str(), pattern.c_str()) == 0;
}

uint16_t with_bit(uint16_t mask, int bit) { return static_cast<uint16_t>(mask | (1u << bit)); }

std::string field16(const char* f) { return std::string(f, strnlen(f, 16)); }

// Copies the source group of a slot; false (nothing recorded) when it is not there.
bool source_group(int checkID, int id, _OdtSecACL* out) {
    OdSecTables t = od_sec_tables();
    if (!t.groups || !t.users) return false;
    const _OdtSecACL* g = nullptr;
    if (checkID == 1) {
        if (id < 1 || static_cast<uint32_t>(id) > t.user_count) return false;
        uint32_t gno = t.users[id - 1].GroupNo;
        if (gno < 1 || gno > t.group_count) return false;
        g = &t.groups[gno - 1];
    } else if (checkID == 2 || checkID == 3) {
        const _OdtFileHeader* h = od_find_header(2, "OPSTN");
        if (!h || t.group_count == 0) return false;
        uint32_t off = checkID == 2 ? OD_OPSTN_GROUP2 : OD_OPSTN_GROUP3;
        const uint8_t* rec = od_item_record(od_segment(2), h, 3, off + 16, 0);
        if (!rec) return false;
        for (uint32_t i = 0; i < t.group_count && !g; ++i)
            if (std::strncmp(reinterpret_cast<const char*>(rec + off), t.groups[i].GroupName, 16) == 0) g = &t.groups[i];
        if (!g) return false;
    } else {
        g = &t.groups[t.group_count];  // the additional record
    }
    std::memcpy(out, g, sizeof *out);
    return true;
}

int group_inf_worker(int crt, const char* name, _OdtSecACL* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    if (OdiCheckCrt(crt) != 0) return -1;
    if (!out) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid pointer(sec)");
    if (name && !*name) return od_fail(OD_ERR_USER, "<KELT> sec:invalid name");
    OdSemGuard sem(OdSem::General);
    OdSecTables t = od_sec_tables();
    if ((!name && !t.console) || !t.users || !t.groups) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB");
    if (!name) {
        const _OdtUserInf* u = od_console_user(t);
        if (!u || u->GroupNo < 1 || u->GroupNo > t.group_count)
            return od_fail(OD_ERR_USER, "<KELT> sec:invalid current user)");
        std::memcpy(out, &t.groups[u->GroupNo - 1], sizeof *out);
        return u->GroupNo;
    }
    for (uint32_t i = 0; i < t.group_count; ++i) {
        char g[17] = {};
        std::memcpy(g, t.groups[i].GroupName, 16);
        if (OdiStrnCmp(name, g, 16) == 0) {
            std::memcpy(out, &t.groups[i], sizeof *out);
            return static_cast<int>(i + 1);
        }
    }
    return od_fail(OD_ERR_GROUP, "<KELT> sec:invalid group name)");
}

int group_number_worker(int index, _OdtSecACL* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    if (!out) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid pointer(sec)");
    OdSemGuard sem(OdSem::General);
    OdSecTables t = od_sec_tables();
    if (!t.groups) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB");
    if (index < 1 || static_cast<uint32_t>(index) > t.group_count) return od_fail(OD_ERR_GROUP, "<KELT> sec:invalid group");
    std::memcpy(out, &t.groups[index - 1], sizeof *out);
    return 0;
}

}  // namespace

OD_EXTERN_C OD_API int OdiAclBit(int checkID) { return checkID >= 1 && checkID <= 4 ? 2 * (checkID - 1) : -1; }

OD_EXTERN_C OD_API int OdiWndAclBit(int checkID) { return checkID == 1 ? 0 : checkID == 4 ? 6 : -1; }

static void apply_plant_list_unguarded(int bit, int type, const char* list) {
    if (bit < 0 || bit > 15 || type < 1 || type > 10) return;
    const int mask = (type - 1) % 5;
    const std::vector<std::string> ids = projects();
    walk_list(list, [&](const std::string& entry) {
        if (entry == "NONE") return false;
        std::string e = entry.substr(0, kPlantEntryChars);
        if (e.compare(0, 3, "ALL") == 0) {
            size_t at = e.rfind('@');
            std::string pjt_pattern = at == std::string::npos ? "" : e.substr(at + 1);
            for (const std::string& id : ids) {
                if (at != std::string::npos && !project_matches(id, pjt_pattern)) continue;
                OdSecPlants p = od_sec_plants(id.c_str());
                for (uint32_t i = 0; i < p.count; ++i) p.rec[i].AclMask[mask] = with_bit(p.rec[i].AclMask[mask], bit);
            }
            return true;
        }
        e = qualify_class_name(e);
        size_t at = e.rfind('@');
        std::string name = at == std::string::npos ? e : e.substr(0, at);
        std::string pjt_pattern = at == std::string::npos ? "" : e.substr(at + 1);
        const bool every = name.find('*') != std::string::npos;
        for (const std::string& id : ids) {
            if (!id.empty()) {
                bool visit = at != std::string::npos ? project_matches(id, pjt_pattern)
                                                     : g_ShmMng && g_ShmMng->IsCurrentProjectID(id.c_str());
                if (!visit) continue;
            }
            OdSecPlants p = od_sec_plants(id.c_str());
            for (uint32_t i = 0; i < p.count; ++i) {
                if (p.rec[i].PlantNo == 0) continue;
                if (OdiStrCmp(field16(p.rec[i].ClassName).c_str(), name.c_str()) != 0) continue;
                p.rec[i].AclMask[mask] = with_bit(p.rec[i].AclMask[mask], bit);
                if (!every) break;
            }
        }
        return true;
    });
}

OD_EXTERN_C OD_API void OdiApplyPlantList(int bit, int type, const char* list) {
    od_guarded([&] { apply_plant_list_unguarded(bit, type, list); });
}

static void apply_wnd_list_unguarded(int wbit, const char* list) {
    if (wbit < 0 || wbit > 15) return;
    OdSecWindows w = od_sec_windows();
    walk_list(list, [&](const std::string& entry) {
        if (entry == "ALL") {
            for (uint32_t i = 0; i < w.stat_count; ++i) w.stat[i].WndAclMask = with_bit(w.stat[i].WndAclMask, wbit);
            return false;
        }
        if (entry == "NONE") return false;
        const bool every = entry.find('*') != std::string::npos;
        for (uint32_t i = 0; i < w.full_count && i < w.stat_count; ++i) {
            if (OdiStrCmp(field16(w.full[i].WndName).c_str(), entry.c_str()) != 0) continue;
            w.stat[i].WndAclMask = with_bit(w.stat[i].WndAclMask, wbit);
            if (!every) break;
        }
        return true;
    });
}

OD_EXTERN_C OD_API void OdiApplyWndList(int wbit, const char* list) {
    od_guarded([&] { apply_wnd_list_unguarded(wbit, list); });
}

static int set_acl_unguarded(int, int checkID, int id) {
    const int bit = OdiAclBit(checkID);
    if (bit < 0) return -1;
    _OdtSecACL g;
    if (!source_group(checkID, id, &g)) return -1;
    const int wbit = OdiWndAclBit(checkID);
    if (wbit >= 0) {
        OdSecWindows w = od_sec_windows();
        for (uint32_t i = 0; i < w.stat_count; ++i)
            w.stat[i].WndAclMask = static_cast<uint16_t>(w.stat[i].WndAclMask & ~(1u << wbit));
        OdiApplyWndList(wbit, g.WndList);
    }
    if (!od_segment(1)) return 0;
    const uint16_t clear = static_cast<uint16_t>(~(3u << bit));
    for (const std::string& id_ : projects()) {
        OdSecPlants p = od_sec_plants(id_.c_str());
        for (uint32_t i = 0; i < p.count; ++i)
            for (int m = 0; m < 5; ++m) p.rec[i].AclMask[m] = static_cast<uint16_t>(p.rec[i].AclMask[m] & clear);
    }
    for (int k = 1; k <= 5; ++k) OdiApplyPlantList(bit, k, g.AllowList[k - 1]);
    for (int k = 1; k <= 5; ++k) OdiApplyPlantList(bit + 1, k + 5, g.DenyList[k - 1]);
    return 0;
}

OD_EXTERN_C OD_API int OdiSetACL(int unused, int checkID, int id) {
    return od_guarded([&] { return set_acl_unguarded(unused, checkID, id); });
}

OD_EXTERN_C OD_API int OdGroupInf(_Kelt*, int crt, char* name, _OdtSecACL* out) {
    return od_frame([&] { return group_inf_worker(crt, name, out); });
}

OD_EXTERN_C OD_API int OdGroupNumber(_Kelt*, int index, _OdtSecACL* out) {
    return od_frame([&] { return group_number_worker(index, out); });
}
