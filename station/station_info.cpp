// Station and control-area information from the "SYCFG" station records of segment 1: a
// station's record by number, alternate number, network address or name, the numbers behind a
// station or area name, an area's record, and the stations' generation numbers.
//
// The records are read in place under the system semaphore; callers get copies. The only write
// is OdSetFCSGenTime's increment, made safe between processes by that semaphore. Nothing here
// reads an area table or a record that does not lie wholly inside segment 1.
#include <cctype>
#include <cstring>

#include "od_frame.h"
#include "reset_hooks.h"
#include "station_internal.h"

namespace {

// Station names in requests are compared over 8 characters, stopping at the first NUL.
bool same_name(const char* a, const char* b) { return std::strncmp(a, b, 8) == 0; }

bool same_name_nocase(const char* a, const char* b) {
    for (int i = 0; i < 8; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
        if (!a[i]) return true;
    }
    return true;
}

// The number that stands for this station is replaced by segment 3's MyStnNo. A MyStnNo of 0
// (a damaged or half-written control block) is no station: 0, which the callers refuse, since a
// record without an alternate number holds 0 there and would answer for this station.
uint16_t resolve_my_station(uint16_t n) {
    if (n != OD_MY_STNNO) return n;
    const _OdtShm3PtrBlk* blk = od_segment(3).at<_OdtShm3PtrBlk>(0);
    return blk ? blk->MyStnNo : 0;
}

int station_info2_worker(const _OdtStnNo* stn, _OdtStnInf* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    uint16_t n = stn->StnNo;
    if (n == 0) return od_fail(OD_ERR_STATION, "<KELT> StnNo == 0");
    n = resolve_my_station(n);
    if (n == 0) return od_fail(OD_ERR_STATION, "<KELT> MyStnNo == 0");
    OdSemGuard sem(OdSem::System);
    OdStationTable t;
    if (!od_sycfg(&t, "<KELT> StnConf.odb not found")) return -1;
    for (uint32_t i = 0; i < t.count; ++i) {
        if (t.rec[i].AltStnNo == n) {
            std::memcpy(out, &t.rec[i], sizeof *out);
            return 0;
        }
    }
    return od_fail(OD_ERR_STATION, "<KELT> stno > Number");
}

int station_by_addr_worker(unsigned addr, const char* name, bool by_name, _OdtStnInf* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    if (addr == 0) return od_fail(OD_ERR_PARAM, "<KELT> IP Addr == 0");
    OdStationTable t;
    if (!od_sycfg(&t)) return -1;
    const _OdtStnInf* found = nullptr;
    // The three addresses of one record are all compared before the next record.
    for (uint32_t i = 0; i < t.count && !found; ++i) {
        const _OdtStnInf& r = t.rec[i];
        if (r.Addr[1] == addr || r.Addr[2] == addr || r.Addr[0] == addr) found = &r;
    }
    if (!found && by_name && name) {
        for (uint32_t i = 0; i < t.count && !found; ++i)
            if (same_name_nocase(t.rec[i].StnName, name)) found = &t.rec[i];
    }
    if (!found) return od_fail(OD_ERR_STATION, "<EKLT> stno > Number");
    std::memcpy(out, found, sizeof *out);
    return 0;
}

int station_no_worker(const _OdtNames* name, _OdtStnArea* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    if (!name || !name->Name[0]) return od_fail(OD_ERR_STATION, "<KELT> StnName == NULL");
    OdSemGuard sem(OdSem::System);
    OdStationTable t;
    if (!od_sycfg(&t)) return -1;
    // Station by station: a station's own names before its areas, so an area of an earlier
    // station wins over a later station of the same name.
    for (uint32_t i = 0; i < t.count; ++i) {
        const _OdtStnInf& r = t.rec[i];
        if (same_name(name->Name, r.StnName) || same_name(name->Name, r.StnName2)) {
            *out = _OdtStnArea{r.StnNo, 0, 0};
            return 0;
        }
        OdAreaTable areas = od_station_areas(&r);
        for (uint32_t a = 0; a < areas.count; ++a) {
            if (same_name(name->Name, areas.rec[a].AreaName)) {
                *out = _OdtStnArea{areas.rec[a].StnNo, areas.rec[a].AreaNo, 0};
                return 0;
            }
        }
    }
    return od_fail(OD_ERR_STATION, "<KELT> ns > Number");
}

int area_info_worker(const _OdtStnArea* sa, _OdtAreaInf* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Not project");
    if (sa->StnNo == 0) return od_fail(OD_ERR_STATION, "<KELT> StnArea->StnNo == 0");
    OdStationTable t;
    if (!od_sycfg(&t)) return -1;
    const _OdtStnInf* stn = nullptr;
    for (uint32_t i = 0; i < t.count && !stn; ++i)
        if (t.rec[i].StnNo == sa->StnNo) stn = &t.rec[i];
    if (!stn) return od_fail(OD_ERR_STATION, "<KELT> bad StnNo");
    if (sa->AreaNo == 0) {
        // The station as a whole: its name, the station attribute and its number.
        _OdtAreaInf sum;
        std::memset(&sum, 0, sizeof sum);
        std::memcpy(sum.AreaName, stn->StnName, sizeof sum.AreaName);
        sum._r8[7] = stn->StnAttr132;
        sum.StnNo = stn->StnNo;
        *out = sum;
        return 0;
    }
    OdAreaTable areas = od_station_areas(stn);
    uint32_t a = sa->AreaNo - 1u;
    if (a >= areas.count) return od_fail(OD_ERR_AREA, "<KELT> bad AreaNo");
    if (areas.rec[a].AreaNo == 0) return od_fail(OD_ERR_AREA, "<KELT> AreaNo == 0");
    std::memcpy(out, &areas.rec[a], sizeof *out);
    return 0;
}

int gen_time_worker(unsigned short stn_no, int32_t* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    // The file is looked up before the semaphore is taken.
    OdStationTable t;
    if (!od_sycfg(&t, "<KELT> StnConf is not found")) return -1;
    OdSemGuard sem(OdSem::System);
    if (stn_no == 0) {
        uint32_t top = 0;
        for (uint32_t i = 0; i < t.count; ++i)
            if (t.rec[i].GenNo > top) top = t.rec[i].GenNo;
        *out = static_cast<int32_t>(top);
        return 0;
    }
    // The number that stands for this station is not translated here: it finds only a record
    // that really holds it.
    for (uint32_t i = 0; i < t.count; ++i) {
        if (t.rec[i].StnNo == stn_no) {
            *out = static_cast<int32_t>(t.rec[i].GenNo);
            return 0;
        }
    }
    return od_fail(OD_ERR_STATION, "<EKLT> Bad StnNo");
}

int set_gen_time_worker() {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    OdStationTable t;
    if (!od_sycfg(&t, "<KELT> StnConf is not found")) return -1;
    OdSemGuard sem(OdSem::System);
    // The first record holding the highest number; records holding 0 have never been
    // generated and are never chosen.
    _OdtStnInf* top = nullptr;
    for (uint32_t i = 0; i < t.count; ++i)
        if (t.rec[i].GenNo != 0 && (!top || t.rec[i].GenNo > top->GenNo)) top = &t.rec[i];
    if (top) ++top->GenNo;
    return 0;
}

}  // namespace

bool od_sycfg(OdStationTable* out, const char* missing) {
    // A caller with a message of its own for a missing file records only that one.
    _OdtFileHeader* h = missing ? od_find_header(1, "SYCFG") : OdiFindHeader(1, "SYCFG");
    if (!h) {
        if (missing) od_record(OD_ERR_NODATA, missing);
        return false;
    }
    const _OdtItemDesc& d = h->Item[0];
    _OdtStnInf* rec = od_segment(1).at<_OdtStnInf>(d.Offset, d.Count);
    if (!rec) {
        // Records reaching past the segment: a damaged or half-written file, as good as none.
        od_record(OD_ERR_NODATA, missing ? missing : "<KELT> not found SYCFG");
        return false;
    }
    *out = OdStationTable{rec, d.Count};
    return true;
}

OdAreaTable od_station_areas(const _OdtStnInf* stn) {
    if (!stn || stn->AreaCount <= 0) return {};
    auto n = static_cast<uint32_t>(stn->AreaCount);
    const _OdtAreaInf* rec = od_segment(1).at<_OdtAreaInf>(stn->AreaTblOff, n);
    if (!rec) return {};
    return {rec, n};
}

namespace {

// The station records found by number, kept while the mapping of segment 1 they point into
// stays: "SYCFG" changes only with a new mapping, and every typed query of a tag asks for its
// station's record (its project) after the search. Only records found are kept; a miss looks
// again and records its error each time.
class FoundStations {
public:
    const _OdtStnInf* find(uint16_t n, bool* alternate) {
        const Entry& e = entries_[n % kEntries];
        if (e.rec && e.stn_no == n && generation_ == od_segment_generation() && base_ == od->Shm[1].Base && same_file()) {
            if (alternate) *alternate = e.alternate;
            return e.rec;
        }
        return nullptr;
    }
    void keep(uint16_t n, const _OdtStnInf* rec, bool alternate) {
        const _OdtFileHeader* h = od_find_header(1, "SYCFG");
        if (!h) return;
        if (generation_ != od_segment_generation() || base_ != od->Shm[1].Base || h != h_ || !same_file()) {
            for (Entry& e : entries_) e = Entry{};
            generation_ = od_segment_generation();
            base_ = od->Shm[1].Base;
            h_ = h;
            std::memcpy(id_, h->FileID, sizeof id_);
            item_ = h->Item[0];
        }
        entries_[n % kEntries] = Entry{n, alternate, rec};
    }
    void reset() { *this = FoundStations{}; }

private:
    // The file still is the one the records were found in: a header changed in place (its
    // identifier, where its records lie, how many) is looked up afresh.
    bool same_file() const {
        return h_ && std::memcmp(h_->FileID, id_, sizeof id_) == 0 && std::memcmp(&h_->Item[0], &item_, sizeof item_) == 0;
    }
    const _OdtFileHeader* h_ = nullptr;
    char id_[sizeof(_OdtFileHeader::FileID)] = {};
    _OdtItemDesc item_{};
    static constexpr uint32_t kEntries = 64;
    struct Entry {
        uint16_t stn_no = 0;
        bool alternate = false;
        const _OdtStnInf* rec = nullptr;
    };
    uint32_t generation_ = ~0u;
    uint64_t base_ = 0;
    Entry entries_[kEntries];
};
FoundStations g_found;

void reset_found_stations() { g_found.reset(); }
const OdResetHook kFoundHook(OdHook::Stations, reset_found_stations);

[[gnu::noinline]] const _OdtStnInf* find_station_in_file(uint16_t stn_no, bool* alternate) {
    if (stn_no == 0) return od_fail_null(OD_ERR_STATION, "<KELT> StnNo == 0");
    uint16_t n = resolve_my_station(stn_no);
    if (n == 0) return od_fail_null(OD_ERR_STATION, "<KELT> MyStnNo == 0");
    if (const _OdtStnInf* kept = g_found.find(n, alternate)) return kept;
    OdStationTable t;
    if (!od_sycfg(&t)) return nullptr;
    for (uint32_t i = 0; i < t.count; ++i) {
        const _OdtStnInf& r = t.rec[i];
        if (r.StnNo == n || r.AltStnNo == n) {
            if (alternate) *alternate = r.StnNo != n;
            g_found.keep(n, &r, r.StnNo != n);
            return &r;
        }
    }
    return od_fail_null(OD_ERR_STATION, "<EKLT> stno > Number");
}

}  // namespace

OdCurrentAnswer od_current_answer;

bool od_current_project_answer(const char* pjt, uint32_t key) {
    od_current_answer.is_current = g_ShmMng->IsCurrentProjectID(pjt) != 0;
    od_current_answer.key = key;
    return od_current_answer.is_current;
}

const _OdtStnInf* od_find_station(uint16_t stn_no, bool* alternate) {
    // A station found before, asked by its own number (0 and this station's alias are never kept).
    if (stn_no != OD_MY_STNNO)
        if (const _OdtStnInf* kept = g_found.find(stn_no, alternate)) return kept;
    return find_station_in_file(stn_no, alternate);
}

void od_copy_station(_OdtStnInf* out, const _OdtStnInf* rec, bool alternate) {
    std::memcpy(out, rec, sizeof *out);
    if (!alternate) return;
    // The copy shows the station under the number it was asked by.
    out->StnNo = rec->AltStnNo;
    out->AltStnNo = rec->StnNo;
    out->StnAttr[0] = rec->AltAttr[0];
    out->StnAttr[1] = rec->AltAttr[1];
    out->AltAttr[0] = rec->StnAttr[0];
    out->AltAttr[1] = rec->StnAttr[1];
}

int od_station_info(uint16_t stn_no, _OdtStnInf* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    bool alternate = false;
    const _OdtStnInf* rec = od_find_station(stn_no, &alternate);
    if (!rec) return -1;
    od_copy_station(out, rec, alternate);
    return 0;
}

OD_EXTERN_C OD_API int OdStnInf(_Kelt*, _OdtStnNo* stn, _OdtStnInf* out) {
    return od_frame<OdSem::System>([&] { return od_station_info(stn->StnNo, out); });
}

OD_EXTERN_C OD_API int OdStnInf2(_Kelt*, _OdtStnNo* stn, _OdtStnInf* out) {
    return od_frame([&] { return station_info2_worker(stn, out); });
}

OD_EXTERN_C OD_API int OdGetStnInfByAddr(_Kelt*, unsigned addr, _OdtStnInf* out) {
    return od_frame<OdSem::System>([&] { return station_by_addr_worker(addr, nullptr, false, out); });
}

OD_EXTERN_C OD_API int OdGetStnInfByAddr2(_Kelt*, unsigned addr, const char* name, _OdtStnInf* out) {
    return od_frame<OdSem::System>([&] { return station_by_addr_worker(addr, name, true, out); });
}

OD_EXTERN_C OD_API int OdStnNo(_Kelt*, _OdtNames* name, _OdtStnArea* out) {
    return od_frame([&] { return station_no_worker(name, out); });
}

OD_EXTERN_C OD_API int OdAreaInf(_Kelt*, _OdtStnArea* sa, _OdtAreaInf* out) {
    return od_frame<OdSem::System>([&] { return area_info_worker(sa, out); });
}

OD_EXTERN_C OD_API int OdFCSGenTime(_Kelt*, unsigned short StnNo, int32_t* out) {
    return od_frame([&] { return gen_time_worker(StnNo, out); });
}

OD_EXTERN_C OD_API int OdSetFCSGenTime(_Kelt*) {
    return od_frame([&] { return set_gen_time_worker(); });
}

// Internal, called inside another query's frame with the semaphore that query holds.
int od_bin_elem_project(const _OdtBinElem* e, char* dst) {
    if (e->E1 == OD_E1_PNL) {
        // An operator-display element always belongs to the current project.
        if (g_ShmMng) {
            g_ShmMng->GetCurrentProjectID(dst);
        } else {
            dst[0] = dst[1] = '\0';
        }
        return 0;
    }
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    const _OdtStnInf* rec = od_find_station(e->StnNo);
    if (!rec) return -1;
    std::memcpy(dst, rec->PjtID, 2);
    return 0;
}

OD_EXTERN_C OD_API int GetBinElemProjectID(const _OdtBinElem* e, char* dst) {
    return od_guarded([&] { return od_bin_elem_project(e, dst); });
}
