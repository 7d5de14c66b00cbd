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
#include "security.h"
#include "shm_access.h"
#include "zqc.h"

#pragma pack(push, 1)
// A "SYPLT" plant record as the access checks see it (32 bytes; the station model reads the
// same record as _OdtSyPltRec).
struct OdSecPlant {
    char ClassName[16];
    uint16_t PlantNo;        // 0: an empty slot
    uint16_t ParentPlantNo;  // 0 at the top
    uint8_t _r20[2];
    uint16_t AclMask[5];     // one per check type 1..5; bit 2k allow, 2k+1 deny of check ID k+1
};
// A window static record of "OPGS" (32 bytes), in the order of the full records of "OPGR".
struct OdSecWndStatic {
    uint8_t _r0[2];
    uint16_t ParentWnd;      // window index of the parent, 0 at the top
    uint8_t _r4[14];
    uint16_t WndAclMask;     // bit 0: check ID 1, bit 6: check ID 4
    uint8_t _r20[12];
};
// A full window record of "OPGR" (72 bytes): only its name is read here.
struct OdSecWndFull {
    char WndName[16];
    uint8_t _r16[56];
};
#pragma pack(pop)
static_assert(sizeof(OdSecPlant) == 32 && offsetof(OdSecPlant, ParentPlantNo) == 18);
static_assert(offsetof(OdSecPlant, AclMask) == 22);
static_assert(sizeof(OdSecWndStatic) == 32 && offsetof(OdSecWndStatic, ParentWnd) == 2);
static_assert(offsetof(OdSecWndStatic, WndAclMask) == 18);
static_assert(sizeof(OdSecWndFull) == 72);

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
    explicit PasswdMutex(OdWhere where = OdWhere::current());
    ~PasswdMutex();
    PasswdMutex(const PasswdMutex&) = delete;
    PasswdMutex& operator=(const PasswdMutex&) = delete;
    bool ok() const { return held_; }

private:
    plat::Handle mutex_ = 0;
    bool held_ = false;
};

// The local password file's path (OdiGetFilePath of "SYPSW"); false when it has none (recorded).
bool od_passwd_path(char* path);

// The console count of this station (cached; reset by the database change).
int od_console_count();

// The plant records of project `pjt` (null or empty: the current one); empty when its "SYPLT"
// or system segment cannot be found. The project must be made current by GetMpSysTop first,
// which od_sec_plants does.
struct OdSecPlants {
    OdSecPlant* rec = nullptr;
    uint32_t count = 0;
};
OdSecPlants od_sec_plants(const char* pjt);

// The window records of segment 2: full "OPGR" and static "OPGS", counted by the smaller table.
struct OdSecWindows {
    OdSecWndFull* full = nullptr;
    uint32_t full_count = 0;
    OdSecWndStatic* stat = nullptr;
    uint32_t stat_count = 0;
};
OdSecWindows od_sec_windows();
