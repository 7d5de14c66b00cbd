// The product's top directory and the joining of directory names. Paths are kept as the user
// wrote them (Windows form with "\" or POSIX form with "/"); only the file layer turns them into
// native paths, so a configuration written for one system reads the same way on the other.
#include <cstring>

#include "platform.h"
#include "zqc.h"
#include "zqc_internal.h"

// The platform's default top directory, chosen by the build (common/CMakeLists.txt).
#ifndef ZQC_DEFAULT_TOP_DIR
#error "ZQC_DEFAULT_TOP_DIR must be defined by the build"
#endif

namespace zqc {

void strip_trailing_separators(std::string* path) {
    while (path->size() > 1 && is_separator(path->back())) {
        // "C:\" is the root of a drive; "C:" alone would mean the drive's current directory.
        if (path->size() == 3 && (*path)[1] == ':') break;
        path->pop_back();
    }
}

std::string top_dir() {
    std::string top = plat::env("ZQ_TOP");
    // An empty ZQ_TOP is treated as unset: "" would make every path relative to the caller's
    // working directory.
    if (top.empty()) top = ZQC_DEFAULT_TOP_DIR;
    strip_trailing_separators(&top);
    return top;
}

std::string join_path(const std::string& path, std::string_view sub) {
    // Extend the path in its own style; a bare drive ("C:") or a name without any separator
    // gets the separator of its system's form.
    char sep = '/';
    size_t last = path.find_last_of("/\\");
    if (last != std::string::npos)
        sep = path[last];
    else if (path.size() >= 2 && path[1] == ':')
        sep = '\\';
    std::string out = path;
    if (!out.empty() && !is_separator(out.back()) && !(sub.size() && is_separator(sub.front())))
        out += sep;
    out.append(sub);
    return out;
}

}  // namespace zqc

extern "C" ZQC_COMMON_API uint32_t ZQCGetZQTopDir(char* buffer, uint32_t size) {
    if (!buffer) return zqc::kErrInvalidParameter;
    std::string top = zqc::top_dir();
    if (top.size() + 1 > size) return zqc::kErrInsufficientBuffer;
    std::memcpy(buffer, top.c_str(), top.size() + 1);
    return zqc::kOk;
}

extern "C" ZQC_COMMON_API uint32_t ZQCCatDir(char* buffer, const char* sub, uint32_t size) {
    if (!buffer || !sub || size == 0) return zqc::kErrInvalidParameter;
    size_t have = 0;
    while (have < size && buffer[have]) ++have;
    if (have == size) return zqc::kErrInvalidParameter;  // the buffer holds no terminated path
    std::string joined = zqc::join_path(std::string(buffer, have), sub);
    // A path that does not fit leaves the buffer as it was: a cut path names another directory.
    if (joined.size() + 1 > size) return zqc::kErrInsufficientBuffer;
    std::memcpy(buffer, joined.c_str(), joined.size() + 1);
    return zqc::kOk;
}
