// wait_one and wait_any on POSIX: waits for events, threads, semaphores and mutexes.
//
// A single event or thread sleeps on its own generation word, a single semaphore or mutex in
// sem_wait. wait_any has only one word to sleep on (sync.h); every object it cannot be woken by
// is found by sleeping in slices and looking again, so a wake that cannot reach it costs one
// slice at most, never the whole time-out. It takes at most one object, the first in array
// order that it finds signalled.
#include <algorithm>
#include <vector>

#include "sync.h"
#include "sys.h"

namespace plat {
namespace posix {
namespace {

// Longest sleep of a wait_any that may miss a wake: a named event other than the one it sleeps
// on, or a lost wake from an object of this process when it sleeps on a shared word.
constexpr uint32_t kEventSliceMs = 20;
// The same when a semaphore or mutex is among the objects: nothing wakes a sleeper when another
// process releases one, so it is polled.
constexpr uint32_t kPollSliceMs = 5;
// As WaitForMultipleObjects.
constexpr uint32_t kMaxWaitObjects = 64;

// One object of a wait with what taking it needs.
struct Waitable {
    std::shared_ptr<Object> object;
    EventCore* event = nullptr;           // events and threads
    std::atomic<uint32_t>* seen = nullptr;
    sem_t* sem = nullptr;                 // semaphores
    MutexCore* mutex = nullptr;           // mutexes
    WakeList* wakers = nullptr;
};

bool prepare(Handle h, Waitable* w) {
    w->object = handle_find(h);
    if (!w->object) return false;
    switch (w->object->kind) {
        case Kind::Event: {
            auto* e = static_cast<EventObject*>(w->object.get());
            w->event = e->core.get();
            w->seen = &e->seen;
            w->wakers = &e->core->wakers;
            return true;
        }
        case Kind::Thread: {
            auto* t = static_cast<ThreadObject*>(w->object.get());
            w->event = t->done.get();
            w->seen = &t->seen;
            w->wakers = &t->done->wakers;
            return true;
        }
        case Kind::Semaphore: {
            auto* s = static_cast<SemaphoreObject*>(w->object.get());
            w->sem = s->sem;
            w->wakers = &s->wakers;
            return true;
        }
        case Kind::Mutex: {
            auto* m = static_cast<MutexObject*>(w->object.get());
            w->mutex = m->core.get();
            w->wakers = &m->core->wakers;
            return true;
        }
        default:
            record_invalid_handle();
            return false;
    }
}

Take try_take(Waitable& w) {
    if (w.event) return w.event->try_take(*w.seen) ? Take::Taken : Take::Busy;
    if (w.sem) return semaphore_try(w.sem);
    return mutex_try(*w.mutex);
}

// Unregisters the sleeper from every object it was registered with, on every way out.
class Registration {
public:
    explicit Registration(Sleeper* s) : sleeper_(s) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() {
        for (WakeList* list : lists_) list->remove(sleeper_);
    }
    void add(WakeList* list) {
        list->add(sleeper_);
        lists_.push_back(list);
    }

private:
    Sleeper* sleeper_;
    std::vector<WakeList*> lists_;
};

}  // namespace
}  // namespace posix

uint32_t wait_one(Handle object, uint32_t timeout_ms) {
    if (posix::SemaphoreObject* s = posix::recent_semaphore(object)) {
        // The uncontended take here, without the call.
        switch (posix::semaphore_try(s->sem)) {
            case posix::Take::Taken: return kWaitObject0;
            case posix::Take::Failed: return kWaitFailed;
            case posix::Take::Busy: break;
        }
        return posix::semaphore_wait_busy(s->sem, timeout_ms);
    }
    posix::Waitable w;
    if (!posix::prepare(object, &w)) return kWaitFailed;
    if (w.event) return posix::event_wait(*w.event, *w.seen, timeout_ms);
    if (w.sem) {
        posix::remember_semaphore(object, std::static_pointer_cast<posix::SemaphoreObject>(w.object));
        return posix::semaphore_wait(w.sem, timeout_ms);
    }
    return posix::mutex_wait(*w.mutex, timeout_ms);
}

uint32_t wait_any(const Handle* objects, uint32_t count, uint32_t timeout_ms) {
    using posix::Take;
    if (!objects || count == 0 || count > posix::kMaxWaitObjects) {
        posix::record_error(kErrInvalidParameter, EINVAL);
        return kWaitFailed;
    }
    std::vector<posix::Waitable> ws(count);
    for (uint32_t i = 0; i < count; ++i)
        if (!posix::prepare(objects[i], &ws[i])) return kWaitFailed;

    // The word to sleep on: the generation of the first named event (its sets from any process
    // wake it), else a private word that the objects' signals here bump.
    uint32_t private_word = 0;
    posix::Sleeper sleeper{&private_word, true};
    posix::EventCore* owner = nullptr;
    for (const posix::Waitable& w : ws)
        if (w.event && w.event->mapped) {
            owner = w.event;
            sleeper = {w.event->word(offsetof(posix::EventBlock, generation)), false};
            break;
        }

    uint32_t slice = kInfinite;
    posix::Registration registration(&sleeper);
    for (posix::Waitable& w : ws) {
        if (owner && w.event == owner) continue;
        if (w.sem || w.mutex)
            slice = std::min(slice, posix::kPollSliceMs);  // another process's release wakes nobody here
        else if (w.event->mapped || !sleeper.bump)
            slice = std::min(slice, posix::kEventSliceMs);  // another process's set, or a wake lost on a shared word
        registration.add(w.wakers);
    }

    const uint64_t start = tick_ms();
    for (;;) {
        // Read before the checks: a signal after them changes the word, so the futex does not
        // sleep through it.
        const uint32_t expected = std::atomic_ref<uint32_t>(*sleeper.word).load();
        for (uint32_t i = 0; i < count; ++i) {
            switch (posix::try_take(ws[i])) {
                case Take::Taken: return kWaitObject0 + i;
                case Take::Failed: return kWaitFailed;
                case Take::Busy: break;
            }
        }
        uint32_t left = kInfinite;
        if (timeout_ms != kInfinite) {
            const uint64_t waited = tick_ms() - start;
            if (waited >= timeout_ms) return posix::wait_timed_out();
            left = static_cast<uint32_t>(timeout_ms - waited);
        }
        posix::futex_wait(sleeper.word, expected, std::min(left, slice));
    }
}

}  // namespace plat
