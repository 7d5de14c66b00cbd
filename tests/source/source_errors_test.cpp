// Bad sources are rejected, each with a problem naming the file, the line and the field (or CSV
// column) at fault. Every case spoils one line of the small valid plant of source_fixture.h.
#include <gtest/gtest.h>

#include <algorithm>

#include "csv_table.h"
#include "json_tree.h"
#include "source_fixture.h"

namespace {

// Feeds damaged sources to the reader and compares the problems it reports, as text, with what an
// engineer should see. Most tests build an in-memory source from the fixture, replace a line or a
// whole file in it, and pass it to st::problems_of, which returns the list of problem texts, empty
// when the source loads. A large table covers single faults; the tests after it cover values at
// the edge of a range, raw bytes that collide with record fields, very deep or very large inputs,
// several faults at once, and main files that are missing, broken or in a subdirectory.
std::string dump(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& p : v) s += "\n  " + p;
    return s;
}

// The base of the table below: a case proves something about its spoiled line just because the
// same source without that line's change has no problems at all.
TEST(SourceErrors, TheFixtureLoads) {
    ks::MemoryFiles f = st::source_with();
    EXPECT_EQ(st::problems_of(f), std::vector<std::string>{});
}

// One fault: which line of which fixture file is replaced, by what, and the problem that must come
// out of it.
struct Case {
    // Shown in the trace of a failure, and also compared by the test to pick the cases that need a
    // second change. Renaming "unit of a project without units", "column named twice" or "raw
    // bytes past the record" here means renaming it there too.
    const char* what;
    const char* file;  // the file spoiled
    int line;
    // The whole line, with the commas and brackets its neighbours rely on. An empty text blanks
    // the line but keeps it, so the lines below do not move.
    const char* text;      // its new line
    // Compared as a whole, so a changed wording, quote or list of known fields in the reader needs
    // the same change here.
    const char* expected;  // one of the problems, exactly
};

// The scale cases turn on the value times ten to the decimal places, which must fit a signed
// 32-bit field. 214748364.8 with 1 place gives 2147483648, one more than the field holds.
// 18446744074 with 9 places gives 18446744074000000000, which is past 2^64 and would wrap to
// 290448384, a number that looks as if it fits, so the range has to be checked before the product
// wraps. In the I/O numbers the first two digits are the node, the third the unit and the last two
// the terminal: 011165 is node 01, unit 1, terminal 65.
const Case kCases[] = {
    // ---- the plant description ----
    {"unknown field with a near name", "plant.json", 20,
     "    { \"name\": \"OPS\", \"domain\": 1, \"station\": 64, \"plnt\": \"PL1\" }",
     "plant.json:20: stations[2].plnt: unknown field; did you mean \"plant\"?"},
    {"unknown field at the top", "plant.json", 2, "  \"format\": 1, \"colour\": \"red\",",
     "plant.json:2: colour: unknown field (known here: format, projects, multi_project, my_station, "
     "tag_cache_buffers, config, element_types, display_types, stations, instruments, uaid_links, display, "
     "security)"},
    {"unknown field of an area", "plant.json", 17,
     "    { \"name\": \"FCS1\", \"domain\": 1, \"station\": 1, \"areas\": [ { \"number\": 1, \"name\": \"A1\", \"size\": 3 } ],",
     "plant.json:17: stations[0].areas[0].size: unknown field (known here: number, name, extra, tags, items)"},
    {"wrong type: string for an integer", "plant.json", 20, "    { \"name\": \"OPS\", \"domain\": \"1\", \"station\": 64 }",
     "plant.json:20: stations[2].domain: must be an integer from 1 to 99, not the string \"1\""},
    {"wrong type: number for a string", "plant.json", 8, "  \"my_station\": 64,",
     "plant.json:8: my_station: must be a string, not the number 64"},
    {"wrong type: object for a list", "plant.json", 15, "  \"display_types\": { \"number\": 11 },",
     "plant.json:15: display_types: must be a list, not an object"},
    {"wrong type: float for an integer", "plant.json", 20, "    { \"name\": \"OPS\", \"domain\": 1, \"station\": 6.4 }",
     "plant.json:20: stations[2].station: must be an integer from 1 to 99, not the number 6.4"},
    {"wrong type: string for a boolean", "plant.json", 4, "    { \"id\": \"P1\", \"name\": \"MAIN\", \"current\": \"yes\",",
     "plant.json:4: projects[0].current: must be true or false, not the string \"yes\""},
    {"out of range", "plant.json", 20, "    { \"name\": \"OPS\", \"domain\": 1, \"station\": 120 }",
     "plant.json:20: stations[2].station: must be from 1 to 99, not 120"},
    {"missing required field", "plant.json", 20, "    { \"domain\": 1, \"station\": 64 }",
     "plant.json:20: stations[2].name: the field is required but missing"},
    {"missing required top-level field", "plant.json", 8, "",
     "plant.json:1: my_station: the field is required but missing"},
    {"bad project ID: lower case", "plant.json", 6, "    { \"id\": \"p2\", \"name\": \"OTHER\" }",
     "plant.json:6: projects[1].id: a project identifier is two capital letters or digits, not \"p2\""},
    {"bad project ID: three characters", "plant.json", 6, "    { \"id\": \"P22\", \"name\": \"OTHER\" }",
     "plant.json:6: projects[1].id: a project identifier is two capital letters or digits, not \"P22\""},
    {"project ID given twice", "plant.json", 6, "    { \"id\": \"P1\", \"name\": \"OTHER\" }",
     "plant.json:6: projects[1].id: project \"P1\" is defined twice"},
    {"station of an unknown project", "plant.json", 19,
     "    { \"name\": \"FCS2\", \"domain\": 1, \"station\": 2, \"project\": \"P9\", \"tags\": \"tags/fcs2.csv\" },",
     "plant.json:19: stations[1].project: no project has the identifier \"P9\""},
    {"two current projects", "plant.json", 6, "    { \"id\": \"P2\", \"name\": \"OTHER\", \"current\": true }",
     "plant.json:3: projects: more than one project is marked \"current\": true"},
    {"duplicate key", "plant.json", 20, "    { \"name\": \"OPS\", \"domain\": 1, \"station\": 64, \"name\": \"X\" }",
     "plant.json:20: field \"name\" is given twice (first on line 20)"},
    {"JSON syntax", "plant.json", 20, "    { \"name\": \"OPS\" \"domain\": 1, \"station\": 64 }",
     "plant.json:20: JSON syntax: syntax error while parsing object - unexpected string literal; expected '}'"},
    {"name too long", "plant.json", 20, "    { \"name\": \"OPERATOR1\", \"domain\": 1, \"station\": 64 }",
     "plant.json:20: stations[2].name: \"OPERATOR1\" is longer than 8 characters"},
    {"station name that is no file name", "plant.json", 20, "    { \"name\": \"../x\", \"domain\": 1, \"station\": 64 }",
     "plant.json:20: stations[2].name: \"../x\" holds \".\": station and area names (which name their tag files) use "
     "letters, digits, \"_\" and \"-\""},
    {"duplicate station number", "plant.json", 20, "    { \"name\": \"OPS\", \"domain\": 1, \"station\": 2 }",
     "plant.json:20: stations[2].station: domain 1 station 2 is already station FCS2"},
    {"station named like an area", "plant.json", 20, "    { \"name\": \"A1\", \"domain\": 1, \"station\": 64 }",
     "plant.json:20: stations[2].name: \"A1\" is already the name of area A1 of station FCS1 (station and area "
     "names must differ: the station queries search them together)"},
    {"plant of another project", "plant.json", 20, "    { \"name\": \"OPS\", \"domain\": 1, \"station\": 64, \"plant\": \"PL2\" }",
     "plant.json:20: stations[2].plant: \"PL2\" is not a plant of project P1"},
    {"bad address", "plant.json", 20, "    { \"name\": \"OPS\", \"domain\": 1, \"station\": 64, \"addresses\": [\"10.0.0.300\"] }",
     "plant.json:20: stations[2].addresses[0]: an address is a dotted IPv4 address such as \"10.0.1.1\" or a "
     "nonzero 32-bit number, not the string \"10.0.0.300\""},
    {"one-letter type other than Y and Z", "plant.json", 10, "    { \"number\": 1, \"name\": \"X\" },",
     "plant.json:10: element_types[0].name: types 1 and 2 have a one-letter name, Y or Z (element names of those "
     "types spell the number from the third character), not \"X\""},
    {"element type numbered twice", "plant.json", 11, "    { \"number\": 1, \"name\": \"RC\" },",
     "plant.json:11: element_types[1].number: element type 1 is defined twice"},
    {"display type named like a station type", "plant.json", 15,
     "  \"display_types\": [ { \"number\": 11, \"name\": \"RC\" } ],",
     "plant.json:15: display_types[0].name: \"RC\" is already the name of station element type 3"},
    {"layout that the type does not allow", "plant.json", 18,
     "      \"tags\": \"tags/fcs1.csv\", \"items\": [ { \"type\": \"WB\", \"layout\": \"sorted\" } ] },",
     "plant.json:18: stations[0].items[0].layout: element type WB (5) is laid out \"direct\" or \"paged\", not "
     "\"sorted\""},
    {"an option of another layout", "plant.json", 18,
     "      \"tags\": \"tags/fcs1.csv\", \"items\": [ { \"type\": \"WB\", \"layout\": \"paged\", \"first\": 3 } ] },",
     "plant.json:18: stations[0].items[0].first: only direct items take \"first\""},
    {"item of an unknown type", "plant.json", 18, "      \"tags\": \"tags/fcs1.csv\", \"items\": [ { \"type\": \"QQ\" } ] },",
     "plant.json:18: stations[0].items[0].type: no element type is named \"QQ\""},
    {"tag table outside the source directory", "plant.json", 18, "      \"tags\": \"../fcs1.csv\" },",
     "plant.json:18: stations[0].tags: \"../fcs1.csv\": the file must lie inside the source's directory (no \".\" or "
     "\"..\" parts)"},
    {"tag table by absolute path", "plant.json", 18, "      \"tags\": \"/etc/passwd\" },",
     "plant.json:18: stations[0].tags: \"/etc/passwd\": the file must be named relative to the source's directory, "
     "not by an absolute path"},
    {"tag table with a drive letter", "plant.json", 18, "      \"tags\": \"C:fcs1.csv\" },",
     "plant.json:18: stations[0].tags: \"C:fcs1.csv\": a file name of a source cannot hold \":\" (no drive letters or "
     "devices)"},
    {"missing tag table", "plant.json", 18, "      \"tags\": \"tags/none.csv\" },",
     "plant.json:18: stations[0].tags: cannot read \"tags/none.csv\": no such file"},
    {"unknown own station", "plant.json", 8, "  \"my_station\": \"OPS9\",",
     "plant.json:8: my_station: no station is named \"OPS9\""},
    {"extra bytes past the record", "plant.json", 20,
     "    { \"name\": \"OPS\", \"domain\": 1, \"station\": 64, \"extra\": [ { \"offset\": 254, \"u32\": 1 } ] }",
     "plant.json:20: stations[2].extra[0]: 4 bytes at offset 254 run past the end of the 256-byte record"},
    {"wrong format version", "plant.json", 2, "  \"format\": 2,", "plant.json:2: format: must be from 1 to 1, not 2"},

    // ---- the tag tables ----
    {"bad CSV row: too few cells", "tags/fcs1.csv", 3, "FT100,Z,011101",
     "tags/fcs1.csv:3: the row has 3 cells, the header has 9"},
    {"bad CSV row: unterminated quote", "tags/fcs1.csv", 5, "ANN1,AN,00101,,\"open,,,,",
     "tags/fcs1.csv:5: a quoted cell is not closed before the end of the file"},
    {"bad CSV row: text after a quote", "tags/fcs1.csv", 3, "FT100,Z,011101,,\"a\"b,,,,",
     "tags/fcs1.csv:3: text after the closing quote of a cell"},
    {"duplicate tag", "tags/fcs1.csv", 4, "FIC100,WB,000102,,,,,,",
     "tags/fcs1.csv:4: column \"name\": tag \"FIC100\" is already defined at tags/fcs1.csv:2 (tag names are unique "
     "within a project)"},
    {"duplicate element number", "tags/fcs1.csv", 5, "ANN2,Z,011101,,,,,,",
     "tags/fcs1.csv:5: column \"element\": element 011101 of type Z is already defined at tags/fcs1.csv:3"},
    {"unknown element type", "tags/fcs1.csv", 3, "FT100,XX,011101,,,,,,",
     "tags/fcs1.csv:3: column \"type\": no element type is named \"XX\""},
    {"I/O number with a bad node", "tags/fcs1.csv", 3, "FT100,Z,331101,,,,,,",
     "tags/fcs1.csv:3: column \"element\": node 33 of \"331101\" is not 01 to 32"},
    {"I/O number with a bad unit", "tags/fcs1.csv", 3, "FT100,Z,010101,,,,,,",
     "tags/fcs1.csv:3: column \"element\": unit 0 of \"010101\" is not 1 to 8"},
    {"I/O number with a bad terminal", "tags/fcs1.csv", 3, "FT100,Z,011165,,,,,,",
     "tags/fcs1.csv:3: column \"element\": terminal 65 of \"011165\" is not 01 to 64"},
    {"paged number with a bad index", "tags/fcs1.csv", 4, "SEQ1,WB,000117,,,,,,",
     "tags/fcs1.csv:4: column \"element\": index 17 of \"000117\" is not 01 to 16"},
    {"page beyond the item's pages", "tags/fcs1.csv", 4, "SEQ1,WB,000301,,,,,,",
     "tags/fcs1.csv:4: column \"element\": page 3 is beyond the 2 pages of item WB (stations[0].items[0].pages)"},
    {"type-11 number of another station", "tags/fcs1.csv", 5, "ANN1,AN,00102,,,,,,",
     "tags/fcs1.csv:5: column \"element\": type-11 element numbers end in the station's number (1 for station "
     "FCS1), not 00102"},
    {"plain element number that is not a number", "tags/fcs1.csv", 2, "FIC100,RC,1a,PL1,FEED FLOW,m3/h,1,250.5,0",
     "tags/fcs1.csv:2: column \"element\": must be an element number from 1 to 65535, not \"1a\""},
    {"name with @", "tags/fcs1.csv", 3, "FT100@P2,Z,011101,,,,,,",
     "tags/fcs1.csv:3: column \"name\": \"FT100@P2\" holds \"@\": tags of another project are named plainly and "
     "found as NAME@P1"},
    {"name too long", "tags/fcs1.csv", 3, "FT1000000000000000,Z,011101,,,,,,",
     "tags/fcs1.csv:3: column \"name\": \"FT1000000000000000\" is longer than 16 characters"},
    {"plant of another project", "tags/fcs1.csv", 2, "FIC100,RC,1,PL2,FEED FLOW,m3/h,1,250.5,0",
     "tags/fcs1.csv:2: column \"plant\": \"PL2\" is not a plant of project P1"},
    {"unit not defined", "tags/fcs1.csv", 2, "FIC100,RC,1,PL1,FEED FLOW,kPa,1,250.5,0",
     "tags/fcs1.csv:2: column \"unit\": \"kPa\" is not a unit of project P1"},
    {"unit of a project without units", "tags/fcs2.csv", 1, "name,type,element,unit",
     "tags/fcs2.csv:2: column \"unit\": project P2 defines no units"},
    {"scale with more decimals than the decimal places", "tags/fcs1.csv", 2, "FIC100,RC,1,PL1,FEED FLOW,m3/h,1,250.55,0",
     "tags/fcs1.csv:2: column \"sh\": \"250.55\" has 2 decimals, but the decimal places are 1"},
    {"decimal places out of range", "tags/fcs1.csv", 2, "FIC100,RC,1,PL1,FEED FLOW,m3/h,12,250.5,0",
     "tags/fcs1.csv:2: column \"pv_dp\": must be from 0 to 9, not 12"},
    {"comment too long", "tags/fcs1.csv", 2, "FIC100,RC,1,PL1,FEED FLOW OF THE CRUDE UNIT 1,m3/h,1,250.5,0",
     "tags/fcs1.csv:2: column \"comment\": \"FEED FLOW OF THE CRUDE UNIT 1\" is longer than 24 characters"},
    {"unknown column", "tags/fcs1.csv", 1, "name,type,element,plant,comment,unit,pv_dp,sh,colour",
     "tags/fcs1.csv:1: column \"colour\": unknown column (known: name, type, element, plant, comment, group, "
     "instrument, unit, pv_dp, dl_dp, sv_dp, mv_dp, sh, sl, ssh, ssl, msh, msl, flags, pv_kind, raw)"},
    {"missing column", "tags/fcs2.csv", 1, "name,type,plant", "tags/fcs2.csv:1: column \"element\": the table needs this column"},
    {"column named twice", "tags/fcs2.csv", 1, "name,type,element,name", "tags/fcs2.csv:1: column \"name\": the column is named twice"},
    {"scale whose scaled value wraps 64 bits", "tags/fcs1.csv", 2, "FIC100,RC,1,PL1,FEED FLOW,m3/h,9,18446744074,0",
     "tags/fcs1.csv:2: column \"sh\": \"18446744074\" with 9 decimal places does not fit the 32-bit scale field"},
    {"scale of many digits", "tags/fcs1.csv", 2, "FIC100,RC,1,PL1,FEED FLOW,m3/h,0,12345678901234567890123,0",
     "tags/fcs1.csv:2: column \"sh\": \"12345678901234567890123\" with 0 decimal places does not fit the 32-bit scale "
     "field"},
    {"scale just beyond 32 bits", "tags/fcs1.csv", 2, "FIC100,RC,1,PL1,FEED FLOW,m3/h,1,214748364.8,0",
     "tags/fcs1.csv:2: column \"sh\": \"214748364.8\" with 1 decimal places does not fit the 32-bit scale field"},
    {"raw bytes past the record", "tags/fcs2.csv", 1, "name,type,element,raw",
     "tags/fcs2.csv:2: column \"raw\": \"127:0102\" runs past the end of the 128-byte record"},
};

// Runs the table. Each case gets a fresh source, so no fault carries over to the next, and the
// trace names the case when a check fails.
TEST(SourceErrors, EachIsNamedByFileLineAndField) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ks::MemoryFiles f = st::source_with(c.file, c.line, c.text);
        // The two cases that add a column need the row to fill it.
        if (std::string(c.what) == "unit of a project without units") {
            // A column added to the header alone would make the row too short, and that would be
            // the problem reported. So the whole table is rebuilt: the header from the case, then
            // a row with a fourth cell.
            auto lines = st::fcs2_lines();
            lines[0] = c.text;
            lines[1] = "FIC100,RC,1,kPa";
            f.put("tags/fcs2.csv", st::joined(lines));
        }
        // Converted to std::string because == on two char pointers would compare addresses, not
        // text.
        if (std::string(c.what) == "raw bytes past the record" || std::string(c.what) == "column named twice") {
            auto lines = st::fcs2_lines();
            lines[0] = c.text;
            // The record has bytes 0 to 127, so two bytes from offset 127 need byte 128 and miss
            // by one. For the repeated column the value X does not matter; it just makes the row
            // as long as the header.
            lines[1] = std::string(c.what) == "column named twice" ? "FIC100,RC,1,X" : "FIC100,RC,1,127:0102";
            f.put("tags/fcs2.csv", st::joined(lines));
        }
        std::vector<std::string> problems = st::problems_of(f);
        // A search, not a comparison of the whole list: one spoiled line can cause more than one
        // problem. A station OPS that is refused, for example, also leaves "my_station" without
        // its station.
        EXPECT_NE(std::find(problems.begin(), problems.end(), c.expected), problems.end())
            << "expected: " << c.expected << "\ngot:" << dump(problems);
    }
}

// The lowest scales still fit, with a sign and with decimals.
TEST(SourceErrors, ScalesAtTheEdgesOfTheirFieldLoad) {
    // Both rows reach the same limits by different decimals: 214748364.7 with 1 place and
    // 2.147483647 with 9 places both scale to 2147483647, and the cells after them to -2147483648.
    // The negative side goes one further than the positive, so a check on the size without the
    // sign would refuse a good row. One step more on the positive side is refused in the table
    // above.
    for (const char* row : {"FIC100,RC,1,PL1,FEED FLOW,m3/h,1,214748364.7,-214748364.8",
                            "FIC100,RC,1,PL1,FEED FLOW,m3/h,9,2.147483647,-2.147483648"}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(st::problems_of(st::source_with("tags/fcs1.csv", 2, row)), std::vector<std::string>{});
    }
}

// A raw patch of a byte the builder writes afterwards would vanish without a word: such patches
// are refused, the others are taken.
TEST(SourceErrors, RawBytesUnderTheRecordsIdentityAreRefused) {
    // One raw cell and what becomes of it.
    struct RawCase {
        // Patches separated by spaces, each a decimal offset, a colon and the bytes in
        // hexadecimal: 116:01020304 fills bytes 116 to 119.
        const char* raw;
        const char* expected;  // "" = loads
    };
    // The accepted patches sit close to the guarded fields: 62:0102 fills bytes 62 and 63, right
    // after the element number, and 72:85 is the first byte after the hash slot. The refused ones
    // include partial overlaps: 57:0102 starts before the element type but its second byte is byte
    // 58, and 64:01020304 runs into the plant number at byte 66. In a cell with two patches, the
    // one at fault alone is named.
    const RawCase kRaw[] = {
        {"72:85 116:01020304", ""},
        {"56:01 62:0102 120:ff", ""},
        {"0:41", "\"0:41\" overlaps the tag name (column \"name\") at bytes 0-15"},
        {"72:85 14:4142", "\"14:4142\" overlaps the tag name (column \"name\") at bytes 0-15"},
        {"57:0102", "\"57:0102\" overlaps the element type (column \"type\") at bytes 58-59"},
        {"61:00", "\"61:00\" overlaps the element number (column \"element\") at bytes 60-61"},
        {"64:01020304", "\"64:01020304\" overlaps the plant number (column \"plant\") at bytes 66-67"},
        {"70:01", "\"70:01\" overlaps the hash slot the library fills at bytes 68-71"},
    };
    for (const RawCase& c : kRaw) {
        SCOPED_TRACE(c.raw);
        ks::MemoryFiles f = st::source_with();
        f.put("tags/fcs2.csv", st::joined({"name,type,element,raw", std::string("FIC100,RC,1,") + c.raw}));
        // Stays empty for the patches that load. For the others the table holds just the part that
        // differs, and the place in front and the reason behind are added here.
        std::vector<std::string> want;
        if (*c.expected)
            want.push_back(std::string("tags/fcs2.csv:2: column \"raw\": ") + c.expected +
                           ", which is written after the raw bytes");
        // The whole list is compared, so an accepted patch must raise no problem and a refused one
        // exactly one.
        EXPECT_EQ(st::problems_of(f), want);
    }
    // The elements of a display type: their name is written after the raw bytes too.
    ks::MemoryFiles f = st::source_with(
        "plant.json", 15, "  \"display_types\": [ { \"number\": 11, \"name\": \"GR\", \"elements\": \"gr.csv\" } ],");
    f.put("gr.csv", "name,raw\nW1,16:41\nW2,15:41\n");
    EXPECT_EQ(st::problems_of(f), std::vector<std::string>{
                                      "gr.csv:3: column \"raw\": \"15:41\" overlaps the element name (column "
                                      "\"name\") at bytes 0-15, which is written after the raw bytes"});
}

// Inputs no engineer writes but a damaged or hostile file may hold: each gets one clear problem,
// never a crash of the reader.
TEST(SourceErrors, DeepNestingIsRefusedAtItsLimit) {
    // Gives lists inside lists, closed properly and all on one line, so depth is the sole thing
    // that can be wrong with the syntax.
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']') + "\n"; };
    ks::MemoryFiles f;
    f.put("plant.json", nested(ks::kMaxJsonDepth));
    // Exactly at the limit the text still parses, and the complaint is the next one due: the top
    // level is a list, not an object. This and limit + 1 below pin the limit from both sides.
    EXPECT_EQ(st::problems_of(f), std::vector<std::string>{"plant.json:1: must be an object, not a list"});
    // One level too many shows where the limit lies, and 50000 shows that far deeper input gets
    // the same answer. The size_t keeps both values of the list at one type.
    for (size_t depth : {ks::kMaxJsonDepth + 1, size_t{50000}}) {
        SCOPED_TRACE(depth);
        f.put("plant.json", nested(depth));
        EXPECT_EQ(st::problems_of(f),
                  std::vector<std::string>{"plant.json:1: JSON syntax: lists and objects are nested more than " +
                                           std::to_string(ks::kMaxJsonDepth) + " levels deep"});
    }
    // Objects count as levels too, and the deep value may sit anywhere in the description.
    std::string deep = "{\n  \"format\": 1,\n  \"config\": ";
    for (size_t i = 0; i < 50000; ++i) deep += "{\"a\":";
    f.put("plant.json", deep);
    EXPECT_EQ(st::problems_of(f), std::vector<std::string>{"plant.json:3: JSON syntax: lists and objects are nested "
                                                           "more than " + std::to_string(ks::kMaxJsonDepth) +
                                                           " levels deep"});
}

// A tree that was built deeper than any parse allows still goes without recursion.
TEST(SourceErrors, ADeepTreeIsFreedWithoutRecursion) {
    // Built by hand, because the parser refuses such depth. Freeing it with one nested call per
    // level would take 200000 calls on the stack and could overflow it.
    ks::Json root;
    ks::Json* v = &root;
    for (int i = 0; i < 200000; ++i) {
        v->type = i % 2 ? ks::Json::Type::Array : ks::Json::Type::Object;
        // Lists and objects alternate, starting with an object, so freeing has to cope with
        // children held in items and in members, and with a change between them at each level.
        if (i % 2) {
            v->items.emplace_back();
            // The pointer to the new child stays valid because each container gets a single
            // element and does not grow again.
            v = &v->items.back();
        } else {
            v->members.emplace_back("k", ks::Json{});
            v = &v->members.back().second;
        }
    }
    // Both objects are destroyed when the test ends, and that is the real check: the test passes
    // by surviving it. The line after shows that the move took the top member along.
    ks::Json moved = std::move(root);
    EXPECT_EQ(moved.members.size(), 1u);
}

// Sizes at which comparing each name with those before it would show: 200000 keys would need about
// 20 thousand million comparisons.
TEST(SourceErrors, RepeatsAmongManyKeysAndColumnsAreFound) {
    // One object of many keys, the last repeating an early one.
    std::string plant = "{\n";
    const int keys = 200000;
    for (int i = 0; i < keys; ++i) plant += "\"k" + std::to_string(i) + "\": 0,\n";
    plant += "\"k7\": 1\n}\n";
    ks::MemoryFiles f;
    f.put("plant.json", plant);
    EXPECT_EQ(st::problems_of(f), std::vector<std::string>{"plant.json:" + std::to_string(keys + 2) +
                                                           ": field \"k7\" is given twice (first on line 9)"});

    // A table of many columns, one of them named twice.
    std::string header = "name,type,element";
    // Three columns come first, so column cN has index N + 3: c5 is 8 and c99999 is 100002.
    for (int i = 0; i < 100000; ++i) header += ",c" + std::to_string(i);
    header += ",c5";
    ks::Problems problems;
    // The table comes back even though the header has a problem; the problem is collected in the
    // list passed in, and the lookups below can still be checked.
    ks::CsvTable t = ks::parse_csv(header + "\n", "t.csv", problems);
    EXPECT_EQ(t.column("c99999"), 100002);
    // With a name given twice, the first column is found, not the repeat at index 100003. A name
    // that is not there gives -1.
    EXPECT_EQ(t.column("c5"), 8);
    EXPECT_EQ(t.column("none"), -1);
    try {
        problems.throw_if_any();
        // Reached when throw_if_any did not throw. Without this line a repeat that went unnoticed
        // would let the test pass.
        ADD_FAILURE() << "the repeated column was not found";
    } catch (const ks::SourceError& e) {
        ASSERT_EQ(e.problems().size(), 1u);
        EXPECT_EQ(e.problems()[0].text(), "t.csv:1: column \"c5\": the column is named twice");
    }
}

// Runs two rounds with the whole list compared, so the order counts as well as the content.
TEST(SourceErrors, AllProblemsAreReportedTogether) {
    ks::MemoryFiles f = st::source_with("plant.json", 20, "    { \"name\": \"OPS\", \"domain\": 0, \"station\": 640 }");
    auto lines = st::fcs1_lines();
    // Node 99 is a fault too, but its absence from the first list shows that the tables were left
    // alone.
    lines[2] = "FT100,Z,991101,,,,,,";
    f.put("tags/fcs1.csv", st::joined(lines));
    std::vector<std::string> problems = st::problems_of(f);
    // The JSON problems, then (as the description is unsound) no tag tables are read.
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "plant.json:20: stations[2].domain: must be from 1 to 99, not 0",
                            "plant.json:20: stations[2].station: must be from 1 to 99, not 640",
                            "plant.json:8: my_station: no station is named \"OPS\"",
                        }));

    // With a sound description, every table problem comes out.
    f = st::source_with();
    lines = st::fcs1_lines();
    lines[2] = "FT100,Z,991101,,,,,,";
    lines[3] = "SEQ1,WB,000102,NOPLANT,,,,,";
    f.put("tags/fcs1.csv", st::joined(lines));
    problems = st::problems_of(f);
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "tags/fcs1.csv:3: column \"element\": node 99 of \"991101\" is not 01 to 32",
                            "tags/fcs1.csv:4: column \"plant\": \"NOPLANT\" is not a plant of project P1",
                        }));
}

// The main file itself is at fault here, before any field can be looked at. When there is no file,
// the problem has no line number.
TEST(SourceErrors, AMissingMainFileOrANonObjectIsRefused) {
    ks::MemoryFiles empty;
    EXPECT_EQ(st::problems_of(empty), std::vector<std::string>{"plant.json: cannot read the plant description: no such file"});
    ks::MemoryFiles list;
    list.put("plant.json", "[1, 2]\n");
    EXPECT_EQ(st::problems_of(list), std::vector<std::string>{"plant.json:1: must be an object, not a list"});
    ks::MemoryFiles truncated;
    truncated.put("plant.json", "{\n  \"format\": 1,\n");
    std::vector<std::string> p = st::problems_of(truncated);
    ASSERT_EQ(p.size(), 1u);
    // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
    // text begins this way. What follows is the parser's own wording and is left open.
    EXPECT_EQ(p[0].rfind("plant.json:2: JSON syntax: ", 0), 0u) << p[0];
}

TEST(SourceErrors, ProblemsNameTheFilesAsTheSourceDoes) {
    // A main file in a subdirectory: its tables are named from its directory, and problems name
    // them with the directory in front.
    ks::MemoryFiles f = st::source_with();
    ks::MemoryFiles sub;
    // Moves the whole fixture one directory down without touching the text: plant.json still says
    // "tags/fcs1.csv", which must now be found as "plant/tags/fcs1.csv".
    for (const auto& [name, text] : f.all()) sub.put("plant/" + name, text);
    auto lines = st::fcs1_lines();
    lines[2] = "FT100,XX,011101,,,,,,";
    sub.put("plant/tags/fcs1.csv", st::joined(lines));
    EXPECT_EQ(st::problems_of(sub, "plant/plant.json"),
              std::vector<std::string>{"plant/tags/fcs1.csv:3: column \"type\": no element type is named \"XX\""});
}

}  // namespace
