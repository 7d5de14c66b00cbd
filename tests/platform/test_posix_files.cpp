// What the POSIX backend promises about files that hold secrets and about the operator's
// terminal: new files never opened through a link or a prepared name, modes and groups kept or
// given and never widened by a copy, no chmod through a link, a lock file only its rightful
// users can open, and echo back on when a signal ends a password prompt.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

bool is_link(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PosixSecretFiles, ReplaceKeepsOrGivesTheAccessAndNeverFollowsALink) {
    kt::TempDir dir;
    const fs::path p = dir.path() / "pw.odb";
    kt::write_file(p, "old");
    ::chmod(p.c_str(), 0640);
    ASSERT_TRUE(plat::file_replace(p.c_str(), "new", 3)) << plat::last_error();
    EXPECT_EQ(mode_of(p), 0640u) << "a rewrite keeps the mode";

    const std::string own_group = std::to_string(::getegid());
    struct Case {
        const char* what;
        uint32_t mode;
        std::string group;
        mode_t want;
    };
    const Case kCases[] = {
        {"owner only", 0600, "", 0600},
        {"the station group may read", 0640, own_group, 0640},
        {"a group this host does not know: nobody but the owner", 0640, "kt-no-such-group", 0600},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ::chmod(p.c_str(), 0666);
        plat::FileAccess a;
        a.mode = c.mode;
        a.group = c.group.c_str();
        ASSERT_TRUE(plat::file_replace(p.c_str(), "x", 1, &a)) << plat::last_error();
        EXPECT_EQ(mode_of(p), c.want);
    }

    // A link planted in the file's place: replaced by a file, the file it pointed at untouched.
    const fs::path victim = dir.path() / "victim";
    kt::write_file(victim, "precious");
    ::chmod(victim.c_str(), 0444);
    fs::remove(p);
    fs::create_symlink(victim, p);
    ASSERT_TRUE(plat::file_replace(p.c_str(), "sealed", 6)) << plat::last_error();
    EXPECT_FALSE(is_link(p));
    EXPECT_EQ(kt::read_file(p), "sealed");
    EXPECT_EQ(kt::read_file(victim), "precious");
    EXPECT_EQ(mode_of(victim), 0444u);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"pw.odb", "victim"}));
}

TEST(PosixSecretFiles, CopiesNeverWriteThroughALinkNorWidenTheTarget) {
    kt::TempDir dir;
    const fs::path src = dir.path() / "Password.odc", victim = dir.path() / "victim", dst = dir.path() / "Password.tmp";
    kt::write_file(src, "digests");
    ::chmod(src.c_str(), 0644);
    kt::write_file(victim, "root's file");
    fs::create_symlink(victim, dst);
    ASSERT_TRUE(plat::file_copy(src.c_str(), dst.c_str())) << plat::last_error();
    EXPECT_FALSE(is_link(dst));
    EXPECT_EQ(kt::read_file(dst), "digests");
    EXPECT_EQ(kt::read_file(victim), "root's file");
    // A target of 0600 stays 0600 when the source is wider.
    ::chmod(dst.c_str(), 0600);
    ASSERT_TRUE(plat::file_copy(src.c_str(), dst.c_str()));
    EXPECT_EQ(mode_of(dst), 0600u);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"Password.odc", "Password.tmp", "victim"}));
}

TEST(PosixSecretFiles, MakingWritableNeverChangesALinksTarget) {
    kt::TempDir dir;
    const fs::path victim = dir.path() / "victim", p = dir.path() / "pw.odb";
    kt::write_file(victim, "x");
    ::chmod(victim.c_str(), 0444);
    fs::create_symlink(victim, p);
    EXPECT_TRUE(plat::file_make_writable(p.c_str()));
    EXPECT_EQ(mode_of(victim), 0444u);
    fs::remove(p);
    kt::write_file(p, "y");
    ::chmod(p.c_str(), 0400);
    EXPECT_TRUE(plat::file_make_writable(p.c_str()));
    EXPECT_EQ(mode_of(p), 0600u);
}

TEST(PosixSecretFiles, TheLockFileGetsItsAccessAndIsNeverALink) {
    kt::TempDir dir;
    const fs::path lock = dir.path() / "Password.lck";
    kt::write_file(lock, "");
    ::chmod(lock.c_str(), 0666);  // as an older lock file was left: anyone could lock it
    plat::FileAccess a;
    a.mode = 0600;
    plat::Handle h = plat::file_lock(lock.c_str(), 1000, &a);
    ASSERT_NE(h, 0u) << plat::last_error();
    EXPECT_EQ(mode_of(lock), 0600u);
    EXPECT_TRUE(plat::file_unlock(h));
    fs::remove(lock);
    fs::create_symlink(dir.path() / "elsewhere", lock);
    EXPECT_EQ(plat::file_lock(lock.c_str(), 100, &a), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

// A password prompt ended by a signal: the terminal gets its echo back.
TEST(PosixTerminal, ASignalAtAPasswordPromptRestoresTheEcho) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer holds a signal back until the blocked read returns.
    GTEST_SKIP() << "signals are delivered late under the thread sanitizer";
#endif
    struct Case {
        const char* what;
        int sig;
        bool typed;  // as the terminal's interrupt character rather than a kill
    };
    const Case kCases[] = {{"Ctrl-C", SIGINT, true}, {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        int master = -1;
        const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string pw;
            plat::read_secret("password: ", &pw);
            ::_exit(0);
        }
        struct termios t {};
        // Wait until the prompt has turned echo off.
        const uint64_t start = plat::tick_ms();
        bool quiet = false;
        while (!quiet && plat::tick_ms() - start < kt::scaled_ms(30000)) {
            quiet = ::tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO);
            if (!quiet) plat::sleep_ms(10);
        }
        ASSERT_TRUE(quiet) << "the prompt never turned echo off";
        if (c.typed) {
            const char intr = static_cast<char>(t.c_cc[VINTR]);
            ASSERT_EQ(::write(master, &intr, 1), 1);
        } else {
            ::kill(child, c.sig);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::string said;  // what the child wrote on its terminal, for the failure message
        char buf[4096];
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig)
            << "the signal still ends the program; status " << status << ": " << said;
        ASSERT_EQ(::tcgetattr(master, &t), 0);
        EXPECT_TRUE(t.c_lflag & ECHO) << "echo is back";
        ::close(master);
    }
}

}  // namespace
