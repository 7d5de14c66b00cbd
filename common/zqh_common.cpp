// libzqhcommon: the named directories of the [DIRS] section, the last error code and the
// security attributes for objects every process may open. Reads the configuration only
// through LibZQCCommon, so both libraries always agree on where it lives.
#include <cstring>
#include <string>

#include "platform.h"
#include "zqc.h"

namespace {

constexpr uint16_t kModuleId = 0x1001;  // this stand-in's own error records
constexpr uint32_t kErrFileNotFound = 2;
constexpr uint32_t kErrInvalidParameter = 87;
constexpr uint32_t kErrInsufficientBuffer = 122;
constexpr uint32_t kPathMax = 260;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "/x", "\x", "\\host\share" and "C:..." name a place of their own; anything else counts from
// the top directory. A drive letter is absolute on both systems: a relative reading of it
// would never name what the writer meant.
bool is_absolute(const std::string& p) {
    if (!p.empty() && is_separator(p[0])) return true;
    return p.size() >= 2 && p[1] == ':' &&
           ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

void strip_trailing_separators(std::string* path) {
    while (path->size() > 1 && is_separator(path->back())) {
        if (path->size() == 3 && (*path)[1] == ':') break;  // "C:\" stays the drive's root
        path->pop_back();
    }
}

// Records a failure of ZQHGetDirName: the caller records nothing of its own.
uint32_t dir_failure(uint32_t rc, const char* kind, const char* what, unsigned line) {
    std::string msg = std::string("<ZQH> directory ") + kind + what;
    _ZQCSetError(kModuleId, "zqh_common.cpp", line, rc, msg.c_str());
    return rc;
}

}  // namespace

extern "C" ZQH_COMMON_API uint32_t ZQHGetDirName(const char* kind, uint32_t size, char* out) {
    if (!kind || !*kind || !out) return kErrInvalidParameter;
    // The [DIRS] section as a key: a configuration that cannot be read (missing, unreadable, too
    // large, not a file) or that has no such section fails here, and the store's record says
    // which; only a kind missing from a section that was read is "not configured".
    ZQCKey key = 0;
    uint32_t rc = ZQCOpenRegistry(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "DIRS", nullptr, 0, &key);
    if (rc != 0) return rc;
    // No default: a directory kind that is not configured must fail, not name some guess.
    char value[kPathMax];
    uint32_t n = sizeof value;
    rc = ZQCGetRegistryString(key, kind, nullptr, value, &n);
    ZQCCloseRegistry(key);
    if (rc == 0 && n == sizeof value && value[n - 1] != '\0')
        return dir_failure(kErrInsufficientBuffer, kind, ": path too long", __LINE__);
    if (rc == 0 && value[0] == '\0') rc = kErrFileNotFound;
    if (rc != 0) return dir_failure(rc, kind, " not configured", __LINE__);
    std::string dir(value);
    if (!is_absolute(dir)) {
        char path[kPathMax];
        rc = ZQCGetZQTopDir(path, sizeof path);
        if (rc != 0) return dir_failure(rc, kind, ": top directory too long", __LINE__);
        rc = ZQCCatDir(path, dir.c_str(), sizeof path);
        if (rc != 0) return dir_failure(rc, kind, ": path too long", __LINE__);
        dir = path;
    }
    strip_trailing_separators(&dir);
    if (dir.size() + 1 > size) return dir_failure(kErrInsufficientBuffer, kind, ": path too long", __LINE__);
    std::memcpy(out, dir.c_str(), dir.size() + 1);
    return 0;
}

extern "C" ZQH_COMMON_API uint32_t ZQHGetError(void) {
    _ZQCErrorInfo info;
    std::memset(&info, 0, sizeof info);
    ZQCGetError(&info);
    return info.Code;
}

extern "C" ZQH_COMMON_API void* ZQHGetNullDaclSA(void) {
    // The platform builds it once and keeps it for the life of the process; callers only pass
    // it on to the create functions, which never write it.
    return const_cast<void*>(plat::null_dacl_security_attributes());
}
