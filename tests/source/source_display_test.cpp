// The operator-display file of a source: what it becomes in the model, and its problems named
// by the display file, its line and its field.
#include <gtest/gtest.h>

#include <algorithm>

#include "display.h"
#include "source_fixture.h"

namespace {

// Checks how a source's display file is read. The display text is a list of strings, one for each
// line of the file, so a test can swap one line and still know its number. with_display joins that
// text and puts it, with an adapted plant description, into an in-memory source. One test loads
// the source and compares the model field by field, one spoils a single line per case and looks
// for the exact problem text, and one points the plant description outside the source's directory.
std::vector<std::string> display_lines() {
    return {
        /* 1 */ "{",
        /* 2 */ "  \"format\": 1,",
        /* 3 */ "  \"classes\": [ { \"plant\": \"PL3\", \"parent\": \"PL1\" } ],",
        /* 4 */ "  \"colors\": [ { \"table\": 2, \"values\": [\"#FF0000\", \"#00ff80\"] }, { \"project\": \"P2\", \"table\": 1, \"values\": [\"#010203\"] } ],",
        /* 5 */ "  \"operation_marks\": [ { \"text\": \"CAUTION\" } ],",
        /* 6 */ "  \"consoles\": [ { \"text\": \"C1\", \"extra\": [ { \"offset\": 100, \"u8\": 7 } ] } ],",
        /* 7 */ "  \"panel_sets\": [ { \"name\": \"PS1\", \"tag\": \"A1:FIC100\", \"attributes\": [1, 2, 3], \"data\": \"W1 W2\" } ],",
        /* 8 */ "  \"windows\": [ { \"name\": \"W1\", \"graphic\": true, \"parameters\": [ { \"offset\": 2, \"u8\": 9 } ] },",
        /* 9 */ "               { \"name\": \"W2\", \"parent\": \"W1\", \"trend_group\": 1 } ],",
        /* 10 */ "  \"trend_groups\": [ { \"entries\": [\"FIC100.PV\", \"FIC100.SV\"] } ],",
        /* 11 */ "  \"function_keys\": [ { \"type\": 2, \"key\": \"F1\", \"action\": \"CALL W1\" } ],",
        /* 12 */ "  \"tag_window_index\": 16",
        /* 13 */ "}",
    };
}

// The fixture with three plants in P1 (PL3 below PL1) and a display file, one line of it changed.
ks::MemoryFiles with_display(int line = 0, const std::string& text = "") {
    ks::MemoryFiles f = st::source_with();
    auto plant = st::plant_lines();
    plant[4] = "      \"plants\": [ { \"name\": \"PL1\", \"number\": 1 }, { \"name\": \"PL3\", \"number\": 3 } ], \"units\": [\"\", \"%\", \"m3/h\"] },";
    plant[7] = "  \"my_station\": \"OPS\", \"display\": \"display.json\",";
    f.put("plant.json", st::joined(plant));
    auto d = display_lines();
    // The line counts from 1, as the problems do, so 4 replaces d[3]; 0 leaves the file whole. A
    // number above 13 would index past the end of the list.
    if (line > 0) d[static_cast<size_t>(line) - 1] = text;
    f.put("display.json", st::joined(d));
    return f;
}

TEST(SourceDisplay, BecomesTheDisplayModel) {
    ks::MemoryFiles f = with_display();
    // Each problem becomes a failure of its own, so a display file that stops loading shows its
    // reasons before load_source is tried.
    for (const std::string& p : st::problems_of(f)) ADD_FAILURE() << p;
    kb::Model m = ks::load_source(f, "plant.json");
    // The parent is kept as a plant number, not an index: PL3 names PL1, whose number is 1 though
    // it stands at index 0.
    EXPECT_EQ(m.projects[0].plants[1].parent, 1);
    // Table n is kept at index n - 1, so table 2 is colors[1]. The entry without a "project" lands
    // in P1, and hexadecimal digits may be of either case.
    EXPECT_EQ(m.projects[0].colors[1], (std::vector<uint32_t>{0xFF0000, 0x00FF80}));
    EXPECT_EQ(m.projects[1].colors[0], (std::vector<uint32_t>{0x010203}));
    const kb::Display& d = m.display;
    ASSERT_EQ(d.ope_marks.size(), 1u);
    EXPECT_EQ(std::string(d.ope_marks[0].begin(), d.ope_marks[0].begin() + 7), "CAUTION");
    ASSERT_EQ(d.consoles.size(), 1u);
    EXPECT_EQ(d.consoles[0][100], 7);
    ASSERT_EQ(d.panel_sets.size(), 1u);
    EXPECT_EQ(d.panel_sets[0].tag, "A1:FIC100");
    EXPECT_EQ(d.panel_sets[0].attr[2], 3);
    ASSERT_EQ(d.windows.size(), 2u);
    // The value true for "graphic" stands for the window's own name.
    EXPECT_EQ(d.windows[0].graphic, "W1");
    EXPECT_EQ(d.windows[0].param[2], 9);
    // Windows count from 1 in the order listed, so the parent "W1" becomes 1. W2 gives no flag
    // itself: naming a trend group sets it.
    EXPECT_EQ(d.windows[1].parent, 1);
    EXPECT_EQ(d.windows[1].flags, OD_WND_TREND);
    EXPECT_EQ(d.windows[1].trend_group, 1);
    ASSERT_EQ(d.trend_groups.size(), 1u);
    ASSERT_EQ(d.trend_groups[0].size(), 2u);
    // "FIC100.SV" is split at the dot: the tag has the first 16 bytes, and the item starts at byte
    // 16.
    EXPECT_EQ(std::string(d.trend_groups[0][1].begin() + 16, d.trend_groups[0][1].begin() + 18), "SV");
    ASSERT_EQ(d.func_keys[1].size(), 1u);
    EXPECT_EQ(d.tag_window_capacity, 16);
}

TEST(SourceDisplay, ProblemsNameTheDisplayFile) {
    struct Case {
        int line;
        const char* text;
        const char* expected;
    };
    const Case kCases[] = {
        {2, "  \"format\": 1, \"colour\": 1,", "display.json:2: colour: unknown field; did you mean \"colors\"?"},
        {3, "  \"classes\": [ { \"plant\": \"PL9\", \"parent\": \"PL1\" } ],",
         "display.json:3: classes[0].plant: project P1 has no plant \"PL9\""},
        {3, "  \"classes\": [ { \"plant\": \"PL1\", \"parent\": \"PL3\" }, { \"plant\": \"PL3\", \"parent\": \"PL1\" } ],",
         "display.json:3: classes: the parents of plant PL1 of project P1 form a loop"},
        {4, "  \"colors\": [ { \"table\": 4, \"values\": [] } ],", "display.json:4: colors[0].table: must be from 1 to 3, not 4"},
        {4, "  \"colors\": [ { \"table\": 1, \"values\": [\"red\"] } ],",
         "display.json:4: colors[0].values[0]: a colour is written \"#RRGGBB\" (six hexadecimal digits), not the string \"red\""},
        {4, "  \"colors\": [ { \"project\": \"P7\", \"table\": 1, \"values\": [] } ],",
         "display.json:4: colors[0].project: no project \"P7\" is defined in the plant description"},
        {5, "  \"operation_marks\": [ { \"text\": \"A MARK OF SEVENTEEN\" } ],",
         "display.json:5: operation_marks[0].text: \"A MARK OF SEVENTEEN\" is longer than 16 characters"},
        {8, "  \"windows\": [ { \"name\": \"W2\" },",
         "display.json:8: windows[0].name: window 1 is element 1 of type GR, \"W1\""},
        {9, "               { \"name\": \"W2\", \"parent\": \"W9\" } ],", "display.json:9: windows[1].parent: no window is named \"W9\""},
        {10, "  \"trend_groups\": [ { \"entries\": [\"FIC100\"] } ],",
         "display.json:10: trend_groups[0].entries[0]: an entry is \"TAG.ITEM\" (a tag of up to 16 characters, an item of up "
         "to 8), not the string \"FIC100\""},
        {11, "  \"function_keys\": [ { \"type\": 4, \"key\": \"F1\" } ],",
         "display.json:11: function_keys[0].type: must be from 1 to 3, not 4"},
        {12, "  \"tag_window_index\": 40000", "display.json:12: tag_window_index: must be from 1 to 32767, not 40000"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected);
        std::vector<std::string> problems = st::problems_of(with_display(c.line, c.text));
        // Other problems may stand beside the expected one, since a bad line can upset others. The
        // lambda that lists them runs when the check fails.
        EXPECT_NE(std::find(problems.begin(), problems.end(), c.expected), problems.end()) << [&] {
            std::string s;
            for (const std::string& p : problems) s += "\n  " + p;
            return s;
        }();
    }
}

TEST(SourceDisplay, TheDisplayFileMustBeInsideTheSource) {
    ks::MemoryFiles f = with_display();
    auto plant = st::plant_lines();
    plant[7] = "  \"my_station\": \"OPS\", \"display\": \"../display.json\",";
    f.put("plant.json", st::joined(plant));
    std::vector<std::string> problems = st::problems_of(f);
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems[0].find("plant.json:8: display"), std::string::npos) << problems[0];
}

}  // namespace
