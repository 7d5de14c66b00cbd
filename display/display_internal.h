// The table look-ups the display queries share: a file's item as a table of fixed-size records
// that all lie inside the segment view, a project's system file through the multi-project
// manager, and the code of the error recorded last.
//
// Nothing here locks: the caller holds the semaphore of the segment it reads and Od_CSection.
// Pointers returned point into a segment and are valid until the semaphore is released.
#pragma once

#include <cstdint>

#include "display.h"
#include "od_frame.h"
#include "shm_access.h"

// The records of one item of a database file.
struct OdItemTable {
    const uint8_t* base = nullptr;
    uint32_t count = 0;
    uint32_t rec = 0;
    // Record i (from 0); the caller has checked i against count.
    const uint8_t* at(uint32_t i) const { return base + static_cast<uint64_t>(rec) * i; }
};

// Item `item` of file `h` in `seg` with `rec` bytes per record. A table whose records reach
// outside the view is a damaged or half-written file: false with OD_ERR_NODATA
// "<KELT> not found " + the file's identifier, as if the file were missing.
bool od_item_table(const OdSegView& seg, const _OdtFileHeader* h, int item, uint32_t rec, OdItemTable* out);

// A file of segment k (1 or 2) and one of its items: false with the look-up's error recorded.
bool od_segment_table(int k, const char* id, int item, uint32_t rec, OdItemTable* out);

// The system file `fid` of project `pjt` (null or empty: the current project) and the view of
// that project's system segment. False when the manager finds no such file or segment (it has
// recorded why).
bool od_project_file(const char* fid, const char* pjt, const _OdtFileHeader** h, OdSegView* seg);

// The code of the calling thread's last recorded error.
uint32_t od_last_error_code();

// Names compared as texts of at most n characters.
bool od_same_text(const char* a, const char* b, size_t n);
