// libzqcPswd: the lock that serialises changes of the shared password file among all
// stations. It is a lock file beside the password file, held open with an exclusive lock by
// the platform layer, so it excludes holders in other processes and other holders in this one,
// and it vanishes with its holder if that process dies.
#include <string>

#include "platform.h"
#include "zqc.h"

namespace {

constexpr uint32_t kErrInvalidParameter = 87;
constexpr uint32_t kErrWaitTimeout = 258;
// The lock file lies beside the password master copy; it is never removed, since removing it
// while another process opens it would let two holders lock two different files.
constexpr const char* kLockFileName = "Password.lck";
constexpr const char* kMasterFileName = "Password.odc";

// Who may open the lock file. Whoever can open it can lock it, and a lock of any kind (a
// reader's shared one too) holds off every password change of every station; so only those
// who may write the master copy may open the lock: its group when the group may write the
// master, others never unless they may too. Without a master copy yet, its owner alone.
struct LockAccess {
    uint32_t mode = 0600;
    std::string group;  // a number, empty for none
};
LockAccess lock_access(const std::string& master) {
    LockAccess a;
    plat::FileStatus st;
    if (!plat::file_status(master.c_str(), &st)) return a;
    if (st.mode & 0020) a.mode |= 0060;
    if (st.mode & 0002) a.mode |= 0006;
    a.group = std::to_string(st.gid);
    return a;
}

}  // namespace

extern "C" ZQC_PSWD_API uint32_t ZQCLockPswd(const char* dir, uint32_t timeout_ms, ZQCLock* out) {
    if (!out) return kErrInvalidParameter;
    *out = 0;
    if (!dir || !*dir) return kErrInvalidParameter;
    std::string path = dir;
    char last = path.back();
    if (last != '/' && last != '\\') path += path.find('/') != std::string::npos ? '/' : '\\';
    const std::string master = path + kMasterFileName;
    path += kLockFileName;
    const LockAccess access = lock_access(plat::native_path(master.c_str()));
    plat::FileAccess fa;
    fa.mode = access.mode;
    fa.group = access.group.c_str();
    plat::Handle lock = plat::file_lock(plat::native_path(path.c_str()).c_str(), timeout_ms, &fa);
    if (!lock) {
        uint32_t err = plat::last_error();
        return err ? err : kErrWaitTimeout;
    }
    *out = lock;
    return 0;
}

extern "C" ZQC_PSWD_API uint32_t ZQCUnlockPswd(ZQCLock lock) {
    // A value wider than a platform handle was never handed out.
    if (lock == 0 || static_cast<plat::Handle>(lock) != lock) return 6;  // ERROR_INVALID_HANDLE
    if (plat::file_unlock(static_cast<plat::Handle>(lock))) return 0;
    uint32_t err = plat::last_error();
    return err ? err : 6;
}
