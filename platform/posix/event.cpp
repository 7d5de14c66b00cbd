// Events on POSIX: a 64-byte block with a signalled word and a generation word, waited on with a
// shared futex. A named event is a shared-memory object of exactly that block, so any process of
// the station (the equalizer program among them) sets it with three stores and a futex wake.
//
// The generation word is what makes a manual-reset event safe to share: the equalizer sets the
// event after a reload and whichever process handles it first resets it. A waiter that only
// looked at `signalled` would miss that reload; one that remembers the generation it last
// handled sees that a set happened meanwhile. This file never removes an object except in
// event_remove() and when its own create fails half-way.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "access.h"
#include "sync.h"
#include "sys.h"

namespace plat {
namespace posix {

// ---- futex and sleepers ------------------------------------------------------------------------

void futex_wait(uint32_t* word, uint32_t expected, uint32_t timeout_ms) {
    struct timespec rel;
    struct timespec* timeout = nullptr;
    if (timeout_ms != kInfinite) {
        rel.tv_sec = timeout_ms / 1000;
        rel.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
        timeout = &rel;
    }
    ::syscall(SYS_futex, word, FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void futex_wake_all(uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

void WakeList::add(Sleeper* s) {
    std::lock_guard<std::mutex> lock(mutex_);
    sleepers_.push_back(s);
    count_.fetch_add(1);
}

void WakeList::remove(Sleeper* s) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(sleepers_.begin(), sleepers_.end(), s);
    if (it != sleepers_.end()) {
        sleepers_.erase(it);
        count_.fetch_sub(1);
    }
}

void WakeList::renew_after_fork() {
    new (&mutex_) std::mutex;
    sleepers_.clear();
    count_.store(0);
}

void WakeList::wake_all() {
    if (count_.load() == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Sleeper* s : sleepers_) {
        if (s->bump) std::atomic_ref<uint32_t>(*s->word).fetch_add(1);
        futex_wake_all(s->word);
    }
}

// ---- the event block ---------------------------------------------------------------------------

namespace {

constexpr std::align_val_t kBlockAlign{64};

}  // namespace

EventCore::~EventCore() {
    if (mapped)
        ::munmap(block, sizeof(EventBlock));
    else
        ::operator delete(block, kBlockAlign);
}

std::shared_ptr<EventCore> EventCore::make_local(bool manual_reset, bool initially_set) {
    void* raw = ::operator new(sizeof(EventBlock), kBlockAlign, std::nothrow);
    if (!raw) return nullptr;
    std::memset(raw, 0, sizeof(EventBlock));
    auto core = std::make_shared<EventCore>(static_cast<EventBlock*>(raw), false);
    std::atomic_ref<uint32_t>(*core->word(offsetof(EventBlock, auto_reset))).store(manual_reset ? 0 : 1);
    core->signalled().store(initially_set ? 1 : 0);
    return core;
}

void EventCore::set() {
    // The generation first: a waiter that then finds `signalled` set also finds the generation
    // of this set, so it does not take the same set a second time after a reset.
    generation().fetch_add(1);
    signalled().store(1);
    futex_wake_all(word(offsetof(EventBlock, generation)));
    wakers.wake_all();
}

void EventCore::reset() { signalled().store(0); }

bool EventCore::try_take(std::atomic<uint32_t>& seen) {
    if (auto_reset()) {
        std::atomic_ref<uint32_t> s = signalled();
        uint32_t value = s.load();
        while (value != 0)
            if (s.compare_exchange_weak(value, 0)) return true;
        return false;
    }
    const bool set_now = signalled().load() != 0;
    const uint32_t g = generation().load();
    if (!set_now && g == seen.load()) return false;
    seen.store(g);
    return true;
}

uint32_t event_wait(EventCore& core, std::atomic<uint32_t>& seen, uint32_t timeout_ms) {
    const uint64_t start = tick_ms();
    for (;;) {
        // Read before the check: a set after it changes the word, so the futex does not sleep.
        const uint32_t g = core.generation().load();
        if (core.try_take(seen)) return kWaitObject0;
        uint32_t left = kInfinite;
        if (timeout_ms != kInfinite) {
            const uint64_t waited = tick_ms() - start;
            if (waited >= timeout_ms) return wait_timed_out();
            left = static_cast<uint32_t>(timeout_ms - waited);
        }
        futex_wait(core.word(offsetof(EventBlock, generation)), g, left);
    }
}

uint32_t wait_timed_out() {
    record_error(kErrWaitTimeout, ETIMEDOUT);
    return kWaitTimeout;
}

namespace {

// Maps the 64-byte block of an open shared-memory object and closes the descriptor.
std::shared_ptr<EventCore> map_block(int fd) {
    void* base = sys::mmap_shared(sizeof(EventBlock), fd);
    if (base == MAP_FAILED) {
        record_errno();
        return nullptr;
    }
    return std::make_shared<EventCore>(static_cast<EventBlock*>(base), true);
}

// `full` and `st`: the kernel name and the status of a named event's object.
Handle insert_event(std::shared_ptr<EventCore> core, const std::string* full = nullptr,
                    const struct stat* st = nullptr) {
    const uint32_t g = core->generation().load();
    auto object = std::make_shared<EventObject>(std::move(core), g);
    if (full && st) {
        object->name = *full;
        object->device = static_cast<uint64_t>(st->st_dev);
        object->inode = static_cast<uint64_t>(st->st_ino);
    }
    return handle_insert(std::move(object));
}

// Opens the existing object `full` and maps its block; `own_only`: only one of this user.
Handle open_existing(const std::string& full, bool own_only) {
    int fd = sys::shm_open(full.c_str(), O_RDWR, 0);
    if (fd < 0) {
        record_errno();
        return 0;
    }
    if (own_only && !owned_by_caller(fd)) {
        ::close(fd);
        return 0;
    }
    struct stat st;
    bool ok = sys::fstat(fd, &st) == 0;
    // A creator that has not yet sized the object: growing it to the block gives the same zero
    // fill the creator's ftruncate would (a manual-reset event, not set).
    if (ok && st.st_size < static_cast<off_t>(sizeof(EventBlock))) ok = sys::ftruncate(fd, sizeof(EventBlock)) == 0;
    if (!ok) {
        record_errno();
        ::close(fd);
        return 0;
    }
    std::shared_ptr<EventCore> core = map_block(fd);
    ::close(fd);
    return core ? insert_event(std::move(core), &full, &st) : 0;
}

std::shared_ptr<EventObject> find_event(Handle h) { return handle_find<EventObject>(h, Kind::Event); }

}  // namespace
}  // namespace posix

using posix::record_errno;
using posix::record_error;
namespace sys = posix::sys;

Handle event_open(const char* name) {
    if (!name || !*name) {
        record_error(kErrInvalidParameter, EINVAL);
        return 0;
    }
    return posix::open_existing(object_name(name), false);
}

Handle event_create(const char* name, bool manual_reset, bool initially_set, const void* /*sa*/) {
    if (!name || !*name) {
        std::shared_ptr<posix::EventCore> core = posix::EventCore::make_local(manual_reset, initially_set);
        if (!core) {
            record_error(kErrNotEnoughMemory, ENOMEM);
            return 0;
        }
        record_error(0);
        return posix::insert_event(std::move(core));
    }
    const std::string full = object_name(name);
    int fd = sys::shm_open(full.c_str(), O_RDWR | O_CREAT | O_EXCL, posix::kCreateMode);
    if (fd < 0 && errno == EEXIST) {
        // As on Windows: the existing event is opened, its kind and state are left as they are;
        // but never one of another user.
        Handle h = posix::open_existing(full, true);
        if (h) record_error(kErrAlreadyExists, EEXIST);
        return h;
    }
    if (fd < 0) {
        record_errno();
        return 0;
    }
    std::shared_ptr<posix::EventCore> core;
    struct stat st = {};
    if (posix::apply_create_access(fd)) {
        if (sys::ftruncate(fd, sizeof(posix::EventBlock)) != 0 || sys::fstat(fd, &st) != 0)
            record_errno();
        else
            core = posix::map_block(fd);
    }
    ::close(fd);
    if (!core) {
        ::shm_unlink(full.c_str());
        return 0;
    }
    std::atomic_ref<uint32_t>(*core->word(offsetof(posix::EventBlock, auto_reset))).store(manual_reset ? 0 : 1);
    if (initially_set) core->set();
    record_error(0);
    return posix::insert_event(std::move(core), &full, &st);
}

bool event_set(Handle event) {
    auto e = posix::find_event(event);
    if (!e) return false;
    e->core->set();
    return true;
}

bool event_reset(Handle event) {
    auto e = posix::find_event(event);
    if (!e) return false;
    e->core->reset();
    return true;
}

bool event_still_published(Handle event) {
    auto e = posix::find_event(event);
    if (!e) return false;
    if (e->name.empty()) return true;
    // Not a routed call: the watcher asks this twice a second, and a test's injected failures
    // are meant for the calls it counts.
    const int fd = ::shm_open(e->name.c_str(), O_RDONLY, 0);
    if (fd < 0) return errno != ENOENT;  // gone; any other failure is no proof of that
    struct stat st = {};
    const bool same = ::fstat(fd, &st) != 0 ||
                      (static_cast<uint64_t>(st.st_dev) == e->device && static_cast<uint64_t>(st.st_ino) == e->inode);
    ::close(fd);
    return same;
}

bool event_remove(const char* name) {
    if (sys::shm_unlink(object_name(name).c_str()) != 0) {
        record_errno();
        return false;
    }
    return true;
}

}  // namespace plat
