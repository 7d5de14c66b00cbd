// Reading a password on POSIX: from the terminal with echo off (restored on every path), or
// from standard input when it is not a terminal (a pipe in scripts and tests).
//
// Echo stays off only while the password is typed. A signal that ends the program meanwhile
// (Ctrl-C, a kill, a hang-up) would leave the operator's terminal silent, so those signals
// first restore the terminal and then do what they would have done.
#include <signal.h>
#include <termios.h>

#include <cstdio>
#include <string>

#include "sys.h"

namespace plat {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal as it was before echo went off; read by the handler, so set before it runs.
struct termios g_saved {};
volatile sig_atomic_t g_restore = 0;
struct sigaction g_previous[sizeof kEndingSignals / sizeof kEndingSignals[0]];

void restore_and_raise(int sig) {
    if (g_restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_restore = 0;
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
        if (kEndingSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
    ::raise(sig);  // delivered when the handler returns, with the handler the program had
}

// The handlers for the time echo is off: installed before it goes off, removed after it is back.
class EchoGuard {
public:
    explicit EchoGuard(const struct termios& saved) {
        g_saved = saved;
        g_restore = 1;
        struct sigaction sa {};
        sa.sa_handler = restore_and_raise;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
            ::sigaction(kEndingSignals[i], nullptr, &g_previous[i]);
            // A signal the program ignores stays ignored: it does not end the program.
            if (g_previous[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &sa, nullptr);
        }
    }
    ~EchoGuard() {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
        g_restore = 0;
        for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
            if (g_previous[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
    }
    EchoGuard(const EchoGuard&) = delete;
    EchoGuard& operator=(const EchoGuard&) = delete;
};

bool read_line(std::string* out) {
    bool got = false;
    int c;
    while ((c = std::getchar()) != EOF) {
        got = true;
        if (c == '\n') break;
        out->push_back(static_cast<char>(c));
    }
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return got;
}

}  // namespace

bool read_secret(const char* prompt, std::string* out) {
    out->clear();
    bool got = false;
    if (::isatty(STDIN_FILENO) == 1) {
        struct termios old {};
        if (::tcgetattr(STDIN_FILENO, &old) != 0) {
            posix::record_errno();
            return false;
        }
        std::fputs(prompt ? prompt : "", stderr);
        std::fflush(stderr);
        struct termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        EchoGuard guard(old);
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
            posix::record_errno();
            return false;
        }
        got = read_line(out);
    } else {
        got = read_line(out);
    }
    if (!got) posix::record_error(38);  // ERROR_HANDLE_EOF
    return got;
}

}  // namespace plat
