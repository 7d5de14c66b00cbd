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

// Opens a regular file for reading without waiting: a FIFO or a device would block the open (or
// every read) until some other process writes, and readers may hold a station-wide semaphore
// meanwhile. The type is checked on what was opened, not on a name that may be replaced between
// a check and the open. -1 (recorded, errno set) when it fails or is no regular file.
int open_regular_for_reading(const std::string& p) {
    const int fd = sys::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        record_errno();
        return -1;
    }
    struct stat st;
    if (sys::fstat(fd, &st) != 0) {
        record_errno();
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        record_error(kErrAccessDenied, EACCES);
        errno = EACCES;
        return -1;
    }
    return fd;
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
    // Reading: only a regular file, opened without waiting.
    const int fd = open_regular_for_reading(p);
    if (fd < 0) return nullptr;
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

// file_copy lies with file_replace (file_replace.cpp): both write a new file and rename it.

bool file_delete(const char* path) {
    if (sys::unlink(native_path(path).c_str()) != 0) {
        record_errno();
        return false;
    }
    return true;
}

bool file_status(const char* path, FileStatus* out) {
    struct stat st;
    if (!path || sys::stat(native_path(path).c_str(), &st) != 0) {
        if (!path) record_error(kErrInvalidParameter, EINVAL);
        else record_errno();
        return false;
    }
    if (out) {
        out->mode = st.st_mode & 0777;
        out->gid = st.st_gid;
    }
    return true;
}

bool file_make_writable(const char* path) {
    const std::string p = native_path(path);
    // The mode is changed on what was opened, never on a name: a link in the file's place would
    // otherwise have the mode of whatever it points at changed.
    const int fd = sys::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A link: the replace that follows puts a file in its place; nothing to change here.
        if (errno == ELOOP) return true;
        // Not readable by its owner: only then is it changed by name, and only a regular file.
        struct stat st;
        if (errno == EACCES && ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (st.st_mode & S_IWUSR) return true;
            if (sys::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) return true;
        }
        record_errno();
        return false;
    }
    struct stat st;
    bool ok = sys::fstat(fd, &st) == 0;
    if (ok && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) ok = sys::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0;
    if (!ok) record_errno();
    ::close(fd);
    return ok;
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
        const int fd = sys::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    const int fd = open_regular_for_reading(p);
    return fd < 0 ? kNoFile : fd;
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
