// Reading a password on Win32: from the console with echo off (restored on every path), or from
// standard input when it is not a console (a pipe in scripts and tests).
#include <cstdio>
#include <string>

#include "handles.h"

namespace plat {

bool read_secret(const char* prompt, std::string* out) {
    out->clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode);
    if (console) {
        std::fputs(prompt ? prompt : "", stderr);
        std::fflush(stderr);
        if (!SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
            win32::record_os_error();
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
    if (console) {
        SetConsoleMode(in, mode);
        std::fputs("\n", stderr);
    }
    if (!got) win32::record_error(38);  // ERROR_HANDLE_EOF
    return got;
}

}  // namespace plat
