// Named semaphores, mutexes and events on Win32, the waits on them and the closing of handles.
//
// The kernel objects already behave as the layer promises: a semaphore released past its
// maximum fails with 298, a mutex is recursive and released by its owner only (else 288), and
// every object vanishes with its last handle, so the *_remove functions only succeed. Mappings,
// semaphores, mutexes and events share one namespace: creating a mutex under the name of an
// existing semaphore fails with 6 (invalid handle), where POSIX would keep them apart.
//
// A mutex left behind by a thread or process that ended while owning it is "abandoned"; the
// next wait still acquires it, and the waits here report that as an ordinary success
// (kWaitObject0 + i): the callers only ask whether they hold it. The data the lost owner protected
// may be half-written; a caller that cannot live with that must check the data itself.
#include <algorithm>
#include <string>

#include "handles.h"

namespace plat {
namespace {

using win32::from_native;
using win32::gate;
using win32::record_create_result;
using win32::record_error;
using win32::record_os_error;
using win32::to_native;

SECURITY_ATTRIBUTES* security(const void* sa) {
    // The record is only read by the create calls; their prototypes just lack the const.
    return const_cast<SECURITY_ATTRIBUTES*>(static_cast<const SECURITY_ATTRIBUTES*>(sa));
}

// Kernel name of an object to create: null (unnamed, private to the process) for a null or
// empty name, else the prefixed name kept in `full`.
const char* create_name(const char* name, std::string* full) {
    if (!name || !*name) return nullptr;
    *full = object_name(name);
    return full->c_str();
}

// The handle from a create call; see record_create_result().
Handle created(HANDLE h) {
    if (!h) {
        record_os_error();
        return 0;
    }
    record_create_result();
    return from_native(h);
}

Handle opened(HANDLE h) {
    if (h) return from_native(h);
    record_os_error();
    return 0;
}

bool succeeded(BOOL ok) {
    if (ok) return true;
    record_os_error();
    return false;
}

// Turns the result of WaitForSingleObject/WaitForMultipleObjects over `count` objects into the
// layer's: abandoned counts as acquired, a time-out is recorded as 258.
uint32_t wait_result(DWORD r, uint32_t count) {
    if (r < WAIT_OBJECT_0 + count) return r - WAIT_OBJECT_0;
    if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) return kWaitObject0 + (r - WAIT_ABANDONED_0);
    if (r == WAIT_TIMEOUT) {
        record_error(kErrWaitTimeout);
        return kWaitTimeout;
    }
    record_os_error();
    return kWaitFailed;
}

// The result of a wait that fail_nth_call chose: a chosen 258 reads as a time-out.
uint32_t injected_wait_result() { return last_error() == kErrWaitTimeout ? kWaitTimeout : kWaitFailed; }

}  // namespace

// ---- semaphores -------------------------------------------------------------------------------

Handle semaphore_open(const char* name) {
    const std::string full = object_name(name);
    if (!gate()) return 0;
    return opened(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, full.c_str()));
}

Handle semaphore_create(const char* name, int32_t initial, int32_t maximum, const void* sa) {
    std::string full;
    const char* kernel_name = create_name(name, &full);
    if (!gate()) return 0;
    return created(CreateSemaphoreA(security(sa), initial, maximum, kernel_name));
}

bool semaphore_release(Handle sem) {
    if (!gate()) return false;
    return succeeded(ReleaseSemaphore(to_native(sem), 1, nullptr));
}

bool semaphore_remove(const char*) { return true; }

void semaphore_spin_yields_while(const std::atomic<uint32_t>*) {}

uint32_t semaphore_wait_unless(Handle sem, uint32_t timeout_ms, const std::atomic<uint32_t>* flag) {
    const uint64_t start = tick_ms();
    for (;;) {
        uint32_t slice = 1;
        if (timeout_ms != kInfinite) {
            const uint64_t waited = tick_ms() - start;
            slice = waited >= timeout_ms ? 0 : static_cast<uint32_t>(std::min<uint64_t>(1, timeout_ms - waited));
        }
        const uint32_t r = wait_one(sem, slice);
        if (r != kWaitTimeout || slice == 0 || (flag && flag->load(std::memory_order_acquire) != 0)) return r;
    }
}

void semaphore_wake_flag_waiters() {}

// ---- mutexes ----------------------------------------------------------------------------------

Handle mutex_open(const char* name) {
    const std::string full = object_name(name);
    if (!gate()) return 0;
    return opened(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, full.c_str()));
}

Handle mutex_create(const char* name, const void* sa) {
    std::string full;
    const char* kernel_name = create_name(name, &full);
    if (!gate()) return 0;
    // Not owned on creation: the creator takes it with a wait like everyone else.
    return created(CreateMutexA(security(sa), FALSE, kernel_name));
}

bool mutex_release(Handle mutex) {
    if (!gate()) return false;
    return succeeded(ReleaseMutex(to_native(mutex)));
}

bool mutex_remove(const char*) { return true; }

bool mutex_adopt(Handle) {
    // The system hands a dead holder's mutex to the next waiter (WAIT_ABANDONED) by itself.
    set_last_error(kErrInvalidParameter);
    return false;
}

bool mutex_freed_at_holder_death() { return true; }

// ---- events -----------------------------------------------------------------------------------

Handle event_open(const char* name) {
    const std::string full = object_name(name);
    if (!gate()) return 0;
    // Inheritable, as the library has always opened it.
    return opened(OpenEventA(EVENT_ALL_ACCESS, TRUE, full.c_str()));
}

Handle event_create(const char* name, bool manual_reset, bool initially_set, const void* sa) {
    std::string full;
    const char* kernel_name = create_name(name, &full);
    if (!gate()) return 0;
    return created(CreateEventA(security(sa), manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE, kernel_name));
}

bool event_set(Handle event) {
    if (!gate()) return false;
    return succeeded(SetEvent(to_native(event)));
}

bool event_reset(Handle event) {
    if (!gate()) return false;
    return succeeded(ResetEvent(to_native(event)));
}

bool event_remove(const char*) { return true; }

bool event_still_published(Handle) { return true; }

// ---- waits and handles ------------------------------------------------------------------------

uint32_t wait_one(Handle object, uint32_t timeout_ms) {
    if (!gate()) return injected_wait_result();
    return wait_result(WaitForSingleObject(to_native(object), timeout_ms), 1);
}

uint32_t wait_any(const Handle* objects, uint32_t count, uint32_t timeout_ms) {
    if (!objects || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        record_error(kErrInvalidParameter);
        return kWaitFailed;
    }
    HANDLE native[MAXIMUM_WAIT_OBJECTS];
    for (uint32_t i = 0; i < count; ++i) native[i] = to_native(objects[i]);
    if (!gate()) return injected_wait_result();
    return wait_result(WaitForMultipleObjects(count, native, FALSE, timeout_ms), count);
}

bool close_handle(Handle object) {
    return succeeded(CloseHandle(to_native(object)));
}

}  // namespace plat
