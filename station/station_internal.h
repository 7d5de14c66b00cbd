// The station look-ups that other modules of the library build on: the "SYCFG" station records
// of segment 1 and the station tag-file list of segment 4, reached through bounds-checked views.
//
// None of these functions locks: the caller holds the semaphore of the data it reads (system
// semaphore for "SYCFG", general semaphore for the station tag-file list) and Od_CSection.
// Pointers returned point into a segment and are valid until the next remap; copy what is needed
// before releasing the semaphore. Every failure records one error before it returns.
#pragma once

#include <cstdint>

#include "search.h"
#include "shm_access.h"
#include "station.h"

// The station records of "SYCFG" (item 0) in segment 1.
struct OdStationTable {
    _OdtStnInf* rec = nullptr;
    uint32_t count = 0;
};

// Finds "SYCFG" in segment 1 and checks that its station records lie inside the segment.
// A missing file leaves OdiFindHeader's record, unless `missing` names the message of the caller
// (then OD_ERR_NODATA with that message is the one record); a file whose records reach outside
// the segment is treated as missing: OD_ERR_NODATA with `missing`, or "<KELT> not found SYCFG".
bool od_sycfg(OdStationTable* out, const char* missing = nullptr);

// The control-area records of one station record; none (count 0) when the table lies outside
// segment 1 or its count is not positive.
struct OdAreaTable {
    const _OdtAreaInf* rec = nullptr;
    uint32_t count = 0;
};
OdAreaTable od_station_areas(const _OdtStnInf* stn);

// The station record of `stn_no` (OD_MY_STNNO: this station), found by its number or, failing
// that within the same record, by its alternate number; the first record in file order that
// matches either. *alternate (may be null) tells which number matched.
// Null with OD_ERR_STATION ("<KELT> StnNo == 0", "<EKLT> stno > Number") or the missing-file
// error recorded. No project check, no semaphore: the tag cache and GetBinElemProjectID use it.
const _OdtStnInf* od_find_station(uint16_t stn_no, bool* alternate = nullptr);

// Whether the project identifier `pjt` (two characters, or one followed by its end) names the
// current project, as COdShmMng::IsCurrentProjectID compares it (ignoring case); a null or
// empty identifier is the current project, and without a manager no other is. The last answer
// is kept with the current project it was given for: the typed queries ask it for every tag.
inline bool od_is_current_project(const char* pjt);

// The last answer of od_is_current_project: the two bytes of the identifier asked (low) and of
// the current project then (high) in one word, and what the manager said.
struct OdCurrentAnswer {
    uint32_t key = 0x0101u;  // never an identifier's first bytes together
    bool is_current = false;
};
extern OdCurrentAnswer od_current_answer;
// Asks the manager and keeps its answer under `key`.
bool od_current_project_answer(const char* pjt, uint32_t key);

inline uint32_t od_two_bytes(const char* p) {
    return static_cast<uint8_t>(p[0]) | static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8;
}

inline bool od_is_current_project(const char* pjt) {
    if (!pjt || !*pjt) return true;
    if (!g_ShmMng) return false;
    // Two bytes of the identifier: the second only counts when the first is not its end.
    const uint32_t key = od_two_bytes(pjt) | od_two_bytes(COdShmMng::s_CurrentProjectID) << 16;
    return od_current_answer.key == key ? od_current_answer.is_current : od_current_project_answer(pjt, key);
}

// The project identifier (2 bytes, not terminated) of the station of element `e`: the current
// project's for an operator-display element. 0, or -1 with the station's error recorded.
// GetBinElemProjectID without its guard, for the queries that already run inside a frame.
int od_bin_elem_project(const _OdtBinElem* e, char* dst);

// Copies a record found by od_find_station; a record found by its alternate number is shown
// with the alternate identity as the main one (number and its two attribute bytes exchanged).
void od_copy_station(_OdtStnInf* out, const _OdtStnInf* rec, bool alternate);

// The station-information worker behind OdStnInf: the project check, the look-up and the copy.
// 0 or -1. Takes no semaphore.
int od_station_info(uint16_t stn_no, _OdtStnInf* out);

// The station tag-file list of segment 4 (control block bytes 20 and 24); empty when segment 4
// is not mapped, the count is not positive or the array reaches outside the segment.
struct OdStnList {
    _OdtTFMngList* rec = nullptr;
    uint32_t count = 0;
};
OdStnList od_station_list();

// The 512-byte copy of a station's tag-file header in segment 4, or null (nothing recorded)
// when TFHeaderPtr points outside the segment.
const _OdtFileHeader* od_station_header(const _OdtTFMngList* e);
