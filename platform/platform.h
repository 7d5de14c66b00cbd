// The whole operating-system interface of the library, its stand-ins and its tools.
//
// Everything above this layer (frame/, station/, search/, ..., common/, tools/) reaches the
// kernel only through these functions; the backend (posix/ or win32/) is chosen by CMake.
// Nothing here includes <windows.h> or <sys/mman.h>: handles are opaque 32-bit values.
//
// Where the systems differ:
//  - POSIX named objects persist until removed (the *_remove functions); Windows objects vanish
//    with their last handle, and the *_remove functions there only succeed. Closing is never
//    removing.
//  - Every failure leaves a Windows error number as the calling thread's last_error() on both
//    backends (2 file not found, 5 access denied, 6 invalid handle, 183 already exists, 258
//    time-out, 298 too many posts, ...). The native number is kept in last_native_error() for
//    logs.
//  - Object names are given without the ZQ_IPC_PREFIX; the backend adds it (object_name()).
//  - A POSIX manual-reset event also counts its sets: a handle that waits after another process
//    has set and reset the event since this handle last looked still sees that set (so no
//    database reload is missed). A Windows event only has its current state.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

// A kernel object of this process: 0 is "no object". Fits the 32-bit handle fields of the
// shared records on both builds.
using Handle = uint32_t;

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Results of the waits, as the Win32 API numbers them.
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitAbandoned0 = 0x80;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

// Windows error numbers used by the layer and its callers.
enum : uint32_t {
    kErrFileNotFound = 2,
    kErrPathNotFound = 3,
    kErrAccessDenied = 5,
    kErrInvalidHandle = 6,
    kErrNotEnoughMemory = 8,
    kErrDiskFull = 112,
    kErrInvalidParameter = 87,
    kErrAlreadyExists = 183,
    kErrWaitTimeout = 258,
    kErrNotOwner = 288,
    kErrTooManyPosts = 298,
    kErrNotSupported = 50,
    kErrNoneMapped = 1332,  // no account or group of that name
};

// ---- errors ---------------------------------------------------------------------------------

// The Windows error number of the calling thread's last failed call of this layer.
uint32_t last_error();
void set_last_error(uint32_t code);
// The backend's own number behind last_error() (errno on POSIX, GetLastError() on Win32).
uint32_t last_native_error();

// ---- names and environment ------------------------------------------------------------------

// "posix" or "win32": the backend of this build, for the logs and for tests of what differs.
const char* backend_name();

// The name of a named object as the kernel sees it: ZQ_IPC_PREFIX put before `name`, and on
// POSIX a leading "/" with every "/" and "\" of the name replaced by "_".
std::string object_name(const char* name);

// The value of an environment variable, or `fallback` when unset.
std::string env(const char* name, const char* fallback = "");
// Sets an environment variable of this process (null `value`: unsets it). Not thread-safe
// against other threads reading the environment.
void set_env(const char* name, const char* value);

// A path as given by the system (with "\" separators, maybe a UNC path) turned into one the
// file functions of this backend accept. POSIX: "\" becomes "/", "\\host\share\rest" becomes
// $ZQ_TOP/net/host/share/rest. Win32: unchanged.
std::string native_path(const char* path);

// ---- access to the named objects this process creates ---------------------------------------
//
// POSIX: every named object the create functions below make (mapping, semaphore, mutex, event)
// is given mode 0660 (its owner and its group may read and write it, nobody else) and the
// creator's group, unless set_create_access chose others. A create that finds an existing
// object of another user refuses it (0, last_error() 5) instead of opening it; one of this
// user is opened, with 183, as before.
// Win32 has no group mode: objects get the security attributes the create call is given, and
// set_create_access only checks its mode. An existing object is opened with 183 whoever made
// it (the Win32 API does not tell a creator who holds it); callers that must not adopt one
// refuse on 183.

// Sets the mode (permission bits within 0777 that give the owner read and write) and the group
// (a name or a number; null or empty: the creator's own) of the objects this process creates
// from now on. False, nothing changed, and last_error() 87 for a bad mode or 1332 for a group
// this machine does not know (POSIX).
bool set_create_access(uint32_t mode, const char* group);

// The kinds of named object, for the functions below.
enum class ObjectKind : uint8_t { Mapping, Semaphore, Mutex, Event };

// Gives the existing named object `name` of this process's user the mode and group that
// set_create_access chose: a producer that keeps an object while the station's access settings
// change (a reload) gives it the same access as the objects it makes anew. False with
// last_error() 5 when another user owns it (it is left as it is), 2 when there is none. Win32:
// true, nothing changed (objects keep the security attributes of their create call).
bool object_apply_access(ObjectKind kind, const char* name);

// The name of the group that may open the named object `name` (POSIX: its owning group; the
// number when this machine has no name for it), for telling a refused user which group to join.
// False with last_error() when it cannot be examined; Win32: always false with 50.
bool object_group(ObjectKind kind, const char* name, std::string* group);

// Gives the file or directory `path` of this process's user the group that set_create_access
// chose (when it chose one) and the permission bits `mode` (within 07777: a directory may get
// the set-group-id bit, so that what is created in it gets its group). A symbolic link is not
// followed. False with last_error() 5 when another user owns `path` (left as it is), 2 when it
// does not exist. Win32: true, nothing changed.
bool path_apply_access(const char* path, uint32_t mode);

// ---- file mappings --------------------------------------------------------------------------

// Opens an existing named mapping for reading and writing.
Handle mapping_open(const char* name);
// Creates a named mapping of `size` bytes, zero-filled (the equalizer side), with the access
// set above. An existing mapping of that name is opened instead and last_error() is 183 (POSIX:
// unless another user owns it: 0 and 5).
Handle mapping_create(const char* name, uint32_t size);
// Maps the whole mapping read-write and shared; the size of the view goes to *size if given.
void* mapping_view(Handle mapping, uint32_t* size = nullptr);
bool mapping_unview(void* base);
// Size of a view made by mapping_view (0 if `base` is not one).
uint32_t view_size(const void* base);
// Removes the name (POSIX shm_unlink); views and handles already held stay valid.
bool mapping_remove(const char* name);

// ---- semaphores, mutexes, events ------------------------------------------------------------

// Opens an existing named semaphore; never creates.
Handle semaphore_open(const char* name);
// Creates a named semaphore (or opens it, with last_error() 183, when it exists; POSIX: 0 and 5
// when another user owns it). `sa` is the security attributes record of ZQHGetNullDaclSA, or
// null. Mutexes and named events are created the same way.
Handle semaphore_create(const char* name, int32_t initial, int32_t maximum, const void* sa = nullptr);
// Adds one to the count; a count already at its maximum fails with 298.
bool semaphore_release(Handle sem);
bool semaphore_remove(const char* name);
// While *flag is nonzero, a semaphore waiter of this process that has spun a while gives the
// processor away between its looks instead of pausing (the library points it at its flag of a
// pending reload, so that busy waiters make room for the watchers). Null: never. Windows: no
// effect (its waits sleep in the kernel).
void semaphore_spin_yields_while(const std::atomic<uint32_t>* flag);
// As wait_one on a semaphore, but ends early, as timed out, once *flag is nonzero. The flag is
// looked at between looks at the count and whenever the waiting thread wakes; whoever raises it
// calls semaphore_wake_flag_waiters, which wakes this process's threads asleep in such a wait
// (Windows: the wait looks every millisecond instead, and the wake does nothing).
uint32_t semaphore_wait_unless(Handle sem, uint32_t timeout_ms, const std::atomic<uint32_t>* flag);
void semaphore_wake_flag_waiters();

// Named mutexes: recursive for the owning thread, released by the owner only (else 288).
Handle mutex_open(const char* name);
Handle mutex_create(const char* name, const void* sa = nullptr);
bool mutex_release(Handle mutex);
bool mutex_remove(const char* name);
// Makes the calling thread the owner of a mutex whose holder process has died without releasing
// it, taking the count that process took as its own (POSIX, where nothing releases a dead
// holder's mutex). False on Windows, where the system itself hands such a mutex to the next
// waiter as abandoned, and when another thread of this process holds it.
bool mutex_adopt(Handle mutex);
// Whether the system releases a mutex whose holder dies (Windows: the next wait returns
// kWaitAbandoned0). Where it does not, a holder record is what recovers it.
bool mutex_freed_at_holder_death();

// A named mutex whose holder keeps its process identifier in a 32-bit word of shared memory
// (a holder record, written after the take and cleared before the release). While a waiter
// waits it looks at the record every `check_ms`: when the recorded holder no longer exists, the
// one waiter whose compare-and-swap changes that identifier into its own owns the mutex
// (kWaitAbandoned0, as a Windows waiter gets it). A holder that is alive is never robbed; when
// it has kept the waiter waiting `report_ms`, `on_stall` is called once for the wait. A holder
// that died before it wrote the record cannot be recognised and is waited for.
struct HolderWait {
    uint32_t check_ms = 1000;
    uint32_t report_ms = 5000;
    // A mutex still taken while its record has named nobody for this long (0: never) was taken
    // by a process that died before it wrote the record (or after it cleared it, before it
    // released): a living holder is in neither place for more than a moment. Where the system
    // leaves a dead holder's mutex taken, the waiter then takes it over as from a dead holder
    // (on_take_over with holder 0).
    uint32_t unrecorded_ms = 0;
    void (*on_stall)(void* context, uint32_t holder_pid) = nullptr;
    void (*on_take_over)(void* context, uint32_t dead_pid) = nullptr;
    void* context = nullptr;
};
// kWaitObject0 or kWaitAbandoned0 (taken; the record is this process's), kWaitTimeout (the
// record's holder then stays in *holder) or kWaitFailed. Not for a recursive take: the record
// belongs to the outermost one.
uint32_t mutex_wait_recorded(Handle mutex, uint32_t* holder, uint32_t timeout_ms, const HolderWait& how);
// Clears the record (when it is this process's) and releases the mutex.
bool mutex_release_recorded(Handle mutex, uint32_t* holder);

// Events. A null or empty name makes a process-private event.
Handle event_open(const char* name);
Handle event_create(const char* name, bool manual_reset, bool initially_set, const void* sa = nullptr);
bool event_set(Handle event);
bool event_reset(Handle event);
bool event_remove(const char* name);
// Whether the named event that `event` was opened or created as is still the object its name
// gives: false when the name has been removed, or now names another object (its publisher
// removed it and made it anew). POSIX compares the shared-memory object's device and inode;
// Windows answers true, because a named object lives while any handle of it is open, so a
// publisher that makes the name again gets this very object. True for an unnamed event.
bool event_still_published(Handle event);

// Waits for one object (semaphore, mutex, event or thread); kWaitObject0, kWaitTimeout or
// kWaitFailed. A semaphore wait takes one count, a mutex wait takes ownership, an auto-reset
// event wait consumes the signal.
uint32_t wait_one(Handle object, uint32_t timeout_ms);
// Waits until any of `count` objects is signalled; kWaitObject0 + i for the first one found in
// order, kWaitTimeout or kWaitFailed.
uint32_t wait_any(const Handle* objects, uint32_t count, uint32_t timeout_ms);

// Closes a handle of any kind (a view is unmapped with mapping_unview, not here).
bool close_handle(Handle object);

// ---- private heap ---------------------------------------------------------------------------

// A growable heap of this process (the library keeps its configuration strings in one).
Handle heap_create();
// Zero-filled block; null and last_error() 8 when out of memory.
void* heap_alloc(Handle heap, std::size_t size);
bool heap_free(Handle heap, void* block);
bool heap_destroy(Handle heap);

// ---- critical section -----------------------------------------------------------------------

// Storage of a recursive in-process lock. On Win32 its first bytes are a real CRITICAL_SECTION,
// so the exported Od_CSection can be entered by callers with the Win32 API.
struct alignas(8) CriticalSection {
    unsigned char opaque[48];
};
void cs_init(CriticalSection* cs);
void cs_enter(CriticalSection* cs);
// Enters without waiting; false when another thread holds it.
bool cs_try_enter(CriticalSection* cs);
void cs_leave(CriticalSection* cs);
void cs_delete(CriticalSection* cs);
// Whether the calling thread holds `cs` (entered it, perhaps several times, and not yet left).
bool cs_held(CriticalSection* cs);

// ---- threads and processes ------------------------------------------------------------------

using ThreadMain = uint32_t (*)(void* arg);
// Starts a thread; the handle is waitable (signalled when the thread has ended).
Handle thread_start(ThreadMain main, void* arg, uint32_t* thread_id = nullptr);
// Registers handlers run around a fork() of this process (POSIX pthread_atfork: `prepare` in the
// forking thread before, `parent` after in the parent, `child` in the child's only thread).
// Windows has no fork: nothing is registered there. A library that is unloaded takes its
// handlers with it.
void at_fork(void (*prepare)(), void (*parent)(), void (*child)());
// Raises the calling thread to the highest normal priority (best effort on POSIX).
void thread_raise_priority();
uint32_t current_thread_id();
uint32_t process_id();
// Whether a process of this identifier still runs. False only when the system says there is
// none, or that it has ended and only its exit status remains (a POSIX zombie, a Windows
// process object that is signalled); a process that cannot be asked (another user's) runs.
bool process_exists(uint32_t pid);
void sleep_ms(uint32_t ms);
// Milliseconds of a monotonic clock.
uint64_t tick_ms();

// This computer's name; false (and last_error()) on failure.
bool computer_name(char* buffer, uint32_t size);
// True when the main executable of this process is the equalizer program ("ZQHVarp" or
// "ZQHVarp.exe").
bool is_equalizer_process();
// Base name of this process's main executable.
std::string executable_name();
// Whether `f` is connected to a terminal (a console on Windows): where a tool may show progress
// that a pipe or a log file must never receive.
bool is_terminal(std::FILE* f);

// ---- files ----------------------------------------------------------------------------------

// Who may read a file that holds secrets (POSIX; Win32 leaves files the access of their folder).
struct FileAccess {
    uint32_t mode = 0600;         // permission bits (within 0777)
    const char* group = nullptr;  // name or number; null or empty: the old file's, else the creator's
};

// fopen on a system path; errno carries the failure. For reading ("r", "rb") only a regular file
// is opened: anything else (a directory, a FIFO, a device) is refused with 5 and EACCES without
// waiting for a writer.
std::FILE* file_open(const char* path, const char* mode);
bool file_exists(const char* path);
// Size of a regular file, or -1 when it does not exist.
int64_t file_size(const char* path);
// Copies `src` over `dst` (overwriting). On failure last_error() is the Windows number (2 source
// missing, 3 destination directory missing, 112 disk full, ...).
// POSIX: the copy is written to a new file of its own (never through a link or a file planted
// in its place) and renamed over `dst`, so a link at `dst` is replaced, not followed. Its mode
// is the source's, narrowed to an existing `dst`'s (a copy never opens a file wider than its
// target was), and it keeps an existing `dst`'s group.
bool file_copy(const char* src, const char* dst);
bool file_delete(const char* path);
// The permission bits and group of a file (POSIX); false with last_error() when it cannot be
// examined, and always false on Win32, which has neither.
struct FileStatus {
    uint32_t mode = 0;
    uint32_t gid = 0;
};
bool file_status(const char* path, FileStatus* out);
// Clears the read-only attribute, so the file can be replaced. POSIX: never through a symbolic
// link (a link in the file's place is left as it is: a replace puts a file in its place).
bool file_make_writable(const char* path);
// Creates one directory level; an existing directory fails with 183.
bool directory_create(const char* path);
// Creates a new empty file named dir + prefix + unique part + ".tmp" and stores its path.
bool temp_file_name(const char* dir, const char* prefix, std::string* path);
// Whether the file or directory `path` belongs to another user: neither the user of this process
// nor the administrator (root), who may change anything anyway. For a tool that is about to
// replace what lies in a directory: another user's directory can be changed under it. Windows,
// where access lists rather than owners decide who may change a directory, answers false. False
// with last_error() when `path` cannot be examined.
bool path_owned_by_other_user(const char* path, bool* other);

// ---- positioned reads -----------------------------------------------------------------------
//
// A regular file opened for reads at given offsets, without a stream, a seek or a buffer: the
// tag cache reads one block of a tag file per miss. A descriptor (POSIX) or a HANDLE (Win32);
// kNoFile when none. As for file_open, only a regular file is opened, without waiting for a
// writer; every failure leaves errno (the runtime's number, which the library's file errors
// carry) and last_error().
using ReadHandle = intptr_t;
constexpr ReadHandle kNoFile = -1;
ReadHandle read_file_open(const char* path);
// The size of the open file, or -1.
int64_t read_file_size(ReadHandle f);
// Reads up to `size` bytes at `offset`, going on after a short read or a signal; the bytes read
// (fewer only at the end of the file), or -1.
int64_t read_file_at(ReadHandle f, void* dst, std::size_t size, uint64_t offset);
void read_file_close(ReadHandle f);
// Whether a file may stay open in a reader while another process replaces it by renaming a new
// one over it. POSIX: yes, the reader keeps reading the old file. Win32: no, the replacement
// fails while the file is open, so a reader closes it after each read.
bool open_files_allow_replacement();

// ---- cross-process file lock and reachability -----------------------------------------------

// Takes an exclusive lock on the file `path` (created if missing), excluding every other holder
// in this or another process, retrying until `timeout_ms` has passed. 0 and last_error() 258 on
// time-out.
// POSIX: the lock file is opened read-write and never through a link; one this user creates or
// owns gets `access` when given (so an account that may not open it cannot lock it either).
Handle file_lock(const char* path, uint32_t timeout_ms, const FileAccess* access = nullptr);
bool file_unlock(Handle lock);

// Appends `size` bytes to the file `path` (created if missing) with one write at its end, so
// entries appended by several processes at once never interleave or overwrite each other. A
// symbolic link in the file's place is not followed, and nothing but a regular file is written
// (5 otherwise).
bool file_append(const char* path, const void* data, std::size_t size);

// Security attributes that let every process and user open a named object, for the create
// functions' `sa`: Win32 a SECURITY_ATTRIBUTES with a null DACL; POSIX a marker record (named
// objects get the access of set_create_access there in any case). Built once, never freed.
const void* null_dacl_security_attributes();

// Whether the computer `host` answers on the network within `timeout_ms`: the name resolves and
// either it is this machine or a TCP connection to one of its usual service ports is accepted or
// refused by the host itself. False with last_error() when the test could not run.
bool host_reachable(const char* host, uint32_t timeout_ms, bool* answered);

// ---- digests and whole-file replacement ----------------------------------------------------

// The MD5 digest (RFC 1321) of `size` bytes into out[0..15], computed by the system's maintained
// implementation (POSIX: OpenSSL libcrypto; Win32: CNG BCrypt). False with last_error().
bool md5(const void* data, std::size_t size, uint8_t out[16]);

// The SHA-256 digest (FIPS 180-4) of `size` bytes into out[0..31], from the same implementation
// as md5. Checks that a copied file is the one its producer wrote. False with last_error().
bool sha256(const void* data, std::size_t size, uint8_t out[32]);

// Replaces the file `path` by `size` bytes in one step: the bytes are written to a new file
// beside it, flushed to the disk, and moved over `path` (POSIX rename; Win32 MoveFileEx with
// replace and write-through). Any failure leaves `path` exactly as it was and no file beside
// it; false with last_error(). A new file keeps the mode and group of the one it replaces
// (0660 when there was none), or gets `access` when given; a group that cannot be given (not
// known here, or not one of this user's) leaves the file to its owner alone.
// POSIX: the new file is anonymous (O_TMPFILE) while it is written where the file system
// allows it, else created exclusively under a unique name (host, process, serial) that is
// never opened through a link; such names left by a process of this host that was killed
// before its rename are removed by the next replace of the same file. A link at `path` is
// replaced, never written through.
bool file_replace(const char* path, const void* data, std::size_t size, const FileAccess* access = nullptr);

// Marks a file hidden (Win32 attribute); POSIX has no such attribute and only checks that the
// file exists.
bool file_set_hidden(const char* path);

// ---- secrets from the operator -----------------------------------------------------------

// Reads one line into *out (without its line end): from the terminal with `prompt` shown and
// echo off when standard input is a terminal, else from standard input as it comes. False at
// end of input or when the terminal cannot be set.
bool read_secret(const char* prompt, std::string* out);

// ---- test support ---------------------------------------------------------------------------

// Makes the n-th following routed system call of this thread fail with `error` (n = 1: the next
// one), and the `times` - 1 routed calls after it too; n = 0 turns it off. Lets a test check
// that every step of a sequence fails cleanly, or that a retry loop gives up.
void fail_nth_call(uint32_t n, uint32_t error, uint32_t times = 1);

}  // namespace plat
