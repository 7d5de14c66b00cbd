// kelt against damaged and hostile input: what it prints is fit to print whatever a record or an
// argument holds; a name it cannot pass whole is refused; a damaged control block is shown,
// never followed out of its segment. The program runs as a child against a database of the
// test's own; its report printer and the library's checked accessor are also tried here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "db_fixture.h"
#include "frame.h"
#include "report.h"
#include "search.h"
#include "shm_access.h"

namespace {

namespace fs = std::filesystem;

// The kelt program beside this test program.
fs::path kelt_program() {
    fs::path self = kt::self_path();
    return self.parent_path() / (self.extension() == ".exe" ? "kelt.exe" : "kelt");
}

int run_kelt(const std::vector<std::string>& args) {
    kt::Child child(kelt_program(), args);
    return child.wait(kt::scaled_ms(60000));
}

// What a report prints, in JSON or as text.
std::string printed(const kelt::Report& r, bool as_json) {
    std::FILE* f = std::tmpfile();
    if (!f) return "";
    r.print(as_json, f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

bool has_raw_control(const std::string& s) {
    for (char c : s)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return true;
    return false;
}

TEST(KeltReport, RecordsAndArgumentsPrintEscaped) {
    // A tag name as a damaged record holds it: an escape sequence, a bell, DEL and bytes of no
    // character; and an argument of bytes that are not UTF-8 beside one that is.
    const char record[16] = {'F', 'I', 'C', 0x1B, '[', '2', 'J', 0x07, 0x7F, static_cast<char>(0xFF),
                             static_cast<char>(0xC3), 'X', 0, 'Z', 'Z', 'Z'};
    kelt::Report r;
    r.fields["record"] = kelt::field(record, sizeof record);
    r.fields["argument"] = std::string("FIC\xFF\xFE") + "\xC3\xA9" + "\x01";
    r.table("names", {"name"}).rows.push_back({std::string("T\xC2\x9B" "1")});

    EXPECT_EQ(r.fields["record"], "FIC\\x1B[2J\\x07\\x7F\\xFF\\xC3X");
    const std::string js = printed(r, true);
    nlohmann::json j = nlohmann::json::parse(js);  // well-formed JSON, whatever the bytes were
    EXPECT_EQ(j["record"], "FIC\\x1B[2J\\x07\\x7F\\xFF\\xC3X");
    EXPECT_EQ(j["argument"], "FIC\\xFF\\xFE\xC3\xA9\x01");  // JSON escapes the control character itself
    EXPECT_FALSE(has_raw_control(js));

    const std::string text = printed(r, false);
    EXPECT_NE(text.find("FIC\\x1B[2J\\x07\\x7F\\xFF\\xC3X"), std::string::npos) << text;
    EXPECT_NE(text.find("FIC\\xFF\\xFE\xC3\xA9\\x01"), std::string::npos) << text;
    EXPECT_NE(text.find("T\\xC2\\x9B1"), std::string::npos) << text;  // a C1 control
    EXPECT_FALSE(has_raw_control(text)) << text;
}

TEST(KeltReport, PrintableKeepsWhatIsUtf8) {
    struct Case {
        std::string in;
        std::string json_form, text_form;
    };
    const Case kCases[] = {
        {"degC \xC2\xB0" "C", "degC \xC2\xB0" "C", "degC \xC2\xB0" "C"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", "\\xC0\\xAF", "\\xC0\\xAF"},          // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xE2\x82", "\\xE2\\x82", "\\xE2\\x82"},          // cut short
        {"a\tb", "a\tb", "a\\x09b"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text_form);
        EXPECT_EQ(kelt::printable(c.in, false), c.json_form);
        EXPECT_EQ(kelt::printable(c.in, true), c.text_form);
    }
}

class KeltProgram : public testing::Test {
protected:
    static kb::Model model() {
        kb::Model m = kb::sample_model();
        kb::TagRecord t;
        t.name = "ABCDEFGHIJKLMNOP";  // the longest name a tag may have
        t.elem_no = 4;
        m.stations[0].tags.items[0].records.push_back(t);
        return m;
    }
    void SetUp() override {
        db_ = std::make_unique<kt::KeltDb>(model());
        ASSERT_NE(OdOpen(nullptr, 15), nullptr);
    }
    void TearDown() override {
        KeltClose(od);
        db_.reset();
    }
    std::unique_ptr<kt::KeltDb> db_;
};

TEST_F(KeltProgram, TheCheckedAccessorKeepsInsideTheSegment) {
    // The view, which may be larger than the image (Windows maps whole pages).
    const uint32_t size3 = od_segment(3).size;
    ASSERT_GE(size3, db_->built().shm[3].size());
    struct Case {
        int k;
        uint32_t offset, size;
        bool inside;
    };
    const Case kCases[] = {
        {3, 0, 256, true},           {3, size3 - 4, 4, true},      {3, size3 - 4, 5, false},
        {3, size3, 1, false},        {3, 0xFFFFFFF0u, 0x20, false}, {3, 16, 0xFFFFFFFFu, false},
        {0, 0, 1, false},            {5, 0, 1, false},             {-1, 0, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.k) + ":" + std::to_string(c.offset) + "+" + std::to_string(c.size));
        kt::mark_error();
        const void* p = OdiShmRange(c.k, c.offset, c.size);
        EXPECT_EQ(p != nullptr, c.inside);
        if (p) EXPECT_EQ(p, reinterpret_cast<const void*>(static_cast<uintptr_t>(od->Shm[3].Base) + c.offset));
        else EXPECT_EQ(kt::last_error().Code, OD_ERR_NODATA);
    }
}

// A name longer than a tag field is refused, not cut to another tag's name; arguments of any
// bytes are answered in JSON.
TEST_F(KeltProgram, NamesAreTakenWholeOrRefused) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case kCases[] = {
        {{"find", "ABCDEFGHIJKLMNOP"}, 0},
        {{"find", "ABCDEFGHIJKLMNOPQ"}, 1},
        {{"--json", "find", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}, 1},
        {{"--json", "find", "FIC\xFF\xFE"}, 1},
        {{"--json", "find", "FIC100", "\xC3\x28"}, 1},
        {{"--json", "path", "SY\xFF"}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(run_kelt(c.args), c.code);
    }
}

// A damaged control block: the listing stops where the tables leave the segment.
TEST_F(KeltProgram, FilesAndCacheSurviveADamagedControlBlock) {
    auto* b3 = reinterpret_cast<_OdtShm3PtrBlk*>(static_cast<uintptr_t>(od->Shm[3].Base));
    auto* b4 = reinterpret_cast<_OdtShm4PtrBlk*>(static_cast<uintptr_t>(od->Shm[4].Base));
    ASSERT_TRUE(b3 && b4);
    ASSERT_EQ(run_kelt({"find", "FIC100"}), 0);  // a buffer in the pool's used list
    const _OdtShm3PtrBlk good3 = *b3;
    const _OdtShm4PtrBlk good4 = *b4;
    const uint32_t used = good4.ListHead[0];
    ASSERT_NE(used, 0u);
    auto* desc = reinterpret_cast<_OdtBuffDesc*>(static_cast<uintptr_t>(od->Shm[4].Base) + used);
    const _OdtBuffDesc good_desc = *desc;

    struct Case {
        const char* what;
        const char* command;
        void (*damage)(_OdtShm3PtrBlk*, _OdtShm4PtrBlk*, _OdtBuffDesc*);
    };
    const Case kCases[] = {
        {"file headers far beyond segment 1", "files",
         [](_OdtShm3PtrBlk* s3, _OdtShm4PtrBlk*, _OdtBuffDesc*) { s3->Shm[1].HeaderCount = 0x7FFFFFFFu; }},
        {"file headers far beyond segment 2", "files",
         [](_OdtShm3PtrBlk* s3, _OdtShm4PtrBlk*, _OdtBuffDesc*) { s3->Shm[2].HeaderCount = 0xFFFFFFFFu; }},
        {"descriptors far beyond segment 4", "cache",
         [](_OdtShm3PtrBlk*, _OdtShm4PtrBlk* s4, _OdtBuffDesc*) {
             s4->BufDescOff = 0x10000000u;
             s4->BufDataOff = 0xF0000000u;
             s4->ListHead[0] = 0x10000000u;
             s4->ListHead[2] = 0x10000000u + 32u * 1000u;
         }},
        {"a buffer beyond segment 4", "cache",
         [](_OdtShm3PtrBlk*, _OdtShm4PtrBlk*, _OdtBuffDesc* d) { d->BuffPtr = 0xFFFFFF00u; }},
        {"a used list that loops, with counts of thousands of millions", "cache",
         [](_OdtShm3PtrBlk*, _OdtShm4PtrBlk* s4, _OdtBuffDesc* d) {
             s4->UsedNum = 0xFFFFFFF0u;
             d->NextPtr = s4->ListHead[0];
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        c.damage(b3, b4, desc);
        const int code = run_kelt({c.command});
        *b3 = good3;
        *b4 = good4;
        *desc = good_desc;
        // The report, or the library's refusal of the damaged database: never a crash or a hang.
        EXPECT_TRUE(code == 0 || code == 1) << code;
    }
}

// The display commands answer on a database with display files, and the tag window index
// listing stops where a damaged table leaves segment 4.
TEST(KeltDisplay, CommandsAnswerAndADamagedIndexIsShownSafely) {
    kb::Model m = kb::sample_model();
    m.projects[0].colors[0] = {0xFF0000, 0x00FF00};
    kb::Display& d = m.display;
    kb::PanelSet ps;
    ps.name = "PSET1";
    ps.tag = "FIC100";
    d.panel_sets = {ps};
    d.windows.resize(2);
    d.windows[0].graphic = "GR0001";
    d.windows[1].flags = 4;
    d.windows[1].trend_group = 1;
    d.trend_groups = {{std::vector<uint8_t>{'F', 'I', 'C'}}};
    d.func_keys[0] = {{std::vector<uint8_t>{'F', '1'}, std::vector<uint8_t>{'G', 'O'}}};
    d.consoles = {std::vector<uint8_t>{'C', '1'}};
    d.tag_window_capacity = 8;
    kt::KeltDb db(m);
    ASSERT_NE(OdOpen(nullptr, 15), nullptr);
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case kCases[] = {
        {{"class"}, 0},          {{"class", "PLANT2"}, 0},    {{"--json", "class", "2"}, 0},
        {{"class", "NOSUCH"}, 1}, {{"panel", "PSET1"}, 0},    {{"panel", "FIC100"}, 0},
        {{"panel", "XV400"}, 1},  {{"window", "1"}, 0},       {{"window", "GR0002"}, 0},
        {{"window", "%GR0002"}, 0}, {{"window", "9"}, 1},     {{"colors"}, 0},
        {{"units"}, 0},          {{"trend", "1"}, 0},         {{"trend", "%GR0002"}, 0},
        {{"trend", "2"}, 1},     {{"keys"}, 0},               {{"keys", "1"}, 0},
        {{"keys", "2"}, 1},      {{"wndindex-set", "FIC100", "3", "4"}, 0}, {{"--json", "wndindex", "FIC100"}, 0},
        {{"wndindex"}, 0},
    };
    for (const Case& c : kCases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        EXPECT_EQ(run_kelt(c.args), c.code);
    }
    auto* b4 = reinterpret_cast<_OdtShm4PtrBlk*>(static_cast<uintptr_t>(od->Shm[4].Base));
    auto* table = reinterpret_cast<int16_t*>(static_cast<uintptr_t>(od->Shm[4].Base) + b4->TagWinIdxOff);
    table[0] = 32767;  // capacity and entries in use far beyond the segment
    table[1] = 32767;
    EXPECT_EQ(run_kelt({"wndindex"}), 0);
    KeltClose(od);
}

// The list commands answer pages and refuse what the lists refuse.
TEST_F(KeltProgram, ListsAnswerAndRefuse) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case kCases[] = {
        {{"list", "FCS0101", "AI", "--page", "2"}, 0},
        {{"--json", "list", "FCS0101", "AI", "--from", "3", "--all"}, 0},
        {{"list", "0x0101", "WB"}, 0},
        {{"list", "FCS0101", "KN"}, 1},  // a type the station lacks
        {{"list", "NOSTN", "AI"}, 1},
        {{"list", "FCS0101", "AI", "--from", "70000"}, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        EXPECT_EQ(run_kelt(c.args), c.code);
    }
}

}  // namespace
