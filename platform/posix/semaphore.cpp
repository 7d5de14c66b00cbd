// Named semaphores and mutexes on POSIX: both are POSIX named semaphores (sem_open).
//
// A POSIX semaphore has no maximum. A handle from semaphore_create keeps the maximum it was
// created with; one from semaphore_open takes the semaphore as binary (maximum 1), which is what
// every semaphore of the station is. A release finding the count at the maximum fails with 298,
// so a release that is not paired with a wait is caught instead of letting two holders in.
// (The check and the post are two steps: two releases racing on one count of 0 could both pass.
// The library's semaphores are released only by their holder, so that never happens there.)
//
// A mutex is a semaphore of initial count 1 plus the ownership kept in this process: the holding
// thread may take it again (each take needs a release), and any other thread's release fails
// with 288. Ownership is per process, shared by all handles of one mutex here.
// This file never removes an object except in the *_remove functions.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>

#include "access.h"
#include "sync.h"
#include "sys.h"

namespace plat {
namespace posix {
namespace {

// Before a wait sleeps in the kernel it polls the count, pausing longer after each look (1, 2,
// 4 ... at most kMaxBackoff pauses), for at most kSpinPauses pauses in all: a fraction of a
// millisecond. A holder that releases meanwhile hands over without either side entering the
// kernel (a sleeper would make every release a futex wake), and the growing pauses keep the
// waiters from taking the semaphore's cache line from the holder at every look, which is what
// makes a busy semaphore of many processes slow. Only a positive count is followed by an
// attempt to take it.
constexpr int kSpinPauses = 16384;
constexpr int kMaxBackoff = 256;

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The absolute CLOCK_MONOTONIC time `ms` from now, for sem_clockwait.
struct timespec deadline_after(uint32_t ms) {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// The mutex cores of this process by semaphore. An entry whose core has died is replaced.
struct MutexCores {
    std::mutex mutex;
    std::map<sem_t*, std::weak_ptr<MutexCore>> cores;
};

MutexCores& mutex_cores() {
    static MutexCores* m = new MutexCores;  // used by threads that may outlive static destruction
    return *m;
}

std::shared_ptr<MutexCore> core_of(sem_t* sem) {
    MutexCores& m = mutex_cores();
    std::lock_guard<std::mutex> lock(m.mutex);
    std::weak_ptr<MutexCore>& slot = m.cores[sem];
    std::shared_ptr<MutexCore> core = slot.lock();
    if (!core) {
        core = std::make_shared<MutexCore>(sem);
        slot = core;
    }
    return core;
}

// glibc keeps a named semaphore as the file /dev/shm/sem.<name without its "/">.
std::string semaphore_path(const std::string& full) { return "/dev/shm/sem." + full.substr(1); }

sem_t* create_semaphore(const std::string& full, unsigned initial, bool* existed) {
    *existed = false;
    sem_t* sem = sys::sem_create(full.c_str(), O_CREAT | O_EXCL, kCreateMode, initial);
    if (sem == SEM_FAILED && errno == EEXIST) {
        *existed = true;
        sem = sys::sem_open(full.c_str(), 0);
        // Looked at after the open, so the semaphore checked is the one opened (its name cannot
        // be replaced meanwhile by anyone but its owner: /dev/shm is sticky).
        if (sem != SEM_FAILED && !owned_by_caller_path(semaphore_path(full))) {
            ::sem_close(sem);
            return nullptr;
        }
    }
    if (sem == SEM_FAILED) {
        record_errno();
        return nullptr;
    }
    if (!*existed && !apply_create_access_path(semaphore_path(full))) {
        ::sem_close(sem);
        ::sem_unlink(full.c_str());
        return nullptr;
    }
    return sem;
}

sem_t* open_semaphore(const char* name) {
    sem_t* sem = sys::sem_open(object_name(name).c_str(), 0);
    if (sem == SEM_FAILED) {
        record_errno();
        return nullptr;
    }
    return sem;
}

bool remove_semaphore(const char* name) {
    if (sys::sem_unlink(object_name(name).c_str()) != 0) {
        record_errno();
        return false;
    }
    return true;
}

}  // namespace

// ---- the semaphores a thread uses ----------------------------------------------------------------

constinit thread_local RecentSemaphores t_recent;

namespace {

// The references that keep a thread's recent semaphores alive (apart from the plain copy the
// look-up reads, which needs neither an atomic operation nor the initialisation check of a
// thread-local object with a destructor).
//
// They are released at thread exit by a thread-specific key, not by a thread_local destructor:
// such a destructor registers the library with the C runtime and pins it, so that dlclose() of
// a program that ever took a semaphore would unload nothing. The key is deleted when the library
// is unloaded; a thread that outlives the unload then keeps its few references for ever, which
// costs a few bytes and never calls into unloaded code.
struct RecentOwners {
    std::shared_ptr<SemaphoreObject> object[RecentSemaphores::kSlots];
};
constinit thread_local RecentOwners* t_owners = nullptr;

void release_owners(void* owners) { delete static_cast<RecentOwners*>(owners); }

struct OwnersKey {
    pthread_key_t key{};
    bool made = false;
    OwnersKey() { made = ::pthread_key_create(&key, release_owners) == 0; }
    // Runs at unload (or exit) in the thread that unloads: its own references go at once.
    ~OwnersKey() {
        if (!made) return;
        made = false;
        ::pthread_setspecific(key, nullptr);
        release_owners(t_owners);
        t_owners = nullptr;
        ::pthread_key_delete(key);
    }
};
OwnersKey g_owners_key;

// The calling thread's references, made on first use; null when they cannot be kept (then the
// slots are not filled and every look-up takes the handle table's way).
RecentOwners* owners() {
    if (t_owners || !g_owners_key.made) return t_owners;
    auto* o = new (std::nothrow) RecentOwners;
    if (!o) return nullptr;
    if (::pthread_setspecific(g_owners_key.key, o) != 0) {
        delete o;
        return nullptr;
    }
    t_owners = o;
    return o;
}

void forget_recent() {
    for (RecentSemaphores::Slot& r : t_recent.slot) r = RecentSemaphores::Slot{0, nullptr};
    if (t_owners)
        for (auto& o : t_owners->object) o.reset();
}

}  // namespace

void remember_semaphore(Handle h, std::shared_ptr<SemaphoreObject> s) {
    const uint64_t closed = handles_closed();
    if (t_recent.closed != closed) {
        // A handle was closed since: let go of everything kept, it may have been one of these.
        forget_recent();
        t_recent.closed = closed;
    }
    RecentOwners* o = owners();
    if (!o) return;
    const unsigned i = t_recent.next++ % RecentSemaphores::kSlots;
    t_recent.slot[i] = RecentSemaphores::Slot{h, s.get()};
    o->object[i] = std::move(s);
}

// ---- taking ------------------------------------------------------------------------------------

Take semaphore_try(sem_t* sem) {
    if (sys::sem_trywait(sem) == 0) return Take::Taken;
    if (errno == EAGAIN || errno == EINTR) return Take::Busy;
    record_errno();
    return Take::Failed;
}

uint32_t semaphore_wait(sem_t* sem, uint32_t timeout_ms) {
    switch (semaphore_try(sem)) {
        case Take::Taken: return kWaitObject0;
        case Take::Failed: return kWaitFailed;
        case Take::Busy: break;
    }
    if (timeout_ms == 0) return wait_timed_out();
    struct timespec deadline = {};
    if (timeout_ms != kInfinite) deadline = deadline_after(timeout_ms);  // the spin counts against it
    for (int spent = 0, backoff = 1; spent < kSpinPauses; spent += backoff, backoff = std::min(2 * backoff, kMaxBackoff)) {
        for (int p = 0; p < backoff; ++p) cpu_pause();
        int value = 0;
        // A look, not a take: not a routed call.
        if (::sem_getvalue(sem, &value) != 0 || value <= 0) continue;
        switch (semaphore_try(sem)) {
            case Take::Taken: return kWaitObject0;
            case Take::Failed: return kWaitFailed;
            case Take::Busy: break;
        }
    }
    if (timeout_ms == kInfinite) {
        while (sys::sem_wait(sem) != 0) {
            if (errno == EINTR) continue;
            record_errno();
            return kWaitFailed;
        }
        return kWaitObject0;
    }
    while (sys::sem_clockwait(sem, &deadline) != 0) {
        if (errno == EINTR) continue;
        if (errno == ETIMEDOUT) return wait_timed_out();
        record_errno();
        return kWaitFailed;
    }
    return kWaitObject0;
}

Take mutex_try(MutexCore& m) {
    const uint32_t me = current_thread_id();
    if (m.owner.load() == me) {
        ++m.depth;
        return Take::Taken;
    }
    const Take t = semaphore_try(m.sem);
    if (t == Take::Taken) {
        m.owner.store(me);
        m.depth = 1;
    }
    return t;
}

uint32_t mutex_wait(MutexCore& m, uint32_t timeout_ms) {
    const uint32_t me = current_thread_id();
    // Only this thread ever stores its own id here, so the check needs no lock.
    if (m.owner.load() == me) {
        ++m.depth;
        return kWaitObject0;
    }
    const uint32_t r = semaphore_wait(m.sem, timeout_ms);
    if (r == kWaitObject0) {
        m.owner.store(me);
        m.depth = 1;
    }
    return r;
}

MutexCore::~MutexCore() {
    MutexCores& m = mutex_cores();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.cores.find(sem);
    if (it != m.cores.end() && it->second.expired()) m.cores.erase(it);
}

MutexObject::~MutexObject() {
    core.reset();  // before the sem_close that may unmap the semaphore the core names
    ::sem_close(sem);
}

}  // namespace posix

using posix::Kind;
using posix::record_errno;
using posix::record_error;
namespace sys = posix::sys;

// ---- semaphores --------------------------------------------------------------------------------

Handle semaphore_open(const char* name) {
    sem_t* sem = posix::open_semaphore(name);
    if (!sem) return 0;
    return posix::handle_insert(std::make_shared<posix::SemaphoreObject>(sem, 1));
}

Handle semaphore_create(const char* name, int32_t initial, int32_t maximum, const void* /*sa*/) {
    if (maximum < 1 || initial < 0 || initial > maximum || maximum > SEM_VALUE_MAX) {
        record_error(kErrInvalidParameter, EINVAL);
        return 0;
    }
    bool existed = false;
    sem_t* sem = posix::create_semaphore(object_name(name), static_cast<unsigned>(initial), &existed);
    if (!sem) return 0;
    Handle h = posix::handle_insert(std::make_shared<posix::SemaphoreObject>(sem, maximum));
    if (existed)
        record_error(kErrAlreadyExists, EEXIST);
    else
        record_error(0);
    return h;
}

bool semaphore_release(Handle sem) {
    posix::SemaphoreObject* s = posix::recent_semaphore(sem);
    if (!s) {
        auto found = posix::handle_find<posix::SemaphoreObject>(sem, Kind::Semaphore);
        if (!found) return false;
        s = found.get();
        posix::remember_semaphore(sem, std::move(found));
    }
    int value = 0;
    if (sys::sem_getvalue(s->sem, &value) != 0) {
        record_errno();
        return false;
    }
    if (value >= s->maximum) {
        record_error(kErrTooManyPosts, EOVERFLOW);
        return false;
    }
    if (sys::sem_post(s->sem) != 0) {
        record_errno();
        return false;
    }
    s->wakers.wake_all();
    return true;
}

bool semaphore_remove(const char* name) { return posix::remove_semaphore(name); }

// ---- mutexes -----------------------------------------------------------------------------------

namespace {

Handle insert_mutex(sem_t* sem) {
    return posix::handle_insert(std::make_shared<posix::MutexObject>(sem, posix::core_of(sem)));
}

}  // namespace

Handle mutex_open(const char* name) {
    sem_t* sem = posix::open_semaphore(name);
    return sem ? insert_mutex(sem) : 0;
}

Handle mutex_create(const char* name, const void* /*sa*/) {
    bool existed = false;
    sem_t* sem = posix::create_semaphore(object_name(name), 1, &existed);
    if (!sem) return 0;
    Handle h = insert_mutex(sem);
    if (existed)
        record_error(kErrAlreadyExists, EEXIST);
    else
        record_error(0);
    return h;
}

bool mutex_release(Handle mutex) {
    auto m = posix::handle_find<posix::MutexObject>(mutex, Kind::Mutex);
    if (!m) return false;
    posix::MutexCore& core = *m->core;
    if (core.owner.load() != current_thread_id()) {
        record_error(kErrNotOwner, EPERM);
        return false;
    }
    if (--core.depth > 0) return true;
    core.owner.store(0);
    if (sys::sem_post(core.sem) != 0) {
        record_errno();
        core.depth = 1;
        core.owner.store(current_thread_id());
        return false;
    }
    core.wakers.wake_all();
    return true;
}

bool mutex_remove(const char* name) { return posix::remove_semaphore(name); }

}  // namespace plat
