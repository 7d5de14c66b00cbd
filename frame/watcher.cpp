// The watcher thread "KeltThreadMain" and the change procedure. The equalizer signals its
// manual-reset change event after every reload; each process's watcher remaps the four
// segments under the manager's current name set and makes every module drop what it cached
// from the old mapping. The remap runs inside Od_CSection, so no query of this process ever
// reads a segment being remapped, and neither does a caller between its tag search and the
// OdiSemFree that ends it (the search keeps the section until then). A pending change makes
// the process's next entries to the section wait for the watcher, so a busy process does not
// keep its own watcher out.
#include <cstdio>
#include <cstring>

#include "frame_state.h"
#include "od_frame.h"
#include "reset_hooks.h"
#include "shm_access.h"
#include "zqc.h"

namespace {
// Waits for the section, or for the end of a change, that give up the processor before they
// sleep: a remap takes a fraction of a millisecond.
constexpr int kShortTries = 200;
// How often the watcher looks whether its publication is still there: a withdrawn or replaced
// one is noticed within about this time.
constexpr uint32_t kPublicationCheckMs = 500;
}  // namespace

std::atomic<bool> od_unpublished{false};

std::atomic<uint32_t> od_change_pending{0};
constinit thread_local uint32_t od_cs_depth = 0;

void od_yield_to_change() {
    // A thread that entered the exported section itself (through the Win32 API) holds it without
    // the library knowing: waiting for the watcher, which needs the section, would never end.
    if (plat::cs_held(od_cs())) return;
    for (int tries = 0; od_change_pending.load(std::memory_order_acquire) != 0; ++tries)
        plat::sleep_ms(tries < kShortTries ? 0 : 1);
}

namespace {

void unmap_all() {
    for (int k = 1; k <= 4; ++k) {
        _OdtShmDesc& d = od->Shm[k];
        if (d.Base) {
            if (!plat::mapping_unview(reinterpret_cast<void*>(static_cast<uintptr_t>(d.Base)))) {
                od_record_os("<KELT> UnmapViewOfFile");
                od_error_log("<VARP> Error:  OdbChangeShm");
            }
            d.Base = 0;
        }
        if (d.hMap) {
            if (!plat::close_handle(d.hMap)) {
                od_record_os("<KELT> CloseHandle");
                od_error_log("<VARP> Error:  OdbChangeShm");
            }
            d.hMap = 0;
        }
        od_set_segment_size(k, 0);
    }
    Od_Shm1Top = Od_Shm2Top = Od_Shm3Top = Od_Shm4Top = 0;
    Od_Shm3Ptr = nullptr;
    Od_Shm4Ptr = nullptr;
}

// Enters Od_CSection unless a stop arrives first: a KeltClose holding the section waits for
// this thread, so blocking on it here would stall the close. While a change is pending no new
// query enters, so the try succeeds as soon as the queries inside the section have left.
bool enter_unless_stopped(plat::Handle stop) {
    // The queries inside leave within microseconds: give up the processor between tries first,
    // then sleep a millisecond at a time.
    for (int tries = 0; !plat::cs_try_enter(od_cs()); ++tries) {
        // A query waiting for a semaphore inside the section sleeps: wake it to step aside (again
        // at every try, in case the first wake came just before it slept).
        plat::semaphore_wake_flag_waiters();
        if (plat::wait_one(stop, tries < kShortTries ? 0 : 1) == plat::kWaitObject0) return false;
        if (tries < kShortTries) plat::sleep_ms(0);
    }
    return true;
}

void close_events() {
    OdFrameState& st = od_state();
    plat::Handle e = od_change_event(), s = st.stop_event;
    std::atomic_ref<plat::Handle>(st.eqlz_event).store(0, std::memory_order_release);
    st.stop_event = 0;
    if (e) plat::close_handle(e);
    if (s) plat::close_handle(s);
}

// Runs `step` inside the section as the watcher (false: a stop arrived first).
template <class Step>
bool inside_section(plat::Handle stop, Step&& step) {
    od_change_pending.store(1, std::memory_order_release);
    if (!enter_unless_stopped(stop)) {
        od_change_pending.store(0, std::memory_order_release);
        return false;
    }
    ++od_cs_depth;
    step();
    od_change_pending.store(0, std::memory_order_release);
    --od_cs_depth;
    plat::cs_leave(od_cs());
    return true;
}

// Whether a reload switched the manager table to other segments without this process's watcher
// seeing its change event. Every watcher resets the one event when it wakes, and a Windows event
// keeps no count of its sets: a watcher still busy with the previous reload when another
// process resets the event never sees the next set. Looked at inside the section (the table
// stays mapped), and only when the section is free: otherwise at the next time-out.
bool missed_change() {
    if (!plat::cs_try_enter(od_cs())) return false;
    ++od_cs_depth;
    const OdFrameState& st = od_state();
    bool changed = false;
    if (g_ShmMng && COdShmMng::s_pShmMngTop && od_project_open() && !st.withdrawn && st.mapped_name3[0]) {
        char now[sizeof st.mapped_name3] = {};
        changed = g_ShmMng->GetShmName(3, nullptr, now) == 0 && now[0] &&
                  std::strncmp(now, st.mapped_name3, sizeof now) != 0;
    }
    --od_cs_depth;
    plat::cs_leave(od_cs());
    return changed;
}

// A time-out of the wait: is the publication still the one this process opened? Its change
// event is the witness (every publication makes it anew, and removes it when withdrawn), so the
// check costs one look at a name and no query ever pays for it. While withdrawn, try to open
// the new publication.
bool check_publication(plat::Handle stop) {
    OdFrameState& st = od_state();
    const plat::Handle change = od_change_event();
    if (!od_unpublished.load(std::memory_order_relaxed) && change && plat::event_still_published(change)) {
        if (!missed_change()) return true;
        // Remapped as for the event itself.
        int rc = 0;
        if (!inside_section(stop, [&] { rc = st.eqlz_event == change && !st.withdrawn ? ChangeShm() : 0; })) return false;
        if (rc == -1) od_error_log("KeltThreadMain");
        return true;
    }
    return inside_section(stop, [&] {
        // Looked at again inside: an OdOpen may have reopened meanwhile, or the close begun.
        if (!st.withdrawn) {
            const plat::Handle now = st.eqlz_event;
            if (!now || plat::event_still_published(now)) return;
            if (!od_project_open() && !st.half_open) return;
            od_withdraw_publication();
        }
        // A replacement may already be there: it is opened at once, not half a second later.
        od_reopen_publication();
    });
}

uint32_t watcher_main(void*) {
    plat::thread_raise_priority();
    OdFrameState& st = od_state();
    const plat::Handle stop = st.stop_event;
    for (;;) {
        const plat::Handle change = od_change_event();
        plat::Handle objects[2] = {stop, change};
        uint32_t r = plat::wait_any(objects, change ? 2 : 1, kPublicationCheckMs);
        if (r == plat::kWaitObject0) {
            close_events();
            return 0;
        }
        if (r == plat::kWaitTimeout) {
            if (!check_publication(stop)) {
                close_events();
                return 0;
            }
            continue;
        }
        if (r == plat::kWaitObject0 + 1) {
            // Reset before the remap, not after it: a reload that sets the event while this one
            // is remapped must bring another remap (a Windows event keeps no count of its sets,
            // and the segments of a reload are new objects, so a lost set would leave this
            // process on the previous database).
            plat::event_reset(change);
            // From here on the process's threads let the watcher in first.
            int rc = 0;
            if (!inside_section(stop, [&] {
                    // A close or a withdrawal inside the section may have released the event.
                    rc = st.eqlz_event == change && !st.withdrawn ? ChangeShm() : 0;
                })) {
                close_events();
                return 0;
            }
            if (rc == -1) od_error_log("KeltThreadMain");
            continue;
        }
        KeltClose(od);
        close_events();
        return 1;
    }
}

}  // namespace

bool od_start_watcher() {
    OdFrameState& st = od_state();
    st.watcher = plat::thread_start(watcher_main, nullptr, &st.watcher_id);
    return st.watcher != 0;
}

int ChangeShm() {
    OdFrameState& st = od_state();
    od_reset_caches();
    // All four segments are opened under one hold of the manager table's mutex: their names come
    // from one state of the table, and the equalizer, which switches the table under that mutex
    // before it replaces the other name set, cannot replace what they name meanwhile. Once open,
    // a mapping is that object whatever happens to its name, so the views are made after.
    OdMapped m[5];
    int opened = 0, mapped = 0;
    OdMapResult failure = OdMapResult::Ok;
    uint32_t error = 0;
    {
        OdTableLock table;
        // The other project's segment goes here, under the same hold: every process's watcher
        // takes the mutex at the same moment, so each hold it saves shortens the reload for all.
        if (g_ShmMng) g_ShmMng->ResetOtherSys();
        for (int k = 1; k <= 4 && failure == OdMapResult::Ok; ++k) {
            failure = od_open_segment(k, &m[k]);
            if (failure == OdMapResult::Ok)
                ++opened;
            else
                error = plat::last_error();
        }
    }
    for (int k = 1; k <= opened; ++k) {
        const OdMapResult viewed = od_view_segment(k, &m[k]);
        if (viewed == OdMapResult::Ok) {
            ++mapped;
            continue;
        }
        failure = viewed;
        error = plat::last_error();
        for (int j = k + 1; j <= opened; ++j) plat::close_handle(m[j].mapping);
        break;
    }
    unmap_all();
    od->Flags = 0;
    st.half_open = true;
    for (int k = 1; k <= mapped; ++k) {
        od_install_segment(k, m[k]);
        switch (k) {
        case 1: od->Flags |= 0x1; break;
        case 2:
            st.mapped |= OD_MAPPED_SHM2;
            od->Flags |= 0x8;
            break;
        case 3: {
            od_read_primes();
            // A reload may change how many files a segment holds: take the new counts, or the
            // files added by the reload would stay unseen.
            for (int i = 1; i <= 4; ++i) od->Shm[i].HeaderCount = Od_Shm3Ptr->Shm[i].HeaderCount;
            break;
        }
        case 4: od->Flags |= 0x1006; break;
        default: break;
        }
    }
    plat::set_last_error(error);
    switch (failure) {
    case OdMapResult::Ok: break;
    case OdMapResult::NoName:
        od_error_log("<VARP> Error:  OdbChangeShm");
        return -1;
    case OdMapResult::OpenFailed: {
        od_record_os("<KELT> OpenFileMapping");
        char line[80];
        std::snprintf(line, sizeof line, "<VARP> Error:  OdbChangeShm: ShmName = %s", m[mapped + 1].name);
        od_error_log(line);
        return -1;
    }
    case OdMapResult::MapFailed:
        od_record_os("<KELT> MapViewOfFile");
        od_error_log("<VARP> Error:  OdbChangeShm");
        return -1;
    }
    st.half_open = false;
    std::memset(&Od_BinElem, 0, sizeof Od_BinElem);
    od_run_reset_hook(OdHook::AfterRemap);
    std::memcpy(od->ProjectID, Od_Shm3Ptr->ProjectID, sizeof od->ProjectID);
    od_load_directory();
    if (g_ShmMng) g_ShmMng->SetCurrentProjectID();
    char text[64];
    std::snprintf(text, sizeof text, "Change Shared Memroy PID = %d", static_cast<int>(plat::process_id()));
    _ZQCPutEventLog("<KELT Work>", od_module_name(__FILE__), __LINE__, OD_MODULE_ID, text);
    return 0;
}
