// Access of kept objects and of files on Windows: objects keep the security attributes of their
// create call and files the access lists of their directory, so there is nothing to give them.
#include "handles.h"

namespace plat {

bool object_apply_access(ObjectKind, const char*) { return true; }

bool object_group(ObjectKind, const char*, std::string*) {
    win32::record_error(kErrNotSupported);
    return false;
}

bool path_apply_access(const char*, uint32_t) { return true; }

}  // namespace plat
