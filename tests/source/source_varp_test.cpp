// ZQHVarp: every bad input gives a clear nonzero exit; a build yields a complete top directory
// and never a half-built one; a served database is seen by the library, follows a reload and
// disappears on remove. Commands run in-process (kv::varp_main) and, where a process of its own
// matters, as the real ZQHVarp program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "frame.h"
#include "image_store.h"
#include "platform.h"
#include "security.h"
#include "source_fixture.h"
#include "support.h"
#include "varp.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

int varp(std::vector<std::string> args) {
    args.insert(args.begin(), "ZQHVarp");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return kv::varp_main(static_cast<int>(args.size()), argv.data());
}

// The ZQHVarp program beside this test program.
fs::path varp_program() {
    fs::path self = kt::self_path();
    return self.parent_path() / (self.extension() == ".exe" ? "ZQHVarp.exe" : "ZQHVarp");
}

bool table_published() {
    plat::Handle h = plat::mapping_open(OD_SHMMNG_NAME);
    if (h) plat::close_handle(h);
    return h != 0;
}

int selector() {
    plat::Handle h = plat::mapping_open(OD_SHMMNG_NAME);
    if (!h) return -1;
    auto* t = static_cast<_OdtShmMngTbl*>(plat::mapping_view(h));
    int s = t ? t[1].Selector : -1;
    if (t) plat::mapping_unview(t);
    plat::close_handle(h);
    return s;
}

bool wait_until(bool (*what)(), bool want, uint32_t ms) {
    uint64_t until = plat::tick_ms() + kt::scaled_ms(ms);
    while (what() != want) {
        if (plat::tick_ms() > until) return false;
        plat::sleep_ms(20);
    }
    return true;
}

// A source of the test fixture written to disk.
fs::path write_source(const fs::path& dir, const ks::MemoryFiles& files) {
    for (const auto& [name, text] : files.all()) kt::write_file(dir / name, text);
    return dir / "plant.json";
}

std::string project_name() {
    _OdtProjectInf inf;
    std::memset(&inf, 0, sizeof inf);
    if (OdProject(od, &inf) != 0) return "";
    return std::string(inf.Name, strnlen(inf.Name, sizeof inf.Name));
}

// Gives `p` to another user where this test may (running as root on POSIX); false elsewhere.
bool give_to_another_user(const fs::path& p) {
#if defined(_WIN32)
    (void)p;
    return false;
#else
    return ::geteuid() == 0 && ::chown(p.c_str(), 65534, 65534) == 0;
#endif
}

// The text with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class Varp : public testing::Test {
protected:
    kt::ScopedEnv prefix_{"ZQ_IPC_PREFIX", kt::unique_prefix().c_str()};
    kt::TempDir tmp_;
    void TearDown() override { varp({"remove"}); }
};

TEST_F(Varp, BadInputGivesItsExitCode) {
    fs::path good = write_source(tmp_.path() / "good", st::source_with());
    fs::path bad = write_source(tmp_.path() / "bad", st::source_with("plant.json", 20, "    { \"name\": 7 }"));
    kt::write_file(tmp_.path() / "a-file", "x");
    kt::write_file(tmp_.path() / "foreign" / "notes.txt", "mine");
    fs::create_directories(tmp_.path() / "empty");
    ASSERT_EQ(varp({"build", good.string(), (tmp_.path() / "built").string()}), kv::kExitOk);
    kt::write_file(tmp_.path() / "damaged" / "images" / "manifest.json", "{\"format\": 1, \"name_set\": 7}");
    const std::string t = tmp_.str();

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
    };
    const Case kCases[] = {
        {"no command", {}, kv::kExitUsage},
        {"unknown command", {"frobnicate"}, kv::kExitUsage},
        {"build without arguments", {"build"}, kv::kExitUsage},
        {"build with only a source", {"build", good.string()}, kv::kExitUsage},
        {"build --sample without a directory", {"build", "--sample"}, kv::kExitUsage},
        {"build --sample with two arguments", {"build", "--sample", t + "/x", t + "/y"}, kv::kExitUsage},
        {"build with an unknown option", {"build", "--fast", good.string(), t + "/x"}, kv::kExitUsage},
        {"reload with a source and --sample", {"reload", t + "/built", good.string(), "--sample"}, kv::kExitUsage},
        {"check a missing source", {"check", t + "/none.json"}, kv::kExitSource},
        {"check a bad source", {"check", bad.string()}, kv::kExitSource},
        {"build a bad source", {"build", bad.string(), t + "/from-bad"}, kv::kExitSource},
        {"build onto a file", {"build", "--sample", t + "/a-file"}, kv::kExitDirectory},
        {"build over a directory of someone else", {"build", "--sample", t + "/foreign"}, kv::kExitDirectory},
        {"serve a directory without images", {"serve", t + "/empty"}, kv::kExitDirectory},
        {"serve a missing directory", {"serve", t + "/none"}, kv::kExitDirectory},
        {"publish damaged images", {"publish", t + "/damaged"}, kv::kExitDirectory},
        {"reload when nothing is published", {"reload", t + "/built"}, kv::kExitPublish},
        {"remove when nothing is published", {"remove"}, kv::kExitOk},
        {"check a good source", {"check", good.string()}, kv::kExitOk},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(varp(c.args), c.code);
    }
    // Nothing was made by the failures.
    EXPECT_FALSE(fs::exists(tmp_.path() / "from-bad"));
    EXPECT_EQ(kt::read_file(tmp_.path() / "foreign" / "notes.txt"), "mine");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path() / "foreign"), fs::directory_iterator()), 1);
    EXPECT_FALSE(table_published());
}

TEST_F(Varp, TheProgramItselfExitsWithTheCodes) {
    fs::path bad = write_source(tmp_.path() / "bad", st::source_with("tags/fcs1.csv", 3, "FT100,Z"));
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case kCases[] = {
        {{}, kv::kExitUsage},
        {{"--help"}, kv::kExitOk},
        {{"check", bad.string()}, kv::kExitSource},
        {{"serve", tmp_.str()}, kv::kExitDirectory},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        kt::Child child(varp_program(), c.args);
        EXPECT_EQ(child.wait(kt::scaled_ms(60000)), c.code);
    }
}

TEST_F(Varp, BuildWritesACompleteTopDirectory) {
    const fs::path top = tmp_.path() / "top";
    ASSERT_EQ(varp({"build", "--sample", top.string()}), kv::kExitOk);
    std::string ini = kt::read_file(top / "config" / "zq.ini");
    EXPECT_NE(ini.find("[DIRS]"), std::string::npos);
    EXPECT_NE(ini.find("DBPATH = db"), std::string::npos);
    for (const char* f : {"images/manifest.json", "images/shm1.img", "images/shm4.img", "images/other-P2.img",
                          "db/tagfile/TFFCS0101.odb", "db/@P2/tagfile/TFFCS0201.odb"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(fs::is_regular_file(top / f));
    }
    kb::BuiltDb db;
    std::string why;
    ASSERT_TRUE(kv::load_images(top.string(), &db, &why)) << why;
    EXPECT_EQ(db.others.size(), 1u);

    // A rebuild replaces the directory whole and keeps the library's logs.
    kt::write_file(top / "log" / "error.log", "an old entry\n");
    kt::write_file(top / "db" / "stale.odb", "left from before");
    fs::path src = write_source(tmp_.path() / "src", st::source_with());
    ASSERT_EQ(varp({"build", src.string(), top.string()}), kv::kExitOk);
    EXPECT_EQ(kt::read_file(top / "log" / "error.log"), "an old entry\n");
    EXPECT_FALSE(fs::exists(top / "db" / "stale.odb"));
    EXPECT_TRUE(fs::is_regular_file(top / "db" / "tagfile" / "TFFCS1.odb"));

    // A failed rebuild leaves it as it was.
    std::string manifest = kt::read_file(top / "images" / "manifest.json");
    fs::path bad = write_source(tmp_.path() / "bad", st::source_with("tags/fcs1.csv", 2, "FIC100,RC,x"));
    EXPECT_EQ(varp({"build", bad.string(), top.string()}), kv::kExitSource);
    EXPECT_EQ(kt::read_file(top / "images" / "manifest.json"), manifest);

    // No building or old copies are left beside it.
    for (const auto& e : fs::directory_iterator(tmp_.path())) {
        std::string n = e.path().filename().string();
        EXPECT_EQ(n.find(".building-"), std::string::npos) << n;
        EXPECT_EQ(n.find(".old-"), std::string::npos) << n;
    }

    // Damaged images are refused, each with its reason.
    struct Damage {
        const char* what;
        const char* file;
        std::string content;
    };
    const Damage kDamage[] = {
        {"a truncated segment", "images/shm3.img", "short"},
        {"a manifest that is no JSON", "images/manifest.json", "{"},
        {"a missing image", "images/shm2.img", ""},
    };
    for (const Damage& d : kDamage) {
        SCOPED_TRACE(d.what);
        ASSERT_EQ(varp({"build", src.string(), top.string()}), kv::kExitOk);
        if (d.content.empty())
            fs::remove(top / d.file);
        else
            kt::write_file(top / d.file, d.content);
        EXPECT_FALSE(kv::load_images(top.string(), &db, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(varp({"serve", top.string()}), kv::kExitDirectory);
    }
}

TEST_F(Varp, AServedDatabaseIsReadFollowsAReloadAndGoesOnRemove) {
    const fs::path top = tmp_.path() / "top";
    ASSERT_EQ(varp({"build", "--sample", top.string()}), kv::kExitOk);
    kt::ScopedEnv zq_top("ZQ_TOP", top.string().c_str());
    kt::ScopedEnv zq_config("ZQ_CONFIG", nullptr);

    kt::Child server(varp_program(), {"serve", top.string()});
    ASSERT_TRUE(wait_until(table_published, true, 20000)) << "the server did not publish";
    EXPECT_EQ(selector(), 0);

    // A second server, or a publication beside it, is refused.
    EXPECT_EQ(varp({"serve", top.string()}), kv::kExitPublish);
    EXPECT_EQ(varp({"publish", top.string()}), kv::kExitPublish);

    ASSERT_NE(OdOpen(nullptr, 15), nullptr);
    EXPECT_EQ(project_name(), "REFINERY");

    // An edited source: the reload rebuilds the directory and the server publishes it.
    ks::MemoryFiles edited = ks::sample_plant_files();
    std::string plant;
    std::string why;
    ASSERT_TRUE(edited.read("plant.json", &plant, &why));
    size_t at = plant.find("\"REFINERY\"");
    ASSERT_NE(at, std::string::npos);
    plant.replace(at, 10, "\"REFINER2\"");
    edited.put("plant.json", plant);
    fs::path src = write_source(tmp_.path() / "edited", edited);
    EXPECT_EQ(varp({"reload", top.string(), src.string()}), kv::kExitOk);
    EXPECT_EQ(selector(), 1);
    // The library's watcher follows the change.
    uint64_t until = plat::tick_ms() + kt::scaled_ms(20000);
    while (project_name() != "REFINER2" && plat::tick_ms() < until) plat::sleep_ms(20);
    EXPECT_EQ(project_name(), "REFINER2");
    KeltClose(od);

    // A reload asked of another directory is refused: the server serves `top`.
    fs::path other = tmp_.path() / "other";
    ASSERT_EQ(varp({"build", "--sample", other.string()}), kv::kExitOk);
    EXPECT_EQ(varp({"reload", other.string()}), kv::kExitPublish);

    EXPECT_EQ(varp({"remove"}), kv::kExitOk);
    EXPECT_EQ(server.wait(kt::scaled_ms(20000)), kv::kExitOk);
    EXPECT_TRUE(wait_until(table_published, false, 20000));
}

TEST_F(Varp, PublishOutlivesTheProgramWhereNamesPersist) {
    const fs::path top = tmp_.path() / "top";
    ASSERT_EQ(varp({"build", "--sample", top.string()}), kv::kExitOk);
    kt::Child publisher(varp_program(), {"publish", top.string()});
    ASSERT_EQ(publisher.wait(kt::scaled_ms(60000)), kv::kExitOk);
    if (!table_published()) {
        // Windows: the objects went with the process; nothing is left to reload.
        EXPECT_EQ(varp({"reload", top.string()}), kv::kExitPublish);
        return;
    }
    EXPECT_EQ(selector(), 0);
    EXPECT_EQ(varp({"publish", top.string()}), kv::kExitPublish);
    EXPECT_EQ(varp({"reload", top.string()}), kv::kExitOk);
    EXPECT_EQ(selector(), 1);
    EXPECT_EQ(varp({"reload", top.string()}), kv::kExitOk);
    EXPECT_EQ(selector(), 0);
    EXPECT_EQ(varp({"remove", top.string()}), kv::kExitOk);
    EXPECT_FALSE(table_published());
    // Every name of both name sets went.
    kb::BuiltDb db;
    std::string why;
    ASSERT_TRUE(kv::load_images(top.string(), &db, &why)) << why;
    for (int k = 1; k <= 4; ++k)
        for (int s = 0; s < 2; ++s) {
            plat::Handle h = plat::mapping_open(db.names[k].map[s].c_str());
            EXPECT_EQ(h, 0u) << db.names[k].map[s];
            if (h) plat::close_handle(h);
        }
    plat::Handle sem = plat::semaphore_open(db.sem_names[0].c_str());
    EXPECT_EQ(sem, 0u);
    if (sem) plat::close_handle(sem);
}

// A build replaces only what ZQHVarp built: a directory carrying its marker, or one of an older
// build whose images load whole; never one that merely holds an images/manifest.json, never the
// target of a link, never a directory another user can change under it.
TEST_F(Varp, BuildReplacesOnlyItsOwnDirectories) {
    const fs::path t = tmp_.path();
    ASSERT_EQ(varp({"build", "--sample", (t / "built").string()}), kv::kExitOk);
    EXPECT_TRUE(kv::is_built_top_dir((t / "built").string()));

    // Someone's project that happens to keep an images/manifest.json.
    kt::write_file(t / "site" / "images" / "manifest.json", "{\"photos\": 3}");
    kt::write_file(t / "site" / "index.html", "mine");
    // A marker of other text, beside a manifest.
    kt::write_file(t / "forged" / "ZQHVarp.top", "ZQHVarp top directory\n");
    kt::write_file(t / "forged" / "images" / "manifest.json", "{}");
    kt::write_file(t / "forged" / "notes.txt", "mine");
    // A build of before the marker: its images load whole.
    fs::copy(t / "built", t / "older", fs::copy_options::recursive);
    fs::remove(t / "older" / "ZQHVarp.top");

    struct Case {
        const char* what;
        const char* dir;
        int code;
    };
    const Case kCases[] = {
        {"a directory with a manifest of its own", "site", kv::kExitDirectory},
        {"a marker of another text", "forged", kv::kExitDirectory},
        {"a directory this program built", "built", kv::kExitOk},
        {"a directory of an older build", "older", kv::kExitOk},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(varp({"build", "--sample", (t / c.dir).string()}), c.code);
    }
    EXPECT_EQ(kt::read_file(t / "site" / "index.html"), "mine");
    EXPECT_EQ(kt::read_file(t / "forged" / "notes.txt"), "mine");
    EXPECT_TRUE(fs::is_regular_file(t / "older" / "ZQHVarp.top"));

    // A link to a directory, built or empty, is refused and the directory left alone.
    fs::create_directories(t / "empty");
    std::error_code ec;
    fs::create_directory_symlink(t / "built", t / "link-to-built", ec);
    if (!ec) fs::create_directory_symlink(t / "empty", t / "link-to-empty", ec);
    if (!ec) {
        const std::string manifest = kt::read_file(t / "built" / "images" / "manifest.json");
        EXPECT_EQ(varp({"build", "--sample", (t / "link-to-built").string()}), kv::kExitDirectory);
        EXPECT_EQ(varp({"build", "--sample", (t / "link-to-empty").string() + "/"}), kv::kExitDirectory);
        EXPECT_EQ(kt::read_file(t / "built" / "images" / "manifest.json"), manifest);
        EXPECT_TRUE(fs::is_empty(t / "empty"));
        EXPECT_TRUE(fs::is_symlink(t / "link-to-built"));
    }

    // Inside a directory of another user, or owned by one, nothing is built.
    fs::create_directories(t / "theirs" / "built");
    fs::create_directories(t / "theirs-too");
    if (!give_to_another_user(t / "theirs") || !give_to_another_user(t / "theirs-too")) return;
    for (const fs::path& dir : {t / "theirs" / "built", t / "theirs" / "new" / "top", t / "theirs-too"}) {
        SCOPED_TRACE(dir.string());
        EXPECT_EQ(varp({"build", "--sample", dir.string()}), kv::kExitDirectory);
    }
    EXPECT_TRUE(fs::is_empty(t / "theirs" / "built"));
    EXPECT_FALSE(fs::exists(t / "theirs" / "new"));
    EXPECT_TRUE(fs::is_empty(t / "theirs-too"));
}

// Every object of a publication has a name of its own: a manifest that gives two objects one
// name is refused before anything is published.
TEST_F(Varp, AManifestWhoseNamesCollideIsRefused) {
    const fs::path top = tmp_.path() / "top";
    ASSERT_EQ(varp({"build", "--sample", top.string()}), kv::kExitOk);
    const fs::path manifest = top / "images" / "manifest.json";
    const std::string good = kt::read_file(manifest);
    struct Case {
        const char* what;
        const char* from;
        const char* to;
    };
    const Case kCases[] = {
        {"two segments under one name", "\"ZQHOdShm2A.shm\"", "\"ZQHOdShm1A.shm\""},
        {"both name sets of a segment alike", "\"ZQHOdShm3B.shm\"", "\"ZQHOdShm3A.shm\""},
        {"another project under a segment's name", "\"ZQHOdSysP2B.shm\"", "\"ZQHOdShm4B.shm\""},
        {"a segment named like the manager table", "\"ZQHOdShm4A.shm\"", "\"ZQHOdShmMngTbl.shm\""},
        {"a semaphore named like another", "\"ZQHOdHis.sem\"", "\"ZQHOdSys.sem\""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string bad = replaced(good, c.from, c.to);
        ASSERT_NE(bad, good);
        kt::write_file(manifest, bad);
        kb::BuiltDb db;
        std::string why;
        EXPECT_FALSE(kv::load_images(top.string(), &db, &why));
        EXPECT_NE(why.find("which names another object of the publication"), std::string::npos) << why;
        EXPECT_EQ(varp({"publish", top.string()}), kv::kExitDirectory);
        EXPECT_FALSE(table_published());
    }
}

// Without a server, a reload publishes the directory that `publish` published; another one only
// when asked with --switch, which then becomes the published directory.
TEST_F(Varp, AReloadWithoutAServerKeepsToThePublishedDirectory) {
    const fs::path top = tmp_.path() / "top", other = tmp_.path() / "other";
    ASSERT_EQ(varp({"build", "--sample", top.string()}), kv::kExitOk);
    ASSERT_EQ(varp({"build", "--sample", other.string()}), kv::kExitOk);
    kt::Child publisher(varp_program(), {"publish", top.string()});
    ASSERT_EQ(publisher.wait(kt::scaled_ms(60000)), kv::kExitOk);
    if (!table_published()) return;  // Windows: the objects went with the process
    EXPECT_EQ(varp({"reload", other.string()}), kv::kExitPublish);
    EXPECT_EQ(selector(), 0);
    // Refused before a source rebuilds the other directory.
    const std::string manifest = kt::read_file(other / "images" / "manifest.json");
    fs::path src = write_source(tmp_.path() / "src", st::source_with());
    EXPECT_EQ(varp({"reload", other.string(), src.string()}), kv::kExitPublish);
    EXPECT_EQ(kt::read_file(other / "images" / "manifest.json"), manifest);
    EXPECT_EQ(varp({"reload", top.string()}), kv::kExitOk);
    EXPECT_EQ(selector(), 1);
    EXPECT_EQ(varp({"reload", "--switch", other.string()}), kv::kExitOk);
    EXPECT_EQ(selector(), 0);
    EXPECT_EQ(varp({"reload", other.string()}), kv::kExitOk);
    EXPECT_EQ(varp({"reload", top.string()}), kv::kExitPublish);
    EXPECT_EQ(varp({"remove"}), kv::kExitOk);
    EXPECT_FALSE(table_published());
}

}  // namespace

namespace {

// A user's line of the password file: the digest of the name and password, in swapped hex.
std::string passwd_line(const std::string& name, const std::string& pw, int time) {
    std::string text = name + pw;
    unsigned char out[33] = {};
    EXPECT_EQ(OdiGetPassword(2, reinterpret_cast<unsigned char*>(text.data()), out, 32), 0);
    return name + ":" + reinterpret_cast<char*>(out) + ":" + std::to_string(time);
}

// A password file of `lines` sealed as the library checks it.
std::string sealed_file(const std::vector<std::string>& lines) {
    std::string disk, hashed = OD_DIGEST_KEY_DEFAULT;
    for (const std::string& l : lines) {
        disk += l + "\r\n";
        hashed += l + "\n";
    }
    uint8_t d[16];
    EXPECT_TRUE(plat::md5(hashed.data(), hashed.size(), d));
    static const char kHex[] = "0123456789abcdef";
    disk += "#!";
    for (uint8_t b : d) {
        disk.push_back(kHex[b & 15]);
        disk.push_back(kHex[b >> 4]);
    }
    return disk;
}

// The station changed OP1's password; a rebuild from the unchanged source keeps it and says so,
// and gives the source's line back only to a user it is told to reset.
// A source whose one user OP1 has the line `source_line`; `master`: its password file is a copy
// of the database machine's master.
ks::MemoryFiles security_source(const std::string& source_line, bool master) {
    ks::MemoryFiles files = st::source_with();
    auto plant = st::plant_lines();
    plant[1] = "  \"format\": 1, \"security\": \"security.json\",";
    files.put("plant.json", st::joined(plant));
    files.put("security.json", st::joined({
        std::string("{ \"format\": 1, \"consoles\": 1, \"default_user\": \"OP1\", \"password_master\": ") +
            (master ? "true" : "false") + ",",
        "  \"groups\": [ { \"name\": \"OPS\", \"allow\": [\"ALL\"], \"windows\": \"ALL\" } ],",
        "  \"users\": [ { \"name\": \"OP1\", \"access\": \"S1\", \"group\": \"OPS\",",
        "                 \"password_line\": \"" + source_line + "\" } ] }",
    }));
    return files;
}

TEST_F(Varp, ARebuildKeepsTheStationsPasswordsUnlessToldToResetOne) {
    const std::string source_line = passwd_line("OP1", "from-source", 1000);
    const fs::path src = write_source(tmp_.path() / "src", security_source(source_line, false));
    const fs::path top = tmp_.path() / "top";
    const fs::path pw = top / "db" / "SYPSW.odb";
    ASSERT_EQ(varp({"build", src.string(), top.string()}), kv::kExitOk);
    EXPECT_EQ(kt::read_file(pw), sealed_file({source_line}));

    const std::string changed = sealed_file({passwd_line("OP1", "changed-here", 2000)});
    kt::write_file(pw, changed);
    testing::internal::CaptureStdout();
    const int kept = varp({"build", src.string(), top.string()});
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(kept, kv::kExitOk);
    EXPECT_EQ(kt::read_file(pw), changed);
    EXPECT_NE(said.find("passwords: kept 1 (OP1), added 0, removed 0"), std::string::npos) << said;

    EXPECT_EQ(varp({"build", "--reset-password", "NOBODY", src.string(), top.string()}), kv::kExitUsage);
    EXPECT_EQ(kt::read_file(pw), changed);
    testing::internal::CaptureStdout();
    const int reset = varp({"build", "--reset-password", "op1", src.string(), top.string()});
    const std::string said_reset = testing::internal::GetCapturedStdout();
    ASSERT_EQ(reset, kv::kExitOk);
    EXPECT_EQ(kt::read_file(pw), sealed_file({source_line}));
    EXPECT_NE(said_reset.find("reset 1 (OP1)"), std::string::npos) << said_reset;
}

// A station that keeps a copy of the master: a rebuild takes the master's lines, and the share
// (reached under the top's net/) outlives the rebuild untouched.
TEST_F(Varp, ARebuildOfAStationWithAMasterCopyKeepsTheMastersLinesAndTheShare) {
    const std::string source_line = passwd_line("OP1", "from-source", 1000);
    const fs::path src = write_source(tmp_.path() / "src", security_source(source_line, true));
    const fs::path top = tmp_.path() / "top";
    ASSERT_EQ(varp({"build", src.string(), top.string()}), kv::kExitOk);
    const fs::path etc = top / "net" / "localhost" / "VR7700PJT" / "ETC";
    fs::create_directories(etc);
    // A share without a master yet: the build's file becomes the first one.
    testing::internal::CaptureStdout();
    ASSERT_EQ(varp({"build", src.string(), top.string()}), kv::kExitOk);
    const std::string seeded = testing::internal::GetCapturedStdout();
    EXPECT_NE(seeded.find("this build's file is the first"), std::string::npos) << seeded;
    EXPECT_EQ(kt::read_file(etc / "Password.odc"), sealed_file({source_line}));
    const std::string master = sealed_file({passwd_line("OP1", "changed-on-another-station", 3000)});
    kt::write_file(etc / "Password.odc", master);
    testing::internal::CaptureStdout();
    const int rc = varp({"build", src.string(), top.string()});
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, kv::kExitOk);
    EXPECT_NE(said.find("passwords (from the master copy): kept 1 (OP1)"), std::string::npos) << said;
    EXPECT_EQ(kt::read_file(top / "db" / "SYPSW.odb"), master);
    ASSERT_TRUE(fs::exists(etc / "Password.odc")) << "the rebuild removed the share";
    EXPECT_EQ(kt::read_file(etc / "Password.odc"), master);
}

}  // namespace

#if !defined(_WIN32)
namespace {

// What a shell pipeline prints (standard output and error), and its exit status.
std::string shell(const std::string& command, int* status) {
    std::string out;
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int s = ::pclose(p);
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

// Two stations built from one source, their tops reaching one directory that stands for the
// database machine's share: a password set with kelt on one is the log-in password on the other,
// and survives a rebuild of either.
TEST_F(Varp, APasswordChangedOnOneStationLogsInOnAnother) {
    const fs::path dir = varp_program().parent_path();
    const std::string kelt = "'" + (dir / "kelt").string() + "'";
    const fs::path share = tmp_.path() / "share";
    fs::create_directories(share / "ETC");
    const fs::path src = write_source(tmp_.path() / "src", security_source(passwd_line("OP1", "from-source", 1000), true));
    auto station = [&](const std::string& name) {
        const fs::path top = tmp_.path() / name;
        EXPECT_EQ(varp({"build", src.string(), top.string()}), kv::kExitOk);
        fs::create_directories(top / "net" / "localhost");
        fs::create_directory_symlink(share, top / "net" / "localhost" / "VR7700PJT");
        return top;
    };
    const fs::path a = station("station-a"), b = station("station-b");
    // The database machine's first master: station A's file.
    fs::copy_file(a / "db" / "SYPSW.odb", share / "ETC" / "Password.odc");
    // kelt on a station: `input` piped into `kelt ARGS` with the station's environment.
    auto on = [&](const fs::path& top, const std::string& prefix, const std::string& input, const std::string& args,
                  int* status) {
        return shell("printf '" + input + "' | env ZQ_TOP='" + top.string() + "' ZQ_CONFIG='" +
                         (top / "config" / "zq.ini").string() + "' ZQ_IPC_PREFIX='" + prefix + "' " + kelt + " " + args,
                     status);
    };
    const std::string prefix_a = kt::unique_prefix(), prefix_b = kt::unique_prefix();
    int status = -2;
    {
        kt::ScopedEnv p("ZQ_IPC_PREFIX", prefix_a.c_str());
        kt::Child publisher(varp_program(), {"publish", a.string()});
        ASSERT_EQ(publisher.wait(kt::scaled_ms(60000)), kv::kExitOk);
    }
    {
        kt::ScopedEnv p("ZQ_IPC_PREFIX", prefix_b.c_str());
        kt::Child publisher(varp_program(), {"publish", b.string()});
        ASSERT_EQ(publisher.wait(kt::scaled_ms(60000)), kv::kExitOk);
    }
    std::string out = on(a, prefix_a, "set-on-a\\nset-on-a\\n", "passwd OP1", &status);
    EXPECT_EQ(status, 0) << out;
    out = on(b, prefix_b, "set-on-a\\n", "login 1 OP1", &status);
    EXPECT_EQ(status, 0) << out;
    out = on(b, prefix_b, "from-source\\n", "login 1 OP1", &status);
    EXPECT_EQ(status, 1) << "the old password is refused: " << out;
    // Station B is rebuilt: the change stays, there and on the master.
    ASSERT_EQ(varp({"build", src.string(), b.string()}), kv::kExitOk);
    out = on(b, prefix_b, "set-on-a\\n", "login 1 OP1", &status);
    EXPECT_EQ(status, 0) << out;
    for (const std::string& prefix : {prefix_a, prefix_b}) {
        kt::ScopedEnv p("ZQ_IPC_PREFIX", prefix.c_str());
        varp({"remove"});
    }
}

}  // namespace
#endif
