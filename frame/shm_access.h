// Bounds-checked reading of the mapped segments. Everything the library reads from shared
// memory is written by another program and may be damaged or half-written: every offset and
// count taken from a segment is checked here against the size of this process's view before it
// is used, so a bad table gives a not-found or no-data error, never a read outside the mapping.
#pragma once

#include <cstdint>

#include "frame.h"

// A mapped segment as this process sees it.
struct OdSegView {
    uintptr_t base = 0;
    uint32_t size = 0;

    explicit operator bool() const { return base != 0; }
    // Whether `count` records of `rec` bytes starting at `offset` lie inside the view.
    bool holds(uint64_t offset, uint64_t rec, uint64_t count = 1) const {
        return base && offset <= size && rec * count <= size - offset;
    }
    template <class T>
    T* at(uint64_t offset, uint64_t count = 1) const {
        return holds(offset, sizeof(T), count) ? reinterpret_cast<T*>(base + offset) : nullptr;
    }
    // Offset of a pointer into the view (the caller knows it is one).
    uint32_t offset_of(const void* p) const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - base); }
};

// The sizes of this process's views (segments.cpp), and a count that changes whenever a
// segment is mapped or unmapped: a module that keeps what it found in a segment between calls
// compares it (and the segment's base) before trusting what it kept.
struct OdSegmentSizes {
    uint32_t size[5];
    uint32_t generation;
};
extern OdSegmentSizes od_segment_sizes;

// Segment k (0..4) of the current project; empty when not mapped. Inline: every query asks.
inline OdSegView od_segment(int k) {
    OdSegView v;
    if (k < 0 || k > 4) return v;
    v.base = static_cast<uintptr_t>(od->Shm[k].Base);
    v.size = v.base ? od_segment_sizes.size[k] : 0;
    return v;
}
// Whether a view of `size` bytes at `base`, just mapped as segment k, holds the tables its
// control block describes (segment 3: the control block, the file directory and the hash
// tables; segment 4: the control block, the station file list and the buffer pool). A smaller
// object was cut short (or is damaged): it is not to be used at all. Segments 1 and 2 are read
// only through bounds-checked headers.
bool od_segment_fits(int k, const void* base, uint32_t size);
// Records the size of segment k's view (set when it is mapped, 0 when unmapped).
void od_set_segment_size(int k, uint32_t size);
inline uint32_t od_segment_generation() { return od_segment_sizes.generation; }

// The header of database file `id` in segment k (first match over 12 characters), or null;
// records nothing, for the look-ups whose callers decide what a missing file means.
_OdtFileHeader* od_find_header(int k, const char* id);

// The record `index` of item `item` of a file header in `seg`, with `rec` bytes per record;
// null when the item, its count or the record lies outside the view.
const uint8_t* od_item_record(const OdSegView& seg, const _OdtFileHeader* h, int item, uint32_t rec, uint32_t index);
// Number of records of an item that lie wholly inside the view (0 for a bad item).
uint32_t od_item_count(const OdSegView& seg, const _OdtFileHeader* h, int item, uint32_t rec);

// The system segment of another project as mapped by the manager (empty when none).
OdSegView od_other_sys_view();
// The system segment of project `PjtID` (the current project's segment 1, or the mapped other
// project's) with its size; the project must have been made current by GetMpSysTop.
OdSegView od_mp_sys_view(const char* PjtID);
