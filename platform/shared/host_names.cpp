// Host-name checks shared by both backends: pure text rules and the computer's own name.
#include "host_names.h"

#include <cstddef>

#include "platform.h"

namespace plat::shared {

bool equal_nocase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    // The loop stops at the end of the shorter string, so a mere prefix fails here: "local"
    // against "localhost" compares the terminator with 'h'.
    return *a == *b;
}

bool plausible_host_name(const char* host) {
    std::size_t n = 0;
    for (const char* p = host; *p; ++p, ++n) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_' || c == ':' || c == '%';
        // n counts the characters already accepted: the 253rd arrives with n = 252 and passes, the
        // 254th with n = 253 is refused.
        if (!ok || n >= 253) return false;
    }
    return n > 0;
}

bool names_this_machine(const char* host) {
    if (equal_nocase(host, "localhost")) return true;
    char self[256];
    // When computer_name fails, self is not read and the host counts as another machine.
    return computer_name(self, sizeof self) && equal_nocase(host, self);
}

bool answered_locally(const char* host, bool* answered) {
    if (!plausible_host_name(host)) {
        *answered = false;
        return true;
    }
    if (names_this_machine(host)) {
        *answered = true;
        return true;
    }
    // *answered is left untouched on this path, so it holds no answer after false.
    return false;
}

}  // namespace plat::shared
