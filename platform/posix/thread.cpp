// Threads, the critical section, clocks and process identity on POSIX.
//
// A thread is detached at its start; what makes it waitable is an event block (sync.h) that the
// thread sets as the last thing it does, so a thread handle joins the other objects of wait_any
// and closing the handle never has to wait for the thread.
#include <pthread.h>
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

pthread_mutex_t* cs_mutex(CriticalSection* cs) { return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->opaque)); }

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

// ---- critical section --------------------------------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= sizeof(CriticalSection::opaque), "pthread_mutex_t must fit the storage");
static_assert(alignof(pthread_mutex_t) <= alignof(CriticalSection), "pthread_mutex_t must fit the alignment");

// Not routed: these have no failure to report (a recursive mutex that is initialised cannot fail
// to be taken by a thread of this process).
void cs_init(CriticalSection* cs) {
    std::memset(cs->opaque, 0, sizeof cs->opaque);
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutex_init(new (cs->opaque) pthread_mutex_t, &attr);
    ::pthread_mutexattr_destroy(&attr);
}

void cs_enter(CriticalSection* cs) { ::pthread_mutex_lock(posix::cs_mutex(cs)); }

bool cs_try_enter(CriticalSection* cs) { return ::pthread_mutex_trylock(posix::cs_mutex(cs)) == 0; }

void cs_leave(CriticalSection* cs) { ::pthread_mutex_unlock(posix::cs_mutex(cs)); }

void cs_delete(CriticalSection* cs) { ::pthread_mutex_destroy(posix::cs_mutex(cs)); }

// glibc keeps the holder's thread id in the mutex. Only this thread can store its own id there,
// so reading it without the lock tells whether this thread holds it.
bool cs_held(CriticalSection* cs) {
    return __atomic_load_n(&posix::cs_mutex(cs)->__data.__owner, __ATOMIC_RELAXED) == static_cast<int>(::gettid());
}

}  // namespace plat
