// Replacing and copying whole files on POSIX: write a new file, fsync, rename it over the old
// one. A crash or a full disk at any point leaves either the old file or the new one, never a
// mixture, and a failure leaves no stray file beside the old one.
//
// The new file is never opened by a name someone else could have prepared: it is anonymous
// (O_TMPFILE) while it is written, or, where the file system has no anonymous files (network
// shares), created new and exclusive without following a link. Only for the rename itself does
// it get a name, <file>.<host>.<pid>.<serial>.new; a writer killed in that instant leaves that
// name behind, and the next writer of the same file on this host removes it once its process
// is gone. The rename replaces whatever lies at the target's name, a link included, and never
// writes through it.
#include <dirent.h>

#include <atomic>
#include <cstring>
#include <string>

#include "access.h"
#include "sys.h"

namespace plat {
namespace {

using posix::gate;
using posix::record_errno;
using posix::record_error;
namespace sys = posix::sys;

std::atomic<uint32_t> g_replace_serial{0};

// The directory part of a path ("." when there is none), to flush the rename itself.
std::string directory_of(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// This host's name as it appears in the names of new files: letters, digits and "-" only, so
// the name splits back at its dots.
const std::string& host_tag() {
    static const std::string tag = [] {
        char name[256] = {};
        std::string t;
        if (::gethostname(name, sizeof name - 1) == 0)
            for (const char* p = name; *p && t.size() < 32; ++p)
                if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-')
                    t.push_back(*p);
        return t.empty() ? std::string("host") : t;
    }();
    return tag;
}

std::string fresh_name(const std::string& to) {
    return to + "." + host_tag() + "." + std::to_string(process_id()) + "." +
           std::to_string(g_replace_serial.fetch_add(1)) + ".new";
}

// Removes the names that writers of `to` on this host left when they were killed between naming
// their new file and renaming it. A name of another host (a share) is left alone: its process
// cannot be asked.
void remove_stale(const std::string& to) {
    const std::string prefix = base_of(to) + "." + host_tag() + ".";
    DIR* d = ::opendir(directory_of(to).c_str());
    if (!d) return;
    const uint32_t self = process_id();
    while (struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".new") != 0)
            continue;
        const std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);  // pid.serial
        const std::string::size_type dot = rest.find('.');
        if (dot == std::string::npos || dot == 0 || rest.find_first_not_of("0123456789.") != std::string::npos) continue;
        const unsigned long pid = std::strtoul(rest.substr(0, dot).c_str(), nullptr, 10);
        if (pid == 0 || pid > 0xFFFFFFFFul || pid == self || process_exists(static_cast<uint32_t>(pid))) continue;
        struct stat st;
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(d), name.c_str(), 0);
    }
    ::closedir(d);
}

// What the file at `to` is now, without following a link: its mode and group when it is a
// regular file.
struct Existing {
    bool regular = false;
    mode_t mode = 0;
    gid_t gid = 0;
};
Existing existing(const std::string& to) {
    Existing x;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        x.regular = true;
        x.mode = st.st_mode & 0777;
        x.gid = st.st_gid;
    }
    return x;
}

// A new file for `to`, written and then put in its place.
class NewFile {
public:
    explicit NewFile(std::string to) : to_(std::move(to)) {}
    ~NewFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!named_.empty()) ::unlink(named_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool create() {
        remove_stale(to_);
        const std::string dir = directory_of(to_);
        fd_ = sys::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) return true;
        // No anonymous files here (an older kernel, a network share): a name of our own.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            record_errno(kErrPathNotFound);
            return false;
        }
        const std::string name = fresh_name(to_);
        fd_ = sys::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            record_errno(kErrPathNotFound);
            return false;
        }
        named_ = name;
        return true;
    }
    int fd() const { return fd_; }

    bool write_all(const void* data, std::size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t w = sys::write(fd_, p, size);
            if (w < 0) {
                if (errno == EINTR) continue;
                record_errno();
                return false;
            }
            if (w == 0) {
                record_error(kErrDiskFull, ENOSPC);
                return false;
            }
            p += w;
            size -= static_cast<std::size_t>(w);
        }
        return true;
    }

    // Gives the file its group (when wanted, -1 for none) and mode; a group that cannot be
    // given takes the group's access away instead.
    bool set_access(int64_t gid, mode_t mode) {
        if (gid >= 0 && sys::fchown(fd_, static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0) {
            if (errno != EPERM && errno != EINVAL) {
                record_errno();
                return false;
            }
            mode &= ~static_cast<mode_t>(0077);
        }
        if (sys::fchmod(fd_, mode) != 0) {
            record_errno();
            return false;
        }
        return true;
    }

    // Flushes the file and moves it over the target.
    bool commit() {
        if (!gate() || ::fsync(fd_) != 0) {
            record_errno();
            return false;
        }
        if (named_.empty()) {
            const std::string name = fresh_name(to_);
            if (!gate()) {
                record_errno();
                return false;
            }
            // AT_EMPTY_PATH needs a privilege; /proc's link to the descriptor does not.
            bool linked = ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
            if (!linked) {
                const std::string self = "/proc/self/fd/" + std::to_string(fd_);
                linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
            }
            if (!linked) {
                record_errno();
                return false;
            }
            named_ = name;
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            record_errno();
            return false;
        }
        if (!gate() || ::rename(named_.c_str(), to_.c_str()) != 0) {
            record_errno(kErrPathNotFound);
            return false;
        }
        named_.clear();
        // The rename is only durable once its directory is; a failure here no longer matters to
        // the caller (the new file is in place), so it is not reported.
        const int dir = ::open(directory_of(to_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }

private:
    std::string to_;
    std::string named_;  // the new file's name while it has one and is not in place
    int fd_ = -1;
};

}  // namespace

bool file_replace(const char* path, const void* data, std::size_t size, const FileAccess* access) {
    if (!path || !*path || (!data && size) || (access && (access->mode & ~0777u) != 0)) {
        record_error(kErrInvalidParameter, EINVAL);
        return false;
    }
    const std::string to = native_path(path);
    const Existing old = existing(to);
    mode_t mode = old.regular ? old.mode : 0660;
    int64_t gid = old.regular ? static_cast<int64_t>(old.gid) : -1;
    if (access) {
        mode = static_cast<mode_t>(access->mode);
        if (access->group && *access->group) {
            gid = posix::group_id(access->group);
            // Nobody of a group this host does not know may read it.
            if (gid < 0) mode &= ~static_cast<mode_t>(0077);
        }
    }
    NewFile f(to);
    return f.create() && f.write_all(data, size) && f.set_access(gid, mode) && f.commit();
}

bool file_copy(const char* src, const char* dst) {
    const std::string from = native_path(src);
    const std::string to = native_path(dst);
    const int in = sys::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
        record_errno();
        return false;
    }
    struct stat st;
    if (sys::fstat(in, &st) != 0) {
        record_errno();
        ::close(in);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        record_error(kErrAccessDenied, EISDIR);
        ::close(in);
        return false;
    }
    const Existing old = existing(to);
    const mode_t mode = (st.st_mode & 0777) & (old.regular ? old.mode : 0777);
    // ENOENT on the way means the destination's directory is missing.
    NewFile f(to);
    bool ok = f.create();
    char buf[65536];
    while (ok) {
        const ssize_t r = sys::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            record_errno();
            ok = false;
        }
        if (r <= 0) break;
        ok = f.write_all(buf, static_cast<std::size_t>(r));
    }
    ::close(in);
    return ok && f.set_access(old.regular ? static_cast<int64_t>(old.gid) : -1, mode) && f.commit();
}

bool file_set_hidden(const char* path) {
    struct stat st;
    if (!path || sys::stat(native_path(path).c_str(), &st) != 0) {
        if (!path) record_error(kErrInvalidParameter, EINVAL);
        else record_errno();
        return false;
    }
    return true;
}

}  // namespace plat
