// File functions on POSIX. Every path passes native_path() first, so the "\" paths and UNC
// shares that the library builds work unchanged. Failures carry the Windows numbers that the
// Win32 calls would give (ERROR_PATH_NOT_FOUND where a directory on the way is missing).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "sys.h"

namespace plat {
namespace {

using posix::record_errno;
using posix::record_error;
namespace sys = posix::sys;

// Writes all of `n` bytes, going on after a short write or a signal.
bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = sys::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

std::FILE* file_open(const char* path, const char* mode) {
    if (!path || !mode) {
        record_error(kErrInvalidParameter, EINVAL);
        errno = EINVAL;
        return nullptr;
    }
    const std::string p = native_path(path);
    if (mode[0] != 'r' || std::strchr(mode, '+')) {
        std::FILE* f = sys::fopen(p.c_str(), mode);
        if (!f) record_errno();
        return f;
    }
    // Reading: only a regular file. A FIFO or a device would block the open (or every read)
    // until some other process writes, and readers may hold a station-wide semaphore meanwhile;
    // so the open does not wait, and the type is checked on what was opened, not on a name that
    // may be replaced between a check and the open.
    const int fd = sys::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        record_errno();
        return nullptr;
    }
    struct stat st;
    if (sys::fstat(fd, &st) != 0) {
        record_errno();
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        record_error(kErrAccessDenied, EACCES);
        errno = EACCES;
        return nullptr;
    }
    // Regular files never block; reads go on in the ordinary (blocking) mode.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        record_errno();
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

// A query, not routed: it has no failure of its own to report.
bool file_exists(const char* path) {
    struct stat st;
    return ::stat(native_path(path).c_str(), &st) == 0;
}

int64_t file_size(const char* path) {
    struct stat st;
    if (sys::stat(native_path(path).c_str(), &st) != 0) {
        record_errno();
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        record_error(kErrAccessDenied, EISDIR);
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

bool file_copy(const char* src, const char* dst) {
    const std::string from = native_path(src);
    const std::string to = native_path(dst);
    const int in = sys::open(from.c_str(), O_RDONLY | O_CLOEXEC);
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
    // ENOENT here means the destination's directory is missing.
    const int out = sys::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        record_errno(kErrPathNotFound);
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        const ssize_t r = sys::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r < 0) {
                record_errno();
                ok = false;
            }
            break;
        }
        if (!write_all(out, buf, static_cast<std::size_t>(r))) {
            record_errno();
            ok = false;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        // The last blocks of a full disk may only fail here.
        record_errno();
        ok = false;
    }
    // No truncated copy is left where a complete one is expected.
    if (!ok) ::unlink(to.c_str());
    return ok;
}

bool file_delete(const char* path) {
    if (sys::unlink(native_path(path).c_str()) != 0) {
        record_errno();
        return false;
    }
    return true;
}

bool file_make_writable(const char* path) {
    const std::string p = native_path(path);
    struct stat st;
    if (sys::stat(p.c_str(), &st) != 0) {
        record_errno();
        return false;
    }
    // Not read-only already: nothing to change. A file of the station group that another
    // account of the group replaced last is not this user's to chmod, and needs no change.
    if (st.st_mode & S_IWUSR) return true;
    if (sys::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) {
        record_errno();
        return false;
    }
    return true;
}

bool directory_create(const char* path) {
    if (sys::mkdir(native_path(path).c_str(), 0777) != 0) {
        record_errno(kErrPathNotFound);
        return false;
    }
    return true;
}

bool temp_file_name(const char* dir, const char* prefix, std::string* path) {
    static std::atomic<uint32_t> counter{0};
    std::string base = native_path(dir);
    if (!base.empty() && base.back() != '/') base += '/';
    base += prefix ? prefix : "";
    // The process id keeps processes apart, the counter the calls of one process; O_EXCL settles
    // a clash with a file left by an earlier process of the same id.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, "%x%x", process_id() & 0xFFFFu, counter.fetch_add(1) & 0xFFFFFu);
        const std::string candidate = base + unique + ".tmp";
        const int fd = sys::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            if (path) *path = candidate;
            return true;
        }
        if (errno != EEXIST) {
            record_errno(kErrPathNotFound);
            return false;
        }
    }
    record_error(kErrAlreadyExists, EEXIST);
    return false;
}

bool path_owned_by_other_user(const char* path, bool* other) {
    struct stat st;
    if (sys::stat(native_path(path).c_str(), &st) != 0) {
        record_errno(kErrPathNotFound);
        return false;
    }
    if (other) *other = st.st_uid != 0 && st.st_uid != ::geteuid();
    return true;
}

// ---- positioned reads -----------------------------------------------------------------------

ReadHandle read_file_open(const char* path) {
    if (!path) {
        record_error(kErrInvalidParameter, EINVAL);
        errno = EINVAL;
        return kNoFile;
    }
    const std::string p = native_path(path);
    // As file_open: the open does not wait for a writer, and the type is checked on what was
    // opened.
    const int fd = sys::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        record_errno();
        return kNoFile;
    }
    struct stat st;
    if (sys::fstat(fd, &st) != 0) {
        record_errno();
        const int err = errno;
        ::close(fd);
        errno = err;
        return kNoFile;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        record_error(kErrAccessDenied, EACCES);
        errno = EACCES;
        return kNoFile;
    }
    return fd;
}

int64_t read_file_size(ReadHandle f) {
    struct stat st;
    if (f < 0 || sys::fstat(static_cast<int>(f), &st) != 0) {
        if (f < 0) errno = EBADF;
        record_errno();
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

int64_t read_file_at(ReadHandle f, void* dst, std::size_t size, uint64_t offset) {
    if (f < 0 || offset > static_cast<uint64_t>(INT64_MAX)) {
        errno = f < 0 ? EBADF : EINVAL;
        record_errno();
        return -1;
    }
    auto* p = static_cast<char*>(dst);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t r = sys::pread(static_cast<int>(f), p + done, size - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            record_errno();
            return -1;
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<int64_t>(done);
}

void read_file_close(ReadHandle f) {
    if (f >= 0) ::close(static_cast<int>(f));
}

bool open_files_allow_replacement() { return true; }

}  // namespace plat
