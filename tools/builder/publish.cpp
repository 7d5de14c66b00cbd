// Publishing built databases through the OS layer. Every object created is remembered, so a
// failure part-way removes exactly what this call created, and remove() everything.
#include "publish.h"
#include "security.h"

#include <cstring>
#include <filesystem>

#include "zqc.h"

namespace kb {

namespace {

// The manager-table bytes a reload replaces: everything but the semaphore-holder fields, which
// the library's processes write while they hold a semaphore.
constexpr size_t kEntryNamesEnd = offsetof(_OdtShmMngTbl, SemModule);


// What a failed create of `name` means, from the OS layer's last error.
std::string create_failure(const char* call, const std::string& name) {
    switch (plat::last_error()) {
    case plat::kErrAccessDenied:
        return name + " exists and belongs to another user; it is not adopted (remove it as its owner, or publish "
                      "under another ZQ_IPC_PREFIX)";
    case plat::kErrAlreadyExists:
        return name + " exists and another process still holds it; it is not adopted or rewritten";
    default:
        return std::string(call) + "(" + name + "): error " + std::to_string(plat::last_error());
    }
}

struct MadeMapping {
    plat::Handle handle = 0;
    uint8_t* view = nullptr;
    uint32_t size = 0;
};

// The names a segment may be published under when its own is still held: the name with "~1" ..
// "~9" put after it, as long as the manager table's 31 characters hold it.
constexpr int kOtherNames = 9;
constexpr size_t kMaxMapName = 31;

// Creates `name` new with `content` (see the header's rule); false with the reason and the OS
// layer's last error left for the caller. `other_name`: a name still held by another process
// (Windows: a reader that has not remapped yet) may be replaced by one of its other forms, and
// *used says which was made.
bool make_fresh_mapping(const std::string& name, const Bytes& content, bool other_name, MadeMapping* out,
                        std::string* used, std::string* why) {
    const uint32_t want = static_cast<uint32_t>(content.empty() ? 1 : content.size());
    plat::Handle h = 0;
    std::string n = name;
    for (int form = 0;;) {
        plat::set_last_error(0);
        h = plat::mapping_create(n.c_str(), want);
        if (!h) {
            *why = create_failure("mapping_create", n);
            return false;
        }
        if (plat::last_error() != plat::kErrAlreadyExists) break;
        // Never filled in place: a reader may still map it. A left-over of this user (the create
        // refuses another user's) is removed and made again; a name that cannot be removed
        // while its holder lives gives way to another form, where the caller allows one.
        plat::close_handle(h);
        if (plat::mapping_remove(n.c_str()) && form == 0) {
            form = -1;  // removed: the same name once more
        } else {
            form = form < 0 ? 1 : form + 1;
            const std::string next = name + "~" + std::to_string(form);
            if (!other_name || form > kOtherNames || next.size() > kMaxMapName) {
                plat::set_last_error(plat::kErrAlreadyExists);
                *why = create_failure("mapping_create", n);
                return false;
            }
            n = next;
        }
    }
    uint32_t size = 0;
    auto* view = static_cast<uint8_t*>(plat::mapping_view(h, &size));
    if (!view || size < want) {
        if (view) {
            plat::mapping_unview(view);
            plat::set_last_error(plat::kErrInvalidParameter);
        }
        *why = "mapping_view(" + n + "): error " + std::to_string(plat::last_error());
        const uint32_t code = plat::last_error();
        plat::close_handle(h);
        plat::mapping_remove(n.c_str());
        plat::set_last_error(code);
        return false;
    }
    // A new object reads as zeros: only the image is written.
    if (!content.empty()) std::memcpy(view, content.data(), content.size());
    *out = MadeMapping{h, view, size};
    *used = n;
    return true;
}

// Writes the names the segments of `set` were actually made under into the manager table
// image `table` (entries 1-4, then the other projects in their order), for name set `which`.
void put_made_names(Bytes* table, int which, const std::vector<std::string>& shm,
                    const std::vector<std::string>& others) {
    auto put = [&](size_t entry, const std::string& n) {
        auto* e = reinterpret_cast<_OdtShmMngTbl*>(table->data() + entry * sizeof(_OdtShmMngTbl));
        char* dst = which ? e->MapNameB : e->MapNameA;
        std::memset(dst, 0, sizeof e->MapNameA);
        std::memcpy(dst, n.data(), std::min(n.size(), sizeof e->MapNameA - 1));
    };
    for (size_t k = 0; k < shm.size() && k < 4; ++k) put(k + 1, shm[k]);
    for (size_t i = 0; i < others.size() && 5 + i < OD_SHMMNG_ENTRIES; ++i) put(5 + i, others[i]);
}

// An IpcMode value: octal digits only (a leading 0 allowed), at most 0777.
bool parse_mode(const std::string& text, uint32_t* mode) {
    if (text.empty() || text.size() > 4) return false;
    uint32_t m = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return false;
        m = m * 8 + static_cast<uint32_t>(c - '0');
    }
    if (m > 0777) return false;
    *mode = m;
    return true;
}

// The mode of the objects made since the last configure_object_access.
uint32_t g_object_mode = 0660;

// A value of the station configuration's [DIRS], or "" when there is none.
std::string dir_value(const char* kind) {
    ZQCKey key = 0;
    if (ZQCOpenRegistry(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "DIRS", nullptr, 0, &key) != 0) return {};
    char buf[512] = {};
    uint32_t size = sizeof buf;
    const uint32_t rc = ZQCGetRegistryString(key, kind, "", buf, &size);
    ZQCCloseRegistry(key);
    return rc == 0 ? std::string(buf, strnlen(buf, sizeof buf)) : std::string();
}

std::string common_value(const char* value) {
    char buf[256] = {};
    uint32_t size = sizeof buf;
    if (ZQCGetCommonRegistryString(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "COMMON", value, "", buf, &size) != 0)
        return {};
    return std::string(buf, strnlen(buf, sizeof buf));
}

}  // namespace

bool configure_object_access(std::string* why) {
    const std::string mode_text = common_value("IpcMode");
    const std::string group = common_value("IpcGroup");
    uint32_t mode = 0660;
    if (!mode_text.empty() && !parse_mode(mode_text, &mode)) {
        *why = "[COMMON] IpcMode = " + mode_text + " is not an octal mode such as 0660";
        return false;
    }
    if (!plat::set_create_access(mode, group.c_str())) {
        if (plat::last_error() == plat::kErrNoneMapped)
            *why = "[COMMON] IpcGroup = " + group + " is not a group of this machine";
        else
            *why = "[COMMON] IpcMode = " + mode_text + " must give the owner read and write (such as 0660)";
        return false;
    }
    g_object_mode = mode;
    return true;
}

bool apply_kept_access(const std::vector<KeptObject>& objects, std::string* why) {
    for (const KeptObject& o : objects) {
        if (plat::object_apply_access(o.kind, o.name.c_str())) continue;
        const uint32_t code = plat::last_error();
        if (code == plat::kErrFileNotFound && o.optional) continue;
        *why = code == plat::kErrAccessDenied
                   ? o.name + " belongs to another user; its access cannot be set (remove it as its owner)"
                   : "cannot set the access of " + o.name + ": error " + std::to_string(code);
        plat::set_last_error(code);
        return false;
    }
    return true;
}

std::vector<KeptObject> published_objects(const BuiltDb& db) {
    using K = plat::ObjectKind;
    std::vector<KeptObject> v;
    for (const std::string& n : db.sem_names) v.push_back({K::Semaphore, n, false});
    v.push_back({K::Mutex, OD_SHMMNG_MUTEX, false});
    v.push_back({K::Mutex, OD_PASSWD_MUTEX, false});
    v.push_back({K::Mapping, OD_SHMMNG_NAME, false});
    v.push_back({K::Event, OD_EQLZ_EVENT, false});
    return v;
}

std::string password_file_path(const BuiltDb& db, const std::string& top) {
    const Bytes& s3 = db.shm[3];
    if (s3.size() < sizeof(_OdtShm3PtrBlk)) return {};
    _OdtShm3PtrBlk blk;
    std::memcpy(&blk, s3.data(), sizeof blk);
    if (blk.DBFilesOff == 0 || blk.DBFilesOff > s3.size() || (s3.size() - blk.DBFilesOff) / sizeof(_OdtDBFiles) < OD_DBFILES)
        return {};
    std::string rel;
    for (size_t i = 0; i < OD_DBFILES; ++i) {
        _OdtDBFiles e;
        std::memcpy(&e, s3.data() + blk.DBFilesOff + i * sizeof e, sizeof e);
        if (e.FileID[0] == '\0') break;
        if (std::strncmp(e.FileID, OD_PASSWD_FILE_ID, sizeof e.FileID) == 0) {
            rel.assign(e.Path, strnlen(e.Path, sizeof e.Path));
            break;
        }
    }
    if (rel.empty()) return {};
    std::string dbpath = dir_value("DBPATH");
    if (dbpath.empty()) return {};
    for (char& c : dbpath) c = c == '\\' ? '/' : c;
    for (char& c : rel) c = c == '\\' ? '/' : c;
    namespace fs = std::filesystem;
    fs::path base = fs::path(dbpath).is_absolute() ? fs::path(dbpath) : fs::path(top) / dbpath;
    return (base / rel).lexically_normal().string();
}

bool apply_top_access(const BuiltDb& db, const std::string& top, std::string* why) {
    namespace fs = std::filesystem;
    // Without a station group the files keep what their creators gave them: narrowing them to
    // the creator's own group would shut out a server of another account that reads them.
    if (common_value("IpcGroup").empty()) return true;
    const uint32_t m = g_object_mode;
    // Read bits of the group (and of others, when the mode gives them) become search bits on
    // directories; set-group-id makes what is created inside (a log, a replaced password file)
    // get the directory's group rather than its creator's.
    const uint32_t read_file = 0600 | (m & 0044);
    const uint32_t shared_file = m;
    const uint32_t read_dir = 02700 | (m & 0044) | ((m & 0044) >> 2);
    const uint32_t shared_dir = 02700 | (m & 0066) | ((m & 0044) >> 2);
    const fs::path root = fs::path(top).lexically_normal();
    const fs::path log = root / "log";
    const std::string pw = password_file_path(db, root.string());
    const fs::path pw_dir = pw.empty() ? fs::path() : fs::path(pw).parent_path();
    std::error_code ec;
    // The log files exist before any station program writes one, with the mode above: a file
    // that a program made with its own umask could not be appended to by the others.
    fs::create_directories(log, ec);
    for (const char* name : {"error.log", "event.log"}) {
        const fs::path f = log / name;
        if (!fs::exists(fs::symlink_status(f, ec))) plat::file_append(f.string().c_str(), "", 0);
    }
    std::vector<std::string> failed;
    auto apply = [&](const fs::path& p, uint32_t mode) {
        if (plat::path_apply_access(p.string().c_str(), mode)) return;
        // What a station program made or replaced is its own and stays as it is.
        const uint32_t code = plat::last_error();
        if (code != plat::kErrAccessDenied && code != plat::kErrFileNotFound)
            failed.push_back(p.string() + " (error " + std::to_string(code) + ")");
    };
    // The top directory and its configuration are readable by everyone: a program outside the
    // station group can then read where the database is and be told that it is refused, instead
    // of finding no configuration at all. The database itself is not.
    apply(root, 0755);
    auto kept_public = [&](const fs::path& p) { return p == root / "config"; };
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path p = it->path().lexically_normal();
        const fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_symlink(st)) {
            it.disable_recursion_pending();
            continue;
        }
        if (fs::is_directory(st)) {
            if (kept_public(p))
                apply(p, 0755);
            else
                apply(p, p == log || (!pw_dir.empty() && p == pw_dir) ? shared_dir : read_dir);
        } else if (fs::is_regular_file(st)) {
            if (kept_public(p.parent_path()))
                apply(p, 0644);
            else
                apply(p, p.parent_path() == log || p.string() == pw ? shared_file : read_file);
        }
    }
    if (ec) failed.push_back(root.string() + " (" + ec.message() + ")");
    if (!failed.empty()) {
        *why = "cannot give the station group access to " + failed.front() +
               (failed.size() > 1 ? " and " + std::to_string(failed.size() - 1) + " more" : "");
        return false;
    }
    return true;
}

bool publish_mapping(const std::string& name, const Bytes& content, std::string* why) {
    MadeMapping m;
    std::string used;
    if (!make_fresh_mapping(name, content, false, &m, &used, why)) return false;
    plat::mapping_unview(m.view);
    plat::close_handle(m.handle);
    return true;
}

Publisher::~Publisher() { remove(); }

bool Publisher::fail(const std::string& what, const std::string& name) {
    error_code_ = plat::last_error();
    error_ = what + "(" + name + "): error " + std::to_string(error_code_);
    return false;
}

bool Publisher::fail_with(const std::string& why) {
    error_code_ = plat::last_error();
    error_ = why;
    return false;
}

// A named object left over from a crashed producer of this user (POSIX names persist) is
// removed and the object created afresh, so a stale count or state is never inherited. One of
// another user is refused by the OS layer; one that still exists after the removal is held by
// a live process (Windows) and is refused too: adopting it would share it with that process.
bool Publisher::create_sync(Kind kind, const std::string& name, Object* out) {
    out->kind = kind;
    out->name = name;
    const char* call = kind == Kind::Semaphore ? "semaphore_create" : kind == Kind::Mutex ? "mutex_create" : "event_create";
    for (int attempt = 0;; ++attempt) {
        plat::set_last_error(0);
        const void* sa = plat::null_dacl_security_attributes();
        switch (kind) {
        case Kind::Semaphore: out->handle = plat::semaphore_create(name.c_str(), 1, 1, sa); break;
        case Kind::Mutex: out->handle = plat::mutex_create(name.c_str(), sa); break;
        case Kind::Event: out->handle = plat::event_create(name.c_str(), true, false, sa); break;
        case Kind::Mapping: return false;
        }
        if (!out->handle) {
            out->name.clear();  // nothing of ours to remove
            return fail_with(create_failure(call, name));
        }
        if (plat::last_error() != plat::kErrAlreadyExists) break;
        plat::close_handle(out->handle);
        out->handle = 0;
        if (attempt == 1) {
            out->name.clear();
            plat::set_last_error(plat::kErrAlreadyExists);
            return fail_with(create_failure(call, name));
        }
        switch (kind) {
        case Kind::Semaphore: plat::semaphore_remove(name.c_str()); break;
        case Kind::Mutex: plat::mutex_remove(name.c_str()); break;
        case Kind::Event: plat::event_remove(name.c_str()); break;
        case Kind::Mapping: break;
        }
    }
    return true;
}

bool Publisher::create_mapping(const std::string& name, const Bytes& content, bool other_name, Object* out) {
    MadeMapping m;
    std::string why, used;
    if (!make_fresh_mapping(name, content, other_name, &m, &used, &why)) return fail_with(why);
    out->kind = Kind::Mapping;
    out->name = used;
    out->handle = m.handle;
    out->view = m.view;
    out->size = m.size;
    return true;
}

void Publisher::destroy(Object* o) {
    if (o->view) plat::mapping_unview(o->view);
    if (o->handle) plat::close_handle(o->handle);
    if (!o->name.empty()) {
        switch (o->kind) {
        case Kind::Mapping: plat::mapping_remove(o->name.c_str()); break;
        case Kind::Semaphore: plat::semaphore_remove(o->name.c_str()); break;
        case Kind::Mutex: plat::mutex_remove(o->name.c_str()); break;
        case Kind::Event: plat::event_remove(o->name.c_str()); break;
        }
    }
    *o = Object{};
}

void Publisher::destroy(SegmentSet* s) {
    for (Object& o : s->shm) destroy(&o);
    for (auto& [id, o] : s->others) destroy(&o);
    *s = SegmentSet{};
}

bool Publisher::create_set(const BuiltDb& db, int set, SegmentSet* out) {
    SegmentSet made;
    for (int k = 1; k <= 4; ++k) {
        Object o;
        if (!create_mapping(db.names[k].map[set], db.shm[k], true, &o)) {
            destroy(&made);
            return false;
        }
        made.shm.push_back(o);
    }
    for (size_t i = 0; i < db.others.size(); ++i) {
        Object o;
        if (!create_mapping(db.other_names[i].map[set], db.others[i].image, true, &o)) {
            destroy(&made);
            return false;
        }
        made.others.emplace_back(db.others[i].project_id, o);
    }
    *out = std::move(made);
    return true;
}

bool Publisher::publish(const BuiltDb& db) {
    if (published_) {
        error_ = "already published";
        error_code_ = plat::kErrAlreadyExists;
        return false;
    }
    error_.clear();
    error_code_ = 0;
    {
        std::string why;
        if (!configure_object_access(&why)) {
            plat::set_last_error(plat::kErrInvalidParameter);
            return fail_with(why);
        }
    }
    set_ = db.name_set ? 1 : 0;
    auto undo = [this] {
        for (auto it = sync_.rbegin(); it != sync_.rend(); ++it) destroy(&*it);
        sync_.clear();
        destroy(&table_);
        destroy(&sets_[0]);
        destroy(&sets_[1]);
        mutex_ = event_ = 0;
        return false;
    };
    for (int i = 0; i < 3; ++i) {
        Object o;
        if (!create_sync(Kind::Semaphore, db.sem_names[i], &o)) return undo();
        sync_.push_back(o);
    }
    {
        Object o;
        if (!create_sync(Kind::Mutex, OD_SHMMNG_MUTEX, &o)) return undo();
        mutex_ = o.handle;
        sync_.push_back(o);
    }
    {
        // The password mutex: the library only opens it, the equalizer makes it.
        Object o;
        if (!create_sync(Kind::Mutex, OD_PASSWD_MUTEX, &o)) return undo();
        sync_.push_back(o);
    }
    if (!create_set(db, set_, &sets_[set_])) return undo();
    // The table last but the event: a reader that finds the table finds every segment it names.
    // The library opens the table by its fixed name: it has no other form.
    Bytes table = kb::manager_table(db, set_);
    put_made_names(&table, set_, sets_[set_].names(), sets_[set_].other_names());
    if (!create_mapping(OD_SHMMNG_NAME, table, false, &table_)) return undo();
    {
        Object o;
        if (!create_sync(Kind::Event, OD_EQLZ_EVENT, &o)) return undo();
        event_ = o.handle;
        sync_.push_back(o);
    }
    published_ = true;
    return true;
}

bool Publisher::reload(const BuiltDb& db, bool signal) {
    if (!published_) {
        error_ = "not published";
        error_code_ = plat::kErrInvalidHandle;
        return false;
    }
    {
        std::string why;
        if (!configure_object_access(&why)) {
            plat::set_last_error(plat::kErrInvalidParameter);
            return fail_with(why);
        }
    }
    {
        // What this reload keeps gets the access of what it makes: the station's group or mode
        // may have changed since the publication.
        std::vector<KeptObject> kept;
        auto kind_of = [](Kind k) {
            switch (k) {
            case Kind::Semaphore: return plat::ObjectKind::Semaphore;
            case Kind::Mutex: return plat::ObjectKind::Mutex;
            case Kind::Event: return plat::ObjectKind::Event;
            case Kind::Mapping: break;
            }
            return plat::ObjectKind::Mapping;
        };
        for (const Object& o : sync_) kept.push_back({kind_of(o.kind), o.name, false});
        kept.push_back({plat::ObjectKind::Mapping, table_.name, false});
        for (const Object& o : sets_[set_].shm) kept.push_back({plat::ObjectKind::Mapping, o.name, false});
        for (const auto& [id, o] : sets_[set_].others) kept.push_back({plat::ObjectKind::Mapping, o.name, false});
        std::string why;
        if (!apply_kept_access(kept, &why)) return fail_with(why);
    }
    int next = 1 - set_;
    // The set two reloads back is replaced now by new objects: a reader that has not moved on
    // from it yet keeps the old ones (POSIX) until it remaps.
    destroy(&sets_[next]);
    if (!create_set(db, next, &sets_[next])) return false;
    Bytes table = kb::manager_table(db, next);
    put_made_names(&table, next, sets_[next].names(), sets_[next].other_names());
    if (sets_[set_].shm.size() == 4) put_made_names(&table, set_, sets_[set_].names(), sets_[set_].other_names());
    // Entry 0's holder record is the mutex's: a reader that died holding it is recovered.
    uint32_t* holder = table_.size >= sizeof(_OdtShmMngTbl) ? &reinterpret_cast<_OdtShmMngTbl*>(table_.view)[0].SemHolder : nullptr;
    bool locked = plat::mutex_wait_recorded(mutex_, holder, plat::kInfinite, plat::HolderWait{}) <= plat::kWaitAbandoned0;
    if (table_.size < table.size()) {
        if (locked) plat::mutex_release_recorded(mutex_, holder);
        destroy(&sets_[next]);
        plat::set_last_error(plat::kErrInvalidParameter);
        return fail("manager table", OD_SHMMNG_NAME);
    }
    for (size_t i = 0; i < OD_SHMMNG_ENTRIES; ++i)
        std::memcpy(table_.view + i * sizeof(_OdtShmMngTbl), table.data() + i * sizeof(_OdtShmMngTbl), kEntryNamesEnd);
    if (locked) plat::mutex_release_recorded(mutex_, holder);
    set_ = next;
    if (signal && !plat::event_set(event_)) return fail("event_set", OD_EQLZ_EVENT);
    return true;
}

bool Publisher::signal() {
    if (!event_) {
        error_ = "not published";
        return false;
    }
    return plat::event_set(event_) || fail("event_set", OD_EQLZ_EVENT);
}

void Publisher::remove() {
    destroy(&sets_[0]);
    destroy(&sets_[1]);
    destroy(&table_);
    for (auto it = sync_.rbegin(); it != sync_.rend(); ++it) destroy(&*it);
    sync_.clear();
    mutex_ = event_ = 0;
    published_ = false;
}

uint8_t* Publisher::segment(int k) const {
    if (k < 1 || k > 4 || sets_[set_].shm.size() < 4) return nullptr;
    return sets_[set_].shm[static_cast<size_t>(k - 1)].view;
}

uint32_t Publisher::segment_size(int k) const {
    if (k < 1 || k > 4 || sets_[set_].shm.size() < 4) return 0;
    return sets_[set_].shm[static_cast<size_t>(k - 1)].size;
}

_OdtShmMngTbl* Publisher::manager_table() const { return reinterpret_cast<_OdtShmMngTbl*>(table_.view); }

uint8_t* Publisher::other_system(const std::string& project_id) const {
    for (const auto& [id, o] : sets_[set_].others)
        if (id == project_id) return o.view;
    return nullptr;
}

std::string Publisher::segment_name(int k) const {
    if (k < 1 || k > 4 || sets_[set_].shm.size() < 4) return {};
    return sets_[set_].shm[static_cast<size_t>(k - 1)].name;
}

}  // namespace kb
