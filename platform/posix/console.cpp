// Reading a password on POSIX: from the terminal with echo off (restored on every path), or
// from standard input when it is not a terminal (a pipe in scripts and tests).
#include <termios.h>

#include <cstdio>
#include <string>

#include "sys.h"

namespace plat {

bool read_secret(const char* prompt, std::string* out) {
    out->clear();
    const bool tty = ::isatty(STDIN_FILENO) == 1;
    struct termios old {};
    if (tty) {
        if (::tcgetattr(STDIN_FILENO, &old) != 0) {
            posix::record_errno();
            return false;
        }
        std::fputs(prompt ? prompt : "", stderr);
        std::fflush(stderr);
        struct termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
            posix::record_errno();
            return false;
        }
    }
    bool got = false;
    int c;
    while ((c = std::getchar()) != EOF) {
        got = true;
        if (c == '\n') break;
        out->push_back(static_cast<char>(c));
    }
    if (!out->empty() && out->back() == '\r') out->pop_back();
    if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    if (!got) posix::record_error(38);  // ERROR_HANDLE_EOF
    return got;
}

}  // namespace plat
