// The three machine-wide named semaphores: system (segment 1 and other projects' system
// segments), history (segment 2) and general (segments 3 and 4). Binary and not re-entrant:
// nothing here may take a semaphore the thread already holds. A process that dies holding one
// does not stop the station: its waiters find it dead and one of them carries on in its place.
#include <algorithm>
#include <cstdio>

#include "frame_state.h"
#include "od_frame.h"
#include "zqc.h"

namespace {

struct SemSlot {
    uint32_t _Kelt::*handle;
    uint32_t held_bit;
    int table_entry;
    const char* release_message;
};
constexpr SemSlot kSlots[3] = {
    {&_Kelt::hSemSys, 1, 1, "<KELT> Release Sys Semaphore"},
    {&_Kelt::hSemHis, 2, 2, "<KELT> Release His Semaphore"},
    {&_Kelt::hSemHash, 4, 3, "<KELT> ReleaseSemaphore"},
};

// While a waiter at the start of an exported call waits, it looks this often whether its
// watcher waits for the critical section: the semaphore may be busy for long (many processes
// take turns on it), and a process's own reload must not wait for that.
constexpr uint32_t kStepAsideMs = 1;

uint32_t g_sem_check_ms = 1000;     // [KELT] SemCheckMs
uint32_t g_lock_report_ms = 5000;   // [KELT] LockReportMs

uint32_t slice_of(bool frame_entry) { return frame_entry ? std::min(g_sem_check_ms, kStepAsideMs) : g_sem_check_ms; }

// The rest of a wait whose first slice has passed.
//
// A semaphore whose holder died stays taken for ever: nobody else may release it. A waiter
// therefore looks, every SemCheckMs, at the holder recorded in the manager table; when that is
// a process that no longer exists, the one waiter whose compare-and-swap makes itself the holder
// owns the semaphore from then on (the count the dead process took is its count now) and says so
// in the event log. A holder that died before it wrote its record (or after it cleared it)
// cannot be told from a living one and is waited for.
[[gnu::noinline]] uint32_t wait_or_take_over(int slot, bool frame_entry) {
    const uint32_t check = g_sem_check_ms, slice = slice_of(frame_entry);
    const uint64_t start = plat::tick_ms() - slice;
    uint64_t next_check = start + check;
    bool reported = false;
    for (bool first = true;; first = false) {
        if (!first) {
            const uint32_t r = plat::wait_one(od->*kSlots[slot].handle, slice);
            if (r != plat::kWaitTimeout) return r;
        }
        if (frame_entry && od_cs_depth == 1 && od_change_pending.load(std::memory_order_acquire) != 0) {
            // Nothing has been read yet: the watcher remaps first, the wait goes on afterwards.
            od_cs_leave();
            od_cs_enter();
        }
        if (plat::tick_ms() < next_check) continue;
        next_check = plat::tick_ms() + check;
        OdDeadHolder dead;
        if (!od_take_over_dead_holder(kSlots[slot].table_entry, &dead)) {
            // A living holder is never robbed, but the station's operators learn who stops it.
            const uint32_t holder = od_holder_of(kSlots[slot].table_entry);
            if (!reported && holder != 0 && plat::tick_ms() - start >= g_lock_report_ms) {
                reported = true;
                char text[160];
                std::snprintf(text, sizeof text, "<KELT> %s: waiting more than %u ms for process %u, which holds it",
                              od_sem_name(slot) ? od_sem_name(slot) : "semaphore", g_lock_report_ms, holder);
                _ZQCPutEventLog("<KELT Work>", od_module_name(__FILE__), __LINE__, OD_MODULE_ID, text);
            }
            continue;
        }
        char text[160];
        std::snprintf(text, sizeof text, "<KELT> %s taken over from dead process %u, held from %s line %u",
                      od_sem_name(slot) ? od_sem_name(slot) : "semaphore", dead.pid, dead.module, dead.line);
        _ZQCPutEventLog("<KELT Work>", od_module_name(__FILE__), __LINE__, OD_MODULE_ID, text);
        return plat::kWaitObject0;
    }
}

// The semaphores (held bits) this thread holds. A release is made only of what the releasing
// thread took: a count posted by a thread that holds nothing would let a second holder in while
// the first (perhaps in another process) still reads.
constinit thread_local uint32_t t_sem_holds = 0;

// `module_fixed`: the module text never changes at its address (a literal), so the holder
// record may go by the address alone.
[[gnu::always_inline]] inline int lock(int slot, const char* module, unsigned line, bool frame_entry = false, bool module_fixed = false) {
    // Nearly every lock is taken at once: the slices and the clock only once the first has passed.
    uint32_t r = plat::wait_one(od->*kSlots[slot].handle, slice_of(frame_entry));
    if (r == plat::kWaitTimeout) r = wait_or_take_over(slot, frame_entry);
    if (r != plat::kWaitObject0) return od_fail_os("<KELT> WaitForSingleObject");
    t_sem_holds |= kSlots[slot].held_bit;
    if (g_ShmMng) od_set_holder(kSlots[slot].table_entry, module, line, module_fixed);
    return 0;
}

[[gnu::always_inline]] inline int release(int slot) {
    const SemSlot& s = kSlots[slot];
    if (!(t_sem_holds & s.held_bit)) return od_fail(plat::kErrTooManyPosts, s.release_message);
    // The record is cleared while the semaphore is still ours: cleared after the release, it
    // could wipe out the record of a process that took the semaphore in between.
    if (g_ShmMng) od_clear_holder(s.table_entry);
    t_sem_holds &= ~s.held_bit;
    if (!plat::semaphore_release(od->*s.handle)) {
        t_sem_holds |= s.held_bit;  // still taken: a later release may try again
        return od_fail_os(s.release_message);
    }
    return 0;
}

// Tag searches of this thread whose general semaphore (and critical section) its caller still
// holds: OdiSemFree ends the last one.
constinit thread_local uint32_t t_search_holds = 0;

}  // namespace

static int get_sem_unguarded(int open) {
    OdFrameState& st = od_state();
    for (const SemSlot& s : kSlots)
        if (!(st.sem_held & s.held_bit)) od->*s.handle = 0;
    for (int i = 0; i < 3; ++i) {
        const SemSlot& s = kSlots[i];
        if (st.sem_held & s.held_bit) continue;
        const char* name = od_sem_name(i);
        plat::Handle h;
        if (open) {
            h = name ? plat::semaphore_open(name) : 0;
            if (!h) {
                if (!name) plat::set_last_error(plat::kErrFileNotFound);
                return od_fail_os("<KELT> OpenSemaphore");
            }
        } else {
            h = name ? plat::semaphore_create(name, 1, 1, ZQHGetNullDaclSA()) : 0;
            if (!h) {
                if (!name) plat::set_last_error(plat::kErrFileNotFound);
                return od_fail_os("<KELT> CreateSemaphore(hSem)");
            }
        }
        od->*s.handle = h;
        st.sem_held |= s.held_bit;
    }
    return 0;
}

OD_EXTERN_C OD_API int OdiGetSem(int open) {
    return od_guarded([&] { return get_sem_unguarded(open); });
}

// The lock functions record what failed; a C++ exception on the way is caught like any other.
OD_EXTERN_C OD_API int _OdiSemSysLock(const char* module, unsigned line) {
    return od_guarded([&] { return lock(0, module, line); });
}
OD_EXTERN_C OD_API int _OdiSemHisLock(const char* module, unsigned line) {
    return od_guarded([&] { return lock(1, module, line); });
}
OD_EXTERN_C OD_API int _OdiSemLock(const char* module, unsigned line) {
    return od_guarded([&] { return lock(2, module, line); });
}
OD_EXTERN_C OD_API int OdiSemSysFree(void) {
    return od_guarded([] { return release(0); });
}
OD_EXTERN_C OD_API int OdiSemHisFree(void) {
    return od_guarded([] { return release(1); });
}

static int sem_free_unguarded() {
    if (t_search_holds > 0) {
        // The end of a tag search: the section is this thread's since the search, so it holds
        // it already; its entry is left with the semaphore.
        const int rc = release(2);
        if (rc == 0) {
            --t_search_holds;
            od_cs_leave();
        }
        return rc;
    }
    // Inside the section: the handle and the manager table are read while OdOpen and KeltClose,
    // which write them, are kept out.
    OdCsGuard cs;
    const int rc = release(2);
    if (rc == 0 && t_search_holds > 0) {
        --t_search_holds;
        od_cs_leave();  // the search's own entry; the guard's follows
    }
    return rc;
}

OD_EXTERN_C OD_API int OdiSemFree(void) {
    return od_guarded([&] { return sem_free_unguarded(); });
}

bool od_search_lock(const char* module, unsigned line) {
    od_cs_enter();
    if (od->hSemHash == 0) {
        od_record(OD_ERR_NODATA, "<KELT> no semaphore");
    } else if (lock(2, module, line, true, true) == 0) {
        ++t_search_holds;
        return true;
    }
    od_cs_leave();
    return false;
}

uint32_t od_search_holds() { return t_search_holds; }

void od_read_sem_check_ms() {
    // A reload of the station sets every process's flag at once: while it is set, their spinning
    // waiters leave the processors to the watchers.
    plat::semaphore_spin_yields_while(&od_change_pending);
    uint32_t v = 1000;
    ZQCGetCommonRegistryU32(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "KELT", "SemCheckMs", 1000, &v);
    // 0 would turn every wait into a busy loop; a kInfinite slice would never look.
    g_sem_check_ms = v == 0 || v == plat::kInfinite ? 1000 : v;
    v = 5000;
    ZQCGetCommonRegistryU32(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "KELT", "LockReportMs", 5000, &v);
    g_lock_report_ms = v == 0 ? 5000 : v;
}

uint32_t od_sem_check_ms() { return g_sem_check_ms; }
uint32_t od_lock_report_ms() { return g_lock_report_ms; }

bool od_sem_lock(OdSem sem, OdWhere where, bool frame_entry) {
    if (sem == OdSem::None) return false;
    int slot = static_cast<int>(sem) - 1;
    if (!(od_state().sem_held & kSlots[slot].held_bit)) return false;
    return lock(slot, od_module_name(where.file_name()), where.line(), frame_entry, true) == 0;
}

bool od_sem_held(OdSem sem) {
    return sem != OdSem::None && (t_sem_holds & kSlots[static_cast<int>(sem) - 1].held_bit) != 0;
}

void od_sem_free(OdSem sem) {
    if (sem == OdSem::None) return;
    release(static_cast<int>(sem) - 1);
}

static int ipc_rm_unguarded() {
    OdFrameState& st = od_state();
    for (const SemSlot& s : kSlots) {
        if (od->*s.handle && !plat::close_handle(od->*s.handle)) od_record_os("<KELT> CloseHandle");
        od->*s.handle = 0;
    }
    st.sem_held = 0;
    for (int k = 1; k <= 4; ++k) {
        _OdtShmDesc& d = od->Shm[k];
        if (d.Base) {
            if (!plat::mapping_unview(reinterpret_cast<void*>(static_cast<uintptr_t>(d.Base))))
                od_record_os("<KELT> CloseHandle");
            d.Base = 0;
        }
        if (d.hMap) {
            if (!plat::close_handle(d.hMap)) od_record_os("<KELT> CloseHandle");
            d.hMap = 0;
        }
    }
    Od_Shm1Top = Od_Shm2Top = Od_Shm3Top = Od_Shm4Top = 0;
    Od_Shm3Ptr = nullptr;
    Od_Shm4Ptr = nullptr;
    st.mapped = 0;
    return 0;
}

OD_EXTERN_C OD_API int OdiIpcRm(void) {
    return od_guarded([&] { return ipc_rm_unguarded(); });
}
