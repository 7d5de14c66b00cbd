// Access of objects and files that a producer keeps: the named objects a reload does not make
// anew, and the files and directories of the top directory that station programs read or write.
// Only what this process's user owns is changed; another user's object is reported, never
// touched.
#include <grp.h>

#include <string>
#include <vector>

#include "access.h"
#include "sys.h"

namespace plat {
namespace {

namespace sys = posix::sys;

bool is_semaphore(ObjectKind kind) { return kind == ObjectKind::Semaphore || kind == ObjectKind::Mutex; }

// Where glibc keeps the named object: mappings and events are shared-memory objects, semaphores
// and mutexes named semaphores ("sem." before the name).
std::string object_path(ObjectKind kind, const char* name) {
    const std::string full = object_name(name);
    return (is_semaphore(kind) ? "/dev/shm/sem." : "/dev/shm/") + full.substr(1);
}

// Opens `path` without following a link and checks that this user owns it. -1 with the error
// recorded (5 for another user's).
int open_owned(const std::string& path) {
    const int fd = sys::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        posix::record_errno();
        return -1;
    }
    if (!posix::owned_by_caller(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool object_apply_access(ObjectKind kind, const char* name) {
    const int fd = open_owned(object_path(kind, name));
    if (fd < 0) return false;
    const bool ok = posix::apply_create_access(fd);
    ::close(fd);
    return ok;
}

bool object_group(ObjectKind kind, const char* name, std::string* group) {
    struct stat st;
    if (sys::stat(object_path(kind, name).c_str(), &st) != 0) {
        posix::record_errno();
        return false;
    }
    std::vector<char> buf(4096);
    struct group entry;
    struct group* found = nullptr;
    while (::getgrgid_r(st.st_gid, &entry, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    *group = found ? std::string(found->gr_name) : std::to_string(st.st_gid);
    return true;
}

bool path_apply_access(const char* path, uint32_t mode) {
    if (!path || !*path || (mode & ~07777u) != 0) {
        posix::record_error(kErrInvalidParameter, EINVAL);
        return false;
    }
    const int fd = open_owned(native_path(path));
    if (fd < 0) return false;
    const bool ok = posix::apply_access(fd, static_cast<mode_t>(mode));
    ::close(fd);
    return ok;
}

}  // namespace plat
