// The steps of the tag lists that tests reach directly: the process-local item list copy of
// OdTagList2 and OdiGetTagImp, and the record reading and naming of OdTagList3 and OdTagList4.
//
// Everything here runs inside Od_CSection with the general semaphore held, except the copy's
// refresh by OdiGetTagImp (the section only). The tag file is opened, read and closed within one
// call; nothing is ever written to it.
#pragma once

#include <cstdint>
#include <memory>

#include "search.h"
#include "station.h"

// The item list copy: every record of one element type of one station's tag file.
struct OdItemListCache {
    std::unique_ptr<_OdtTagRec[]> recs;  // null: nothing cached
    uint8_t key[4] = {};                 // StnNo, AreaNo and the reserved byte of the station entry
    uint8_t e2 = 0;                      // of the first record
    uint32_t stamp = 0;                  // the station's TFStamp when read
    char type[2] = {};
    int32_t count = 0;  // records; for a paged type pages * 16
    int32_t stored = 0;  // records actually held
    int32_t mode = 0;    // descriptor byte 2; -1 page and index; -100 a paged item
    char suffix[12] = "Sddssaa";
};
const OdItemListCache& od_item_list_cache();
// Tag-file reads of the item list copy since the process started (tests, benchmarks).
uint32_t od_item_list_loads();

// Reloads the copy for station entry `e` and the cached type name. Records its failures.
void OdiListLoadItem(const _OdtTFMngList* e);
// Fills size / 56 entries from list position `start` (mark: the project mark, or null).
void OdiListFill(_OdtTagList2* out, int start, int size, const char* mark);

// The records of element type `type` of station `e` read from its tag file: their number
// (at least 1) and the copy in *out, or -1 with the failure recorded.
int32_t OdiListReadItem(const _OdtTFMngList* e, const _OdtElemInf* type, std::unique_ptr<_OdtTagRec[]>* out);
// The search behind OdiListFindStart over any view of the records that tells, for record i,
// whether its name is not empty and its element number. If the first record's number is above
// the second's (a page template) it is passed over; then a halving search, whose last probe (or
// the record after it) is the answer when the start number is not above its number; empty
// records among the defined ones mislead the halving, and the first defined record at or above
// the number is the answer then. -1 when there is none.
template <class View>
int32_t od_list_find_start(const View& v, int start, int32_t count) {
    int32_t base = 0;
    if (count >= 2 && v.elem(0) > v.elem(1)) base = 1;
    const int32_t n = count - base;
    if (n <= 0) return -1;
    int32_t lo = 0, hi = n - 1, mid = 0;
    while (lo < hi) {
        mid = lo + (hi - lo) / 2;
        if (v.named(base + mid) && v.elem(base + mid) == start) return base + mid;
        if (v.named(base + mid) && v.elem(base + mid) < start)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (start <= v.elem(base + mid)) return base + mid;
    if (mid + 1 < n && v.named(base + mid + 1) && start <= v.elem(base + mid + 1)) return base + mid + 1;
    for (int32_t i = 0; i < n; ++i)
        if (v.named(base + i) && v.elem(base + i) >= start) return base + i;
    return -1;
}
// Index of the first record to list from element number `start`, or -1 (nothing recorded).
int32_t OdiListFindStart(const _OdtTagRec* recs, int start, int32_t count);
// The element name of `rec` for an entry of OdTagList3 and OdTagList4: "." + type name + number
// part + suffix (16 characters, not terminated at 16).
void OdiListEntryName(const _OdtStnArea* stn, const _OdtElemInf* type, int mode, const _OdtTagRec* rec, char* dst16);
