// The instrument dictionary as the rest of the library sees it: the current group that
// OdiSearchInst leaves, the data-item search and the tables of that group, each handed out as a
// bounds-checked view, and the per-project dictionary caches.
//
// Everything here runs inside Od_CSection with the general semaphore held (the callers have just
// searched a tag). Views point into a system segment or into memory the cache owns: valid until
// the next reset of the instrument caches (a reload, a close, another project mapped).
#pragma once

#include <cstddef>
#include <cstdint>

#include "od_frame.h"
#include "search.h"
#include "shm_access.h"

// One table of the current group: `count` records of `rec_size` bytes, all of them inside the
// segment or the allocated block.
struct OdInstTableView {
    const uint8_t* data = nullptr;
    uint32_t count = 0;
    uint32_t rec_size = 0;
    // Record i, or null when i is not below the count.
    const uint8_t* rec(uint32_t i) const { return data && i < count ? data + static_cast<size_t>(i) * rec_size : nullptr; }
};

// The data item `name` of instrument `inst` (as OdiSearchInst returned it) in the current group:
// one leading "!", "#", "%", "&" or "@" is skipped, 8 characters compared. Null with
// OD_ERR_INSTRUMENT ("<KELT> not found " + name) or OD_ERR_ITEM ("<KELT> DataItemPointer == 0").
const _OdtDataItem* OdiSearchItem(const char* name, const _OdtInstData* inst, const char* PjtID);

// Makes table k (2..9) of the current group available: from the segment, or read once per
// DictStamp from the group's dictionary file. 0 or -1 (the runtime's error number with
// "<KELT> malloc", "_open", "_lseek", "_read"; OD_ERR_INSTRUMENT for a damaged table).
int OdiInstTable(int k, const char* PjtID);

// Table k (0..9) of the current group after OdiSearchInst (and, for 2..9, OdiInstTable):
// false when there is none or it is not available (nothing recorded).
bool od_inst_table(int k, OdInstTableView* out);
// The dictionary header of the current group, or null.
const _OdtInstDictHeader* od_inst_current_header();

// The per-project cache: one entry per "INSGRP" group with its header and the tables made
// available so far. Slot 0 holds the current project's, slot 1 at most one other project's.
struct OdMpInstCache;
// The cache of project `PjtID` (null/empty: current), built on first use; replaces another
// project's cache when a third project is asked. Null with "<KELT> calloc" on no memory.
OdMpInstCache* OdiInstCacheOpen(const char* PjtID, OdSegView seg, const _OdtFileHeader* insgrp);
// Frees a cache and every table it read from a file.
void OdiInstCacheDrop(OdMpInstCache* cache);
// Drops both caches (a close, a reload, another project mapped).
void OdiInstCacheReset();

// Dictionary tables read from files since the process started: tests and benchmarks show with
// it that a large group's table is read once and then served from the cache.
uint32_t od_inst_file_reads();

// Whether the last OdiSearchInst returned null because no group covers the number (it records
// nothing then; a query that must fail records why itself).
bool od_inst_uncovered();

// OdiSearchInst for a query that fails without the instrument: when no group covers the number,
// records "<KELT> InstNo(N) not found." at the caller's file and line.
const _OdtInstData* od_search_inst_or_fail(int inst_no, const char* pjt, OdWhere where = OdWhere::current());
