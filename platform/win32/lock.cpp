// Win32 backend: the cross-process file lock, the single-write append and the security
// attributes that let every account open an object. The lock is a file opened with no sharing
// at all: the system refuses every other open of it, by this process or another, until the
// holder closes it, and a dying holder releases it with its last handle.
#include "handles.h"

namespace plat {
namespace {

using win32::from_native;
using win32::gate;
using win32::record_error;
using win32::record_os_error;
using win32::to_native;

// Short against the time-outs callers give (seconds), long enough not to spin.
constexpr uint32_t kRetryMs = 15;

// The byte (at 2^62) appenders lock while they write: a file never grows that far.
constexpr DWORD kAppendTurnOffsetHigh = 0x40000000;

bool busy(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

}  // namespace

Handle file_lock(const char* path, uint32_t timeout_ms, const FileAccess* /*access*/) {
    if (!path || !*path) {
        record_error(kErrInvalidParameter);
        return 0;
    }
    const uint64_t start = tick_ms();
    for (;;) {
        if (!gate()) return 0;
        HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return from_native(h);
        DWORD error = GetLastError();
        if (!busy(error)) {
            record_os_error();
            return 0;
        }
        uint64_t waited = tick_ms() - start;
        if (timeout_ms != kInfinite && waited >= timeout_ms) {
            record_error(kErrWaitTimeout);
            return 0;
        }
        uint64_t left = timeout_ms == kInfinite ? kRetryMs : timeout_ms - waited;
        Sleep(static_cast<DWORD>(left < kRetryMs ? left : kRetryMs));
    }
}

bool file_unlock(Handle lock) {
    if (!lock) {
        record_error(kErrInvalidHandle);
        return false;
    }
    if (!gate()) return false;
    if (!CloseHandle(to_native(lock))) {
        record_os_error();
        return false;
    }
    return true;
}

bool file_append(const char* path, const void* data, std::size_t size) {
    if (!path || !*path || (!data && size)) {
        record_error(kErrInvalidParameter);
        return false;
    }
    // Append access without write access makes Windows put every WriteFile at the current end
    // of the file. Wine emulates that with a seek and a write, which another process can slip
    // between, so the writers also take turns on a lock far beyond any data: readers are never
    // blocked by it, and it is released with the handle if the writer dies.
    if (!gate()) return false;
    // A symbolic link (a reparse point) in the file's place is opened as itself and refused, not
    // followed to a file of its maker's choice; nor is a device or pipe written.
    HANDLE h = CreateFileA(path, GENERIC_READ | FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        record_os_error();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(h);
        record_error(kErrAccessDenied);
        return false;
    }
    OVERLAPPED turn{};
    turn.OffsetHigh = kAppendTurnOffsetHigh;
    bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    DWORD written = 0;
    bool ok = gate();
    if (ok && !WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr)) {
        record_os_error();
        ok = false;
    } else if (ok && written != size) {
        record_error(kErrDiskFull);
        ok = false;
    }
    if (locked) UnlockFileEx(h, 0, 1, 0, &turn);
    CloseHandle(h);
    return ok;
}

const void* null_dacl_security_attributes() {
    // A present but null DACL grants every access to everyone; built once, never changed.
    struct NullDacl {
        SECURITY_DESCRIPTOR sd;
        SECURITY_ATTRIBUTES sa;
        NullDacl() {
            InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
            SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
            sa.nLength = sizeof sa;
            sa.lpSecurityDescriptor = &sd;
            sa.bInheritHandle = FALSE;
        }
    };
    static const NullDacl attributes;
    return &attributes.sa;
}

bool set_create_access(uint32_t mode, const char* /*group*/) {
    // No group mode here: the objects keep the security attributes of their create call. The
    // mode is still checked, so a configuration reads the same on both systems.
    if ((mode & ~0777u) != 0 || (mode & 0600u) != 0600u) {
        record_error(kErrInvalidParameter);
        return false;
    }
    return true;
}

}  // namespace plat
