// The process-wide handle table of the POSIX backend and close_handle().
//
// Windows hands out kernel handles; here a handle is a key into this table. Values count up from
// 1 and are never reused while the process runs (4 billion handles would have to be made first),
// so a handle closed by one thread and used by another fails cleanly with 6.
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

#include "handles.h"
#include "sys.h"

namespace plat {
namespace posix {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<Handle, std::shared_ptr<Object>> objects;
    Handle next = 1;
};

// A fork while another thread holds the table's lock would leave the child's copy locked by a
// thread it does not have: the forking thread holds the lock across the fork, and the child,
// whose only thread that is, starts with a new lock.
void lock_for_fork();
void unlock_after_fork();
void renew_after_fork();

// Never destroyed: threads still running at exit may close their handles after static
// destructors have run.
Table& table() {
    static Table* t = [] {
        auto* made = new Table;
        at_fork(lock_for_fork, unlock_after_fork, renew_after_fork);
        return made;
    }();
    return *t;
}

void lock_for_fork() { table().mutex.lock(); }
void unlock_after_fork() { table().mutex.unlock(); }
void renew_after_fork() {
    Table& t = table();
    new (&t.mutex) std::mutex;
    for (auto& entry : t.objects) entry.second->renew_after_fork();
}

}  // namespace

std::atomic<uint64_t> g_handles_closed{0};

void record_invalid_handle() { record_error(kErrInvalidHandle, EBADF); }

Handle handle_insert(std::shared_ptr<Object> object) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Handle h = t.next++;
    if (h == 0) h = t.next++;
    t.objects.emplace(h, std::move(object));
    return h;
}

std::shared_ptr<Object> handle_find(Handle h) {
    Table& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(h);
        if (it != t.objects.end()) return it->second;
    }
    record_invalid_handle();
    return nullptr;
}

bool handle_erase(Handle h) {
    std::shared_ptr<Object> object;  // released after the table's lock is let go
    Table& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(h);
        if (it != t.objects.end()) {
            object = std::move(it->second);
            t.objects.erase(it);
            g_handles_closed.fetch_add(1, std::memory_order_release);
        }
    }
    if (!object) {
        record_invalid_handle();
        return false;
    }
    return true;
}

}  // namespace posix

bool close_handle(Handle object) { return posix::handle_erase(object); }

}  // namespace plat
