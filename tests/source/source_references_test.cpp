// References of a plant source that must point somewhere: a tag's instrument must be in its
// project's dictionary and its plant number a plant of its project, a security group's window
// list names windows that exist. A reference
// that points nowhere builds today and fails only at query time, so the checker names its file
// and line. What builds but leaves the station without data (no dictionary at all, no security
// tables) is a warning the check shows.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "source_fixture.h"
#include "support.h"
#include "varp.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// The fixture source with an instrument file holding instruments 1 and 7 (group 1..19) and the
// first tag naming instrument `inst`; `dictionary` false leaves the instrument file out.
ks::MemoryFiles with_instrument(const std::string& inst, bool dictionary = true) {
    ks::MemoryFiles f = st::source_with("tags/fcs1.csv", 1, "name,type,element,plant,instrument");
    auto fcs1 = st::fcs1_lines();
    fcs1[0] = "name,type,element,plant,instrument";
    fcs1[1] = "FIC100,RC,1,PL1," + inst;
    fcs1[2] = "FT100,Z,011101,,";
    fcs1[3] = "SEQ1,WB,000102,,";
    fcs1[4] = "ANN1,AN,00101,,";
    f.put("tags/fcs1.csv", st::joined(fcs1));
    if (dictionary) {
        auto plant = st::plant_lines();
        plant[1] = "  \"format\": 1, \"instruments\": \"instruments.json\",";
        f.put("plant.json", st::joined(plant));
        f.put("instruments.json",
              "{ \"format\": 1, \"groups\": [ { \"first\": 1, \"last\": 19, \"instruments\": [\n"
              "  { \"number\": 1, \"name\": \"PID\" }, { \"number\": 7, \"name\": \"PVI\" } ] } ] }\n");
    }
    return f;
}

std::vector<std::string> warnings_of(const ks::SourceFiles& files) {
    try {
        return ks::load_source(files, "plant.json").source_warnings;
    } catch (const ks::SourceError& e) {
        ADD_FAILURE() << e.what();
        return {};
    }
}

TEST(SourceReferences, ATagsInstrumentIsInItsProjectsDictionary) {
    struct Case {
        const char* inst;
        const char* problem;  // empty: accepted
    };
    const Case cases[] = {
        {"1", ""},
        {"7", ""},
        {"2", "tags/fcs1.csv:2: column \"instrument\": instrument 2 is not in the instrument dictionary of project P1"},
        {"19", "tags/fcs1.csv:2: column \"instrument\": instrument 19 is not in the instrument dictionary of project P1"},
        {"20", "tags/fcs1.csv:2: column \"instrument\": instrument 20 is not in the instrument dictionary of project P1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inst);
        std::vector<std::string> problems = st::problems_of(with_instrument(c.inst));
        if (!*c.problem) {
            EXPECT_TRUE(problems.empty()) << problems[0];
        } else {
            ASSERT_FALSE(problems.empty());
            EXPECT_EQ(problems[0], c.problem);
        }
    }
    // FCS2's tags belong to P2, which gets the same dictionary: an instrument it lacks is P2's.
    ks::MemoryFiles f = with_instrument("1");
    f.put("tags/fcs2.csv", "name,type,element,plant,instrument\nFIC100,RC,1,PL2,3\n");
    std::vector<std::string> problems = st::problems_of(f);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0], "tags/fcs2.csv:2: column \"instrument\": instrument 3 is not in the instrument dictionary of project P2");
}

TEST(SourceReferences, InstrumentsWithoutADictionaryBuildWithAWarning) {
    std::vector<std::string> w = warnings_of(with_instrument("5", false));
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], "tags/fcs1.csv:2: column \"instrument\": project P1 has no instrument dictionary (the plant "
                    "description's \"instruments\"): the instrument queries of this table's tags will fail");
    EXPECT_TRUE(warnings_of(with_instrument("1")).empty()) << warnings_of(with_instrument("1"))[0];
    EXPECT_TRUE(warnings_of(st::source_with()).empty()) << "tags naming no instrument need no dictionary";
}

// A plant given by its number must be a plant of the tag's project: the station's plant checks
// read that plant's record.
TEST(SourceReferences, APlantNumberIsAPlantOfTheTagsProject) {
    struct Case {
        const char* file;
        const char* row;
        const char* problem;  // empty: accepted
    };
    const Case cases[] = {
        {"tags/fcs1.csv", "FIC100,RC,1,1,FEED FLOW,m3/h,1,250.5,0", ""},
        {"tags/fcs1.csv", "FIC100,RC,1,7,FEED FLOW,m3/h,1,250.5,0",
         "tags/fcs1.csv:2: column \"plant\": project P1 has no plant number 7"},
        {"tags/fcs1.csv", "FIC100,RC,1,2,FEED FLOW,m3/h,1,250.5,0",
         "tags/fcs1.csv:2: column \"plant\": project P1 has no plant number 2"},
        {"tags/fcs2.csv", "FIC100,RC,1,7", ""},
        {"tags/fcs2.csv", "FIC100,RC,1,1", "tags/fcs2.csv:2: column \"plant\": project P2 has no plant number 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.row);
        std::vector<std::string> problems = st::problems_of(st::source_with(c.file, 2, c.row));
        if (!*c.problem) {
            EXPECT_TRUE(problems.empty()) << problems[0];
        } else {
            ASSERT_FALSE(problems.empty());
            EXPECT_EQ(problems[0], c.problem);
        }
    }
}

// ---- the security file ---------------------------------------------------------------------------

ks::MemoryFiles with_security(const std::string& group_windows, const std::string& tail = "") {
    ks::MemoryFiles f = st::source_with();
    auto plant = st::plant_lines();
    plant[1] = "  \"format\": 1, \"security\": \"security.json\",";
    f.put("plant.json", st::joined(plant));
    f.put("security.json",
          "{ \"format\": 1, \"consoles\": 1, \"default_user\": \"OP\",\n"
          "  \"groups\": [ { \"name\": \"OPS\", \"windows\": \"" + group_windows + "\" } ],\n"
          "  \"users\": [ { \"name\": \"OP\", \"access\": \"S1\", \"group\": \"OPS\" } ]" + tail + " }\n");
    return f;
}

const char* const kTables =
    ",\n  \"access_tables\": { \"0\": [\"0000000000000000\", \"0000000000000000\", \"0000000000000000\", \"0000000000000000\","
    " \"0000000000000000\", \"0000000000000000\", \"0000000000000000\", \"0000000000000000\", \"0000000000000000\","
    " \"0000000000000000\", \"0000000000000000\", \"0000000000000000\", \"0000000000000000\", \"0000000000000000\","
    " \"0000000000000000\", \"0000000000000000\"] }";

TEST(SourceReferences, AGroupsWindowListNamesWindowsThatExist) {
    struct Case {
        const char* windows;
        const char* problem;  // empty: accepted
    };
    const Case cases[] = {
        {"W1,W2", ""},
        {"ALL", ""},
        {"W*", ""},
        {"W1;NONE,W9", ""},  // NONE ends the list
        {"W1,W3", "security.json:2: groups[0].windows: no window is named \"W3\" (windows are the elements of the display type GR)"},
        {"w1,W2", ""},       // compared without regard to case
        {"W1, W2", "security.json:2: groups[0].windows: no window is named \" W2\" (windows are the elements of the display type GR)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows);
        std::vector<std::string> problems = st::problems_of(with_security(c.windows, kTables));
        if (!*c.problem) {
            EXPECT_TRUE(problems.empty()) << problems[0];
        } else {
            ASSERT_FALSE(problems.empty());
            EXPECT_EQ(problems[0], c.problem);
        }
    }
}

// A group's plant lists name plants of the current project, or of the project after "@".
TEST(SourceReferences, AGroupsPlantListsNamePlantsThatExist) {
    struct Case {
        const char* lists;  // the group's members after its name
        const char* problem;  // empty: accepted
    };
    const Case cases[] = {
        {"\"allow\": [\"PL1\", \"pl1;ALL\"], \"deny\": [\"\", \"PL2@P2\"]", ""},
        {"\"allow\": [\"PL*\", \"ALL@P2\", \"%Z011101\", \"NONE,PLX\"]", ""},
        {"\"allow\": [\"PL1,PLX\"]", "security.json:2: groups[0].allow[0]: no plant is named \"PLX\" in the current project"},
        {"\"deny\": [\"\", \"PL2\"]", "security.json:2: groups[0].deny[1]: no plant is named \"PL2\" in the current project"},
        {"\"allow\": [\"PL1@P2\"]", "security.json:2: groups[0].allow[0]: no plant is named \"PL1\" in project P2"},
        {"\"allow\": [\"PL1@P9\"]", "security.json:2: groups[0].allow[0]: no project \"P9\" for the plant \"PL1@P9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lists);
        ks::MemoryFiles f = with_security("ALL", kTables);
        std::string text;
        std::string why;
        ASSERT_TRUE(f.read("security.json", &text, &why));
        const std::string from = "\"windows\": \"ALL\"";
        text.replace(text.find(from), from.size(), std::string(c.lists) + ", " + from);
        f.put("security.json", text);
        std::vector<std::string> problems = st::problems_of(f);
        if (!*c.problem) {
            EXPECT_TRUE(problems.empty()) << problems[0];
        } else {
            ASSERT_FALSE(problems.empty());
            EXPECT_EQ(problems[0], c.problem);
        }
    }
}

TEST(SourceReferences, ASecurityFileWithoutAccessTablesWarns) {
    std::vector<std::string> w = warnings_of(with_security("ALL"));
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], "security.json:1: access_tables: missing: the station gets no security tables (\"SYSEC\"), so every "
                    "access check and the faceplate's security levels fail until the file gives them");
    EXPECT_TRUE(warnings_of(with_security("ALL", kTables)).empty());
}

// The shipped sample plant is the example users copy: every reference in it points somewhere
// and it builds without a warning.
TEST(SourceReferences, TheSamplePlantHasNoWarning) {
    const kb::Model m = ks::sample_plant();
    EXPECT_TRUE(m.source_warnings.empty()) << m.source_warnings[0];
}

// What `fn` writes to standard error (the process's descriptor 2, as the tools write it).
std::string stderr_of(const std::function<void()>& fn) {
    kt::TempDir dir;
    const std::string path = (dir.path() / "stderr.txt").string();
    std::fflush(stderr);
#if defined(_WIN32)
    const int saved = _dup(2);
    const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    _dup2(fd, 2);
    fn();
    std::fflush(stderr);
    _dup2(saved, 2);
    _close(fd);
    _close(saved);
#else
    const int saved = ::dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    fn();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(fd);
    ::close(saved);
#endif
    return kt::read_file(path);
}

// The checker shows the warnings, and a source with only warnings still passes.
TEST(SourceReferences, TheCheckerPrintsItsWarningsAndPasses) {
    kt::TempDir dir;
    const ks::MemoryFiles files = with_security("ALL");
    for (const auto& [name, text] : files.all()) kt::write_file(dir.path() / name, text);
    std::string check = "check", src = (dir.path() / "plant.json").string(), prog = "ZQHVarp";
    char* argv[] = {prog.data(), check.data(), src.data(), nullptr};
    int rc = -1;
    const std::string err = stderr_of([&] { rc = kv::varp_main(3, argv); });
    EXPECT_EQ(rc, kv::kExitOk);
    EXPECT_EQ(err.rfind("warning: ", 0), 0u) << err;
    EXPECT_NE(err.find("security.json:1: access_tables: missing:"), std::string::npos) << err;
}

}  // namespace
