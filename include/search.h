// libzqhKelt: name search. The hashes shared with the equalizer, the station tag-file list and
// the tag-cache pool of segment 4, the hash tables of segment 3, the 128-byte tag record and the
// caller record that names a tag.
//
// Ownership: the tables and lists are built by the equalizer (or the project's builder); the
// library reads them under the general semaphore and writes only the cached record offsets of
// the tag hash slots, the records' back references and the pool's lists and buffers.
// The hash functions are pure: no lock, no allocation, no error record. Builder and reader must
// compute the same slot for the same name, so both call these functions.
// Layouts: packed, little-endian, the same on the 32-bit DLL and the 64-bit library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frame.h"
#include "station.h"

#define OD_TAG_REC_SIZE 128u
#define OD_BUFF_SIZE 4096u       // one pool buffer: 32 tag records
#define OD_BUFF_RECORDS 32u
#define OD_E2_DELETED 255u       // E2 of a tag hash slot whose tag was deleted

#pragma pack(push, 1)

// A station (or station and area) that has a tag file: segment 4, an array of these at the
// offset in control-block byte 20, also chained through NextPtr from UsedFileTopPtr.
typedef struct _OdtTFMngList {
    uint32_t Val[2];  // copied into a buffer descriptor whenever a block of this file is loaded
    uint8_t _r8[4];
    char PjtID[4];    // two characters, zero-filled; empty for the current project
    char StnName[8];  // zero-filled, not terminated at 8
    uint32_t TFStamp;  // changes whenever the tag file is replaced
    uint8_t _r28;
    uint8_t TFState;  // 1 = the tag file is present and its header copy valid
    uint8_t _r30;
    uint8_t E1;  // the station's element class; 0 stands for 2
    uint16_t StnNo;
    uint8_t AreaNo;
    uint8_t _r35;
    uint32_t NextPtr;      // segment-4 offset of the next entry of the file list; 0 = last
    uint8_t _r40[4];
    uint32_t TFHeaderPtr;  // segment-4 offset of a copy of the tag file's 512-byte header
} _OdtTFMngList;

// Descriptor of pool buffer k (32 bytes); its BuffPtr is always data area + 4096 * k.
typedef struct _OdtBuffDesc {
    uint32_t TFVal[2];  // _OdtTFMngList.Val of the station whose block the buffer holds
    uint16_t StnNo;
    uint8_t AreaNo;
    uint8_t _r11;
    uint8_t E1;  // of the block's first record
    uint8_t E2;
    uint16_t FirstElemNo;
    int32_t RecCount;  // records in the buffer, at most 32
    uint32_t NextPtr;  // towards the least recently loaded end, or along the free list; 0 = end
    uint32_t PrevPtr;  // 0 = first
    uint32_t BuffPtr;  // segment-4 offset of the buffer's 4096 bytes; 0 = unusable
} _OdtBuffDesc;

// A slot of tag hash tables 1 and 2 (12 bytes).
typedef struct _OdtTagHashSlot {
    uint32_t RecOff;  // segment-4 offset of the tag's cached record; 0 = not cached
    _OdtBinElem Elem;  // E2 0 = empty slot, OD_E2_DELETED = deleted tag
} _OdtTagHashSlot;

// A slot of tag hash table 3 (16 bytes), with the overflow chain.
typedef struct _OdtTagHashSlot3 {
    uint32_t RecOff;
    _OdtBinElem Elem;
    uint32_t Next;  // segment-3 offset of the next slot of the chain; 0 = end
} _OdtTagHashSlot3;

// A slot of the element hash table (2 bytes); E2 0 ends a probe sequence, slot 0 is unused.
typedef struct _OdtElemHashSlot {
    uint8_t E1;
    uint8_t E2;
} _OdtElemHashSlot;

// A record of a station tag file, and of the tag cache (128 bytes).
typedef struct _OdtTagRec {
    char TagName[16];
    uint8_t _r16[42];
    uint8_t E1;
    uint8_t E2;
    uint16_t ElemNo;
    uint8_t _r62[4];
    uint16_t PlantNo;  // 0 in the file = filled from "SYPLT" when the block is loaded
    uint32_t HashSlot;  // segment-3 offset of the hash slot caching this record; 0 in the file
    uint8_t _r72[56];
} _OdtTagRec;

// A caller's tag name with its qualifier (24 bytes; arrays of them step by 24).
typedef struct _OdtTagPlant {
    char TagName[16];  // zero-terminated when shorter
    char PlantName[8];
} _OdtTagPlant;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(_OdtTFMngList) == 48 && offsetof(_OdtTFMngList, PjtID) == 12);
static_assert(offsetof(_OdtTFMngList, StnName) == 16 && offsetof(_OdtTFMngList, TFStamp) == 24);
static_assert(offsetof(_OdtTFMngList, TFState) == 29 && offsetof(_OdtTFMngList, E1) == 31);
static_assert(offsetof(_OdtTFMngList, StnNo) == 32 && offsetof(_OdtTFMngList, AreaNo) == 34);
static_assert(offsetof(_OdtTFMngList, NextPtr) == 36 && offsetof(_OdtTFMngList, TFHeaderPtr) == 44);
static_assert(sizeof(_OdtBuffDesc) == 32 && offsetof(_OdtBuffDesc, StnNo) == 8);
static_assert(offsetof(_OdtBuffDesc, AreaNo) == 10 && offsetof(_OdtBuffDesc, E1) == 12);
static_assert(offsetof(_OdtBuffDesc, E2) == 13 && offsetof(_OdtBuffDesc, FirstElemNo) == 14);
static_assert(offsetof(_OdtBuffDesc, RecCount) == 16 && offsetof(_OdtBuffDesc, NextPtr) == 20);
static_assert(offsetof(_OdtBuffDesc, PrevPtr) == 24 && offsetof(_OdtBuffDesc, BuffPtr) == 28);
static_assert(sizeof(_OdtTagHashSlot) == 12 && offsetof(_OdtTagHashSlot, Elem) == 4);
static_assert(sizeof(_OdtTagHashSlot3) == 16 && offsetof(_OdtTagHashSlot3, Elem) == 4);
static_assert(offsetof(_OdtTagHashSlot3, Next) == 12);
static_assert(sizeof(_OdtElemHashSlot) == 2 && offsetof(_OdtElemHashSlot, E2) == 1);
static_assert(sizeof(_OdtTagRec) == OD_TAG_REC_SIZE && offsetof(_OdtTagRec, E1) == 58);
static_assert(offsetof(_OdtTagRec, E2) == 59 && offsetof(_OdtTagRec, ElemNo) == 60);
static_assert(offsetof(_OdtTagRec, PlantNo) == 66 && offsetof(_OdtTagRec, HashSlot) == 68);
static_assert(sizeof(_OdtTagPlant) == 24 && offsetof(_OdtTagPlant, PlantName) == 16);
#endif

// ---- hashes ---------------------------------------------------------------------------------

OD_BEGIN_C
// Slot of a station name (at most 8 characters) in the station hash table: Od_PrimeStn.
OD_API int OdiStnHashVal(const char* name);
// Slot of an element name ("%" or "." + type name + ...) in the element hash table: Od_Prime[0].
// 0 for a name that is not an element name.
OD_API int OdiElmHashVal(const char* name);
// Slots of a tag name (at most 16 characters) in tag hash tables 1, 2 and 3: Od_Prime[1..3].
// OdiTagHashVal2 reads the whole 16-byte field, from the last byte to the first.
OD_API int OdiTagHashVal1(const char* name);
OD_API int OdiTagHashVal2(const char* name);
OD_API int OdiTagHashVal3(const char* name);
// Slot of an element identity: the sum of its four 16-bit words, modulo Od_PrimeBin.
OD_API int OdiBinHashVal(const _OdtBinElem* elem);
// The largest prime not above n (n itself when below 3).
OD_API int OdiGetPrime(int n);
OD_END_C

OD_BEGIN_C
// ---- station search (no lock, no state; the caller holds the general semaphore) -------------

// The station file entry of a station and area number, or null (OD_ERR_STATION).
OD_API _OdtTFMngList* OdiBSearchStn(const _OdtStnArea* sa);
// The station file entry of a station name (8 characters), or null (OD_ERR_STATION).
OD_API _OdtTFMngList* OdiHSearchStn(const char* name);

// ---- tag search ---------------------------------------------------------------------------

// The record of the tag or element named in `tp`, or null. Takes the general semaphore and
// leaves it held on every return: the caller copies what it needs, then calls OdiSemFree once
// (inside the library: OdSearchGuard). Od_BinElem holds the element's identity.
OD_API void* OdiSearchTags(_OdtTagPlant* tp);
// The record of the element in Od_BinElem; with a name, its name and project must match.
OD_API void* OdiBSearchTag(const char* name, const char* suffix);
// The complete element name of the last search into `buf` (16 bytes). Always 0.
OD_API int OdiSysElemName(char* buf);
OD_END_C

#ifdef __cplusplus
// The same hashes with the prime given, for the builder of the tables (which must place every
// name where the exported functions will look) and for tests. A prime of 0 gives 0: the tables
// have not been filled, and slot 0 of the station and element tables is never a valid slot, so
// the look-up reports that nothing was found.
uint32_t OdiStnHash(const char* name, uint32_t prime);
uint32_t OdiElmHash(const char* name, uint32_t prime);
uint32_t OdiTagHash1(const char* name, uint32_t prime);  // also table 3, with its own prime
uint32_t OdiTagHash2(const char* field16, uint32_t prime);
uint32_t OdiBinHash(const void* elem8, uint32_t prime);
#endif
