// The tag search and the tag cache as the rest of the library sees them: the search state that
// callers read after a search, the steps of the search that other modules reuse, and the one safe
// way to hold the general semaphore that a tag search leaves taken (OdSearchGuard).
//
// Everything here runs inside Od_CSection with the general semaphore held (taken by
// OdiSearchTags). Pointers returned point into the segments: they are valid until OdiSemFree
// and, in any case, until the next remap; copy what is needed first.
#pragma once

#include <cstdint>

#include "od_frame.h"
#include "platform.h"
#include "search.h"
#include "shm_access.h"

// ---- search state ---------------------------------------------------------------------------

// What the last tag search leaves for its caller, besides the record and Od_BinElem.
struct OdSearchState {
    // The element-type record ("SYTAG" or "OPOP") the last search resolved the element through,
    // or null. A returned record equal to it means the name resolved to an element type rather
    // than to a record of its own.
    const void* LastElemTypeRec = nullptr;
    // 0: the name's number is the element number; 1: stored one less than written; -1: the name
    // holds page * 100 + index and the element number is (page - 1) * 16 + index - 1.
    int32_t PageMode = 0;
    // Statistics nothing in the library reads: tag hash slots examined (times 1000, plus 1, once
    // the second phase starts) and buffer descriptors examined (plus 10000 per block loaded).
    int32_t HashProbes = 0;
    int32_t ListProbes = 0;
    int32_t Spare = 0;
    // Whether the last OdiSearchTags obtained the general semaphore (it is not waited for when
    // the library never opened it), so that its release can be paired exactly.
    bool SemTaken = false;
    // Counts the searches that took the semaphore: what one search learnt of the shared pool
    // holds for the rest of its hold, while no other process can write it.
    uint32_t HoldSerial = 0;
};
OdSearchState& od_search_state();

// ---- the pool of segment 4 ------------------------------------------------------------------

// The tag-cache pool as this process sees it. Every descriptor and buffer reached through a list
// link is checked here before it is read or written.
struct OdPool {
    OdSegView seg;
    _OdtShm4PtrBlk* blk = nullptr;

    explicit operator bool() const { return blk != nullptr; }
    // The descriptor at segment-4 offset `off`: one of the array's 32-byte slots, inside the view.
    _OdtBuffDesc* desc(uint32_t off) const {
        if (off < blk->BufDescOff || (off - blk->BufDescOff) % sizeof(_OdtBuffDesc) != 0) return nullptr;
        return seg.at<_OdtBuffDesc>(off);
    }
    // The 32 records of a descriptor's buffer, or null when its BuffPtr is not buffer k's place
    // (data area + 4096 * k) inside the view: the search finds a record's descriptor from the
    // record's offset alone and relies on it.
    _OdtTagRec* data(const _OdtBuffDesc* d) const {
        uint64_t k = (seg.offset_of(d) - blk->BufDescOff) / sizeof(_OdtBuffDesc);
        if (d->BuffPtr == 0 || d->BuffPtr != blk->BufDataOff + OD_BUFF_SIZE * k) return nullptr;
        return seg.at<_OdtTagRec>(d->BuffPtr, OD_BUFF_RECORDS);
    }
    uint32_t offset_of(const void* p) const { return seg.offset_of(p); }
    // More buffers than can be on a list: a walk that goes on longer has met a loop.
    uint32_t list_bound() const {
        uint64_t counted = static_cast<uint64_t>(blk->UsedNum) + blk->FreeNum + 1;
        uint64_t room = seg.size > blk->BufDescOff ? (seg.size - blk->BufDescOff) / sizeof(_OdtBuffDesc) : 0;
        return static_cast<uint32_t>(counted < room ? counted : room);
    }
};
// Inline: every search and every load asks.
inline OdPool od_pool() {
    OdPool p;
    p.seg = od_segment(4);
    p.blk = p.seg.at<_OdtShm4PtrBlk>(0);
    return p;
}

// The tag hash slot at segment-3 offset `off` (a slot of table 1, 2 or 3 inside the view), or
// null: a record's back reference is written through only when it names a slot.
_OdtTagHashSlot* od_tag_slot_at(uint32_t off);

// OdiTagHash1 of a name held in a field of at least 16 readable bytes (the search's work name):
// the same value, its end found for all 16 bytes at once. The raw form is the value before its
// reduction: tag hash 3 is the same walk reduced by another prime.
uint32_t OdiTagHash1Raw(const char* field16) noexcept;
uint32_t OdiTagHash1Field(const char* field16, uint32_t prime) noexcept;

// ---- the steps of the tag search ------------------------------------------------------------

// Plain names: the two phases over the tag hash tables. The general semaphore is held.
void* OdiSearchTagName(_OdtTagPlant* tp);
// The name without its "@" project suffix (17 bytes, zero-filled) and the suffix (at most two
// characters, 3 bytes); returns the name's length. A name without "@" is written back into
// tp->TagName, zero-filled.
size_t OdiSplitTagName(_OdtTagPlant* tp, char* work, char* suffix);
// Whether the record cached in a tag hash slot (12 bytes at segment-3 offset `slot_off`) is the
// wanted tag; withdraws the slot's reference when its buffer has since been reused.
_OdtTagRec* OdiProbeTagSlot(_OdtTagHashSlot* slot, uint32_t slot_off, const char* work, const char* suffix);
// Element names: the element type of a "%" or "." name through the element hash table; sets
// Od_BinElem.E1 and E2 and returns the type record, or null (OD_ERR_ELEMENT).
const void* OdiSearchElemName(const char* name);
const void* OdiMatchElemType(const char* name);
// Whether station `stn_no` belongs to the project a tag-name suffix names (empty: the current
// project). Records nothing.
bool OdiCheckStnProject(uint16_t stn_no, const char* suffix);
// Element type 79: -1 (failed), 0 (the type record is the element) or 1 (look in the tag file).
int OdiCheckStnClass(bool named);
// Whether a record found by identity alone (an element query has no name to compare) is the
// element of Od_BinElem: its element type and number are those searched for. The station is the
// block's, checked where the block was read. Records nothing.
bool OdiIsElemRecord(const _OdtTagRec* rec);
// Element types 72 to 78: the type actually stored and the numbering; 0 or -1.
int OdiAdjustElemType();
// Whether the station's tag file holds a paged "WB" item.
bool OdiStnPagedWB(const _OdtStnArea* sa);
// Rewrites the name at the start of `out` (a copy of the found record) into the complete name of
// the element of the last search. Always 0.
int OdiCompleteTagName(void* out, const _OdtTagPlant* tp);

// ---- the tag cache --------------------------------------------------------------------------

// Loads the block holding the element of Od_BinElem into a pool buffer; the wanted record, or
// null with the failure recorded. With a name, the record's name and project must match.
_OdtTagRec* OdiTagCacheLoad(const char* name, const char* suffix);
// Reads the block of the element of Od_BinElem from the station's tag file (entry `e`, header
// copy `h`, element-type name `type_name` of two characters) into the buffer the load chose.
void OdiTagFileRead(const _OdtTFMngList* e, const _OdtFileHeader* h, const char* type_name, const char* name);
// The descriptor of the buffer the last successful load filled (null before any).
const _OdtBuffDesc* od_last_loaded_buffer();
// The last move of a buffer to the most recently loaded end of the used list by this process:
// counted by `serial`; the buffer's offset, whether it came from the free list, and whether the
// move was completed (a broken list stops it half-way).
struct OdPromotion {
    uint32_t serial = 0;
    uint32_t d_off = 0;
    bool from_free = false;
    bool whole = false;
};
const OdPromotion& od_last_promotion();
// Withdraws the hash-slot references to `count` records about to be overwritten.
void OdiTagCacheUnlink(_OdtTagRec* recs, int32_t count);
// Binary search of an element number among records in ascending order (records with an empty
// name count as above every number): the index, or -1 (OD_ERR_ELEMENT "ElemNo not found.").
int OdiSearchElemNo(const _OdtTagRec* recs, uint16_t key, int32_t count);
// The 16 records of the page of element `e` from a paged item (template first), into `dst`.
void OdiMakePage(uint16_t e, const _OdtTagRec* recs, int32_t count, _OdtTagRec* dst);
// Gives loaded records without a plant number the plant named like their station.
void OdiFillPlantNo(_OdtTagRec* recs, int32_t count, const char* stn_name, const _OdtBinElem* elem);

// A station's tag file open for reads at given offsets, and its size.
struct OdTagFile {
    plat::ReadHandle fd = plat::kNoFile;
    int64_t size = -1;
};
// The tag file of station entry `e`: the one kept open for the entry (same stamp, same mapping)
// or opened now. 1 with the file; 0 when its path could not be made (recorded); -1 when it could
// not be opened or sized (*size_failed), with errno and last_error() set and nothing recorded,
// so that each caller words the failure its own way. Pair every 1 with od_tag_file_done.
int od_tag_file_open(const _OdtTFMngList* e, OdTagFile* out, bool* size_failed);
// Done with the file of `e`: it stays open for the next call where the system lets an open file
// be replaced, unless the caller `failed` with it (then it is closed, and opened again next time).
void od_tag_file_done(const _OdtTFMngList* e, bool failed);

// Loader statistics nothing in the library reads: failed list links and unusable buffers.
struct OdTagCacheCounters {
    uint8_t free_link = 0;
    uint8_t used_link = 0;
    uint8_t no_buffer = 0;
};
const OdTagCacheCounters& od_tag_cache_counters();

// ---- holding the result of a search ---------------------------------------------------------

// Runs a tag search and releases the general semaphore it took exactly once, when the scope
// ends. Inside the library every tag search goes through it:
//     OdSearchGuard found(&tp);
//     if (!found) return -1;                 // the search recorded why
//     copy what is needed from found.record() and Od_BinElem
// The record may be read only while the guard lives.
class OdSearchGuard {
public:
    explicit OdSearchGuard(_OdtTagPlant* tp) : holds_(od_search_holds()), rec_(OdiSearchTags(tp)), held_(od_search_holds() > holds_) {}
    ~OdSearchGuard() { release(); }
    OdSearchGuard(const OdSearchGuard&) = delete;
    OdSearchGuard& operator=(const OdSearchGuard&) = delete;

    explicit operator bool() const { return rec_ != nullptr; }
    void* record() const { return rec_; }
    // Releases early (the record must not be used afterwards); the destructor then does nothing.
    void release() {
        if (held_) {
            held_ = false;
            rec_ = nullptr;
            OdiSemFree();
        }
    }

private:
    uint32_t holds_;  // this thread's searches that held the semaphore before this one
    void* rec_;
    bool held_;
};
