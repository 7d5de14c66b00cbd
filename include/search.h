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
    uint8_t _r16[41];
    uint8_t SecGroup;  // security group of the tag
    uint8_t E1;
    uint8_t E2;
    uint16_t ElemNo;
    uint8_t _r62[2];
    uint16_t InstNo;   // instrument number in the project's instrument dictionary
    uint16_t PlantNo;  // 0 in the file = filled from "SYPLT" when the block is loaded
    uint32_t HashSlot;  // segment-3 offset of the hash slot caching this record; 0 in the file
    uint8_t _r72[2];
    uint8_t TagFlags;  // 74
    uint8_t _r75[3];
    uint8_t PvDec, DlDec, SvDec, MvDec;  // 78-81: decimal places of PV, digit-limited, SV, MV
    uint8_t _r82[6];
    uint16_t Unit2;   // 88: second unit word
    uint16_t PvUnit;  // 90: PV engineering-unit number ("SYUNT")
    int32_t SH, SL, SSH, SSL, MSH, MSL;  // 92-112: scales times ten to their decimal places
    uint8_t _r116[4];
    uint8_t PvKind;   // 120: PV kind of a typed-PV tag (E2 5)
    uint8_t _r121[7];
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
static_assert(offsetof(_OdtTagRec, SecGroup) == 57 && offsetof(_OdtTagRec, InstNo) == 64);
static_assert(offsetof(_OdtTagRec, TagFlags) == 74 && offsetof(_OdtTagRec, PvDec) == 78);
static_assert(offsetof(_OdtTagRec, Unit2) == 88 && offsetof(_OdtTagRec, PvUnit) == 90);
static_assert(offsetof(_OdtTagRec, SH) == 92 && offsetof(_OdtTagRec, MSL) == 112);
static_assert(offsetof(_OdtTagRec, PvKind) == 120);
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
// This one: table 1.
OD_API int OdiTagHashVal1(const char* name);
// Slot in tag hash table 2; reads the whole 16-byte field, from the last byte to the first.
OD_API int OdiTagHashVal2(const char* name);
// Slot in tag hash table 3 (the start of its overflow chain).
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

// ---- instrument dictionaries, tag information and the UAID link ----------------------------
//
// Every tag names an instrument (its function-block type) by number; the instrument dictionary
// of the tag's project describes it. "INSGRP" (a system file of each project) lists the
// dictionary's groups; each group has a dictionary header in the system segment, tables 0 and 1
// (instruments, data items) in the segment, and tables 2 to 9 in the segment or, for a large
// group, in the group's dictionary file on disk, which the library reads into memory it keeps
// per project (current project and at most one other) until the next reset.
//
// Ownership: the dictionaries are the equalizer's (or the builder's); the library only reads
// them. Pointers returned by OdiSearchInst point into a system segment and are valid while the
// caller holds the general semaphore and, in any case, until the next remap.

#define OD_INST_TABLES 10        // tables of a dictionary header
#define OD_INST_LARGE_GROUP 256u  // GroupKind from which tables 2-9 come from the group's file
#define OD_UAID_BUCKETS 100

#pragma pack(push, 1)

// An "INSGRP" record (256 bytes): one instrument group.
typedef struct _OdtInsGrpRec {
    uint16_t GroupKind;  // below 256: every table in the segment; 256 or more: tables 2-9 on disk
    uint8_t _r2[2];
    uint16_t FirstInst;  // first and last instrument number of the group
    uint16_t LastInst;
    uint8_t _r8[24];
    char FileName[96];   // the dictionary file, relative to Od_DbPath ("\\" separators)
    uint32_t headPtr;    // system-segment offset of the group's dictionary header; 0 = missing
    uint8_t _r132[124];
} _OdtInsGrpRec;

// Table descriptor k of a dictionary header (the _OdtItemDesc layout with the record size).
typedef struct _OdtInstDictDesc {
    uint8_t Ident[4];
    uint32_t Offset;   // from the segment start (tables in the segment) or the file start
    uint32_t Count;
    uint32_t RecSize;
} _OdtInstDictDesc;

// Dictionary header of an instrument group (512 bytes, the _OdtFileHeader layout).
typedef struct _OdtInstDictHeader {
    char FileID[12];
    uint8_t _r12[32];
    uint32_t ItemNumber;
    uint8_t _r48[4];
    uint32_t DictStamp;  // changes whenever the group's dictionary file is replaced
    uint8_t _r56[8];
    _OdtInstDictDesc Table[OD_FHCONN];  // 0 instruments, 1 data items, 2-9 (see OdiInstTable)
} _OdtInstDictHeader;

// An instrument of dictionary table 0 (48 bytes, ascending InstNo).
typedef struct _OdtInstData {
    char Name[8];
    uint16_t InstNo;
    uint16_t ItemCount;        // data items of the instrument
    uint32_t DataItemPointer;  // number (from 1) of its first record in table 1; 0 = none
    uint8_t Head16[3];         // 16-18, copied
    uint8_t PanelText1;        // 19: record number in table 2
    uint8_t PanelText2;        // 20: record number in table 3
    uint8_t Attr21;            // 21, copied
    uint8_t Layout[26];        // 22-47, copied
} _OdtInstData;

// A tag's scales with its instrument's head (84 bytes): OdInstInf, OdTagInst.
typedef struct _OdtInstInf {
    uint8_t TagScale[44];  // the tag record's bytes 72-115
    char InstName[8];      // the instrument record's bytes 0-11
    uint16_t InstNo;
    uint16_t ItemCount;
    uint8_t Inst16[2];     // instrument bytes 16-17
    uint8_t Inst22[26];    // instrument bytes 22-47
} _OdtInstInf;

// A data item of dictionary table 1 (48 bytes).
typedef struct _OdtDataItem {
    char Name[8];
    uint8_t ItemCode[4];
    uint8_t DataType;   // 12
    uint8_t TypeAttr;   // 13
    uint8_t RawType;    // 14
    uint8_t RawSize;    // 15
    uint8_t AttrNo[4];  // 16-19: attribute-entry numbers; AttrNo[0] 255: 18-19 name an extension
    uint8_t UnitKind;   // 20
    uint8_t UnitIndex;  // 21
    uint8_t Digits;     // 22
    uint8_t _r23[3];    // 23-25
    uint8_t DecSource;  // 26: where the decimal places come from
    uint8_t FixedDec;   // 27
    uint8_t Ext28[4];   // 28-31
    uint8_t SecClass;   // 32
    uint8_t _r33[5];
    uint8_t ItemFlags;  // 38
    uint8_t _r39[9];
} _OdtDataItem;

// An attribute entry of dictionary table 5 (24 bytes, numbered from 1).
typedef struct _OdtAttrEntry {
    uint16_t Code;
    uint8_t _r2[2];
    uint8_t Kind;   // 8: a limit attribute
    uint8_t _r5;
    uint8_t Type1;  // type codes of the two values
    uint8_t Type2;
    uint8_t Value1[8];
    uint8_t Value2[8];
} _OdtAttrEntry;

// What OdTagInf and its relatives return per name (80 bytes).
typedef struct _OdtTagInf {
    uint8_t Rec[68];     // the record's bytes 0-67 (name, attributes, E1, E2, ElemNo, ...)
    uint16_t StnNo;      // Od_BinElem bytes 0-3
    uint8_t AreaNo;
    uint8_t _r71;
    uint8_t Rec68[4];    // the record's bytes 68-71
    uint32_t ErrCode;    // 0, or the code of the error recorded for this entry
} _OdtTagInf;

// OdTagZolv's answer (56 bytes).
typedef struct _OdtTagZolv {
    char TagName[16];
    uint8_t E1;
    uint8_t E2;
    uint16_t ElemNo;
    uint16_t InstNo;
    uint16_t StnNo;
    uint8_t Dec[4];      // record bytes 78-81
    int32_t Scale[4];    // SH, SL, SSH, SSL
    uint8_t Rec116[12];  // record bytes 116-127
} _OdtTagZolv;

// Header of the UAID link area (segment 4, control-block byte 132).
typedef struct _OdtUAIDHead {
    int16_t FreeHead;
    int16_t UsedHead;   // most recently set
    int16_t UsedTail;   // least recently set
    int16_t Capacity;   // 0 or less: no UAID links
    uint32_t EntryOffset;  // of the entries, from the start of the area
    int16_t Busy;
    int16_t Sequence;
    int16_t Bucket[OD_UAID_BUCKETS];
} _OdtUAIDHead;

// An entry of the UAID link area (32 bytes).
typedef struct _OdtUAIDEntry {
    int16_t Next;       // used list towards UsedTail, or the free list
    int16_t Prev;
    int16_t ChainNext;
    int16_t ChainPrev;  // -1: first of its chain
    int16_t UAID;
    uint16_t StnNo;
    uint8_t _r12[4];
    char Name[16];
} _OdtUAIDEntry;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(_OdtInsGrpRec) == 256 && offsetof(_OdtInsGrpRec, FirstInst) == 4);
static_assert(offsetof(_OdtInsGrpRec, LastInst) == 6 && offsetof(_OdtInsGrpRec, FileName) == 32);
static_assert(offsetof(_OdtInsGrpRec, headPtr) == 128);
static_assert(sizeof(_OdtInstDictDesc) == 16 && offsetof(_OdtInstDictDesc, RecSize) == 12);
static_assert(sizeof(_OdtInstDictHeader) == 512 && offsetof(_OdtInstDictHeader, DictStamp) == 52);
static_assert(offsetof(_OdtInstDictHeader, Table) == 64);
static_assert(sizeof(_OdtInstData) == 48 && offsetof(_OdtInstData, InstNo) == 8);
static_assert(offsetof(_OdtInstData, DataItemPointer) == 12 && offsetof(_OdtInstData, PanelText1) == 19);
static_assert(offsetof(_OdtInstData, Layout) == 22);
static_assert(sizeof(_OdtInstInf) == 84 && offsetof(_OdtInstInf, InstName) == 44);
static_assert(offsetof(_OdtInstInf, InstNo) == 52 && offsetof(_OdtInstInf, Inst16) == 56);
static_assert(offsetof(_OdtInstInf, Inst22) == 58);
static_assert(sizeof(_OdtDataItem) == 48 && offsetof(_OdtDataItem, DataType) == 12);
static_assert(offsetof(_OdtDataItem, AttrNo) == 16 && offsetof(_OdtDataItem, UnitKind) == 20);
static_assert(offsetof(_OdtDataItem, DecSource) == 26 && offsetof(_OdtDataItem, SecClass) == 32);
static_assert(offsetof(_OdtDataItem, ItemFlags) == 38);
static_assert(sizeof(_OdtAttrEntry) == 24 && offsetof(_OdtAttrEntry, Kind) == 4);
static_assert(offsetof(_OdtAttrEntry, Type1) == 6 && offsetof(_OdtAttrEntry, Value1) == 8);
static_assert(offsetof(_OdtAttrEntry, Value2) == 16);
static_assert(sizeof(_OdtTagInf) == 80 && offsetof(_OdtTagInf, StnNo) == 68);
static_assert(offsetof(_OdtTagInf, Rec68) == 72 && offsetof(_OdtTagInf, ErrCode) == 76);
static_assert(sizeof(_OdtTagZolv) == 56 && offsetof(_OdtTagZolv, E1) == 16);
static_assert(offsetof(_OdtTagZolv, InstNo) == 20 && offsetof(_OdtTagZolv, StnNo) == 22);
static_assert(offsetof(_OdtTagZolv, Dec) == 24 && offsetof(_OdtTagZolv, Scale) == 28);
static_assert(offsetof(_OdtTagZolv, Rec116) == 44);
static_assert(sizeof(_OdtUAIDHead) == 216 && offsetof(_OdtUAIDHead, EntryOffset) == 8);
static_assert(offsetof(_OdtUAIDHead, Busy) == 12 && offsetof(_OdtUAIDHead, Bucket) == 16);
static_assert(sizeof(_OdtUAIDEntry) == 32 && offsetof(_OdtUAIDEntry, UAID) == 8);
static_assert(offsetof(_OdtUAIDEntry, StnNo) == 10 && offsetof(_OdtUAIDEntry, Name) == 16);
#endif

OD_BEGIN_C
// ---- instrument search (the caller holds the general semaphore) ----------------------------

// The instrument `instNo` of project `PjtID` (null or empty: the current project), or null:
// OD_ERR_INSTRUMENT for a group without header, a number missing from its group, a damaged
// dictionary; nothing recorded when no group covers the number. Makes its group current.
OD_API _OdtInstData* OdiSearchInst(unsigned short instNo, const char* PjtID);
// The names of the data items of instrument instNo of project PjtID, in dictionary order, into
// `names` (at most `max`): their number, or -1 when the instrument is not found. Takes the
// general semaphore.
OD_API int OdiInstItemList(unsigned short instNo, const char* PjtID, _OdtNames* names, int max);

// ---- tag information ------------------------------------------------------------------------

// One _OdtTagInf per name (n at most 512, size at least n * 80 bytes): 0, or -1 for a bad count
// or size (OD_ERR_PARAM) or a closed project; a name not found sets only its entry's ErrCode.
OD_API int OdTagInf(_Kelt* h, int n, _OdtTagPlant* names, _OdtTagInf* out, int size);
// As OdTagInf, with names of another project's stations qualified with "@" and the mark.
OD_API int OdTagInf1(_Kelt* h, int n, _OdtTagPlant* names, _OdtTagInf* out, int size);
// Declared here so that C callers' _OdtInstInf (items.h, which includes this header) is the
// same type as the parameter's.
struct _OdtInstInf;
// As OdTagInf (no size check), and one 84-byte _OdtInstInf (items.h) per name in `inst`.
OD_API int OdTagInst(_Kelt* h, int n, _OdtTagPlant* names, _OdtTagInf* out, struct _OdtInstInf* inst);
// The scale and decimal fields of one tag. 0 or -1.
OD_API int OdTagZolv(_Kelt* h, _OdtTagPlant* name, _OdtTagZolv* out);
// Cuts a current-project tag's name at its "@" in place. 0 or -1 (OD_ERR_PARAM for no name).
OD_API int OdMpTagName(_Kelt* h, _OdtTagPlant* name);
// Qualifies (another project's station) or unqualifies a tag name in place for station `stn`.
// 0 or -1 (OD_ERR_PARAM, OD_ERR_NODATA "<KELT> OdMpTagStn").
OD_API int OdMpTagStn(_Kelt* h, _OdtStnNo* stn, _OdtTagPlant* name);
// The two-character project identifier of a tag into `pjt` (not terminated). 0 or -1.
OD_API int OdMpTagPjtID(_Kelt* h, _OdtTagPlant* name, char* pjt);

// ---- the UAID link --------------------------------------------------------------------------

// Links `uaid` to (stnNo, name) (uaid 0: removes the link); the oldest link goes when the area
// is full. Always 0.
OD_API int OdSetTagUAID(_Kelt* h, char* name, unsigned short stnNo, short uaid);
// The UAID linked to (stnNo, name), or 0.
OD_API short OdGetTagUAID(_Kelt* h, char* name, unsigned short stnNo);
OD_END_C

// ---- tag lists ------------------------------------------------------------------------------
//
// One tag's summary (OdTagList, OdTagList1), and the elements of one element type of one station
// page by page, read from the station's tag file on disk (OdTagList2 from a process-local copy
// kept until the tag file's stamp changes, another station or type is listed or the database is
// reloaded; OdTagList3 and OdTagList4 for every call, continued from an element number).

#pragma pack(push, 1)

// One tag's summary (72 bytes).
typedef struct _OdtTagList {
    char TagName[16];
    uint8_t Attr16[24];  // the record's bytes 16-39
    uint8_t Rec56;       // the record's byte 56
    uint8_t SecGroup;    // 41
    uint8_t E1;
    uint8_t E2;
    uint16_t ElemNo;     // 44
    uint8_t Rec62[2];
    uint16_t InstNo;     // 48
    uint16_t PlantNo;    // 50: the tag's UAID when one is linked
    uint16_t StnNo;      // 52
    uint8_t AreaNo;
    uint8_t _r55;
    uint8_t Rec72;       // 56
    uint8_t Rec73;       // 57: kept (top bit cleared) only when its top bit is set
    uint8_t Rec75;       // 58
    uint8_t Rec77;       // 59
    uint8_t Rec116[12];  // 60
} _OdtTagList;

// One list entry (56 bytes).
typedef struct _OdtTagList2 {
    char TagName[16];    // project-qualified where the station belongs to another project
    uint8_t Attr16[24];  // the record's bytes 16-39
    char ElemName[16];   // "%" or "." + type + number + "S" + station suffix; not terminated at 16
} _OdtTagList2;

// What OdiGetTagImp is asked and answers (8 bytes).
typedef struct _OdtVapZolvTagImp {
    uint16_t StnNo;    // input
    uint8_t _r2[2];
    uint32_t TFStamp;  // output: the station's tag-file stamp
} _OdtVapZolvTagImp;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(_OdtTagList) == 72 && offsetof(_OdtTagList, Rec56) == 40);
static_assert(offsetof(_OdtTagList, SecGroup) == 41 && offsetof(_OdtTagList, ElemNo) == 44);
static_assert(offsetof(_OdtTagList, InstNo) == 48 && offsetof(_OdtTagList, PlantNo) == 50);
static_assert(offsetof(_OdtTagList, StnNo) == 52 && offsetof(_OdtTagList, Rec72) == 56);
static_assert(offsetof(_OdtTagList, Rec77) == 59 && offsetof(_OdtTagList, Rec116) == 60);
static_assert(sizeof(_OdtTagList2) == 56 && offsetof(_OdtTagList2, Attr16) == 16);
static_assert(offsetof(_OdtTagList2, ElemName) == 40);
static_assert(sizeof(_OdtVapZolvTagImp) == 8 && offsetof(_OdtVapZolvTagImp, TFStamp) == 4);
#endif

OD_BEGIN_C
// The summary of the tag or element `name`. 0 or -1 (OD_ERR_PROJECT, the search's errors).
OD_API int OdTagList(_Kelt* h, _OdtTagPlant* name, _OdtTagList* out);
// As OdTagList, the name qualified for another project's station. 0 or -1.
OD_API int OdTagList1(_Kelt* h, _OdtTagPlant* name, _OdtTagList* out);
// size / 56 entries of element type `type` of station `stn` from record index `start` (0-based,
// file order; positions past the end are zero entries), from the process-local copy. 0 or -1.
OD_API int OdTagList2(_Kelt* h, _OdtStnArea* stn, _OdtElemInf* type, _OdtTagList2* out, int start, int size);
// Up to size / 56 tags of the type with element numbers from *startNo; *startNo becomes the
// number to pass next, or -1 when the list is complete. 0 or -1 (OD_ERR_BUFFER, OD_ERR_PARAM,
// OD_ERR_PROJECT, OD_ERR_ELEMENT, the file's errors). Names are qualified for other projects.
OD_API int OdTagList3(_Kelt* h, _OdtStnArea* stn, _OdtElemInf* type, _OdtTagList2* out, int* startNo, int size);
// As OdTagList3, names as stored.
OD_API int OdTagList4(_Kelt* h, _OdtStnArea* stn, _OdtElemInf* type, _OdtTagList2* out, int* startNo, int size);
// Refreshes the process-local copy with the station's "LP" elements and reports its tag-file
// stamp in imp->TFStamp. 0 or -1.
OD_API int OdiGetTagImp(_OdtVapZolvTagImp* imp);
OD_END_C
