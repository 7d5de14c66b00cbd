// libzqhKelt: the library frame. The one handle record of the process and its exported
// globals, the error codes, the records every subsystem shares (file headers, segment control
// blocks, the database-file directory, the manager table), and the exported frame functions.
//
// Thread-safety: every exported function enters Od_CSection, so calls of one process are
// serialised; across processes the named semaphores guard the shared segments.
// Layouts: every record is packed and little-endian, byte for byte the same on the 32-bit DLL
// and the 64-bit library, except where a field holds this process's address (see _OdtShmDesc).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kelt_api.h"

// ---- constants ------------------------------------------------------------------------------

#define OD_MODULE_ID 0x101Fu       // module identifier of every record of this library
#define OD_VARP_MODULE_ID 0x1120u  // the file utilities and the computer-name fallback

#define OD_ERR_PROJECT 0x20100001u
#define OD_ERR_PLANT 0x20100002u
#define OD_ERR_STATION 0x20100003u
#define OD_ERR_AREA 0x20100004u
#define OD_ERR_ELEMENT 0x20100006u
#define OD_ERR_ITEM 0x20100007u
#define OD_ERR_NODATA 0x20101F01u
#define OD_ERR_PARAM 0x20101F02u
#define OD_ERR_BUFFER 0x20101F03u
#define OD_ERR_CRT 0x20101F04u
#define OD_ERR_PASSWORD 0x20101F05u
#define OD_ERR_INSTRUMENT 0x20101F06u
#define OD_ERR_USER 0x20101F07u
#define OD_ERR_WINDOW 0x20101F09u
#define OD_ERR_TREND 0x20101F0Au
#define OD_ERR_GROUP 0x20101F0Bu
#define OD_ERR_ACCESS 0x20101F0Cu
#define OD_ERR_PWFILE 0x20101F0Du
#define OD_ERR_USERLIST 0x20101F0Eu

#define OD_FHCONN 28        // item descriptors of a file header
#define OD_DBFILES 256      // entries of the database-file directory
#define OD_ERRHIST 112      // entries of the error-history ring
#define OD_SHMMNG_ENTRIES 36
#define OD_PROJECT_OPEN 0x1000u  // flag of _Kelt: the current project is open

// Names of the equalizer's objects.
#define OD_EQLZ_EVENT "ZQHKeltEqlz.evt"
#define OD_SHMMNG_NAME "ZQHOdShmMngTbl.shm"
#define OD_SHMMNG_MUTEX "ZQHOdShmMngTbl.mtx"

#pragma pack(push, 1)

// ---- records --------------------------------------------------------------------------------

// A caller's name of which the first 8 characters count (project, station, item, panel).
typedef struct _OdtNames {
    char Name[8];
} _OdtNames;

// Segment descriptor: in segment 3 at offset 64 (five of them) and in _Kelt at offset 32.
// The handle and base describe this process's mapping. On 64-bit builds the base is 8 bytes at
// 16, over bytes 20-23 that are otherwise copied uninterpreted.
typedef struct _OdtShmDesc {
    uint8_t _r0[8];
    uint32_t hMap;  // mapping handle, 0 when not mapped
    uint8_t _r12[4];
#if UINTPTR_MAX > 0xFFFFFFFFu
    uint64_t Base;  // this process's view, 0 when not mapped
#else
    uint32_t Base;
    uint8_t _r20[4];
#endif
    uint32_t HeaderCount;  // 512-byte file headers at the start of the segment
    uint8_t _r28[4];
} _OdtShmDesc;

// The handle record of the process (Od_Kelt, reached through od).
typedef struct _Kelt {
    char ProjectID[8];  // copied from segment 3, not necessarily terminated
    uint32_t ProcessID;
    uint32_t Flags;  // bits 0-3: segment selection; OD_PROJECT_OPEN
    uint8_t _r16[4];
    uint32_t hSemSys;   // system semaphore (segment 1)
    uint32_t hSemHis;   // history semaphore (segment 2)
    uint32_t hSemHash;  // general semaphore (segments 3 and 4)
    _OdtShmDesc Shm[5];
} _Kelt;

// Element identity: 8 bytes.
typedef struct _OdtBinElem {
    uint16_t StnNo;  // domain in the high byte, station in the low byte
    uint8_t AreaNo;
    uint8_t _r3;
    uint8_t E1;  // 0 (OD_E1_PNL): an operator-display element
    uint8_t E2;
    uint16_t ElemNo;
} _OdtBinElem;
#define OD_E1_PNL 0

// Error-history ring: a 32-byte head and 112 entries.
typedef struct _OdtErrHistEnt {
    uint32_t Code;
    uint32_t Value;  // offset 72 of the error record
    uint16_t Module;
    uint8_t _r10[6];
    char Text[16];  // not necessarily terminated
} _OdtErrHistEnt;

typedef struct _OdtErrHist {
    uint8_t _r0[30];
    uint16_t Next;  // entry to be written next
    _OdtErrHistEnt Ent[OD_ERRHIST];
} _OdtErrHist;

// Entry of the database-file directory (segment 3, copied to Od_DBFiles).
typedef struct _OdtDBFiles {
    char Path[32];     // relative to DBPATH; for kind 5 the family's path and name start
    char AltName[16];  // kind 5 only
    uint32_t Kind;     // < 3: a station copy may stand in SYDATA; 5: a per-station family
    uint8_t _r52[12];
    char FileID[12];
    uint8_t _r76[4];
} _OdtDBFiles;

// Item descriptor of a file header: one table of the file.
typedef struct _OdtItemDesc {
    uint8_t Ident[4];  // meaning fixed per file (an element type in station tag files)
    uint32_t Offset;   // first record, from the segment base (from the file start on disk)
    uint32_t Count;
    uint8_t _r12[4];
} _OdtItemDesc;

// Head of every database file in segments 1 and 2, and of each station tag file on disk.
// Written by the equalizer; the library only reads it.
typedef struct _OdtFileHeader {
    char FileID[12];  // NUL-padded, compared over 12 characters
    uint8_t _r12[32];
    uint32_t ItemNumber;  // descriptors in use, at most OD_FHCONN
    uint8_t _r48[16];
    _OdtItemDesc Item[OD_FHCONN];
} _OdtFileHeader;

// Control block at offset 0 of segment 3. Offsets count from the segment base.
typedef struct _OdtShm3PtrBlk {
    uint8_t _r0[16];
    uint16_t MyStnNo;  // domain in the high byte, station in the low byte; nonzero
    uint8_t _r18[2];
    uint8_t MasterPswd;  // nonzero: the master password file lies on the database machine
    uint8_t _r21[11];
    char ProjectID[8];
    uint8_t _r40[24];
    _OdtShmDesc Shm[5];
    uint8_t _r224[8];
    uint32_t PrimeBin;
    uint32_t PrimeStn;
    uint32_t Prime[4];  // element hash, tag hashes 1-3
    uint8_t _r256[4];
    uint32_t StnHashOff;
    uint32_t StnHashNum;
    uint8_t _r268[8];
    uint32_t ElemHashOff;
    uint8_t _r280[12];
    uint32_t TagHash1Off;
    uint8_t _r296[12];
    uint32_t TagHash2Off;
    uint8_t _r312[12];
    uint32_t TagHash3Off;
    uint8_t _r328[56];
    uint32_t Stat[4];  // search statistics counters
    uint8_t _r400[4];
    uint32_t UserOff;
    uint32_t UserNum;
    uint8_t _r412[8];
    uint32_t GroupOff;
    uint32_t GroupNum;
    uint8_t _r428[8];
    uint32_t ConsoleOff;
    uint8_t _r440[12];
    uint32_t DBFilesOff;  // 256 _OdtDBFiles
    uint8_t _r456[56];
} _OdtShm3PtrBlk;

// Control block at offset 0 of segment 4.
typedef struct _OdtShm4PtrBlk {
    uint8_t _r0[20];
    uint32_t TFMngOff;  // station tag-file manager list
    int32_t TFMngNum;
    uint8_t _r28[24];
    uint32_t BufDescOff;  // buffer descriptors
    uint8_t _r56[12];
    uint32_t BufDataOff;  // 4096-byte buffers
    uint8_t _r72[8];
    uint32_t UsedNum;
    uint32_t FreeNum;
    uint8_t _r88[8];
    uint32_t ListHead[3];  // offsets 96, 100, 104
    uint8_t _r108[4];
    uint32_t FileListHead;  // offset 112
    uint8_t _r116[16];
    uint32_t TagLinkOff;
    uint8_t _r136[12];
    uint32_t TagWinIdxOff;
    uint8_t _r152[104];
} _OdtShm4PtrBlk;

// Entry of the multi-project manager table ("ZQHOdShmMngTbl.shm", 36 entries).
typedef struct _OdtShmMngTbl {
    uint8_t InUse;     // entries 5-35
    uint8_t Selector;  // 0: name set A, otherwise B
    char ProjectID[2];
    uint8_t _r4[12];
    uint32_t FileCount;  // headers at the start of the project's system segment
    uint8_t _r20[12];
    char FileNameA[32];
    char FileNameB[32];
    char MapNameA[32];
    char MapNameB[32];
    char SemModule[36];  // holder of the entry's semaphore (entries 1-3)
    uint32_t SemLine;
    uint32_t SemHolder;  // process identifier, 0 = not held
    uint32_t SemReleaser;
} _OdtShmMngTbl;

// First record of "SYCST": a project's information (256 bytes).
typedef struct _OdtProjectInf {
    char Name[8];
    uint8_t _r8[152];
    int32_t StnCount;  // 0 = not given
    uint8_t _r164[92];
} _OdtProjectInf;

// A record of item 1 of "MULTIPJT", or the one built for a single-project configuration.
typedef struct _OdtMultiProject {
    uint16_t Kind;
    char ProjectID[2];
    uint8_t Current;  // 1 = the current project
    uint8_t _r5[3];
    char Name[8];
    uint8_t _r16[32];
    char EditorVR[16];  // "EditorCompNameVR" of section "COMMON"
    uint8_t _r64[64];
    char EditorComp[128];  // the engineering computer
    uint8_t _r256[128];
} _OdtMultiProject;

// Storage of the library-wide critical section (on Windows a CRITICAL_SECTION).
typedef struct _OdtCSection {
    uint8_t opaque[48];
} _OdtCSection;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(_OdtShmDesc) == 32);
static_assert(offsetof(_OdtShmDesc, hMap) == 8 && offsetof(_OdtShmDesc, Base) == 16);
static_assert(offsetof(_OdtShmDesc, HeaderCount) == 24);
static_assert(sizeof(_Kelt) == 192);
static_assert(offsetof(_Kelt, ProcessID) == 8 && offsetof(_Kelt, Flags) == 12);
static_assert(offsetof(_Kelt, hSemSys) == 20 && offsetof(_Kelt, hSemHis) == 24);
static_assert(offsetof(_Kelt, hSemHash) == 28 && offsetof(_Kelt, Shm) == 32);
static_assert(sizeof(_OdtBinElem) == 8 && offsetof(_OdtBinElem, AreaNo) == 2 && offsetof(_OdtBinElem, E1) == 4);
static_assert(offsetof(_OdtBinElem, E2) == 5);
static_assert(offsetof(_OdtBinElem, ElemNo) == 6);
static_assert(sizeof(_OdtErrHistEnt) == 32 && offsetof(_OdtErrHistEnt, Text) == 16);
static_assert(sizeof(_OdtErrHist) == 32 + 32 * OD_ERRHIST && offsetof(_OdtErrHist, Next) == 30);
static_assert(sizeof(_OdtDBFiles) == 80 && offsetof(_OdtDBFiles, Kind) == 48);
static_assert(offsetof(_OdtDBFiles, FileID) == 64);
static_assert(sizeof(_OdtItemDesc) == 16 && offsetof(_OdtItemDesc, Offset) == 4);
static_assert(sizeof(_OdtFileHeader) == 512 && offsetof(_OdtFileHeader, ItemNumber) == 44);
static_assert(offsetof(_OdtFileHeader, Item) == 64);
static_assert(offsetof(_OdtShm3PtrBlk, MyStnNo) == 16 && offsetof(_OdtShm3PtrBlk, MasterPswd) == 20);
static_assert(offsetof(_OdtShm3PtrBlk, ProjectID) == 32 && offsetof(_OdtShm3PtrBlk, Shm) == 64);
static_assert(offsetof(_OdtShm3PtrBlk, PrimeBin) == 232 && offsetof(_OdtShm3PtrBlk, PrimeStn) == 236);
static_assert(offsetof(_OdtShm3PtrBlk, Prime) == 240 && offsetof(_OdtShm3PtrBlk, StnHashOff) == 260);
static_assert(offsetof(_OdtShm3PtrBlk, StnHashNum) == 264 && offsetof(_OdtShm3PtrBlk, ElemHashOff) == 276);
static_assert(offsetof(_OdtShm3PtrBlk, TagHash1Off) == 292 && offsetof(_OdtShm3PtrBlk, TagHash2Off) == 308);
static_assert(offsetof(_OdtShm3PtrBlk, TagHash3Off) == 324 && offsetof(_OdtShm3PtrBlk, Stat) == 384);
static_assert(offsetof(_OdtShm3PtrBlk, UserOff) == 404 && offsetof(_OdtShm3PtrBlk, UserNum) == 408);
static_assert(offsetof(_OdtShm3PtrBlk, GroupOff) == 420 && offsetof(_OdtShm3PtrBlk, GroupNum) == 424);
static_assert(offsetof(_OdtShm3PtrBlk, ConsoleOff) == 436 && offsetof(_OdtShm3PtrBlk, DBFilesOff) == 452);
static_assert(sizeof(_OdtShm3PtrBlk) == 512);
static_assert(offsetof(_OdtShm4PtrBlk, TFMngOff) == 20 && offsetof(_OdtShm4PtrBlk, TFMngNum) == 24);
static_assert(offsetof(_OdtShm4PtrBlk, BufDescOff) == 52 && offsetof(_OdtShm4PtrBlk, BufDataOff) == 68);
static_assert(offsetof(_OdtShm4PtrBlk, UsedNum) == 80 && offsetof(_OdtShm4PtrBlk, FreeNum) == 84);
static_assert(offsetof(_OdtShm4PtrBlk, ListHead) == 96 && offsetof(_OdtShm4PtrBlk, FileListHead) == 112);
static_assert(offsetof(_OdtShm4PtrBlk, TagLinkOff) == 132 && offsetof(_OdtShm4PtrBlk, TagWinIdxOff) == 148);
static_assert(sizeof(_OdtShm4PtrBlk) == 256);
static_assert(sizeof(_OdtProjectInf) == 256 && offsetof(_OdtProjectInf, StnCount) == 160);
static_assert(sizeof(_OdtMultiProject) == 384 && offsetof(_OdtMultiProject, Current) == 4);
static_assert(offsetof(_OdtMultiProject, Name) == 8 && offsetof(_OdtMultiProject, EditorVR) == 48);
static_assert(offsetof(_OdtMultiProject, EditorComp) == 128);
static_assert(sizeof(_OdtShmMngTbl) == 208 && offsetof(_OdtShmMngTbl, FileCount) == 16);
static_assert(offsetof(_OdtShmMngTbl, FileNameA) == 32 && offsetof(_OdtShmMngTbl, FileNameB) == 64);
static_assert(offsetof(_OdtShmMngTbl, MapNameA) == 96 && offsetof(_OdtShmMngTbl, MapNameB) == 128);
static_assert(offsetof(_OdtShmMngTbl, SemModule) == 160 && offsetof(_OdtShmMngTbl, SemLine) == 196);
static_assert(offsetof(_OdtShmMngTbl, SemHolder) == 200 && offsetof(_OdtShmMngTbl, SemReleaser) == 204);
#endif

// ---- exported globals -----------------------------------------------------------------------

#ifdef __cplusplus
class COdShmMng;
#else
typedef struct COdShmMng COdShmMng;
#endif

OD_BEGIN_C
OD_API extern _Kelt Od_Kelt;
OD_API extern _Kelt* od;  // always &Od_Kelt
OD_API extern _OdtCSection Od_CSection;
OD_API extern char Od_Sydata[260];
OD_API extern char Od_DbPath[260];
OD_API extern char Od_SpConf[260];
OD_API extern char Od_Resource[260];
OD_API extern char Od_MemSize[8];
OD_API extern char Od_OpsType[8];
OD_API extern _OdtDBFiles Od_DBFiles[OD_DBFILES];
OD_API extern uintptr_t Od_Shm1Top;
OD_API extern uintptr_t Od_Shm2Top;
OD_API extern uintptr_t Od_Shm3Top;
OD_API extern uintptr_t Od_Shm4Top;
OD_API extern _OdtShm3PtrBlk* Od_Shm3Ptr;
OD_API extern _OdtShm4PtrBlk* Od_Shm4Ptr;
OD_API extern uint32_t Od_Prime[4];
OD_API extern uint32_t Od_PrimeBin;
OD_API extern uint32_t Od_PrimeStn;
OD_API extern _OdtBinElem Od_BinElem;
OD_API extern _OdtErrHist Od_ErrHist;
OD_API extern COdShmMng* g_ShmMng;

// ---- exported functions ---------------------------------------------------------------------

// Does nothing: the library stays open until the process unloads it. Always 0.
OD_API int OdClose(_Kelt* h) OD_NOEXCEPT;

// Closes the kernel object *h if it is not null and sets *h to null in every case.
OD_API void OdiCloseHandle(void** h);

// Builds a not-found message in a 32-byte buffer: the first 31 characters of prefix + name.
OD_API void OdiMakeErrMsg(char* dst, const char* prefix, const char* name) OD_NOEXCEPT;

// Appends the calling thread's last recorded error to Od_ErrHist. `name` names the file
// concerned; the entry does not keep it. Never fails.
OD_API void OdiSaveErr(char* name);

// ---- configuration and paths ----------------------------------------------------------------

// A null-terminated list of file identifiers.
typedef const char* _OdtNameTbl;

// Fills the four directories and the three semaphore names from the configuration. 0 or -1
// (a missing directory kind or key records nothing).
OD_API int OdiGetEnvPath(void);
// Fills Od_MemSize and Od_OpsType. 0 or -1.
OD_API int OdiGetEnvValue(void);
// The string of the IPC key table entry named exactly `name`, or null.
OD_API char* OdiGetIpcKey(const char* name, int unused);
// Whether `name` is one of the identifiers of `list` (whole string, case-sensitive).
OD_API bool OdiIsThereName(_OdtNameTbl* list, const char* name);
// The disk path (260 characters) of database file `fid` of project `PjtID` (null or empty: the
// current one); the index of its Od_DBFiles entry, or -1. OD_ERR_NODATA when `fid` is null or
// unknown; another project's missing file is refused without a record.
OD_API int OdiGetFilePath(char* path, const char* fid, const char* PjtID);

// ---- named semaphores -----------------------------------------------------------------------

// Opens (`open` nonzero) or creates (0) every semaphore not yet held. 0, or -1 at the first
// failure with the platform's error and "<KELT> OpenSemaphore" / "<KELT> CreateSemaphore(hSem)".
OD_API int OdiGetSem(int open);
// Waits without time-out for the system semaphore (segment 1 and other projects' system
// segments) and records the holder (the caller's module and line) in the manager table. 0 or -1.
OD_API int _OdiSemSysLock(const char* module, unsigned line);
// As _OdiSemSysLock, for the history semaphore (segment 2).
OD_API int _OdiSemHisLock(const char* module, unsigned line);
// As _OdiSemSysLock, for the general semaphore (segments 3 and 4).
OD_API int _OdiSemLock(const char* module, unsigned line);
// Releases the system semaphore by one and records the releaser in the manager table. 0 or -1.
OD_API int OdiSemSysFree(void);
// As OdiSemSysFree, for the history semaphore.
OD_API int OdiSemHisFree(void);
// As OdiSemSysFree, for the general semaphore.
OD_API int OdiSemFree(void);
// Closes the semaphores and unmaps and closes the four segments. Always 0.
OD_API int OdiIpcRm(void);

// ---- segments and file headers --------------------------------------------------------------

// The header of database file `id` in segment k, or null (OD_ERR_NODATA).
OD_API _OdtFileHeader* OdiFindHeader(int k, const char* id);
// The header of `id` in segment 1, else segment 2, with that segment's base in *base. No lock
// is taken: the caller reads at its own risk.
OD_API _OdtFileHeader* OdShmData(_Kelt* h, const char* id, uintptr_t* base);
// `size` bytes at `offset` of segment k (1..4) as this process maps it, or null (OD_ERR_NODATA)
// when the segment is not mapped or the bytes do not lie wholly inside its view: how a tool
// walks a table whose offsets and counts come from shared memory. No lock is taken; the
// pointer is valid until the next reload.
OD_API const void* OdiShmRange(int k, uint32_t offset, uint32_t size);

// ---- open and close -------------------------------------------------------------------------

// Segment-selection flags of OdOpen, OR-ed together; segments 3 and 4 are always mapped. Each
// of two bits selects segment 1 (the system files), each of two others segment 2.
#define OD_OPEN_SHM1 0x1      // segment 1
#define OD_OPEN_SHM1_ALT 0x2  // segment 1 as well
#define OD_OPEN_SHM2 0x4      // segment 2
#define OD_OPEN_SHM2_ALT 0x8  // segment 2 as well
#define OD_OPEN_ALL 0xF       // every segment: what the library's own open at load passes

// Connects the process to the database (or only checks the project and adds segment flags when
// it already is); `flags` is an OR of the OD_OPEN_ constants above (OD_OPEN_ALL for every
// segment). &Od_Kelt, or null with one error recorded.
OD_API _Kelt* OdOpen(_OdtNames* project, int flags);
// Really closes the library: caches, manager, semaphores, segments, watcher. 0, or -1 when the
// stop event cannot be set.
OD_API int KeltClose(_Kelt* h);
// The library's version as "MAJOR.MINOR.PATCH": the package version it was built as, which a
// program compares with KELT_VERSION of the headers it was compiled with.
OD_API const char* KeltVersion(void);

// ---- project information --------------------------------------------------------------------

// The current project's information (the first "SYCST" record). 0 or -1.
OD_API int OdProject(_Kelt* h, _OdtProjectInf* inf);
// The project-list record of project `PjtID` (null or empty: the current one) and, when `inf` is
// given, that project's information. 0, or -1 (OD_ERR_PROJECT for an unknown project).
OD_API int OdMultiProject(_Kelt* h, const char* PjtID, _OdtMultiProject* mp, _OdtProjectInf* inf);
// Project-list record number `n` (from 0) and, when `inf` is given, that project's information.
// 0, or -1 (OD_ERR_PARAM past the last project).
OD_API int OdEnumMultiProject(_Kelt* h, int n, _OdtMultiProject* mp, _OdtProjectInf* inf);

// ---- file utilities -------------------------------------------------------------------------

// 1 when `src` has been copied over `dst`, 0 when not (retrying transient errors).
OD_API int OdiCopyFile(const char* src, const char* dst);
// 1 when `path` and its missing parents were created (or the creation ran out of its time).
OD_API int OdiCreateDirectory(const char* path);
OD_END_C

#ifdef __cplusplus
// The multi-project manager. One object per process; all state is in the static members, so
// every instance sees the same state. The manager table's mutex guards every reader.
class OD_API COdShmMng {
public:
    // Counts one more user of the manager.
    COdShmMng();
    // The last user unmaps the manager table and closes its handles and the other project's.
    virtual ~COdShmMng();
    // Makes the entry's project the mapped other project. 0 or -1.
    virtual int MapOtherSys(_OdtShmMngTbl* entry);

    // The mapping name of segment k (0..4), or with k 5 of project PjtID's system segment, in the
    // selected name set, into `dst` (32 bytes). 0 or -1.
    int GetShmName(int k, const char* PjtID, char* dst);
    // As GetShmName, for the name of the segment's file.
    int GetShmFileName(int k, const char* PjtID, char* dst);
    // The file headers of project PjtID's system segment (k 5 only), or -1.
    int GetNumFile(int k, const char* PjtID);
    // 1 when PjtID (null or empty counts) names the current project, else 0.
    int IsCurrentProjectID(const char* PjtID);
    // The current project's 2-character identifier into `dst` (not terminated).
    void GetCurrentProjectID(char* dst);
    // The header of system file `fid` of project PjtID: segment 1 for the current project, else
    // the other project's system segment. Null when not found.
    _OdtFileHeader* FindMpSysDBHeader(const char* fid, const char* PjtID);

    // The base of project PjtID's system segment (segment 1 for the current project), mapping
    // it when needed; null when the project has none.
    void* GetMpSysTop(const char* PjtID);
    // The header of `fid` in segment k (0..4), or with k 5 in project PjtID's system segment.
    _OdtFileHeader* FindDBHeader(int k, const char* fid, const char* PjtID);
    // Opens and maps the manager table and opens its mutex (what is not open yet). 0 or -1.
    int OpenShmMngTbl();
    // Unmaps the other project's system segment and forgets which project it was.
    void ResetOtherSys();
    // Takes the current project's identifier from the project list ("MULTIPJT"). 0 or -1.
    int SetCurrentProjectID();
    // Records this process, `module` and `line` as the holder of semaphore k (1..4).
    void SetSemOwner(int k, const char* module, unsigned line);
    // Clears the holder of semaphore k (1..4) and records this process as its releaser.
    void ClearSemOwner(int k);

    static _OdtShmMngTbl* s_pShmMngTop;
    static uint32_t s_hShmMngFile;
    static uint32_t s_hShmMngMap;
    static uint32_t s_hMutex;
    static int s_ReferenceCounter;
    static char s_CurrentProjectID[2];
    static char s_OtherProjectID[2];
    static uint32_t s_hOtherSysMap;
    static void* s_pOtherSysTop;

private:
    // The entry of another project (5..35 in use, ID equal over 2 characters), or null.
    static _OdtShmMngTbl* find_project_entry(const char* PjtID);
    // The mapping name of the entry's selected name set.
    static const char* selected_map_name(const _OdtShmMngTbl* e);
    static uint32_t s_ProcessID;
};
#endif
