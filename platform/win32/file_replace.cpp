// Replacing a whole file in one step on Win32: write beside, FlushFileBuffers, MoveFileEx with
// replace and write-through. A crash or a full disk at any point leaves either the old file or
// the new one, never a mixture, and a failure leaves no stray file beside the old one.
#include <atomic>
#include <string>

#include "handles.h"

namespace plat {
namespace {

using win32::gate;
using win32::record_error;
using win32::record_os_error;

std::atomic<uint32_t> g_replace_serial{0};

}  // namespace

bool file_replace(const char* path, const void* data, std::size_t size, const FileAccess* /*access*/) {
    if (!path || !*path || (!data && size)) {
        record_error(kErrInvalidParameter);
        return false;
    }
    const std::string tmp = std::string(path) + "." + std::to_string(process_id()) + "." +
                            std::to_string(g_replace_serial.fetch_add(1)) + ".new";
    if (!gate()) return false;
    HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        record_os_error();
        return false;
    }
    bool ok = true;
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    while (ok && left > 0) {
        DWORD chunk = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!gate()) {
            ok = false;
            break;
        }
        if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) {
            record_os_error();
            ok = false;
            break;
        }
        p += written;
        left -= written;
    }
    if (ok) {
        if (!gate()) {
            ok = false;
        } else if (!FlushFileBuffers(h)) {
            record_os_error();
            ok = false;
        }
    }
    CloseHandle(h);
    if (ok) {
        if (!gate()) {
            ok = false;
        } else if (!MoveFileExA(tmp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            record_os_error();
            ok = false;
        }
    }
    if (!ok) {
        DWORD keep = GetLastError();
        DeleteFileA(tmp.c_str());
        SetLastError(keep);
        return false;
    }
    return true;
}

bool file_set_hidden(const char* path) {
    if (!path) {
        record_error(kErrInvalidParameter);
        return false;
    }
    if (!gate()) return false;
    if (!SetFileAttributesA(path, FILE_ATTRIBUTE_HIDDEN)) {
        record_os_error();
        return false;
    }
    return true;
}

}  // namespace plat
