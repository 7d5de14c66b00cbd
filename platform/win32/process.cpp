// Threads, the running process, other processes and this computer on Win32.
//
// The layer's thread functions use the C calling convention while CreateThread wants WINAPI
// (stdcall on i686), so every thread starts in a trampoline that owns the start record.
//
// When this code lives in a DLL, each thread it starts holds a reference to the DLL and ends
// with FreeLibraryAndExitThread: a FreeLibrary while such a thread runs (the library's watcher)
// leaves the DLL loaded instead of unmapping the code the thread runs, and the unload handler
// never has to wait for a thread under the loader lock. The thread's own end gives the
// reference back.
#include <cctype>
#include <new>
#include <string>
#include <vector>

#include "handles.h"

namespace plat {
namespace {

using win32::from_native;
using win32::gate;
using win32::record_error;
using win32::record_os_error;

struct ThreadStart {
    ThreadMain main;
    void* arg;
    HMODULE module;  // the reference the thread holds, or null (code in the executable)
};

DWORD WINAPI thread_trampoline(LPVOID param) {
    ThreadStart* start = static_cast<ThreadStart*>(param);
    const ThreadStart copy = *start;
    delete start;
    const DWORD rc = copy.main(copy.arg);
    if (copy.module) FreeLibraryAndExitThread(copy.module, rc);
    return rc;
}

// A new reference to the DLL holding this code; null when the code is the executable's.
HMODULE pin_own_module() {
    const auto address = reinterpret_cast<LPCWSTR>(&thread_trampoline);
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            address, &self) ||
        self == GetModuleHandleW(nullptr))
        return nullptr;
    HMODULE pinned = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &pinned) ? pinned : nullptr;
}

// Full path of the main executable ("" when it cannot be had).
std::string module_path() {
    std::vector<char> buf(MAX_PATH);
    // GetModuleFileNameA truncates silently when the buffer is too small: grow until it fits.
    while (buf.size() <= 32768) {
        const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::string();
        if (n < buf.size()) return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
    return std::string();
}

std::string base_name(const std::string& path) {
    const std::string::size_type slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_name(const std::string& a, const char* b) {
    std::string::size_type i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

}  // namespace

Handle thread_start(ThreadMain main, void* arg, uint32_t* thread_id) {
    if (!main) {
        record_error(kErrInvalidParameter);
        return 0;
    }
    ThreadStart* start = new (std::nothrow) ThreadStart{main, arg, nullptr};
    if (!start) {
        record_error(kErrNotEnoughMemory);
        return 0;
    }
    if (!gate()) {
        delete start;
        return 0;
    }
    start->module = pin_own_module();
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, thread_trampoline, start, 0, &id);
    if (!h) {
        record_os_error();
        if (start->module) FreeLibrary(start->module);
        delete start;
        return 0;
    }
    if (thread_id) *thread_id = id;
    return from_native(h);
}

void at_fork(void (*)(), void (*)(), void (*)()) {}

void thread_raise_priority() {
    // Best effort, as on POSIX: a thread left at normal priority still works, only later.
    if (!gate()) return;
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) record_os_error();
}

uint32_t current_thread_id() { return GetCurrentThreadId(); }

uint32_t process_id() { return GetCurrentProcessId(); }

bool process_exists(uint32_t pid) {
    if (pid == 0) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) {
        // No such process: invalid parameter. Anything else (access denied) means it is there.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    // A process object outlives its process while handles to it remain: it is signalled then.
    const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return !ended;
}

void sleep_ms(uint32_t ms) { Sleep(ms); }

uint64_t tick_ms() { return GetTickCount64(); }

bool computer_name(char* buffer, uint32_t size) {
    if (!gate()) return false;
    DWORD n = size;
    if (!GetComputerNameA(buffer, &n)) {
        record_os_error();
        return false;
    }
    return true;
}

bool is_equalizer_process() {
    // The main executable is one of the process's modules, found by its name with ".exe"; the
    // path of the main executable also catches a program started under "ZQHVarp" without it.
    if (GetModuleHandleA("ZQHVarp.exe")) return true;
    const std::string name = base_name(module_path());
    return same_name(name, "ZQHVarp") || same_name(name, "ZQHVarp.exe");
}

std::string executable_name() { return base_name(module_path()); }

}  // namespace plat
