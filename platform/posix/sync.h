// Private to the POSIX backend: the waitable objects (events, threads, semaphores, mutexes), the
// layout of the shared event block and the pieces that wait_one() and wait_any() are built from.
//
// How waits sleep:
//  - An event (and a thread, whose end is an event) is a 64-byte block; waiters sleep with a
//    shared futex on its generation word, which every set() increments and wakes. The block of a
//    named event is the whole shared-memory object, so a set() in any process wakes them.
//  - A semaphore or mutex is a POSIX named semaphore; its waiters sleep on its count word as
//    glibc's sem_wait does.
//  - wait_any sleeps on one word: the generation word of the first named event among its
//    objects, otherwise a private word of the wait. It registers a Sleeper with every other
//    object of this process (WakeList), so their signals made through this process wake it too.
//    What cannot wake it (another process's set of a second named event, another process's
//    release of a semaphore) is found by sleeping in bounded slices.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handles.h"
#include "sys.h"

namespace plat::posix {

// ---- the shared event block ------------------------------------------------------------------

static_assert(std::endian::native == std::endian::little, "the event block is little-endian");

#pragma pack(push, 1)
// The block of one event: the whole 64-byte shared-memory object of a named event (as other
// programs of the station create and signal it), a heap block of an unnamed one.
struct EventBlock {
    uint32_t signalled;   // +0: nonzero while the event is set
    uint32_t generation;  // +4: incremented by every set; the futex word waiters sleep on
    uint32_t auto_reset;  // +8: nonzero: a wait consumes the signal. 0 (the zero fill of an object
                          //     another program created) is a manual-reset event.
    uint8_t reserved[52];
};
#pragma pack(pop)
static_assert(sizeof(EventBlock) == 64);
static_assert(offsetof(EventBlock, signalled) == 0);
static_assert(offsetof(EventBlock, generation) == 4);
static_assert(offsetof(EventBlock, auto_reset) == 8);

// ---- futex and sleepers ------------------------------------------------------------------------

// Shared futex operations (no FUTEX_PRIVATE_FLAG: the words may live in memory shared with
// other processes). futex_wait returns when woken, when *word no longer holds `expected`, on a
// signal, or after `timeout_ms` (kInfinite: never).
void futex_wait(uint32_t* word, uint32_t expected, uint32_t timeout_ms);
void futex_wake_all(uint32_t* word);

// The word one wait_any sleeps on. A private word (bump) is incremented before the wake, so a
// signal between the sleeper's checks and its sleep is not lost; a shared generation word cannot
// be touched by anyone but set(), so there a wake may be lost and costs one slice.
struct Sleeper {
    uint32_t* word;
    bool bump;
};

// The sleepers registered with one object.
class WakeList {
public:
    void add(Sleeper* s);
    void remove(Sleeper* s);
    // Inline for the look that nearly always finds nobody registered.
    void wake_all() {
        if (count_.load(std::memory_order_acquire) != 0) wake_registered();
    }
    // In the child of a fork: an unlocked lock and nobody registered.
    void renew_after_fork();

private:
    void wake_registered();
    std::mutex mutex_;
    std::vector<Sleeper*> sleepers_;
    std::atomic<uint32_t> count_{0};  // lets a signal with nobody registered skip the lock
};

// ---- events and threads ----------------------------------------------------------------------

// One mapping of an event block (one per handle of a named event; shared by a thread's handle and
// the thread itself for the thread's end).
struct EventCore {
    EventCore(EventBlock* b, bool m) : block(b), mapped(m) {}
    EventCore(const EventCore&) = delete;
    EventCore& operator=(const EventCore&) = delete;
    ~EventCore();
    // A new zeroed heap block (unnamed events, thread ends); null when out of memory.
    static std::shared_ptr<EventCore> make_local(bool manual_reset, bool initially_set);

    uint32_t* word(std::size_t offset) const {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(block) + offset);
    }
    std::atomic_ref<uint32_t> signalled() const { return std::atomic_ref<uint32_t>(*word(offsetof(EventBlock, signalled))); }
    std::atomic_ref<uint32_t> generation() const { return std::atomic_ref<uint32_t>(*word(offsetof(EventBlock, generation))); }
    bool auto_reset() const { return std::atomic_ref<uint32_t>(*word(offsetof(EventBlock, auto_reset))).load() != 0; }

    void set();
    void reset();
    // Takes the signal if the event is set (auto-reset: consumes it), or, for a manual-reset
    // event, if its generation differs from `seen` (a set that another process reset before this
    // waiter looked). `seen` becomes the generation handled.
    bool try_take(std::atomic<uint32_t>& seen);

    EventBlock* const block;
    const bool mapped;  // a view of a shared-memory object, else a heap block
    WakeList wakers;
};

struct EventObject final : Object {
    EventObject(std::shared_ptr<EventCore> c, uint32_t generation)
        : Object(Kind::Event), core(std::move(c)), seen(generation) {}
    // A named event: its kernel name and the identity of the object it was opened as.
    std::string name;
    uint64_t device = 0;
    uint64_t inode = 0;
    void renew_after_fork() override { core->wakers.renew_after_fork(); }
    std::shared_ptr<EventCore> core;
    std::atomic<uint32_t> seen;  // the generation this handle last handled
};

// The last handle of a thread that has announced its end joins it, so the thread has left the
// library's code when the close returns (a library about to be unloaded waits for its thread and
// closes the handle); a thread still running is detached and goes on by itself.
struct ThreadObject final : Object {
    ThreadObject(std::shared_ptr<EventCore> d, uint32_t t, pthread_t th)
        : Object(Kind::Thread), done(std::move(d)), tid(t), thread(th) {}
    ~ThreadObject() override;
    void renew_after_fork() override { done->wakers.renew_after_fork(); }
    std::shared_ptr<EventCore> done;  // manual-reset, set when the thread has ended
    std::atomic<uint32_t> seen{0};
    const uint32_t tid;
    const pthread_t thread;
    const uint32_t creator_pid = static_cast<uint32_t>(::getpid());
};

// ---- semaphores and mutexes --------------------------------------------------------------------

struct SemaphoreObject final : Object {
    SemaphoreObject(sem_t* s, int32_t max) : Object(Kind::Semaphore), sem(s), maximum(max) {}
    ~SemaphoreObject() override { ::sem_close(sem); }
    void renew_after_fork() override { wakers.renew_after_fork(); }
    sem_t* const sem;
    const int32_t maximum;
    WakeList wakers;
};

// The ownership of one named mutex in this process, shared by all its handles here (glibc hands
// every sem_open of one semaphore the same sem_t, which is what the cores are found by).
struct MutexCore {
    explicit MutexCore(sem_t* s) : sem(s) {}
    ~MutexCore();
    sem_t* const sem;
    std::atomic<uint32_t> owner{0};  // thread id of the holder, 0 when free in this process
    uint32_t depth = 0;              // recursion count, touched by the holder only
    WakeList wakers;
};

struct MutexObject final : Object {
    MutexObject(sem_t* s, std::shared_ptr<MutexCore> c) : Object(Kind::Mutex), sem(s), core(std::move(c)) {}
    ~MutexObject() override;
    void renew_after_fork() override { core->wakers.renew_after_fork(); }
    sem_t* const sem;  // this handle's own reference from sem_open
    std::shared_ptr<MutexCore> core;
};

// The semaphore of a handle this thread has used since the last close of any handle, or null
// (nothing recorded). The library takes and releases its semaphores around every query; this
// spares those calls the handle table's lock and map. The thread keeps a reference to the few
// semaphores it used last; a close of any handle makes them be looked up again.
struct RecentSemaphores {
    static constexpr unsigned kSlots = 4;
    struct Slot {
        Handle handle = 0;
        SemaphoreObject* object = nullptr;
    };
    Slot slot[kSlots];
    uint64_t closed = 0;  // handles_closed() when the slots were filled
    unsigned next = 0;
};
extern constinit thread_local RecentSemaphores t_recent;
inline SemaphoreObject* recent_semaphore(Handle h) {
    const RecentSemaphores& r = t_recent;
    if (r.closed != handles_closed() || h == 0) return nullptr;
    for (const RecentSemaphores::Slot& s : r.slot)
        if (s.handle == h) return s.object;
    return nullptr;
}
// Makes `s` the semaphore of `h` for recent_semaphore in this thread.
void remember_semaphore(Handle h, std::shared_ptr<SemaphoreObject> s);

// ---- taking ------------------------------------------------------------------------------------

enum class Take { Taken, Busy, Failed };

// glibc's named semaphore as it lies in the shared object: one 64-bit word, the count in its
// low half and the number of threads asleep in sem_wait in its high half (the futex word is the
// count). sem_trywait and sem_post are one compare-and-swap on it each; doing them here spares
// the calls, and lets a release refuse a count already at the maximum in the same step that
// posts (the check and the post cannot be told apart by another releaser). The sleeping follows
// glibc's protocol (the sleeper count, a futex wait on the count word), so that glibc's own
// waiters and posters work beside this backend's (semaphore.cpp).
// The two words after glibc's 16 bytes are zero at creation (sem_open writes the whole sem_t)
// and never touched by glibc; this backend's waiters keep there who spins (semaphore.cpp).
#pragma pack(push, 1)
struct GlibcSem {
    uint64_t data;
    int private_flag;  // glibc's futex "private" argument: FUTEX_PRIVATE_FLAG for a shared one
    int pad;
    uint32_t spinner;  // +16: stamp of the one waiter spinning on the count, 0: none
    uint32_t skipped;  // +20: posts that left the sleepers to that spinner
    uint8_t reserved[8];
};
#pragma pack(pop)
static_assert(sizeof(void*) == 8, "the semaphore word layout is that of 64-bit glibc");
static_assert(sizeof(GlibcSem) == sizeof(sem_t) && alignof(sem_t) >= alignof(uint64_t));
static_assert(offsetof(GlibcSem, private_flag) == 8 && offsetof(GlibcSem, spinner) == 16 && offsetof(GlibcSem, skipped) == 20);
constexpr uint64_t kCountMask = 0xFFFFFFFFu;
constexpr int kSleepersShift = 32;

inline std::atomic_ref<uint64_t> sem_word(sem_t* sem) { return std::atomic_ref<uint64_t>(reinterpret_cast<GlibcSem*>(sem)->data); }

void wake_one_sleeper(sem_t* sem);

// One sem_trywait: Taken, Busy (count 0), or Failed with the error recorded. Inline: it is the
// whole of an uncontended take.
inline Take semaphore_try(sem_t* sem) {
    if (!gate()) {
        record_errno();
        return Take::Failed;
    }
    auto word = sem_word(sem);
    uint64_t d = word.load(std::memory_order_relaxed);
    do {
        if ((d & kCountMask) == 0) return Take::Busy;
    } while (!word.compare_exchange_weak(d, d - 1, std::memory_order_acquire, std::memory_order_relaxed));
    return Take::Taken;
}

// One post, refused with 298 when the count is at `maximum` already (checked and posted in one
// step); wakes a sleeper only when there is one.
inline bool semaphore_post(sem_t* sem, int32_t maximum) {
    if (!gate()) {
        record_errno();
        return false;
    }
    auto word = sem_word(sem);
    uint64_t d = word.load(std::memory_order_relaxed);
    do {
        if ((d & kCountMask) >= static_cast<uint64_t>(maximum)) {
            record_error(kErrTooManyPosts, EOVERFLOW);
            return false;
        }
    } while (!word.compare_exchange_weak(d, d + 1, std::memory_order_release, std::memory_order_relaxed));
    if ((d >> kSleepersShift) != 0) wake_one_sleeper(sem);
    return true;
}
// Waits up to `timeout_ms` for one count: kWaitObject0, kWaitTimeout or kWaitFailed. Looks at
// the count a while first, then sleeps as sem_wait does (semaphore.cpp).
uint32_t semaphore_wait(sem_t* sem, uint32_t timeout_ms);
// The same after a try that found the count 0.
uint32_t semaphore_wait_busy(sem_t* sem, uint32_t timeout_ms);

Take mutex_try(MutexCore& m);
uint32_t mutex_wait(MutexCore& m, uint32_t timeout_ms);

// Waits up to `timeout_ms` on one event block.
uint32_t event_wait(EventCore& core, std::atomic<uint32_t>& seen, uint32_t timeout_ms);

// Records 258 and returns kWaitTimeout.
uint32_t wait_timed_out();

}  // namespace plat::posix
