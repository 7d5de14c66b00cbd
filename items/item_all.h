// The steps the batch item reads share with the tuning items: one tag's data items filled in
// dictionary order with type, decimals, access code and unit.
//
// Runs inside Od_CSection with the general semaphore held by the caller's tag search, after
// OdiSearchInst has made the instrument's group current.
#pragma once

#include <cstdint>

#include "items.h"
#include "search.h"

// Where a batch of a tag's items stands after the common start.
struct OdItemBatch {
    _OdtTagRec tag;
    char pjt[3] = {};
    uint8_t group = 0;  // the tag's security group
    const _OdtInstData* inst = nullptr;
};

// The first 30 bytes of an _OdtItemAll for data item `item` of the batch's tag, for access ID
// `aid`.
void OdiFillItemTune(_OdtItemTune* out, const OdItemBatch& b, const _OdtDataItem* item, int aid);
// The instrument's data items first .. first + n - 1 of table 1, or null with OD_ERR_INSTRUMENT
// recorded when they do not all lie inside it.
const _OdtDataItem* OdiInstItems(const _OdtInstData* inst, uint32_t n);
// The tag's security group: its record's byte 57, or for an element name the element type's.
uint8_t OdiBatchGroup(const _OdtTagPlant* tp, const _OdtTagRec& r);
