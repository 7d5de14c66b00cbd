// The commands of ZQHVarp. Every failure prints one clear message (or the list of source
// problems) to stderr and returns a nonzero exit code; nothing half-built or half-published is
// left behind: a top directory is built beside the target and swapped in whole, and a failed
// publication removes what it created.
#include "passwd_line.h"
#include "varp.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include <CLI/CLI.hpp>

#include "builder.h"
#include "control.h"
#include "follow.h"
#include "image_store.h"
#include "kelt_api.h"
#include "manifest.h"
#include "../kelt/nearest.h"
#include "platform.h"
#include "progress.h"
#include "publish.h"
#include "security.h"
#include "source.h"
#include "zqc.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t g_stop = 0;

// The publication of `publish`, kept to the end of the process and reachable, never destroyed.
kb::Publisher* g_published = nullptr;

extern "C" void on_stop_signal(int) { g_stop = 1; }

// How long a client waits for the server's answer (a reload reads and maps whole images).
constexpr uint32_t kAnswerMs = 60000;
// How long a reload without a server waits for the manager-table mutex.
constexpr uint32_t kMutexMs = 10000;

const char* const kDefaultSems[3] = {"ZQHOdSys.sem", "ZQHOdHis.sem", "ZQHOdHash.sem"};

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "ZQHVarp: %s\n", message.c_str());
    return code;
}

std::string absolute_dir(const std::string& dir) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    return p.empty() ? dir : p.string();
}

// ---- reading and building ---------------------------------------------------------------------

struct Source {
    bool sample = false;
    std::string path;
    bool given() const { return sample || !path.empty(); }
    std::string label() const { return sample ? std::string("the sample plant") : path; }
};

size_t tag_count(const kb::TagFile& t) {
    size_t n = 0;
    for (const kb::TagItem& i : t.items) n += i.records.size();
    return n;
}

size_t tag_count(const kb::Model& m) {
    size_t n = 0;
    for (const kb::Station& s : m.stations) {
        n += tag_count(s.tags);
        for (const kb::Area& a : s.areas) n += tag_count(a.tags);
    }
    return n;
}

std::string counted(size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string summary(const kb::Model& m) {
    size_t areas = 0;
    for (const kb::Station& s : m.stations)
        for (const kb::Area& a : s.areas) areas += a.area_no ? 1 : 0;
    return counted(m.projects.size(), "project") + ", " + counted(m.stations.size(), "station") + ", " +
           counted(areas, "control area") + ", " + counted(tag_count(m), "tag");
}

// Reads a source; on failure prints its problems and returns false. `line` shows how far the
// reading has come.
bool read_source(const Source& src, kb::Model* model, ProgressLine* line = nullptr) {
    try {
        *model = src.sample ? ks::sample_plant()
                            : ks::load_source(fs::path(src.path), line ? line->reading() : ks::ReadProgress{});
        if (line && !model->source_warnings.empty()) line->clear();
        for (const std::string& w : model->source_warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
        return true;
    } catch (const ks::SourceError& e) {
        if (line) line->clear();
        for (const ks::Problem& p : e.problems()) std::fprintf(stderr, "%s\n", p.text().c_str());
        size_t n = e.problems().size();
        std::fprintf(stderr, "ZQHVarp: %s has %zu problem%s\n", src.label().c_str(), n, n == 1 ? "" : "s");
        return false;
    }
}

// Why the directory `target` (absolute, its symbolic links resolved) may not be built: it, or a
// directory above it, belongs to another user, who could rename or swap what lies there while
// the build replaces it, and so have this program delete or fill a directory of their choice.
// Empty when it may be built.
std::string foreign_owner(const fs::path& target) {
    std::error_code ec;
    for (fs::path p = target;; p = p.parent_path()) {
        bool other = false;
        if (fs::exists(p, ec) && plat::path_owned_by_other_user(p.string().c_str(), &other) && other)
            return p == target ? target.string() + " belongs to another user; build in a directory of your own"
                               : target.string() + " lies inside " + p.string() +
                                     ", which belongs to another user; build in a directory of your own";
        if (p == p.parent_path() || p.empty()) return "";
    }
}

// Writes the top directory of `db` to `dir`: built in a sibling directory and swapped in, so a
// failure leaves `dir` as it was. An existing `dir` is replaced only when it is empty or was
// built by this program (it carries the marker ZQHVarp.top); its log directory is kept.
int install(const kb::BuiltDb& db, const std::string& dir, const std::string& source) {
    std::error_code ec;
    fs::path given = fs::absolute(dir, ec);
    if (!given.empty() && !given.has_filename()) given = given.parent_path();  // "DIR/"
    // A link would make the build replace whatever it points at.
    if (!given.empty() && fs::is_symlink(fs::symlink_status(given, ec)))
        return fail(kExitDirectory, given.string() + " is a symbolic link; give the directory itself");
    fs::path target = fs::weakly_canonical(given, ec);
    if (!target.empty() && !target.has_filename()) target = target.parent_path();
    if (target.empty() || !target.has_filename()) return fail(kExitDirectory, "cannot use \"" + dir + "\" as the top directory");
    const std::string foreign = foreign_owner(target);
    if (!foreign.empty()) return fail(kExitDirectory, foreign);
    bool exists = fs::exists(target, ec);
    if (exists) {
        if (!fs::is_directory(target, ec)) return fail(kExitDirectory, target.string() + " exists and is not a directory");
        if (!fs::is_empty(target, ec) && !is_built_top_dir(target.string()))
            return fail(kExitDirectory, target.string() +
                                            " is not empty and was not built by ZQHVarp; give a new or empty directory");
    }
    fs::create_directories(target.parent_path(), ec);
    const std::string pid = std::to_string(plat::process_id());
    fs::path staging = target.parent_path() / (target.filename().string() + ".building-" + pid);
    fs::path old = target.parent_path() / (target.filename().string() + ".old-" + pid);
    fs::remove_all(staging, ec);
    auto abandon = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return fail(kExitDirectory, why);
    };
    try {
        kb::write_top_dir(db, staging.string());
    } catch (const kb::BuildError& e) {
        return abandon(e.what());
    }
    std::string why;
    if (!save_images(db, staging.string(), &why) || !write_top_marker(staging.string(), &why)) return abandon(why);
    // The manifest comes last: stations copy only a build whose manifest is there and matches.
    kb::BuildManifest manifest;
    if (!kb::describe_build(staging.string(), source, &manifest, &why) ||
        !kb::write_manifest(staging.string(), manifest, &why))
        return abandon(why);
    if (exists && !fs::is_empty(target, ec)) {
        fs::rename(target, old, ec);
        if (ec) return abandon("cannot replace " + target.string() + ": " + ec.message());
        fs::rename(staging, target, ec);
        if (ec) {
            std::error_code back;
            fs::rename(old, target, back);
            return abandon("cannot replace " + target.string() + ": " + ec.message());
        }
        // Keep the library's logs of the previous build.
        if (fs::is_directory(old / "log", ec)) {
            fs::remove_all(target / "log", ec);
            fs::rename(old / "log", target / "log", ec);
            if (ec) fs::create_directories(target / "log", ec);
        }
        // net/ is where the database machine's share is reached (its master password copy):
        // station state, perhaps a mount. It moves to the new build whole and is never
        // removed: a removal would go down into the share and delete every station's master.
        if (fs::exists(fs::symlink_status(old / "net", ec))) {
            fs::remove_all(target / "net", ec);
            fs::rename(old / "net", target / "net", ec);
            if (ec) {
                std::fprintf(stderr, "ZQHVarp: %s stays beside the build: its net/ (the share) could not be moved: %s\n",
                             old.string().c_str(), ec.message().c_str());
                return kExitOk;
            }
        }
        fs::remove_all(old, ec);
    } else {
        if (exists) fs::remove(target, ec);
        fs::rename(staging, target, ec);
        if (ec) return abandon("cannot create " + target.string() + ": " + ec.message());
    }
    return kExitOk;
}

void share_top_dir(const kb::BuiltDb& db, const std::string& dir);

// `pool_cap`: the most buffers a tag cache sized to the plant gets (0: the builder's default).
int build_dir(const Source& src, const std::string& dir, bool quiet = false, const std::vector<std::string>& reset = {},
              uint32_t pool_cap = 0) {
    // A large plant takes seconds to build: on a terminal, say how far it has come.
    ProgressLine line(!quiet && plat::is_terminal(stderr));
    kb::Model model;
    if (!read_source(src, &model, &line)) return kExitSource;
    if (pool_cap) model.pool_cap = pool_cap;
    // The station's own settings (its group, its timings) outlive a rebuild the source is silent on.
    {
        std::ifstream previous(fs::path(dir) / "config" / "zq.ini", std::ios::binary);
        if (previous) kb::keep_settings(&model, std::string(std::istreambuf_iterator<char>(previous), {}));
    }
    kb::BuiltDb db;
    try {
        db = kb::build(model, line.building());
    } catch (const kb::BuildError& e) {
        line.clear();
        return fail(kExitSource, src.label() + " cannot be built: " + e.what());
    }
    line.writing();
    // Password changes are the station's own data: what the station (or the master copy it
    // keeps) holds now goes into the new build.
    kb::PasswdKeep keep;
    try {
        std::error_code ec;
        fs::path here = fs::weakly_canonical(fs::absolute(dir, ec), ec);
        keep = kb::keep_passwords(&db, is_built_top_dir(here.string()) ? here.string() : std::string(), reset);
    } catch (const kb::BuildError& e) {
        line.clear();
        return fail(kExitUsage, e.what());
    }
    int rc = install(db, dir, src.sample ? src.label() : absolute_dir(src.path));
    line.clear();
    if (rc != kExitOk) return rc;
    std::string why;
    if (!kb::seed_master(db, keep, &why)) std::fprintf(stderr, "ZQHVarp: %s\n", why.c_str());
    if (keep.found || !keep.master_to_seed.empty()) std::printf("%s\n", kb::describe(keep).c_str());
    {
        // The new directory's configuration says who the station's programs are.
        const bool own_config = plat::env("ZQ_CONFIG").empty();
        if (own_config) plat::set_env("ZQ_CONFIG", (fs::path(absolute_dir(dir)) / "config" / "zq.ini").string().c_str());
        share_top_dir(db, dir);
        if (own_config) plat::set_env("ZQ_CONFIG", nullptr);
    }
    if (!quiet)
        std::printf("built %s from %s: %s\nuse it with ZQ_TOP=%s\n", absolute_dir(dir).c_str(), src.label().c_str(),
                    summary(model).c_str(), absolute_dir(dir).c_str());
    return kExitOk;
}

int load_dir(const std::string& dir, kb::BuiltDb* db) {
    std::string why;
    if (!load_images(dir, db, &why)) return fail(kExitDirectory, why);
    return kExitOk;
}

// ---- the published state ----------------------------------------------------------------------

// Whether a manager table is published (by anyone).
bool table_published() {
    plat::Handle h = plat::mapping_open(OD_SHMMNG_NAME);
    if (!h) return false;
    plat::close_handle(h);
    return true;
}

// The state a publication needs to start from: no server, no table.
int check_unpublished() {
    ServerAnswer a;
    if (ask_server(Command::Ping, 3000, &a) == Reach::Answered)
        return fail(kExitPublish, "ZQHVarp (process " + std::to_string(a.pid) + ") already serves " + a.dir +
                                      "; use ZQHVarp reload, or ZQHVarp remove first");
    if (table_published())
        return fail(kExitPublish, "a database is already published; use ZQHVarp reload, or ZQHVarp remove first");
    return kExitOk;
}

// The directory `publish` published, kept beside its objects (they outlive the program, the
// directory's name would not): a later reload without a server publishes the same directory
// unless told to switch.
constexpr const char* kPublishedDirName = "ZQHVarp.pub";

bool record_published_dir(const std::string& abs, std::string* why) {
    kb::Bytes text(abs.begin(), abs.end());
    text.push_back(0);
    return kb::publish_mapping(kPublishedDirName, text, why);
}

// The recorded directory, or "" when there is none.
std::string published_dir() {
    plat::Handle h = plat::mapping_open(kPublishedDirName);
    if (!h) return "";
    uint32_t size = 0;
    const auto* view = static_cast<const char*>(plat::mapping_view(h, &size));
    std::string dir = view ? std::string(view, strnlen(view, size)) : std::string();
    if (view) plat::mapping_unview(const_cast<char*>(view));
    plat::close_handle(h);
    return dir;
}

// A reload without a server: the objects persist (POSIX), so this process makes the new name
// set's segments (new objects: the set two reloads back is removed and created again, never
// rewritten, so a reader that still maps it keeps a whole database), switches the manager table
// to them under its mutex, and sets the change event.
int reload_published(const kb::BuiltDb& db) {
    std::string access_why;
    if (!kb::configure_object_access(&access_why)) return fail(kExitPublish, access_why);
    plat::Handle table = plat::mapping_open(OD_SHMMNG_NAME);
    if (!table)
        return fail(kExitPublish, "nothing is published: run ZQHVarp serve DIR (or ZQHVarp publish DIR) first");
    uint32_t size = 0;
    auto* view = static_cast<uint8_t*>(plat::mapping_view(table, &size));
    const size_t table_size = OD_SHMMNG_ENTRIES * sizeof(_OdtShmMngTbl);
    if (!view || size < table_size) {
        if (view) plat::mapping_unview(view);
        plat::close_handle(table);
        return fail(kExitPublish, "the published manager table cannot be read");
    }
    auto* entries = reinterpret_cast<_OdtShmMngTbl*>(view);
    int next = entries[1].Selector ? 0 : 1;
    {
        // What stays published gets the access of what is made now (the station's group or
        // mode may have changed since it was published), before anything is changed.
        std::vector<kb::KeptObject> kept = kb::published_objects(db);
        kept.push_back({plat::ObjectKind::Mapping, kPublishedDirName, true});
        for (int k = 1; k <= 4; ++k) kept.push_back({plat::ObjectKind::Mapping, db.names[k].map[1 - next], true});
        for (const kb::SegmentNames& n : db.other_names) kept.push_back({plat::ObjectKind::Mapping, n.map[1 - next], true});
        std::string why;
        if (!kb::apply_kept_access(kept, &why)) {
            plat::mapping_unview(view);
            plat::close_handle(table);
            return fail(kExitPublish, why);
        }
    }

    std::vector<std::string> made;
    std::string why;
    auto undo = [&](const std::string& message) {
        for (const std::string& n : made) plat::mapping_remove(n.c_str());
        plat::mapping_unview(view);
        plat::close_handle(table);
        return fail(kExitPublish, message);
    };
    for (int k = 1; k <= 4; ++k) {
        if (!kb::publish_mapping(db.names[k].map[next], db.shm[k], &why)) return undo(why);
        made.push_back(db.names[k].map[next]);
    }
    for (size_t i = 0; i < db.others.size(); ++i) {
        if (!kb::publish_mapping(db.other_names[i].map[next], db.others[i].image, &why)) return undo(why);
        made.push_back(db.other_names[i].map[next]);
    }
    plat::Handle mutex = plat::mutex_open(OD_SHMMNG_MUTEX);
    if (!mutex) return undo("the manager table's mutex is missing (error " + std::to_string(plat::last_error()) + ")");
    // Entry 0's holder record is the mutex's: a reader that died holding it is recovered.
    uint32_t* holder = &entries[0].SemHolder;
    uint32_t w = plat::mutex_wait_recorded(mutex, holder, kMutexMs, plat::HolderWait{});
    if (w != plat::kWaitObject0 && w != plat::kWaitAbandoned0) {
        plat::close_handle(mutex);
        const uint32_t pid = __atomic_load_n(holder, __ATOMIC_ACQUIRE);
        return undo("the manager table stays locked by another process" +
                    (pid ? " (process " + std::to_string(pid) + ")" : std::string()));
    }
    kb::Bytes fresh = kb::manager_table(db, next);
    // Everything but the semaphore-holder fields, which readers write while they hold a semaphore.
    const size_t names_end = offsetof(_OdtShmMngTbl, SemModule);
    for (size_t i = 0; i < OD_SHMMNG_ENTRIES; ++i)
        std::memcpy(view + i * sizeof(_OdtShmMngTbl), fresh.data() + i * sizeof(_OdtShmMngTbl), names_end);
    plat::mutex_release_recorded(mutex, holder);
    plat::close_handle(mutex);
    plat::mapping_unview(view);
    plat::close_handle(table);

    plat::Handle event = plat::event_open(OD_EQLZ_EVENT);
    if (!event || !plat::event_set(event)) {
        if (event) plat::close_handle(event);
        return fail(kExitPublish, "the new version is in place but the change event cannot be set (error " +
                                      std::to_string(plat::last_error()) + ")");
    }
    plat::close_handle(event);
    return kExitOk;
}

// The station configuration while a command publishes DIR: $ZQ_CONFIG when set, else
// DIR/config/zq.ini, the file the station's programs read with ZQ_TOP=DIR. It gives the access
// of the objects made ([COMMON] IpcMode, IpcGroup).
class StationConfig {
public:
    explicit StationConfig(const std::string& dir) : set_(plat::env("ZQ_CONFIG").empty()) {
        if (set_) plat::set_env("ZQ_CONFIG", (fs::path(absolute_dir(dir)) / "config" / "zq.ini").string().c_str());
    }
    ~StationConfig() {
        if (set_) plat::set_env("ZQ_CONFIG", nullptr);
    }
    StationConfig(const StationConfig&) = delete;
    StationConfig& operator=(const StationConfig&) = delete;

private:
    const bool set_;
};

// Gives the top directory's files and folders the station's access after a publication (the
// objects have it already). A failure is reported, not fatal: the database is published.
// Run by whoever changed the directory (the builder, a publisher, a server), each changing what
// it owns; the configuration read is DIR's (StationConfig).
void share_top_dir(const kb::BuiltDb& db, const std::string& dir) {
    std::string why;
    if (!kb::configure_object_access(&why) || !kb::apply_top_access(db, absolute_dir(dir), &why))
        std::fprintf(stderr, "ZQHVarp: warning: %s\n", why.c_str());
}

// ---- commands ---------------------------------------------------------------------------------

int cmd_check(const Source& src) {
    kb::Model model;
    if (!read_source(src, &model)) return kExitSource;
    try {
        kb::build(model);
    } catch (const kb::BuildError& e) {
        return fail(kExitSource, src.label() + " cannot be built: " + e.what());
    }
    std::printf("%s: %s\n", src.label().c_str(), summary(model).c_str());
    return kExitOk;
}

int cmd_serve(const std::string& dir) {
    StationConfig config(dir);
    kb::BuiltDb db;
    if (int rc = load_dir(dir, &db)) return rc;
    if (int rc = check_unpublished()) return rc;
    const std::string abs = absolute_dir(dir);
    ControlServer control;
    std::string why;
    // The control channel is the server's own: a station program may read the database, never
    // stop or reload the server (the administrator reaches it as root or as the server's user).
    plat::set_create_access(0600, nullptr);
    if (!control.open(abs, &why)) return fail(kExitPublish, why);
    kb::Publisher pub;
    if (!pub.publish(db)) return fail(kExitPublish, "cannot publish " + abs + ": " + pub.error());
    share_top_dir(db, abs);
    g_stop = 0;
    auto old_int = std::signal(SIGINT, on_stop_signal);
    auto old_term = std::signal(SIGTERM, on_stop_signal);
    std::printf("serving %s (process %u); stop with Ctrl-C or ZQHVarp remove\n", abs.c_str(), plat::process_id());
    std::fflush(stdout);
    bool stopped_by_request = false;
    while (!g_stop) {
        Command c;
        if (!control.wait(200, &c)) continue;
        if (c == Command::Ping) {
            control.answer(true, "serving " + abs);
        } else if (c == Command::Reload) {
            kb::BuiltDb fresh;
            if (!load_images(abs, &fresh, &why)) {
                control.answer(false, why);
            } else if (!pub.reload(fresh)) {
                control.answer(false, "cannot reload " + abs + ": " + pub.error());
            } else {
                share_top_dir(fresh, abs);
                control.answer(true, "reloaded " + abs + " (name set " + std::string(pub.name_set() ? "B" : "A") + ")");
                std::printf("reloaded %s\n", abs.c_str());
                std::fflush(stdout);
            }
        } else if (c == Command::Stop) {
            pub.remove();
            control.answer(true, "stopped serving " + abs);
            stopped_by_request = true;
            break;
        } else {
            control.answer(false, "unknown request");
        }
    }
    pub.remove();
    control.close();
    std::signal(SIGINT, old_int);
    std::signal(SIGTERM, old_term);
    std::printf("stopped%s; the objects are removed\n", stopped_by_request ? " by ZQHVarp remove" : "");
    return kExitOk;
}

int cmd_publish(const std::string& dir) {
    StationConfig config(dir);
    kb::BuiltDb db;
    if (int rc = load_dir(dir, &db)) return rc;
    if (int rc = check_unpublished()) return rc;
    // Never deleted (its destructor would remove the objects): they are to outlive this process,
    // as they do where named objects persist; on Windows they vanish with it, so use serve there.
    auto* pub = new kb::Publisher;
    if (!pub->publish(db)) {
        std::string why = pub->error();
        delete pub;
        return fail(kExitPublish, "cannot publish " + absolute_dir(dir) + ": " + why);
    }
    g_published = pub;
    share_top_dir(db, dir);
    std::string why;
    if (!record_published_dir(absolute_dir(dir), &why))
        std::fprintf(stderr, "ZQHVarp: %s; a reload will need --switch\n", why.c_str());
    std::printf("published %s; it stays published until ZQHVarp remove\n", absolute_dir(dir).c_str());
    return kExitOk;
}

int cmd_reload(const std::string& dir, const Source& src, bool switch_dir, const std::vector<std::string>& reset) {
    StationConfig config(dir);
    const std::string abs = absolute_dir(dir);
    // Which directory may be reloaded is settled before a source rebuilds DIR: a server reloads
    // only the directory it serves; without one, another directory than the published one is
    // published in its place only when --switch asks for it, never assumed.
    ServerAnswer a;
    const Reach reach = ask_server(Command::Ping, 3000, &a);
    if (reach == Reach::NoAnswer)
        return fail(kExitServer, "a server left its control channel but does not answer; run ZQHVarp remove");
    if (reach == Reach::Answered && absolute_dir(a.dir) != abs)
        return fail(kExitPublish, "the server (process " + std::to_string(a.pid) + ") serves " + a.dir + ", not " + abs);
    const std::string published = reach == Reach::NoServer ? published_dir() : std::string();
    if (reach == Reach::NoServer && !switch_dir && table_published() &&
        (published.empty() || absolute_dir(published) != abs))
        return fail(kExitPublish, (published.empty() ? std::string("the published database does not say which directory "
                                                                   "it comes from")
                                                     : published + " is published, not " + abs) +
                                      "; give --switch to publish " + abs + " in its place");
    if (src.given()) {
        if (int rc = build_dir(src, dir, true, reset)) return rc;
    }
    kb::BuiltDb db;
    if (int rc = load_dir(dir, &db)) return rc;
    if (reach == Reach::Answered) {
        switch (ask_server(Command::Reload, kAnswerMs, &a)) {
        case Reach::Answered:
            if (!a.ok) return fail(kExitPublish, a.message);
            std::printf("%s\n", a.message.c_str());
            return kExitOk;
        default:
            return fail(kExitServer, "the server did not answer the reload request");
        }
    }
    if (int rc = reload_published(db)) return rc;
    share_top_dir(db, dir);
    std::string why;
    if (published != abs && !record_published_dir(abs, &why)) std::fprintf(stderr, "ZQHVarp: %s\n", why.c_str());
    std::printf("reloaded %s\n", abs.c_str());
    return kExitOk;
}

int cmd_remove(const std::string& dir) {
    std::set<std::string> mappings, sems;
    if (!dir.empty()) {
        kb::BuiltDb db;
        if (int rc = load_dir(dir, &db)) return rc;
        for (int k = 1; k <= 4; ++k)
            for (int s = 0; s < 2; ++s) mappings.insert(db.names[k].map[s]);
        for (const kb::SegmentNames& n : db.other_names)
            for (int s = 0; s < 2; ++s) mappings.insert(n.map[s]);
        for (const std::string& s : db.sem_names) sems.insert(s);
    }
    bool found = false;
    ServerAnswer a;
    // A short ping first: a server that died (POSIX) leaves its channel behind.
    Reach reach = ask_server(Command::Ping, 3000, &a);
    if (reach == Reach::Answered) reach = ask_server(Command::Stop, kAnswerMs, &a);
    switch (reach) {
    case Reach::Answered:
        std::printf("%s\n", a.message.c_str());
        found = true;
        break;
    case Reach::NoAnswer:
        std::fprintf(stderr, "ZQHVarp: the server (process %u) does not answer; removing its objects anyway\n", a.pid);
        break;
    case Reach::NoServer:
        break;
    }
    // The names this program derives: segments 1-4 in both sets, and the system segments of
    // the other projects the manager table lists. Only a project identifier is taken from the
    // table (two letters or digits); a mapping name written there is never removed as such, so
    // a table rewritten by someone else cannot point this command at an object of its choice.
    for (int k = 1; k <= 4; ++k)
        for (const std::string& n : kb::segment_names(k).map) mappings.insert(n);
    plat::Handle table = plat::mapping_open(OD_SHMMNG_NAME);
    if (table) {
        found = true;
        uint32_t size = 0;
        auto* view = static_cast<const _OdtShmMngTbl*>(plat::mapping_view(table, &size));
        if (view && size >= OD_SHMMNG_ENTRIES * sizeof(_OdtShmMngTbl)) {
            for (int i = 5; i < OD_SHMMNG_ENTRIES; ++i) {
                const _OdtShmMngTbl& e = view[i];
                const std::string id(e.ProjectID, 2);
                auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
                if (!e.InUse || !alnum(id[0]) || !alnum(id[1])) continue;
                for (const std::string& n : kb::other_system_names(id).map) mappings.insert(n);
            }
        }
        if (view) plat::mapping_unview(const_cast<_OdtShmMngTbl*>(view));
        plat::close_handle(table);
    }
    for (const char* s : kDefaultSems) sems.insert(s);
    for (const std::string& n : mappings) plat::mapping_remove(n.c_str());
    plat::mapping_remove(OD_SHMMNG_NAME);
    plat::mapping_remove(kPublishedDirName);
    plat::mutex_remove(OD_SHMMNG_MUTEX);
    plat::mutex_remove(OD_PASSWD_MUTEX);
    plat::event_remove(OD_EQLZ_EVENT);
    for (const std::string& s : sems) plat::semaphore_remove(s.c_str());
    std::printf(found ? "removed the published database\n" : "nothing was published; removed any left-over names\n");
    return kExitOk;
}

}  // namespace

int reload_dir(const std::string& dir) { return cmd_reload(dir, Source{}, false, {}); }
int serve_dir(const std::string& dir) { return cmd_serve(dir); }

int varp_main(int argc, char** argv) {
    CLI::App app{"ZQHVarp: builds an operation database from a plant source and publishes it for libzqhKelt"};
    app.require_subcommand(1);
    // Paths such as /work/plant.json are arguments on every system, not Windows-style options.
    app.allow_windows_style_options(false);
    app.footer("Exit status: 0 done, 1 source problems, 2 bad command line, 3 unusable top directory, "
               "4 publication refused or failed, 5 a server did not answer.");
    app.set_version_flag("--version", std::string("ZQHVarp ") + KELT_VERSION, "print the version");

    std::string source, dir;
    bool sample = false;
    int rc = kExitUsage;

    CLI::App* check = app.add_subcommand("check", "read a plant source and report its problems");
    check->add_option("SOURCE", source, "the plant description (JSON)")->required();
    check->callback([&] { rc = cmd_check(Source{false, source}); });

    CLI::App* build = app.add_subcommand("build", "build the top directory DIR from a plant source");
    std::vector<std::string> build_args;
    build->add_flag("--sample", sample, "build the sample plant built into the program");
    build->add_option("ARGS", build_args, "SOURCE DIR, or DIR with --sample")->required();
    uint32_t pool_cap = 0;
    build->add_option("--tag-cache-max", pool_cap,
                      "most buffers of a tag cache sized to the plant (a source without tag_cache_buffers); default 32768")
        ->check(CLI::Range(3u, 65535u));
    std::vector<std::string> reset_build, reset_reload;
    build->add_option("--reset-password", reset_build,
                      "give USER the source's password line again (the station's own is kept otherwise)")
        ->type_name("USER")
        ->allow_extra_args(false);
    build->callback([&] {
        if (build_args.size() != (sample ? 1u : 2u)) {
            rc = fail(kExitUsage, sample ? "build --sample takes one directory: ZQHVarp build --sample DIR"
                                         : "build takes a source and a directory: ZQHVarp build SOURCE DIR");
            return;
        }
        Source src{sample, sample ? std::string() : build_args[0]};
        rc = build_dir(src, build_args.back(), false, reset_build, pool_cap);
    });

    CLI::App* serve = app.add_subcommand("serve", "publish DIR and keep it published until stopped");
    serve->add_option("DIR", dir, "a top directory built by ZQHVarp build")->required();
    serve->callback([&] { rc = cmd_serve(dir); });

    CLI::App* publish = app.add_subcommand("publish", "publish DIR and exit (the objects persist on POSIX systems)");
    publish->add_option("DIR", dir, "a top directory built by ZQHVarp build")->required();
    publish->callback([&] { rc = cmd_publish(dir); });

    CLI::App* reload = app.add_subcommand("reload", "publish a new version of DIR and signal the change");
    reload->add_option("DIR", dir, "the published top directory")->required();
    reload->add_option("SOURCE", source, "rebuild DIR from this source first");
    reload->add_flag("--sample", sample, "rebuild DIR from the sample plant first");
    bool switch_dir = false;
    reload->add_option("--reset-password", reset_reload,
                       "give USER the source's password line again (the station's own is kept otherwise)")
        ->type_name("USER")
        ->allow_extra_args(false);
    reload->add_flag("--switch", switch_dir,
                     "without a server: publish DIR even when another directory is the published one");
    reload->callback([&] {
        if (sample && !source.empty()) {
            rc = fail(kExitUsage, "give a SOURCE or --sample, not both");
            return;
        }
        if (!reset_reload.empty() && !sample && source.empty()) {
            rc = fail(kExitUsage, "--reset-password needs a SOURCE (or --sample) to take the line from");
            return;
        }
        rc = cmd_reload(dir, Source{sample, source}, switch_dir, reset_reload);
    });

    CLI::App* remove = app.add_subcommand("remove", "stop a server and remove the published objects");
    remove->add_option("DIR", dir, "the top directory (its names are removed too)");
    remove->callback([&] { rc = cmd_remove(dir); });

    CLI::App* follow = app.add_subcommand("follow", "keep DIR equal to the build directory MASTER of the database "
                                                    "machine (a mounted share): copy, check and reload each new build");
    FollowOptions follow_opts;
    double follow_interval = 10.0;
    bool follow_once_flag = false;
    double follow_rate_kib = 0;
    follow->add_option("MASTER", follow_opts.master, "the master's build directory")->required();
    follow->add_option("DIR", follow_opts.top, "the station's top directory (default: $ZQ_TOP, else the system's)");
    follow->add_option("--interval", follow_interval, "seconds between checks of the master (default 10)")
        ->check(CLI::Range(0.05, 86400.0));
    follow->add_flag("--once", follow_once_flag, "check once, take a new build if there is one, and exit");
    follow->add_option("--max-rate", follow_rate_kib, "KiB per second read from the master (default: no limit)")
        ->check(CLI::Range(0.0, 1e9));
    follow->callback([&] {
        if (follow_opts.top.empty()) {
            char top[512] = {};
            if (ZQCGetZQTopDir(top, sizeof top) == 0) follow_opts.top = top;
        }
        follow_opts.max_rate = static_cast<uint64_t>(follow_rate_kib * 1024.0);
        rc = cmd_follow(follow_opts, follow_interval, follow_once_flag);
    });

    CLI::App* rollback = app.add_subcommand("rollback", "serve the previous build a follower kept in DIR again");
    rollback->add_option("DIR", dir, "the station's top directory")->required();
    rollback->callback([&] { rc = cmd_rollback(dir); });

    CLI::App* stations = app.add_subcommand("stations", "list the build each station top directory holds");
    std::vector<std::string> station_tops;
    bool stations_json = false;
    stations->add_option("TOP", station_tops, "station top directories (as mounted here)")->required();
    stations->add_flag("--json", stations_json, "print one JSON array");
    stations->callback([&] { rc = cmd_stations(station_tops, stations_json); });

    CLI::App* pwline = app.add_subcommand("passwd-line", "print USER's password-file line for the plant source "
                                                         "(password from the terminal or standard input)");
    std::string pw_user;
    pwline->add_option("USER", pw_user, "user name")->required();
    pwline->callback([&] { rc = cmd_passwd_line(pw_user); });

    // A slip of the fingers names the nearest command or option.
    if (std::string slip = kelt::unknown_command(app, argc, argv); !slip.empty()) return fail(kExitUsage, slip);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion&) {
        std::printf("ZQHVarp %s\n", KELT_VERSION);
        return kExitOk;
    } catch (const CLI::ExtrasError& e) {
        const std::string slip = kelt::unknown_option(app, argc, argv);
        return fail(kExitUsage, slip.empty() ? std::string(e.what()) : slip);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }
    return rc;
}

}  // namespace kv
