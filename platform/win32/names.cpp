// Names of kernel objects, environment variables and paths on Win32.
//
// Kernel object names are the prefix and the name as given: Windows keeps mappings, semaphores,
// mutexes and events in one namespace, and a "\" in a name selects a namespace ("Global\..."),
// so the name is never rewritten here. Paths are the system's own and pass unchanged.
#include <cstdlib>
#include <string>
#include <vector>

#include "handles.h"

namespace plat {

const char* backend_name() { return "win32"; }

std::string env(const char* name, const char* fallback) {
    const std::string unset = fallback ? fallback : "";
    if (!name || !*name) return unset;
    // A set but empty variable also returns 0: only ERROR_ENVVAR_NOT_FOUND means unset.
    std::vector<char> buf(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableA(name, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? unset : std::string();
        // Too small: n is the size needed, terminating NUL included.
        if (n >= buf.size()) {
            buf.resize(n + 1);
            continue;
        }
        return std::string(buf.data(), n);
    }
}

void set_env(const char* name, const char* value) {
    if (!name || !*name) return;
    // Both copies: the process's (GetEnvironmentVariable) and the C runtime's (getenv).
    SetEnvironmentVariableA(name, value);
    _putenv_s(name, value ? value : "");
}

std::string object_name(const char* name) {
    // Read every time: tests (and tools) change the prefix while the process runs.
    std::string full = env("ZQ_IPC_PREFIX");
    if (name) full += name;
    return full;
}

std::string native_path(const char* path) { return path ? path : ""; }

}  // namespace plat
