// POSIX backend: the cross-process file lock, the single-write append and the marker that
// stands for the Win32 null-DACL security attributes (the access of created objects is set in
// access.cpp).
//
// The lock is an open-file-description lock (F_OFD_SETLK): it belongs to the descriptor that
// took it, not to the process, so two holders in one process exclude each other just as two
// processes do, and closing one descriptor never drops a lock that another part of the process
// holds (classic fcntl locks would do both wrong). It is released when the descriptor is closed,
// also when its process dies. Kernels without OFD locks get flock(), which behaves the same way
// on local files.
#include <sys/file.h>

#include <memory>

#include "access.h"
#include "handles.h"
#include "sys.h"

namespace plat {
namespace {

using posix::gate;
using posix::Kind;
using posix::record_errno;
using posix::record_error;

// Short against the time-outs callers give (seconds), long enough not to spin.
constexpr uint32_t kRetryMs = 15;

struct FileLockObject final : posix::Object {
    explicit FileLockObject(int f) : Object(Kind::FileLock), fd(f) {}
    ~FileLockObject() override { ::close(fd); }
    int fd;
};

enum class Try { Taken, Busy, Failed };

// One attempt, without waiting; on Failed the error is recorded.
Try try_lock(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (!gate()) {
        record_errno();
        return Try::Failed;
    }
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return Try::Taken;
    if (errno == EAGAIN || errno == EACCES) return Try::Busy;
    if (errno == EINVAL) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Try::Taken;
        if (errno == EWOULDBLOCK) return Try::Busy;
    }
    record_errno();
    return Try::Failed;
}

}  // namespace

Handle file_lock(const char* path, uint32_t timeout_ms, const FileAccess* access) {
    if (!path || !*path || (access && (access->mode & ~0777u) != 0)) {
        record_error(kErrInvalidParameter, EINVAL);
        return 0;
    }
    // Read-write and never through a link. A file only its owner may open (0600) until it has
    // its access: whoever can open the lock file can lock it, and so hold off every other
    // holder, which is why the access is the caller's to choose.
    int fd = posix::sys::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        record_errno(kErrPathNotFound);
        return 0;
    }
    auto object = std::make_shared<FileLockObject>(fd);  // closes the descriptor on every path
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        record_error(kErrAccessDenied, EACCES);
        return 0;
    }
    if (access && st.st_uid == ::geteuid()) {
        int64_t gid = -1;
        mode_t mode = static_cast<mode_t>(access->mode);
        if (access->group && *access->group) gid = posix::group_id(access->group);
        if (gid >= 0 && static_cast<gid_t>(gid) != st.st_gid &&
            ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0)
            mode &= ~static_cast<mode_t>(0077);
        if (gid < 0 && access->group && *access->group) mode &= ~static_cast<mode_t>(0077);
        if ((st.st_mode & 0777) != mode) ::fchmod(fd, mode);
    }
    const uint64_t start = tick_ms();
    for (;;) {
        Try t = try_lock(fd);
        if (t == Try::Taken) break;
        if (t == Try::Failed) return 0;
        uint64_t waited = tick_ms() - start;
        if (timeout_ms != kInfinite && waited >= timeout_ms) {
            record_error(kErrWaitTimeout, ETIMEDOUT);
            return 0;
        }
        uint64_t left = timeout_ms == kInfinite ? kRetryMs : timeout_ms - waited;
        sleep_ms(static_cast<uint32_t>(left < kRetryMs ? left : kRetryMs));
    }
    return posix::handle_insert(std::move(object));
}

bool file_unlock(Handle lock) {
    if (!posix::handle_find<FileLockObject>(lock, Kind::FileLock)) return false;
    // Closing the descriptor releases the lock (in the object's destructor).
    return posix::handle_erase(lock);
}

bool file_append(const char* path, const void* data, std::size_t size) {
    if (!path || !*path || (!data && size)) {
        record_error(kErrInvalidParameter, EINVAL);
        return false;
    }
    // O_APPEND moves to the end and writes as one step, whatever other writers do meanwhile.
    // A symbolic link in the file's place is not followed: whoever may write the directory would
    // otherwise choose the file that the station's programs append to. Nor is a FIFO or device
    // waited for or written: the appends run on failure paths, with semaphores held.
    int fd = posix::sys::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        record_errno(kErrPathNotFound);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        record_error(kErrAccessDenied, EACCES);
        return false;
    }
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    while (size > 0) {
        ssize_t n = posix::sys::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            record_errno();
            ok = false;
            break;
        }
        // Only a full disk or a signal cuts a write short; the rest then follows at once.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

const void* null_dacl_security_attributes() {
    // Only its address matters: the create functions accept it in place of Win32's record.
    static const char marker[] = "null DACL";
    return marker;
}

}  // namespace plat
