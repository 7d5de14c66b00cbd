// The data-item and instrument helpers that other queries reuse (the tag information, the
// batch item reads, the tuning items).
//
// All of them run inside Od_CSection with the general semaphore held, after OdiSearchInst has
// made the instrument's group current; the tag record is a whole 128-byte copy
// (od_copy_found_record). Nothing here keeps state between calls.
#pragma once

#include <cstdint>

#include "items.h"
#include "search.h"

// Decimal places of a data item of a tag, by the item's decimal-places source.
uint8_t OdiItemDecimals(const _OdtTagRec* tag, const _OdtDataItem* item);
// The item's engineering-unit text into 8 bytes ("SYUNT" of project `pjt`, or the dictionary's
// label table); zero bytes when there is none, unchanged for a unit number past the table.
void OdiItemEngUnit(char* dst8, const _OdtTagRec* tag, const _OdtDataItem* item, const char* pjt);
// The item's four attribute entries into 96 bytes (zero bytes for entries that do not exist).
void OdiItemAttrEntries(uint8_t* dst96, const _OdtDataItem* item, const char* pjt);
// The item's own range attribute (kind 8, code 292) into out's limits, or cleared limits.
void OdiItemRange(_OdtItemAtr* out, const _OdtDataItem* item, const char* pjt);

// The instrument information of a tag (OdiFillInstInf, OdiTypedPvClear) is filled by the tag
// information of search/ (tag_info.h), which OdTagInst shares.
