// Opening and closing the database: configuration, the equalizer's change event, the named
// semaphores, the manager table and the four segments. Every failure records exactly one error
// and keeps what was obtained, so the next OdOpen continues from there.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "frame_state.h"
#include "od_frame.h"
#include "reset_hooks.h"
#include "shm_access.h"
#include "zqc.h"

namespace {
OdFrameState g_state;
}

OdFrameState& od_state() { return g_state; }

OdMapResult od_open_segment(int k, OdMapped* out) {
    if (!g_ShmMng || g_ShmMng->GetShmName(k, nullptr, out->name) != 0) return OdMapResult::NoName;
    out->mapping = plat::mapping_open(out->name);
    return out->mapping ? OdMapResult::Ok : OdMapResult::OpenFailed;
}

OdMapResult od_map_segment(int k, OdMapped* out) {
    const OdMapResult opened = od_open_segment(k, out);
    return opened == OdMapResult::Ok ? od_view_segment(k, out) : opened;
}

OdMapResult od_view_segment(int k, OdMapped* out) {
    out->base = plat::mapping_view(out->mapping, &out->size);
    if (out->base && !od_segment_fits(k, out->base, out->size)) {
        // Too small to hold its tables: cut short or damaged, not a segment to read.
        plat::mapping_unview(out->base);
        out->base = nullptr;
        plat::set_last_error(plat::kErrInvalidHandle);
    }
    if (!out->base) {
        uint32_t err = plat::last_error();
        plat::close_handle(out->mapping);
        out->mapping = 0;
        plat::set_last_error(err);
        return OdMapResult::MapFailed;
    }
    return OdMapResult::Ok;
}

void od_install_segment(int k, const OdMapped& m) {
    uintptr_t base = reinterpret_cast<uintptr_t>(m.base);
    od->Shm[k].hMap = m.mapping;
    od->Shm[k].Base = base;
    od_set_segment_size(k, m.size);
    switch (k) {
    case 1: Od_Shm1Top = base; break;
    case 2: Od_Shm2Top = base; break;
    case 3:
        Od_Shm3Top = base;
        Od_Shm3Ptr = static_cast<_OdtShm3PtrBlk*>(m.base);
        std::memcpy(od_state().mapped_name3, m.name, sizeof od_state().mapped_name3);
        break;
    case 4:
        Od_Shm4Top = base;
        Od_Shm4Ptr = static_cast<_OdtShm4PtrBlk*>(m.base);
        break;
    default: break;
    }
}

void od_read_primes() {
    const _OdtShm3PtrBlk* blk = Od_Shm3Ptr;
    Od_PrimeStn = blk->PrimeStn;
    Od_PrimeBin = blk->PrimeBin;
    for (int i = 0; i < 4; ++i) Od_Prime[i] = blk->Prime[i];
}

namespace {

// Maps segment k for OdOpen, recording the failure with the segment's own messages.
bool open_segment(int k, const char* open_msg, const char* map_msg) {
    OdMapped m;
    switch (od_map_segment(k, &m)) {
    case OdMapResult::Ok: od_install_segment(k, m); return true;
    case OdMapResult::NoName: return false;  // the manager has recorded why
    case OdMapResult::OpenFailed: od_record_os(open_msg); return false;
    case OdMapResult::MapFailed: od_record_os(map_msg); return false;
    }
    return false;
}

_Kelt* open_worker(_OdtNames* project, int flags) {
    OdFrameState& st = g_state;
    if (od->Flags == 0) {
        if (OdiGetEnvPath() != 0) return nullptr;
        od_read_sem_check_ms();
    }
    if (!st.eqlz_event) {
        const plat::Handle e = plat::event_open(OD_EQLZ_EVENT);
        if (!e) {
            // Refused rather than missing: the user is told which group the station's programs
            // must run in.
            std::string group;
            if (plat::last_error() == plat::kErrAccessDenied &&
                plat::object_group(plat::ObjectKind::Event, OD_EQLZ_EVENT, &group)) {
                const std::string msg = "<KELT> OpenEvent(): not in group " + group;
                od_record(plat::kErrAccessDenied, msg.c_str());
                return nullptr;
            }
            return od_record_os("<KELT> OpenEvent()"), nullptr;
        }
        std::atomic_ref<plat::Handle>(st.eqlz_event).store(e, std::memory_order_release);
    }
    if (!st.stop_event) {
        st.stop_event = plat::event_create(nullptr, false, false);
        if (!st.stop_event) return od_record_os("<KELT> OpenEvent()"), nullptr;
    }
    if ((st.sem_held & 7) != 7 && OdiGetSem(1) != 0) return nullptr;

    // The segments this open maps are named by one state of the manager table (see ChangeShm).
    std::optional<OdTableLock> table;
    if (!(st.mapped & OD_MAPPED_SHM3)) {
        if (!g_ShmMng) {
            g_ShmMng = new COdShmMng;
            g_ShmMng->OpenShmMngTbl();
        }
        table.emplace();
        OdMapped m;
        switch (od_map_segment(3, &m)) {
        case OdMapResult::Ok: break;
        case OdMapResult::NoName: return nullptr;
        case OdMapResult::OpenFailed: return od_record_os("<KELT> OpenFileMapping(shm3)"), nullptr;
        case OdMapResult::MapFailed: return od_record_os("<KELT> MapViewOfFile(Shm3)"), nullptr;
        }
        st.mapped |= OD_MAPPED_SHM3;
        const auto* blk = static_cast<const _OdtShm3PtrBlk*>(m.base);
        std::memcpy(od->ProjectID, blk->ProjectID, sizeof od->ProjectID);
        std::memcpy(od->Shm, blk->Shm, sizeof od->Shm);
        for (int k = 1; k <= 4; ++k) od->Shm[k].hMap = 0, od->Shm[k].Base = 0;
        od_install_segment(3, m);
        od_read_primes();
        od->ProcessID = plat::process_id();
    }
    // After a failed change some segments are unmapped although their mapping bits say
    // otherwise; opening must not read them. Only a successful change (or a close) mends it.
    if (st.half_open || !Od_Shm3Ptr) return od_fail_null(OD_ERR_NODATA, "<KELT> ShmPtr == NULL");
    if (Od_Shm3Ptr->MyStnNo == 0) return od_fail_null(OD_ERR_PARAM, "<KELT> MyStnNo == 0");
    od_load_directory();
    if (project && project->Name[0] && std::strncmp(project->Name, od->ProjectID, 8) != 0)
        return od_fail_null(OD_ERR_PROJECT, "<KELT> Project not found.\n");
    od->Flags |= OD_PROJECT_OPEN;

    if (!(st.mapped & OD_MAPPED_SHM1) && (flags & 3)) {
        if (!open_segment(1, "<KELT> OpenFileMapping(Shm1)", "<KELT> MapViewOfFile(Shm1)")) return nullptr;
        st.mapped |= OD_MAPPED_SHM1;
    }
    if (!(st.mapped & OD_MAPPED_SHM2) && (flags & 12)) {
        if (!open_segment(2, "<KELT> OpenFileMapping(Shm2)", "<KELT> MapViewOfFile(Shm2)")) return nullptr;
        st.mapped |= OD_MAPPED_SHM2;
    }
    if (!(st.mapped & OD_MAPPED_SHM4)) {
        if (!open_segment(4, "<KELT> OpenFileMapping(Shm4)", "<KELT> MapViewOfFile(Shm4)")) return nullptr;
        st.mapped |= OD_MAPPED_SHM4;
    }
    od->Flags |= static_cast<uint32_t>(flags) & 0xF;
    table.reset();

    if (!st.watcher && !od_start_watcher()) {
        plat::Handle h = st.eqlz_event;
        st.eqlz_event = 0;
        plat::close_handle(h);
        KeltClose(od);
        return nullptr;
    }
    g_ShmMng->SetCurrentProjectID();
    st.withdrawn = false;
    od_unpublished.store(false, std::memory_order_relaxed);
    return od;
}

// What a close releases of a publication, except the watcher and its stop event.
void release_publication() {
    OdFrameState& st = g_state;
    od_reset_caches();
    if (g_ShmMng) g_ShmMng->ResetOtherSys();
    delete g_ShmMng;
    g_ShmMng = nullptr;
    OdiIpcRm();
    std::memset(od, 0, sizeof *od);
    st.half_open = false;
    const plat::Handle e = st.eqlz_event;
    std::atomic_ref<plat::Handle>(st.eqlz_event).store(0, std::memory_order_release);
    if (e) plat::close_handle(e);
}

int close_worker() {
    OdFrameState& st = g_state;
    if (!od) return od_fail(OD_ERR_PARAM, "<KELT> od == NULL");
    // An open that failed before mapping a segment may still hold semaphores, the change event
    // and the manager table: they go too, or a later open would keep using objects the
    // equalizer may since have replaced. With nothing held, a close does nothing.
    if (st.mapped == 0 && st.sem_held == 0 && !st.eqlz_event && !st.stop_event && !g_ShmMng) return 0;
    od_reset_instrument_cache();
    od_reset_tag_list_cache();
    // The tag files the tag cache keeps open.
    od_run_reset_hook(OdHook::TagCache);
    // Another project's segment mapped now would otherwise answer for that project after a
    // reopen on another database.
    if (g_ShmMng) g_ShmMng->ResetOtherSys();
    delete g_ShmMng;
    g_ShmMng = nullptr;
    OdiIpcRm();
    std::memset(od, 0, sizeof *od);
    st.half_open = false;
    st.withdrawn = false;
    od_unpublished.store(false, std::memory_order_relaxed);
    if (st.stop_event && !plat::event_set(st.stop_event)) return od_fail_os("<KELT> SetEvent");
    if (!st.watcher) {
        // Nobody consumes the stop signal or watches the change event: a stop event left set
        // would end the next open's watcher at once. The next open makes both anew.
        for (plat::Handle* h : {&st.eqlz_event, &st.stop_event}) {
            if (*h) plat::close_handle(*h);
            *h = 0;
        }
        return 0;
    }
    if (plat::current_thread_id() != st.watcher_id) plat::wait_one(st.watcher, 60000);
    // Closing from the watcher itself: it ends on its own after this call.
    plat::close_handle(st.watcher);
    st.watcher = 0;
    st.watcher_id = 0;
    return 0;
}

}  // namespace

plat::Handle od_change_event() {
    return std::atomic_ref<plat::Handle>(g_state.eqlz_event).load(std::memory_order_acquire);
}

void od_withdraw_publication() {
    OdFrameState& st = g_state;
    st.reopen_flags = od->Flags & 0xF;
    release_publication();
    st.withdrawn = true;
    od_unpublished.store(true, std::memory_order_relaxed);
    char text[64];
    std::snprintf(text, sizeof text, "Database withdrawn PID = %d", static_cast<int>(plat::process_id()));
    _ZQCPutEventLog("<KELT Work>", od_module_name(__FILE__), __LINE__, OD_MODULE_ID, text);
}

bool od_reopen_publication() {
    OdFrameState& st = g_state;
    // A try that failed half-way (a publisher still making its objects) may hold an event or a
    // table that are not the ones the finished publication will have: start from nothing.
    release_publication();
    if (!open_worker(nullptr, static_cast<int>(st.reopen_flags ? st.reopen_flags : 15))) return false;
    char text[64];
    std::snprintf(text, sizeof text, "Database published again PID = %d", static_cast<int>(plat::process_id()));
    _ZQCPutEventLog("<KELT Work>", od_module_name(__FILE__), __LINE__, OD_MODULE_ID, text);
    return true;
}

OD_EXTERN_C OD_API _Kelt* OdOpen(_OdtNames* project, int flags) {
    return od_frame([&] { return open_worker(project, flags); });
}

OD_EXTERN_C OD_API int KeltClose(_Kelt*) {
    return od_frame([] { return close_worker(); });
}
