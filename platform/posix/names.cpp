// Names of kernel objects, environment variables and paths on POSIX.
//
// POSIX names a shared-memory object or semaphore with one leading "/" and no other: a "/" or
// "\" inside the name (the Windows names use "\" for namespaces such as "Global\") becomes "_".
// Paths arrive with the "\" separators of the Windows build; the file functions of this backend
// read them through native_path().
#include <cstdlib>
#include <string>

#include "sys.h"

namespace plat {

const char* backend_name() { return "posix"; }

std::string env(const char* name, const char* fallback) {
    const char* value = name && *name ? std::getenv(name) : nullptr;
    if (value) return value;
    return fallback ? fallback : "";
}

void set_env(const char* name, const char* value) {
    if (!name || !*name) return;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

std::string object_name(const char* name) {
    // Read every time: tests (and tools) change the prefix while the process runs.
    std::string full = "/" + env("ZQ_IPC_PREFIX");
    for (const char* p = name ? name : ""; *p; ++p) full += (*p == '/' || *p == '\\') ? '_' : *p;
    return full;
}

std::string native_path(const char* path) {
    std::string in = path ? path : "";
    std::string out;
    std::size_t start = 0;
    if (in.size() >= 2 && in[0] == '\\' && in[1] == '\\') {
        // "\\host\share\rest": the network share as mounted under the product's top directory.
        out = env("ZQ_TOP", "/var/opt/zq");
        while (!out.empty() && out.back() == '/') out.pop_back();
        out += "/net/";
        // A host or share name comes from configuration or from other stations: a "." or ".."
        // part must not lead out of net/, so it is renamed to a part that never exists.
        std::string part;
        auto flush = [&](bool separator) {
            out += (part == "." || part == "..") ? std::string("%invalid%") : part;
            if (separator) out += '/';
            part.clear();
        };
        for (std::size_t i = 2; i < in.size(); ++i) {
            if (in[i] == '\\' || in[i] == '/') flush(true);
            else part += in[i];
        }
        flush(false);
        return out;
    }
    for (std::size_t i = start; i < in.size(); ++i) out += in[i] == '\\' ? '/' : in[i];
    return out;
}

}  // namespace plat
