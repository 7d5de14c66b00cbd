// Private to the POSIX backend (and to lock.cpp beside it): the process-wide table that turns
// the 32-bit plat::Handle values into the backend's objects. Nothing outside platform/posix/
// includes this header.
//
// A kind of object is a class derived from Object whose destructor releases what the object
// holds (closes its descriptor, unmaps its block). The table keeps objects by shared_ptr, so a
// thread still waiting on an object when another thread closes its handle keeps it alive until
// the wait returns; the release happens when the last user lets go.
//
// How a backend file adds a kind (lock.cpp, for example):
//
//     struct FileLockObject final : Object {
//         explicit FileLockObject(int f) : Object(Kind::FileLock), fd(f) {}
//         ~FileLockObject() override { ::close(fd); }
//         int fd;
//     };
//     Handle h = handle_insert(std::make_shared<FileLockObject>(fd));   // 0: error recorded
//     auto lock = handle_find<FileLockObject>(h, Kind::FileLock);       // null: 6 recorded
//     handle_erase(h);                                                  // false: 6 recorded
//
// close_handle() erases any kind, so a lock whose handle is closed is released by its destructor.
// All functions are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform.h"

namespace plat::posix {

enum class Kind : uint8_t {
    Mapping = 1,
    Semaphore,
    Mutex,
    Event,
    Thread,
    Heap,
    FileLock,
};

struct Object {
    explicit Object(Kind k) : kind(k) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;
    // Runs in the child of a fork, whose only thread that is: locks and lists of waiting threads
    // that the parent's other threads had are made new (those threads do not exist here).
    virtual void renew_after_fork() {}
    const Kind kind;
};

// Enters `object` in the table and returns its new handle. Handle values are never 0 and are not
// reused while the process runs, so a stale handle fails with 6 instead of reaching another object.
Handle handle_insert(std::shared_ptr<Object> object);

// The object of `h`, or null (and last_error() 6) when `h` is not a handle of this process.
std::shared_ptr<Object> handle_find(Handle h);

// The object of `h` when it is of kind `kind`, else null and last_error() 6.
template <class T>
std::shared_ptr<T> handle_find(Handle h, Kind kind);

// Removes `h` from the table; the object is released when its last user lets go. False and
// last_error() 6 for an unknown handle.
bool handle_erase(Handle h);

// How many handles have been closed so far. A thread that keeps an object it looked up compares
// this before using it again: any close since makes it look the handle up anew.
extern std::atomic<uint64_t> g_handles_closed;
inline uint64_t handles_closed() { return g_handles_closed.load(std::memory_order_acquire); }

// Records last_error() 6; used by handle_find.
void record_invalid_handle();

template <class T>
std::shared_ptr<T> handle_find(Handle h, Kind kind) {
    std::shared_ptr<Object> object = handle_find(h);
    if (!object) return nullptr;
    if (object->kind != kind) {
        record_invalid_handle();
        return nullptr;
    }
    return std::static_pointer_cast<T>(std::move(object));
}

}  // namespace plat::posix
