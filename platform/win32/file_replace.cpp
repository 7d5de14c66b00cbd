// Replacing a whole file in one step on Win32: write beside, FlushFileBuffers, MoveFileEx with
// replace and write-through. A crash or a full disk at any point leaves either the old file or
// the new one, never a mixture, and a failure leaves no stray file beside the old one. A writer
// killed before its move leaves its new file; the next replace of the same file removes it.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "handles.h"

namespace plat {
namespace {

using win32::gate;
using win32::record_error;
using win32::record_os_error;

std::atomic<uint32_t> g_replace_serial{0};

// This computer's name as it appears in the names of new files: letters, digits and "-" only,
// so the name splits back at its dots.
const std::string& host_tag() {
    static const std::string tag = [] {
        char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = sizeof name;
        std::string t;
        if (GetComputerNameA(name, &size))
            for (const char* p = name; *p && t.size() < 32; ++p)
                if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-')
                    t.push_back(*p);
        return t.empty() ? std::string("host") : t;
    }();
    return tag;
}

// Removes the new files that writers of `path` on this computer left when they were killed
// before their move (<path>.<host>.<pid>.<serial>.new of a process that is gone). A name of
// another computer (a share) is left alone: its process cannot be asked.
void remove_stale(const std::string& path) {
    const std::string::size_type slash = path.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string prefix = path.substr(dir.size()) + "." + host_tag() + ".";
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((path + "." + host_tag() + ".*.new").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    const uint32_t self = process_id();
    do {
        const std::string name = found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (name.size() <= prefix.size() + 4 || _strnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
        const std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        const std::string::size_type dot = rest.find('.');
        if (dot == std::string::npos || dot == 0 || rest.find_first_not_of("0123456789.") != std::string::npos) continue;
        const unsigned long pid = std::strtoul(rest.substr(0, dot).c_str(), nullptr, 10);
        if (pid == 0 || pid == self || process_exists(static_cast<uint32_t>(pid))) continue;
        DeleteFileA((dir + name).c_str());
    } while (FindNextFileA(h, &found));
    FindClose(h);
}

}  // namespace

bool file_replace(const char* path, const void* data, std::size_t size, const FileAccess* /*access*/) {
    if (!path || !*path || (!data && size)) {
        record_error(kErrInvalidParameter);
        return false;
    }
    remove_stale(path);
    const std::string tmp = std::string(path) + "." + host_tag() + "." + std::to_string(process_id()) + "." +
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
