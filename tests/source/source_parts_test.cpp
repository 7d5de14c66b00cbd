// The pieces under the plant reader: the line-tracking JSON tree, the CSV reader, element-number
// notations and the check of file names a source may give.
#include <gtest/gtest.h>

#include "csv_table.h"
#include "element_numbers.h"
#include "json_tree.h"
#include "source.h"
#include "support.h"

namespace {

// ---- JSON: every value knows its line -------------------------------------------------------

TEST(SourceJson, ValuesKeepTheLineTheyStartOn) {
    // Each number here ends in a different way: a comma, a line end, a closing brace. A line
    // recorded only after skipping the blanks behind "b" would come out as 4 instead of 3.
    const std::string text =
        "{\n"                      // 1
        "  \"a\": 12,\n"           // 2  a number followed by a comma
        "  \"b\": 7\n"             // 3  a number followed by the line end
        "  , \"c\": [\n"           // 4
        "    true, \"x\",\n"       // 5
        "    { \"d\": null }\n"    // 6
        "  ],\n"                   // 7
        "  \"e\": -3.5e2}";        // 8  a number followed by "}" and the end of the text
    ks::Json doc = ks::parse_json(text, "t.json");
    ASSERT_EQ(doc.type, ks::Json::Type::Object);
    EXPECT_EQ(doc.line, 1);
    struct Want {
        const char* key;
        int line;
        int key_line;
    };
    const Want kWant[] = {{"a", 2, 2}, {"b", 3, 3}, {"c", 4, 4}, {"e", 8, 8}};
    for (const Want& w : kWant) {
        SCOPED_TRACE(w.key);
        const ks::Json* v = doc.find(w.key);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->line, w.line);
    }
    // Dereferenced without a check because the loop above has already asserted that "c" exists,
    // and a failed ASSERT leaves the test.
    const ks::Json& c = *doc.find("c");
    ASSERT_EQ(c.items.size(), 3u);
    EXPECT_EQ(c.items[0].line, 5);
    EXPECT_EQ(c.items[1].line, 5);
    EXPECT_EQ(c.items[2].line, 6);
    EXPECT_EQ(c.items[2].find("d")->line, 6);
    EXPECT_EQ(doc.find("a")->integer, 12);
    // Exact comparison is sound: -350 has an exact binary representation.
    EXPECT_EQ(doc.find("e")->number, -350.0);
    EXPECT_EQ(doc.key_lines, (std::vector<int>{2, 3, 4, 8}));
}

TEST(SourceJson, SyntaxErrorsAndDuplicateKeysNameTheirLine) {
    struct Case {
        const char* text;
        // Only the start is compared, so the wording after "JSON syntax: " can change without
        // touching these cases.
        const char* expected_start;
    };
    const Case kCases[] = {
        {"{\n  \"a\": 1,\n  \"a\": 2\n}", "t.json:3: field \"a\" is given twice (first on line 2)"},
        {"{\n  \"a\": 1\n  \"b\": 2\n}", "t.json:3: JSON syntax: "},
        {"{\n  \"a\": tru\n}", "t.json:2: JSON syntax: "},
        {"", "t.json:1: JSON syntax: "},
        {"{\n\"a\": 1}\n{}", "t.json:3: JSON syntax: "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        try {
            ks::parse_json(c.text, "t.json");
            // Reached only when parsing returns normally. ADD_FAILURE does not leave the function,
            // so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ks::SourceError& e) {
            ASSERT_EQ(e.problems().size(), 1u);
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(e.problems()[0].text().rfind(c.expected_start, 0), 0u) << e.problems()[0].text();
        }
    }
}

TEST(SourceJson, LargeAndNegativeNumbers) {
    // "big" is 2^64-1, beyond a signed 64-bit integer, so it is flagged huge. "max" is 2^63-1, the
    // last value that still fits and must keep every digit.
    ks::Json doc = ks::parse_json("{\"big\": 18446744073709551615, \"neg\": -5, \"max\": 9223372036854775807}", "t.json");
    EXPECT_TRUE(doc.find("big")->huge);
    EXPECT_EQ(doc.find("neg")->integer, -5);
    EXPECT_FALSE(doc.find("max")->huge);
    EXPECT_EQ(doc.find("max")->integer, INT64_MAX);
}

// ---- CSV ------------------------------------------------------------------------------------

TEST(SourceCsv, SpreadsheetExportsAreRead) {
    const std::string text =
        "\xEF\xBB\xBF"                             // byte-order mark
        "name,comment,n\r\n"                       // 1
        "# a comment line\r\n"                     // 2
        "A1,\"with, comma\",1\r\n"                 // 3
        "\r\n"                                     // 4 blank
        "A2,\"two\nlines and \"\"quotes\"\"\",2\n"  // 5-6
        "  A3  , spaced ,3,,\n"                    // 7 (stray trailing commas)
        "A4,last,4";                               // 8, no line end
    ks::Problems problems;
    // Faults are collected in problems rather than thrown, so a table comes back even from a
    // faulty text and the caller must look at both.
    ks::CsvTable t = ks::parse_csv(text, "t.csv", problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(t.header, (std::vector<std::string>{"name", "comment", "n"}));
    EXPECT_EQ(t.header_line, 1);
    ASSERT_EQ(t.rows.size(), 4u);
    struct Want {
        int line;
        std::vector<std::string> cells;
    };
    const Want kWant[] = {
        {3, {"A1", "with, comma", "1"}},
        {5, {"A2", "two\nlines and \"quotes\"", "2"}},
        {7, {"A3", "spaced", "3"}},
        {8, {"A4", "last", "4"}},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.rows[i].line, kWant[i].line);
        EXPECT_EQ(t.rows[i].cells, kWant[i].cells);
    }
    EXPECT_EQ(t.column("comment"), 1);
    EXPECT_EQ(t.column("none"), -1);
}

TEST(SourceCsv, MalformedRowsAreReportedAndLeftOut) {
    struct Case {
        const char* text;
        const char* problem;
        size_t rows;
    };
    // The last member counts the rows that survive. A bad row costs only itself: in the first case
    // 1,2,3 is dropped for its extra non-empty cell while 4,5 stays. An unnamed column is
    // reported, yet its data row is kept. A wrong separator is reported at the header's line,
    // which is 2 when a comment precedes it.
    const Case kCases[] = {
        {"a,b\n1,2,3\n4,5\n", "t.csv:2: the row has 3 cells, the header has 2", 1},
        {"a,b\n1\n", "t.csv:2: the row has 1 cells, the header has 2", 0},
        {"a,b\n\"1,2\n", "t.csv:2: a quoted cell is not closed before the end of the file", 0},
        {"a,b\n\"1\"x,2\n3,4\n", "t.csv:2: text after the closing quote of a cell", 1},
        {"a,,c\n1,2,3\n", "t.csv:1: column 2 has no name", 1},
        {"", "t.csv: the table has no header row", 0},
        {"# exported\nname;type;element\nFIC100;RC;1\n",
         "t.csv:2: the cells are separated by semicolons (\";\"); this reader expects commas (\",\"): save the table as "
         "comma-separated values", 0},
        {"name\ttype\telement\nFIC100\tRC\t1\n",
         "t.csv:1: the cells are separated by tabs; this reader expects commas (\",\"): save the table as comma-separated values", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        ks::Problems problems;
        ks::CsvTable t = ks::parse_csv(c.text, "t.csv", problems);
        try {
            // Turns the collected problems into a SourceError, which gives access to their texts.
            // The table is declared outside the try block so that its rows can be checked
            // afterwards.
            problems.throw_if_any();
            ADD_FAILURE() << "no problem";
        } catch (const ks::SourceError& e) {
            EXPECT_EQ(e.problems()[0].text(), c.problem);
        }
        EXPECT_EQ(t.rows.size(), c.rows);
    }
}

// ---- element numbers ------------------------------------------------------------------------

TEST(SourceElementNumbers, NotationsByType) {
    struct Case {
        uint8_t e2;
        const char* text;
        int elem_no;  // -1: refused
    };
    // Types 1 and 2 read as node (2 digits), unit, slot and terminal (2 digits), each counted from
    // 1: (node-1)*2048 + (unit-1)*256 + (slot-1)*64 + terminal-1. So 011201 is slot 2, giving 64,
    // and 328464 gives 65535, the largest 16-bit value. Type 5 is a four-digit page and a
    // two-digit index, (page-1)*16 + index, so its numbers start at 1: 000201 gives 16+1 = 17.
    const Case kCases[] = {
        {1, "011101", 0},
        {1, "011102", 1},
        {1, "011201", 64},
        {2, "012101", 256},
        {1, "021101", 2048},
        {1, "328464", 31 * 2048 + 7 * 256 + 3 * 64 + 63},
        {1, "001101", -1},   // node 00
        {1, "331101", -1},   // node 33
        {1, "010101", -1},   // unit 0
        {1, "019101", -1},   // unit 9
        {2, "011501", -1},   // slot 5
        {2, "011165", -1},   // terminal 65
        {2, "011100", -1},   // terminal 00
        {1, "11101", -1},    // five digits
        {5, "000101", 1},
        {5, "000116", 16},
        {5, "000201", 17},
        {5, "001216", 11 * 16 + 16},
        {5, "409516", 4094 * 16 + 16},
        {5, "000117", -1},   // index 17
        {5, "000100", -1},   // index 0
        {5, "000001", -1},   // page 0
        {5, "409601", -1},   // page 4096
        {11, "00101", 101},
        {11, "101", 101},
        {3, "1", 1},
        {3, "65535", 65535},
        {3, "0", -1},
        {3, "65536", -1},
        {3, "-1", -1},
        {3, "", -1},
        {3, "1.5", -1},
    };
    for (const Case& c : kCases) {
        // to_string promotes the uint8_t to int and prints digits; streaming it directly would
        // print a character.
        SCOPED_TRACE(std::to_string(c.e2) + " " + c.text);
        uint16_t n = 0;
        std::string why;
        bool ok = ks::parse_element_number(c.e2, c.text, &n, &why);
        EXPECT_EQ(ok, c.elem_no >= 0) << why;
        if (ok) {
            EXPECT_EQ(n, c.elem_no);
            // Formatting gives the notation back (type 11 always with five digits).
            std::string back = ks::format_element_number(c.e2, n);
            uint16_t again = 0;
            EXPECT_TRUE(ks::parse_element_number(c.e2, back, &again, &why)) << back;
            // The numbers are compared, not the texts, because several spellings can mean one
            // element: "101" comes back as "00101".
            EXPECT_EQ(again, n) << back;
        }
        if (!ok) {
            EXPECT_FALSE(why.empty());
        }
    }
    // The round trip above would accept any spelling the parser understands, so these pin the
    // exact text. For type 5, 21 is 1*16 + 5, hence page 2, index 5.
    EXPECT_EQ(ks::format_element_number(1, 0), "011101");
    EXPECT_EQ(ks::format_element_number(5, 21), "000205");
    EXPECT_EQ(ks::format_element_number(11, 101), "00101");
}

// ---- file names a source may give -----------------------------------------------------------

TEST(SourcePaths, OnlyNamesInsideTheSourceDirectory) {
    struct Case {
        const char* name;
        bool ok;
    };
    // The check works on the spelling alone. "./x.csv" and "tags//x.csv" would stay inside the
    // directory but are refused all the same, and backslashes and colons are refused on every
    // system, even where they are ordinary characters in a file name.
    const Case kCases[] = {
        {"tags.csv", true},
        {"tags/FCS0101.csv", true},
        {"a/b/c.csv", true},
        {"", false},
        {"/etc/passwd", false},
        {"../x.csv", false},
        {"tags/../../x.csv", false},
        {"./x.csv", false},
        {"tags//x.csv", false},
        {"tags\\x.csv", false},
        {"C:x.csv", false},
        {"x.csv:stream", false},
        {"t\x01.csv", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(ks::is_safe_source_path(c.name, &why), c.ok) << why;
    }
}

TEST(SourcePaths, ADirectoryServesOnlyItsOwnFiles) {
    kt::TempDir tmp;
    kt::write_file(tmp.path() / "src" / "tags" / "a.csv", "inside");
    // This file really exists one level above the served directory, so the refusal of
    // "../outside.csv" below cannot come from a missing file.
    kt::write_file(tmp.path() / "outside.csv", "outside");
    ks::DirectoryFiles files(tmp.path() / "src");
    std::string text, why;
    EXPECT_TRUE(files.read("tags/a.csv", &text, &why)) << why;
    EXPECT_EQ(text, "inside");
    EXPECT_FALSE(files.read("../outside.csv", &text, &why));
    // An existing directory has an acceptable name, so it must be turned down by what it is, with
    // a reason different from that of a missing file.
    EXPECT_FALSE(files.read("tags", &text, &why));
    EXPECT_EQ(why, "not a regular file");
    EXPECT_FALSE(files.read("none.csv", &text, &why));
    EXPECT_EQ(why, "no such file");
    // A symbolic link inside the directory that leads out of it (where the system has them).
    std::error_code ec;
    // The error_code overload does not throw when links are unsupported or not permitted; the link
    // check is then skipped instead of failing the test.
    std::filesystem::create_symlink(tmp.path() / "outside.csv", tmp.path() / "src" / "link.csv", ec);
    if (!ec) {
        // The name "link.csv" has nothing wrong in its spelling, so only following the link to its
        // target can show that it leaves the directory.
        EXPECT_FALSE(files.read("link.csv", &text, &why));
        EXPECT_EQ(why, "the file leads out of the source's directory (through a symbolic link)");
    }
}

}  // namespace
