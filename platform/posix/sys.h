// Private to the POSIX backend (and to lock.cpp and net.cpp beside it): the one gate every system
// call of the backend passes, the table of routed calls, and the recorder of the thread's last
// error. Nothing outside platform/posix/ includes this header.
//
// How a backend function makes a system call:
//
//     int fd = sys::shm_open(full.c_str(), O_RDWR, 0);   // may be failed by fail_nth_call
//     if (fd < 0) {
//         record_errno();          // errno (or the injected error) becomes last_error()
//         return 0;
//     }
//
// A call the table lacks is routed by hand:
//
//     if (!gate()) { record_errno(); return false; }
//     int r = ::flock(fd, LOCK_EX | LOCK_NB);
//
// Rules:
//  - Every call that acquires something or can fail in a way the caller reports passes the gate
//    exactly once, so a test can make each step of a sequence fail in turn.
//  - Release calls (close, munmap, sem_close) and the futex calls are not routed: a release has
//    no failure the caller could act on, a futex wake cannot fail and the errors of a futex wait
//    (EAGAIN, EINTR, ETIMEDOUT) are its ordinary results.
//  - A failure the backend detects itself (bad handle, bad argument) is recorded with
//    record_error() and does not count as a call.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace plat::posix {

// fail_nth_call state of a thread: routed calls still to let through, the last one failing
// (0 = off), the failing calls still to come after the first, and the injected number of the
// call the gate has just failed, for record_errno() (cleared by the next call through the gate,
// so a stale one never reaches an unrelated failure).
struct GateState {
    uint32_t calls_to_failure = 0;
    uint32_t injected_error = 0;
    uint32_t repeat_failures = 0;
    uint32_t pending_injected = 0;
};
extern constinit thread_local GateState t_gate;
bool gate_armed();

// Lets the next system call through (true). When fail_nth_call chose this call it returns false
// with errno set to EIO and the chosen Windows number
// pending for record_errno(); the caller then fails as if the call had failed. The semaphore
// calls of every query pass here: the test support costs a look at two numbers when it is off.
inline bool gate() {
    GateState& g = t_gate;
    g.pending_injected = 0;
    if (g.calls_to_failure == 0 && g.repeat_failures == 0) return true;
    return gate_armed();
}

// The Windows error number for an errno value. One table for the whole backend:
//   ENOENT, ENXIO -> 2; ENOTDIR -> 3; EMFILE, ENFILE -> 4; EACCES, EPERM, EROFS, EISDIR -> 5;
//   EBADF -> 6; ENOMEM -> 8; EXDEV -> 17; ENOSYS, ENOTSUP -> 50; EINVAL -> 87; ENOSPC, EDQUOT -> 112;
//   EBUSY -> 170; EEXIST -> 183; ENAMETOOLONG -> 206; EFBIG -> 223; EAGAIN, ETIMEDOUT -> 258;
//   EOVERFLOW -> 298; EINTR -> 995; EIO -> 1117; ECONNREFUSED -> 1225; ENETUNREACH -> 1231;
//   EHOSTUNREACH -> 1232; anything else -> 31 (ERROR_GEN_FAILURE).
uint32_t windows_error(int err);

// Records the failure of the routed call just made: errno becomes last_native_error() and its
// Windows number last_error(), or the injected number when the gate failed the call. A missing
// entry (ENOENT) is reported as `enoent_as`: 2 for the object itself, 3 where it means that a
// directory on the way is missing.
void record_errno(uint32_t enoent_as = kErrFileNotFound);
// The same for an error number returned rather than left in errno (pthread_create).
void record_errno_value(int err, uint32_t enoent_as = kErrFileNotFound);
// Records a failure the backend found itself: `code` as last_error(), `native` (an errno value
// or 0) as last_native_error().
void record_error(uint32_t code, int native = 0);

// The table of routed system calls: each is the system call behind the gate.
namespace sys {

inline int shm_open(const char* name, int flags, mode_t mode) { return gate() ? ::shm_open(name, flags, mode) : -1; }
inline int shm_unlink(const char* name) { return gate() ? ::shm_unlink(name) : -1; }
inline int open(const char* path, int flags, mode_t mode = 0) { return gate() ? ::open(path, flags, mode) : -1; }
inline int fstat(int fd, struct stat* st) { return gate() ? ::fstat(fd, st) : -1; }
inline int stat(const char* path, struct stat* st) { return gate() ? ::stat(path, st) : -1; }
inline int ftruncate(int fd, off_t size) { return gate() ? ::ftruncate(fd, size) : -1; }
inline int fchmod(int fd, mode_t mode) { return gate() ? ::fchmod(fd, mode) : -1; }
inline int fchown(int fd, uid_t owner, gid_t group) { return gate() ? ::fchown(fd, owner, group) : -1; }
inline int chmod(const char* path, mode_t mode) { return gate() ? ::chmod(path, mode) : -1; }
// The one kind of view this backend makes: the whole object, shared, read-write.
inline void* mmap_shared(std::size_t size, int fd) {
    return gate() ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
}
inline ssize_t read(int fd, void* buf, std::size_t n) { return gate() ? ::read(fd, buf, n) : -1; }
inline ssize_t pread(int fd, void* buf, std::size_t n, off_t off) { return gate() ? ::pread(fd, buf, n, off) : -1; }
inline ssize_t write(int fd, const void* buf, std::size_t n) { return gate() ? ::write(fd, buf, n) : -1; }
inline int unlink(const char* path) { return gate() ? ::unlink(path) : -1; }
inline int mkdir(const char* path, mode_t mode) { return gate() ? ::mkdir(path, mode) : -1; }
inline ssize_t readlink(const char* path, char* buf, std::size_t n) { return gate() ? ::readlink(path, buf, n) : -1; }
inline int gethostname(char* buf, std::size_t n) { return gate() ? ::gethostname(buf, n) : -1; }
inline std::FILE* fopen(const char* path, const char* mode) { return gate() ? std::fopen(path, mode) : nullptr; }
inline void* calloc(std::size_t n, std::size_t size) { return gate() ? std::calloc(n, size) : nullptr; }

inline sem_t* sem_open(const char* name, int flags) { return gate() ? ::sem_open(name, flags) : SEM_FAILED; }
inline sem_t* sem_create(const char* name, int flags, mode_t mode, unsigned value) {
    return gate() ? ::sem_open(name, flags, mode, value) : SEM_FAILED;
}
inline int sem_unlink(const char* name) { return gate() ? ::sem_unlink(name) : -1; }
inline int sem_post(sem_t* s) { return gate() ? ::sem_post(s) : -1; }
inline int sem_trywait(sem_t* s) { return gate() ? ::sem_trywait(s) : -1; }
inline int sem_wait(sem_t* s) { return gate() ? ::sem_wait(s) : -1; }
inline int sem_clockwait(sem_t* s, const struct timespec* deadline) {
    return gate() ? ::sem_clockwait(s, CLOCK_MONOTONIC, deadline) : -1;
}
inline int sem_getvalue(sem_t* s, int* value) { return gate() ? ::sem_getvalue(s, value) : -1; }

// Returns the error number like pthread_create itself.
inline int pthread_create(pthread_t* t, void* (*start)(void*), void* arg) {
    return gate() ? ::pthread_create(t, nullptr, start, arg) : errno;
}

}  // namespace sys
}  // namespace plat::posix
