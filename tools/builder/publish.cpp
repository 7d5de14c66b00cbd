// Publishing built databases through the OS layer. Every object created is remembered, so a
// failure part-way removes exactly what this call created, and remove() everything.
#include "publish.h"
#include "security.h"

#include <cstring>

namespace kb {

namespace {

// The manager-table bytes a reload replaces: everything but the semaphore-holder fields, which
// the library's processes write while they hold a semaphore.
constexpr size_t kEntryNamesEnd = offsetof(_OdtShmMngTbl, SemModule);

}  // namespace

Publisher::~Publisher() { remove(); }

bool Publisher::fail(const std::string& what, const std::string& name) {
    error_code_ = plat::last_error();
    error_ = what + "(" + name + "): error " + std::to_string(error_code_);
    return false;
}

// A named object that may be left over from a crashed producer (POSIX names persist): its name
// is removed and the object created afresh, so a stale count or state is never inherited. An
// object that still exists after that is held by live processes (Windows) and is used as it is.
bool Publisher::create_sync(Kind kind, const std::string& name, Object* out) {
    out->kind = kind;
    out->name = name;
    for (int attempt = 0; attempt < 2; ++attempt) {
        plat::set_last_error(0);
        const void* sa = plat::null_dacl_security_attributes();
        switch (kind) {
        case Kind::Semaphore: out->handle = plat::semaphore_create(name.c_str(), 1, 1, sa); break;
        case Kind::Mutex: out->handle = plat::mutex_create(name.c_str(), sa); break;
        case Kind::Event: out->handle = plat::event_create(name.c_str(), true, false, sa); break;
        case Kind::Mapping: return false;
        }
        if (!out->handle) return fail(kind == Kind::Semaphore ? "semaphore_create" : kind == Kind::Mutex ? "mutex_create" : "event_create", name);
        if (plat::last_error() != plat::kErrAlreadyExists || attempt == 1) break;
        plat::close_handle(out->handle);
        out->handle = 0;
        switch (kind) {
        case Kind::Semaphore: plat::semaphore_remove(name.c_str()); break;
        case Kind::Mutex: plat::mutex_remove(name.c_str()); break;
        case Kind::Event: plat::event_remove(name.c_str()); break;
        case Kind::Mapping: break;
        }
    }
    if (kind == Kind::Event) plat::event_reset(out->handle);
    return true;
}

bool Publisher::create_mapping(const std::string& name, const Bytes& content, Object* out) {
    out->kind = Kind::Mapping;
    out->name = name;
    uint32_t want = static_cast<uint32_t>(content.empty() ? 1 : content.size());
    for (int attempt = 0; attempt < 2; ++attempt) {
        plat::set_last_error(0);
        out->handle = plat::mapping_create(name.c_str(), want);
        if (!out->handle) return fail("mapping_create", name);
        bool existed = plat::last_error() == plat::kErrAlreadyExists;
        out->view = static_cast<uint8_t*>(plat::mapping_view(out->handle, &out->size));
        if (!out->view) {
            fail("mapping_view", name);
            destroy(out);
            return false;
        }
        // A left-over object of another size would show the library a wrong view: replace it.
        if (existed && out->size != want && attempt == 0) {
            plat::mapping_unview(out->view);
            plat::close_handle(out->handle);
            out->view = nullptr;
            out->handle = 0;
            plat::mapping_remove(name.c_str());
            continue;
        }
        if (out->size < want) {
            plat::set_last_error(plat::kErrAlreadyExists);
            fail("mapping_create", name);
            destroy(out);
            return false;
        }
        break;
    }
    std::memset(out->view, 0, out->size);
    if (!content.empty()) std::memcpy(out->view, content.data(), content.size());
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
        if (!create_mapping(db.names[k].map[set], db.shm[k], &o)) {
            destroy(&made);
            return false;
        }
        made.shm.push_back(o);
    }
    for (size_t i = 0; i < db.others.size(); ++i) {
        Object o;
        if (!create_mapping(db.other_names[i].map[set], db.others[i].image, &o)) {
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
    if (!create_mapping(OD_SHMMNG_NAME, kb::manager_table(db, set_), &table_)) return undo();
    {
        Object o;
        if (!create_sync(Kind::Event, OD_EQLZ_EVENT, &o)) return undo();
        event_ = o.handle;
        sync_.push_back(o);
    }
    for (int s = 0; s < 2; ++s) {
        segment_names_[s].clear();
        for (int k = 1; k <= 4; ++k) segment_names_[s].push_back(db.names[k].map[s]);
    }
    published_ = true;
    return true;
}

bool Publisher::reload(const BuiltDb& db) {
    if (!published_) {
        error_ = "not published";
        error_code_ = plat::kErrInvalidHandle;
        return false;
    }
    int next = 1 - set_;
    // The set two reloads back is replaced now; readers have long moved on from it.
    destroy(&sets_[next]);
    if (!create_set(db, next, &sets_[next])) return false;
    Bytes table = kb::manager_table(db, next);
    bool locked = plat::wait_one(mutex_, plat::kInfinite) <= plat::kWaitAbandoned0;
    if (table_.size < table.size()) {
        if (locked) plat::mutex_release(mutex_);
        destroy(&sets_[next]);
        plat::set_last_error(plat::kErrInvalidParameter);
        return fail("manager table", OD_SHMMNG_NAME);
    }
    for (size_t i = 0; i < OD_SHMMNG_ENTRIES; ++i)
        std::memcpy(table_.view + i * sizeof(_OdtShmMngTbl), table.data() + i * sizeof(_OdtShmMngTbl), kEntryNamesEnd);
    if (locked) plat::mutex_release(mutex_);
    set_ = next;
    for (int s = 0; s < 2; ++s) {
        segment_names_[s].clear();
        for (int k = 1; k <= 4; ++k) segment_names_[s].push_back(db.names[k].map[s]);
    }
    if (!plat::event_set(event_)) return fail("event_set", OD_EQLZ_EVENT);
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
    if (k < 1 || k > 4 || segment_names_[set_].size() < 4) return {};
    return segment_names_[set_][static_cast<size_t>(k - 1)];
}

}  // namespace kb
