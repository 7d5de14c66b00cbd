// Who may open the named objects this process creates (POSIX): mode 0660 and the creator's group
// unless set_create_access chose others, and the refusal of an existing object of another user.
//
// The setting is process-wide and read by every create; it never touches objects that exist
// already. An object of another user is never opened by a create: adopting it would let that
// user read and rewrite whatever this process publishes in it.
#include <grp.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "access.h"
#include "sys.h"

namespace plat {
namespace posix {
namespace {

std::atomic<uint32_t> g_mode{0660};
std::atomic<int64_t> g_group{-1};  // -1: the creator's own group

}  // namespace

int64_t group_id(const std::string& group) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(group.c_str(), &end, 10);
    if (!group.empty() && end && *end == '\0' && group[0] >= '0' && group[0] <= '9')
        return n <= 0xFFFFFFFEul ? static_cast<int64_t>(n) : -1;
    std::vector<char> buf(4096);
    struct group entry;
    struct group* found = nullptr;
    while (::getgrnam_r(group.c_str(), &entry, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return found ? static_cast<int64_t>(found->gr_gid) : -1;
}

namespace {

bool check_owner(const struct stat& st) {
    if (st.st_uid == ::geteuid()) return true;
    record_error(kErrAccessDenied, EPERM);
    return false;
}

}  // namespace

bool apply_access(int fd, mode_t mode) {
    const int64_t group = g_group.load();
    if (group >= 0 && sys::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0) {
        record_errno();
        return false;
    }
    // fchmod, not the create's mode: the umask must not narrow what the station was set up with.
    if (sys::fchmod(fd, mode) != 0) {
        record_errno();
        return false;
    }
    return true;
}

bool apply_create_access(int fd) { return apply_access(fd, static_cast<mode_t>(g_mode.load())); }

bool apply_create_access_path(const std::string& path) {
    const int fd = sys::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        record_errno();
        return false;
    }
    const bool ok = apply_create_access(fd);
    ::close(fd);
    return ok;
}

bool owned_by_caller(int fd) {
    struct stat st;
    if (sys::fstat(fd, &st) != 0) {
        record_errno();
        return false;
    }
    return check_owner(st);
}

bool owned_by_caller_path(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        record_errno();
        return false;
    }
    return check_owner(st);
}

}  // namespace posix

bool set_create_access(uint32_t mode, const char* group) {
    if ((mode & ~0777u) != 0 || (mode & 0600u) != 0600u) {
        posix::record_error(kErrInvalidParameter, EINVAL);
        return false;
    }
    int64_t gid = -1;
    if (group && *group) {
        gid = posix::group_id(group);
        if (gid < 0) {
            posix::record_error(kErrNoneMapped, ENOENT);
            return false;
        }
    }
    posix::g_group.store(gid);
    posix::g_mode.store(mode);
    return true;
}

}  // namespace plat
