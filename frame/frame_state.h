// Library-private state of the frame: which segments are mapped, which semaphores are held,
// the events and the watcher thread. One instance per process, touched only inside
// Od_CSection (the watcher reads the event handles without it, see watcher.cpp).
#pragma once

#include <cstdint>

#include "platform.h"

// Mapping-state bits.
constexpr uint32_t OD_MAPPED_SHM1 = 0x1;
constexpr uint32_t OD_MAPPED_SHM2 = 0x10;
constexpr uint32_t OD_MAPPED_SHM3 = 0x100;
constexpr uint32_t OD_MAPPED_SHM4 = 0x1000;

struct OdFrameState {
    uint32_t mapped = 0;    // mapping-state bits
    uint32_t sem_held = 0;  // bit 1 system, 2 history, 4 general
    plat::Handle eqlz_event = 0;
    plat::Handle stop_event = 0;
    plat::Handle watcher = 0;
    uint32_t watcher_id = 0;
    // The last change could not remap every segment: the library stays half-open (queries fail
    // with the project error) until a change succeeds or the library is closed.
    bool half_open = false;
    // The publication that was open has been withdrawn: everything of it is released and the
    // watcher opens a new one when it appears, with the segment flags of the callers kept here.
    bool withdrawn = false;
    uint32_t reopen_flags = 0;
    // The manager table's name of the segment 3 this process mapped last: a table that names
    // another one has been switched by a reload whose change event this process did not see.
    char mapped_name3[32] = {};
};

OdFrameState& od_state();

// Frees the configuration strings kept in the private heap (semaphore names, IPC key slots).
void od_free_config_strings();
// The configured name of semaphore slot 0 (system), 1 (history) or 2 (general); null before
// the configuration has been read.
const char* od_sem_name(int slot);

// Copies the database-file directory from segment 3 into Od_DBFiles.
void od_load_directory();

// Maps segment `k` (1..4) under the name the manager gives for the current name set.
enum class OdMapResult { Ok, NoName, OpenFailed, MapFailed };
struct OdMapped {
    plat::Handle mapping = 0;
    void* base = nullptr;
    uint32_t size = 0;
    char name[32] = {};
};
OdMapResult od_map_segment(int k, OdMapped* out);
// The two steps of od_map_segment: open the mapping the manager names, then view it (on a
// failure of the view the mapping is closed again).
OdMapResult od_open_segment(int k, OdMapped* out);
OdMapResult od_view_segment(int k, OdMapped* out);
// Makes a mapped segment current: descriptor k, the globals, the view size.
void od_install_segment(int k, const OdMapped& m);
// Re-reads the hash primes (and the file-header counts) from a newly mapped segment 3.
void od_read_primes();

// Holds the manager table's mutex for its scope (recursive for this thread), so that several
// reads of the table see one state of it.
class OdTableLock {
public:
    OdTableLock();
    ~OdTableLock();
    OdTableLock(const OdTableLock&) = delete;
    OdTableLock& operator=(const OdTableLock&) = delete;

private:
    bool held_;
};

// Holder records in the manager table: entries 1-3 for the three semaphores, entry 0 for the
// manager table's own mutex and entry 4 for the password mutex (the library uses neither entry
// otherwise). `module_fixed`: the module text is a literal, known by its address.
void od_set_holder(int k, const char* module, unsigned line, bool module_fixed = false);
void od_clear_holder(int k);

// The holder recorded for manager-table entry k (0..4) when it is a process that no longer
// exists: true when this process has made itself the holder in its place with one
// compare-and-swap, and so owns the semaphore; `dead` then holds what the dead holder recorded.
struct OdDeadHolder {
    uint32_t pid = 0;
    uint32_t line = 0;
    char module[37] = {};
};
bool od_take_over_dead_holder(int k, OdDeadHolder* dead);

// [KELT] SemCheckMs and [KELT] LockReportMs as read at open.
uint32_t od_sem_check_ms();
uint32_t od_lock_report_ms();
// How long a named mutex may stay taken with no holder recorded before a waiter takes it over as
// from a holder that died between its take and its record ([KELT] UnrecordedHolderMs; 0: never).
uint32_t od_unrecorded_holder_ms();

// The change procedure run by the watcher inside Od_CSection. 0 or -1.
int ChangeShm();
// Starts the watcher thread "KeltThreadMain"; false when it cannot be started.
bool od_start_watcher();

// Run by the watcher inside Od_CSection. A publication that was withdrawn or replaced (its change
// event's name is gone or names another object): release everything of it but the watcher's
// stop event, as a close does, and mark the library withdrawn. While withdrawn: release what a
// failed try left and open the database again as OdOpen does; true when it is open again.
void od_withdraw_publication();
bool od_reopen_publication();

// The change event's handle as the watcher reads it outside the section (only the watcher and
// OdOpen, inside the section, change it).
plat::Handle od_change_event();
