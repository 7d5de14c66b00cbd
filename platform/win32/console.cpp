// Reading a password on Win32: from the console with echo off (restored on every path), or from
// standard input when it is not a console (a pipe in scripts and tests).
//
// Echo stays off only while the password is typed. Ctrl-C, Ctrl-Break or closing the console
// meanwhile would end the program with the console still silent, so a control handler puts the
// mode back first and lets the event go on to the handler the program had.
#include <cstdio>
#include <string>

#include "handles.h"

namespace plat {
namespace {

HANDLE g_input = nullptr;
DWORD g_saved_mode = 0;
volatile LONG g_restore = 0;

BOOL WINAPI restore_console(DWORD) {
    if (InterlockedExchange(&g_restore, 0)) SetConsoleMode(g_input, g_saved_mode);
    return FALSE;  // not handled: the event ends the program as before
}

}  // namespace

bool read_secret(const char* prompt, std::string* out) {
    out->clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode);
    if (console) {
        std::fputs(prompt ? prompt : "", stderr);
        std::fflush(stderr);
        g_input = in;
        g_saved_mode = mode;
        InterlockedExchange(&g_restore, 1);
        SetConsoleCtrlHandler(restore_console, TRUE);
        if (!SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
            win32::record_os_error();
            InterlockedExchange(&g_restore, 0);
            SetConsoleCtrlHandler(restore_console, FALSE);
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
        InterlockedExchange(&g_restore, 0);
        SetConsoleMode(in, mode);
        SetConsoleCtrlHandler(restore_console, FALSE);
        std::fputs("\n", stderr);
    }
    if (!got) win32::record_error(38);  // ERROR_HANDLE_EOF
    return got;
}

}  // namespace plat
