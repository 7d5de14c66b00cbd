// The configuration store over the INI file: opening keys, value reads with their length and
// truncation rules, the section reads with defaults, numbers, and re-reading a changed file.
#include <chrono>
#include <cstring>
#include <ctime>
#include <future>
#include <string>
#include <tuple>

#include "common_fixture.h"
#include "zqc.h"

namespace {

// Every test starts from this text, and its odd lines each feed one parser rule: the lower-case
// [kelt] is opened as "KELT", SEMSYS appears twice, Sem has blanks around it and a CR LF ending,
// and [ COMMON ] has blanks inside the brackets. The expected sizes further down are counted from
// these values, so changing a value here means changing those numbers too.
const char kConfig[] =
    "; station configuration\n"
    "# written by hand\n"
    "\n"
    "[kelt]\n"
    "SEMSYS = TestSys.sem\n"
    "  Sem=  Hash.sem  \r\n"
    "MR_TYPE = ABCDEFGHIJ\n"
    ";SEMHIS = Commented.sem\n"
    "#MR_MEMSIZE = Commented\n"
    "Empty =\n"
    "NoEqualsSign\n"
    "Retry = 7\n"
    "Hex = 0x1f\n"
    "NotANumber = 12abc\n"
    "TooBig = 4294967296\n"
    "SEMSYS = Second.sem\n"
    "[ COMMON ]\n"
    "EditorCompName = ENG01\n"
    "[DIRS]\n"
    "SYDATA = sydata\n";

class ConfigStore : public ZqTopTest {
protected:
    // The fixture's members are built before SetUp runs, so ZQ_TOP already points at the temporary
    // directory when the file is written there.
    void SetUp() override { write_config(kConfig); }
};

// An open key handle, closed at the end of the scope.
class Key {
public:
    // Keeps the return code instead of asserting on it, so that a test can also use this class for
    // an open that is meant to fail.
    explicit Key(const char* name = "KELT") {
        rc_ = ZQCOpenRegistry(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, name, nullptr, 0, &key_);
    }
    // Closes only what was opened: after a failed open key_ holds no handle to give back.
    ~Key() {
        if (rc_ == 0) ZQCCloseRegistry(key_);
    }
    uint32_t rc() const { return rc_; }
    ZQCKey get() const { return key_; }

private:
    uint32_t rc_ = 1;
    ZQCKey key_ = 0;
};

TEST_F(ConfigStore, RegistryStringReadsValuesDefaultsAndLengths) {
    struct Case {
        const char* value;
        const char* def;
        bool with_buffer;
        // The size goes in as the room in the buffer and comes back as the bytes stored, or as the
        // length when no buffer is given.
        uint32_t size;        // given size
        uint32_t want_rc;
        const char* want;     // bytes stored (with buffer)
        uint32_t want_size;   // size after the call
    };
    // With a buffer the reported size includes the NUL if it fits: "TestSys.sem" has 11 characters
    // and gives 12. "ABCDEFGHIJ" has 10, so size 11 gives 11 with the NUL, size 10 gives 10
    // without it, and size 8 stores 8 characters and gives 8. A length query leaves the NUL out,
    // so the same value gives 10. When there is neither value nor default the call returns 2 and
    // leaves the size as it was.
    const Case kCases[] = {
        {"SEMSYS", "ZQHOdSys.sem", true, 64, 0, "TestSys.sem", 12},     // first occurrence wins
        {"semsys", "ZQHOdSys.sem", true, 64, 0, "TestSys.sem", 12},     // names ignore case
        {"SEM", "ZQHOdHash.sem", true, 64, 0, "Hash.sem", 9},           // name and value trimmed
        {"SEMHIS", "ZQHOdHis.sem", true, 64, 0, "ZQHOdHis.sem", 13},    // commented out: default
        {"MR_MEMSIZE", "B", true, 8, 0, "B", 2},
        {"MR_TYPE", "ZQ", true, 8, 0, "ABCDEFGH", 8},                   // cut at size, no NUL
        {"MR_TYPE", "ZQ", true, 10, 0, "ABCDEFGHIJ", 10},               // just fits without NUL
        {"MR_TYPE", "ZQ", true, 11, 0, "ABCDEFGHIJ", 11},
        {"MR_TYPE", "ZQ", false, 0, 0, nullptr, 10},                    // length query
        {"SEMHIS", "ZQHOdHis.sem", false, 0, 0, nullptr, 12},           // length of the default
        {"Empty", "default", true, 8, 0, "", 1},                        // present but empty
        {"NoEqualsSign", "d", true, 8, 0, "d", 2},                      // not a value line
        {"EditorCompName", "none", true, 16, 0, "none", 5},             // other section unseen
        {"Absent", nullptr, true, 16, 2, nullptr, 16},                  // no value, no default
    };
    Key key;
    ASSERT_EQ(key.rc(), 0u);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.value) + " size " + std::to_string(c.size));
        char buf[80];
        // The fill makes both a missing NUL and a write past the end visible. The buffer is larger
        // than the largest size in the table, so the byte after the reported ones can always be
        // looked at.
        std::memset(buf, '#', sizeof buf);
        uint32_t size = c.size;
        EXPECT_EQ(ZQCGetRegistryString(key.get(), c.value, c.def, c.with_buffer ? buf : nullptr, &size), c.want_rc);
        EXPECT_EQ(size, c.want_size);
        if (c.want) {
            size_t n = std::strlen(c.want);
            // Compared by length, because a value that fills the buffer exactly has no NUL to stop
            // at.
            EXPECT_EQ(std::string(buf, n), c.want);
            if (n < c.size) {
                EXPECT_EQ(buf[n], '\0');
            }
            // For MR_TYPE cut at 8 this looks at buf[8], the first byte outside the size that was
            // given.
            EXPECT_EQ(buf[c.want_size], '#') << "wrote past the bytes it reported";
        }
    }
}

TEST_F(ConfigStore, OpenFailsWithoutFileOrSection) {
    struct Case {
        const char* name;
        const char* config;  // null: no file
        const char* key;
        bool opens;
    };
    // A section counts as soon as its header is there, even with no values below it. A header
    // without its closing bracket or behind a semicolon does not count, although the SEM line
    // below the broken one is well formed.
    const Case kCases[] = {
        {"no file", nullptr, "KELT", false},
        {"no section", "[COMMON]\nEditorCompName = X\n", "KELT", false},
        {"broken header", "[KELT\nSEM = x\n", "KELT", false},
        {"commented header", ";[KELT]\n", "KELT", false},
        {"empty section", "[KELT]\n", "KELT", true},
        {"other case", "[Kelt]\nSEM = x\n", "KELT", true},
        {"other key", "[KELT]\n[COMMON]\n", "COMMON", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // SetUp has already written a valid file. Without this removal the "no file" case would
        // open that one, or the one left by the case before.
        std::filesystem::remove(top_path() / "config" / "zq.ini");
        if (c.config) write_config(c.config);
        Key key(c.key);
        EXPECT_EQ(key.rc() == 0, c.opens);
        if (!c.opens) {
            // A failed open must not leave a handle value that a caller could take for an open
            // key.
            EXPECT_EQ(key.get(), 0u);
        }
    }
}

// A configuration file that cannot be read says why, in the record of the open and of every
// directory asked for (not "not configured", which would send the user looking in the file),
// and a FIFO in its place is refused without waiting for a writer.
TEST_F(ConfigStore, UnreadableConfigurationSaysWhy) {
    const std::filesystem::path file = top_path() / "config" / "zq.ini";
    struct Case {
        const char* what;
        // Makes the configuration at `file` and gives the path to name in ZQ_CONFIG; empty: the
        // case does not exist on this system.
        std::string (*make)(const std::filesystem::path& file);
        // Expected twice: as the return value of the call and as the Code of the error record.
        uint32_t code;
        const char* text;
    };
    const Case kCases[] = {
        {"missing", [](const std::filesystem::path& p) { return p.string(); }, 2, "<ZQC> configuration file not found"},
        {"larger than 1 MB",
         [](const std::filesystem::path& p) {
             // The filler is one long comment line after valid text, so nothing but the size can
             // make this file fail.
             kt::write_file(p, std::string(kConfig) + std::string((1 << 20) + 1, '#'));
             return p.string();
         },
         223, "<ZQC> configuration file larger than 1 MB"},
        {"a directory",
         [](const std::filesystem::path& p) { return std::filesystem::create_directory(p) ? p.string() : ""; }, 5,
         "<ZQC> configuration file is not a regular file"},
        {"a FIFO", [](const std::filesystem::path& p) { return kt::make_fifo(p) ? p.string() : ""; }, 5,
         "<ZQC> configuration file is not a regular file"},
        // A regular file whose first read fails (Linux: the memory of a process, at address 0).
        {"unreadable",
         [](const std::filesystem::path&) {
             return std::filesystem::is_regular_file("/proc/self/mem") ? std::string("/proc/self/mem") : "";
         },
         30, "<ZQC> configuration file unreadable"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before made at this path. A directory left here would make
        // create_directory return false, and its case would then be skipped without a word. The
        // "missing" case relies on this line alone, since its function creates nothing.
        std::filesystem::remove(file);
        const std::string config = c.make(file);
        if (config.empty()) continue;
        // Set anew for each case because the last one names a path other than `file`.
        kt::ScopedEnv env("ZQ_CONFIG", config.c_str());
        // Reader 0 opens a key and reader 1 asks for a directory. Both have to report the same
        // code and text for the same bad file.
        for (int reader = 0; reader < 2; ++reader) {
            // The call runs in a thread of its own so that an open that blocks shows up as a
            // timeout instead of hanging the test. The error record belongs to the thread that
            // made the call, so it has to be fetched in here too; the main thread would find its
            // own record.
            auto reading = std::async(std::launch::async, [&] {
                char buf[260];
                uint32_t rc;
                if (reader == 0) {
                    ZQCKey key = 0;
                    rc = ZQCOpenRegistry(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "KELT", nullptr, 0, &key);
                } else {
                    rc = ZQHGetDirName("SYDATA", sizeof buf, buf);
                }
                _ZQCErrorInfo e;
                std::memset(&e, 0, sizeof e);
                ZQCGetError(&e);
                return std::make_tuple(rc, e.Code, std::string(e.Text));
            });
            // After a timeout the FIFO reader has to be let go before going on: get() below waits
            // for the thread, and so does the destructor of a future made by std::async.
            if (reading.wait_for(std::chrono::milliseconds(kt::scaled_ms(5000))) != std::future_status::ready) {
                ADD_FAILURE() << "the open waits for a writer";
                kt::release_fifo_reader(file);
            }
            const auto [rc, code, text] = reading.get();
            EXPECT_EQ(rc, c.code) << reader;
            EXPECT_EQ(code, c.code) << reader;
            EXPECT_EQ(text, c.text) << reader;
        }
    }
    std::filesystem::remove(file);
    // With a readable file back in place, SYDATA is found and DBPATH, which kConfig does not have,
    // is not. DBPATH gives code 2, the same as a missing file, so only the text tells the two
    // apart.
    write_config(kConfig);
    char buf[260];
    EXPECT_EQ(ZQHGetDirName("SYDATA", sizeof buf, buf), 0u);
    EXPECT_EQ(ZQHGetDirName("DBPATH", sizeof buf, buf), 2u);
    _ZQCErrorInfo e;
    std::memset(&e, 0, sizeof e);
    ZQCGetError(&e);
    EXPECT_STREQ(e.Text, "<ZQH> directory DBPATH not configured") << "a kind missing from a file that was read";
}

TEST_F(ConfigStore, BadHandlesAndArgumentsFail) {
    // A plain handle instead of the Key class, because this test closes it twice itself.
    ZQCKey key = 0;
    ASSERT_EQ(ZQCOpenRegistry(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "KELT", nullptr, 0, &key), 0u);
    char buf[16];
    uint32_t size = sizeof buf;
    // The key is still open for these two calls, so the failure comes from the null size and the
    // null value name.
    EXPECT_NE(ZQCGetRegistryString(key, "SEM", "d", buf, nullptr), 0u);
    EXPECT_NE(ZQCGetRegistryString(key, nullptr, "d", buf, &size), 0u);
    EXPECT_EQ(ZQCCloseRegistry(key), 0u);
    EXPECT_NE(ZQCCloseRegistry(key), 0u);
    // The same arguments with a valid size, so here it is the closed handle that is refused.
    EXPECT_NE(ZQCGetRegistryString(key, "SEM", "d", buf, &size), 0u);
    EXPECT_NE(ZQCOpenRegistry(0x80000001u, ZQC_REG_ACCESS, "KELT", nullptr, 0, &key), 0u);
    EXPECT_NE(ZQCOpenRegistry(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "KELT", nullptr, 0, nullptr), 0u);
}

TEST_F(ConfigStore, CommonStringGivesValueOrDefault) {
    struct Case {
        const char* section;
        const char* value;
        const char* want;
    };
    const Case kCases[] = {
        {"COMMON", "EditorCompName", "ENG01"},   // "[ COMMON ]": header trimmed
        {"common", "editorcompname", "ENG01"},
        {"COMMON", "EditorCompNameVR", ""},      // absent: the default
        {"NOSECTION", "EditorCompName", ""},
        {"KELT", "SEM", "Hash.sem"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.value);
        char buf[16] = {};
        // One less than the zeroed buffer, so the last byte stays NUL and EXPECT_STREQ has an end
        // to stop at whatever is stored.
        uint32_t size = 15;
        EXPECT_EQ(ZQCGetCommonRegistryString(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, c.section, c.value, "", buf,
                                             &size),
                  0u);
        EXPECT_STREQ(buf, c.want);
    }
}

TEST_F(ConfigStore, CommonStringWithoutFileGivesDefault) {
    std::filesystem::remove(top_path() / "config" / "zq.ini");
    char buf[16] = {};
    uint32_t size = 15;
    // Unlike ZQCOpenRegistry, which fails without a file, this call succeeds and hands out the
    // default.
    EXPECT_EQ(ZQCGetCommonRegistryString(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "COMMON", "EditorCompName",
                                         "localhost", buf, &size),
              0u);
    EXPECT_STREQ(buf, "localhost");
}

TEST_F(ConfigStore, CommonU32ParsesNumbersOrKeepsDefault) {
    struct Case {
        const char* value;
        uint32_t want;
        bool ok;
    };
    // A value that is present but no number is a failure, yet the default 20 is still stored.
    // 4294967296 is 2 to the power 32, one more than a uint32_t holds, and "12abc" is refused as a
    // whole instead of being read as 12.
    const Case kCases[] = {
        {"Retry", 7, true},
        {"retry", 7, true},
        {"Hex", 0x1f, true},
        {"Absent", 20, true},        // absent: the default, and no failure
        {"NotANumber", 20, false},
        {"TooBig", 20, false},
        {"Empty", 20, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        // Starts at 0, which no case expects, so a call that stores nothing is noticed.
        uint32_t out = 0;
        uint32_t rc = ZQCGetCommonRegistryU32(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "KELT", c.value, 20, &out);
        EXPECT_EQ(rc == 0, c.ok);
        EXPECT_EQ(out, c.want);
    }
}

TEST_F(ConfigStore, ChangedFileIsSeenByTheNextOpen) {
    // Opens and closes a key on each call, since it is the next open that has to see the change.
    auto read_sem = [] {
        Key key;
        char buf[32] = {};
        uint32_t size = sizeof buf;
        EXPECT_EQ(key.rc(), 0u);
        ZQCGetRegistryString(key.get(), "SEM", "default", buf, &size);
        return std::string(buf);
    };
    EXPECT_EQ(read_sem(), "Hash.sem");
    // Written straight after the read, with no pause between them. Both sections get new values,
    // so the keyed read and the common read below can each be checked.
    write_config("[KELT]\nSEM = Changed.sem\n[COMMON]\nEditorCompName = ENG02\n");
    EXPECT_EQ(read_sem(), "Changed.sem");
    char buf[16] = {};
    uint32_t size = 15;
    ZQCGetCommonRegistryString(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "COMMON", "EditorCompName", "", buf, &size);
    EXPECT_STREQ(buf, "ENG02");
}

TEST_F(ConfigStore, ConfigVariableNamesTheFile) {
    kt::TempDir elsewhere;
    kt::write_file(elsewhere.path() / "station.ini", "[KELT]\nSEM = FromEnv.sem\n");
    // Has to come before the Key, whose constructor already reads the configuration.
    kt::ScopedEnv config("ZQ_CONFIG", (elsewhere.path() / "station.ini").string().c_str());
    Key key;
    ASSERT_EQ(key.rc(), 0u);
    char buf[32] = {};
    uint32_t size = sizeof buf;
    EXPECT_EQ(ZQCGetRegistryString(key.get(), "SEM", "d", buf, &size), 0u);
    EXPECT_STREQ(buf, "FromEnv.sem");
    kt::ScopedEnv missing("ZQ_CONFIG", (elsewhere.path() / "missing.ini").string().c_str());
    // SetUp left a valid [kelt] section at the default place, so an open that fell back to it
    // would succeed and be caught here.
    EXPECT_NE(Key().rc(), 0u) << "the file at the default place must not be read instead";
}

TEST_F(ConfigStore, TimeIsNowInSeconds) {
    int32_t field = 0;
    // The call is bracketed by two readings of the system clock, so the test holds even when the
    // second changes in between.
    int32_t before = static_cast<int32_t>(std::time(nullptr));
    int32_t now = ZQCTime(&field);
    int32_t after = static_cast<int32_t>(std::time(nullptr));
    EXPECT_EQ(field, now);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    // A null field is allowed; the time is then only returned.
    EXPECT_GE(ZQCTime(nullptr), now);
}

}  // namespace
