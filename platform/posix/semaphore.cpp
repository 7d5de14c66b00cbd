// Named semaphores and mutexes on POSIX: both are POSIX named semaphores (sem_open).
//
// A POSIX semaphore has no maximum. A handle from semaphore_create keeps the maximum it was
// created with; one from semaphore_open takes the semaphore as binary (maximum 1), which is what
// every semaphore of the station is. A release finding the count at the maximum fails with 298,
// so a release that is not paired with a wait is caught instead of letting two holders in (the
// check and the post are one compare-and-swap).
//
// A mutex is a semaphore of initial count 1 plus the ownership kept in this process: the holding
// thread may take it again (each take needs a release), and any other thread's release fails
// with 288. Ownership is per process, shared by all handles of one mutex here.
// This file never removes an object except in the *_remove functions.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <map>
#include <new>
#include <string>

#include "access.h"
#include "sync.h"
#include "sys.h"

namespace plat {
namespace posix {
namespace {

// How a wait that finds the count 0 goes on. The three semaphores of the station are taken
// around every query by every process, many thousands of times a second, and held for well
// under a microsecond, so the wait is built for that:
//
//  - One waiter at a time spins: the one whose compare-and-swap put its stamp into the
//    semaphore's spinner word (a spare word of glibc's 32-byte sem_t that glibc leaves zero).
//    It looks at the count with growing pauses up to kLookPauses apart (about 10 us here),
//    for at most kSpinPauses pauses, then sleeps. Looks so far apart let the holder take the
//    semaphore again many times in a row while its lines are in its cache; each hand-over
//    between processes moves several written lines (the count, the holder record, the
//    statistics) and costs more than the search itself.
//  - Every other waiter looks a few times and sleeps in the kernel, as glibc's sem_wait does
//    (same sleeper count, same futex word, so glibc's own waiters and posters interoperate).
//  - A post wakes a sleeper only when no spinner is there to take the count: that spinner
//    takes it, or clears its stamp and looks again before it sleeps (both sides order their
//    store before their load, so one of them sees the other). Every kWakeEvery-th post that
//    skipped its wake wakes a sleeper anyway, so sleepers get their turns (a woken waiter
//    spins like the spinner).
//  - A spinner that died, or was preempted long, leaves a stamp that goes stale after
//    kStaleMs; stale stamps count as no spinner.
//
// Measured with bench_processes (8 processes on 8 CPUs, medians of five): the earlier wait,
// where every waiter spun up to a third of a millisecond, gave 3.8 M searches/s at 2.1 us of
// CPU each (a variation of 29% between runs); sleeping after a few microseconds with a wake at
// every post, as glibc does, 1.6 M/s at 4.7 us; this 6.0 M/s at 0.6 us (13%), and at 16
// processes on 11 CPUs 4.7 M/s at 1.1 us against 3.3 M/s at 3.4 us. It also leaves the other
// processors free: a reload's watchers run at once instead of waiting behind spinning waiters
// for the end of their time slice.
constexpr int kLookPauses = 512;
constexpr int kSpinPauses = 16384;
constexpr int kGlancePauses = 4;
constexpr uint32_t kWakeEvery = 2048;
constexpr uint32_t kStaleMs = 20;
constexpr uint64_t kSleeper = uint64_t{1} << kSleepersShift;

std::atomic<const std::atomic<uint32_t>*> g_spin_yield_flag{nullptr};

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The spinner's stamp: the coarse monotonic clock in milliseconds, never 0. The coarse clock
// is read without a system call in a few nanoseconds, which a post can afford.
inline uint32_t stamp_now() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u) | 1u;
}
inline bool fresh(uint32_t stamp, uint32_t now) { return stamp != 0 && now - stamp <= kStaleMs + 1; }

}  // namespace

// Called by a post that found sleepers.
void wake_one_sleeper(sem_t* sem) {
    auto* g = reinterpret_cast<GlibcSem*>(sem);
    // The post's count before the look at the spinner, against the spinner's clearing of its
    // stamp before its look at the count.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint32_t spinner = std::atomic_ref<uint32_t>(g->spinner).load(std::memory_order_seq_cst);
    if (spinner != 0 && fresh(spinner, stamp_now()) &&
        (std::atomic_ref<uint32_t>(g->skipped).fetch_add(1, std::memory_order_relaxed) + 1) % kWakeEvery != 0)
        return;
    const int op = FUTEX_WAKE | (g->private_flag ^ FUTEX_PRIVATE_FLAG);
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&g->data), op, 1, nullptr, nullptr, 0);
}

namespace {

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

namespace {

// Why a wait ended.
enum class Look { Taken, Busy, Flagged };

// Looks at the count for up to `pauses` pauses (growing pauses between looks, a plain load per
// look, a compare-and-swap only on a positive count). `flag`: a nonzero value ends the looking.
Look look(std::atomic_ref<uint64_t> word, int pauses, const std::atomic<uint32_t>* flag) {
    const std::atomic<uint32_t>* yield_flag = g_spin_yield_flag.load(std::memory_order_relaxed);
    for (int spent = 0, pause = 1; spent < pauses; spent += pause, pause = std::min(2 * pause, kLookPauses)) {
        if (flag && flag->load(std::memory_order_relaxed) != 0) return Look::Flagged;
        // While the process's reload is pending its watcher may need this processor.
        if (pause == kLookPauses && yield_flag && yield_flag->load(std::memory_order_relaxed) != 0)
            ::sched_yield();
        else
            for (int p = 0; p < pause; ++p) cpu_pause();
        uint64_t d = word.load(std::memory_order_relaxed);
        while ((d & kCountMask) != 0)
            if (word.compare_exchange_weak(d, d - 1, std::memory_order_acquire, std::memory_order_relaxed)) return Look::Taken;
    }
    return Look::Busy;
}

// One spell of looking before a sleep (or after a wake): as the spinner if the spinner word is
// free (or stale) or the waiter was just woken, else a glance.
Look look_spell(sem_t* sem, bool woken, const std::atomic<uint32_t>* flag) {
    auto* g = reinterpret_cast<GlibcSem*>(sem);
    std::atomic_ref<uint32_t> spinner(g->spinner);
    const uint32_t mine = stamp_now();
    uint32_t seen = spinner.load(std::memory_order_relaxed);
    const bool spins = !fresh(seen, mine) && spinner.compare_exchange_strong(seen, mine, std::memory_order_seq_cst);
    const Look r = look(sem_word(sem), spins || woken ? kSpinPauses : kGlancePauses, flag);
    if (spins) {
        uint32_t expected = mine;
        spinner.compare_exchange_strong(expected, 0, std::memory_order_seq_cst);
    }
    return r;
}

// The futex wake bits of this process's sleepers: a post wakes any sleeper (all bits), the
// raiser of a wait's flag only those with its process's bit (and the few other processes that
// share the bit, which look and sleep again).
inline uint32_t process_bit() { return 2u << (process_id() % 31); }

// The semaphore the waiter of semaphore_wait_unless sleeps on, for semaphore_wake_flag_waiters
// (a wake sent to a semaphore nobody sleeps on any more only costs a system call).
std::atomic<sem_t*> g_flag_sleep{nullptr};

// glibc's sleep: on the count word while it is 0, shared or private as the semaphore says,
// until woken or the absolute CLOCK_MONOTONIC `deadline` (null: none). 0 or the errno.
int futex_sleep(sem_t* sem, const struct timespec* deadline) {
    auto* g = reinterpret_cast<GlibcSem*>(sem);
    const int op = FUTEX_WAIT_BITSET | (g->private_flag ^ FUTEX_PRIVATE_FLAG);
    if (::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&g->data), op, 0, deadline, nullptr, 1u | process_bit()) == 0) return 0;
    return errno;
}

bool passed(const struct timespec& deadline) {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec > deadline.tv_sec || (t.tv_sec == deadline.tv_sec && t.tv_nsec >= deadline.tv_nsec);
}

// The wait after a try that found the count 0. `flag`: see semaphore_wait_unless.
uint32_t wait_busy(sem_t* sem, uint32_t timeout_ms, const std::atomic<uint32_t>* flag) {
    if (timeout_ms == 0) return wait_timed_out();
    struct timespec deadline = {};
    if (timeout_ms != kInfinite) deadline = deadline_after(timeout_ms);  // the looks count against it
    const struct timespec* until = timeout_ms == kInfinite ? nullptr : &deadline;
    auto word = sem_word(sem);
    bool woken = false;
    for (;;) {
        switch (look_spell(sem, woken, flag)) {
            case Look::Taken: return kWaitObject0;
            case Look::Flagged: return wait_timed_out();
            case Look::Busy: break;
        }
        // The one routed step of a wait that sleeps, as sem_wait was.
        if (!woken && !gate()) {
            record_errno();
            return kWaitFailed;
        }
        if (flag) g_flag_sleep.store(sem, std::memory_order_seq_cst);
        // Counted as a sleeper from here until taken or given up; a count seen now is taken
        // with the same compare-and-swap that leaves the sleepers.
        uint64_t d = word.fetch_add(kSleeper, std::memory_order_seq_cst) + kSleeper;
        int e = 0;
        for (;;) {
            if ((d & kCountMask) != 0) {
                if (word.compare_exchange_weak(d, d - 1 - kSleeper, std::memory_order_acquire, std::memory_order_relaxed)) return kWaitObject0;
                continue;
            }
            if (flag && flag->load(std::memory_order_seq_cst) != 0) {
                e = 0;  // not the EAGAIN of a sleep that found the count changed
                break;
            }
            e = futex_sleep(sem, until);
            if (e != EAGAIN) break;  // the count changed before the sleep: look again
            d = word.load(std::memory_order_relaxed);
        }
        if (flag) {
            sem_t* expected = sem;
            g_flag_sleep.compare_exchange_strong(expected, nullptr);
        }
        // Woken, timed out, interrupted or flagged: no longer a sleeper while looking.
        d = word.load(std::memory_order_relaxed);
        for (;;) {
            const bool free = (d & kCountMask) != 0;
            if (word.compare_exchange_weak(d, d - kSleeper - (free ? 1 : 0), std::memory_order_acquire, std::memory_order_relaxed)) {
                if (free) return kWaitObject0;
                break;
            }
        }
        // EAGAIN only says the word changed before a sleep: an ordinary wake.
        if (e != 0 && e != ETIMEDOUT && e != EINTR && e != EAGAIN) {
            errno = e;
            record_errno();
            return kWaitFailed;
        }
        if ((flag && flag->load(std::memory_order_relaxed) != 0) || e == ETIMEDOUT || (until && passed(deadline)))
            return wait_timed_out();
        woken = true;
    }
}

}  // namespace

uint32_t semaphore_wait(sem_t* sem, uint32_t timeout_ms) {
    switch (semaphore_try(sem)) {
        case Take::Taken: return kWaitObject0;
        case Take::Failed: return kWaitFailed;
        case Take::Busy: break;
    }
    return wait_busy(sem, timeout_ms, nullptr);
}

uint32_t semaphore_wait_busy(sem_t* sem, uint32_t timeout_ms) { return wait_busy(sem, timeout_ms, nullptr); }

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
    if (!posix::semaphore_post(s->sem, s->maximum)) return false;
    s->wakers.wake_all();  // a look at a count when no wait_any of this process is registered
    return true;
}

bool semaphore_remove(const char* name) { return posix::remove_semaphore(name); }

void semaphore_spin_yields_while(const std::atomic<uint32_t>* flag) { posix::g_spin_yield_flag.store(flag); }

uint32_t semaphore_wait_unless(Handle sem, uint32_t timeout_ms, const std::atomic<uint32_t>* flag) {
    posix::SemaphoreObject* s = posix::recent_semaphore(sem);
    if (!s) {
        auto found = posix::handle_find<posix::SemaphoreObject>(sem, Kind::Semaphore);
        if (!found) return kWaitFailed;
        s = found.get();
        posix::remember_semaphore(sem, std::move(found));
    }
    switch (posix::semaphore_try(s->sem)) {
        case posix::Take::Taken: return kWaitObject0;
        case posix::Take::Failed: return kWaitFailed;
        case posix::Take::Busy: break;
    }
    return posix::wait_busy(s->sem, timeout_ms, flag);
}

void semaphore_wake_flag_waiters() {
    sem_t* sem = posix::g_flag_sleep.load(std::memory_order_seq_cst);
    if (!sem) return;
    auto* g = reinterpret_cast<posix::GlibcSem*>(sem);
    const int op = FUTEX_WAKE_BITSET | (g->private_flag ^ FUTEX_PRIVATE_FLAG);
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&g->data), op, INT_MAX, nullptr, nullptr, posix::process_bit());
}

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
    if (!posix::semaphore_post(core.sem, 1)) {
        core.depth = 1;
        core.owner.store(current_thread_id());
        return false;
    }
    core.wakers.wake_all();
    return true;
}

bool mutex_remove(const char* name) { return posix::remove_semaphore(name); }

bool mutex_adopt(Handle mutex) {
    auto m = posix::handle_find<posix::MutexObject>(mutex, Kind::Mutex);
    if (!m) return false;
    posix::MutexCore& core = *m->core;
    const uint32_t me = current_thread_id();
    const uint32_t owner = core.owner.load();
    if (owner == me) {
        ++core.depth;
        return true;
    }
    // Another thread of this process holds it: nobody died.
    if (owner != 0) return false;
    // The count the dead process took is this thread's now: its release posts it.
    core.owner.store(me);
    core.depth = 1;
    return true;
}

bool mutex_freed_at_holder_death() { return false; }

}  // namespace plat
