// The thread's last error of the Win32 backend and the gate that every system call passes.
//
// GetLastError() is itself per thread, but any later API call (a log write, the C runtime, a
// successful call that clears it) may change it; the layer keeps its own copy, written only
// when one of its calls fails (or when a create reports whether the object existed).
// The gate lets a test make the n-th following system call of the thread fail, to check that
// every step of a sequence fails cleanly; it must never change what an ordinary call does.
#include "handles.h"

namespace plat {
namespace {

thread_local uint32_t t_last_error = 0;
thread_local uint32_t t_native_error = 0;

// fail_nth_call state: calls still to let through before the chosen one (0 = off).
thread_local uint32_t t_calls_to_failure = 0;
thread_local uint32_t t_injected_error = 0;
thread_local uint32_t t_repeat_failures = 0;  // failing calls still to come after the first

}  // namespace

namespace win32 {

bool gate() {
    if (t_calls_to_failure == 0) {
        if (t_repeat_failures == 0) return true;
        --t_repeat_failures;
    } else if (--t_calls_to_failure != 0) {
        return true;
    }
    record_error(t_injected_error);
    return false;
}

uint32_t record_os_error() {
    const uint32_t code = GetLastError();
    t_last_error = code;
    t_native_error = code;
    return code;
}

void record_create_result() {
    record_error(GetLastError() == ERROR_ALREADY_EXISTS ? uint32_t{kErrAlreadyExists} : 0u);
}

void record_error(uint32_t code) {
    t_last_error = code;
    t_native_error = code;
    SetLastError(code);
}

}  // namespace win32

uint32_t last_error() { return t_last_error; }

void set_last_error(uint32_t code) { win32::record_error(code); }

uint32_t last_native_error() { return t_native_error; }

void fail_nth_call(uint32_t n, uint32_t error, uint32_t times) {
    t_calls_to_failure = n;
    t_repeat_failures = n && times ? times - 1 : 0;
    t_injected_error = error;
}

}  // namespace plat
