// Who may touch a published database: the objects are open to the station's group only, a
// publisher never adopts an object another user made (nor, on Windows, one another process
// holds), a reader that still maps an old name set keeps that whole database through reloads,
// and ZQHVarp remove deletes only the names it derives, never one read from the manager table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "db_fixture.h"
#include "control.h"
#include "frame.h"
#include "image_store.h"
#include "security.h"
#include "platform.h"
#include "publish.h"
#include "raw_reader.h"
#include "varp.h"

namespace {

namespace fs = std::filesystem;
using raw::Bytes;

bool posix() { return std::string(plat::backend_name()) == "posix"; }

int varp(std::vector<std::string> args) {
    args.insert(args.begin(), "ZQHVarp");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return kv::varp_main(static_cast<int>(args.size()), argv.data());
}

// ZQHVarp as a program of its own (the program beside this test): `publish` keeps its
// publication to the end of its process, which must not be this one when it publishes again.
int varp_program(const std::vector<std::string>& args) {
    const fs::path self = kt::self_path();
    kt::Child child(self.parent_path() / (self.extension() == ".exe" ? "ZQHVarp.exe" : "ZQHVarp"), args);
    return child.wait(120000);
}

// Where the POSIX backend keeps a named object: shared-memory objects and glibc's semaphores.
std::string shm_path(const std::string& name) { return "/dev/shm" + plat::object_name(name.c_str()); }
std::string sem_path(const std::string& name) { return "/dev/shm/sem." + plat::object_name(name.c_str()).substr(1); }

struct Stat {
    bool ok = false;
    unsigned mode = 0;
    unsigned uid = 0;
    unsigned gid = 0;
};
Stat stat_of(const std::string& path) {
    struct stat st;
    Stat s;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.ok = true;
    s.mode = static_cast<unsigned>(st.st_mode) & 07777u;
    s.uid = static_cast<unsigned>(st.st_uid);
    s.gid = static_cast<unsigned>(st.st_gid);
    return s;
}

// A named mapping opened and viewed independently of the Publisher.
struct View {
    plat::Handle h = 0;
    uint8_t* p = nullptr;
    uint32_t size = 0;
    explicit View(const std::string& name) {
        h = plat::mapping_open(name.c_str());
        if (h) p = static_cast<uint8_t*>(plat::mapping_view(h, &size));
    }
    ~View() {
        if (p) plat::mapping_unview(p);
        if (h) plat::close_handle(h);
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    // The first `n` bytes, when the rest of the view is zero (Windows rounds views up to pages).
    Bytes image(size_t n) const {
        if (!p || size < n) return Bytes(p, p + size);
        for (size_t i = n; i < size; ++i)
            if (p[i]) return Bytes(p, p + size);
        return Bytes(p, p + n);
    }
};

bool mapping_exists(const std::string& name) {
    plat::Handle h = plat::mapping_open(name.c_str());
    if (h) plat::close_handle(h);
    return h != 0;
}

std::string selected_name(int k) {
    View t(OD_SHMMNG_NAME);
    if (!t.p) return "";
    const auto* e = reinterpret_cast<const _OdtShmMngTbl*>(t.p) + k;
    const char* n = e->Selector ? e->MapNameB : e->MapNameA;
    return std::string(n, strnlen(n, 32));
}

kb::Model with_ini(const std::string& ini) {
    kb::Model m = kb::sample_model();
    m.config.extra_ini = ini;
    return m;
}

// ---- the mode and group of what is created --------------------------------------------------

TEST(ObjectAccess, CreatedObjectsGetTheConfiguredModeAndGroup) {
    if (!posix()) {
        // No group mode on Windows: the mode is still checked, the group is not applied.
        EXPECT_TRUE(plat::set_create_access(0660, "any-group"));
        EXPECT_FALSE(plat::set_create_access(0066, ""));
        EXPECT_EQ(plat::last_error(), plat::kErrInvalidParameter);
        EXPECT_TRUE(plat::set_create_access(0660, ""));
        return;
    }
    struct Case {
        const char* ini;
        unsigned mode;
        int gid;  // -1: the creator's own group
    };
    const Case kCases[] = {
        {"", 0660, -1},
        {"[COMMON]\nIpcMode = 0640\n", 0640, -1},
        {"[COMMON]\nIpcMode = 666\n", 0666, -1},
        {"[COMMON]\nIpcGroup = 65534\nIpcMode = 0600\n", 0600, 65534},
        // Group 0 is a group like any other, not "no group": the objects get it even when the
        // creator's own group is another (made so here where the test runs as root).
        {"[COMMON]\nIpcGroup = 0\n", 0660, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ini);
#if !defined(_WIN32)
        const bool other_group = c.gid == 0 && ::getegid() == 0 && ::setegid(65534) == 0;
        struct Restore {
            bool on;
            ~Restore() {
                if (on && ::setegid(0) != 0) std::abort();
            }
        } restore{other_group};
#endif
        kt::KeltDb db(with_ini(c.ini));
        // The creator's own group: that of a file this process has just made.
        const unsigned own_gid = stat_of(db.path("config/zq.ini").string()).gid;
        const unsigned gid = c.gid < 0 ? own_gid : static_cast<unsigned>(c.gid);
        std::vector<std::string> paths = {shm_path(OD_SHMMNG_NAME), shm_path(db.built().names[3].map[0]),
                                          shm_path(OD_EQLZ_EVENT), sem_path(OD_SHMMNG_MUTEX)};
        for (const std::string& n : db.built().sem_names) paths.push_back(sem_path(n));
        for (const std::string& p : paths) {
            SCOPED_TRACE(p);
            Stat s = stat_of(p);
            ASSERT_TRUE(s.ok);
            EXPECT_EQ(s.mode, c.mode);
            EXPECT_EQ(s.gid, gid);
        }
    }
    plat::set_create_access(0660, "");
}

TEST(ObjectAccess, ABadSettingRefusesToPublish) {
    struct Case {
        const char* ini;
        const char* says;
    };
    const Case kCases[] = {
        {"[COMMON]\nIpcMode = 0860\n", "IpcMode"},
        {"[COMMON]\nIpcMode = rw-rw----\n", "IpcMode"},
        {"[COMMON]\nIpcMode = 0066\n", "owner read and write"},
        {"[COMMON]\nIpcMode = 01777\n", "IpcMode"},
        {"[COMMON]\nIpcGroup = no-such-group-kelt\n", "not a group"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ini);
        if (!posix() && std::strstr(c.ini, "IpcGroup")) continue;  // no groups on Windows
        kt::ScopedEnv prefix("ZQ_IPC_PREFIX", kt::unique_prefix().c_str());
        kt::TempDir top;
        const fs::path ini = top.path() / "zq.ini";
        kt::write_file(ini, c.ini);
        kt::ScopedEnv config("ZQ_CONFIG", ini.string().c_str());
        kb::Publisher p;
        EXPECT_FALSE(p.publish(kb::build(kb::sample_model())));
        EXPECT_NE(p.error().find(c.says), std::string::npos) << p.error();
        EXPECT_FALSE(mapping_exists(OD_SHMMNG_NAME));
    }
    plat::set_create_access(0660, "");
}

// ---- what a publication keeps, and the files of the top directory ----------------------------

// A sample top directory built by ZQHVarp, whose configuration gets `common` (lines of [COMMON]).
struct BuiltTop {
    kt::ScopedEnv prefix{"ZQ_IPC_PREFIX", kt::unique_prefix().c_str()};
    kt::TempDir tmp;
    std::string dir = (tmp.path() / "top").string();
    kt::ScopedEnv top{"ZQ_TOP", dir.c_str()};
    BuiltTop() { EXPECT_EQ(varp({"build", "--sample", dir}), 0); }
    ~BuiltTop() { varp({"remove", dir}); }
    fs::path ini() const { return fs::path(dir) / "config" / "zq.ini"; }
    void set_common(const std::string& common) const {
        std::string text = kt::read_file(ini());
        const size_t at = text.find("[COMMON]\n");
        ASSERT_NE(at, std::string::npos);
        text.insert(at + 9, common);
        kt::write_file(ini(), text);
    }
};

// The objects a reload keeps (it makes only the new name set's segments) get the access of the
// objects it makes, whichever way the reload is done: a station's mode changed after the first
// publication reaches the semaphores, the mutexes, the manager table and the change event.
TEST(ObjectAccess, AReloadGivesTheKeptObjectsTheStationsNewAccess) {
    if (!posix()) GTEST_SKIP() << "no modes on Windows";
    for (const bool with_publisher : {false, true}) {
        SCOPED_TRACE(with_publisher ? "a serving publisher's reload" : "a reload without a server");
        BuiltTop t;
        kb::BuiltDb db;
        std::string why;
        ASSERT_TRUE(kv::load_images(t.dir, &db, &why)) << why;
        kt::ScopedEnv config("ZQ_CONFIG", t.ini().string().c_str());
        kb::Publisher pub;
        if (with_publisher)
            ASSERT_TRUE(pub.publish(db)) << pub.error();
        else
            ASSERT_EQ(varp_program({"publish", t.dir}), 0);
        EXPECT_EQ(stat_of(shm_path(OD_EQLZ_EVENT)).mode, 0660u);
        t.set_common("IpcMode = 0640\n");
        if (with_publisher)
            ASSERT_TRUE(pub.reload(db)) << pub.error();
        else
            ASSERT_EQ(varp({"reload", t.dir}), 0);
        std::vector<std::string> kept = {shm_path(OD_SHMMNG_NAME), shm_path(OD_EQLZ_EVENT),
                                         sem_path(OD_SHMMNG_MUTEX), sem_path(OD_PASSWD_MUTEX)};
        for (const std::string& n : db.sem_names) kept.push_back(sem_path(n));
        // The segments of the new set and those of the set the readers still map.
        for (int k = 1; k <= 4; ++k) kept.push_back(shm_path(db.names[k].map[0])), kept.push_back(shm_path(db.names[k].map[1]));
        for (const std::string& p : kept) {
            SCOPED_TRACE(p);
            const Stat s = stat_of(p);
            ASSERT_TRUE(s.ok);
            EXPECT_EQ(s.mode, 0640u);
        }
        pub.remove();
    }
    plat::set_create_access(0660, "");
}

// With a station group configured, a publication gives the top directory's files and folders the
// access the station's programs need and no more: they read the database files, write the logs
// and the password file (which the library replaces in its folder), and what lies outside the
// top directory behind a link is not touched. Without a group nothing changes.
TEST(ObjectAccess, APublicationOpensTheTopDirectoryToTheStationGroupOnly) {
    if (!posix()) GTEST_SKIP() << "no modes on Windows";
    {
        BuiltTop t;
        // A group of this user's own: giving files a group needs no privilege then.
        const unsigned gid = stat_of(t.ini().string()).gid;
        t.set_common("IpcGroup = " + std::to_string(gid) + "\nIpcMode = 0660\n");
        const fs::path top(t.dir);
        kt::TempDir outside;
        const fs::path victim = outside.path() / "victim";
        kt::write_file(victim, "x");
        fs::permissions(victim, static_cast<fs::perms>(0604));
        fs::create_symlink(victim, top / "log" / "link.log");
        fs::create_directory_symlink(outside.path(), top / "db" / "elsewhere");
        // A log file left by a program with its own umask.
        kt::write_file(top / "log" / "error.log", "");
        fs::permissions(top / "log" / "error.log", static_cast<fs::perms>(0644));
        ASSERT_EQ(varp_program({"publish", t.dir}), 0);

        struct Want {
            fs::path path;
            unsigned mode;
        };
        const Want kWant[] = {
            {top, 0755},                                   // anyone finds the configuration
            {top / "config", 0755},
            {top / "config" / "zq.ini", 0644},
            {top / "log", 02770},                          // the station's programs write here
            {top / "log" / "error.log", 0660},
            {top / "log" / "event.log", 0660},             // made before any program writes it
            {top / "db", 02770},                           // the password file is replaced here
            {top / "db" / "SYPSW.odb", 0660},
            {top / "db" / "tagfile", 02750},               // read only
            {top / "images", 02750},
            {top / "ZQHVarp.top", 0640},
        };
        for (const Want& w : kWant) {
            SCOPED_TRACE(w.path.string());
            const Stat s = stat_of(w.path.string());
            ASSERT_TRUE(s.ok);
            EXPECT_EQ(s.mode, w.mode);
            EXPECT_EQ(s.gid, gid);
        }
        for (const auto& e : fs::recursive_directory_iterator(top / "db" / "tagfile")) {
            if (!e.is_regular_file()) continue;
            SCOPED_TRACE(e.path().string());
            EXPECT_EQ(stat_of(e.path().string()).mode, 0640u);
        }
        EXPECT_EQ(stat_of(victim.string()).mode, 0604u);
        fs::remove(top / "db" / "elsewhere");
    }
    {
        BuiltTop t;
        const Stat before = stat_of((fs::path(t.dir) / "db" / "SYPSW.odb").string());
        ASSERT_EQ(varp_program({"publish", t.dir}), 0);
        EXPECT_EQ(stat_of((fs::path(t.dir) / "db" / "SYPSW.odb").string()).mode, before.mode);
        EXPECT_FALSE(fs::exists(fs::path(t.dir) / "log" / "event.log"));
    }
    plat::set_create_access(0660, "");
}

// ---- creating means creating -----------------------------------------------------------------

// A named object made before the publisher runs, as another user or a crashed producer would.
struct Planted {
    const char* what;
    std::string name;
    bool mapping;
};

std::vector<Planted> plantable(const kb::BuiltDb& db) {
    return {{"manager table", OD_SHMMNG_NAME, true},
            {"segment 3", db.names[3].map[db.name_set], true},
            {"general semaphore", db.sem_names[2], false},
            {"manager-table mutex", OD_SHMMNG_MUTEX, false},
            {"change event", OD_EQLZ_EVENT, false}};
}

plat::Handle plant(const Planted& p) {
    if (p.mapping) return plat::mapping_create(p.name.c_str(), 4096);
    if (p.name == OD_EQLZ_EVENT) return plat::event_create(p.name.c_str(), true, false);
    if (p.name == OD_SHMMNG_MUTEX) return plat::mutex_create(p.name.c_str());
    return plat::semaphore_create(p.name.c_str(), 1, 1);
}

void unplant(const Planted& p) {
    if (p.mapping) plat::mapping_remove(p.name.c_str());
    else if (p.name == OD_EQLZ_EVENT) plat::event_remove(p.name.c_str());
    else plat::semaphore_remove(p.name.c_str());
}

TEST(ObjectAccess, AnotherUsersObjectIsNeverAdopted) {
    if (!posix()) GTEST_SKIP() << "POSIX: objects of another user";
    kt::ScopedEnv prefix("ZQ_IPC_PREFIX", kt::unique_prefix().c_str());
    const kb::BuiltDb built = kb::build(kb::sample_model());
    for (const Planted& p : plantable(built)) {
        SCOPED_TRACE(p.what);
        plat::Handle h = plant(p);
        ASSERT_NE(h, 0u);
        plat::close_handle(h);
        const std::string path = p.mapping || p.name == OD_EQLZ_EVENT ? shm_path(p.name) : sem_path(p.name);
        if (std::system(("chown 65534:65534 " + path + " 2>/dev/null").c_str()) != 0) {
            unplant(p);
            GTEST_SKIP() << "making an object of another user needs root";
        }
        // The OS layer refuses to open it as created...
        plat::Handle again = plant(p);
        EXPECT_EQ(again, 0u);
        EXPECT_EQ(plat::last_error(), plat::kErrAccessDenied);
        if (again) plat::close_handle(again);
        // ... and the publisher says so and leaves it, and nothing of its own, behind.
        kb::Publisher pub;
        EXPECT_FALSE(pub.publish(built));
        EXPECT_NE(pub.error().find("belongs to another user"), std::string::npos) << pub.error();
        EXPECT_NE(pub.error().find(p.name), std::string::npos) << pub.error();
        EXPECT_EQ(stat_of(path).uid, 65534u) << "the other user's object is left as it was";
        for (const Planted& q : plantable(built)) {
            if (q.name == p.name) continue;
            EXPECT_FALSE(stat_of(q.mapping || q.name == OD_EQLZ_EVENT ? shm_path(q.name) : sem_path(q.name)).ok) << q.name;
        }
        unplant(p);
    }
}

// The control channel of ZQHVarp serve: another user who made its objects first could read the
// requests and answer them (or stop the server) in its name.
TEST(ObjectAccess, AServerRefusesAnotherUsersControlChannel) {
    if (!posix()) GTEST_SKIP() << "POSIX: objects of another user";
    struct Case {
        const char* name;
        bool mapping;
    };
    const Case kCases[] = {{"ZQHVarp.ctl", true}, {"ZQHVarp.req", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        kt::ScopedEnv prefix("ZQ_IPC_PREFIX", kt::unique_prefix().c_str());
        plat::Handle h = c.mapping ? plat::mapping_create(c.name, 4096) : plat::event_create(c.name, false, false);
        ASSERT_NE(h, 0u);
        plat::close_handle(h);
        if (std::system(("chown 65534:65534 " + shm_path(c.name) + " 2>/dev/null").c_str()) != 0) {
            plat::mapping_remove(c.name);
            GTEST_SKIP() << "making an object of another user needs root";
        }
        std::string why;
        {
            kv::ControlServer server;
            EXPECT_FALSE(server.open("/nowhere", &why));
        }
        EXPECT_NE(why.find("another user"), std::string::npos) << why;
        EXPECT_EQ(stat_of(shm_path(c.name)).uid, 65534u) << "the other user's object is left as it was";
        plat::mapping_remove(c.name);
    }
}

// A left-over of this user under a published name: POSIX removes it and creates the object new
// (the left-over's holder keeps what it had). Windows cannot remove a name another process holds:
// a segment is made under another form of its name, which the manager table gives; an object of
// a fixed name is refused, instead of being shared with that process.
TEST(ObjectAccess, AHeldLeftOverIsReplacedOrRefusedButNeverReused) {
    kt::ScopedEnv prefix("ZQ_IPC_PREFIX", kt::unique_prefix().c_str());
    const kb::BuiltDb built = kb::build(kb::sample_model());
    for (const Planted& p : plantable(built)) {
        SCOPED_TRACE(p.what);
        plat::Handle h = plant(p);
        ASSERT_NE(h, 0u);
        uint8_t* view = p.mapping ? static_cast<uint8_t*>(plat::mapping_view(h)) : nullptr;
        if (view) std::memset(view, 0x5A, 4096);
        kb::Publisher pub;
        const bool ok = pub.publish(built);
        const bool segment = p.name == built.names[3].map[built.name_set];
        if (posix() || segment) {
            ASSERT_TRUE(ok) << pub.error();
            if (p.mapping) {
                const std::string now_name = segment ? selected_name(3) : p.name;
                EXPECT_EQ(now_name == p.name, posix()) << now_name;
                View now(now_name);
                ASSERT_TRUE(now.p);
                EXPECT_NE(now.p[0], 0x5A) << "published into a new object";
                if (segment) {
                    EXPECT_EQ(now.image(built.shm[3].size()), built.shm[3]);
                }
            }
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(pub.error().find("another process still holds it"), std::string::npos) << pub.error();
        }
        if (view) {
            EXPECT_EQ(view[0], 0x5A) << "the holder's object is not rewritten";
            EXPECT_EQ(view[4095], 0x5A);
            plat::mapping_unview(view);
        }
        plat::close_handle(h);
        pub.remove();
    }
}

// ---- a late reader keeps its database ----------------------------------------------------------

kb::BuiltDb version(const std::string& project) {
    kb::Model m = kb::sample_model();
    m.projects[0].name = project;
    return kb::build(m);
}

// A reader that mapped the four segments of the first version and has not remapped since.
struct LateReader {
    std::unique_ptr<View> seg[5];
    LateReader() {
        for (int k = 1; k <= 4; ++k) seg[k] = std::make_unique<View>(selected_name(k));
    }
    void expect_whole(const kb::BuiltDb& db) const {
        for (int k = 1; k <= 4; ++k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(seg[k]->p);
            EXPECT_EQ(seg[k]->image(db.shm[k].size()), db.shm[k]);
        }
    }
};

TEST(LateReader, KeepsTheWholeOldDatabaseThroughTwoReloadsOfThePublisher) {
    kt::KeltDb db;
    const kb::BuiltDb first = db.built();
    LateReader reader;
    kb::Model m = db.model();
    m.projects[0].name = "PJ02";
    db.reload(m);  // to name set B
    kb::Model m3 = db.model();
    m3.projects[0].name = "PJ03";
    m3.name_set = 1;
    const kb::BuiltDb third = kb::build(m3);
    // Back to set A, which the reader still maps: new objects (Windows: under another form of
    // the names, which the reader still holds), the reader's untouched.
    ASSERT_TRUE(db.publisher().reload(third)) << db.publisher().error();
    EXPECT_EQ(View(selected_name(3)).image(third.shm[3].size()), third.shm[3]) << "a new reader maps the third";
    EXPECT_EQ(selected_name(3) == first.names[3].map[0], posix()) << selected_name(3);
    reader.expect_whole(first);
}

TEST(LateReader, KeepsTheWholeOldDatabaseThroughTwoReloadsWithoutAServer) {
    if (!posix()) GTEST_SKIP() << "without a server the objects outlive their creator only where names persist";
    kt::ScopedEnv prefix("ZQ_IPC_PREFIX", kt::unique_prefix().c_str());
    kt::TempDir tmp;
    const std::string dir = (tmp.path() / "top").string();
    ASSERT_EQ(varp({"build", "--sample", dir}), kv::kExitOk);
    kt::ScopedEnv config("ZQ_CONFIG", (fs::path(dir) / "config" / "zq.ini").string().c_str());
    const kb::BuiltDb v1 = version("PJ01"), v2 = version("PJ02"), v3 = version("PJ03");
    std::string why;
    ASSERT_TRUE(kv::save_images(v1, dir, &why)) << why;
    ASSERT_EQ(varp({"publish", dir}), kv::kExitOk);
    LateReader reader;
    for (const kb::BuiltDb* v : {&v2, &v3}) {
        ASSERT_TRUE(kv::save_images(*v, dir, &why)) << why;
        ASSERT_EQ(varp({"reload", dir}), kv::kExitOk);
        EXPECT_EQ(View(selected_name(3)).image(v->shm[3].size()), v->shm[3]);
    }
    reader.expect_whole(v1);
    EXPECT_EQ(varp({"remove", dir}), kv::kExitOk);
}

// ---- remove ----------------------------------------------------------------------------------

kb::Model multi_project_model() {
    kb::Model m = kb::sample_model();
    m.projects[0].id = "AB";
    kb::Project b;
    b.id = "BA";
    b.name = "PJ-B";
    b.plants = {{"BPLANT", 9, {}}};
    m.projects.push_back(b);
    return m;
}

// Every object a publication without a server left behind goes, the password file's mutex as
// well: a left-over of one account would refuse the next publication by another (a service
// account after a publication by root).
TEST(VarpRemove, LeavesNothingOfAPublicationWithoutAServer) {
    if (!posix()) GTEST_SKIP() << "Windows objects vanish with their last handle: there is nothing to remove";
    BuiltTop t;
    ASSERT_EQ(varp_program({"publish", t.dir}), 0);
    ASSERT_EQ(varp_program({"reload", t.dir}), 0);  // both name sets exist
    kb::BuiltDb db;
    std::string why;
    ASSERT_TRUE(kv::load_images(t.dir, &db, &why)) << why;
    std::vector<std::string> paths = {shm_path(OD_SHMMNG_NAME), shm_path(OD_EQLZ_EVENT), shm_path("ZQHVarp.pub"),
                                      sem_path(OD_SHMMNG_MUTEX), sem_path(OD_PASSWD_MUTEX)};
    for (const std::string& n : db.sem_names) paths.push_back(sem_path(n));
    for (int k = 1; k <= 4; ++k)
        for (const std::string& n : db.names[k].map) paths.push_back(shm_path(n));
    for (const std::string& p : paths) EXPECT_TRUE(stat_of(p).ok) << p << " was not published";
    EXPECT_EQ(varp({"remove", t.dir}), kv::kExitOk);
    for (const std::string& p : paths) EXPECT_FALSE(stat_of(p).ok) << p << " is left";
}

TEST(VarpRemove, RemovesTheNamesItDerivesNeverOneFromTheTable) {
    if (!posix()) GTEST_SKIP() << "Windows objects vanish with their last handle: there is nothing to remove";
    kt::KeltDb db(multi_project_model());
    ASSERT_FALSE(db.built().other_names.empty());
    db.reload(db.model());  // both name sets exist
    // An object of no publication, and a manager table that names it in every field.
    const std::string victim = "victim.shm";
    plat::Handle v = plat::mapping_create(victim.c_str(), 4096);
    ASSERT_NE(v, 0u);
    plat::close_handle(v);
    {
        View t(OD_SHMMNG_NAME);
        ASSERT_TRUE(t.p);
        auto* e = reinterpret_cast<_OdtShmMngTbl*>(t.p);
        for (int k = 1; k < OD_SHMMNG_ENTRIES; ++k) {
            std::strcpy(e[k].MapNameA, victim.c_str());
            std::strcpy(e[k].MapNameB, victim.c_str());
        }
        e[9].InUse = 1;  // an entry for a project that also spells a path
        std::memcpy(e[9].ProjectID, "/.", 2);
    }
    EXPECT_EQ(varp({"remove"}), kv::kExitOk);
    EXPECT_TRUE(mapping_exists(victim)) << "a name read from the table is never removed";
    EXPECT_FALSE(mapping_exists(OD_SHMMNG_NAME));
    for (int k = 1; k <= 4; ++k)
        for (const std::string& n : db.built().names[k].map) EXPECT_FALSE(mapping_exists(n)) << n;
    for (const kb::SegmentNames& o : db.built().other_names)
        for (const std::string& n : o.map) EXPECT_FALSE(mapping_exists(n)) << n;
    plat::mapping_remove(victim.c_str());
}

}  // namespace
