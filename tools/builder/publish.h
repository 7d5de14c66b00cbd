// Publishing a built database where the library finds it: the three named semaphores, the
// manager table with its mutex, the four segments and the other projects' system segments
// under the names of the manager table's selected name set, and the change event.
//
// Ownership: a Publisher owns every object it created and keeps their handles (and views) open
// while it lives, because Windows objects vanish with their last handle; POSIX objects persist
// until removed, so remove() (and the destructor) removes every name it created. Closing is
// not removing.
//
// Reload: the new segments are written under the other name set, the manager table switches its
// selector bytes to that set, then the change event is set; the previous set stays until the
// next reload replaces it, so a reader that took the old names a moment before still maps them.
//
// Creating means creating: every object is made new (a left-over of this user under the name is
// removed first), never an existing one filled in place, so a reader that still maps the set
// two reloads back keeps that whole database until it remaps. An object of another user is
// refused (POSIX). A name another process still holds cannot be removed on Windows: a segment
// is then made under another form of its name ("~1" .. "~9" after it), which the manager table
// gives the readers; the table itself, the semaphores, the mutex and the event, whose names are
// fixed, are refused.
//
// Access: publish() and reload() first give the OS layer the station's [COMMON] IpcMode and
// IpcGroup (configure_object_access), so every object made is open to that group only; reload()
// gives the objects it keeps (semaphores, mutexes, manager table, event, the current segments)
// the same access first, so a changed setting reaches every object of the publication.
//
// Failure: publish() and reload() either complete or leave nothing of theirs half-done (what
// they created is removed again); error() says what failed. Object names get the
// ZQ_IPC_PREFIX through the OS layer. Not thread-safe: one thread drives a Publisher.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder.h"
#include "frame.h"
#include "platform.h"

namespace kb {

// Reads [COMMON] IpcMode (octal permission bits, default 0660) and IpcGroup (the group of the
// station's programs, default the creator's own) from the station configuration ($ZQ_CONFIG,
// else $ZQ_TOP/config/zq.ini) and sets them for the objects this process creates. False with
// the reason in `why` (nothing changed) for a mode that is not octal, does not give the owner
// read and write, or a group this machine does not know.
bool configure_object_access(std::string* why);

// A named object a publication keeps rather than makes anew (a reload keeps the semaphores, the
// mutexes, the manager table and the event). `optional`: one that may be missing.
struct KeptObject {
    plat::ObjectKind kind = plat::ObjectKind::Mapping;
    std::string name;
    bool optional = false;
};

// Gives each of `objects` the access configure_object_access set: a reload after the station's
// IpcGroup or IpcMode changed leaves no object with the old access. False with the reason (the
// first object that failed; those before it have the new access).
bool apply_kept_access(const std::vector<KeptObject>& objects, std::string* why);

// The objects a publication of `db` keeps across its reloads.
std::vector<KeptObject> published_objects(const BuiltDb& db);

// The password file of `db` published from the top directory `top` (DBPATH of the station
// configuration, relative to `top` unless absolute, and the file's entry in the database-file
// directory), or "" when the database has none.
std::string password_file_path(const BuiltDb& db, const std::string& top);

// Gives the files and folders of the top directory `top` the access that station programs need,
// by the configured group and mode: the top directory and config/ readable by everyone (so a
// program outside the group learns why it is refused), the other folders and files readable by
// the group, the log folder, the log files and the password file (and its folder, which the
// library replaces it in) writable by the group. Folders get the set-group-id bit, so that what
// station programs create there keeps the group. The log files are created when missing.
// Nothing changes while the configuration names no IpcGroup.
// Symbolic links are not followed, and what another user owns (a log or password file that a
// station program wrote) is left as it is. False with the reason when something of this user's
// could not be changed.
bool apply_top_access(const BuiltDb& db, const std::string& top, std::string* why);

// Creates the named mapping `name` afresh holding `content` and closes it again (it persists
// where names persist), by the rule above. False with the reason in `why`.
bool publish_mapping(const std::string& name, const Bytes& content, std::string* why);

class Publisher {
public:
    Publisher() = default;
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
    ~Publisher();

    // Creates everything for `db` under its name set. False (nothing left behind) on failure,
    // and when already published.
    bool publish(const BuiltDb& db);
    // Publishes `db`'s segments under the other name set, switches the manager table to it and
    // sets the change event (unless `signal` is false: a set that the readers miss, as when
    // another reader resets the event first). False on failure, leaving the published database
    // as it was.
    bool reload(const BuiltDb& db, bool signal = true);
    // Sets the change event (the library's watchers remap the current name set).
    bool signal();
    // Removes every object created; the Publisher can publish again afterwards.
    void remove();

    bool published() const { return published_; }
    int name_set() const { return set_; }
    const std::string& error() const { return error_; }
    uint32_t error_code() const { return error_code_; }

    // The live views (for tests): segment k (1..4) of the current name set, the manager table,
    // another project's system segment (null when none).
    uint8_t* segment(int k) const;
    uint32_t segment_size(int k) const;
    _OdtShmMngTbl* manager_table() const;
    uint8_t* other_system(const std::string& project_id) const;
    // The mapping name of segment k in the current name set (without the prefix).
    std::string segment_name(int k) const;

private:
    enum class Kind { Mapping, Semaphore, Mutex, Event };
    struct Object {
        Kind kind = Kind::Mapping;
        std::string name;
        plat::Handle handle = 0;
        uint8_t* view = nullptr;
        uint32_t size = 0;
    };
    struct SegmentSet {
        std::vector<Object> shm;  // segments 1..4 at index 0..3
        std::vector<std::pair<std::string, Object>> others;  // project ID -> its system segment
        // The names the objects were made under.
        std::vector<std::string> names() const {
            std::vector<std::string> n;
            for (const Object& o : shm) n.push_back(o.name);
            return n;
        }
        std::vector<std::string> other_names() const {
            std::vector<std::string> n;
            for (const auto& [id, o] : others) n.push_back(o.name);
            return n;
        }
    };

    bool fail(const std::string& what, const std::string& name);
    bool fail_with(const std::string& why);
    bool create_sync(Kind kind, const std::string& name, Object* out);
    bool create_mapping(const std::string& name, const Bytes& content, bool other_name, Object* out);
    bool create_set(const BuiltDb& db, int set, SegmentSet* out);
    static void destroy(Object* o);
    static void destroy(SegmentSet* s);

    bool published_ = false;
    int set_ = 0;
    std::vector<Object> sync_;  // semaphores, mutex, event, in creation order
    Object table_;
    plat::Handle mutex_ = 0;
    plat::Handle event_ = 0;
    SegmentSet sets_[2];
    std::string error_;
    uint32_t error_code_ = 0;
};

}  // namespace kb
