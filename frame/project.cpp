// Project information: the current project's "SYCST" record, the project list "MULTIPJT"
// (built from "SYCST" and the configuration for a single-project configuration) and another
// project's information through the multi-project manager.
#include <cctype>
#include <cstring>

#include "od_frame.h"
#include "shm_access.h"
#include "zqc.h"

namespace {

// Record size used to step through "SYCFG"; station_count reads the project identifier at offset
// 200 of each record.
constexpr uint32_t kStnRec = 256;
constexpr uint32_t kMpRec = sizeof(_OdtMultiProject);

// Compares at most two characters and stops at a shared null, so identifiers need no terminator:
// "a1" equals "A1", "A" differs from "AB", and two empty ones are equal.
bool same_id_nocase(const char* a, const char* b) {
    for (int i = 0; i < 2; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
        if (!a[i]) return true;
    }
    return true;
}

// Stations of project `id` among the current project's "SYCFG" records. A station of the current
// project may carry an empty identifier or the current one: both count for it.
int32_t station_count(const char* id) {
    _OdtFileHeader* h = OdiFindHeader(1, "SYCFG");
    if (!h) return 0;
    OdSegView seg = od_segment(1);
    const char empty[2] = {0, 0};
    char current[2] = {0, 0};
    // Without a manager there is no other project to tell apart, so whatever identifier was asked
    // for is treated as the current one.
    const bool is_current = !g_ShmMng || g_ShmMng->IsCurrentProjectID(id);
    if (g_ShmMng) g_ShmMng->GetCurrentProjectID(current);
    uint32_t n = od_item_count(seg, h, 0, kStnRec);
    int32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char* pjt = reinterpret_cast<const char*>(od_item_record(seg, h, 0, kStnRec, i)) + 200;
        // With "A1" current and stations marked "", "a1" and "B2", asking for "A1" counts two and
        // asking for "B2" counts one. The unmarked station is never credited to another project.
        bool mine = is_current ? same_id_nocase(pjt, empty) || (current[0] && same_id_nocase(pjt, current))
                               : same_id_nocase(pjt, id);
        if (mine) ++count;
    }
    return count;
}

// The one project-list record of a single-project configuration.
int build_single_project(_OdtMultiProject* mp) {
    // A missing header and a missing record both leave rec null and end in the same error, before
    // anything is written to mp.
    _OdtFileHeader* h = OdiFindHeader(1, "SYCST");
    const uint8_t* rec = h ? od_item_record(od_segment(1), h, 0, sizeof(_OdtProjectInf), 0) : nullptr;
    if (!rec) return od_fail(OD_ERR_NODATA, "<KELT> DB not found");
    std::memcpy(mp->Name, rec, sizeof mp->Name);
    // Clearing the first character is enough to make the identifier empty, since comparisons stop
    // there.
    mp->ProjectID[0] = 0;
    mp->Current = 1;
    mp->Kind = 1;

    // The size goes in by address as the capacity of the buffer, so it is set again before the
    // second read.
    uint32_t size = sizeof mp->EditorComp;
    // The computer's own name is used only when the read succeeds and yields an empty string. A
    // failed read keeps whatever the call left in the field.
    if (ZQCGetCommonRegistryString(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "COMMON", "EditorCompName", "localhost",
                                   mp->EditorComp, &size) == 0 &&
        mp->EditorComp[0] == '\0') {
        char own[sizeof mp->EditorComp] = "";
        if (plat::computer_name(own, sizeof own)) {
            std::memcpy(mp->EditorComp, own, sizeof own);
        } else {
            // Not fatal: the failure is recorded and logged, the name stays empty, and the project
            // record is still returned.
            od_record_os("<VARP> GetComputerName", OdWhere::current(), OD_VARP_MODULE_ID);
            od_error_log("<VARP> Error:  ChangeZQCatalog");
        }
    }
    size = sizeof mp->EditorVR;
    ZQCGetCommonRegistryString(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "COMMON", "EditorCompNameVR", "", mp->EditorVR,
                               &size);
    return 0;
}

// Step shared by the two project-list queries: the project's information record.
int project_info(const char* PjtID, _OdtProjectInf* inf) {
    // Both the header and the top of that project's system segment must be found before the record
    // is read. If either is missing, -1 is returned with no further error recorded here.
    _OdtFileHeader* h = g_ShmMng ? g_ShmMng->FindMpSysDBHeader("SYCST", PjtID) : nullptr;
    void* top = h ? g_ShmMng->GetMpSysTop(PjtID) : nullptr;
    if (!h || !top) return -1;
    const uint8_t* rec = od_item_record(od_mp_sys_view(PjtID), h, 0, sizeof *inf, 0);
    if (!rec) return od_fail(OD_ERR_NODATA, "<KELT> not found SYCST");
    std::memcpy(inf, rec, sizeof *inf);
    // Replaces the count copied from the record with one taken from the current project's station
    // list, so the copy must come first.
    inf->StnCount = station_count(PjtID);
    return 0;
}

// Returns the record as stored, including its StnCount, which project_info would recount. The
// caller's structure is written only on success.
int project_worker(_OdtProjectInf* inf) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    if (!inf) return od_fail(OD_ERR_PARAM, "<KELT> NULL == ProjectInf");
    _OdtFileHeader* h = OdiFindHeader(1, "SYCST");
    if (!h) return -1;
    const uint8_t* rec = od_item_record(od_segment(1), h, 0, sizeof *inf, 0);
    if (!rec) return od_fail(OD_ERR_NODATA, "<KELT> not found SYCST");
    std::memcpy(inf, rec, sizeof *inf);
    return 0;
}

// Fills mp before looking up inf, so a failure in project_info returns -1 with mp already
// overwritten. A null inf skips that second step.
int multi_project_worker(const char* PjtID, _OdtMultiProject* mp, _OdtProjectInf* inf) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    if (!mp) return od_fail(OD_ERR_PARAM, "<KELT> NULL == MultiProject");
    if (_OdtFileHeader* h = OdiFindHeader(1, "MULTIPJT")) {
        OdSegView seg = od_segment(1);
        uint32_t n = od_item_count(seg, h, 1, kMpRec);
        const _OdtMultiProject* found = nullptr;
        // The first matching record wins; later duplicates are not looked at.
        for (uint32_t i = 0; i < n && !found; ++i) {
            auto* r = reinterpret_cast<const _OdtMultiProject*>(od_item_record(seg, h, 1, kMpRec, i));
            char id[3] = {r->ProjectID[0], r->ProjectID[1], 0};
            // A null or empty PjtID asks for the current project, which only the manager can
            // identify. Without a manager no record matches and the call ends in "Bad ProjectID".
            bool match = (!PjtID || !*PjtID) ? g_ShmMng && g_ShmMng->IsCurrentProjectID(id) == 1
                                             : same_id_nocase(r->ProjectID, PjtID);
            if (match) found = r;
        }
        if (!found) return od_fail(OD_ERR_PROJECT, "<KELT> Bad ProjectID");
        std::memcpy(mp, found, sizeof *mp);
    } else if (PjtID && *PjtID) {
        // With no project list, a named project is refused even if it is the current one; only a
        // null or empty identifier gets the built record.
        return od_fail(OD_ERR_NODATA, "<KELT> DB not found");
    } else if (build_single_project(mp) != 0) {
        return -1;
    }
    if (!inf) return 0;
    // The record found names the project exactly: the caller's spelling may differ in case,
    // and the manager's project table is searched case-sensitively.
    char id[3] = {mp->ProjectID[0], mp->ProjectID[1], 0};
    // A request for "a1" that matched record "A1" is looked up as "A1", while a null or empty
    // request is passed on as it came.
    return project_info(PjtID && *PjtID ? id : PjtID, inf);
}

// Here n is a zero-based position in the list. Callers can step upwards from 0, but -1 also
// reports other failures, so it does not by itself mean the end.
int enum_multi_project_worker(int n, _OdtMultiProject* mp, _OdtProjectInf* inf) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    if (!mp) return od_fail(OD_ERR_PARAM, "<KELT> NULL == MultiProject");
    // Zeroed so that the two characters copied below are terminated, and so that a single-project
    // configuration passes an empty identifier to project_info.
    char id[3] = {};
    if (_OdtFileHeader* h = OdiFindHeader(1, "MULTIPJT")) {
        OdSegView seg = od_segment(1);
        uint32_t count = od_item_count(seg, h, 1, kMpRec);
        // With three records, 0 to 2 are accepted and 3 is refused. This check must precede the
        // copy, which uses the record's address unchecked.
        if (n < 0 || static_cast<uint32_t>(n) >= count) return od_fail(OD_ERR_PARAM, "<KELT> StartNo too big");
        std::memcpy(mp, od_item_record(seg, h, 1, kMpRec, static_cast<uint32_t>(n)), sizeof *mp);
        std::memcpy(id, mp->ProjectID, 2);
    } else {
        // The built record is the whole list in this case, so 0 is the one valid position.
        if (n != 0) return od_fail(OD_ERR_PARAM, "<KELT> StartNo too big");
        if (build_single_project(mp) != 0) return -1;
    }
    if (!inf) return 0;
    return project_info(id, inf);
}

}  // namespace

// The record is copied out inside the critical section, so the caller's structure does not depend
// on the segment staying mapped afterwards.
OD_EXTERN_C OD_API int OdProject(_Kelt*, _OdtProjectInf* inf) {
    return od_frame<OdSem::System>([&] { return project_worker(inf); });
}

// The handle argument is ignored: the worker checks the library's global handle. The list search
// and the information lookup share one hold of the system semaphore.
OD_EXTERN_C OD_API int OdMultiProject(_Kelt*, const char* PjtID, _OdtMultiProject* mp, _OdtProjectInf* inf) {
    return od_frame<OdSem::System>([&] { return multi_project_worker(PjtID, mp, inf); });
}

// Each call takes and releases the semaphore separately, so the list may change between two steps
// of an enumeration.
OD_EXTERN_C OD_API int OdEnumMultiProject(_Kelt*, int n, _OdtMultiProject* mp, _OdtProjectInf* inf) {
    return od_frame<OdSem::System>([&] { return enum_multi_project_worker(n, mp, inf); });
}
