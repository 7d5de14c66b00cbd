// Threads, the critical section, clocks and process identity on POSIX.
//
// A thread is detached at its start; what makes it waitable is an event block (sync.h) that the
// thread sets as the last thing it does, so a thread handle joins the other objects of wait_any
// and closing the handle never has to wait for the thread.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <new>

#include "sync.h"
#include "sys.h"

namespace plat {
namespace posix {
namespace {

// What the new thread needs. Shared by thread_start, which reads the thread id from it, and the
// thread, which may have run to its end before thread_start has looked.
struct ThreadStart {
    ThreadMain main;
    void* arg;
    std::shared_ptr<EventCore> done;
    std::atomic<uint32_t> tid{0};  // set by the thread before it runs `main`
};

void* thread_entry(void* raw) {
    std::shared_ptr<ThreadStart> start = std::move(*static_cast<std::shared_ptr<ThreadStart>*>(raw));
    delete static_cast<std::shared_ptr<ThreadStart>*>(raw);
    start->tid.store(current_thread_id());
    start->tid.notify_all();
    start->main(start->arg);
    // The end is announced last: a waiter may close the handle and free everything at once.
    std::shared_ptr<EventCore> done = std::move(start->done);
    start.reset();
    done->set();
    return nullptr;
}

}  // namespace

// A thread of this process whose end was announced: the join waits only for its last few
// instructions. In the child of a fork the thread does not exist and never announces its end.
ThreadObject::~ThreadObject() {
    if (done && done->signalled().load() != 0 && process_id() == creator_pid &&
        !::pthread_equal(thread, ::pthread_self()))
        ::pthread_join(thread, nullptr);
    else
        ::pthread_detach(thread);
}

}  // namespace posix

using posix::record_error;

// ---- threads -----------------------------------------------------------------------------------

Handle thread_start(ThreadMain main, void* arg, uint32_t* thread_id) {
    if (!main) {
        record_error(kErrInvalidParameter, EINVAL);
        return 0;
    }
    std::shared_ptr<posix::EventCore> done = posix::EventCore::make_local(true, false);
    if (!done) {
        record_error(kErrNotEnoughMemory, ENOMEM);
        return 0;
    }
    auto start = std::make_shared<posix::ThreadStart>();
    start->main = main;
    start->arg = arg;
    start->done = done;
    auto* handover = new std::shared_ptr<posix::ThreadStart>(start);
    pthread_t t;
    const int rc = posix::sys::pthread_create(&t, posix::thread_entry, handover);
    if (rc != 0) {
        posix::record_errno_value(rc);
        delete handover;
        return 0;
    }
    start->tid.wait(0);
    const uint32_t tid = start->tid.load();
    if (thread_id) *thread_id = tid;
    std::shared_ptr<posix::ThreadObject> object;
    try {
        object = std::make_shared<posix::ThreadObject>(std::move(done), tid, t);
    } catch (const std::bad_alloc&) {
        ::pthread_detach(t);
        record_error(kErrNotEnoughMemory, ENOMEM);
        return 0;
    }
    return posix::handle_insert(std::move(object));
}

void at_fork(void (*prepare)(), void (*parent)(), void (*child)()) { ::pthread_atfork(prepare, parent, child); }

void thread_raise_priority() {
    // Windows' "highest" is two steps above normal. Lowering the nice value needs a privilege
    // most processes lack; then the thread keeps its priority, which is what best effort means.
    const pid_t tid = static_cast<pid_t>(current_thread_id());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), now - 2);
}

// Not cached: a cached id would be wrong in the child of a fork.
uint32_t current_thread_id() { return static_cast<uint32_t>(::gettid()); }

uint32_t process_id() { return static_cast<uint32_t>(::getpid()); }

void sleep_ms(uint32_t ms) {
    if (ms == kInfinite) {
        for (;;) ::pause();
    }
    struct timespec left;
    left.tv_sec = ms / 1000;
    left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

uint64_t tick_ms() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

// ---- critical section ----------------------------------------------------------------------------

namespace {

// A recursive lock of this process: the lock word (0 free, 1 held, 2 held with sleepers), the
// holder and its depth. Taking and leaving it uncontended is one atomic operation each way; a
// thread that finds it held looks a few times, then sleeps on the lock word (private futex).
struct CsCore {
    std::atomic<uint32_t> state;
    uint32_t depth;                // touched by the holder only
    std::atomic<uintptr_t> owner;  // the holding thread (see self()), 0 when free
};
static_assert(sizeof(CsCore) <= sizeof(CriticalSection::opaque), "the lock must fit the storage");
static_assert(alignof(CsCore) <= alignof(CriticalSection), "the lock must fit the alignment");

CsCore* core(CriticalSection* cs) { return std::launder(reinterpret_cast<CsCore*>(cs->opaque)); }

// pthread_self names the calling thread without a system call (unlike gettid), and names it the
// same for every copy of this code in the process: a program that links the OS layer itself
// enters the library's exported section with its own copy, and the two must agree on who holds it.
inline uintptr_t self() { return reinterpret_cast<uintptr_t>(::pthread_self()); }

constexpr int kCsSpinPolls = 100;

void futex_private(std::atomic<uint32_t>* word, int op, uint32_t value) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

[[gnu::noinline]] void cs_lock_slow(CsCore* c) {
    for (int i = 0; i < kCsSpinPolls; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        uint32_t expected = 0;
        if (c->state.load(std::memory_order_relaxed) == 0 &&
            c->state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    // Marked as having sleepers from here on: the holder's leave then wakes one.
    while (c->state.exchange(2, std::memory_order_acquire) != 0) futex_private(&c->state, FUTEX_WAIT, 2);
}

}  // namespace

// Not routed: these have no failure to report.
void cs_init(CriticalSection* cs) {
    std::memset(cs->opaque, 0, sizeof cs->opaque);
    CsCore* c = new (cs->opaque) CsCore;
    c->state.store(0);
    c->depth = 0;
    c->owner.store(0);
}

void cs_enter(CriticalSection* cs) {
    CsCore* c = core(cs);
    const uintptr_t me = self();
    if (c->owner.load(std::memory_order_relaxed) == me) {
        ++c->depth;
        return;
    }
    uint32_t expected = 0;
    if (!c->state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) cs_lock_slow(c);
    c->owner.store(me, std::memory_order_relaxed);
    c->depth = 1;
}

bool cs_try_enter(CriticalSection* cs) {
    CsCore* c = core(cs);
    const uintptr_t me = self();
    if (c->owner.load(std::memory_order_relaxed) == me) {
        ++c->depth;
        return true;
    }
    uint32_t expected = 0;
    if (!c->state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) return false;
    c->owner.store(me, std::memory_order_relaxed);
    c->depth = 1;
    return true;
}

void cs_leave(CriticalSection* cs) {
    CsCore* c = core(cs);
    if (c->owner.load(std::memory_order_relaxed) != self()) return;  // not held by this thread
    if (--c->depth > 0) return;
    c->owner.store(0, std::memory_order_relaxed);
    if (c->state.exchange(0, std::memory_order_release) == 2) futex_private(&c->state, FUTEX_WAKE, 1);
}

void cs_delete(CriticalSection* cs) { core(cs)->~CsCore(); }

// Only this thread can store its own name as the holder, so reading it without the lock tells
// whether this thread holds it.
bool cs_held(CriticalSection* cs) { return core(cs)->owner.load(std::memory_order_relaxed) == self(); }

}  // namespace plat
