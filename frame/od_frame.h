// The calling frame and the error recorder that every module of the library uses.
//
// Every exported function is written as
//     OD_API int OdSomething(_Kelt*, args) { return od_frame([&] { return something(args); }); }
// or, when the frame itself takes a named semaphore around the worker,
//     return od_frame<OdSem::System>([&] { ... });
// and every failure as
//     return od_fail(OD_ERR_STATION, "<KELT> StnNo == 0");
// so that the critical section, the semaphore and the one error record per failure are written
// in exactly one place.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <type_traits>

#include "frame.h"

// Seconds and handles of the OS layer are reached through platform.h; subsystem code never
// includes a system header.
#include "platform.h"

// ---- errors ---------------------------------------------------------------------------------

// Where a failure is recorded: the file and line of the call, taken at the call site through a
// default argument. The compiler built-ins serve every compiler the project is built with (a
// std::source_location needs compiler support that the fuzzing build's clang lacks).
struct OdWhere {
    const char* file = "";
    unsigned ln = 0;
    static constexpr OdWhere current(const char* f = __builtin_FILE(), unsigned l = __builtin_LINE()) { return {f, l}; }
    constexpr const char* file_name() const { return file; }
    constexpr unsigned line() const { return ln; }
};

// The source module name recorded with an error: the file's base name.
const char* od_module_name(const char* path);

// Records one error as the calling thread's last error, with this library's module identifier
// (or `module`), the calling file's name and line.
void od_record(uint32_t code, const char* message, OdWhere where = OdWhere::current(),
               uint16_t module = OD_MODULE_ID);

// Records the failure and returns -1 (int workers) or null (pointer workers).
inline int od_fail(uint32_t code, const char* message, OdWhere where = OdWhere::current()) {
    od_record(code, message, where);
    return -1;
}
inline std::nullptr_t od_fail_null(uint32_t code, const char* message,
                                   OdWhere where = OdWhere::current()) {
    od_record(code, message, where);
    return nullptr;
}
// A failed platform call: the code is the platform's last error, the message names the call.
inline int od_fail_os(const char* message, OdWhere where = OdWhere::current()) {
    od_record(plat::last_error(), message, where);
    return -1;
}
inline void od_record_os(const char* message, OdWhere where = OdWhere::current(),
                         uint16_t module = OD_MODULE_ID) {
    od_record(plat::last_error(), message, where, module);
}

// The "not found" message of a name that is a fixed-width field of a caller's record (an
// identifier of 12 characters, a class name of 16): OdiMakeErrMsg with at most `width`
// characters of `field`, which need not be terminated.
void od_make_field_msg(char* dst, const char* prefix, const char* field, size_t width);

// Writes a line to the product's error log, naming the calling file and line.
void od_error_log(const char* text, OdWhere where = OdWhere::current());

// ---- the critical section -------------------------------------------------------------------

plat::CriticalSection* od_cs();

// Set by the watcher from the moment it has seen the change event until it has remapped. While
// it is set, a thread that is not already inside the section waits for the remap before it
// enters: without that, a busy process's threads take the section back one after another and
// the watcher's tries to enter it fail for a long time.
extern std::atomic<uint32_t> od_change_pending;
// How deep the calling thread is inside Od_CSection through the library's own entries (it holds
// the section once, however deep).
extern constinit thread_local uint32_t od_cs_depth;
// Waits while a change is pending (unless this thread holds the section some other way).
void od_yield_to_change();

// Set in the child of a fork: the child has no watcher, so the first entry to the section
// starts one (and remaps when a change was on its way at the fork).
extern std::atomic<bool> od_fork_pending;
void od_resume_after_fork();

// A thread already inside (through these) only counts: the section is its already.
inline void od_cs_enter() {
    if (od_cs_depth == 0) {
        if (od_change_pending.load(std::memory_order_acquire) != 0) od_yield_to_change();
        plat::cs_enter(od_cs());
        if (od_fork_pending.load(std::memory_order_relaxed)) od_resume_after_fork();
    }
    ++od_cs_depth;
}
inline void od_cs_leave() {
    if (--od_cs_depth == 0) plat::cs_leave(od_cs());
}

// Holds Od_CSection for its scope.
class OdCsGuard {
public:
    OdCsGuard() { od_cs_enter(); }
    ~OdCsGuard() { od_cs_leave(); }
    OdCsGuard(const OdCsGuard&) = delete;
    OdCsGuard& operator=(const OdCsGuard&) = delete;
};

// ---- named semaphores of the frame ----------------------------------------------------------

enum class OdSem { None, System, History, General };

// Take and release the semaphore guarding an area; results are recorded by the lock functions
// and not looked at here: a query goes on when its semaphore could not be taken. A semaphore the
// library has not obtained (never opened, or closed) is not waited for, so the query's own
// error, not a failed wait, is what the caller finds recorded.
// `frame_entry`: the lock is the first step of an exported call (nothing read yet, no other
// semaphore held), so while it waits it may leave the critical section to a pending change and
// come back.
bool od_sem_lock(OdSem sem, OdWhere where, bool frame_entry = false);
void od_sem_free(OdSem sem);

// The general semaphore for a tag search, which hands it to its caller: the calling thread enters
// Od_CSection first and stays inside it until its OdiSemFree, so the record the search returns
// stays mapped and unchanged (the watcher cannot remap meanwhile) until the caller releases it.
// False (and the section left again) when the semaphore was not taken.
bool od_search_lock(const char* module, unsigned line);

// Reads how long a semaphore waiter waits before it looks whether the holder recorded in the
// manager table is still alive ([KELT] SemCheckMs); called at open.
void od_read_sem_check_ms();

// Holds a named semaphore for its scope (inside the critical section).
class OdSemGuard {
public:
    explicit OdSemGuard(OdSem sem, OdWhere where = OdWhere::current(), bool frame_entry = false)
        : sem_(sem), held_(od_sem_lock(sem, where, frame_entry)) {}
    ~OdSemGuard() {
        if (held_) od_sem_free(sem_);
    }
    OdSemGuard(const OdSemGuard&) = delete;
    OdSemGuard& operator=(const OdSemGuard&) = delete;

private:
    OdSem sem_;
    bool held_;
};

// What an exported function returns when its body threw: -1 for a signed result, null for a
// pointer, false, or a zero value of any other type.
template <class T>
inline T od_failure_value() {
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
        return nullptr;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return static_cast<T>(-1);
    } else {
        return T{};
    }
}

// Records the exception being handled (called inside a catch block): an allocation failure as
// "not enough memory" (8), anything else as a parameter error naming the exception. Out of line,
// so the exported functions' code names no exception type (a Windows DLL would export the type
// information of every exception type its exported functions catch).
void od_record_current_exception(OdWhere where) noexcept;

// Runs the body of an exported function and keeps every C++ exception inside the library: the
// callers are C programs, and an exception unwinding into their frames ends the process. The
// failure is recorded as the caller's last error and the function returns `failure`.
// Used directly by exported functions that do not take the critical section, or whose failure
// value is not the usual one.
template <class Worker, class R>
inline R od_guarded_as(R failure, Worker&& worker, OdWhere where = OdWhere::current()) noexcept {
    try {
        return worker();
    } catch (...) {
        od_record_current_exception(where);
    }
    return failure;
}

// The same with the usual failure value (-1, null, false), or nothing for a void body.
template <class Worker>
inline auto od_guarded(Worker&& worker, OdWhere where = OdWhere::current()) noexcept
    -> decltype(worker()) {
    using R = decltype(worker());
    if constexpr (std::is_void_v<R>) {
        try {
            worker();
        } catch (...) {
            od_record_current_exception(where);
        }
    } else {
        return od_guarded_as<Worker, R>(od_failure_value<R>(), static_cast<Worker&&>(worker), where);
    }
}

// Set by the watcher while the publication this process had opened is withdrawn and no new one
// has been opened in its place: nothing is mapped, and a call that fails meanwhile says so.
extern std::atomic<bool> od_unpublished;
// Records "no database" (OD_ERR_NODATA) as the reason of the calling thread's failure.
void od_record_unpublished(OdWhere where);

// A failed result while no database is published: the reason recorded is that one, whatever the
// body found missing.
template <class R>
inline R od_note_unpublished(R result, OdWhere where) {
    if constexpr (std::is_pointer_v<R> || (std::is_integral_v<R> && std::is_signed_v<R>)) {
        if (od_unpublished.load(std::memory_order_relaxed) && result == od_failure_value<R>())
            od_record_unpublished(where);
    }
    return result;
}

// The calling frame: enter the critical section, take the frame's semaphore if it has one,
// run the worker, release, leave, and return the worker's result unchanged. The guards are
// inside od_guarded, so an exception leaves the section and the semaphore released.
template <OdSem Sem = OdSem::None, class Worker>
inline auto od_frame(Worker&& worker, OdWhere where = OdWhere::current()) noexcept
    -> decltype(worker()) {
    using R = decltype(worker());
    return od_guarded(
        [&]() -> R {
            OdCsGuard cs;
            if constexpr (Sem != OdSem::None) {
                OdSemGuard sem(Sem, where, true);
                if constexpr (std::is_void_v<R>)
                    worker();
                else
                    return od_note_unpublished(worker(), where);
            } else {
                if constexpr (std::is_void_v<R>)
                    worker();
                else
                    return od_note_unpublished(worker(), where);
            }
        },
        where);
}

// True when the current project is open (bit OD_PROJECT_OPEN of the handle's flags).
inline bool od_project_open() { return (od->Flags & OD_PROJECT_OPEN) != 0; }

// ---- library life ---------------------------------------------------------------------------

// Load and unload of the library, called by the entry point of the shared library (and by
// tests, which link the library's code directly).
// `open_database` false leaves the library unopened (tests open it themselves).
void OdiLibraryAttach(void* module, bool open_database = true);
void OdiLibraryDetach();
// The private heap of the configuration strings.
plat::Handle od_heap();
