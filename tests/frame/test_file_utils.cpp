// Copying files with retries and creating directories.
#include <regex>

#include "frame_db.h"

namespace {

using ft::last_error;

// Each test gets its own top directory, with ZQ_TOP pointing there. top_ must stay declared before
// env_top_, whose initialiser reads it, because members are built in the order of declaration.
class FileUtils : public testing::Test {
protected:
    void SetUp() override {
        // A short wait between attempts: a give-up takes 20 attempts.
        kt::write_file(top_.path() / "config/zq.ini", "[KELT]\nRetry = 5\nRetryWait = 1\n");
        kt::write_file(top_.path() / "src/file.odb", "content");
        src_ = (top_.path() / "src/file.odb").string();
    }
    std::string log() { return kt::read_file(top_.path() / "log/error.log"); }
    // Counts the places where the text occurs. The search goes on one character after each find,
    // so overlapping finds count too: "aa" occurs twice in "aaa".
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }
    kt::TempDir top_;
    kt::ScopedEnv env_top_{"ZQ_TOP", top_.str().c_str()};
    kt::ScopedEnv env_config_{"ZQ_CONFIG", nullptr};
    std::string src_;
};

TEST_F(FileUtils, CreatesAMissingDestinationDirectory) {
    std::string dst = (top_.path() / "a" / "b" / "c" / "file.odb").string();
    // The marker gives the recorder a known code, so an error recorded by the copy would replace
    // it and be noticed.
    ft::mark_error();
    EXPECT_EQ(OdiCopyFile(src_.c_str(), dst.c_str()), 1);
    EXPECT_EQ(kt::read_file(dst), "content");
    EXPECT_EQ(last_error().Code, 0xDEADBEEFu) << "a copy that succeeds records nothing";
}

// A missing source is not a transient error: the first failure ends the copy, with both paths
// logged and no retry notice.
TEST_F(FileUtils, MissingSourceFailsAtOnceWithBothLines) {
    std::string missing = (top_.path() / "src/none.odb").string();
    std::string dst = (top_.path() / "dst.odb").string();
    EXPECT_EQ(OdiCopyFile(missing.c_str(), dst.c_str()), 0);
    EXPECT_EQ(last_error().Code, plat::kErrFileNotFound);
    EXPECT_EQ(last_error().Module, OD_VARP_MODULE_ID);
    EXPECT_STREQ(last_error().Text, "<KELT> CopyFile");
    std::string l = log();
    EXPECT_EQ(count(l, "<VARP> Error:  EngFile (src) = " + missing), 1u) << l;
    EXPECT_EQ(count(l, "<VARP> Error:  HisFile (dst) = " + dst), 1u) << l;
    EXPECT_EQ(count(l, "Retry ="), 0u);
}

TEST_F(FileUtils, TransientErrorsAreRetriedAtLeastTwentyTimes) {
    struct Case {
        uint32_t failures;  // copies in a row that fail with a network error
        int want;
        size_t notices;
    };
    // There is one notice fewer than there are failures. After 3 failures the copy succeeds with 2
    // notices; 21 failures in a row use up the attempts, and the last notice reads "Retry = 20"
    // although the fixture sets 5.
    const Case cases[] = {{3, 1, 2}, {21, 0, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        // The log is removed so that the count of notices starts from zero in each case.
        std::filesystem::remove(top_.path() / "log/error.log");
        std::string dst = (top_.path() / "dst.odb").string();
        plat::fail_nth_call(1, 59, c.failures);
        int r = OdiCopyFile(src_.c_str(), dst.c_str());
        plat::fail_nth_call(0, 0);
        EXPECT_EQ(r, c.want);
        std::string l = log();
        EXPECT_EQ(count(l, "<VARP> Notice:  Retry = "), c.notices) << l;
        if (c.want == 0) {
            EXPECT_EQ(last_error().Code, 59u);
            EXPECT_NE(l.find("Retry = 20"), std::string::npos) << "a setting below 20 still makes 20 attempts";
        }
    }
}

TEST_F(FileUtils, FullDiskLeavesNoPartialDestination) {
    std::string dst = (top_.path() / "dst.odb").string();
    // The destination exists beforehand, so the test also shows that its old content is gone after
    // the failure, not restored.
    kt::write_file(dst, "old");
    plat::fail_nth_call(1, plat::kErrDiskFull);
    EXPECT_EQ(OdiCopyFile(src_.c_str(), dst.c_str()), 0);
    plat::fail_nth_call(0, 0);
    EXPECT_FALSE(std::filesystem::exists(dst));
    EXPECT_EQ(last_error().Code, plat::kErrDiskFull);
    std::string l = log();
    // For a full disk only the destination is logged, unlike a missing source, which logs both
    // paths.
    EXPECT_EQ(count(l, "HisFile (dst)"), 1u);
    EXPECT_EQ(count(l, "EngFile (src)"), 0u);
}

TEST_F(FileUtils, CreateDirectoryMakesEveryParent) {
    auto deep = top_.path() / "x" / "y" / "z";
    EXPECT_EQ(OdiCreateDirectory(deep.string().c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    // Asking again for the same path must also give 1, so callers need not check first whether the
    // directory exists.
    EXPECT_EQ(OdiCreateDirectory(deep.string().c_str()), 1) << "an existing directory is fine";
}

}  // namespace
