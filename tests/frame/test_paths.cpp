// Disk paths of database files: station replacements first, the engineered files, the
// station's own copies, another project's subdirectory and the per-station families; and the
// configuration values behind them.
#include "frame_db.h"

namespace {

using ft::DbTest;
using ft::last_error;

kb::DbFileEntry entry(const char* path, uint32_t kind, const char* id) {
    kb::DbFileEntry e;
    e.path = path;
    e.kind = kind;
    e.file_id = id;
    return e;
}

class PathTest : public DbTest {
protected:
    void SetUp() override {
        kb::Model m = kb::sample_model();
        m.db_files = {
            entry("sys\\SYCOL.odb", 0, "SYCOL"),  entry("sys\\SYCFG.odb", 0, "SYCFG"),
            entry("sys\\SYEMP.odb", 0, "SYEMP"),  entry("sys\\SYK3A.odb", 3, "SYK3"),
            entry("sys\\SYK3B.odb", 3, "SYK3"),   entry("sys/SYSLASH.odb", 1, "SYSLASH"),
            entry("NONAME", 4, "SYNONAME"),
        };
        db_ = std::make_unique<kt::KeltDb>(m);
        kt::write_file(db_->path("db/sys/SYCOL.odb"), "engineered");
        kt::write_file(db_->path("spconf/SYCOL.odb"), "station-specific");
        kt::write_file(db_->path("db/sys/SYCFG.odb"), "engineered");
        kt::write_file(db_->path("db/sys/SYEMP.odb"), "");
        kt::write_file(db_->path("db/sys/SYK3A.odb"), "");
        kt::write_file(db_->path("db/sys/SYK3B.odb"), "second");
        ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
    }
    std::unique_ptr<kt::KeltDb> db_;
};

TEST_F(PathTest, ResolvesByTheLookupOrder) {
    const std::string sp = Od_SpConf, dbp = Od_DbPath, sy = Od_Sydata;
    ASSERT_EQ(dbp.back(), '\\') << "directories end in a separator";
    struct Case {
        const char* fid;
        const char* project;
        std::string want;
    };
    const Case cases[] = {
        {"SYCOL", "", sp + "SYCOL.odb"},            // the station's replacement wins
        {"SYCFG", nullptr, dbp + "sys\\SYCFG.odb"},  // the engineered file
        {"SYEMP", "", sy + "SYEMP.odb"},            // empty and of kind 0: the station's copy
        {"SYK3", "", dbp + "sys\\SYK3B.odb"},        // an empty file of kind 3 is passed over
        {"SYSLASH", "", sy + "SYSLASH.odb"},         // "/" separates the name as well
        {"SYCOL", "AB", sy + "SYCOL.odb"},          // a shared definition falls back
        {"TF", "", dbp + "tagfile\\TF"},             // the family of station tag files
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fid) + "/" + (c.project ? c.project : "(null)"));
        char path[260] = {};
        int index = OdiGetFilePath(path, c.fid, c.project);
        ASSERT_GE(index, 0) << last_error().Text;
        EXPECT_EQ(path, c.want);
        EXPECT_EQ(std::string(Od_DBFiles[index].FileID, strnlen(Od_DBFiles[index].FileID, 12)), c.fid == std::string("TF") ? "TFSTN" : c.fid);
    }
}

TEST_F(PathTest, RefusesAndReports) {
    char path[260];
    ft::mark_error();
    EXPECT_EQ(OdiGetFilePath(path, "SYCFG", "AB"), -1) << "another project's own file, missing";
    EXPECT_EQ(last_error().Code, 0xDEADBEEFu) << "that refusal records nothing";
    EXPECT_EQ(path, std::string(Od_DbPath) + "@AB\\sys\\SYCFG.odb");

    EXPECT_EQ(OdiGetFilePath(path, "NOSUCH", ""), -1);
    EXPECT_EQ(last_error().Code, OD_ERR_NODATA);
    EXPECT_STREQ(last_error().Text, "<KELT> not foundNOSUCH");

    EXPECT_EQ(OdiGetFilePath(path, nullptr, ""), -1);
    EXPECT_STREQ(last_error().Text, "<KELT> fid == NULL");

    EXPECT_EQ(OdiGetFilePath(path, "SYNONAME", ""), -1) << "a missing file with no name part has no fallback";
}

TEST_F(PathTest, ConfigurationValues) {
    EXPECT_STREQ(OdiGetIpcKey("SEM", 0), "ZQHOdHash.sem");
    EXPECT_EQ(OdiGetIpcKey("SHM1", 0), nullptr);
    EXPECT_EQ(OdiGetIpcKey("sem", 0), nullptr);
    EXPECT_EQ(OdiGetEnvValue(), 0);
    EXPECT_STREQ(Od_MemSize, "B");
    EXPECT_STREQ(Od_OpsType, "ZQ");
    _OdtNameTbl list[] = {"SYCOL", "SYUNT", nullptr};
    EXPECT_TRUE(OdiIsThereName(list, "SYUNT"));
    EXPECT_FALSE(OdiIsThereName(list, "SYUN"));
    EXPECT_FALSE(OdiIsThereName(list, "sycol"));
}

// The two values are 8-character fields that callers read as strings: a longer value is cut so
// that the field stays terminated.
TEST_F(DbTest, ConfigurationValuesStayTerminated) {
    struct Case {
        const char* value;
        const char* want;
    };
    const Case cases[] = {{"ABCDEFG", "ABCDEFG"}, {"ABCDEFGH", "ABCDEFG"}, {"ABCDEFGHIJKL", "ABCDEFG"}, {"M", "M"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        kb::Model m = kb::sample_model();
        m.config.mem_size = c.value;
        m.config.ops_type = c.value;
        kt::KeltDb db(m);
        std::memset(Od_MemSize, 'x', sizeof Od_MemSize);
        std::memset(Od_OpsType, 'x', sizeof Od_OpsType);
        ASSERT_EQ(OdiGetEnvValue(), 0);
        EXPECT_EQ(std::string(Od_MemSize, strnlen(Od_MemSize, sizeof Od_MemSize)), c.want);
        EXPECT_EQ(std::string(Od_OpsType, strnlen(Od_OpsType, sizeof Od_OpsType)), c.want);
        EXPECT_LT(strnlen(Od_MemSize, sizeof Od_MemSize), sizeof Od_MemSize);
        EXPECT_LT(strnlen(Od_OpsType, sizeof Od_OpsType), sizeof Od_OpsType);
    }
}

// Directories and names that do not fit the 260-character paths: refused, never cut (a cut
// path names another file, and a directory without its separator runs into the names joined to
// it).
TEST_F(DbTest, PathsThatDoNotFitAreRefused) {
    // The fixture's top directory is as long as this one, or a little longer (its name counts
    // the directories made so far).
    const std::string probe = kt::TempDir().str();
    auto relative_of = [&](size_t total) {
        // A relative DBPATH that makes the absolute directory at least `total` characters long.
        return std::string(total - probe.size() - 1, 'd');
    };
    {
        kb::Model m = kb::sample_model();
        m.config.dbpath = relative_of(259);
        kt::KeltDb db(m);
        EXPECT_EQ(OdOpen(nullptr, 15), nullptr);
        EXPECT_STREQ(last_error().Text, "<ZQH> directory DBPATH: path too long");
        KeltClose(od);
    }
    kb::Model m = kb::sample_model();
    m.config.dbpath = relative_of(250);
    kt::KeltDb db(m);
    ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
    // 250 characters and the separator, or a few more: with "tagfile\\TF" beyond 259 either way.
    ASSERT_GE(std::strlen(Od_DbPath), 251u);
    ASSERT_LE(std::strlen(Od_DbPath), 255u);
    char path[260];
    EXPECT_EQ(OdiGetFilePath(path, "TF", ""), -1) << path;  // DBPATH + "tagfile\\TF"
    EXPECT_EQ(last_error().Code, OD_ERR_NODATA);
    EXPECT_STREQ(last_error().Text, "<KELT> path too long");
}

}  // namespace
