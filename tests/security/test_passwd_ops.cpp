// Password operations: checks and changes on a station without a master copy, and on one whose
// master copy lies on the database machine: fetched and put back, the share missing, the
// machine down, the lock held elsewhere, and a copy back that fails (the change is undone here
// and reported, so the next fetch cannot silently take it back).
#include <thread>

#include "security_db.h"

namespace {

using sec::error_of;
using sec::error_text;
using sec::last_error;
using sec::mark_error;
using sec::SecurityTest;

class LocalPasswords : public SecurityTest {
protected:
    void SetUp() override { open(); }
};

TEST_F(LocalPasswords, CheckChangeAndTime) {
    std::string bob = "bob", carol = "carol", eve = "EVE", empty, pw = sec::kBobPw, wrong = "nope";
    EXPECT_EQ(OdCheckPasswd(od, 1, bob.data(), pw.data()), 0) << error_text();
    EXPECT_EQ(OdCheckPasswdEx(od, 1, bob.data(), pw.data()), 0);
    EXPECT_EQ(OdCheckPasswdEx(od, 1, bob.data(), wrong.data()), 1);
    struct Case {
        const char* what;
        std::string* name;
        std::string* password;
        std::string error;
    };
    std::string carol_pw = sec::kCarolPw;
    const Case kChecks[] = {
        {"wrong password", &bob, &wrong, error_of(OD_ERR_PASSWORD, "<KELT> sec:invalid password")},
        {"disabled user", &carol, &carol_pw, error_of(OD_ERR_USER, "<KELT> sec:invalid name")},
        {"unknown user", &eve, &pw, error_of(OD_ERR_USER, "<KELT> sec:invalid name")},
        {"empty name", &empty, &pw, error_of(OD_ERR_USER, "<KELT> sec:invalid name")},
        {"no password", &bob, nullptr, error_of(OD_ERR_PASSWORD, "<KELT> sec:invalid pointer(pass)")},
    };
    for (const Case& c : kChecks) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OdCheckPasswd(od, 1, c.name->data(), c.password ? c.password->data() : nullptr), -1);
        EXPECT_EQ(error_text(), c.error);
    }
    // A null name is the console's user (DEFUSER).
    std::string defpw = sec::kDefPw;
    EXPECT_EQ(OdCheckPasswd(od, 1, nullptr, defpw.data()), 0) << error_text();

    // A change needs no old password and works for a disabled user too.
    std::string fresh = "carol-new";
    ASSERT_EQ(OdPasswd(od, 2, carol.data(), fresh.data()), 0) << error_text();
    EXPECT_EQ(OdiCheckUserPasswd("carol", "carol-new"), 0);
    EXPECT_EQ(OdPasswd(od, 1, eve.data(), fresh.data()), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_USER, "<KELT> sec:invalid user"));
    EXPECT_EQ(OdPasswd(od, 1, empty.data(), fresh.data()), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_USER, "<KELT> sec:invalid name"));

    _OdtPasswdInf inf;
    ASSERT_EQ(OdPasswdInf(od, 1, bob.data(), &inf), 0);
    EXPECT_EQ(std::string(inf.UserName, 3), "BOB");
    EXPECT_EQ(inf.PasswdTime, 2000);
    EXPECT_EQ(OdPasswdInf(od, 1, eve.data(), &inf), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_USER, "<KELT> sec:invalid user"));
    // A user of the table without a line in the file: -1 with nothing recorded.
    set_pw_file(sec::sealed(sec::user_line("Alice", sec::kAlicePw, 1)));
    mark_error();
    EXPECT_EQ(OdPasswdInf(od, 1, bob.data(), &inf), -1);
    EXPECT_EQ(last_error().Code, 0xDEADBEEFu);
}

// A station whose password file is a copy of the master on the database machine.
class MasterCopy : public SecurityTest {
protected:
    void SetUp() override {
        // The share of the database machine is $ZQ_TOP/net/HOST/... on POSIX; on Windows it is
        // a real network share, which the test machine does not serve.
        if (with_share() && !posix()) GTEST_SKIP() << "no network share to serve the master copy under wine";
        kb::Model m = sec::security_model();
        m.master_pswd = 1;
        m.config.editor_comp_name = machine();
        open(std::move(m));
        master_dir_ = db().path("net/localhost/VR7700PJT/ETC");
        if (with_share()) {
            std::filesystem::create_directories(master_dir_);
            kt::write_file(master(), master_text());
        }
    }
    static bool posix() { return std::strcmp(plat::backend_name(), "posix") == 0; }
    virtual const char* machine() { return "localhost"; }
    virtual bool with_share() { return true; }
    std::filesystem::path master() { return master_dir_ / "Password.odc"; }
    // The master differs from the local copy: BOB's password there is "master-pw".
    static std::string master_text() {
        return sec::sealed(sec::user_line("Alice", sec::kAlicePw, 1000) + sec::user_line("BOB", "master-pw", 2500) +
                           sec::user_line("DEFUSER", sec::kDefPw, 4000));
    }
    std::filesystem::path master_dir_;
};

TEST_F(MasterCopy, ChecksFetchTheMasterAndChangesGoBack) {
    std::string bob = "BOB", local_pw = sec::kBobPw, master_pw = "master-pw";
    EXPECT_EQ(OdCheckPasswdEx(od, 1, bob.data(), master_pw.data()), 0) << error_text();
    EXPECT_EQ(pw_file(), master_text()) << "the local copy is the master's now";
    EXPECT_EQ(OdCheckPasswdEx(od, 1, bob.data(), local_pw.data()), 1);
    EXPECT_EQ(OdCheckPasswd(od, 1, bob.data(), master_pw.data()), 0);

    kt::write_file(master(), sec::sealed(sec::user_line("BOB", "changed-elsewhere", 3000)));
    std::string fresh = "bob-new";
    ASSERT_EQ(OdPasswd(od, 1, bob.data(), fresh.data()), 0) << error_text();
    EXPECT_EQ(kt::read_file(master()), pw_file()) << "the master has the change";
    EXPECT_EQ(kt::read_file(master()).find("BOB:" + sec::user_digest("BOB", "bob-new")), 0u);
}

TEST_F(MasterCopy, ACopyBackThatFailsUndoesTheChangeAndSaysSo) {
    std::filesystem::create_directories(master_dir_ / "Password.tmp");  // cannot be written as a file
    std::string bob = "BOB", fresh = "bob-new";
    EXPECT_EQ(OdPasswd(od, 1, bob.data(), fresh.data()), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PASSWORD, "<KELT> sec: master copy not updated"));
    EXPECT_EQ(kt::read_file(master()), master_text()) << "the master keeps the old file";
    EXPECT_EQ(pw_file(), master_text()) << "and so does this station";
    EXPECT_EQ(OdiCheckUserPasswd("BOB", "master-pw"), 0);
    const std::string log = ft::log_text(db(), "error.log");
    EXPECT_EQ(log.find("bob-new"), std::string::npos);
    EXPECT_EQ(log.find(sec::user_digest("BOB", "bob-new")), std::string::npos);
}

TEST_F(MasterCopy, ALockHeldElsewhereTimesOut) {
    std::string dir = "\\\\localhost\\VR7700PJT\\ETC\\";
    ZQCLock held = 0;
    // Another station holds the master copy's lock.
    std::thread other([&] { ASSERT_EQ(ZQCLockPswd(dir.c_str(), 1000, &held), 0u); });
    other.join();
    const std::string before = pw_file();
    std::string bob = "BOB", fresh = "bob-new", local_pw = sec::kBobPw;
    mark_error();
    const uint64_t t0 = plat::tick_ms();
    EXPECT_EQ(OdPasswd(od, 1, bob.data(), fresh.data()), -1);
    EXPECT_GE(plat::tick_ms() - t0, 4900u) << "waited for the lock";
    EXPECT_EQ(error_text(), error_of(plat::kErrWaitTimeout, "<KELT> sec: ZQCLockPswd"));
    EXPECT_EQ(pw_file(), before);
    // A check waits at most 3 seconds, then answers from the local copy.
    EXPECT_EQ(OdCheckPasswdEx(od, 1, bob.data(), local_pw.data()), 2);
    EXPECT_EQ(ZQCUnlockPswd(held), 0u);
}

// Two stations whose tops reach one directory standing for the database machine's share: a
// password changed on one is the password of the next log-in on the other, both ways.
TEST(MasterCopyAcrossStations, AChangeOnOneStationIsTheNextLogInOnAnother) {
    if (std::strcmp(plat::backend_name(), "posix") != 0) GTEST_SKIP() << "no network share under wine";
    kt::TempDir share;
    std::filesystem::create_directories(share.path() / "ETC");
    // The database machine's copy; each station starts from its own (the source's) lines.
    kt::write_file(share.path() / "ETC/Password.odc", sec::default_password_file());
    auto station = [&] {
        kb::Model m = sec::security_model();
        m.master_pswd = 1;
        m.config.editor_comp_name = "localhost";
        auto db = std::make_unique<kt::KeltDb>(std::move(m));
        std::filesystem::create_directories(db->path("net/localhost"));
        std::filesystem::create_directory_symlink(share.path(), db->path("net/localhost/VR7700PJT"));
        return db;
    };
    std::string bob = "BOB", on_a = "changed-on-A", on_b = "changed-on-B", old_pw = sec::kBobPw;
    auto a = station();
    ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
    ASSERT_EQ(OdPasswd(od, 1, bob.data(), on_a.data()), 0) << error_text();
    KeltClose(od);
    {
        auto b = station();
        ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
        // The log-in itself takes the master's password, with no check before it.
        EXPECT_EQ(OdUserIn(od, 1, bob.data(), old_pw.data()), -1);
        EXPECT_EQ(OdUserIn(od, 1, bob.data(), on_a.data()), 0) << error_text();
        EXPECT_EQ(OdCheckPasswdEx(od, 1, bob.data(), on_a.data()), 0) << error_text();
        EXPECT_EQ(OdCheckPasswdEx(od, 1, bob.data(), old_pw.data()), 1);
        ASSERT_EQ(OdPasswd(od, 1, bob.data(), on_b.data()), 0) << error_text();
        KeltClose(od);
    }
    ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
    EXPECT_EQ(OdCheckPasswdEx(od, 1, bob.data(), on_b.data()), 0) << error_text();
    EXPECT_EQ(OdCheckPasswdEx(od, 1, bob.data(), on_a.data()), 1);
    KeltClose(od);
}

class MissingShare : public MasterCopy {
protected:
    bool with_share() override { return false; }
};

TEST_F(MissingShare, ChecksUseTheLocalCopyAndChangesFail) {
    const std::string before = pw_file();
    std::string bob = "BOB", local_pw = sec::kBobPw, wrong = "nope", fresh = "bob-new";
    EXPECT_EQ(OdCheckPasswdEx(od, 1, bob.data(), local_pw.data()), 2);
    EXPECT_EQ(OdCheckPasswdEx(od, 1, bob.data(), wrong.data()), 3);
    EXPECT_EQ(OdCheckPasswd(od, 1, bob.data(), local_pw.data()), 0);
    EXPECT_EQ(OdCheckPasswdEx(od, 9, bob.data(), local_pw.data()), 3) << "a bad console is a failed check";
    EXPECT_EQ(OdPasswd(od, 1, bob.data(), fresh.data()), -1);
    // The lock file cannot be made where the share should be.
    EXPECT_EQ(error_text().find("<KELT> sec: ZQCLockPswd"), 9u) << error_text();
    // A share whose master copy is missing: the fetch fails and nothing changes.
    if (!posix()) return;
    std::filesystem::create_directories(master_dir_);
    EXPECT_EQ(OdPasswd(od, 1, bob.data(), fresh.data()), -1);
    EXPECT_EQ(last_error().Code, uint32_t{plat::kErrFileNotFound}) << error_text();
    EXPECT_EQ(pw_file(), before);
}

class MachineDown : public MasterCopy {
protected:
    const char* machine() override { return "down-host!"; }
};

TEST_F(MachineDown, ChangesAreRefused) {
    const std::string before = pw_file();
    std::string bob = "BOB", local_pw = sec::kBobPw, fresh = "bob-new";
    EXPECT_EQ(OdPasswd(od, 1, bob.data(), fresh.data()), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_ACCESS, "<KELT> The DB Machine is down."));
    EXPECT_EQ(pw_file(), before);
    EXPECT_EQ(OdCheckPasswdEx(od, 1, bob.data(), local_pw.data()), 2);
    char name[16], dir[260];
    OdiGetDbMachineName(name, dir);
    EXPECT_STREQ(name, "down-host!");
    EXPECT_STREQ(dir, "\\\\down-host!\\VR7700PJT\\ETC\\");
}

}  // namespace
