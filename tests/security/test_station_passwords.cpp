// The station's password file as station state: a rebuild or reload keeps the passwords that
// were changed on the station (or on the database machine's master copy, which then decides),
// gives new users the source's line, drops removed users, resets only whom it is told to, and
// seals the file again; the file is its owner's alone (the station group may read it), and no
// other file of a build may land on it.
#include "security_db.h"

namespace {

using sec::error_text;
using sec::last_error;
using sec::SecurityTest;

bool posix() { return std::strcmp(plat::backend_name(), "posix") == 0; }

plat::FileStatus status_of(const std::filesystem::path& p) {
    plat::FileStatus st;
    EXPECT_TRUE(plat::file_status(p.string().c_str(), &st)) << p;
    return st;
}
uint32_t mode_of(const std::filesystem::path& p) { return status_of(p).mode; }
void set_mode(const std::filesystem::path& p, uint32_t mode) {
    std::filesystem::permissions(p, static_cast<std::filesystem::perms>(mode), std::filesystem::perm_options::replace);
}

kb::SecUser source_user(const char* name, const char* pw, int time) {
    std::string l = sec::user_line(name, pw, time);
    return {name, 'S', '2', 1, 1, l.substr(0, l.size() - 2), {}};
}

class StationPasswords : public SecurityTest {
protected:
    void SetUp() override { open(); }
    // Reloads and opens the library again, so that what follows sees the new publication.
    void reload(const kb::Model& m) {
        db().reload(m);
        KeltClose(od);
        ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
    }
    int check(const char* name, const char* pw) {
        std::string n = name, p = pw;
        return OdCheckPasswd(od, 1, n.data(), p.data());
    }
    int change(const char* name, const char* pw) {
        std::string n = name, p = pw;
        return OdPasswd(od, 1, n.data(), p.data());
    }
};

TEST_F(StationPasswords, AReloadKeepsChangedPasswordsAddsNewUsersAndDropsRemovedOnes) {
    ASSERT_EQ(change("BOB", "bob-changed"), 0) << error_text();
    ASSERT_EQ(change("Alice", "alice-changed"), 0) << error_text();
    // The source drops carol and brings FRANK; nothing else changes in it.
    kb::Model m = sec::security_model();
    m.security.users.erase(m.security.users.begin() + 2);
    m.security.users.push_back(source_user("FRANK", "frank-pw", 5000));
    reload(m);
    const kb::PasswdKeep& k = db().last_keep();
    EXPECT_TRUE(k.found);
    EXPECT_EQ(k.kept, (std::vector<std::string>{"Alice", "BOB", "DEFUSER"}));
    EXPECT_EQ(k.added, std::vector<std::string>{"FRANK"});
    EXPECT_EQ(k.removed, std::vector<std::string>{"carol"});
    EXPECT_EQ(kb::describe(k), "passwords: kept 3 (Alice, BOB, DEFUSER), added 1 (FRANK), removed 1 (carol)");

    EXPECT_EQ(check("BOB", "bob-changed"), 0) << error_text();
    EXPECT_EQ(check("BOB", sec::kBobPw), -1) << "the source's old password does not come back";
    EXPECT_EQ(check("Alice", "alice-changed"), 0) << error_text();
    EXPECT_EQ(check("FRANK", "frank-pw"), 0) << error_text();
    EXPECT_EQ(pw_file().find("carol"), std::string::npos);
    std::string path = pw_path().string();
    EXPECT_EQ(OdiCheckMD5(path.data()), 0) << "sealed again";
    EXPECT_EQ(pw_file().rfind("# station users\r\n", 0), 0u) << "the source's comments stay";

    // Resetting names the user; the others keep theirs.
    db().reset_passwords({"bob"});
    reload(m);
    EXPECT_EQ(db().last_keep().reset, std::vector<std::string>{"BOB"});
    EXPECT_EQ(check("BOB", sec::kBobPw), 0) << error_text();
    EXPECT_EQ(check("Alice", "alice-changed"), 0);
    db().reset_passwords({"NOBODY-HERE"});
    EXPECT_THROW(db().reload(m), kb::BuildError);
}

TEST_F(StationPasswords, AFileThatFailsItsSealGivesNothingToKeep) {
    // Edited by hand: EVE's line added without a seal. Sealing it again would let EVE in.
    const std::string good = pw_file();
    set_pw_file(sec::user_line("EVE", "eve-pw", 1) + good);
    reload(sec::security_model());
    EXPECT_TRUE(db().last_keep().unsealed);
    EXPECT_TRUE(db().last_keep().kept.empty());
    EXPECT_EQ(check("BOB", sec::kBobPw), 0) << error_text();
    EXPECT_EQ(pw_file().find("EVE"), std::string::npos);
}

// With the master copy on the database machine, the master decides what is kept.
TEST_F(StationPasswords, TheMasterCopyIsTheAuthority) {
    if (!posix()) GTEST_SKIP() << "no network share to serve the master copy under wine";
    kb::Model m = sec::security_model();
    m.master_pswd = 1;
    m.config.editor_comp_name = "localhost";
    const std::filesystem::path etc = db().path("net/localhost/VR7700PJT/ETC");
    std::filesystem::create_directories(etc);
    kt::write_file(etc / "Password.odc", sec::sealed(sec::user_line("BOB", "bob-on-master", 7000)));
    ASSERT_EQ(change("Alice", "changed-only-here"), 0) << error_text();  // no master yet: local
    reload(m);
    EXPECT_TRUE(db().last_keep().from_master);
    EXPECT_EQ(db().last_keep().kept, std::vector<std::string>{"BOB"});
    EXPECT_EQ(OdiCheckUserPasswd("BOB", "bob-on-master"), 0) << error_text();
    EXPECT_EQ(OdiCheckUserPasswd("Alice", sec::kAlicePw), 0) << "the master had no line for Alice: the source's";
}

TEST_F(StationPasswords, OnlyTheOwnerAndTheStationGroupReadThePasswordFile) {
    if (!posix()) GTEST_SKIP() << "Windows gives files the access of their folder";
    EXPECT_EQ(mode_of(pw_path()), 0600u) << "as built";
    ASSERT_EQ(change("BOB", "bob-changed"), 0) << error_text();
    EXPECT_EQ(mode_of(pw_path()), 0600u) << "as rewritten";
    // With a station group, that group may read it, at the build and at every rewrite.
    kb::Model m = sec::security_model();
    kt::write_file(db().path("mine"), "");
    const std::string group = std::to_string(status_of(db().path("mine")).gid);  // this process's own
    m.config.extra_ini = "[COMMON]\nIpcGroup = " + group + "\n";
    reload(m);
    EXPECT_EQ(mode_of(pw_path()), 0640u);
    EXPECT_EQ(std::to_string(status_of(pw_path()).gid), group);
    set_mode(pw_path(), 0644);
    ASSERT_EQ(change("BOB", "bob-again"), 0) << error_text();
    EXPECT_EQ(mode_of(pw_path()), 0640u) << "a rewrite never leaves it readable by all";
}

TEST_F(StationPasswords, APasswordFileReplacedByALinkIsRewrittenInItsPlace) {
    if (!posix()) GTEST_SKIP() << "links are POSIX's";
    const std::filesystem::path victim = db().path("victim");
    kt::write_file(victim, pw_file());
    set_mode(victim, 0444);
    const std::string before = kt::read_file(victim);
    std::filesystem::remove(pw_path());
    std::filesystem::create_symlink(victim, pw_path());
    ASSERT_EQ(change("BOB", "bob-changed"), 0) << error_text();
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(pw_path())));
    EXPECT_EQ(kt::read_file(victim), before);
    EXPECT_EQ(mode_of(victim), 0444u) << "no chmod through the link";
    EXPECT_EQ(check("BOB", "bob-changed"), 0) << error_text();
}

// The master copy's files: no wider than the station's, the lock file open to nobody who may
// not change the master, and no copy of the digests left in the share.
class MasterStation : public StationPasswords {
protected:
    void SetUp() override {
        if (!posix()) GTEST_SKIP() << "no network share to serve the master copy under wine";
        kb::Model m = sec::security_model();
        m.master_pswd = 1;
        m.config.editor_comp_name = "localhost";
        open(std::move(m));
    }
};

TEST_F(MasterStation, TheMasterCopyAndItsLockKeepToTheirOwner) {
    const std::filesystem::path etc = db().path("net/localhost/VR7700PJT/ETC");
    std::filesystem::create_directories(etc);
    kt::write_file(etc / "Password.odc", pw_file());
    set_mode(etc / "Password.odc", 0644);
    kt::write_file(etc / "Password.lck", "");
    set_mode(etc / "Password.lck", 0666);
    // Another account that may write the share plants the staging name as a link to root's file.
    const std::filesystem::path victim = db().path("roots-file");
    kt::write_file(victim, "root's own");
    std::filesystem::create_symlink(victim, etc / "Password.tmp");
    ASSERT_EQ(change("BOB", "bob-changed"), 0) << error_text();
    EXPECT_EQ(kt::read_file(victim), "root's own") << "nothing is written through the link";
    EXPECT_EQ(mode_of(etc / "Password.odc"), 0600u);
    EXPECT_EQ(mode_of(etc / "Password.lck"), 0600u) << "readers of the master may not hold its lock";
    EXPECT_FALSE(std::filesystem::exists(etc / "Password.tmp"));
    EXPECT_FALSE(std::filesystem::exists(db().path("db/tmp/Password.odc"))) << "nor a staging copy";
    EXPECT_EQ(OdiCheckUserPasswd("BOB", "bob-changed"), 0);
}

TEST(BuildOutputs, APasswordFileNamingAnotherFileOfTheBuildIsRefused) {
    struct Case {
        std::string passwd_file;
        bool refused;
        std::string dbpath = "db";
        const char* why = "would replace another file of the build";
    };
    kb::Model base = sec::security_model();
    std::string tag_file;  // a station's tag file, DBPATH-relative
    for (const auto& f : kb::build(base).files)
        if (f.first.rfind("db/tagfile/TF", 0) == 0) tag_file = f.first.substr(3);
    ASSERT_FALSE(tag_file.empty());
    const Case kCases[] = {
        {"SYPSW.odb", false},
        {tag_file, true},
        {"./" + tag_file, true},
        {"TAGFILE/TF" "x.odb", false},
        // The station's logs and the database machine's share are the station's, never the build's.
        {"SYPSW.odb", true, "log", "inside log/, which the station keeps"},
        {"SYPSW.odb", true, "net/localhost/VR7700PJT/ETC", "inside net/, which the station keeps"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.passwd_file);
        kb::Model m = base;
        m.security.passwd_file = c.passwd_file;
        m.config.dbpath = c.dbpath;
        if (c.refused) {
            try {
                kb::build(m);
                ADD_FAILURE() << "built";
            } catch (const kb::BuildError& e) {
                EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            }
        } else {
            EXPECT_NO_THROW(kb::build(m));
        }
    }
}

}  // namespace
