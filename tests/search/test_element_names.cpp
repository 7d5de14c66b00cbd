// Element names ("%" or "." + type + number + station suffix): the number formats of the
// element types, the station suffix, the type-specific adjustments, the operator-display types,
// and the names written back by OdiSysElemName and OdiCompleteTagName.
#include <functional>

#include "display.h"
#include "items.h"
#include "security.h"
#include "search_db.h"

namespace {

using kb::ItemLayout;
using st::Found;
using st::item;
using st::last_error;
using st::mark_error;
using st::SearchTest;
using st::tag;

kb::Station station_with(const std::string& name, uint16_t no, std::vector<kb::TagItem> items, uint32_t code = 0x00020000) {
    kb::Station s = st::station(name, no);
    s.stn_code = code;
    s.tags.items = std::move(items);
    return s;
}

// The sample plant and a station for each element-type form.
kb::Model element_plant() {
    kb::Model m = kb::sample_model();
    m.elem_types.push_back({12, "RT", 2, 0, true, {}});
    m.elem_types.push_back({41, "FF", 2, 0, true, {}});
    m.elem_types.push_back({72, "TA", 2, 0, true, {}});
    m.elem_types.push_back({73, "TB", 2, 0, true, {}});
    m.elem_types.push_back({75, "TE", 2, 0, true, {}});
    m.elem_types.push_back({79, "CL", 2, 0, true, {}});
    m.elem_types.push_back({83, "XA", 2, 0, true, {}});
    kb::OpType pn;
    pn.e2 = 12;  // an operator-display type whose elements take no number
    pn.name = "PN";
    m.op_types.push_back(pn);

    kb::Station& f1 = m.stations[0];  // FCS0101
    // Paged "WB" with 12 pages; records with names beginning with "." (one with a placeholder
    // for its number at 19); a type-41 record with its complete name.
    f1.tags.items[2].pages = 12;
    kb::TagRecord placeholder = tag(".AI", 6);
    placeholder.extra = {kb::patch_text(16, "%AInnnn")};
    for (kb::TagRecord t : {tag(".AI", 4), tag(".XYZ1234", 5), placeholder}) f1.tags.items[0].records.push_back(t);
    f1.tags.items.push_back(item("FF", ItemLayout::Direct, {tag("%FF0007", 7)}));
    // Type 12 on area 3 only: found by the second try with the area of the suffix.
    kb::Area a3;
    a3.name = "AREA3";
    a3.area_no = 3;
    a3.tags.present = true;
    a3.tags.items = {item("RT", ItemLayout::Direct, {tag("RT-A3", 1)})};
    f1.areas.push_back(a3);
    // Type 11 numbers are number * 100 + station.
    m.stations[1].tags.items[1].records = {tag("KN-LOOP1", 102), tag("KN-LOOP2", 202)};

    kb::Station tm = station_with("FCS0103", 0x0103, {item("TA", ItemLayout::Direct, {tag("TA-4", 4), tag("TA-5", 5)})});
    tm.type_map_mode = 2;
    kb::Station pf = station_with("FCS0104", 0x0104, {item("TE", ItemLayout::Direct, {tag("TE-1", 1), tag("TE-18", 18)})});
    pf.page_flag = 1;
    m.stations.push_back(tm);
    m.stations.push_back(pf);
    // Type 79 by station class.
    m.stations.push_back(station_with("FCS0105", 0x0105, {}, 0x00020000));  // sc1 0: the type record
    m.stations.push_back(station_with("FCS0106", 0x0106, {item("CL", ItemLayout::Direct, {tag("CL-2", 2)})}, 0x04020000));
    m.stations.push_back(station_with("FCS0107", 0x0107, {}, 0x00050000));  // sc0 5
    m.stations.push_back(station_with("FCS0108", 0x0108, {}, 0x10020000));  // sc1 16
    m.stations.push_back(station_with("FCS0109", 0x0109, {item("CL", ItemLayout::Direct, {tag("CL-9", 1)})}, 0x00020300));
    return m;
}

struct Case {
    const char* name;
    const char* record;  // the record's name; null: not found
    uint16_t stn;
    uint8_t area;
    uint8_t e2;
    uint16_t elem;
    const char* error = nullptr;  // the error recorded when not found (null: not checked)
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    Found f = st::search(c.name);
    EXPECT_TRUE(f.sem_released);
    if (!c.record) {
        EXPECT_FALSE(f.found) << f.name();
        if (c.error) {
            EXPECT_EQ(f.text, c.error);
        }
    } else {
        ASSERT_TRUE(f.found) << f.text;
        EXPECT_EQ(f.name(), c.record);
    }
    EXPECT_EQ(f.elem.StnNo, c.stn);
    EXPECT_EQ(f.elem.AreaNo, c.area);
    EXPECT_EQ(f.elem.E2, c.e2);
    EXPECT_EQ(f.elem.ElemNo, c.elem);
}

TEST_F(SearchTest, NodeUnitSlotTerminalNumbers) {
    open(element_plant());
    const Case cases[] = {
        {"%Y011106S0101", "PI010", 0x0101, 0, 1, 5},
        {"%Y012103S0101", "PI011", 0x0101, 0, 1, 0x0102},
        {"%Y021201S0101", "PI012", 0x0101, 0, 1, 0x0840},
        {".Y021201S0101", "PI012", 0x0101, 0, 1, 0x0840},
        {"%Y321464S0101", nullptr, 0x0101, 0, 1, 63743, "<KELT> ElemNo not found."},
        {"%Y331106S0101", nullptr, 0, 0, 1, 0, "<KELT> (node) 331106S0101"},
        {"%Y001106S0101", nullptr, 0, 0, 1, 0, "<KELT> (node) 001106S0101"},
        {"%Y019106S0101", nullptr, 0, 0, 1, 0, "<KELT> (unit) 019106S0101"},
        {"%Y010106S0101", nullptr, 0, 0, 1, 0, "<KELT> (unit) 010106S0101"},
        {"%Y011506S0101", nullptr, 0, 0, 1, 0, "<KELT> (slot) 011506S0101"},
        {"%Y011165S0101", nullptr, 0, 0, 1, 0, "<KELT> (term) 011165S0101"},
        {"%Y011100S0101", nullptr, 0, 0, 1, 0, "<KELT> (term) 011100S0101"},
        {"%Y0111", nullptr, 0, 0, 1, 0, "<KELT> (term) 0111"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(SearchTest, PagedNumbers) {
    open(element_plant());
    const Case cases[] = {
        {"%WB000103S0101", "WB-PUMP1", 0x0101, 0, 5, 3},
        {"%WB000102S0101", "%WB000102", 0x0101, 0, 5, 2},  // not defined: the page's template
        {"%WB000204S0101", "WB-PUMP2", 0x0101, 0, 5, 20},
        {"%WB001216S0101", "%WB001216", 0x0101, 0, 5, 192},
        {"%WB000117S0101", nullptr, 0, 0, 5, 0, "<KELT> Tag: 000117S0101"},
        {"%WB000100S0101", nullptr, 0, 0, 5, 0, "<KELT> Tag: 000100S0101"},
        {"%WB409601S0101", nullptr, 0, 0, 5, 0, "<KELT> Tag: 409601S0101"},
        {"%WB409501S0101", nullptr, 0x0101, 0, 5, 65505},  // a page beyond the item's 12
    };
    for (const Case& c : cases) check(c);
}

TEST_F(SearchTest, NumbersWithTheStationInThem) {
    kb::Model m = element_plant();
    m.my_stn_no = 0x0140;  // domain 1
    open(m);
    const Case cases[] = {
        // Five digits: the element number as written, the station from its last two digits;
        // after the search the station is the suffix's (none here).
        {"%KN00102", "KN-LOOP1", 0x0100, 0, 11, 102},
        {"%KN00202", "KN-LOOP2", 0x0100, 0, 11, 202},
        // A short number within the suffix's station.
        {"%KN001S0102", "KN-LOOP1", 0x0102, 0, 11, 102},
        {"%KN002S0102", "KN-LOOP2", 0x0102, 0, 11, 202},
        // Four digits: refused.
        {"%KN0010S0102", nullptr, 0x0102, 0, 11, 10, "<KELT> Tag: 0010S0102"},
        {"%KN001", nullptr, 0x0100, 0, 11, 100},
    };
    for (const Case& c : cases) check(c);
}

// Element numbers are 16 bits: a number that does not fit names no element, however many digits
// it has, and is not cut to one that does.
TEST_F(SearchTest, NumbersThatDoNotFitAreRefused) {
    kb::Model m = element_plant();
    m.my_stn_no = 0x0140;  // domain 1
    open(m);
    const Case cases[] = {
        {"%AI65535S0101", nullptr, 0x0101, 0, 20, 65535, "<KELT> ElemNo > Number"},  // fits; not in the item
        {"%AI65537S0101", nullptr, 0, 0, 20, 0, "<KELT> Tag: 65537S0101"},           // would be element 1
        {"%AI1179684S0101", nullptr, 0, 0, 20, 0, "<KELT> Tag: 1179684S0101"},       // would be element 36
        {"%AI9999999999999", nullptr, 0, 0, 20, 0, "<KELT> Tag: 9999999999999"},
        {"%KN65637", nullptr, 0, 0, 11, 0, "<KELT> Tag: 65637"},
        {"%KN656S0102", nullptr, 0x0102, 0, 11, 656, "<KELT> Tag: 656S0102"},  // 656 * 100 + 2
        {"%GR65537", nullptr, 0, 0, 3, 0, "<KELT> Tag: 65537"},                // would be GR0001
    };
    for (const Case& c : cases) check(c);
}

TEST_F(SearchTest, StationSuffix) {
    open(element_plant());
    const Case cases[] = {
        {"%AI0001S0101", "FIC100", 0x0101, 0, 20, 1},
        {"%AI0036S0101", "LIC300", 0x0101, 0, 20, 36},
        {"%AI0002S0102", "FI600", 0x0102, 0, 20, 2},
        {"%AI0001S01", nullptr, 0x0100, 0, 20, 1},      // S and two digits: the domain only
        {"%AI0001S010", nullptr, 0x0100, 0, 20, 1},
        {"%AI0001S010102", nullptr, 0x0101, 2, 20, 1},  // and the area
        {"%AI0001", nullptr, 0, 0, 20, 1},
        // Type 12: not on the station itself, so again with the area digit of the suffix.
        {"%RT0001S010103", "RT-A3", 0x0101, 3, 12, 1},
        {"%RT0001S0101", nullptr, 0x0101, 0, 12, 1},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(SearchTest, TypesAdjustedByTheStation) {
    open(element_plant());
    const Case cases[] = {
        // TypeMapMode 2: 73 becomes 72, numbered from 0.
        {"%TB0005S0103", "TA-4", 0x0103, 0, 72, 4},
        {"%TA0006S0103", "TA-5", 0x0103, 0, 72, 5},
        // PageFlag 1, type 75: page * 100 + index.
        {"%TE0102S0104", "TE-1", 0x0104, 0, 75, 1},
        {"%TE0203S0104", "TE-18", 0x0104, 0, 75, 18},
        // Type 79 by station class.
        {"%CL0003S0105", "%CL", 0x0105, 0, 79, 3},
        {"%CL0003S0106", "CL-2", 0x0106, 0, 79, 2},
        {"%CL0002S0109", "CL-9", 0x0109, 0, 79, 1},
        {"%CL0003S0107", nullptr, 0x0107, 0, 79, 3, "<KELT> bad StnCode"},
        {"%CL0003S0108", nullptr, 0x0108, 0, 79, 3, "<KELT> sc1 == 16"},
        // Types 83 to 85: the type record, no number.
        {"%XA", "%XA", 0, 0, 83, 0},
        {"%XA0007S0101", "%XA", 0x0101, 0, 83, 0},
    };
    for (const Case& c : cases) check(c);
    Found type_record = st::search("%CL0003S0105");
    EXPECT_TRUE(type_record.type_record);
    EXPECT_EQ(type_record.segment, 1);
    EXPECT_FALSE(st::search("%CL0003S0106").type_record);
    EXPECT_EQ(st::search("%TE0102S0104").page_mode, -1);
    EXPECT_EQ(st::search("%TB0005S0103").page_mode, 1);
}

TEST_F(SearchTest, OperatorDisplayElements) {
    open(element_plant());
    const Case cases[] = {
        {"%GR0002", "GR0002", 0, 0, 3, 2},
        {"%GR0001", "GR0001", 0, 0, 3, 1},
        {"%GR0003", nullptr, 0, 0, 3, 3},
        {"%GR", nullptr, 0, 0, 3, 0},
        {"%TG", "%TG", 0, 0, 4, 0},
        {"%TG0005", "%TG", 0, 0, 4, 5},
        {"%PN", "%PN", 0, 0, 12, 0},
        {"%PN1", nullptr, 0, 0, 12, 0, "<KELT> invalid page number"},
        {"%", nullptr, 0, 0, 0, 0, "<KELT> Tag: %"},
    };
    for (const Case& c : cases) check(c);
    // A type name nobody has: every candidate of its slots was rejected.
    Found none = st::search("%ZZ0001");
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.text, "<KELT> Tag: %ZZ0001");
    Found gr = st::search("%GR0002");
    EXPECT_EQ(gr.segment, 2);
    EXPECT_FALSE(gr.type_record);
    EXPECT_EQ(st::search("%GR0002").stat[1], 0u) << "operator-display records are not cached";
    EXPECT_TRUE(st::search("%TG").type_record);
}

TEST_F(SearchTest, ElementNameWithoutSegmentTwo) {
    kt::KeltDb db(element_plant());
    ASSERT_EQ(OdOpen(nullptr, 3), od);  // segments 1, 3 and 4 only
    Found f = st::search("%GR0002");
    EXPECT_FALSE(f.found);
    EXPECT_EQ(f.text, "<KELT> Tag: %GR0002");
    EXPECT_TRUE(st::search("%AI0001S0101").found);
    KeltClose(od);
}

// ---- names written back ---------------------------------------------------------------------

TEST_F(SearchTest, SysElemNameWritesTheCompleteName) {
    open(element_plant());
    struct NameCase {
        const char* search;
        const char* name;
    };
    const NameCase cases[] = {
        {"%AI0001S0101", "%AI0001S0101"},
        {"FIC100", "%AI0001S0101"},  // a plain name answered in the first phase later on
        {"FIC100", "%AI0001S0101"},
        {"%Y012103S0101", "%Y012103S0101"},
        {"PI012", "%Y021201S0101"},
        {"%WB001216S0101", "%WB001216S0101"},
        {"%WB000204S0101", "%WB000204S0101"},
        {"%KN001S0102", "%KN00102S0102"},
        {"%TB0005S0103", "%TA0005S0103"},
        {"%TE0203S0104", "%TE0203S0104"},
        {"%RT0001S010103", "%RT0001S010103"},
        {"%XA", "%XA0000"},  // no station: no suffix
        {"LIC300", "%AI0036S0101"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(st::sys_elem_name(c.search), c.name);
    }
}

TEST_F(SearchTest, CompleteTagNameRewritesTheRecordName) {
    open(element_plant());
    struct NameCase {
        const char* search;
        const char* name;
    };
    const NameCase cases[] = {
        {"FIC100", "%AI0001S0101"},
        {"%AI0001S0101", "%AI0001S0101"},
        {".AI0001S0101", "%AI0001S0101"},
        {"%Y011106S0101", "%Y011106S0101"},
        {"%WB000102S0101", "%WB000102S0101"},  // the template's name already is the element's
        {"WB-PUMP2", "%WB000204S0101"},
        {"KN-LOOP2", "%KN00202S0102"},
        {"%AI0004S0101", "%AI0004S0101"},  // a record named "." + type: numbered
        {"%AI0005S0101", "%XYZ123S0101"},  // a "." record with its own name keeps it
        {"%FF0007S0101", "%FF0007S0101"},  // type 41: after the record's complete name
        {"%XA0007S0101", "%XA0007S0101"},  // types 83 to 85: the caller's name
        {"%TE0203S0104", "%TE0203S0104"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(st::complete_name(c.search), c.name);
    }
    // The placeholder at 19 of a "." record is filled with its number.
    std::string raw;
    EXPECT_EQ(st::complete_name("%AI0006S0101", &raw), "%AI0006S0101");
    EXPECT_EQ(raw.substr(16, 7), "%AI0006");
}

// A station element whose station number is 0 after the search: OdiSysElemName writes no suffix,
// OdiCompleteTagName writes S0000.
TEST_F(SearchTest, NamesOfAnElementOfStationZero) {
    kb::Model m = element_plant();
    m.my_stn_no = 0x0040;  // domain 0
    kb::Station s2 = station_with("FCS0002", 0x0002, {item("KN", ItemLayout::Sorted, {tag("KN-ZERO", 102)})});
    m.stations.push_back(s2);
    open(m);
    Found f = st::search("%KN00102");
    ASSERT_TRUE(f.found) << f.text;
    EXPECT_EQ(f.elem.StnNo, 0);
    EXPECT_EQ(st::sys_elem_name("%KN00102"), "%KN00102");
    EXPECT_EQ(st::complete_name("%KN00102"), "%KN00102S0000");
}

}  // namespace

// An operator-display element beyond its type's count names nothing: every query that searches
// a tag fails with the element error recorded by the search, not with whatever an earlier call
// left behind.
TEST_F(SearchTest, DisplayElementBeyondItsCountFailsWithARecord) {
    open(element_plant());
    alignas(8) static uint8_t out[65536];
    _OdtNames pv[1];
    std::memset(pv, 0, sizeof pv);
    std::memcpy(&pv[0], "PV", 2);
    using Query = std::function<int(_OdtTagPlant*)>;
    const std::pair<const char*, Query> queries[] = {
        {"OdAccessTag", [](_OdtTagPlant* t) { return OdAccessTag(od, 0, t); }},
        {"OdAccessTag1", [](_OdtTagPlant* t) { return OdAccessTag1(od, 0, t); }},
        {"OdAccessItem", [&](_OdtTagPlant* t) { return OdAccessItem(od, 0, t, pv); }},
        {"OdAccessItem1", [&](_OdtTagPlant* t) { return OdAccessItem1(od, 0, t, pv); }},
        {"OdClassTag", [](_OdtTagPlant* t) { return OdClassTag(od, t, reinterpret_cast<_OdtPlantClass*>(out), sizeof out); }},
        {"OdInstInf", [](_OdtTagPlant* t) { return OdInstInf(od, t, reinterpret_cast<_OdtInstInf*>(out)); }},
        {"OdInstPanel", [](_OdtTagPlant* t) { return OdInstPanel(od, t, reinterpret_cast<_OdtInstPanel*>(out)); }},
        {"OdInstStat", [](_OdtTagPlant* t) { return OdInstStat(od, t, reinterpret_cast<_OdtInstStat*>(out)); }},
        {"OdItemAll", [](_OdtTagPlant* t) { return OdItemAll(od, 0, t, 1, reinterpret_cast<_OdtItemAll*>(out), sizeof out); }},
        {"OdItemAtr", [&](_OdtTagPlant* t) { return OdItemAtr(od, t, 1, pv, reinterpret_cast<_OdtItemAtr*>(out), sizeof out); }},
        {"OdItemAtr2", [&](_OdtTagPlant* t) { return OdItemAtr2(od, t, 1, pv, reinterpret_cast<_OdtItemAtr*>(out), sizeof out); }},
        {"OdItemInf", [&](_OdtTagPlant* t) { return OdItemInf(od, t, 1, pv, reinterpret_cast<_OdtItemInf*>(out), sizeof out); }},
        {"OdItemCmnt", [&](_OdtTagPlant* t) { return OdItemCmnt(od, t, pv, reinterpret_cast<_OdtItemCmnt*>(out)); }},
        {"OdItemMenu", [&](_OdtTagPlant* t) { return OdItemMenu(od, t, pv, reinterpret_cast<_OdtItemMenu*>(out)); }},
        {"OdTuning", [](_OdtTagPlant* t) { return OdTuning(od, 0, t, 1, reinterpret_cast<_OdtItemTune*>(out), sizeof out); }},
        {"OdTagZolv", [](_OdtTagPlant* t) { return OdTagZolv(od, t, reinterpret_cast<_OdtTagZolv*>(out)); }},
        {"OdTagList", [](_OdtTagPlant* t) { return OdTagList(od, t, reinterpret_cast<_OdtTagList*>(out)); }},
        {"OdTagList1", [](_OdtTagPlant* t) { return OdTagList1(od, t, reinterpret_cast<_OdtTagList*>(out)); }},
        {"OdSoftKey2", [](_OdtTagPlant* t) { return OdSoftKey2(od, t, reinterpret_cast<_OdtSoftKeyInf*>(out)); }},
        {"OdPanelSet2", [](_OdtTagPlant* t) { return OdPanelSet2(od, t, reinterpret_cast<_OdtPanelSet*>(out)); }},
        {"OdWndFullInf", [](_OdtTagPlant* t) { return OdWndFullInf(od, t, reinterpret_cast<_OdtWndFullInf*>(out)); }},
        {"OdTrAssign", [](_OdtTagPlant* t) { return OdTrAssign(od, t, reinterpret_cast<_OdtTrAssign*>(out)); }},
        {"OdTrDspAssign", [](_OdtTagPlant* t) { return OdTrDspAssign(od, t, reinterpret_cast<_OdtTrDspAssign*>(out)); }},
    };
    // GR has two elements.
    for (const char* name : {"%GR9999", "%GR0003"}) {
        for (const auto& q : queries) {
            SCOPED_TRACE(std::string(q.first) + " " + name);
            _OdtTagPlant t;
            std::memset(&t, 0, sizeof t);
            std::memcpy(t.TagName, name, std::strlen(name));
            mark_error();
            EXPECT_EQ(q.second(&t), -1);
            // OdSoftKey2 puts a failed search in words of its own.
            const uint32_t want = std::strcmp(q.first, "OdSoftKey2") == 0 ? OD_ERR_NODATA : OD_ERR_ELEMENT;
            EXPECT_EQ(last_error().Code, want) << last_error().Text;
        }
    }
}
