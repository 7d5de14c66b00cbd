// The tag-information steps that other modules reuse (the tag lists among them): qualifying a
// tag name for its station's project, and the UAID link table of segment 4.
//
// All of them run inside Od_CSection. OdiMpTagStn reads "SYCFG" (the caller holds the system
// semaphore); the UAID functions read and write segment 4 (the caller holds the general
// semaphore). Every index read from the UAID area is checked against its capacity before use
// and every walk is bounded by it, so a damaged area is treated as empty, never followed.
#pragma once

#include <cstdint>

#include "search.h"
#include "station.h"

// Qualifies (station of another project: name + "@" + PjtMark) or unqualifies (cut at the last
// "@") the 16-character name in `name16` for station `stn`. 0 or -1 (OD_ERR_PARAM or
// OD_ERR_NODATA, "<KELT> OdMpTagStn").
int OdiMpTagStn(const _OdtStnNo* stn, char* name16);

// The UAID look-up name of a found record (17 bytes): its name, for a station element name
// written with "%" or "." the station suffix "Snnnn[nn]", a leading "." turned into "%".
void OdiUAIDKey(const void* rec, char* key17);
// Bucket 0..99 of a look-up name.
int OdiUAIDHash(const char* name);
// Index of the entry of (stnNo, name), or -1.
int OdiUAIDFind(uint16_t stnNo, const char* name);
// Links a new entry (dropping the least recently set one when the area is full).
void OdiUAIDAdd(uint16_t stnNo, int16_t uaid, const char* name);
// Moves entry `index` from its chain and the used list to the free list.
void OdiUAIDRemove(int index);
// The UAID linked to (stnNo, name), or 0; waits (at most about 1.1 s) while a writer is busy.
short OdiGetTagUAID(const char* name, uint16_t stnNo);

// The record a tag search found, copied into a whole 128-byte tag record: an operator-display
// element's record has 72 bytes, and the fields after them read as zero instead of reading past
// the record (or the segment).
void od_copy_found_record(const void* rec, _OdtTagRec* out);
// Fills an _OdtInstInf from a tag record and its instrument, as stored (OdTagInst, OdInstInf).
void OdiFillInstInf(_OdtInstInf* out, const _OdtTagRec* tag, const _OdtInstData* inst);
// The typed-PV rule: a tag of E2 5 with a PV kind has bytes 60-71 and 73-78 cleared.
void OdiTypedPvClear(_OdtInstInf* out, const _OdtTagRec* tag);
// The code of the calling thread's last recorded error (what a batch entry's ErrCode holds).
uint32_t od_entry_error_code();
