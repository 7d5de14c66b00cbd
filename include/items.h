// libzqhKelt: data items and instruments. What a tag's data items are (type, decimals, class,
// limit range, unit and attribute entries), the status-name bit patterns of "SYBIT", what a tag's
// instrument is (scales with the dictionary head, the faceplate texts) and the instrument labels
// of "SYSWT".
//
// Ownership: everything is read from the tag's record, the instrument dictionary of the tag's
// project and that project's system files; the caller records below are filled by the queries.
// Every query enters Od_CSection; the item and instrument queries hold the general semaphore
// from the tag search to their return, OdStatusBit and the label queries the system semaphore.
// Layouts: packed, little-endian, the same on the 32-bit DLL and the 64-bit library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frame.h"
#include "search.h"

// Data-type codes of the value slots.
#define OD_TYPE_NONE 0
#define OD_TYPE_I16 12
#define OD_TYPE_U16 16
#define OD_TYPE_I32 20
#define OD_TYPE_U32 24
#define OD_TYPE_F32 28
#define OD_TYPE_F64 32
#define OD_TYPE_LABEL 60  // a range label text, terminated within the slot

#pragma pack(push, 1)

// One data item for OdItemAtr and OdItemAtr2 (40 bytes).
typedef struct _OdtItemAtr {
    uint8_t ItemCode[4];
    uint8_t DataType;
    uint8_t TypeAttr;
    uint8_t Decimals;
    uint8_t SecClass;
    uint8_t LowValue[8];   // read as LowType says
    uint8_t HighValue[8];  // read as HighType says
    char EngUnit[8];       // not necessarily terminated
    uint8_t LowType;       // 0: no low limit
    uint8_t HighType;      // 0: no high limit
    uint8_t _r34[2];
    uint32_t ErrCode;      // 0, or the code of the error recorded for this item
} _OdtItemAtr;

// One data item for OdItemInf (152 bytes).
typedef struct _OdtItemInf {
    char ItemName[8];
    uint8_t ItemCode[4];
    uint8_t DataType;
    uint8_t TypeAttr;
    uint8_t RawType;
    uint8_t RawSize;
    char EngUnit[8];
    _OdtAttrEntry AttrEntry[4];
    uint8_t Digits;
    uint8_t _r121[2];  // copied from the data item
    uint8_t Decimals;
    uint8_t ItemExt[20];  // data-item bytes 28-47; ItemExt[5] the decimal-places source
    uint32_t ErrCode;
    uint8_t _r148[4];  // not written
} _OdtItemInf;

// A status item and a status name for OdStatusBit (16 bytes).
typedef struct _OdtStatusName {
    char ItemName[8];    // "@MODE", "@BSTS", "@ALRM", "@LS", "@LSUB", "@AS", or "#..."
    char StatusName[8];
} _OdtStatusName;

// A "SYBIT" record (16 bytes): a status name and its bit pattern.
typedef struct _OdtSyBitRec {
    char StatusName[8];
    uint32_t Bits;
    uint8_t _r12[4];
} _OdtSyBitRec;

// _OdtInstInf (OdInstInf, OdTagInst) is declared in search.h with the tag information.

// What a faceplate needs (96 bytes): OdInstPanel.
typedef struct _OdtInstPanel {
    char EngUnit[8];       // the tag's PV unit text, zero bytes when unavailable
    char InstName[8];
    uint16_t InstNo;
    uint16_t ItemCount;
    uint8_t Inst16[2];     // instrument bytes 16-17
    uint8_t Inst18;        // instrument byte 18
    uint8_t Inst21;        // instrument byte 21
    uint8_t Inst22[4];     // instrument bytes 22-25
    char PanelText1[32];   // dictionary table 2, record Inst.PanelText1
    char PanelText2[32];   // dictionary table 3, record Inst.PanelText2
    uint8_t Inst44[2];     // instrument bytes 44-45
    uint8_t Inst46[2];     // instrument bytes 46-47
} _OdtInstPanel;

// A "SYSWT" record: an instrument label (32 bytes), copied as stored.
typedef struct _OdtInstLabel {
    uint8_t Bytes[32];
} _OdtInstLabel;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(_OdtItemAtr) == 40 && offsetof(_OdtItemAtr, Decimals) == 6);
static_assert(offsetof(_OdtItemAtr, SecClass) == 7 && offsetof(_OdtItemAtr, LowValue) == 8);
static_assert(offsetof(_OdtItemAtr, HighValue) == 16 && offsetof(_OdtItemAtr, EngUnit) == 24);
static_assert(offsetof(_OdtItemAtr, LowType) == 32 && offsetof(_OdtItemAtr, HighType) == 33);
static_assert(offsetof(_OdtItemAtr, ErrCode) == 36);
static_assert(sizeof(_OdtItemInf) == 152 && offsetof(_OdtItemInf, ItemCode) == 8);
static_assert(offsetof(_OdtItemInf, RawType) == 14 && offsetof(_OdtItemInf, EngUnit) == 16);
static_assert(offsetof(_OdtItemInf, AttrEntry) == 24 && offsetof(_OdtItemInf, Digits) == 120);
static_assert(offsetof(_OdtItemInf, Decimals) == 123 && offsetof(_OdtItemInf, ItemExt) == 124);
static_assert(offsetof(_OdtItemInf, ErrCode) == 144);
static_assert(sizeof(_OdtStatusName) == 16 && offsetof(_OdtStatusName, StatusName) == 8);
static_assert(sizeof(_OdtSyBitRec) == 16 && offsetof(_OdtSyBitRec, Bits) == 8);
static_assert(sizeof(_OdtInstPanel) == 96 && offsetof(_OdtInstPanel, InstName) == 8);
static_assert(offsetof(_OdtInstPanel, Inst16) == 20 && offsetof(_OdtInstPanel, Inst18) == 22);
static_assert(offsetof(_OdtInstPanel, Inst21) == 23 && offsetof(_OdtInstPanel, Inst22) == 24);
static_assert(offsetof(_OdtInstPanel, PanelText1) == 28 && offsetof(_OdtInstPanel, PanelText2) == 60);
static_assert(offsetof(_OdtInstPanel, Inst44) == 92 && offsetof(_OdtInstPanel, Inst46) == 94);
static_assert(sizeof(_OdtInstLabel) == 32);
#endif

OD_BEGIN_C
// ---- data items -----------------------------------------------------------------------------
// The three batch queries: ndt at most 512 and nbyte at least ndt records (OD_ERR_PARAM "<KELT>
// bad ndt or nbyte" before anything else), project open, tag and instrument found: 0, with a
// per-item ErrCode for names not found (their other bytes untouched); -1 otherwise.

// Type, decimals, class, unit and the item's own range attribute of each named item.
OD_API int OdItemAtr(_Kelt* h, _OdtTagPlant* tag, int ndt, _OdtNames* names, _OdtItemAtr* out, int nbyte);
// As OdItemAtr, the range completed by defaults, range labels and the PV, SV and MV scales.
OD_API int OdItemAtr2(_Kelt* h, _OdtTagPlant* tag, int ndt, _OdtNames* names, _OdtItemAtr* out, int nbyte);
// The long description of each named item, with its four attribute entries.
OD_API int OdItemInf(_Kelt* h, _OdtTagPlant* tag, int ndt, _OdtNames* names, _OdtItemInf* out, int nbyte);
// The bit pattern of each (status item, status name) pair from "SYBIT" (0 for unknown pairs).
// 0, or -1 (OD_ERR_PROJECT; OD_ERR_NODATA when "SYBIT" is missing).
OD_API int OdStatusBit(_Kelt* h, int count, _OdtStatusName* names, unsigned int* bits);

// ---- instruments ----------------------------------------------------------------------------

// The tag's scales and its instrument's head. 0 or -1 (project, tag or instrument errors).
OD_API int OdInstInf(_Kelt* h, _OdtTagPlant* tag, _OdtInstInf* out);
// The tag's PV unit, its instrument's head and two panel texts. 0 or -1.
OD_API int OdInstPanel(_Kelt* h, _OdtTagPlant* tag, _OdtInstPanel* out);
// Instrument label labelNo (low 7 bits) of the current project's "SYSWT". 0 or -1
// (OD_ERR_PARAM "<KELT> LabelNo > Number").
OD_API int OdInstLabel(_Kelt* h, unsigned char labelNo, _OdtInstLabel* out);
// As OdInstLabel for project `projectId` (null or empty: the current project).
OD_API int OdMpInstLabel(_Kelt* h, char* projectId, unsigned char labelNo, _OdtInstLabel* out);
OD_END_C

// ---- batch item reads and tuning items ------------------------------------------------------
//
// Every data item of a tag's instrument at once (faceplates, tuning displays), with what the
// operator of access ID `aid` may do with each, and single tables of the instrument's dictionary
// group: an item's comment, its selection menu, the instrument's status record. All enter
// Od_CSection and hold the general semaphore from the tag search to their return.

#define OD_ITEM_ALL_MAX 512  // records OdItemAll and OdTuning fill at most

#pragma pack(push, 1)

// One data item for OdItemAll (46 bytes).
typedef struct _OdtItemAll {
    char ItemName[8];
    uint8_t ItemCode[4];
    uint8_t DataType;
    uint8_t TypeAttr;
    uint8_t Decimals;
    uint8_t AccessCode;  // 0..3, 255 without the project's security file; bit 1 also set for an
                         // item with an attribute entry of code 65535
    char EngUnit[8];
    uint8_t Item22[4];   // data-item bytes 22-25
    uint8_t Item28[2];   // data-item bytes 28-29
    char ItemComment[16];  // the comment, or the item's name and 8 zero bytes
} _OdtItemAll;

// An item's comment (16 bytes).
typedef struct _OdtItemCmnt {
    char Comment[16];
} _OdtItemCmnt;

// One menu entry (32 bytes); an item's menu is 16 of them per block.
typedef struct _OdtItemMenu {
    uint8_t Entry[32];
} _OdtItemMenu;

// An instrument's status record (80 bytes).
typedef struct _OdtInstStat {
    uint8_t Bytes[80];
} _OdtInstStat;

// One data item for OdTuning (30 bytes): _OdtItemAll without the comment.
typedef struct _OdtItemTune {
    char ItemName[8];
    uint8_t ItemCode[4];
    uint8_t DataType;
    uint8_t TypeAttr;
    uint8_t Decimals;
    uint8_t AccessCode;
    char EngUnit[8];
    uint8_t Item22[4];
    uint8_t Item28[2];
} _OdtItemTune;

// The dictionary attributes of one data item (24 bytes): data-item bytes 8-15, 20-27, 36-43.
typedef struct _OdtItemZolv {
    uint8_t ItemCode[4];
    uint8_t Item12[4];  // data type, TypeAttr, stored type, stored size
    uint8_t Item20[4];  // unit kind, unit index, digits, one further byte
    uint8_t Item24[4];  // two further bytes, decimal-places source, fixed decimal places
    uint8_t Item36[4];  // item flags at 38
    uint8_t Item40[4];  // menu pointer, number of menu blocks
} _OdtItemZolv;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(_OdtItemAll) == 46 && offsetof(_OdtItemAll, Decimals) == 14);
static_assert(offsetof(_OdtItemAll, AccessCode) == 15 && offsetof(_OdtItemAll, EngUnit) == 16);
static_assert(offsetof(_OdtItemAll, Item22) == 24 && offsetof(_OdtItemAll, Item28) == 28);
static_assert(offsetof(_OdtItemAll, ItemComment) == 30);
static_assert(sizeof(_OdtItemCmnt) == 16 && sizeof(_OdtItemMenu) == 32 && sizeof(_OdtInstStat) == 80);
static_assert(sizeof(_OdtItemTune) == 30 && offsetof(_OdtItemTune, Item28) == 28);
static_assert(sizeof(_OdtItemZolv) == 24 && offsetof(_OdtItemZolv, Item36) == 16);
static_assert(offsetof(_OdtItemZolv, Item40) == 20);
#endif

OD_BEGIN_C
// Up to ndt (at most 512, nbyte at least ndt * 46) of the tag's data items in dictionary order.
// 0 (also with nothing written for ndt 0 or a project whose system area is unavailable), or -1
// (OD_ERR_PARAM "<KELT> small buffer size", OD_ERR_PROJECT, the search's errors, no items).
OD_API int OdItemAll(_Kelt* h, int aid, _OdtTagPlant* tag, int ndt, _OdtItemAll* out, int nbyte);
// The comment of item `name` of the tag (its name when it has none). 0 or -1.
OD_API int OdItemCmnt(_Kelt* h, _OdtTagPlant* tag, _OdtNames* name, _OdtItemCmnt* out);
// The menu of item `name`: the entries copied (16 per block; out must hold every block), or -1
// (OD_ERR_NODATA no menu, OD_ERR_PARAM "<KELT> Address > number" for a menu past its table).
OD_API int OdItemMenu(_Kelt* h, _OdtTagPlant* tag, _OdtNames* name, _OdtItemMenu* out);
// The tag's instrument's status record. 0 or -1 with out zeroed (OD_ERR_NODATA, OD_ERR_PARAM).
OD_API int OdInstStat(_Kelt* h, _OdtTagPlant* tag, _OdtInstStat* out);
// As OdItemAll without comments (nbyte at least ndt * 30). 0 (also for an instrument without
// items) or -1 (OD_ERR_PARAM "<KELT> UserBuffer not enough.", OD_ERR_PROJECT, the search's).
OD_API int OdTuning(_Kelt* h, int aid, _OdtTagPlant* tag, int ndt, _OdtItemTune* out, int nbyte);
// The dictionary attributes of item `name` of instrument instNo (current project). 0 or -1.
OD_API int OdItemZolv(_Kelt* h, unsigned short instNo, _OdtNames* name, _OdtItemZolv* out);
OD_END_C
