// libzqhKelt: operator security. The sealed password file and its digests, the users and the
// console record of segment 3 with log-in and log-out, the groups and their access lists turned
// into bits of the shared plant and window records, the password operations with the master
// copy on the database machine, and the plant and window access checks.
//
// Thread-safety: every exported function with a handle argument enters Od_CSection and reads
// the user table, the console record and the access bits under the general semaphore; the
// password file is serialised between the processes of a station by the mutex
// "ZQHOdPasswd.mtx" (created by the equalizer, only opened here) and between stations by the
// master-copy lock. The handle argument is never used.
// Secrets: no password, user digest or file digest is ever written to a log, an error record,
// OdiMemDump output or a tool's output; digests are compared in constant time.
// Results: int functions return 0 or -1 (or the value their line says) and record one error per
// failure; a caller's output record is written only on success.
#pragma once

#include "frame.h"
#include "search.h"
#include "station.h"

// ---- constants ------------------------------------------------------------------------------

#define OD_PASSWD_MUTEX "ZQHOdPasswd.mtx"  // serialises the station's processes on the file
#define OD_PASSWD_FILE_ID "SYPSW"         // database-file identifier of the password file
#define OD_PASSWD_MAX 1007                // longest password (1024-byte digest text, 16-char name)
#define OD_DIGEST_KEY_DEFAULT "KELTPASSWORD"  // [KELT] PswdDigestKey when not set

#pragma pack(push, 1)

// ---- records --------------------------------------------------------------------------------

// One user record of the user table in segment 3 (64 bytes); user n is record n - 1.
typedef struct _OdtUserInf {
    char UserName[16];  // NUL-padded, not necessarily terminated
    uint8_t _r16[36];
    char AcsType;       // access-ID kind: 'S' (IDs 0..7) or 'U' (IDs 8..15)
    char AcsLevel;      // access-ID digit
    uint8_t _r54[2];
    uint16_t UserNo;    // 1-based position in the user table
    uint16_t GroupNo;   // 1-based position in the group table
    uint8_t UserStat;   // 1: enabled in the station's user list
    uint8_t _r61[3];
} _OdtUserInf;

// The console record of the station (52 bytes), shared by every console number.
typedef struct _OdtConsInf {
    char UserName[16];  // the current user
    uint16_t UserNo;
    uint8_t _r18[2];
    int32_t LoginTime;  // seconds of ZQCTime at the last log-in or log-out
    uint8_t _r24[8];
    int32_t KeyPos;     // 0..3
    char DefUser[16];   // becomes current at log-out
} _OdtConsInf;

// One group record (3072 bytes): plant lists granting and denying check types 1..5, the window
// list and the group's name. The table holds GroupCount numbered records and one additional
// record after them (the source of check ID 4).
typedef struct _OdtSecACL {
    char AllowList[5][256];
    char DenyList[5][256];
    char WndList[256];
    uint8_t _r2816[208];
    char GroupName[16];
    uint8_t _r3040[32];
} _OdtSecACL;

// A user's password-change time (the library fills these two fields).
typedef struct _OdtPasswdInf {
    char UserName[16];   // not necessarily NUL-terminated
    int32_t PasswdTime;  // seconds of ZQCTime
} _OdtPasswdInf;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(_OdtUserInf) == 64 && offsetof(_OdtUserInf, AcsType) == 52);
static_assert(offsetof(_OdtUserInf, AcsLevel) == 53 && offsetof(_OdtUserInf, UserNo) == 56);
static_assert(offsetof(_OdtUserInf, GroupNo) == 58 && offsetof(_OdtUserInf, UserStat) == 60);
static_assert(sizeof(_OdtConsInf) == 52 && offsetof(_OdtConsInf, UserNo) == 16);
static_assert(offsetof(_OdtConsInf, LoginTime) == 20 && offsetof(_OdtConsInf, KeyPos) == 32);
static_assert(offsetof(_OdtConsInf, DefUser) == 36);
static_assert(sizeof(_OdtSecACL) == 3072 && offsetof(_OdtSecACL, DenyList) == 1280);
static_assert(offsetof(_OdtSecACL, WndList) == 2560 && offsetof(_OdtSecACL, GroupName) == 3024);
static_assert(sizeof(_OdtPasswdInf) == 20 && offsetof(_OdtPasswdInf, PasswdTime) == 16);
#endif

OD_BEGIN_C

// ---- password file and digests --------------------------------------------------------------

// The 12 upper-case letters that begin every file digest ([KELT] PswdDigestKey, default
// OD_DIGEST_KEY_DEFAULT) into key[0..12], NUL-terminated. -1 with OD_ERR_PASSWORD when the
// configured value is not 12 letters A-Z.
OD_API int OdiGetDigestKey(char* key);
// Digest of NUL-terminated `text` (at most 1024 characters): mode 2 writes min(len, 32) digits of
// the swapped hex (low digit of each byte first), any other mode min(len, 16) raw bytes; `len`
// bytes at `out` are cleared first. 0, or -1 without a record for a bad argument.
OD_API int OdiGetPassword(int mode, unsigned char* text, unsigned char* out, int len);
// 0 when the file at `path` ends in a digest line that matches its file digest; -1 with
// OD_ERR_PASSWORD (cannot be read) or OD_ERR_PWFILE (damaged or unsealed).
OD_API int OdiCheckMD5(char* path);
// Re-seals the file at `path` with a fresh digest line, replacing it in one step. 0 or -1.
OD_API int OdiSetMD5(char* path);
// 0 when the password file holds a user line for `userName` whose digest is that of
// `password`; -1 with OD_ERR_PASSWORD (wrong password, unreadable or damaged file) or OD_ERR_USER.
OD_API int OdiCheckUserPasswd(const char* userName, const char* password);
// Sets a new digest and time on every user line of `userName` and re-seals the file, replacing
// it in one step; on any failure the old file stays as it was. 0 or -1.
OD_API int OdiSetUserPasswd(const char* userName, const char* password);
// The password-change time of the first user line of `userName`. 0, or -1 (no line: nothing
// recorded).
OD_API int OdiGetPasswdInf(const char* userName, _OdtPasswdInf* out);

// ---- names ----------------------------------------------------------------------------------

// Name comparison over at most `n` positions without regard to case: 0 equal, -1 otherwise
// (also for names beginning with a blank, a control byte or a byte of 0x80 or above).
OD_API int OdiStrnCmp(const char* a, const char* b, int n) OD_NOEXCEPT;
// Whether text `a` matches `b` over 16 characters: [KELT] CmpRoutine 2 reads `b` as a pattern
// (* ? # [set] [!set]), any other value compares exactly up to a "*". 0 match, -1 otherwise.
OD_API int OdiStrCmp(const char* a, const char* b);
// Hex dump of `size` bytes to standard output, 16 a line, addresses counted from `addr`.
OD_API void OdiMemDump(const unsigned char* data, int addr, int size);
// 0 when `crt` is a console number of this station, else -1 (OD_ERR_CRT, OD_ERR_NODATA).
OD_API int OdiCheckCrt(int crt);

// ---- users and console ----------------------------------------------------------------------

// Logs `name` in on the station after checking `password`; rebuilds the access bits of check
// ID 1 from the user's group. 0 or -1 (the console record unchanged).
OD_API int OdUserIn(_Kelt* h, int crt, char* name, char* password);
// Makes the console's default user current and rebuilds check ID 1. 0 or -1.
OD_API int OdUserOut(_Kelt* h, int crt);
// Copies the user record of `name` (null: the console's user); its UserNo, or -1.
OD_API int OdUserInf(_Kelt* h, int crt, char* name, _OdtUserInf* out);
// Copies user record number `index` (1-based). 0 or -1.
OD_API int OdUserNumber(_Kelt* h, int index, _OdtUserInf* out);
// The access ID (0..15) of `name`, or (null name) of the console: its key position unless that
// is 1. 0 or -1.
OD_API int OdGetAcsID(_Kelt* h, int crt, char* name, int* out);
// Sets the console's key position 0..3. 0 or -1.
OD_API int OdSetKeyPos(_Kelt* h, int crt, int pos);
// The key position (also in *out when not null), or -1.
OD_API int OdGetKeyPos(_Kelt* h, int crt, int* out);
// Copies the 52-byte console record. 0 or -1.
OD_API int OdConsInf(_Kelt* h, int crt, _OdtConsInf* out);

// ---- groups and access lists ----------------------------------------------------------------

// Copies the group record `name` (null: the console user's group); its group number, or -1.
OD_API int OdGroupInf(_Kelt* h, int crt, char* name, _OdtSecACL* out);
// Copies numbered group record `index` (1-based). 0 or -1.
OD_API int OdGroupNumber(_Kelt* h, int index, _OdtSecACL* out);
// Rebuilds the bits of slot `checkID` (1..4) from its source group; `id` is the user number for
// check ID 1. No frame, no lock, no record: 0, or -1 before any bit changed.
OD_API int OdiSetACL(int crt, int checkID, int id);
// Allow bit 2 * (checkID - 1) of the plant masks for check IDs 1..4, else -1.
OD_API int OdiAclBit(int checkID) OD_NOEXCEPT;
// Window-mask bit of a check ID: 0 for 1, 6 for 4, else -1.
OD_API int OdiWndAclBit(int checkID) OD_NOEXCEPT;
// Sets `bit` in mask `type` (1..10: check type 1..5 twice) of every plant the list names.
OD_API void OdiApplyPlantList(int bit, int type, const char* list);
// Sets `wbit` in the window mask of every window the list names.
OD_API void OdiApplyWndList(int wbit, const char* list);

// ---- password operations --------------------------------------------------------------------

// 0 when `password` is right for `name` (null: the console's user), else -1. Refreshes the local
// file from the master copy first when the station keeps one, silently.
OD_API int OdCheckPasswd(_Kelt* h, int crt, char* name, char* password);
// As OdCheckPasswd, never -1: 0 right, 1 wrong; 2 right and 3 wrong against the local copy
// when the master copy could not be fetched.
OD_API int OdCheckPasswdEx(_Kelt* h, int crt, char* name, char* password);
// Sets `password` as the user's new password, on the master copy too when the station keeps
// one: a change that the master did not take is undone locally and reported. 0 or -1.
OD_API int OdPasswd(_Kelt* h, int crt, char* name, char* password);
// The user's password-change time. 0 or -1.
OD_API int OdPasswdInf(_Kelt* h, int crt, char* name, _OdtPasswdInf* out);
// The database machine's name (16 bytes) and the directory of the master copy (260 bytes,
// "\\name\VR7700PJT\ETC\"). Always 0.
OD_API int OdiGetDbMachineName(char* name, char* dir);
// Copies the master copy in `dir` over the local password file through the staging file.
OD_API bool OdiFetchPasswdFile(const char* dir);
// Copies the local password file back to the master copy in `dir` through "Password.tmp".
OD_API bool OdiPutPasswdFile(const char* dir);

OD_END_C

// ---- operation access levels ----------------------------------------------------------------
// The level (0..3) that access ID `aid` (0..15; others read row 0) has in a "SYSEC" level table
// of the project, or a raw byte where the line says; -1 with the failure recorded (a missing
// "SYSEC", tag or item leaves the look-up's own record).

OD_BEGIN_C
// The level at row `aid`, column `v` of a 512-byte level table (two planes of 16 x 16 cells).
OD_API int OdiAccessLevel(const unsigned char* table, int aid, int v) OD_NOEXCEPT;
// The level of a data item: tag group and item class mapped through table 4, then table 3.
OD_API int OdiItemAccessLevel(int aid, unsigned char group, unsigned char itemClass, char* project);
// Table 0 at the console column (first byte of "HISSEC"); `crt` 1..the consoles of "HISSEC".
OD_API int OdAccessCRT(_Kelt* h, int aid, unsigned short crt);
// Table 0 at column `v`.
OD_API int OdAccessRmt(_Kelt* h, int aid, int v);
// Table 2 (station elements) or 1 (operator-display elements) at the tag's security group.
OD_API int OdAccessTag(_Kelt* h, int aid, _OdtTagPlant* tag);
// Exactly OdAccessTag.
OD_API int OdAccessTag1(_Kelt* h, int aid, _OdtTagPlant* tag);
// The level of data item `item` of the tag (OdiItemAccessLevel).
OD_API int OdAccessItem(_Kelt* h, int aid, _OdtTagPlant* tag, _OdtNames* item);
// Exactly OdAccessItem.
OD_API int OdAccessItem1(_Kelt* h, int aid, _OdtTagPlant* tag, _OdtNames* item);
// Table 7 (else 0) at byte 10 of operation mark `opmk` of "OUMRK"; mark 0 or a column 0: 0.
OD_API int OdAccessOpmkTag(_Kelt* h, int aid, short opmk);
// Table 8 (else 0) at byte 11 of operation mark `opmk` (0 read as 2).
OD_API int OdAccessOpmkSet(_Kelt* h, int aid, short opmk);
// The raw byte of table 5 at row `aid` (0..15), position `ack` - 1 (`ack` 0: position 4).
OD_API int OdAccessCrtAck(_Kelt* h, int aid, unsigned char ack);
// The raw byte `level` - 1 of table 6 (byte 0 outside 1..16).
OD_API int OdAccessConfirm(_Kelt* h, unsigned char level);
// OdAccessConfirm in the named project (null or empty: the current one).
OD_API int OdMpAccessConfirm(_Kelt* h, char* project, unsigned char level);
// Table 2 at column `v`.
OD_API int OdAccessRcp1(_Kelt* h, int aid, unsigned char v);
// OdAccessRcp1 in the named project.
OD_API int OdMpAccessRcp1(_Kelt* h, char* project, int aid, unsigned char v);
// The item level of a tag group and an item class (OdiItemAccessLevel, current project).
OD_API int OdAccessRcp2(_Kelt* h, int aid, unsigned char group, unsigned char itemClass);
// OdAccessRcp2 in the named project.
OD_API int OdMpAccessRcp2(_Kelt* h, char* project, int aid, unsigned char group, unsigned char itemClass);
// Level table `table` (0, 1, 2, 3, 5, 7, 8) at column `v`, without a semaphore.
OD_API int OdAccessTblLevel(_Kelt* h, int aid, unsigned char v, int table);
OD_END_C

// ---- plant and window access checks ---------------------------------------------------------
// 0 when the slot `checkID` (1..4) allows operations of `checkType` (1..5; windows 1 only);
// -1 otherwise: OD_ERR_ACCESS when the bits refuse it, another code when no decision was made.

OD_BEGIN_C
// The plant of a tag (its UAID, else its own plant number, else its station or area).
OD_API int OdTagGroup(_Kelt* h, int crt, int checkID, int checkType, _OdtTagPlant* tag);
// The window of a panel of type 8 (other panels are allowed); check IDs 1 and 4 only.
OD_API int OdPanelGroup(_Kelt* h, int crt, int checkID, int checkType, _OdtTagPlant* panel);
// A plant class of the current project.
OD_API int OdClassGroup(_Kelt* h, int crt, int checkID, int checkType, unsigned short plantNo);
// A plant class of the named project (null or empty: the current one).
OD_API int OdMpClassGroup(_Kelt* h, char* project, int crt, int checkID, int checkType, short plantNo);
// The plant named like the area (when defined) or the station.
OD_API int OdStnGroup(_Kelt* h, int crt, int checkID, int checkType, _OdtStnArea* stnArea);
// The walk from plant `plantNo` of `project` up its parents: allowed by one, denied by none.
OD_API int OdiCheckClassAcl(const char* project, short plantNo, int checkType, int bit);
// The walk from window `wndIndex` up its parents: allowed by one.
OD_API int OdiCheckWndAcl(unsigned short wndIndex, int checkType, int wbit);
OD_END_C
