// libzqhKelt: the station model. The "SYCFG" station record and its control areas, the
// records that name a station, the station and element-type lists, and the element-type
// records of "SYTAG" (segment 1), "OPOP" (segment 2) and the plant records of "SYPLT".
//
// Ownership: every record that lies in a segment is written by the equalizer (or the project's
// builder); the library reads it in place under the system semaphore (segment 1) or the history
// semaphore (segment 2). The caller records (_OdtStnNo, _OdtStnArea, _OdtStnConf, _OdtElemInf)
// are filled by the queries.
// Layouts: packed, little-endian, the same on the 32-bit DLL and the 64-bit library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frame.h"

// The station number that stands for this station (replaced by MyStnNo).
#define OD_MY_STNNO 0x8080u

#pragma pack(push, 1)

// A station alone: what the station queries take.
typedef struct _OdtStnNo {
    uint16_t StnNo;  // domain in the high byte, station in the low byte; 0 = none
} _OdtStnNo;

// A station and control area. Its first three bytes have the layout of _OdtBinElem's, so the
// tag search passes Od_BinElem where one is expected.
typedef struct _OdtStnArea {
    uint16_t StnNo;
    uint8_t AreaNo;  // 0 = the station as a whole
    uint8_t _r3;     // zero: some callers compare all four bytes
} _OdtStnArea;

// One "SYCFG" record (256 bytes), copied whole by the station queries.
typedef struct _OdtStnInf {
    char StnName[8];  // first character above blank: record in use
    uint8_t _r8[32];
    char PlantName[8];
    uint8_t _r48[24];
    uint32_t Addr[3];     // network addresses at 72, 76, 80; 0 = none
    uint32_t StnCode;     // station class bits: sc0 = bits 16-22, sc1 = bits 24-30
    uint8_t _r88[8];
    uint32_t AreaTblOff;  // segment-1 offset of the station's _OdtAreaInf records
    int32_t AreaCount;
    uint8_t _r104[8];
    uint16_t StnNo;
    uint8_t StnAttr[2];  // belong to StnNo; exchanged with AltAttr for the alternate identity
    uint8_t _r116[16];
    uint8_t StnAttr132;  // passed into the area summary
    uint8_t _r133;
    uint8_t PageFlag;
    uint8_t TypeMapMode;
    uint8_t _r136[28];
    uint16_t AltStnNo;
    uint8_t _r166[2];
    uint8_t AltAttr[2];  // belong to AltStnNo
    uint8_t _r170[2];
    uint32_t GenNo;  // incremented when the station's database is generated
    char StnName2[8];
    uint8_t _r184[16];
    char PjtID[2];    // the station's project
    char PjtMark[2];  // written after "@" in the names of this station's tags
    uint8_t _r204;
    uint8_t OtherPjt;  // nonzero: the station belongs to another project
    uint8_t _r206[50];
} _OdtStnInf;

// A control-area record of a station's area table (32 bytes).
typedef struct _OdtAreaInf {
    char AreaName[8];
    uint8_t _r8[8];
    uint16_t StnNo;
    uint8_t AreaNo;  // 0 = the slot is not defined
    uint8_t _r19[13];
} _OdtAreaInf;

// A station of the station list.
typedef struct _OdtStnConf {
    char StnName[8];
    uint16_t StnNo;
} _OdtStnConf;

// An element type of a station or of the operator-station database.
typedef struct _OdtElemInf {
    char Name[2];
    uint8_t Paged;  // station: item identity byte 2 (cleared once a paged count is computed)
    uint8_t Byte3;  // station: item identity byte 3; operator station: 1
    uint8_t E1;
    uint8_t E2;
    uint16_t Count;
} _OdtElemInf;

// "SYTAG" record number E2 (128 bytes): a station element type. Bytes 0-2 hold "%" and the
// type name (one letter for types 1 and 2), NUL-terminated.
typedef struct _OdtSyTagRec {
    char Name[16];
    uint8_t _r16[41];
    uint8_t Access;  // read by the access checks
    uint8_t _r58[70];
} _OdtSyTagRec;

// "OPOP" record number E2 (72 bytes): an operator-display element type. Byte 0 above blank
// marks a defined type; bytes 1-2 are the type name. Its elements, when it has any, are the
// 72-byte records of the segment-2 file "OP" + the name from its second character.
typedef struct _OdtOpOpRec {
    char Name[16];
    uint8_t _r16[42];
    uint8_t E1;  // reported as E1 by OdElemInf
    uint8_t E2;  // reported as E2 by OdElemInf
    uint8_t _r60[4];
    uint16_t ElemCount;  // 0 = the type is its single element
    uint8_t _r66[6];
} _OdtOpOpRec;

// "SYPLT" record (32 bytes): a plant of a project.
typedef struct _OdtSyPltRec {
    char PlantName[16];  // 8 significant; byte 8 is 0 for a name of at most 8 characters
    uint16_t PlantNo;
    uint8_t _r18[14];
} _OdtSyPltRec;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(_OdtStnNo) == 2);
static_assert(sizeof(_OdtStnArea) == 4 && offsetof(_OdtStnArea, AreaNo) == 2);
static_assert(sizeof(_OdtStnInf) == 256);
static_assert(offsetof(_OdtStnInf, PlantName) == 40 && offsetof(_OdtStnInf, Addr) == 72);
static_assert(offsetof(_OdtStnInf, StnCode) == 84 && offsetof(_OdtStnInf, AreaTblOff) == 96);
static_assert(offsetof(_OdtStnInf, AreaCount) == 100 && offsetof(_OdtStnInf, StnNo) == 112);
static_assert(offsetof(_OdtStnInf, StnAttr) == 114 && offsetof(_OdtStnInf, StnAttr132) == 132);
static_assert(offsetof(_OdtStnInf, PageFlag) == 134 && offsetof(_OdtStnInf, TypeMapMode) == 135);
static_assert(offsetof(_OdtStnInf, AltStnNo) == 164 && offsetof(_OdtStnInf, AltAttr) == 168);
static_assert(offsetof(_OdtStnInf, GenNo) == 172 && offsetof(_OdtStnInf, StnName2) == 176);
static_assert(offsetof(_OdtStnInf, PjtID) == 200 && offsetof(_OdtStnInf, PjtMark) == 202);
static_assert(offsetof(_OdtStnInf, OtherPjt) == 205);
static_assert(sizeof(_OdtAreaInf) == 32 && offsetof(_OdtAreaInf, StnNo) == 16);
static_assert(offsetof(_OdtAreaInf, AreaNo) == 18);
static_assert(sizeof(_OdtStnConf) == 10 && offsetof(_OdtStnConf, StnNo) == 8);
static_assert(sizeof(_OdtElemInf) == 8 && offsetof(_OdtElemInf, Paged) == 2);
static_assert(offsetof(_OdtElemInf, E1) == 4 && offsetof(_OdtElemInf, E2) == 5);
static_assert(offsetof(_OdtElemInf, Count) == 6);
static_assert(sizeof(_OdtSyTagRec) == 128 && offsetof(_OdtSyTagRec, Access) == 57);
static_assert(sizeof(_OdtOpOpRec) == 72 && offsetof(_OdtOpOpRec, E1) == 58);
static_assert(offsetof(_OdtOpOpRec, E2) == 59 && offsetof(_OdtOpOpRec, ElemCount) == 64);
static_assert(sizeof(_OdtSyPltRec) == 32 && offsetof(_OdtSyPltRec, PlantNo) == 16);
#endif

// ---- station queries ------------------------------------------------------------------------
// Every query returns 0 or -1 and records one error per failure; the caller's output record is
// written only on success. The handle argument is not used.

OD_BEGIN_C
// The station record of a number or alternate number (0x8080: this station).
OD_API int OdStnInf(_Kelt* h, _OdtStnNo* stn, _OdtStnInf* out);
// The station record of an alternate number, as it stands.
OD_API int OdStnInf2(_Kelt* h, _OdtStnNo* stn, _OdtStnInf* out);
// The station record one of whose three network addresses is `addr` (OD_ERR_STATION: none).
OD_API int OdGetStnInfByAddr(_Kelt* h, unsigned addr, _OdtStnInf* out);
// As OdGetStnInfByAddr, and failing that the station named `name` (case ignored).
OD_API int OdGetStnInfByAddr2(_Kelt* h, unsigned addr, const char* name, _OdtStnInf* out);
// Station and area number of a station or area name.
OD_API int OdStnNo(_Kelt* h, _OdtNames* name, _OdtStnArea* out);
// An area record, or a station summary for area 0.
OD_API int OdAreaInf(_Kelt* h, _OdtStnArea* sa, _OdtAreaInf* out);
// Generation number of a station, or the highest of all for station 0.
OD_API int OdFCSGenTime(_Kelt* h, unsigned short StnNo, int32_t* out);
// Increments the highest generation number.
OD_API int OdSetFCSGenTime(_Kelt* h);
// Name and number of the stations from list index `start` (from 0), size / 10 of them;
// OD_ERR_PARAM when `start` is past the list or `out` has room for more than the list holds.
OD_API int OdStnConf(_Kelt* h, int start, _OdtStnConf* out, int size);
// As OdStnConf, for the stations of project PjtID (null or empty: the current one) from record
// `start`; entries left over keep what they held.
OD_API int OdMpStnConf(_Kelt* h, const char* PjtID, int start, _OdtStnConf* out, int size);
// 0 when the station (".SN" + name) or plant (".PL" + name) exists.
OD_API int OdStnPlant(_Kelt* h, const char* name);
// Element types of a station, or of the operator-station database when `sa` is null or names
// station 0.
OD_API int OdElemInf(_Kelt* h, _OdtStnArea* sa, _OdtElemInf* out, int size);

// The 2-character project of element `e` (in practice Od_BinElem). 0, or -1 when its station is
// not found. Takes no semaphore: the caller holds the system semaphore or knows better.
OD_API int GetBinElemProjectID(const _OdtBinElem* e, char* dst);
OD_END_C
