// Pieces shared by the security modules: the segment-3 tables (users, groups, console) through
// bounds-checked views, the plant and window records that carry the access bits, the password
// mutex, and the constant-time comparison of digests.
//
// Nothing here locks except PasswdMutex: the callers hold Od_CSection and the general semaphore
// while they read the tables. Pointers returned point into a segment and are valid until the
// next remap.
#pragma once

#include <cstdint>
#include <string>

#include "od_frame.h"
#include "display.h"
#include "security.h"
#include "shm_access.h"
#include "zqc.h"

// The access bits live in the plant records ("SYPLT", _OdtPlantClass) of every project and in
// the window static records ("OPGS", _OdtWndStatic) of the station; the display subsystem
// declares both records.

// Offsets in the first record of table 3 of "OPSTN" of the group names of check IDs 2 and 3,
// and of the console count in its first record of table 0.
constexpr uint32_t OD_OPSTN_CONSOLES = 688;
constexpr uint32_t OD_OPSTN_GROUP2 = 16;
constexpr uint32_t OD_OPSTN_GROUP3 = 192;

// The security tables of segment 3, each null when its offset is 0 or the table does not lie
// wholly inside the segment.
struct OdSecTables {
    _OdtUserInf* users = nullptr;
    uint32_t user_count = 0;
    _OdtSecACL* groups = nullptr;  // group_count numbered records and the additional one
    uint32_t group_count = 0;
    _OdtConsInf* console = nullptr;
    uint8_t pswd_remote = 0;
};
OdSecTables od_sec_tables();

// The first user whose name equals `name` (OdiStrnCmp over 16), or null.
_OdtUserInf* od_user_by_name(const OdSecTables& t, const char* name);
// The console's current user: UserNo in range and the record's name equal to the console's.
_OdtUserInf* od_console_user(const OdSecTables& t);

// A name of at most 16 characters from a fixed-width field, NUL-terminated.
std::string od_name16(const char* field);

// Equal over `n` bytes, in time that does not depend on where they differ.
bool od_equal_secret(const void* a, const void* b, std::size_t n);

// Clears a buffer that held a password or a digest, in a way the compiler keeps.
void od_wipe(void* p, std::size_t n);

// The password mutex "ZQHOdPasswd.mtx", held for the scope. ok() false means the failure has
// been recorded ("<KELT> OpenMutex" or "<KELT> sec: WaitForSingleObject").
class PasswdMutex {
public:
    // IfPublished: a missing mutex (no publication, so no station program that could touch the
    // file) is no failure; ok() is then true without holding anything.
    enum Need { Always, IfPublished };
    explicit PasswdMutex(OdWhere where = OdWhere::current()) : PasswdMutex(Always, where) {}
    explicit PasswdMutex(Need need, OdWhere where = OdWhere::current());
    ~PasswdMutex();
    PasswdMutex(const PasswdMutex&) = delete;
    PasswdMutex& operator=(const PasswdMutex&) = delete;
    bool ok() const { return held_ || absent_; }

private:
    plat::Handle mutex_ = 0;
    bool held_ = false;
    bool absent_ = false;
};

// Who may read the password file and its copies: its owner, and the station's group
// ([COMMON] IpcGroup) for reading when one is set. The digests are unsalted, so nobody else.
struct OdPasswdAccess {
    std::string group;
    plat::FileAccess access;
    OdPasswdAccess();
    OdPasswdAccess(const OdPasswdAccess&) = delete;
    OdPasswdAccess& operator=(const OdPasswdAccess&) = delete;
    const plat::FileAccess* get() const { return &access; }
};

// Refreshes the local password file from the master copy when the station keeps one (the
// database machine answers and its lock is had within 3 s), silently; true when it was fetched.
// Takes the master-copy lock and then the general semaphore: never call it holding either.
bool od_refresh_passwd_file();

// The local password file's path (OdiGetFilePath of "SYPSW"); false when it has none (recorded).
bool od_passwd_path(char* path);

// The console count of this station (cached; reset by the database change).
int od_console_count();

// The plant records of project `pjt` (null or empty: the current one); empty when its "SYPLT"
// or system segment cannot be found. The project must be made current by GetMpSysTop first,
// which od_sec_plants does.
struct OdSecPlants {
    _OdtPlantClass* rec = nullptr;
    uint32_t count = 0;
};
OdSecPlants od_sec_plants(const char* pjt);

// The window records of segment 2: full "OPGR" and static "OPGS", counted by the smaller table.
struct OdSecWindows {
    _OdtWndFull* full = nullptr;
    uint32_t full_count = 0;
    _OdtWndStatic* stat = nullptr;
    uint32_t stat_count = 0;
};
OdSecWindows od_sec_windows();
