// The three machine-wide named semaphores: system (segment 1 and other projects' system
// segments), history (segment 2) and general (segments 3 and 4). Binary and not re-entrant:
// nothing here may take a semaphore the thread already holds.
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

int lock(int slot, const char* module, unsigned line) {
    if (plat::wait_one(od->*kSlots[slot].handle, plat::kInfinite) != plat::kWaitObject0)
        return od_fail_os("<KELT> WaitForSingleObject");
    if (g_ShmMng) g_ShmMng->SetSemOwner(kSlots[slot].table_entry, module, line);
    return 0;
}

int release(int slot) {
    // The record is cleared while the semaphore is still ours: cleared after the release, it
    // could wipe out the record of a process that took the semaphore in between.
    if (g_ShmMng) g_ShmMng->ClearSemOwner(kSlots[slot].table_entry);
    if (!plat::semaphore_release(od->*kSlots[slot].handle)) return od_fail_os(kSlots[slot].release_message);
    return 0;
}

}  // namespace

OD_EXTERN_C OD_API int OdiGetSem(int open) {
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

OD_EXTERN_C OD_API int _OdiSemSysLock(const char* module, unsigned line) { return lock(0, module, line); }
OD_EXTERN_C OD_API int _OdiSemHisLock(const char* module, unsigned line) { return lock(1, module, line); }
OD_EXTERN_C OD_API int _OdiSemLock(const char* module, unsigned line) { return lock(2, module, line); }
OD_EXTERN_C OD_API int OdiSemSysFree(void) { return release(0); }
OD_EXTERN_C OD_API int OdiSemHisFree(void) { return release(1); }
OD_EXTERN_C OD_API int OdiSemFree(void) { return release(2); }

bool od_sem_lock(OdSem sem, OdWhere where) {
    if (sem == OdSem::None) return false;
    int slot = static_cast<int>(sem) - 1;
    if (!(od_state().sem_held & kSlots[slot].held_bit)) return false;
    return lock(slot, od_module_name(where.file_name()), where.line()) == 0;
}

void od_sem_free(OdSem sem) {
    if (sem == OdSem::None) return;
    release(static_cast<int>(sem) - 1);
}

OD_EXTERN_C OD_API int OdiIpcRm(void) {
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
