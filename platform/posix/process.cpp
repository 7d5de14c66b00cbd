// The computer's name and the identity of this process's executable on POSIX.
#include <cstring>
#include <string>

#include "sys.h"

namespace plat {

bool computer_name(char* buffer, uint32_t size) {
    char name[256];
    if (posix::sys::gethostname(name, sizeof name) != 0) {
        posix::record_errno();
        return false;
    }
    name[sizeof name - 1] = '\0';
    const std::size_t n = std::strlen(name);
    if (!buffer || n + 1 > size) {
        posix::record_error(111, ENAMETOOLONG);  // ERROR_BUFFER_OVERFLOW
        return false;
    }
    std::memcpy(buffer, name, n + 1);
    return true;
}

std::string executable_name() {
    char path[4096];
    const ssize_t n = posix::sys::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) {
        posix::record_errno();
        return std::string();
    }
    const std::string full(path, static_cast<std::size_t>(n));
    const std::size_t slash = full.rfind('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

bool is_equalizer_process() {
    const std::string name = executable_name();
    return name == "ZQHVarp" || name == "ZQHVarp.exe";
}

}  // namespace plat
