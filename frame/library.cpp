// Load and unload of the library: the critical section, the private heap and the library's own
// open at load. Runs under the platform loader's lock, so it must never wait for another thread
// of this process at attach.
//
// A fork: the child has only the forking thread. The forking thread takes the section across
// the fork, so no other thread is half-way through a query or a remap at that moment; the child
// starts with a new section and, at its first entry to it, with a new watcher.
#include <atomic>

#include "frame_state.h"
#include "od_frame.h"

std::atomic<bool> od_fork_pending{false};

namespace {
void* g_module = nullptr;  // kept for diagnosis; nothing reads it
plat::Handle g_heap = 0;
bool g_change_at_fork = false;
// Between attach and detach: the section exists (a program that links the library's code may
// fork after it detached).
std::atomic<bool> g_attached{false};
bool g_held_for_fork = false;

void before_fork() {
    g_held_for_fork = g_attached.load(std::memory_order_acquire);
    if (g_held_for_fork) plat::cs_enter(od_cs());
}
void after_fork_in_parent() {
    if (g_held_for_fork) plat::cs_leave(od_cs());
}
void after_fork_in_child() {
    if (!g_held_for_fork) return;
    // The parent's lock state means nothing here (its owner is a thread of the parent).
    plat::cs_init(od_cs());
    if (od_cs_depth != 0) plat::cs_enter(od_cs());  // the forking thread was inside a call
    g_change_at_fork = od_change_pending.load(std::memory_order_relaxed) != 0;
    od_change_pending.store(0, std::memory_order_relaxed);
    od_fork_pending.store(true, std::memory_order_relaxed);
}
}  // namespace

plat::Handle od_heap() { return g_heap; }

void od_resume_after_fork() {
    od_fork_pending.store(false, std::memory_order_relaxed);
    OdFrameState& st = od_state();
    if (!st.watcher) return;
    // The parent's watcher does not exist here: its handle is let go without waiting, and a new
    // one watches the same change event. A change the parent's watcher had begun is redone.
    plat::close_handle(st.watcher);
    st.watcher = 0;
    st.watcher_id = 0;
    ++od_cs_depth;
    if (g_change_at_fork && ChangeShm() == -1) od_error_log("KeltThreadMain");
    --od_cs_depth;
    if (!od_start_watcher()) {
        od_record_os("<KELT> CreateThread");
        od_error_log("KeltThreadMain");
    }
}

void OdiLibraryAttach(void* module, bool open_database) {
    g_module = module;
    plat::cs_init(od_cs());
    od_state().mapped = 0;
    g_heap = plat::heap_create();
    // After the heap: the handle table registers its own handlers when it is first used, and
    // these must run before its (the last registered prepares first).
    static bool registered = false;
    if (!registered) plat::at_fork(before_fork, after_fork_in_parent, after_fork_in_child);
    registered = true;
    g_attached.store(true, std::memory_order_release);
    // The equalizer loads this library for its helpers; it must not open the database it is
    // about to create.
    if (open_database && !plat::is_equalizer_process()) OdOpen(nullptr, 15);
}

void OdiLibraryDetach() {
    KeltClose(od);
    g_attached.store(false, std::memory_order_release);
    od_free_config_strings();
    if (g_heap) plat::heap_destroy(g_heap);
    g_heap = 0;
    plat::cs_delete(od_cs());
    g_module = nullptr;
}
