// Files on Win32: the system's own paths, the Win32 file calls, and fopen for streams.
//
// Windows numbers come from the calls themselves (CopyFileA gives 2, 3 or 112 as they happen).
// The streams of file_open are the one C runtime part here: they report through errno, and a
// failure is also recorded as a Windows number so last_error() holds one after every failure of
// the layer.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "handles.h"

namespace plat {
namespace {

using win32::gate;
using win32::record_error;
using win32::record_os_error;

// The Windows number for an errno the C runtime sets without a Windows error behind it.
uint32_t windows_error_of_errno(int err) {
    switch (err) {
        case ENOENT: return kErrFileNotFound;
        case EMFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
        case EACCES: return kErrAccessDenied;
        case EBADF: return kErrInvalidHandle;
        case ENOMEM: return kErrNotEnoughMemory;
        case ENOSPC: return kErrDiskFull;
        case EEXIST: return kErrAlreadyExists;
        case EINVAL: return kErrInvalidParameter;
        default: return 31;  // ERROR_GEN_FAILURE
    }
}

// The errno that stands for an injected Windows number, so a failed fopen looks like one.
int errno_of_windows_error(uint32_t code) {
    switch (code) {
        case kErrFileNotFound:
        case kErrPathNotFound: return ENOENT;
        case 4: return EMFILE;
        case kErrAccessDenied: return EACCES;
        case kErrInvalidHandle: return EBADF;
        case kErrNotEnoughMemory: return ENOMEM;
        case kErrDiskFull: return ENOSPC;
        case 80:  // ERROR_FILE_EXISTS
        case kErrAlreadyExists: return EEXIST;
        case kErrInvalidParameter: return EINVAL;
        default: return EIO;
    }
}

// Reading: only a file on disk. A device ("NUL", "COM1", a console) or a pipe may wait for a
// writer on every read while the reader holds a station-wide semaphore; the handle is checked,
// not the name, so nothing can be swapped in between.
std::FILE* open_regular_for_reading(const char* path, const char* mode) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const uint32_t code = GetLastError();
        record_error(code);
        // A directory is refused with 5 as the runtime's open refuses it.
        errno = errno_of_windows_error(code);
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        record_error(kErrAccessDenied);
        errno = EACCES;
        return nullptr;
    }
    const int flags = _O_RDONLY | (std::strchr(mode, 'b') ? _O_BINARY : _O_TEXT);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        CloseHandle(h);
        record_error(kErrNotEnoughMemory);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (!f) {
        const int err = errno;
        _close(fd);  // closes the handle too
        record_error(windows_error_of_errno(err));
        errno = err;
    }
    return f;
}

bool succeeded(BOOL ok) {
    if (ok) return true;
    record_os_error();
    return false;
}

}  // namespace

std::FILE* file_open(const char* path, const char* mode) {
    // The C runtime aborts the process on a null argument instead of failing.
    if (!path || !mode) {
        record_error(kErrInvalidParameter);
        errno = EINVAL;
        return nullptr;
    }
    if (!gate()) {
        errno = errno_of_windows_error(last_error());
        return nullptr;
    }
    if (mode[0] == 'r' && !std::strchr(mode, '+')) return open_regular_for_reading(path, mode);
    SetLastError(ERROR_SUCCESS);
    std::FILE* f = std::fopen(path, mode);
    if (!f) {
        const int err = errno;
        // The runtime's CreateFile leaves the precise number (2 or 3, 32 sharing violation);
        // a failure found by the runtime itself (a bad mode) leaves none.
        const uint32_t code = GetLastError();
        record_error(code ? code : windows_error_of_errno(err));
        errno = err;
    }
    return f;
}

bool file_exists(const char* path) {
    if (!gate()) return false;
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        record_os_error();
        return false;
    }
    return true;
}

int64_t file_size(const char* path) {
    if (!gate()) return -1;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        record_os_error();
        return -1;
    }
    // A directory has no size of its own; opening one as a file is refused with 5.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        record_error(kErrAccessDenied);
        return -1;
    }
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool file_copy(const char* src, const char* dst) {
    if (!gate()) return false;
    return succeeded(CopyFileA(src, dst, FALSE));
}

bool file_delete(const char* path) {
    if (!gate()) return false;
    return succeeded(DeleteFileA(path));
}

bool file_status(const char* /*path*/, FileStatus* /*out*/) {
    record_error(50);  // ERROR_NOT_SUPPORTED
    return false;
}

bool file_make_writable(const char* path) {
    if (!gate()) return false;
    return succeeded(SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL));
}

bool directory_create(const char* path) {
    if (!gate()) return false;
    return succeeded(CreateDirectoryA(path, nullptr));
}

bool temp_file_name(const char* dir, const char* prefix, std::string* path) {
    if (!path) {
        record_error(kErrInvalidParameter);
        return false;
    }
    // GetTempFileNameA keeps the first three characters of the prefix and adds four hex digits
    // and ".tmp"; with 0 as the unique number it creates the file, so the name is ours.
    char buf[MAX_PATH];
    if (!gate()) return false;
    if (GetTempFileNameA(dir, prefix ? prefix : "", 0, buf) == 0) {
        record_os_error();
        return false;
    }
    *path = buf;
    return true;
}

// Directories there are guarded by their access lists, which the caller's rights already
// reflect: there is no owner to compare.
bool path_owned_by_other_user(const char* path, bool* other) {
    if (!gate()) return false;
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        record_os_error();
        return false;
    }
    if (other) *other = false;
    return true;
}

// ---- positioned reads -----------------------------------------------------------------------

ReadHandle read_file_open(const char* path) {
    if (!path) {
        record_error(kErrInvalidParameter);
        errno = EINVAL;
        return kNoFile;
    }
    if (!gate()) {
        errno = errno_of_windows_error(last_error());
        return kNoFile;
    }
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const uint32_t code = GetLastError();
        record_error(code);
        errno = errno_of_windows_error(code);
        return kNoFile;
    }
    // Only a file on disk: a device or a pipe may wait for a writer on every read.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        record_error(kErrAccessDenied);
        errno = EACCES;
        return kNoFile;
    }
    return reinterpret_cast<ReadHandle>(h);
}

int64_t read_file_size(ReadHandle f) {
    LARGE_INTEGER size;
    if (f == kNoFile || !GetFileSizeEx(reinterpret_cast<HANDLE>(f), &size)) {
        const uint32_t code = f == kNoFile ? static_cast<uint32_t>(kErrInvalidHandle) : static_cast<uint32_t>(GetLastError());
        record_error(code);
        errno = errno_of_windows_error(code);
        return -1;
    }
    return static_cast<int64_t>(size.QuadPart);
}

int64_t read_file_at(ReadHandle f, void* dst, std::size_t size, uint64_t offset) {
    if (f == kNoFile) {
        record_error(kErrInvalidHandle);
        errno = EBADF;
        return -1;
    }
    auto* p = static_cast<char*>(dst);
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        const uint64_t o = offset + done;
        at.Offset = static_cast<DWORD>(o);
        at.OffsetHigh = static_cast<DWORD>(o >> 32);
        const std::size_t rest = size - done;
        const DWORD want = rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest);
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(f), p + done, want, &got, &at)) {
            const uint32_t code = GetLastError();
            if (code == ERROR_HANDLE_EOF) break;
            record_error(code);
            errno = errno_of_windows_error(code);
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

void read_file_close(ReadHandle f) {
    if (f != kNoFile) CloseHandle(reinterpret_cast<HANDLE>(f));
}

bool open_files_allow_replacement() { return false; }

}  // namespace plat
