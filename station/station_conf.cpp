// Station configuration: the station list of "SYCFG" (all stations, or those of one project),
// whether a station or plant name exists, and the element types a station's tag file holds
// (from its header copy in segment 4) or the operator-station database holds ("OPOP").
//
// Reads only, each under one semaphore: system for the station lists and plant names, general
// for the station tag-file list (with "SYTAG" of segment 1 read under it), history for "OPOP".
// The paged element count is the one thing read from disk; its failures leave the count at 0.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "od_frame.h"
#include "station_internal.h"

namespace {

constexpr int kStationTypes = 16;    // element types reported for a station
constexpr int kOpStationTypes = 128;  // room a caller must offer for the operator-station types
constexpr uint8_t kPagedE2 = 5;

bool same_id_nocase(const char* a, const char* b) {
    for (int i = 0; i < 2; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
        if (!a[i]) return true;
    }
    return true;
}

bool above_blank(char c) { return static_cast<unsigned char>(c) > ' '; }

int station_conf_worker(int start, _OdtStnConf* out, int size) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non project");
    OdStationTable t;
    if (!od_sycfg(&t)) return -1;
    const int64_t n = size / static_cast<int>(sizeof(_OdtStnConf));
    const int64_t count = t.count;
    // A buffer with room for more entries than there are stations is refused too.
    if (count < n || start < 0 || start >= count) return od_fail(OD_ERR_PARAM, "<KELT> bad dtn or buffer size");
    for (int64_t i = 0; i < n && start + i < count; ++i) {
        const _OdtStnInf& r = t.rec[start + i];
        std::memcpy(out[i].StnName, r.StnName, sizeof out[i].StnName);
        out[i].StnNo = r.StnNo;
    }
    return 0;
}

int mp_station_conf_worker(const char* PjtID, int start, _OdtStnConf* out, int size) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non project");
    if (!out || start < 0 || size < 0) return od_fail(OD_ERR_PARAM, "<KELT> bad data");
    char id[2] = {0, 0};
    if (!g_ShmMng || g_ShmMng->IsCurrentProjectID(PjtID) == 1) {
        if (g_ShmMng) g_ShmMng->GetCurrentProjectID(id);
    } else {
        id[0] = PjtID[0];
        id[1] = id[0] ? PjtID[1] : '\0';
    }
    OdStationTable t;
    if (!od_sycfg(&t)) return -1;
    if (static_cast<uint32_t>(start) >= t.count) return 0;
    int n = size / static_cast<int>(sizeof(_OdtStnConf));
    // Entries not filled keep what the caller put there; the number written is not returned.
    for (uint32_t i = static_cast<uint32_t>(start); n > 0 && i < t.count; ++i) {
        const _OdtStnInf& r = t.rec[i];
        if (!same_id_nocase(r.PjtID, id)) continue;
        std::memcpy(out->StnName, r.StnName, sizeof out->StnName);
        out->StnNo = r.StnNo;
        ++out;
        --n;
    }
    return 0;
}

int station_plant_worker(const char* name) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    if (name && std::strncmp(name, ".SN", 3) == 0) {
        OdSemGuard sem(OdSem::General);
        return OdiHSearchStn(name + 3) ? 0 : -1;
    }
    if (name && std::strncmp(name, ".PL", 3) == 0) {
        const char* plant = name + 3;
        if (!*plant) return 0;
        OdSemGuard sem(OdSem::System);
        OdStationTable t;
        if (!od_sycfg(&t)) return -1;
        for (uint32_t i = 0; i < t.count; ++i)
            if (above_blank(t.rec[i].StnName[0]) && std::strncmp(t.rec[i].PlantName, plant, 8) == 0) return 0;
        return od_fail(OD_ERR_PLANT, "pltno > Number");
    }
    return od_fail(OD_ERR_PARAM, "<KELT> bad station");
}

// The number of elements of a paged type 5: the page count in the "WB" template record of the
// station's tag file on disk, times 16 elements a page. Any failure on the way gives 0 and
// records nothing of its own.
uint16_t paged_count(const _OdtTFMngList* e, const _OdtFileHeader* hdr) {
    char pjt[3] = {e->PjtID[0], e->PjtID[0] ? e->PjtID[1] : '\0', '\0'};
    char path[260];
    if (OdiGetFilePath(path, "TF", pjt) < 0) return 0;
    size_t len = strnlen(path, sizeof path);
    int w = std::snprintf(path + len, sizeof path - len, "%.8s.odb", e->StnName);
    if (w < 0 || static_cast<size_t>(w) >= sizeof path - len) return 0;

    std::FILE* f = plat::file_open(path, "rb");
    if (!f) return 0;
    uint16_t count = 0;
    const uint32_t items = hdr->ItemNumber < OD_FHCONN ? hdr->ItemNumber : OD_FHCONN;
    for (uint32_t i = 0; i < items; ++i) {
        const _OdtItemDesc& d = hdr->Item[i];
        if (d.Ident[0] != 'W' || d.Ident[1] != 'B') continue;
        _OdtTagRec rec;
        // An offset beyond what fseek takes (on the 32-bit build) counts as a failed seek.
        const long at = static_cast<long>(d.Offset);
        if (d.Offset != 0 && at > 0 && std::fseek(f, at, SEEK_SET) == 0 &&
            std::fread(&rec, sizeof rec, 1, f) == 1) {
            uint32_t pages;
            std::memcpy(&pages, reinterpret_cast<const uint8_t*>(&rec) + 60, sizeof pages);
            count = static_cast<uint16_t>(pages * 16u);
        }
        break;
    }
    std::fclose(f);
    return count;
}

// Position of the "SYTAG" record naming element type `name` (2 characters), or 0.
uint8_t sytag_position(const OdSegView& seg, const _OdtFileHeader* sytag, const char* name) {
    if (!sytag || !above_blank(name[0])) return 0;
    const uint32_t n = od_item_count(seg, sytag, 0, sizeof(_OdtSyTagRec));
    for (uint32_t j = 0; j < n; ++j) {
        auto* r = reinterpret_cast<const _OdtSyTagRec*>(od_item_record(seg, sytag, 0, sizeof(_OdtSyTagRec), j));
        if (std::strncmp(r->Name + 1, name, 2) == 0) return static_cast<uint8_t>(j);
    }
    return 0;
}

int station_types(const _OdtStnArea* sa, _OdtElemInf* out) {
    OdSemGuard sem(OdSem::General);
    const _OdtTFMngList* e = OdiBSearchStn(sa);
    if (!e) return od_fail(OD_ERR_STATION, "<KELT> StnNo or AreaNo missing");
    const _OdtFileHeader* hdr = od_station_header(e);
    if (!hdr) return od_fail(OD_ERR_NODATA, "<KELT> bad TFHeaderPtr");
    std::memset(out, 0, kStationTypes * sizeof *out);
    // "SYTAG" lies in segment 1 and is read under the general semaphore alone.
    const OdSegView seg1 = od_segment(1);
    const _OdtFileHeader* sytag = nullptr;
    bool sytag_looked_up = false;
    for (int i = 0; i < kStationTypes; ++i) {
        const _OdtItemDesc& d = hdr->Item[i];
        _OdtElemInf& t = out[i];
        std::memcpy(&t, d.Ident, 4);
        t.Count = static_cast<uint16_t>(d.Count);
        if (!above_blank(t.Name[0])) continue;
        if (!sytag_looked_up) {
            // A missing "SYTAG" only leaves E2 at 0: not a failure, so nothing is recorded.
            sytag = od_find_header(1, "SYTAG");
            sytag_looked_up = true;
        }
        t.E2 = sytag_position(seg1, sytag, t.Name);
        t.E1 = e->E1 ? e->E1 : 2;
        if (t.E2 == kPagedE2 && t.Paged) {
            t.Count = paged_count(e, hdr);
            t.Paged = 0;
        }
    }
    return 0;
}

int op_station_types(_OdtElemInf* out, int size) {
    OdSemGuard sem(OdSem::History);
    _OdtFileHeader* h = OdiFindHeader(2, "OPOP");
    if (!h) return -1;
    const _OdtItemDesc& d = h->Item[0];
    const _OdtOpOpRec* recs = od_segment(2).at<_OdtOpOpRec>(d.Offset, d.Count);
    if (!recs) return od_fail(OD_ERR_NODATA, "<KELT> not found OPOP");
    const uint32_t room = static_cast<uint32_t>(size) / sizeof *out;
    const uint32_t n = d.Count < room ? d.Count : room;
    // Only the entries that are answered are cleared: the caller's buffer may be shorter than
    // the file.
    std::memset(out, 0, n * sizeof *out);
    for (uint32_t i = 0; i < n; ++i) {
        const _OdtOpOpRec& r = recs[i];
        _OdtElemInf& t = out[i];
        if (above_blank(r.Name[0])) {
            t.Name[0] = r.Name[1];
            t.Name[1] = r.Name[2];
            t.Paged = 0;
            t.Byte3 = 1;
            t.Count = r.ElemCount;
        }
        t.E1 = r.E1;
        t.E2 = r.E2;
    }
    return 0;
}

int elem_inf_worker(const _OdtStnArea* sa, _OdtElemInf* out, int size) {
    const bool station = sa && sa->StnNo != 0;
    // The buffer is checked before the project: a caller learns of a short buffer first.
    const int need = (station ? kStationTypes : kOpStationTypes) * static_cast<int>(sizeof *out);
    if (size < need) return od_fail(OD_ERR_PARAM, "<KELT> UserBuffer not enough");
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    return station ? station_types(sa, out) : op_station_types(out, size);
}

}  // namespace

OD_EXTERN_C OD_API int OdStnConf(_Kelt*, int start, _OdtStnConf* out, int size) {
    return od_frame<OdSem::System>([&] { return station_conf_worker(start, out, size); });
}

OD_EXTERN_C OD_API int OdMpStnConf(_Kelt*, const char* PjtID, int start, _OdtStnConf* out, int size) {
    return od_frame<OdSem::System>([&] { return mp_station_conf_worker(PjtID, start, out, size); });
}

OD_EXTERN_C OD_API int OdStnPlant(_Kelt*, const char* name) {
    return od_frame([&] { return station_plant_worker(name); });
}

OD_EXTERN_C OD_API int OdElemInf(_Kelt*, _OdtStnArea* sa, _OdtElemInf* out, int size) {
    return od_frame([&] { return elem_inf_worker(sa, out, size); });
}
