// The computer's name, the identity of this process's executable and whether another process
// still runs, on POSIX.
#include <signal.h>

#include <cstdio>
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

bool process_exists(uint32_t pid) {
    if (pid == 0 || pid > 0x7FFFFFFFu) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    // A process that has ended but whose parent has not collected it yet still answers kill():
    // its state in /proc says so ("Z", or "X" while it goes).
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    std::FILE* f = std::fopen(path, "r");
    if (!f) return errno != ENOENT;
    char line[512];
    const std::size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // "pid (name) S ...": the name may hold blanks and parentheses, the state follows the last ')'.
    const char* close = std::strrchr(line, ')');
    if (!close || close[1] != ' ') return true;
    return close[2] != 'Z' && close[2] != 'X';
}

bool is_equalizer_process() {
    const std::string name = executable_name();
    return name == "ZQHVarp" || name == "ZQHVarp.exe";
}

}  // namespace plat
