// The security tables of segment 3 and the records that carry the access bits, found through
// bounds-checked views, the console count with its cache, the password mutex and the
// comparisons of secrets. Shared by every security module; none of it locks a semaphore.
#include <cstring>

#include "reset_hooks.h"
#include "security_internal.h"

namespace {

// The console count of the station, read once per database (0: not read yet).
int g_console_count = 0;

void reset_security() { g_console_count = 0; }
const OdResetHook kHook(OdHook::Security, reset_security);

}  // namespace

OdSecTables od_sec_tables() {
    OdSecTables t;
    const OdSegView seg = od_segment(3);
    const _OdtShm3PtrBlk* blk = seg.at<_OdtShm3PtrBlk>(0);
    if (!blk) return t;
    t.pswd_remote = blk->MasterPswd;
    if (blk->UserOff && seg.holds(blk->UserOff, sizeof(_OdtUserInf), blk->UserNum)) {
        t.users = reinterpret_cast<_OdtUserInf*>(seg.base + blk->UserOff);
        t.user_count = blk->UserNum;
    }
    // The additional group record follows the numbered ones and must be there too.
    if (blk->GroupOff && blk->GroupNum < 0xFFFFFFFFu &&
        seg.holds(blk->GroupOff, sizeof(_OdtSecACL), uint64_t{blk->GroupNum} + 1)) {
        t.groups = reinterpret_cast<_OdtSecACL*>(seg.base + blk->GroupOff);
        t.group_count = blk->GroupNum;
    }
    if (blk->ConsoleOff && seg.holds(blk->ConsoleOff, sizeof(_OdtConsInf)))
        t.console = reinterpret_cast<_OdtConsInf*>(seg.base + blk->ConsoleOff);
    return t;
}

_OdtUserInf* od_user_by_name(const OdSecTables& t, const char* name) {
    if (!t.users || !name) return nullptr;
    for (uint32_t i = 0; i < t.user_count; ++i) {
        char field[17] = {};
        std::memcpy(field, t.users[i].UserName, 16);
        if (OdiStrnCmp(name, field, 16) == 0) return &t.users[i];
    }
    return nullptr;
}

_OdtUserInf* od_console_user(const OdSecTables& t) {
    if (!t.users || !t.console) return nullptr;
    uint32_t n = t.console->UserNo;
    if (n < 1 || n > t.user_count) return nullptr;
    char a[17] = {}, b[17] = {};
    std::memcpy(a, t.console->UserName, 16);
    std::memcpy(b, t.users[n - 1].UserName, 16);
    return OdiStrnCmp(a, b, 16) == 0 ? &t.users[n - 1] : nullptr;
}

std::string od_name16(const char* field) { return std::string(field, strnlen(field, 16)); }

bool od_equal_secret(const void* a, const void* b, std::size_t n) {
    const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
    const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
    uint8_t diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff = static_cast<uint8_t>(diff | (x[i] ^ y[i]));
    return diff == 0;
}

void od_wipe(void* p, std::size_t n) {
    volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) q[i] = 0;
}

PasswdMutex::PasswdMutex(Need need, OdWhere where) {
    mutex_ = plat::mutex_open(OD_PASSWD_MUTEX);
    if (!mutex_ && need == IfPublished && plat::last_error() == plat::kErrFileNotFound) {
        absent_ = true;
        return;
    }
    if (!mutex_) {
        od_record(OD_ERR_PASSWORD, "<KELT> OpenMutex", where);
        return;
    }
    // An abandoned mutex is ours all the same: its holder died, the file is whole (it is only
    // ever replaced in one step).
    uint32_t r = plat::wait_one(mutex_, plat::kInfinite);
    if (r != plat::kWaitObject0 && r != plat::kWaitAbandoned0) {
        od_record_os("<KELT> sec: WaitForSingleObject", where);
        plat::close_handle(mutex_);
        mutex_ = 0;
        return;
    }
    held_ = true;
}

PasswdMutex::~PasswdMutex() {
    if (held_) plat::mutex_release(mutex_);
    if (mutex_) plat::close_handle(mutex_);
}

OdPasswdAccess::OdPasswdAccess() {
    char value[64] = {};
    uint32_t size = sizeof value - 1;
    ZQCGetCommonRegistryString(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "COMMON", "IpcGroup", "", value, &size);
    group = value;
    access.mode = group.empty() ? 0600 : 0640;
    access.group = group.c_str();
}

bool od_passwd_path(char* path) { return OdiGetFilePath(path, OD_PASSWD_FILE_ID, nullptr) >= 0; }

int od_console_count() {
    if (g_console_count > 0) return g_console_count;
    const _OdtFileHeader* h = od_find_header(2, "OPSTN");
    const OdSegView seg = od_segment(2);
    const uint8_t* rec = h ? od_item_record(seg, h, 0, OD_OPSTN_CONSOLES + 4, 0) : nullptr;
    if (!rec) return 0;
    int32_t n;
    std::memcpy(&n, rec + OD_OPSTN_CONSOLES, 4);
    if (n > 0) g_console_count = n;
    return n;
}

OdSecPlants od_sec_plants(const char* pjt) {
    OdSecPlants p;
    if (!g_ShmMng) return p;
    const char* id = pjt ? pjt : "";
    const _OdtFileHeader* h = nullptr;
    OdSegView seg;
    if (g_ShmMng->IsCurrentProjectID(id)) {
        // The current project's files are segment 1's: no manager-table lock is needed (the
        // checks run this on every call).
        h = od_find_header(1, "SYPLT");
        seg = od_segment(1);
    } else {
        if (!g_ShmMng->GetMpSysTop(id)) return p;
        h = g_ShmMng->FindMpSysDBHeader("SYPLT", id);
        seg = od_mp_sys_view(id);
    }
    if (!h) return p;
    uint32_t n = od_item_count(seg, h, 0, sizeof(_OdtPlantClass));
    if (n == 0) return p;
    p.rec = reinterpret_cast<_OdtPlantClass*>(seg.base + h->Item[0].Offset);
    p.count = n;
    return p;
}

OdSecWindows od_sec_windows() {
    OdSecWindows w;
    const OdSegView seg = od_segment(2);
    if (const _OdtFileHeader* h = od_find_header(2, "OPGR")) {
        w.full_count = od_item_count(seg, h, 0, sizeof(_OdtWndFull));
        if (w.full_count) w.full = reinterpret_cast<_OdtWndFull*>(seg.base + h->Item[0].Offset);
    }
    if (const _OdtFileHeader* h = od_find_header(2, "OPGS")) {
        w.stat_count = od_item_count(seg, h, 0, sizeof(_OdtWndStatic));
        if (w.stat_count) w.stat = reinterpret_cast<_OdtWndStatic*>(seg.base + h->Item[0].Offset);
    }
    return w;
}
