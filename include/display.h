// libzqhKelt: operator-display configuration. Plant classes ("SYPLT" of each project), colours,
// engineering units, operation marks, console and station-wide definitions, function keys,
// panel sets and windows ("ZQPNL", "OPGS", "OPGR", the graphic files), trend groups and
// definitions ("OUTG", "OUTD", "OPTRD") and the tag window index of segment 4.
//
// Ownership: every database record is written by the equalizer (or the project's builder) and
// only read here, in place, under the semaphore of its segment (system for segment 1 and other
// projects' system segments, history for segment 2); callers get copies. The one table written
// is the tag window index, shared by every process of the station, under the general semaphore.
// Thread-safety: every exported function enters Od_CSection, except OdWndParam, which touches no
// shared state. The handle argument is not used.
// Failures: -1 (or a null pointer) with one error recorded, unless a function says otherwise;
// nothing is written to the caller's output on failure except the ErrCode fields named below.
// Layouts: packed, little-endian, the same on the 32-bit DLL and the 64-bit library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frame.h"
#include "search.h"

#define OD_E2_TREND_GROUP 10u    // E2 of a trend-group panel element (E1 OD_E1_PNL)
#define OD_WND_TREND 0x04u       // WndFlags bit: the window shows a trend group
#define OD_TAGWND_CHAINS 400     // chains of the tag window index
#define OD_TREND_ENTRIES 8       // "OUTG" entries of 48 bytes per trend group

#pragma pack(push, 1)

// ---- plant classes --------------------------------------------------------------------------

// One "SYPLT" record (32 bytes), plant number 1 is record 0. Classes form a tree through
// ParentPlantNo. The access masks belong to the security queries, which maintain them.
typedef struct _OdtPlantClass {
    char ClassName[16];       // zero-padded, not terminated when 16 characters long
    uint16_t PlantNo;         // the record's own number; 0 marks an empty record
    uint16_t ParentPlantNo;   // 0 at the top
    uint8_t _r20[2];
    uint16_t AclMask[5];      // one mask per check type 1..5
} _OdtPlantClass;

// ---- colours, units, marks and station-wide definitions --------------------------------------

// The 8-character text of one "SYUNT" unit, not necessarily terminated.
typedef struct _OdtEngUnit {
    char Unit[8];
} _OdtEngUnit;

// One "OUMRK" record (segment 1), numbered from 1, copied as stored.
typedef struct _OdtOpeMark {
    uint8_t Data[16];
} _OdtOpeMark;

// One console record of "OPSTN" item 1 (segment 2), numbered from 1, copied as stored.
typedef struct _OdtCRTInf {
    uint8_t Data[128];
} _OdtCRTInf;

// The operation-definition block of "OPSTN" (at item 0's record offset), copied as stored.
typedef struct _OdtOpeconDef {
    uint8_t Data[768];
} _OdtOpeconDef;

// The history-definition block of "OPSTN" (at item 3's record offset), copied as stored.
typedef struct _OdtHisDef {
    uint8_t Data[256];
} _OdtHisDef;

// ---- function and soft keys -----------------------------------------------------------------

// A function key of type k (1..3) of "OUFNC": its record of item k-1 and the record of the same
// number of item k+2.
typedef struct _OdtFuncKey {
    uint8_t Key[32];
    uint8_t Assign[52];
} _OdtFuncKey;

// The request of a soft-key set: an instrument and its set number.
typedef struct _OdtSoftKey {
    uint16_t InstNo;
    uint8_t SetNo;
    uint8_t _r3;  // not read
} _OdtSoftKey;

// One 320-byte record of the soft-key table of an instrument dictionary, copied as stored.
typedef struct _OdtSoftKeyInf {
    uint8_t Data[320];
} _OdtSoftKeyInf;

// ---- panel sets and windows -----------------------------------------------------------------

// One "ZQPNL" record (272 bytes, segment 2).
typedef struct _OdtZqPnlRec {
    uint8_t Attr0;
    uint8_t Attr1;
    uint8_t _r2;
    uint8_t Attr3;
    char PanelName[8];
    // The tag the set belongs to: "prefix:tag" or "tag"; a first character below blank, or any
    // byte of 0x80 or more, marks a set without tag.
    char PanelTag[20];
    uint8_t PanelData[240];
} _OdtZqPnlRec;

// A panel set as the caller gets it (252 bytes); byte 2 is never written.
typedef struct _OdtPanelSet {
    uint8_t Attr0;
    uint8_t Attr1;
    uint8_t _r2;
    uint8_t Attr3;
    char PanelName[8];
    uint8_t PanelData[240];
} _OdtPanelSet;

// One "OPGS" window static record (32 bytes, segment 2); window index 1 is record 0.
typedef struct _OdtWndStatic {
    uint8_t WndFlags;       // OD_WND_TREND: a trend-group window
    uint8_t _r1;
    uint16_t ParentWndIndex;  // window index of the parent window, 0 at the top (security)
    uint8_t _r4[12];
    uint16_t TrendIndex;    // the trend group the window shows, from 1
    uint16_t WndAclMask;    // maintained by the security queries
    uint8_t _r20[12];
} _OdtWndStatic;

// One "OPGR" full window record (72 bytes, segment 2), indexed like "OPGS".
typedef struct _OdtWndFull {
    char WndName[16];
    uint8_t _r16[56];
} _OdtWndFull;

// A window's static record by window index.
typedef struct _OdtWndSInf {
    _OdtWndStatic WndStatic;
    uint16_t WndIndex;   // the window index counted from 0
    uint8_t _r34[2];     // not written
    uint32_t ErrCode;    // written only when the call fails
} _OdtWndSInf;

// A window's tag information (OdWndFullInf: bytes 0-75 of the panel tag's _OdtTagInf;
// OdWndFullInfIdx: bytes 0-65 of the "OPGR" record and 10 zero bytes) and static record.
typedef struct _OdtWndFullInf {
    uint8_t TagInf[76];
    _OdtWndStatic WndStatic;
    uint16_t WndIndex;   // counted from 0
    uint8_t _r110[2];    // not written
    uint32_t ErrCode;    // written only when the call fails
} _OdtWndFullInf;

// Bytes 512-559 of a window's graphic file, as stored.
typedef struct _OdtWndParam {
    uint8_t Data[48];
} _OdtWndParam;

// ---- trends ---------------------------------------------------------------------------------

// One trend group of "OUTG": eight 48-byte entries.
typedef struct _OdtTrAssign {
    uint8_t Entry[OD_TREND_ENTRIES][48];
} _OdtTrAssign;

// One "OUTD" trend display assignment record.
typedef struct _OdtTrDspAssign {
    uint8_t Data[592];
} _OdtTrDspAssign;

// One "OPTRD" trend definition record.
typedef struct _OdtTrDef {
    uint8_t Data[32];
} _OdtTrDef;

// ---- the tag window index (segment 4) -------------------------------------------------------

// An entry of the tag window index, and the caller's record of one registration.
typedef struct _OdtTagWndIndex {
    char TagName[16];    // zero-padded, not terminated when 16 characters long
    int16_t WndIndex1;   // 0 = not yet set
    int16_t WndIndex2;   // 0 = not yet set
    uint8_t _r20[2];     // cleared with the table
    int16_t NextIndex;   // next entry of the chain, -1 at the end; ignored in input records
} _OdtTagWndIndex;

// The head of the table, at the segment-4 offset in control-block byte 148. Its creator sizes
// it; the library never changes its capacity.
typedef struct _OdtTagWndTable {
    int16_t Capacity;    // entry slots; 0 or less: no table
    int16_t Used;        // slots 0..Used-1 are taken
    uint32_t EntryOff;   // of the entry array, from the table's start
    int16_t Head[OD_TAGWND_CHAINS];  // first entry of each chain, -1 = none
} _OdtTagWndTable;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(_OdtPlantClass) == 32 && offsetof(_OdtPlantClass, PlantNo) == 16);
static_assert(offsetof(_OdtPlantClass, ParentPlantNo) == 18 && offsetof(_OdtPlantClass, AclMask) == 22);
static_assert(sizeof(_OdtEngUnit) == 8 && sizeof(_OdtOpeMark) == 16 && sizeof(_OdtCRTInf) == 128);
static_assert(sizeof(_OdtOpeconDef) == 768 && sizeof(_OdtHisDef) == 256);
static_assert(sizeof(_OdtFuncKey) == 84 && offsetof(_OdtFuncKey, Assign) == 32);
static_assert(sizeof(_OdtSoftKey) == 4 && offsetof(_OdtSoftKey, SetNo) == 2);
static_assert(sizeof(_OdtSoftKeyInf) == 320);
static_assert(sizeof(_OdtZqPnlRec) == 272 && offsetof(_OdtZqPnlRec, Attr3) == 3);
static_assert(offsetof(_OdtZqPnlRec, PanelName) == 4 && offsetof(_OdtZqPnlRec, PanelTag) == 12);
static_assert(offsetof(_OdtZqPnlRec, PanelData) == 32);
static_assert(sizeof(_OdtPanelSet) == 252 && offsetof(_OdtPanelSet, PanelName) == 4);
static_assert(offsetof(_OdtPanelSet, PanelData) == 12);
static_assert(sizeof(_OdtWndStatic) == 32 && offsetof(_OdtWndStatic, ParentWndIndex) == 2);
static_assert(offsetof(_OdtWndStatic, TrendIndex) == 16 && offsetof(_OdtWndStatic, WndAclMask) == 18);
static_assert(sizeof(_OdtWndFull) == 72);
static_assert(sizeof(_OdtWndSInf) == 40 && offsetof(_OdtWndSInf, WndIndex) == 32);
static_assert(offsetof(_OdtWndSInf, ErrCode) == 36);
static_assert(sizeof(_OdtWndFullInf) == 116 && offsetof(_OdtWndFullInf, WndStatic) == 76);
static_assert(offsetof(_OdtWndFullInf, WndIndex) == 108 && offsetof(_OdtWndFullInf, ErrCode) == 112);
static_assert(sizeof(_OdtWndParam) == 48);
static_assert(sizeof(_OdtTrAssign) == 384 && sizeof(_OdtTrDspAssign) == 592 && sizeof(_OdtTrDef) == 32);
static_assert(sizeof(_OdtTagWndIndex) == 24 && offsetof(_OdtTagWndIndex, WndIndex1) == 16);
static_assert(offsetof(_OdtTagWndIndex, WndIndex2) == 18 && offsetof(_OdtTagWndIndex, NextIndex) == 22);
static_assert(sizeof(_OdtTagWndTable) == 808 && offsetof(_OdtTagWndTable, Used) == 2);
static_assert(offsetof(_OdtTagWndTable, EntryOff) == 4 && offsetof(_OdtTagWndTable, Head) == 8);
#endif

OD_BEGIN_C
// ---- plant classes --------------------------------------------------------------------------
// `projectId`: a 2-character project identifier; null or empty names the current project.
// The class queries hold the system semaphore.

// The class `plantNo` and its ancestors, nearest first, as many as `nbyte` holds: the count
// written, or -1 (OD_ERR_PARAM, OD_ERR_PROJECT, or the file look-up's error).
OD_API int OdClassInf(_Kelt* h, short plantNo, _OdtPlantClass* out, int nbyte);
// OdClassInf for the named project.
OD_API int OdMpClassInf(_Kelt* h, const char* projectId, short plantNo, _OdtPlantClass* out, int nbyte);
// OdClassInf for the tag's plant (its linked UAID, else its plant number) in the tag's project.
OD_API int OdClassTag(_Kelt* h, _OdtTagPlant* tag, _OdtPlantClass* out, int nbyte);
// The first class named `className` (16 characters). 0 or -1 (OD_ERR_PARAM "<KELT> missing ...").
OD_API int OdClassNo(_Kelt* h, const char* className, _OdtPlantClass* out);
// OdClassNo for the named project.
OD_API int OdMpClassNo(_Kelt* h, const char* projectId, const char* className, _OdtPlantClass* out);
// Qualifies a pseudo class name ("%..." or "...", without "@") in place with "@" and the project
// of the station it names; `className` must have room for 20 characters. 0 or -1.
OD_API int OdMpClassName(_Kelt* h, char* className);
// The worker of OdMpClassName, without frame or semaphore (the security queries call it). 0 or -1.
OD_API int OdiQualifyClassName(char* className);

// ---- colours, units, marks and station-wide definitions --------------------------------------

// Colour `swcr` (from 0) of table 1, 2 or 3 of "SYCOL": the stored 32-bit value, or -1 (a stored
// -1 cannot be told from a failure).
OD_API int OdColor1(_Kelt* h, short swcr);
// As OdColor1, from table 2.
OD_API int OdColor2(_Kelt* h, short swcr);
// As OdColor1, from table 3.
OD_API int OdColor3(_Kelt* h, short swcr);
// The same for the named project.
OD_API int OdMpColor1(_Kelt* h, const char* projectId, short swcr);
// As OdMpColor1, from table 2.
OD_API int OdMpColor2(_Kelt* h, const char* projectId, short swcr);
// As OdMpColor1, from table 3.
OD_API int OdMpColor3(_Kelt* h, const char* projectId, short swcr);
// The text of engineering unit `unitNo` (from 0) of "SYUNT". 0 or -1.
OD_API int OdEngUnit(_Kelt* h, unsigned short unitNo, _OdtEngUnit* out);
// The same for the named project.
OD_API int OdMpEngUnit(_Kelt* h, const char* projectId, unsigned short unitNo, _OdtEngUnit* out);
// Operation mark `markNo` (from 1) of "OUMRK". 0 or -1.
OD_API int OdOpeMark(_Kelt* h, short markNo, _OdtOpeMark* out);
// Console record `crtNo` (from 1) of "OPSTN". 0 or -1 (OD_ERR_CRT when there is none).
OD_API int OdCRTInf(_Kelt* h, int crtNo, _OdtCRTInf* out);
// The operation-definition block of "OPSTN". 0 or -1.
OD_API int OdOpeconDef(_Kelt* h, _OdtOpeconDef* out);
// The history-definition block of "OPSTN". 0 or -1.
OD_API int OdHisDef(_Kelt* h, _OdtHisDef* out);

// ---- function and soft keys --------------------------------------------------------------------------

// Function key `keyNo` (from 1) of type `keyType` (1..3) of "OUFNC". 0 or -1.
OD_API int OdFuncKey(_Kelt* h, int keyType, int keyNo, _OdtFuncKey* out);
// Soft-key set key->SetNo of instrument key->InstNo of the current project. 0, or -1
// (OD_ERR_NODATA for no instrument; a set number out of range records nothing).
OD_API int OdSoftKey(_Kelt* h, _OdtSoftKey* key, _OdtSoftKeyInf* out);
// The soft-key set of the tag's instrument in the tag's project; the production keys (bytes
// 40-79) are cleared unless the tag allows them. 0 or -1, as OdSoftKey.
OD_API int OdSoftKey2(_Kelt* h, _OdtTagPlant* tag, _OdtSoftKeyInf* out);

// ---- panel sets and windows -----------------------------------------------------------------

// The panel set named `name` (8 characters) of "ZQPNL". 0 or -1.
OD_API int OdPanelSet(_Kelt* h, _OdtNames* name, _OdtPanelSet* out);
// The panel set whose tag is the element `tag` names. 0 or -1.
OD_API int OdPanelSet2(_Kelt* h, _OdtTagPlant* tag, _OdtPanelSet* out);
// The static record of window `wndIndex` (from 1). 0, or -1 with the code also in out->ErrCode.
OD_API int OdWndSInfIdx(_Kelt* h, unsigned short wndIndex, _OdtWndSInf* out);
// A panel tag's information and its window's static record. 0, or -1 with out->ErrCode set.
OD_API int OdWndFullInf(_Kelt* h, _OdtTagPlant* tag, _OdtWndFullInf* out);
// The full and static records of window `wndIndex` (from 1). 0, or -1 with out->ErrCode set.
OD_API int OdWndFullInfIdx(_Kelt* h, unsigned short wndIndex, _OdtWndFullInf* out);
// The parameter block of the graphic file of the window named by tag->TagName, read from
// DBPATH\graphic\<name>.grs. A name that is not a plain file name (a path separator, "..", a
// drive or share prefix, a control character) or a path too long is refused (OD_ERR_PARAM)
// before any file is opened; a file that cannot be opened or is shorter than 560 bytes fails
// with the runtime's error number. Runs outside Od_CSection and needs no open project. 0 or -1.
OD_API int OdWndParam(_Kelt* h, _OdtTagPlant* tag, _OdtWndParam* out);

// ---- trends ---------------------------------------------------------------------------------

// The trend group of a panel tag: a trend-group element names it, any other panel its window.
OD_API int OdTrAssign(_Kelt* h, _OdtTagPlant* tag, _OdtTrAssign* out);
// Trend group `groupNo` (from 1) of "OUTG". 0 or -1.
OD_API int OdTrAcqAssign(_Kelt* h, unsigned int groupNo, _OdtTrAssign* out);
// The display assignment ("OUTD") of the trend group a panel tag's window shows. 0 or -1.
OD_API int OdTrDspAssign(_Kelt* h, _OdtTagPlant* tag, _OdtTrDspAssign* out);
// Display assignment `dspIndex` (from 1) of "OUTD". 0 or -1.
OD_API int OdTrDspAssignIdx(_Kelt* h, unsigned int dspIndex, _OdtTrDspAssign* out);
// Trend definition `bno` (from 1) of "OPTRD". 0 or -1.
OD_API int OdTrDef(_Kelt* h, int bno, _OdtTrDef* out);

// ---- the tag window index -------------------------------------------------------------------
// Under the general semaphore; no project check. A table whose head, entries or chains are
// damaged gives -1 with OD_ERR_NODATA recorded, and nothing is written to it.

// Empties the table. 0.
OD_API int OdInitTagWndIndex(_Kelt* h);
// Registers `count` records in order; a tag's first nonzero window numbers stay. Stops quietly
// when the table is full. 0, or -1 (nothing recorded) for null `entries` or `count` below 1.
OD_API int OdSetTagWndIndex(_Kelt* h, int count, _OdtTagWndIndex* entries);
// The entry of `tag` (whose name may be rewritten, as the tag search does): 0; -1 when the table
// is empty (`out` untouched) or the tag has no entry (`out` zeroed).
OD_API int OdGetTagWndIndex(_Kelt* h, _OdtTagPlant* tag, _OdtTagWndIndex* out);
OD_END_C
