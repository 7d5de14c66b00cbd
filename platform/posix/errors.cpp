// The thread's last error of the POSIX backend, the errno -> Windows number table and the gate
// that every routed system call passes (sys.h).
//
// Callers above this layer only ever see Windows numbers, on both builds, so the messages and
// error records read the same everywhere; errno is kept beside it for the logs. The gate lets a
// test make the n-th following routed call of the thread fail; when it is off it must never
// change what a call does.
#include <cerrno>

#include "sys.h"

namespace plat {
namespace {

thread_local uint32_t t_last_error = 0;
thread_local uint32_t t_native_error = 0;

}  // namespace

namespace posix {

constinit thread_local GateState t_gate;

bool gate_armed() {
    GateState& g = t_gate;
    g.pending_injected = 0;
    if (g.calls_to_failure == 0) {
        if (g.repeat_failures == 0) {
            g.armed = false;
            return true;
        }
        --g.repeat_failures;
    } else if (--g.calls_to_failure != 0) {
        return true;
    }
    // EIO rather than the errno of the chosen error: a caller that looks at errno for an expected
    // case (EEXIST, EINTR, EAGAIN) must take the plain failure path for an injected failure.
    g.pending_injected = g.injected_error;
    errno = EIO;
    return false;
}

uint32_t windows_error(int err) {
    switch (err) {
        case 0: return 0;
        case ENOENT:
        case ENXIO: return kErrFileNotFound;
        case ENOTDIR: return kErrPathNotFound;
        case EMFILE:
        case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return kErrAccessDenied;
        case EBADF: return kErrInvalidHandle;
        case ENOMEM: return kErrNotEnoughMemory;
        case EXDEV: return 17;  // ERROR_NOT_SAME_DEVICE
        case ENOSYS:
#if ENOTSUP != ENOSYS
        case ENOTSUP:
#endif
            return 50;  // ERROR_NOT_SUPPORTED
        case EINVAL: return kErrInvalidParameter;
        case ENOSPC:
        case EDQUOT: return kErrDiskFull;
        case EBUSY: return 170;  // ERROR_BUSY
        case EEXIST: return kErrAlreadyExists;
        case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
        case EFBIG: return 223;         // ERROR_FILE_TOO_LARGE
        case EAGAIN:
        case ETIMEDOUT: return kErrWaitTimeout;
        case EOVERFLOW: return kErrTooManyPosts;
        case EINTR: return 995;           // ERROR_OPERATION_ABORTED
        case EIO: return 1117;            // ERROR_IO_DEVICE
        case ECONNREFUSED: return 1225;   // ERROR_CONNECTION_REFUSED
        case ENETUNREACH: return 1231;    // ERROR_NETWORK_UNREACHABLE
        case EHOSTUNREACH: return 1232;   // ERROR_HOST_UNREACHABLE
        default: return 31;               // ERROR_GEN_FAILURE
    }
}

void record_errno_value(int err, uint32_t enoent_as) {
    uint32_t code;
    if (t_gate.pending_injected != 0)
        code = t_gate.pending_injected;
    else
        code = err == ENOENT ? enoent_as : windows_error(err);
    t_gate.pending_injected = 0;
    t_last_error = code;
    t_native_error = static_cast<uint32_t>(err);
}

void record_errno(uint32_t enoent_as) { record_errno_value(errno, enoent_as); }

void record_error(uint32_t code, int native) {
    t_last_error = code;
    t_native_error = static_cast<uint32_t>(native);
}

}  // namespace posix

uint32_t last_error() { return t_last_error; }

void set_last_error(uint32_t code) { posix::record_error(code); }

uint32_t last_native_error() { return t_native_error; }

void fail_nth_call(uint32_t n, uint32_t error, uint32_t times) {
    posix::GateState& g = posix::t_gate;
    g.calls_to_failure = n;
    g.repeat_failures = n && times ? times - 1 : 0;
    g.injected_error = error;
    g.pending_injected = 0;
    g.armed = n != 0;
}

}  // namespace plat
