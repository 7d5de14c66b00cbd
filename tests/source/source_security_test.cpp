// The security file of a plant source: read into the model, and each kind of mistake named by
// file, line and field, a password typed where a password line belongs above all (refused and
// never repeated in the problem).
#include <gtest/gtest.h>

#include <regex>

#include "source.h"
#include "source_fixture.h"

namespace {

// Builds a small plant source in memory whose security file is known line by line, then loads it
// through ks::load_source. One test checks the model that a good file produces. The other swaps a
// single line at a time for a faulty one and checks the text of the error thrown. Each array
// element is one line of security.json, so an element's position fixes the line number the
// problems quote; adding or splitting a line shifts the expected numbers.
std::vector<std::string> security_lines() {
    return {
        /* 1 */ "{ \"format\": 1, \"consoles\": 2, \"default_user\": \"GUEST\", \"check2_group\": \"ENG\",",
        /* 2 */ "  \"groups\": [ { \"name\": \"OPS\", \"allow\": [\"PL1\", \"ALL\"], \"deny\": [\"\", \"PL1\"], \"windows\": \"W1\" },",
        /* 3 */ "              { \"name\": \"ENG\", \"allow\": [\"ALL\"], \"windows\": \"ALL\" } ],",
        /* 4 */ "  \"additional_group\": { \"allow\": [\"ALL@P2\"] },",
        /* 5 */ "  \"users\": [",
        /* 6 */ "    { \"name\": \"GUEST\", \"access\": \"S0\", \"group\": \"OPS\" },",
        /* 7 */ "    { \"name\": \"OP1\", \"access\": \"U3\", \"group\": \"ENG\", \"enabled\": false,",
        /* 8 */ "      \"password_line\": \"OP1:0123456789abcdef0123456789abcdef:1735000000\" }",
        /* 9 */ "  ] }",
    };
}

ks::MemoryFiles with_security(int line = 0, const std::string& text = "") {
    ks::MemoryFiles f = st::source_with();
    auto plant = st::plant_lines();
    // Replaces the second line of plant.json with one that names the security file, leaving the
    // plant's line count unchanged.
    plant[1] = "  \"format\": 1, \"security\": \"security.json\",";
    f.put("plant.json", st::joined(plant));
    auto sec = security_lines();
    if (line > 0) sec[line - 1] = text;
    f.put("security.json", st::joined(sec));
    return f;
}

TEST(SourceSecurity, ReadIntoTheModel) {
    kb::Model m = ks::load_source(with_security(), "plant.json");
    const kb::Security& s = m.security;
    ASSERT_TRUE(s.present);
    EXPECT_EQ(s.consoles, 2);
    EXPECT_EQ(s.default_user, "GUEST");
    EXPECT_EQ(s.slot2_group, "ENG");
    // An ASSERT, because the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(s.groups.size(), 2u);
    EXPECT_EQ(s.groups[0].allow[1], "ALL");
    // The empty first entry of the deny list keeps its place, so PL1 stays at index 1.
    EXPECT_EQ(s.groups[0].deny[1], "PL1");
    EXPECT_EQ(s.additional.allow[0], "ALL@P2");
    ASSERT_EQ(s.users.size(), 2u);
    // The access ID "U3" is split into two characters; the level is the character '3', not the
    // number 3.
    EXPECT_EQ(s.users[1].acs_type, 'U');
    EXPECT_EQ(s.users[1].acs_level, '3');
    // Group numbers count from 1: ENG is groups[1] and is stored as 2.
    EXPECT_EQ(s.users[1].group, 2);
    EXPECT_EQ(s.users[1].stat, 0);
    EXPECT_EQ(s.users[1].passwd_line, "OP1:0123456789abcdef0123456789abcdef:1735000000");
    EXPECT_TRUE(s.users[0].passwd_line.empty());
}

TEST(SourceSecurity, MistakesAreNamed) {
    struct Case {
        int line;
        std::string text;
        std::string problem;  // a regular expression over the problem's text
    };
    // A replacement must keep its line's trailing commas and brackets, or the JSON around it would
    // break before the intended check.
    const Case kCases[] = {
        {6, "    { \"name\": \"GUEST\", \"access\": \"X0\", \"group\": \"OPS\" },",
         "security.json:6: users\\[0\\]\\.access: an access ID is S0..S7 or U0..U7"},
        {6, "    { \"name\": \"GUEST\", \"access\": \"S0\", \"group\": \"NONE\" },",
         "security.json:6: users\\[0\\]\\.group: no group is named \"NONE\""},
        {8, "      \"password_line\": \"my-secret-pw\" }",
         "security.json:8: users\\[1\\]\\.password_line: must be the line `ZQHVarp passwd-line OP1` prints"},
        {8, "      \"password_line\": \"GUEST:0123456789abcdef0123456789abcdef:1\" }",
         "security.json:8: users\\[1\\]\\.password_line: must be the line"},
        {1, "{ \"format\": 1, \"consoles\": 2, \"default_user\": \"NOBODY\", \"check2_group\": \"ENG\",",
         "security.json:1: default_user: no user is named \"NOBODY\""},
        {1, "{ \"format\": 1, \"consoles\": 0, \"default_user\": \"GUEST\", \"check2_group\": \"ENG\",",
         "security.json:1: consoles:"},
        {3, "              { \"name\": \"OPS\", \"allow\": [\"ALL\"], \"windows\": \"ALL\" } ],",
         "security.json:3: groups\\[1\\]: group \"OPS\" is defined twice"},
        // Every look-up ignores letter case: such names would be one to the station.
        {3, "              { \"name\": \"ops\", \"allow\": [\"ALL\"], \"windows\": \"ALL\" } ],",
         "security.json:3: groups\\[1\\]: group \"ops\" differs from group \"OPS\" only in letter case"},
        {7, "    { \"name\": \"guest\", \"access\": \"U7\", \"group\": \"ENG\", \"enabled\": false,",
         "security.json:7: users\\[1\\]\\.name: user \"guest\" differs from user \"GUEST\" only in letter case"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        try {
            ks::load_source(with_security(c.line, c.text), "plant.json");
            ADD_FAILURE() << "accepted";
        } catch (const ks::SourceError& e) {
            const std::string all = e.what();
            // A search, not a full match, so the pattern may cover just part of the message and
            // other problems may stand beside it.
            EXPECT_TRUE(std::regex_search(all, std::regex(c.problem))) << all;
            EXPECT_EQ(all.find("my-secret-pw"), std::string::npos) << "a password is never repeated";
        }
    }
}

}  // namespace
