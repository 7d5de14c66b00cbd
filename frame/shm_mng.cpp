// The multi-project manager: the machine-wide manager table of the equalizer names the
// segments of the current project and the system segment of every other project. All state is
// static (one process, one table); readers of the table hold its mutex.
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "frame_state.h"
#include "od_frame.h"
#include "reset_hooks.h"
#include "shm_access.h"
#include "zqc.h"

_OdtShmMngTbl* COdShmMng::s_pShmMngTop = nullptr;
uint32_t COdShmMng::s_hShmMngFile = 0;
uint32_t COdShmMng::s_hShmMngMap = 0;
uint32_t COdShmMng::s_hMutex = 0;
int COdShmMng::s_ReferenceCounter = 0;
char COdShmMng::s_CurrentProjectID[2] = {0, 0};
char COdShmMng::s_OtherProjectID[2] = {0, 0};
uint32_t COdShmMng::s_hOtherSysMap = 0;
void* COdShmMng::s_pOtherSysTop = nullptr;
uint32_t COdShmMng::s_ProcessID = 0;

namespace {

uint32_t g_other_size = 0;  // size of the other project's view
uint32_t g_process_id = 0;  // s_ProcessID, for the holder records

// The mutex is recursive for its owner, so a method may call another (or a reset hook that
// looks up files) while holding it.
using TableLock = OdTableLock;

bool same_id_nocase(const char* a, const char* b) {
    for (int i = 0; i < 2; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
        if (!a[i]) return true;
    }
    return true;
}

void copy_name(char* dst, const char* src) {
    size_t n = strnlen(src, 31);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

COdShmMng::COdShmMng() {
    ++s_ReferenceCounter;
    s_ProcessID = plat::process_id();
    g_process_id = s_ProcessID;
}

COdShmMng::~COdShmMng() {
    if (--s_ReferenceCounter > 0) return;
    if (s_pShmMngTop) plat::mapping_unview(s_pShmMngTop);
    s_pShmMngTop = nullptr;
    for (uint32_t* h : {&s_hShmMngMap, &s_hShmMngFile, &s_hMutex}) {
        if (*h) plat::close_handle(*h);
        *h = 0;
    }
}

_OdtShmMngTbl* COdShmMng::find_project_entry(const char* PjtID) {
    if (!s_pShmMngTop || !PjtID) return nullptr;
    for (int i = 5; i < OD_SHMMNG_ENTRIES; ++i) {
        _OdtShmMngTbl* e = &s_pShmMngTop[i];
        if (e->InUse && std::strncmp(e->ProjectID, PjtID, 2) == 0) return e;
    }
    return nullptr;
}

const char* COdShmMng::selected_map_name(const _OdtShmMngTbl* e) { return e->Selector ? e->MapNameB : e->MapNameA; }

int COdShmMng::OpenShmMngTbl() {
    if (!s_hShmMngFile) {
        s_hShmMngFile = plat::mapping_open(OD_SHMMNG_NAME);
        if (!s_hShmMngFile) return od_fail_os("<KELT> OpenFileMapping");
    }
    if (!s_pShmMngTop) {
        uint32_t size = 0;
        void* p = plat::mapping_view(s_hShmMngFile, &size);
        if (!p) return od_fail_os("<KELT> MapViewOfFile");
        if (size < sizeof(_OdtShmMngTbl) * OD_SHMMNG_ENTRIES) {
            // Too small to hold the table: treat as not there rather than read past it.
            plat::mapping_unview(p);
            return od_fail(OD_ERR_NODATA, "<KELT> MapViewOfFile");
        }
        s_pShmMngTop = static_cast<_OdtShmMngTbl*>(p);
    }
    if (!s_hMutex) {
        s_hMutex = plat::mutex_open(OD_SHMMNG_MUTEX);
        if (!s_hMutex) return od_fail_os("<KELT> OpenMutex");
    }
    return 0;
}

int COdShmMng::GetShmName(int k, const char* PjtID, char* dst) {
    if (!s_pShmMngTop) return od_fail(OD_ERR_PARAM, "<KELT> GetShmName");
    TableLock lock;
    if (k >= 0 && k <= 4) {
        copy_name(dst, selected_map_name(&s_pShmMngTop[k]));
    } else if (k == 5) {
        const _OdtShmMngTbl* e = find_project_entry(PjtID);
        if (!e) return -1;
        copy_name(dst, selected_map_name(e));
    }
    return 0;
}

int COdShmMng::GetShmFileName(int k, const char* PjtID, char* dst) {
    if (!s_pShmMngTop) return -1;
    TableLock lock;
    auto file_name = [](const _OdtShmMngTbl* e) { return e->Selector ? e->FileNameB : e->FileNameA; };
    if (k >= 0 && k <= 4) {
        copy_name(dst, file_name(&s_pShmMngTop[k]));
    } else if (k == 5) {
        const _OdtShmMngTbl* e = find_project_entry(PjtID);
        if (!e) return -1;
        copy_name(dst, file_name(e));
    }
    return 0;
}

int COdShmMng::GetNumFile(int k, const char* PjtID) {
    if (!s_pShmMngTop) return od_fail(OD_ERR_PARAM, "<KELT> GetNumFile");
    if (k != 5) return -1;
    TableLock lock;
    const _OdtShmMngTbl* e = find_project_entry(PjtID);
    return e ? static_cast<int>(e->FileCount) : -1;
}

int COdShmMng::IsCurrentProjectID(const char* PjtID) {
    if (!PjtID || !*PjtID) return 1;
    return same_id_nocase(PjtID, s_CurrentProjectID) ? 1 : 0;
}

void COdShmMng::GetCurrentProjectID(char* dst) { std::memcpy(dst, s_CurrentProjectID, 2); }

_OdtFileHeader* COdShmMng::FindDBHeader(int k, const char* fid, const char* PjtID) {
    if (!s_pShmMngTop) return od_fail_null(OD_ERR_PARAM, "<KELT> FindDBHeader");
    TableLock lock;
    if (k >= 0 && k <= 4) return OdiFindHeader(k, fid);
    if (k != 5) return nullptr;
    _OdtShmMngTbl* e = find_project_entry(PjtID);
    if (!e) return nullptr;
    if (MapOtherSys(e) != 0) return nullptr;
    OdSegView seg{reinterpret_cast<uintptr_t>(s_pOtherSysTop), g_other_size};
    for (uint32_t i = 0; i < e->FileCount && seg.holds(512ull * i, 512); ++i) {
        auto* h = reinterpret_cast<_OdtFileHeader*>(seg.base + 512ull * i);
        if (fid && std::strncmp(h->FileID, fid, 12) == 0) return h;
    }
    char msg[32];
    od_make_field_msg(msg, "<KELT> not found ", fid, sizeof(_OdtFileHeader::FileID));
    return od_fail_null(OD_ERR_NODATA, msg);
}

_OdtFileHeader* COdShmMng::FindMpSysDBHeader(const char* fid, const char* PjtID) {
    const bool current = IsCurrentProjectID(PjtID) != 0;
    if (!current && s_pShmMngTop) {
        // Every caller of another project's files fails on a project no entry holds: the one
        // record of why is written here.
        TableLock lock;
        if (!find_project_entry(PjtID)) {
            char msg[32];
            od_make_field_msg(msg, "<KELT> no project ", PjtID, 2);
            return od_fail_null(OD_ERR_PROJECT, msg);
        }
    }
    return FindDBHeader(current ? 1 : 5, fid, PjtID);
}

void* COdShmMng::GetMpSysTop(const char* PjtID) {
    if (!s_pShmMngTop) return od_fail_null(OD_ERR_PARAM, "<KELT> FindDBHeader");
    if (IsCurrentProjectID(PjtID)) return reinterpret_cast<void*>(Od_Shm1Top);
    TableLock lock;
    if (s_OtherProjectID[0] && same_id_nocase(PjtID, s_OtherProjectID)) return s_pOtherSysTop;
    _OdtShmMngTbl* e = find_project_entry(PjtID);
    if (!e) return nullptr;
    return MapOtherSys(e) == 0 ? s_pOtherSysTop : nullptr;
}

int COdShmMng::MapOtherSys(_OdtShmMngTbl* entry) {
    if (s_OtherProjectID[0] && same_id_nocase(entry->ProjectID, s_OtherProjectID)) return 0;
    // The instrument records cached so far may point into the segment about to go.
    od_reset_instrument_cache();
    if (s_pOtherSysTop) plat::mapping_unview(s_pOtherSysTop);
    s_pOtherSysTop = nullptr;
    g_other_size = 0;
    if (s_hOtherSysMap) plat::close_handle(s_hOtherSysMap);
    s_hOtherSysMap = 0;
    char name[32] = {};
    copy_name(name, selected_map_name(entry));
    s_hOtherSysMap = plat::mapping_open(name);
    if (!s_hOtherSysMap) {
        od_record_os("<KELT> OpenFileMapping");
        s_OtherProjectID[0] = s_OtherProjectID[1] = 0;
        return -1;
    }
    s_pOtherSysTop = plat::mapping_view(s_hOtherSysMap, &g_other_size);
    if (!s_pOtherSysTop) {
        od_record_os("<KELT> MapViewOfFile");
        plat::close_handle(s_hOtherSysMap);
        s_hOtherSysMap = 0;
        s_OtherProjectID[0] = s_OtherProjectID[1] = 0;
        return -1;
    }
    std::memcpy(s_OtherProjectID, entry->ProjectID, 2);
    return 0;
}

void COdShmMng::ResetOtherSys() {
    TableLock lock;
    if (s_pOtherSysTop) plat::mapping_unview(s_pOtherSysTop);
    s_pOtherSysTop = nullptr;
    g_other_size = 0;
    if (s_hOtherSysMap) plat::close_handle(s_hOtherSysMap);
    s_hOtherSysMap = 0;
    s_OtherProjectID[0] = s_OtherProjectID[1] = 0;
}

int COdShmMng::SetCurrentProjectID() {
    _OdtFileHeader* h = OdiFindHeader(1, "MULTIPJT");
    if (!h) {
        // A single-project configuration has no current project ID. One kept from a project
        // list mapped before (an earlier open, or the publication before a change) would make
        // that project's files and segments pass for this configuration's own.
        std::memset(s_CurrentProjectID, 0, sizeof s_CurrentProjectID);
        return 0;
    }
    OdSegView seg = od_segment(1);
    uint32_t count = od_item_count(seg, h, 1, sizeof(_OdtMultiProject));
    if (count == 0) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        auto* mp = reinterpret_cast<const _OdtMultiProject*>(od_item_record(seg, h, 1, sizeof(_OdtMultiProject), i));
        if (mp->Current == 1) {
            std::memcpy(s_CurrentProjectID, mp->ProjectID, 2);
            return 0;
        }
    }
    return -1;
}

namespace {

// The holder's module as an entry stores it, for the module text this thread passed last. The
// semaphores are taken around every query, nearly always from the same few places, and taking
// the directories off the name each time would be much of what a lock costs. The text is
// compared, not only its address, so a caller that reuses a buffer gets its new name; the
// library's own callers pass literals, whose address alone tells the text.
struct ModuleMemo {
    const char* module = nullptr;
    size_t length = 0;  // of the text, without its NUL
    char text[128] = {};
    char stored[sizeof(_OdtShmMngTbl::SemModule)] = {};  // zero-filled after the name
};
constinit thread_local ModuleMemo t_module;

const char* stored_module_name(const char* module, bool fixed) {
    ModuleMemo& m = t_module;
    if (module == m.module && (fixed || std::strncmp(module, m.text, m.length + 1) == 0)) return m.stored;
    const char* name = od_module_name(module);
    // The whole field is rewritten from this zero-filled copy: a shorter name after a longer
    // one must not show the longer one's tail.
    std::memset(m.stored, 0, sizeof m.stored);
    std::memcpy(m.stored, name, strnlen(name, sizeof m.stored));
    m.length = std::strlen(module);
    m.module = m.length < sizeof m.text ? module : nullptr;
    if (m.module) std::memcpy(m.text, module, m.length + 1);
    return m.stored;
}

// The holder field of entry k as a word other processes change: every write of it and the
// take-over's compare-and-swap are atomic.
uint32_t* holder_word(int k) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(&COdShmMng::s_pShmMngTop[k]) +
                                       offsetof(_OdtShmMngTbl, SemHolder));
}

// The 36-byte module field compared in words, inline (a call of memcmp would cost more than the
// rest of the record).
inline bool same_field(const char* a, const char* b) {
    static_assert(sizeof(_OdtShmMngTbl::SemModule) == 36);
    uint64_t x[4], y[4];
    uint32_t xt, yt;
    std::memcpy(x, a, 32);
    std::memcpy(y, b, 32);
    std::memcpy(&xt, a + 32, 4);
    std::memcpy(&yt, b + 32, 4);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3]) | (xt ^ yt)) == 0;
}

bool holder_entry(int k) { return COdShmMng::s_pShmMngTop && k >= 0 && k <= 4; }

}  // namespace

namespace {

[[gnu::noinline]] void set_holder_slow(_OdtShmMngTbl& e, int k, const char* module, unsigned line, bool module_fixed) {
    const char* name = stored_module_name(module ? module : "", module_fixed && module);
    // Written only where they change: the entry is shared by every process of the station, and
    // a store to it takes its cache line from the others even when the value is the same.
    // Module and line before the holder: a waiter that finds the holder dead reads them as what
    // that holder wrote.
    if (e.SemLine != line) e.SemLine = line;
    if (!same_field(e.SemModule, name)) std::memcpy(e.SemModule, name, sizeof e.SemModule);
    __atomic_store_n(holder_word(k), g_process_id, __ATOMIC_RELEASE);
}

}  // namespace

void od_set_holder(int k, const char* module, unsigned line, bool module_fixed) {
    if (!holder_entry(k)) return;
    _OdtShmMngTbl& e = COdShmMng::s_pShmMngTop[k];
    // Nearly every take comes from the literal of the last one, and the entry still holds what
    // this thread wrote then (one process searching, or the same call site everywhere): only the
    // holder is written. Anything else goes the whole way.
    const ModuleMemo& m = t_module;
    if (module_fixed && module && module == m.module && e.SemLine == line && same_field(e.SemModule, m.stored)) [[likely]] {
        __atomic_store_n(holder_word(k), g_process_id, __ATOMIC_RELEASE);
        return;
    }
    set_holder_slow(e, k, module, line, module_fixed);
}

void od_clear_holder(int k) {
    if (!holder_entry(k)) return;
    __atomic_store_n(holder_word(k), 0u, __ATOMIC_RELEASE);
    uint32_t& releaser = COdShmMng::s_pShmMngTop[k].SemReleaser;
    if (releaser != g_process_id) releaser = g_process_id;
}

void COdShmMng::SetSemOwner(int k, const char* module, unsigned line) {
    if (k >= 1) od_set_holder(k, module, line, false);
}

void COdShmMng::ClearSemOwner(int k) {
    if (k >= 1) od_clear_holder(k);
}

bool od_take_over_dead_holder(int k, OdDeadHolder* dead) {
    if (!holder_entry(k)) return false;
    uint32_t* word = holder_word(k);
    const uint32_t me = plat::process_id();
    uint32_t holder = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    if (holder == 0 || holder == me || plat::process_exists(holder)) return false;
    const _OdtShmMngTbl& e = COdShmMng::s_pShmMngTop[k];
    dead->pid = holder;
    dead->line = e.SemLine;
    std::memset(dead->module, 0, sizeof dead->module);
    std::memcpy(dead->module, e.SemModule, strnlen(e.SemModule, sizeof e.SemModule));
    // Only the waiter that changes the dead id into its own owns the semaphore now; the others
    // find a living holder at their next look.
    return __atomic_compare_exchange_n(word, &holder, me, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

uint32_t od_holder_of(int k) { return holder_entry(k) ? __atomic_load_n(holder_word(k), __ATOMIC_ACQUIRE) : 0; }

// ---- the named mutexes ------------------------------------------------------------------------

namespace {

struct MutexLog {
    const char* name;
    uint32_t waited_ms;
};

void log_line(const char* text) { _ZQCPutEventLog("<KELT Work>", od_module_name(__FILE__), __LINE__, OD_MODULE_ID, text); }

void log_stall(void* context, uint32_t pid) {
    const MutexLog& m = *static_cast<const MutexLog*>(context);
    char text[160];
    std::snprintf(text, sizeof text, "<KELT> %s: waiting more than %u ms for process %u, which holds it", m.name, m.waited_ms, pid);
    log_line(text);
}

void log_take_over(void* context, uint32_t pid) {
    char text[160];
    std::snprintf(text, sizeof text, "<KELT> %s taken over from dead process %u", static_cast<const MutexLog*>(context)->name, pid);
    log_line(text);
}

// How deep this thread holds each entry's mutex: the record belongs to the outermost take.
constinit thread_local uint8_t t_mutex_depth[5] = {};

}  // namespace

OdLockWait od_mutex_take(plat::Handle m, int k, const char* name, uint32_t limit_ms, uint32_t* holder) {
    if (holder) *holder = 0;
    if (!m) {
        plat::set_last_error(plat::kErrInvalidHandle);
        return OdLockWait::Failed;
    }
    uint8_t& depth = t_mutex_depth[k];
    if (depth > 0) {
        // Recursive for its owner: at once.
        if (plat::wait_one(m, 0) > plat::kWaitAbandoned0) return OdLockWait::Failed;
        ++depth;
        return OdLockWait::Taken;
    }
    MutexLog log{name, od_lock_report_ms()};
    plat::HolderWait how;
    how.check_ms = od_sem_check_ms();
    how.report_ms = log.waited_ms;
    how.on_stall = log_stall;
    how.on_take_over = log_take_over;
    how.context = &log;
    uint32_t* word = holder_entry(k) ? holder_word(k) : nullptr;
    const uint32_t r = plat::mutex_wait_recorded(m, word, limit_ms, how);
    if (r == plat::kWaitObject0 || r == plat::kWaitAbandoned0) {
        depth = 1;
        return OdLockWait::Taken;
    }
    if (r == plat::kWaitTimeout) {
        if (holder && word) *holder = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        return OdLockWait::TimedOut;
    }
    return OdLockWait::Failed;
}

bool od_mutex_give(plat::Handle m, int k) {
    uint8_t& depth = t_mutex_depth[k];
    if (depth > 1) {
        --depth;
        return plat::mutex_release(m);
    }
    depth = 0;
    return plat::mutex_release_recorded(m, holder_entry(k) ? holder_word(k) : nullptr);
}

OdTableLock::OdTableLock()
    : held_(COdShmMng::s_hMutex &&
            od_mutex_take(COdShmMng::s_hMutex, kOdTableMutexEntry, OD_SHMMNG_MUTEX, plat::kInfinite, nullptr) == OdLockWait::Taken) {}
OdTableLock::~OdTableLock() {
    if (held_) od_mutex_give(COdShmMng::s_hMutex, kOdTableMutexEntry);
}

OdSegView od_other_sys_view() { return OdSegView{reinterpret_cast<uintptr_t>(COdShmMng::s_pOtherSysTop), g_other_size}; }

OdSegView od_mp_sys_view(const char* PjtID) {
    if (!g_ShmMng || g_ShmMng->IsCurrentProjectID(PjtID)) return od_segment(1);
    return od_other_sys_view();
}
