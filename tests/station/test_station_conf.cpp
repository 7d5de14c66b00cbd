// Station configuration: the station lists and their buffer rules, station and plant names,
// and the element types of a station (with the paged count read from its tag file on disk) or
// of the operator-station database.
#include <vector>

#include "station_db.h"
#include "station_internal.h"

namespace {

using st::error_of;
using st::error_text;
using st::last_error;
using st::StationTest;

// Checks the list, name and element-type queries against small models that each test adjusts
// before opening. Most tests run a table of cases through one function. Output buffers are first
// filled with 0xA5, so that an entry the call did not write can be told from one it wrote as
// zeros. Element types are turned into a comparable and printable form, and some tests then change
// the live segments or the tag file to reach states that the model does not build.
kb::Station station(const std::string& name, uint16_t stn_no, const std::string& pjt = "") {
    kb::Station s;
    s.name = name;
    s.stn_no = stn_no;
    s.pjt_id = pjt;
    s.tags.present = false;
    return s;
}

// The entries a call wrote, as "name/stn" strings; `mark` fills what was not written.
std::vector<std::string> listed(const std::vector<_OdtStnConf>& out) {
    // The caller must have filled the buffer with 0xA5 beforehand. Reading stops at the first
    // entry whose name still starts with that byte, so anything written after a gap would not be
    // listed.
    std::vector<std::string> v;
    for (const _OdtStnConf& c : out) {
        if (static_cast<uint8_t>(c.StnName[0]) == 0xA5) break;
        v.push_back(st::text(c.StnName, 8) + "/" + std::to_string(c.StnNo));
    }
    return v;
}

TEST_F(StationTest, StationListBufferRules) {
    open();  // FCS0101, FCS0102, HIS0164
    using V = std::vector<std::string>;
    // The numbers are printed in decimal: 0x0101 is 257, 0x0102 is 258 and 0x0140 is 320.
    const V all = {"FCS0101/257", "FCS0102/258", "HIS0164/320"};
    struct Case {
        int start, size, rc;
        V want;
    };
    // An entry takes 10 bytes, so 39 bytes hold three and 9 bytes hold none, which is still a
    // success. The room is compared with the total number of stations and not with those left
    // after the start: from 1, 30 bytes are accepted although two stations remain, while 40 bytes
    // are refused even from 0. A start equal to the number of stations is refused too.
    const std::vector<Case> cases = {
        {0, 30, 0, all},
        {0, 39, 0, all},  // whole entries only
        {1, 20, 0, {all[1], all[2]}},
        {2, 20, 0, {all[2]}},  // room for two, one station left: writes one
        {1, 30, 0, {all[1], all[2]}},
        {0, 9, 0, {}},
        {0, 40, -1, {}},  // room for more than there are stations
        {-1, 10, -1, {}},
        {3, 10, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "/" + std::to_string(c.size));
        std::vector<_OdtStnConf> out(8);
        std::memset(out.data(), 0xA5, out.size() * sizeof out[0]);
        ASSERT_EQ(OdStnConf(od, c.start, out.data(), c.size), c.rc);
        EXPECT_EQ(listed(out), c.want);
        if (c.rc) {
            EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> bad dtn or buffer size"));
        }
    }
}

TEST_F(StationTest, StationListOfOneStationRefusesRoomForTwo) {
    kb::Model m = kb::sample_model();
    m.stations.resize(1);
    // The station that the sample uses as its own, HIS0164, has just been cut off, so the
    // remaining one takes that role.
    m.my_stn_no = 0x0101;
    open(m);
    _OdtStnConf out[2];
    EXPECT_EQ(OdStnConf(od, 0, out, sizeof out), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> bad dtn or buffer size"));
    EXPECT_EQ(OdStnConf(od, 0, out, 10), 0);
    EXPECT_EQ(st::text(out[0].StnName, 8), "FCS0101");
}

TEST_F(StationTest, StationListOfAProject) {
    kb::Model m = kb::sample_model();
    m.projects[0].id = "P1";
    m.force_multipjt = true;
    m.stations[0].pjt_id = "P1";
    m.stations[1].pjt_id = "q2";
    m.stations.push_back(station("X1", 0x0201, "Q2"));
    m.stations.push_back(station("X2", 0x0202, "P1"));
    open(m);  // FCS0101 P1, FCS0102 q2, HIS0164 -, X1 Q2, X2 P1
    using V = std::vector<std::string>;
    struct Case {
        const char* pjt;
        int start, size, rc;
        V want;
        const char* error;
    };
    // The start counts records of the whole table and not matches: from 2, Q2 skips FCS0102 at
    // index 1 and finds X1 at index 3. Two characters of the project are compared, so Q2xyz equals
    // Q2. Unlike OdStnConf, this call accepts room for more stations than exist and a start beyond
    // the end. HIS0164 has no project and appears in none of these lists.
    const std::vector<Case> cases = {
        {nullptr, 0, 80, 0, {"FCS0101/257", "X2/514"}, nullptr},  // the current project
        {"", 0, 80, 0, {"FCS0101/257", "X2/514"}, nullptr},
        {"p1", 0, 80, 0, {"FCS0101/257", "X2/514"}, nullptr},
        {"Q2", 0, 80, 0, {"FCS0102/258", "X1/513"}, nullptr},  // case-insensitive
        {"Q2xyz", 0, 80, 0, {"FCS0102/258", "X1/513"}, nullptr},
        {"Q2", 2, 80, 0, {"X1/513"}, nullptr},
        {"Q2", 0, 19, 0, {"FCS0102/258"}, nullptr},
        {"ZZ", 0, 80, 0, {}, nullptr},
        {"Q2", 5, 80, 0, {}, nullptr},  // beyond the last record: nothing written
        {"Q2", 1000, 80, 0, {}, nullptr},
        {"Q2", -1, 80, -1, {}, "<KELT> bad data"},
        {"Q2", 0, -1, -1, {}, "<KELT> bad data"},
    };
    for (const Case& c : cases) {
        // A std::string must not be built from a null pointer, so the null project gets a label of
        // its own.
        SCOPED_TRACE(std::string(c.pjt ? c.pjt : "(null)") + "/" + std::to_string(c.start) + "/" +
                     std::to_string(c.size));
        std::vector<_OdtStnConf> out(8);
        std::memset(out.data(), 0xA5, out.size() * sizeof out[0]);
        ASSERT_EQ(OdMpStnConf(od, c.pjt, c.start, out.data(), c.size), c.rc);
        EXPECT_EQ(listed(out), c.want);
        if (c.error) {
            EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, c.error));
        }
    }
    // The size and project are valid here, so the null buffer alone causes the refusal.
    EXPECT_EQ(OdMpStnConf(od, "P1", 0, nullptr, 80), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> bad data"));
}

TEST_F(StationTest, StationAndPlantNames) {
    kb::Model m = kb::sample_model();
    kb::Station ghost = station("", 0x0301);  // a record not in use
    // The plant name is stored in the record, but the record has no station name, so .PLGHOST must
    // not find it.
    ghost.plant = "GHOST";
    m.stations.push_back(ghost);
    open(m);
    struct Case {
        const char* name;
        int rc;
        uint32_t code;
        const char* error;
    };
    // The prefix is matched with its case, and the rest must equal a whole name: PLANT is too
    // short and PLANT1XY too long for PLANT1. An empty name is accepted after .PL but not after
    // .SN.
    const Case cases[] = {
        {".SNFCS0101", 0, 0, nullptr},
        {".SNFCS0102", 0, 0, nullptr},
        {".SNHIS0164", -1, OD_ERR_STATION, "<KELT> StnName = HIS0164"},  // no tag file
        {".SN", -1, OD_ERR_STATION, "<KELT> StnName = "},
        {".PL", 0, 0, nullptr},
        {".PLPLANT1", 0, 0, nullptr},
        {".PLPLANT2", 0, 0, nullptr},
        {".PLPLANT", -1, OD_ERR_PLANT, "pltno > Number"},
        {".PLPLANT1XY", -1, OD_ERR_PLANT, "pltno > Number"},
        {".PLGHOST", -1, OD_ERR_PLANT, "pltno > Number"},
        {"FCS0101", -1, OD_ERR_PARAM, "<KELT> bad station"},
        {".sn FCS0101", -1, OD_ERR_PARAM, "<KELT> bad station"},
        {"", -1, OD_ERR_PARAM, "<KELT> bad station"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases in a row expect the same text. Without the mark, a call that failed but
        // recorded nothing would pass on the error left by the case before.
        st::mark_error();
        ASSERT_EQ(OdStnPlant(od, c.name), c.rc);
        if (c.rc) {
            EXPECT_EQ(error_text(), error_of(c.code, c.error));
        }
    }
    EXPECT_EQ(OdStnPlant(od, nullptr), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> bad station"));
}

// A copy of one _OdtElemInf with the name as a string, so that whole vectors can be compared with
// one EXPECT_EQ.
struct Elem {
    std::string name;
    uint8_t paged, byte3, e1, e2;
    uint16_t count;
};
Elem elem(const _OdtElemInf& e) { return {st::text(e.Name, 2), e.Paged, e.Byte3, e.E1, e.E2, e.Count}; }
bool operator==(const Elem& a, const Elem& b) {
    return a.name == b.name && a.paged == b.paged && a.byte3 == b.byte3 && a.e1 == b.e1 && a.e2 == b.e2 &&
           a.count == b.count;
}
// GoogleTest finds this overload through the namespace of Elem, so it must stay beside the type.
// The casts to int matter because a uint8_t would be streamed as a character.
void PrintTo(const Elem& e, std::ostream* os) {
    *os << e.name << " " << int(e.paged) << " " << int(e.byte3) << " E1=" << int(e.e1) << " E2=" << int(e.e2)
        << " n=" << e.count;
}

// Reads 16 entries of 8 bytes. The 0xA5 fill makes an entry that the call skipped differ from the
// zeroed ones expected after the last type. EXPECT_EQ is used because the ASSERT macros cannot
// stand in a function that returns a value.
std::vector<Elem> station_types(uint16_t stn, uint8_t area = 0) {
    _OdtStnArea sa{stn, area, 0};
    _OdtElemInf out[16];
    std::memset(out, 0xA5, sizeof out);
    EXPECT_EQ(OdElemInf(od, &sa, out, sizeof out), 0) << error_text();
    std::vector<Elem> v;
    for (const _OdtElemInf& e : out) v.push_back(elem(e));
    return v;
}

// The sample station FCS0101: AI direct (elements 1..36), Y sorted (3 tags and 2 empty
// records), WB paged, DO direct.
std::vector<Elem> sample_types(uint16_t wb_count, uint8_t e1 = 2) {
    // Y counts its empty records as well, 3 + 2 = 5. The paging mark of WB is 0 because it is
    // cleared once the paged count has been made.
    std::vector<Elem> v = {
        {"AI", 0, 1, e1, 20, 36}, {"Y", 0, 0, e1, 1, 5}, {"WB", 0, 0, e1, 5, wb_count}, {"DO", 0, 1, e1, 21, 2}};
    v.resize(16, Elem{"", 0, 0, 0, 0, 0});
    return v;
}

TEST_F(StationTest, ElementTypesOfAStation) {
    kb::Model m = kb::sample_model();
    // Item 2 is WB, and a page holds 16 elements, so 7 pages must be reported as 112.
    m.stations[0].tags.items[2].pages = 7;
    m.stations[1].e1 = 3;
    kb::Area& a1 = m.stations[0].areas[0];
    a1.tags = kb::TagFile{};
    kb::TagItem ai;
    ai.type = "AI";
    ai.records.resize(2);
    ai.records[0].name = "AR100";
    ai.records[0].elem_no = 1;
    ai.records[1].name = "AR101";
    ai.records[1].elem_no = 2;
    a1.tags.items = {ai};
    open(m);

    EXPECT_EQ(station_types(0x0101), sample_types(112)) << "7 pages of 16 elements";
    std::vector<Elem> f2 = {{"AI", 0, 1, 3, 20, 2}, {"KN", 0, 0, 3, 11, 2}};
    f2.resize(16, Elem{"", 0, 0, 0, 0, 0});
    EXPECT_EQ(station_types(0x0102), f2) << "the station's own E1";
    std::vector<Elem> area = {{"AI", 0, 1, 2, 20, 2}};
    area.resize(16, Elem{"", 0, 0, 0, 0, 0});
    EXPECT_EQ(station_types(0x0101, 1), area) << "an area with a tag file of its own";

    // An undefined slot keeps its raw identity and the low 16 bits of its count; slots after
    // the sixteenth are never reported.
    _OdtFileHeader* copy = reinterpret_cast<_OdtFileHeader*>(seg(4) + list_entry(0)->TFHeaderPtr);
    // The first type byte is 0, which makes the slot undefined. Its bytes 7 and 8 still come out
    // as Paged and Byte3, E1 and E2 are 0, and the count 0x10005 is cut to 5.
    copy->Item[4] = _OdtItemDesc{{0, 'Z', 7, 8}, 0, 0x10005, {}};
    copy->Item[16] = copy->Item[0];
    std::vector<Elem> want = sample_types(112);
    want[4] = {"", 7, 8, 0, 0, 5};
    EXPECT_EQ(station_types(0x0101), want);

    // The station exists but has no area 3, and this is reported as a station error.
    _OdtStnArea sa{0x0101, 3, 0};
    _OdtElemInf out[16];
    EXPECT_EQ(OdElemInf(od, &sa, out, sizeof out), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_STATION, "<KELT> StnNo or AreaNo missing"));
}

// The count of a paged type comes from the template record of the tag file on disk; every
// failure on the way leaves it at 0 and records nothing.
TEST_F(StationTest, PagedCountFromTheTagFile) {
    kb::Model m = kb::sample_model();
    m.stations[0].tags.items[2].pages = 7;
    m.stations[1].tags.items.push_back(m.stations[0].tags.items[2]);  // WB as item 2 there too
    // The station keeps its tag data in segment 4 but has no file on disk, so its types are found
    // while the page count is not.
    m.stations[1].tags.write_file = false;
    open(m);
    _OdtFileHeader* copy = reinterpret_cast<_OdtFileHeader*>(seg(4) + list_entry(0)->TFHeaderPtr);
    const _OdtFileHeader good = *copy;
    const std::string file = db().tag_file("FCS0101").string();
    struct Case {
        const char* what;
        std::function<void()> change;
        uint16_t stn;
        uint16_t want;
    };
    // The offset in the segment's copy says where the template record lies in the file. With
    // ItemNumber 2, WB at index 2 is still reported as a type but gets no paged count, while
    // 0xFFFF is limited and changes nothing. The copy is restored after each case but the file is
    // not, so the case that rewrites the file must stay last.
    const std::vector<Case> cases = {
        {"as built", [] {}, 0x0101, 112},
        {"no tag file on disk", [] {}, 0x0102, 0},
        {"the copy's WB offset is 0", [&] { copy->Item[2].Offset = 0; }, 0x0101, 0},
        {"the copy's WB offset past the file end", [&] { copy->Item[2].Offset = 1u << 20; }, 0x0101, 0},
        {"WB not among the copy's items", [&] { copy->ItemNumber = 2; }, 0x0101, 0},
        {"the copy's item count beyond the header", [&] { copy->ItemNumber = 0xFFFF; }, 0x0101, 112},
        {"a page count kept to 16 bits",
         [&] {
             std::FILE* f = std::fopen(file.c_str(), "r+b");
             ASSERT_NE(f, nullptr);
             uint32_t pages = 0x1001;
             // The page count is the 4-byte value at byte 60 of the template record. 0x1001 pages
             // of 16 elements make 0x10010, of which 0x0010 remains in 16 bits.
             std::fseek(f, static_cast<long>(copy->Item[2].Offset + 60), SEEK_SET);
             std::fwrite(&pages, 4, 1, f);
             std::fclose(f);
         },
         0x0101, 0x0010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        st::mark_error();
        std::vector<Elem> types = station_types(c.stn);
        EXPECT_EQ(types[2].name, "WB");
        EXPECT_EQ(types[2].e2, 5);
        EXPECT_EQ(types[2].paged, 0) << "cleared once the paged count was computed";
        EXPECT_EQ(types[2].count, c.want);
        EXPECT_EQ(last_error().Code, 0xDEADBEEFu) << "nothing recorded";
        *copy = good;
    }
}

TEST_F(StationTest, PagingNeedsElementTypeFive) {
    kb::Model m = kb::sample_model();
    // Other types are not paged through the file, so the count of 3 comes straight from the item.
    m.elem_types[1].e2 = 6;  // WB is no longer type 5
    open(m);
    std::vector<Elem> v = station_types(0x0101);
    EXPECT_EQ(v[2], (Elem{"WB", 1, 0, 2, 6, 3})) << "the item's own count, its paging mark kept";
}

TEST_F(StationTest, ElementTypesOfTheOperatorStation) {
    kb::Model m = kb::sample_model();
    m.op_types[0].b58 = 7;
    kb::OpType wide;  // makes "OPOP" longer than the buffer
    // E2 is also the record's position in the file, so this type lands in entry 200, past the 128
    // entries that 1024 bytes can hold.
    wide.e2 = 200;
    wide.name = "WD";
    m.op_types.push_back(wide);
    open(m);
    // An undefined record still gives its bytes 58 and 59.
    _OdtFileHeader* opop = header(2, "OPOP");
    auto* rec1 = reinterpret_cast<_OdtOpOpRec*>(seg(2) + opop->Item[0].Offset) + 1;
    rec1->E1 = 9;
    rec1->E2 = 8;

    // A null pointer and a station number of 0 both select the operator station; the area number 1
    // has no effect.
    for (bool null_sa : {true, false}) {
        SCOPED_TRACE(null_sa ? "no station" : "station 0");
        // One entry more than the 1024 bytes passed to the call, kept as a guard behind the
        // buffer.
        std::vector<_OdtElemInf> out(129);
        std::memset(out.data(), 0xA5, out.size() * sizeof out[0]);
        _OdtStnArea sa{0, 1, 0};
        ASSERT_EQ(OdElemInf(od, null_sa ? nullptr : &sa, out.data(), 1024), 0) << error_text();
        EXPECT_EQ(elem(out[0]), (Elem{"", 0, 0, 0, 0, 0}));
        EXPECT_EQ(elem(out[1]), (Elem{"", 0, 0, 9, 8, 0}));
        EXPECT_EQ(elem(out[3]), (Elem{"GR", 0, 1, 7, 3, 2}));
        EXPECT_EQ(elem(out[4]), (Elem{"TG", 0, 1, 0, 4, 0}));
        EXPECT_EQ(elem(out[127]), (Elem{"", 0, 0, 0, 0, 0}));
        EXPECT_EQ(out[128].Name[0], static_cast<char>(0xA5)) << "nothing written past the buffer";
    }
    // A larger buffer takes more of the file.
    std::vector<_OdtElemInf> out(256);
    // The size is 256 * 8 = 2048 bytes, which reaches entry 200.
    ASSERT_EQ(OdElemInf(od, nullptr, out.data(), static_cast<int>(out.size() * sizeof out[0])), 0);
    EXPECT_EQ(elem(out[200]), (Elem{"WD", 0, 1, 0, 200, 0}));
}

}  // namespace
