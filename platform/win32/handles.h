// Private pieces of the Win32 backend shared by its source files (and by lock.cpp and net.cpp):
// the conversion between plat::Handle and HANDLE, the one gate every system call passes, and the
// recorder of the thread's last error. Nothing outside platform/win32/ includes this header.
//
// How a backend function makes a system call:
//
//     if (!gate()) return 0;                   // fail_nth_call picked this call: error recorded
//     HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, full.c_str());
//     if (!h) {
//         record_os_error();                   // GetLastError() becomes last_error()
//         return 0;
//     }
//     return from_native(h);
//
// Rules:
//  - Every call that acquires something or can fail in a way the caller reports passes gate()
//    exactly once, so a test can make each step of a sequence fail in turn.
//  - Release calls (CloseHandle, UnmapViewOfFile, HeapFree, HeapDestroy) are not routed: a
//    release has no failure the caller could act on, and a test's cleanup must not leak the
//    object it checks for. ReleaseSemaphore and ReleaseMutex are routed: their 298 and 288 are
//    failures callers report.
//  - A failure the backend detects itself (a null handle, too many objects) is recorded with
//    record_error(code) and does not count as a call.
//  - Calls that cannot fail (GetCurrentThreadId, Sleep, the critical sections) are not routed.
//
// windows.h comes in lean (no winsock.h): net.cpp may include <winsock2.h> after this header.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

#include "platform.h"

namespace plat::win32 {

// On the 32-bit build a HANDLE is 32 bits wide and the conversion loses nothing. A 64-bit
// Windows build would need a handle table here; the shared records keep 32-bit handle fields.
static_assert(sizeof(HANDLE) == sizeof(Handle), "the Win32 backend expects 32-bit handles (i686)");

inline HANDLE to_native(Handle h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }
inline Handle from_native(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// Lets the next system call through (true), or, when fail_nth_call chose this call, records the
// chosen error as if the call had failed with it and returns false. The caller then returns its
// failure value without making the call.
bool gate();

// Records GetLastError() as the thread's last_error() and last_native_error(); returns it.
// Call right after the failing API call, before anything that could change GetLastError().
uint32_t record_os_error();

// After a successful CreateXxxA of a named object: records 183 when the object existed and was
// opened instead, else 0, so the caller's last_error() tells which it got (never a stale 183).
void record_create_result();

// Records `code` as the thread's last error (and as GetLastError(), so callers that use the
// Win32 API directly see the same number).
void record_error(uint32_t code);

}  // namespace plat::win32
