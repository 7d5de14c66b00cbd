// The top directory, joining directory names, and the named directories of [DIRS].
#include <cstring>

#include "common_fixture.h"
#include "platform.h"
#include "zqc.h"

namespace {

using Dirs = ZqTopTest;

TEST_F(Dirs, TopDirectoryComesFromTheEnvironment) {
    char buf[260];
    ASSERT_EQ(ZQCGetZQTopDir(buf, sizeof buf), 0u);
    EXPECT_EQ(std::string(buf), top());
    // Exactly the length plus its terminator fits; one byte less does not.
    uint32_t need = static_cast<uint32_t>(top().size() + 1);
    EXPECT_EQ(ZQCGetZQTopDir(buf, need), 0u);
    EXPECT_NE(ZQCGetZQTopDir(buf, need - 1), 0u);
}

TEST_F(Dirs, TopDirectoryLosesTrailingSeparatorsAndHasADefault) {
    struct Case {
        const char* env;  // null: unset
        const char* want;
    };
#if defined(_WIN32)
    const char* kDefault = "C:\\ZQ";
#else
    const char* kDefault = "/var/opt/zq";
#endif
    // Both kinds of separator are stripped on every system, and several in a row all go. The root
    // cases stop that rule: "D:\" without its backslash would no longer name the root, and "/"
    // would become empty.
    const Case kCases[] = {
        {"/srv/zq/", "/srv/zq"},
        {"D:\\ZQ\\\\", "D:\\ZQ"},
        {"D:\\", "D:\\"},   // the root of a drive stays itself
        {"/", "/"},
        {"", kDefault},     // empty counts as unset
        {nullptr, kDefault},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        // Overrides the fixture's ZQ_TOP for one case. None of these directories is created here,
        // so the call has to work from the text alone.
        kt::ScopedEnv env("ZQ_TOP", c.env);
        char buf[260];
        ASSERT_EQ(ZQCGetZQTopDir(buf, sizeof buf), 0u);
        EXPECT_STREQ(buf, c.want);
    }
}

TEST_F(Dirs, CatDirExtendsInThePathsOwnStyle) {
    struct Case {
        const char* path;
        const char* sub;
        uint32_t size;
        bool ok;
        const char* want;  // the buffer afterwards (unchanged on failure)
    };
    // The separator follows the path and not the system: "C:" contains none, yet its drive letter
    // is enough to get a backslash. A separator already at the end is not doubled. "C:\ZQ\Temp"
    // has 10 characters, so it needs 11 bytes with its NUL, and at 10 nothing at all may be
    // appended.
    const Case kCases[] = {
        {"/var/opt/zq", "Temp", 260, true, "/var/opt/zq/Temp"},
        {"C:\\ZQ", "Temp", 260, true, "C:\\ZQ\\Temp"},
        {"C:", "Temp", 260, true, "C:\\Temp"},
        {"/var/opt/zq/", "Temp", 260, true, "/var/opt/zq/Temp"},
        {"C:\\ZQ\\", "Temp", 260, true, "C:\\ZQ\\Temp"},
        {"C:\\ZQ", "Temp", 11, true, "C:\\ZQ\\Temp"},  // exactly fits
        {"C:\\ZQ", "Temp", 10, false, "C:\\ZQ"},       // one short: untouched
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.path) + " + " + c.sub + " in " + std::to_string(c.size));
        char buf[260] = {};
        std::strcpy(buf, c.path);
        EXPECT_EQ(ZQCCatDir(buf, c.sub, c.size) == 0, c.ok);
        EXPECT_STREQ(buf, c.want);
    }
}

TEST_F(Dirs, NamedDirectoriesFromTheDirsSection) {
    // Most entries end in a separator that has to go, while "D:\" has to keep its own. EMPTY
    // stands for a kind with no value, and UNUSED sits in another section to show that the look-up
    // stays inside [DIRS].
    write_config(
        "[DIRS]\n"
        "SYDATA = sydata\n"
        "DBPATH = /srv/odb/\n"
        "SPCONF = spconf\\\n"
        "RESOURCE = D:\\ZQ\\RES\\\n"
        "NETDIR = \\\\host\\share\\\n"
        "DRIVEROOT = D:\\\n"
        "EMPTY =\n"
        "[KELT]\n"
        "UNUSED = x\n");
    struct Case {
        const char* kind;
        uint32_t size;
        bool ok;
        std::string want;
    };
    // The expected path uses the separator that the top directory itself uses, so the same table
    // serves both path styles.
    const std::string sydata = joined(top(), "sydata");
    const Case kCases[] = {
        {"SYDATA", 260, true, sydata},                        // relative: from the top
        {"sydata", 260, true, sydata},
        {"DBPATH", 260, true, "/srv/odb"},                    // absolute, separator stripped
        {"SPCONF", 260, true, joined(top(), "spconf")},
        {"RESOURCE", 260, true, "D:\\ZQ\\RES"},
        {"NETDIR", 260, true, "\\\\host\\share"},
        {"DRIVEROOT", 260, true, "D:\\"},
        {"DBPATH", 9, true, "/srv/odb"},                      // exactly fits
        {"DBPATH", 8, false, ""},
        {"EMPTY", 260, false, ""},
        {"UNUSED", 260, false, ""},                           // only [DIRS] counts
        {"NOSUCHKIND", 260, false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.kind) + " in " + std::to_string(c.size));
        char buf[260] = {};
        EXPECT_EQ(ZQHGetDirName(c.kind, c.size, buf) == 0, c.ok);
        // After a failure the content of the buffer is left open, unlike with ZQCCatDir.
        if (c.ok) {
            EXPECT_EQ(std::string(buf), c.want);
        }
    }
}

TEST_F(Dirs, NamedDirectoryFailsWithoutConfiguration) {
    char buf[260];
    // This fixture writes no configuration by itself, so there is no file at all here.
    EXPECT_NE(ZQHGetDirName("SYDATA", sizeof buf, buf), 0u);
}

TEST_F(Dirs, NullDaclAttributesAreOneRecordTheCreateFunctionsAccept) {
    void* sa = ZQHGetNullDaclSA();
    ASSERT_NE(sa, nullptr);
    // Two calls give the same pointer, so the record is shared and a caller must not free or
    // change it.
    EXPECT_EQ(ZQHGetNullDaclSA(), sa);
    // A prefix of its own, set before the create, keeps this semaphore apart from others of the
    // same name.
    kt::ScopedEnv prefix("ZQ_IPC_PREFIX", kt::unique_prefix().c_str());
    // Created with count 1 of at most 1, so the wait with timeout 0 gets it at once and the
    // release brings it back to 1.
    plat::Handle sem = plat::semaphore_create("ZQHOdSys.sem", 1, 1, sa);
    ASSERT_NE(sem, 0u) << plat::last_error();
    EXPECT_EQ(plat::wait_one(sem, 0), plat::kWaitObject0);
    EXPECT_TRUE(plat::semaphore_release(sem));
    EXPECT_TRUE(plat::close_handle(sem));
    // Closing the handle and removing the name are separate steps, and the name goes last.
    EXPECT_TRUE(plat::semaphore_remove("ZQHOdSys.sem"));
}

}  // namespace
