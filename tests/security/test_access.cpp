// Operation access levels as tables over the SYSEC tables: every member of the family picks its
// table, row and column as documented, with the edge cases of rows, columns, marks, consoles,
// acknowledgements and table numbers; tags and data items through the tag search.
#include <functional>

#include "security_db.h"

namespace {

using sec::error_of;
using sec::error_text;
using sec::SecurityTest;

// The level that the tables of a project hold at table k, row r, column c: a pattern that makes
// every table, row and column tell apart from its neighbours.
int pattern(int project, int k, int r, int c) { return (k * 3 + r * 5 + c * 7 + project) % 4; }

// Splits a level into two planes of 256 bytes, the high bit in the first and the low bit in the
// second, so a reader gets it back as 2 * A + B. In project 0, table 0, row 3, column 4 holds (15
// + 28) % 4 = 3, so bytes 52 and 308 are both 1.
std::vector<uint8_t> level_table(int project, int k) {
    std::vector<uint8_t> t(512, 0);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            int l = pattern(project, k, r, c);
            t[16 * r + c] = static_cast<uint8_t>(l >> 1);
            t[256 + 16 * r + c] = static_cast<uint8_t>(l & 1);
        }
    return t;
}

// Item classes (rows by the 1..16 rule): class 1 maps tag group v to v + 1, but group 3 to 6;
// class 2 maps to 0 and class 3 to 17, both read as column 0.
std::vector<uint8_t> column_map() {
    std::vector<uint8_t> t(256, 0);
    // The index g is the tag group less one, and the stored value is again counted from 1: group 4
    // sits at g = 3 and holds 4, which selects column 3. Class 2's row, bytes 16 to 31, keeps its
    // zeros.
    for (int g = 0; g < 16; ++g) t[16 * 0 + g] = static_cast<uint8_t>(g == 2 ? 6 : g + 1);  // class 1
    for (int g = 0; g < 16; ++g) t[16 * 2 + g] = 17;                                         // class 3
    return t;
}

// Builds one project's SYSEC file. The project number shifts the levels and the confirm bytes, so
// a read from the wrong project shows: confirm byte 15 is 215 in project 0 and 216 in project 1.
// The acknowledgement table is the same in both.
kb::RawFile sysec(int project, bool with_table7) {
    kb::RawFile f = sec::raw_file("SYSEC", {});
    std::vector<uint8_t> ack(256), confirm(16);
    // The XOR gives the 256 positions 256 different values, so a read from a wrong row or column
    // cannot match by chance.
    for (int i = 0; i < 256; ++i) ack[i] = static_cast<uint8_t>(i ^ 0x5A);
    for (int i = 0; i < 16; ++i) confirm[i] = static_cast<uint8_t>(200 + i + project);
    // Table 5 first: read as a level table, its plane B is the table laid out after it.
    f.items.push_back(sec::raw_item(5, 256, {ack}));
    for (int k : {0, 1, 2, 3, 7, 8}) {
        // Without this item the tag marks have to take their level from table 0, which
        // AccessWithoutTable7 checks.
        if (k == 7 && !with_table7) continue;
        f.items.push_back(sec::raw_item(k, 512, {level_table(project, k)}));
    }
    f.items.push_back(sec::raw_item(4, 256, {column_map()}));
    f.items.push_back(sec::raw_item(6, 16, {confirm}));
    return f;
}

// A mark record in which two bytes matter to these tests: OdAccessOpmkTag takes its column from
// byte 10, OdAccessOpmkSet from byte 11.
std::vector<uint8_t> mark(uint8_t b10, uint8_t b11) {
    std::vector<uint8_t> m(16, 0);
    m[10] = b10;
    m[11] = b11;
    return m;
}

kb::Model access_model(bool with_table7 = true) {
    kb::Model m = sec::security_model();
    m.projects[0].files.push_back(sysec(0, with_table7));
    m.projects[1].files.push_back(sysec(1, true));
    // Mark numbers 1 to 3 select these records in order; number 0 selects none and gives level 0.
    // The zeros and the 17 exercise column values outside 1..16.
    m.projects[0].files.push_back(sec::raw_file("OUMRK", {sec::raw_item(0, 16, {mark(4, 0), mark(0, 5), mark(16, 17)})}));
    std::vector<uint8_t> console(8, 0);
    console[0] = 3;  // column 2
    m.shm2_files.push_back(sec::raw_file("HISSEC", {sec::raw_item(0, 8, {console, console})}));
    // FIC100: security group 4, instrument 1 with items of classes 1..3; the window W-MAIN's
    // record carries group 9.
    kb::TagRecord& fic = m.stations[0].tags.items[0].records[0];
    // The 1 written at offset 64 has to equal pid.number below, since that links the tag to the
    // items PV, SV and MV.
    fic.extra = {kb::patch_u8(57, 4), kb::patch_u16(64, 1)};
    m.op_types[0].elements[0].extra = {kb::patch_u8(57, 9)};
    kb::InstGroup g;
    g.first = 1;
    g.last = 9;
    kb::Instrument pid;
    pid.name = "PID";
    pid.number = 1;
    // An item's class selects the row of the column map in table 4, so the three items reach its
    // three prepared rows.
    for (uint8_t cls : {1, 2, 3}) {
        kb::DataItem it;
        it.name = cls == 1 ? "PV" : cls == 2 ? "SV" : "MV";
        it.sec_class = cls;
        pid.items.push_back(it);
    }
    g.instruments = {pid};
    m.projects[0].inst_groups = {g};
    return m;
}

class Access : public SecurityTest {
protected:
    void SetUp() override { open(access_model()); }
};


TEST_F(Access, LevelFunctionsReadTheirTableRowAndColumn) {
    char p2[] = "P2", empty[] = "";
    struct Case {
        const char* what;
        // Filled while kCases is being built, so every call has already run when the loop starts
        // comparing.
        int got;
        int want;
    };
    // Columns count from 1, so argument 7 reads index 6, and arguments outside 1..16 read column
    // 0, as do rows outside 0..15. For Rcp1(5, 7) that is (6 + 25 + 42) % 4 = 1, and 2 in P2. Rcp2
    // goes through the map first: class 1, group 3 gives 6, so column 5 of table 3 and (9 + 35 +
    // 35) % 4 = 3, where column 0 would give 0.
    const Case kCases[] = {
        {"Rmt(3, 1)", OdAccessRmt(od, 3, 1), pattern(0, 0, 3, 0)},
        {"Rmt(3, 0) reads column 0", OdAccessRmt(od, 3, 0), pattern(0, 0, 3, 0)},
        {"Rmt(3, 17) reads column 0", OdAccessRmt(od, 3, 17), pattern(0, 0, 3, 0)},
        {"Rmt(3, 0x105) is cut to 5", OdAccessRmt(od, 3, 0x105), pattern(0, 0, 3, 4)},
        {"Rmt(15, 16)", OdAccessRmt(od, 15, 16), pattern(0, 0, 15, 15)},
        {"Rcp1(-1, 7) reads row 0", OdAccessRcp1(od, -1, 7), pattern(0, 2, 0, 6)},
        {"Rcp1(16, 7) reads row 0", OdAccessRcp1(od, 16, 7), pattern(0, 2, 0, 6)},
        {"Rcp1(5, 7)", OdAccessRcp1(od, 5, 7), pattern(0, 2, 5, 6)},
        {"MpRcp1(P2, 5, 7)", OdMpAccessRcp1(od, p2, 5, 7), pattern(1, 2, 5, 6)},
        {"MpRcp1(\"\", 5, 7)", OdMpAccessRcp1(od, empty, 5, 7), pattern(0, 2, 5, 6)},
        {"CRT(4, 1): HISSEC column 3", OdAccessCRT(od, 4, 1), pattern(0, 0, 4, 2)},
        {"CRT(4, 2): the same", OdAccessCRT(od, 4, 2), pattern(0, 0, 4, 2)},
        {"OpmkTag(6, 0)", OdAccessOpmkTag(od, 6, 0), 0},
        {"OpmkTag(6, 1): byte 10 = 4", OdAccessOpmkTag(od, 6, 1), pattern(0, 7, 6, 3)},
        {"OpmkTag(6, 2): byte 10 = 0", OdAccessOpmkTag(od, 6, 2), 0},
        {"OpmkSet(6, 1): byte 11 = 0 reads column 1", OdAccessOpmkSet(od, 6, 1), pattern(0, 8, 6, 1)},
        {"OpmkSet(6, 2): byte 11 = 5", OdAccessOpmkSet(od, 6, 2), pattern(0, 8, 6, 4)},
        {"OpmkSet(6, 3): byte 11 = 17", OdAccessOpmkSet(od, 6, 3), pattern(0, 8, 6, 0)},
        {"CrtAck(2, 3)", OdAccessCrtAck(od, 2, 3), (16 * 2 + 2) ^ 0x5A},
        {"CrtAck(2, 0) = CrtAck(2, 5)", OdAccessCrtAck(od, 2, 0), (16 * 2 + 4) ^ 0x5A},
        {"CrtAck(2, 16)", OdAccessCrtAck(od, 2, 16), (16 * 2 + 15) ^ 0x5A},
        {"Confirm(3)", OdAccessConfirm(od, 3), 202},
        {"Confirm(0) reads byte 0", OdAccessConfirm(od, 0), 200},
        {"Confirm(17) reads byte 0", OdAccessConfirm(od, 17), 200},
        {"MpConfirm(P2, 16)", OdMpAccessConfirm(od, p2, 16), 216},
        {"TblLevel(9, 5, 1)", OdAccessTblLevel(od, 9, 5, 1), pattern(0, 1, 9, 4)},
        {"TblLevel(9, 5, 8)", OdAccessTblLevel(od, 9, 5, 8), pattern(0, 8, 9, 4)},
        // Items: class 1, tag group 3 -> map value 6 -> column 5 of table 3; class 2 maps to 0
        // and class 3 to 17: both column 0.
        {"Rcp2(7, 3, 1)", OdAccessRcp2(od, 7, 3, 1), pattern(0, 3, 7, 5)},
        {"Rcp2(7, 3, 2)", OdAccessRcp2(od, 7, 3, 2), pattern(0, 3, 7, 0)},
        {"Rcp2(7, 3, 3)", OdAccessRcp2(od, 7, 3, 3), pattern(0, 3, 7, 0)},
        {"Rcp2(7, 5, 1): map value 5", OdAccessRcp2(od, 7, 5, 1), pattern(0, 3, 7, 4)},
        {"MpRcp2(null) = Rcp2", OdMpAccessRcp2(od, nullptr, 7, 3, 1), pattern(0, 3, 7, 5)},
        {"MpRcp2(P2, 7, 3, 1)", OdMpAccessRcp2(od, p2, 7, 3, 1), pattern(1, 3, 7, 5)},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST_F(Access, RefusalsOfTheFamily) {
    struct Case {
        const char* what;
        // Held as a callable so that it runs inside the loop, right before error_text() is read;
        // calls made while building the table would leave just the last error to look at.
        std::function<int()> call;
        std::string error;
    };
    // The arguments lie just outside what is accepted: consoles 1..2, aid 0..15, ack 0..16, mark
    // numbers 0..3. Tables 4 and 6 are refused although SYSEC holds items with those numbers.
    const Case kCases[] = {
        {"CRT 0", [] { return OdAccessCRT(od, 1, 0); }, error_of(OD_ERR_CRT, "<KELT> CRT not found")},
        {"CRT 3", [] { return OdAccessCRT(od, 1, 3); }, error_of(OD_ERR_CRT, "<KELT> CRT not found")},
        {"CrtAck aid 16", [] { return OdAccessCrtAck(od, 16, 1); }, error_of(OD_ERR_PARAM, "<KELT> bad aid")},
        {"CrtAck aid -1", [] { return OdAccessCrtAck(od, -1, 1); }, error_of(OD_ERR_PARAM, "<KELT> bad aid")},
        {"CrtAck ack 17", [] { return OdAccessCrtAck(od, 1, 17); }, error_of(OD_ERR_PARAM, "<KELT> bad ack")},
        {"OpmkTag 4", [] { return OdAccessOpmkTag(od, 1, 4); }, error_of(OD_ERR_PARAM, "<KELT> bad opmk number")},
        {"OpmkSet -1", [] { return OdAccessOpmkSet(od, 1, -1); }, error_of(OD_ERR_PARAM, "<KELT> bad opmk number")},
        {"TblLevel 4", [] { return OdAccessTblLevel(od, 1, 1, 4); }, error_of(OD_ERR_PARAM, "<KELT> invalid table no.")},
        {"TblLevel 6", [] { return OdAccessTblLevel(od, 1, 1, 6); }, error_of(OD_ERR_PARAM, "<KELT> invalid table no.")},
        {"TblLevel 9", [] { return OdAccessTblLevel(od, 1, 1, 9); }, error_of(OD_ERR_PARAM, "<KELT> invalid table no.")},
        {"TblLevel -1", [] { return OdAccessTblLevel(od, 1, 1, -1); }, error_of(OD_ERR_PARAM, "<KELT> invalid table no.")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(error_text(), c.error);
    }
    // Table 5 read as a level table: plane A is its 256 bytes, plane B what follows it.
    const _OdtFileHeader* h = nullptr;
    // Walks the 512-byte file headers at the start of the segment. The count and the segment must
    // use the same index.
    for (uint32_t i = 0; i < db().built().header_count[1]; ++i) {
        auto* f = reinterpret_cast<_OdtFileHeader*>(seg(1) + 512 * i);
        if (std::strncmp(f->FileID, "SYSEC", 12) == 0) h = f;
    }
    // Ends the test here if the file was not found, because h is dereferenced next.
    ASSERT_NE(h, nullptr);
    // Item offsets count from the start of the segment, not from the file's header.
    const uint8_t* t5 = seg(1) + h->Item[5].Offset;
    // Row 1 and column argument 2 give index 17. Plane A there holds 17 ^ 0x5A = 75, which alone
    // contributes 150, so a result read through table 5 is not confined to 0..3. The index 273 for
    // plane B lies past the table's own 256 bytes.
    EXPECT_EQ(OdAccessTblLevel(od, 1, 2, 5), 2 * t5[16 + 1] + t5[256 + 16 + 1]);
}

// Here the security group comes from the tag's record instead of an argument. It selects the
// column directly for a tag or window, while for an item it first passes through the class's row
// of the map in table 4.
TEST_F(Access, TagsAndItems) {
    auto tp = [](const char* name) {
        _OdtTagPlant t;
        // The name is copied without its terminator, so the zeroed struct has to supply it.
        std::memset(&t, 0, sizeof t);
        std::memcpy(t.TagName, name, std::strlen(name));
        return t;
    };
    _OdtTagPlant fic = tp("FIC100"), elem = tp("%AI0001S0101"), wnd = tp("%GR0001"), none = tp("NOSUCH");
    // Zeroed for the same reason: the copies below bring two letters and no terminator.
    _OdtNames pv{}, sv{}, xx{};
    std::memcpy(pv.Name, "PV", 2);
    std::memcpy(sv.Name, "SV", 2);
    std::memcpy(xx.Name, "XX", 2);
    struct Case {
        const char* what;
        int got, want;
    };
    // FIC100 has group 4, so row 6 of table 2 gives (6 + 30 + 21) % 4 = 1. The last two cases
    // check the -1 alone, not the recorded error.
    const Case kCases[] = {
        {"station tag: table 2, its group 4", OdAccessTag(od, 6, &fic), pattern(0, 2, 6, 3)},
        {"Tag1 alike", OdAccessTag1(od, 6, &fic), pattern(0, 2, 6, 3)},
        {"element name: the type's group 1", OdAccessTag(od, 6, &elem), pattern(0, 2, 6, 0)},
        {"window: table 1, group 9", OdAccessTag(od, 6, &wnd), pattern(0, 1, 6, 8)},
        {"item PV: class 1, group 4 -> map 4", OdAccessItem(od, 6, &fic, &pv), pattern(0, 3, 6, 3)},
        {"Item1 alike", OdAccessItem1(od, 6, &fic, &pv), pattern(0, 3, 6, 3)},
        {"item SV: class 2 maps to column 0", OdAccessItem(od, 6, &fic, &sv), pattern(0, 3, 6, 0)},
        {"item of an element name: the type's group 1 -> map 1", OdAccessItem(od, 6, &elem, &pv), pattern(0, 3, 6, 0)},
        {"no such tag", OdAccessTag(od, 6, &none), -1},
        {"no such item", OdAccessItem(od, 6, &fic, &xx), -1},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Where the current project's "SYSEC" lies is kept between calls: a reload that replaces its
// tables, and one that moves it in the file directory, answer from the new database.
TEST_F(Access, TagLevelsAfterAReloadComeFromTheNewTables) {
    _OdtTagPlant fic;
    std::memset(&fic, 0, sizeof fic);
    std::memcpy(fic.TagName, "FIC100", 6);
    _OdtNames pv{};
    std::memcpy(pv.Name, "PV", 2);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(OdAccessTag(od, 6, &fic), pattern(0, 2, 6, 3));
        EXPECT_EQ(OdAccessItem(od, 6, &fic, &pv), pattern(0, 3, 6, 3));
    }
    struct Reload {
        const char* what;
        int tables;        // the project whose pattern the current project's tables hold
        bool file_before;  // another file ahead of "SYSEC" in the directory
    };
    const Reload kReloads[] = {{"tables replaced", 2, false}, {"moved in the directory", 3, true}};
    for (const Reload& r : kReloads) {
        SCOPED_TRACE(r.what);
        kb::Model m = access_model();
        auto& files = m.projects[0].files;
        for (kb::RawFile& f : files)
            if (f.id == "SYSEC") f = sysec(r.tables, true);
        if (r.file_before) files.insert(files.begin(), sec::raw_file("XTRA", {sec::raw_item(0, 16, {mark(1, 1)})}));
        db().reload(m);
        ASSERT_TRUE(ft::eventually([&] { return OdAccessTag(od, 6, &fic) == pattern(r.tables, 2, 6, 3); }));
        EXPECT_EQ(OdAccessItem(od, 6, &fic, &pv), pattern(r.tables, 3, 6, 3));
        EXPECT_EQ(OdAccessRcp1(od, 5, 7), pattern(r.tables, 2, 5, 6));
    }
}

// Project 0 lacks table 7 here, while project 1 keeps it.
class AccessWithoutTable7 : public SecurityTest {
protected:
    void SetUp() override { open(access_model(false)); }
};

TEST_F(AccessWithoutTable7, MarksFallBackOnTable0) {
    // The two tables differ at this place, so the fallback is visible: table 0 gives (30 + 21) % 4
    // = 3, table 7 would give 72 % 4 = 0.
    EXPECT_EQ(OdAccessOpmkTag(od, 6, 1), pattern(0, 0, 6, 3));
    EXPECT_EQ(OdAccessOpmkSet(od, 6, 2), pattern(0, 8, 6, 4)) << "table 8 is there";
    // Asking for table 7 by number does not fall back. The number itself is valid, so the error is
    // OD_ERR_NODATA and not the OD_ERR_PARAM that tables 4, 6 and 9 get.
    EXPECT_EQ(OdAccessTblLevel(od, 1, 1, 7), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> invalid DB"));
}

// Every level function of the family refuses a closed library, each with the project error:
// a level read without an open database would come from a table of no database.
TEST_F(Access, EveryLevelFunctionRefusesAClosedProject) {
    KeltClose(od);
    char p2[] = "P2";
    _OdtTagPlant tag{};
    std::memcpy(tag.TagName, "FIC100", 6);
    _OdtNames item{};
    std::memcpy(item.Name, "PV", 2);
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* error;
    };
    const Case kCases[] = {
        {"OdAccessCRT", [] { return OdAccessCRT(od, 4, 1); }, "<KELT> Non-current project"},
        {"OdAccessRmt", [] { return OdAccessRmt(od, 3, 1); }, "<KELT> Non-current project"},
        {"OdAccessRcp1", [] { return OdAccessRcp1(od, 5, 7); }, "<KELT> Non project"},
        {"OdMpAccessRcp1", [&] { return OdMpAccessRcp1(od, p2, 5, 7); }, "<KELT> Non project"},
        {"OdAccessOpmkTag", [] { return OdAccessOpmkTag(od, 6, 1); }, "<KELT> Not project"},
        {"OdAccessOpmkSet", [] { return OdAccessOpmkSet(od, 6, 2); }, "<KELT> Not project"},
        {"OdAccessCrtAck", [] { return OdAccessCrtAck(od, 2, 3); }, "<KELT> Not project"},
        {"OdAccessConfirm", [] { return OdAccessConfirm(od, 3); }, "<KELT> Non-current project"},
        {"OdMpAccessConfirm", [&] { return OdMpAccessConfirm(od, p2, 3); }, "<KELT> Non-current project"},
        {"OdAccessTblLevel", [] { return OdAccessTblLevel(od, 9, 5, 1); }, "<KELT> Non-current project"},
        {"OdAccessTag", [&] { return OdAccessTag(od, 1, &tag); }, "<KELT> not project"},
        {"OdAccessTag1", [&] { return OdAccessTag1(od, 1, &tag); }, "<KELT> not project"},
        {"OdAccessItem", [&] { return OdAccessItem(od, 1, &tag, &item); }, "<KELT> not project"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        sec::mark_error();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(error_text(), error_of(OD_ERR_PROJECT, c.error));
    }
}

}  // namespace
