// ZQHVarp passwd-line USER: makes the line of the password file that the plant source holds for
// a user, so that no source, repository or command line ever holds a password. The password is
// read from the terminal without echo (or from standard input), digested as the library checks
// it (the user name's first 16 characters followed by the password) and forgotten.
#include <cstdio>
#include <cstring>

#include "passwd_line.h"
#include "platform.h"
#include "security.h"
#include "varp.h"
#include "zqc.h"

namespace kv {

int cmd_passwd_line(const std::string& user) {
    if (user.empty() || user.size() > 16 || user.find(':') != std::string::npos ||
        static_cast<signed char>(user[0]) <= ' ') {
        std::fprintf(stderr, "ZQHVarp: a user name of 1 to 16 characters, without \":\" and not beginning with a blank\n");
        return kExitUsage;
    }
    std::string pw;
    if (!plat::read_secret("password: ", &pw)) {
        std::fprintf(stderr, "ZQHVarp: no password given (terminal or standard input)\n");
        return kExitUsage;
    }
    // The library checks a password as a C string: one with a NUL would be checked as what
    // comes before it, so its line would let in a far shorter password.
    if (pw.find('\0') != std::string::npos) {
        volatile char* q = pw.data();
        for (size_t i = 0; i < pw.size(); ++i) q[i] = 0;
        std::fprintf(stderr, "ZQHVarp: a password cannot contain a NUL byte\n");
        return kExitUsage;
    }
    bool ok = pw.size() <= OD_PASSWD_MAX;
    unsigned char text[1024] = {};
    char digest[33] = {};
    if (ok) {
        std::memcpy(text, user.data(), user.size());
        std::memcpy(text + user.size(), pw.data(), pw.size());
        ok = OdiGetPassword(2, text, reinterpret_cast<unsigned char*>(digest), 32) == 0;
    }
    volatile char* p = pw.data();
    for (size_t i = 0; i < pw.size(); ++i) p[i] = 0;
    volatile unsigned char* t = text;
    for (size_t i = 0; i < sizeof text; ++i) t[i] = 0;
    if (!ok) {
        std::fprintf(stderr, "ZQHVarp: a password of at most %d characters\n", OD_PASSWD_MAX);
        return kExitUsage;
    }
    std::printf("%s:%s:%d\n", user.c_str(), digest, static_cast<int>(ZQCTime(nullptr)));
    return kExitOk;
}

}  // namespace kv
