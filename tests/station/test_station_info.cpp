// Station and area information: look-ups by number, alternate number, address and name, area
// records, generation numbers and the project of an element's station.
#include "station_db.h"
#include "station_internal.h"

namespace {

using st::error_of;
using st::error_text;
using st::last_error;
using st::StationTest;

// Checks the look-ups that turn a number, an address or a name into a station or area, and the
// calls that read or advance generation numbers. The models are built so that keys collide, which
// makes the order of the search visible in the answer. Expected records are read back from the
// live segment, so station_rec indices follow the order in which stations were added to the model.
// Result buffers start with a marker value, and most failing cases also check that it is still
// there. The last test runs the same queries without opening the library.
kb::Station station(const std::string& name, uint16_t stn_no) {
    kb::Station s;
    s.name = name;
    s.stn_no = stn_no;
    s.tags.present = false;
    return s;
}

// Stations whose numbers, alternate numbers, addresses and names overlap in the ways the
// look-ups have to tell apart.
kb::Model identity_model() {
    kb::Model m = kb::sample_model();
    kb::Station alt = station("ALT0103", 0x0103);
    // The main identity is 0x0103 with attributes 1 and 2, the alternate one 0x0203 with 3 and 4.
    // The values all differ, so a wrong or partial exchange cannot go unseen.
    alt.alt_stn_no = 0x0203;
    alt.b114 = 1;
    alt.b115 = 2;
    alt.b168 = 3;
    alt.b169 = 4;
    alt.addr[0] = 0x0A000103;
    alt.gen_no = 9;
    // Its alternate number is a later station's main number: the earlier record wins.
    kb::Station shadow = station("SHADOW", 0x0104);
    shadow.alt_stn_no = 0x0105;
    kb::Station later = station("LATER", 0x0105);
    // One address at 72 of a later record and at 76 of an earlier one.
    kb::Station a76 = station("ADDR76", 0x0106);
    a76.addr[1] = 0x0B000001;
    kb::Station a72 = station("ADDR72", 0x0107);
    a72.addr[0] = 0x0B000001;
    a72.addr[2] = 0x0B000002;
    // The order is part of the tests. After the three sample stations, ALT0103 is record 3, SHADOW
    // 4, LATER 5, ADDR76 6 and ADDR72 7; inserting a station earlier would shift the station_rec
    // indices used below.
    m.stations.insert(m.stations.end(), {alt, shadow, later, a76, a72});
    return m;
}

TEST_F(StationTest, StationInformationByNumberAndAlternateNumber) {
    open(identity_model());
    struct Case {
        uint16_t asked;
        const char* name;  // null: fails
        uint16_t stn_no, alt_no;
        uint8_t attr[2], alt_attr[2];
        const char* error;
    };
    // Both numbers of a record are tried before the next record. So 0x0105 finds SHADOW at index 4
    // by its alternate number and never reaches LATER at index 5, whose main number it is. The
    // answer then shows 0x0105 as the main number and 0x0104 as the alternate one. The number
    // 0x8080 is replaced by this station's own, 0x0140.
    const Case cases[] = {
        {0x0101, "FCS0101", 0x0101, 0, {0, 0}, {0, 0}, nullptr},
        {0x8080, "HIS0164", 0x0140, 0, {0, 0}, {0, 0}, nullptr},  // this station
        {0x0103, "ALT0103", 0x0103, 0x0203, {1, 2}, {3, 4}, nullptr},
        // By the alternate number: the copy shows the alternate identity as the main one.
        {0x0203, "ALT0103", 0x0203, 0x0103, {3, 4}, {1, 2}, nullptr},
        {0x0105, "SHADOW", 0x0105, 0x0104, {0, 0}, {0, 0}, nullptr},
        {0, nullptr, 0, 0, {}, {}, "<KELT> StnNo == 0"},
        {0x0999, nullptr, 0, 0, {}, {}, "<EKLT> stno > Number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        _OdtStnNo n{c.asked};
        _OdtStnInf out;
        std::memset(&out, 0xA5, sizeof out);
        if (!c.name) {
            EXPECT_EQ(OdStnInf(od, &n, &out), -1);
            EXPECT_EQ(error_text(), error_of(OD_ERR_STATION, c.error));
            EXPECT_EQ(out.StnName[0], static_cast<char>(0xA5)) << "written only on success";
            continue;
        }
        ASSERT_EQ(OdStnInf(od, &n, &out), 0) << error_text();
        EXPECT_EQ(st::text(out.StnName, 8), c.name);
        EXPECT_EQ(out.StnNo, c.stn_no);
        EXPECT_EQ(out.AltStnNo, c.alt_no);
        EXPECT_EQ(out.StnAttr[0], c.attr[0]);
        EXPECT_EQ(out.StnAttr[1], c.attr[1]);
        EXPECT_EQ(out.AltAttr[0], c.alt_attr[0]);
        EXPECT_EQ(out.AltAttr[1], c.alt_attr[1]);
    }

    // Everything but the exchanged identity is the record as it stands.
    _OdtStnNo n{0x0203};
    _OdtStnInf out;
    ASSERT_EQ(OdStnInf(od, &n, &out), 0);
    // Builds the expected answer from a private copy, so the live record stays as it is. The main
    // number and attributes are saved before they are overwritten: 0x0103 with {1, 2} and 0x0203
    // with {3, 4} change places. The comparison then covers the whole structure, so a change to
    // any other byte would fail.
    _OdtStnInf rec = *station_rec(3);
    const uint16_t main_no = rec.StnNo;
    rec.StnNo = rec.AltStnNo;
    rec.AltStnNo = main_no;
    const uint8_t attr[2] = {rec.StnAttr[0], rec.StnAttr[1]};
    std::memcpy(rec.StnAttr, rec.AltAttr, 2);
    std::memcpy(rec.AltAttr, attr, 2);
    EXPECT_EQ(std::memcmp(&out, &rec, sizeof out), 0);
}

TEST_F(StationTest, StationInformationByAlternateNumberOnly) {
    open(identity_model());
    struct Case {
        uint16_t asked;
        const char* name;  // null: fails
        const char* error;
    };
    // The number 0 needs its own refusal, since a station without an alternate number, such as
    // FCS0101, holds 0 in that field and would otherwise match.
    const Case cases[] = {
        {0x0203, "ALT0103", nullptr},
        {0x0105, "SHADOW", nullptr},
        {0x0103, nullptr, "<KELT> stno > Number"},  // a main number is not an alternate one
        {0, nullptr, "<KELT> StnNo == 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        _OdtStnNo n{c.asked};
        _OdtStnInf out;
        if (!c.name) {
            EXPECT_EQ(OdStnInf2(od, &n, &out), -1);
            EXPECT_EQ(error_text(), error_of(OD_ERR_STATION, c.error));
            continue;
        }
        ASSERT_EQ(OdStnInf2(od, &n, &out), 0) << error_text();
        EXPECT_EQ(st::text(out.StnName, 8), c.name);
        // Copied as it stands: no exchange.
        EXPECT_EQ(out.AltStnNo, c.asked);
        // The two cases that succeed are ALT0103 at record 3 and SHADOW at record 4. A new
        // successful case needs its own index here.
        EXPECT_EQ(std::memcmp(&out, station_rec(c.asked == 0x0203 ? 3 : 4), sizeof out), 0);
    }
}

TEST_F(StationTest, StationInformationByAddressThenName) {
    open(identity_model());
    struct Case {
        uint32_t addr;
        const char* name;  // for the second form; null: not given
        bool second_form;
        const char* want;  // null: fails
        uint32_t code;
        const char* error;
    };
    // For 0x0B000001 the search must check the three addresses of one record before going on:
    // ADDR76 at record 6 holds it at 76, ADDR72 at record 7 holds it at 72. A pass over all first
    // addresses would answer ADDR72 instead. The name is used when no address matches, and an
    // address of 0 is refused even when a valid name is given.
    const Case cases[] = {
        {0x0A000101, nullptr, false, "FCS0101", 0, nullptr},  // at 72
        {0x0A010101, nullptr, false, "FCS0101", 0, nullptr},  // at 76
        {0x0B000002, nullptr, false, "ADDR72", 0, nullptr},   // at 80
        {0x0B000001, nullptr, false, "ADDR76", 0, nullptr},   // all three per record, in order
        {0x0C000000, nullptr, false, nullptr, OD_ERR_STATION, "<EKLT> stno > Number"},
        {0, nullptr, false, nullptr, OD_ERR_PARAM, "<KELT> IP Addr == 0"},
        {0x0C000000, "fcs0102", true, "FCS0102", 0, nullptr},  // by name, ignoring case
        {0x0A000101, "FCS0102", true, "FCS0101", 0, nullptr},  // the address first
        {0x0C000000, nullptr, true, nullptr, OD_ERR_STATION, "<EKLT> stno > Number"},
        {0x0C000000, "NOSUCH", true, nullptr, OD_ERR_STATION, "<EKLT> stno > Number"},
        {0, "FCS0102", true, nullptr, OD_ERR_PARAM, "<KELT> IP Addr == 0"},
    };
    for (const Case& c : cases) {
        // A missing name is traced as an empty string, because a null pointer cannot be appended
        // to a std::string.
        SCOPED_TRACE(std::to_string(c.addr) + (c.name ? c.name : ""));
        _OdtStnInf out;
        int rc = c.second_form ? OdGetStnInfByAddr2(od, c.addr, c.name, &out) : OdGetStnInfByAddr(od, c.addr, &out);
        if (c.want) {
            ASSERT_EQ(rc, 0) << error_text();
            EXPECT_EQ(st::text(out.StnName, 8), c.want);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(error_text(), error_of(c.code, c.error));
        }
    }
}

TEST_F(StationTest, StationNumberOfANameSearchesStationsBeforeTheirAreas) {
    kb::Model m = kb::sample_model();
    // An area named like a later station: the earlier station's area wins.
    m.stations[0].areas.push_back({"FCS0102", 3, {}, kb::no_tag_file()});
    m.stations[0].areas.push_back({"UNDEF", 0, {}, kb::no_tag_file()});
    m.stations.push_back(station("STATION8", 0x0150));
    open(m);
    struct Case {
        const char* name;
        int rc;
        uint16_t stn;
        uint8_t area;
        const char* error;
    };
    // Each station is compared by its names and then by its areas before the next station is
    // looked at. The answer for UNDEF is the same as for the station itself, so a caller cannot
    // tell the two apart from the result.
    const Case cases[] = {
        {"FCS0101", 0, 0x0101, 0, nullptr},
        {"FCS1", 0, 0x0101, 0, nullptr},  // the second station name
        {"AREA2", 0, 0x0101, 2, nullptr},
        {"FCS0102", 0, 0x0101, 3, nullptr},
        {"HIS0164", 0, 0x0140, 0, nullptr},
        {"UNDEF", 0, 0x0101, 0, nullptr},  // an undefined slot answers with its AreaNo 0
        {"STATION8", 0, 0x0150, 0, nullptr},  // 8 characters, no terminator
        {"fcs0101", -1, 0, 0, "<KELT> ns > Number"},  // case-sensitive
        {"NOSUCH", -1, 0, 0, "<KELT> ns > Number"},
        {"", -1, 0, 0, "<KELT> StnName == NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _OdtNames n = st::names(c.name);
        // All fields start with marker bits. A success must therefore write the reserved byte as 0
        // too, and a failure must leave the station number at 0xEEEE.
        _OdtStnArea out{0xEEEE, 0xEE, 0xEE};
        ASSERT_EQ(OdStnNo(od, &n, &out), c.rc) << error_text();
        if (c.rc == 0) {
            EXPECT_EQ(out.StnNo, c.stn);
            EXPECT_EQ(out.AreaNo, c.area);
            EXPECT_EQ(out._r3, 0);
        } else {
            EXPECT_EQ(error_text(), error_of(OD_ERR_STATION, c.error));
            EXPECT_EQ(out.StnNo, 0xEEEE);
        }
    }
    _OdtStnArea out;
    // A null pointer is answered in the same way as an empty name.
    EXPECT_EQ(OdStnNo(od, nullptr, &out), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_STATION, "<KELT> StnName == NULL"));
}

TEST_F(StationTest, AreaInformationAndTheStationSummary) {
    kb::Model m = kb::sample_model();
    m.stations[0].b132 = 0x5A;
    // Changes bytes inside the 32-byte area record, one of them the last, so that the comparison
    // for area 2 shows whether the record is copied to its end.
    m.stations[0].areas[1].extra = {kb::patch_text(8, "X"), kb::patch_u8(31, 0x77)};
    // Fills slot 3 with an area number of 0. Area 3 then lies within the count but is not defined,
    // which gives a different message from area 4, beyond the count.
    m.stations[0].areas.push_back({"HOLE", 0, {}, kb::no_tag_file()});
    open(m);
    struct Case {
        uint16_t stn;
        uint8_t area;
        uint32_t code;  // 0: succeeds
        const char* error;
    };
    // The area number is a position in the table starting at 1, and 0 asks for the station
    // summary. The station is checked first, so 0x0999 fails with a station error although the
    // area is 0.
    const Case cases[] = {
        {0x0101, 0, 0, nullptr},
        {0x0101, 1, 0, nullptr},
        {0x0101, 2, 0, nullptr},
        {0x0101, 3, OD_ERR_AREA, "<KELT> AreaNo == 0"},
        {0x0101, 4, OD_ERR_AREA, "<KELT> bad AreaNo"},
        {0x0101, 255, OD_ERR_AREA, "<KELT> bad AreaNo"},
        {0x0140, 1, OD_ERR_AREA, "<KELT> bad AreaNo"},  // a station without areas
        {0x0999, 0, OD_ERR_STATION, "<KELT> bad StnNo"},
        {0x8080, 0, OD_ERR_STATION, "<KELT> bad StnNo"},  // not translated here
        {0, 1, OD_ERR_STATION, "<KELT> StnArea->StnNo == 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stn) + "/" + std::to_string(c.area));
        _OdtStnArea sa{c.stn, c.area, 0};
        _OdtAreaInf out;
        std::memset(&out, 0xA5, sizeof out);
        if (c.code) {
            EXPECT_EQ(OdAreaInf(od, &sa, &out), -1);
            EXPECT_EQ(error_text(), error_of(c.code, c.error));
            continue;
        }
        ASSERT_EQ(OdAreaInf(od, &sa, &out), 0) << error_text();
        _OdtAreaInf want;
        if (c.area == 0) {
            // The summary is written out by hand: the station name in the first 8 bytes, b132 in
            // byte 15 and 1 in bytes 16 and 17. The other bytes are zero by initialization, so the
            // call must clear them as well, since the result buffer was filled with 0xA5.
            uint8_t b[32] = {'F', 'C', 'S', '0', '1', '0', '1', 0};
            b[15] = 0x5A;
            b[16] = 0x01;
            b[17] = 0x01;
            std::memcpy(&want, b, sizeof want);
        } else {
            const _OdtStnInf* r = station_rec(0);
            // AreaTblOff counts from the start of segment 1, and area 2 lies 32 bytes into the
            // table. Record 0 is enough because the successful cases are all for station 0x0101.
            std::memcpy(&want, seg(1) + r->AreaTblOff + 32 * (c.area - 1), sizeof want);
        }
        EXPECT_EQ(std::memcmp(&out, &want, sizeof out), 0);
    }
}

TEST_F(StationTest, GenerationNumbersAndTheIncrementOfTheHighest) {
    kb::Model m = kb::sample_model();
    // gen_no: FCS0101 3, FCS0102 5, HIS0164 0; two more share the highest.
    kb::Station a = station("GEN1", 0x0201), b = station("GEN2", 0x0202);
    a.gen_no = 9;
    b.gen_no = 9;
    m.stations.insert(m.stations.end(), {a, b});
    open(m);

    struct Case {
        uint16_t stn;
        int rc;
        int32_t want;
    };
    // Station 0 asks for the highest number of all stations, here 9. The value 0x8080 is not
    // translated to this station as it is in OdStnInf, so it fails like an unknown number.
    const Case cases[] = {
        {0, 0, 9}, {0x0101, 0, 3}, {0x0102, 0, 5}, {0x0140, 0, 0}, {0x0202, 0, 9}, {0x8080, -1, 0}, {0x0999, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stn);
        // No station has this value, so it shows that a failed call leaves the result alone.
        int32_t out = -7;
        ASSERT_EQ(OdFCSGenTime(od, c.stn, &out), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(out, c.want);
        } else {
            EXPECT_EQ(error_text(), error_of(OD_ERR_STATION, "<EKLT> Bad StnNo"));
            EXPECT_EQ(out, -7);
        }
    }

    // A tie: only the first holder of the highest number moves on.
    ASSERT_EQ(OdSetFCSGenTime(od), 0);
    // The numbers were 3, 5, 0, 9, 9. Record 3 is the first with 9 and becomes 10, while record 4
    // keeps its 9.
    const uint32_t after[] = {3, 5, 0, 10, 9};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(station_rec(i)->GenNo, after[i]) << i;
    int32_t top = 0;
    ASSERT_EQ(OdFCSGenTime(od, 0, &top), 0);
    EXPECT_EQ(top, 10);
    ASSERT_EQ(OdSetFCSGenTime(od), 0);
    // After the first call record 3 holds the highest number alone, so the second call moves it on
    // again, from 10 to 11.
    EXPECT_EQ(station_rec(3)->GenNo, 11u);
    EXPECT_EQ(station_rec(4)->GenNo, 9u);

    // The numbers compare unsigned.
    station_rec(1)->GenNo = 0x80000000u;
    // As a signed value 0x80000000 would be negative and lose to 11. It must win here, and the
    // caller gets the same bits in an int32_t, hence the cast in the check.
    ASSERT_EQ(OdFCSGenTime(od, 0, &top), 0);
    EXPECT_EQ(static_cast<uint32_t>(top), 0x80000000u);
    ASSERT_EQ(OdSetFCSGenTime(od), 0);
    EXPECT_EQ(station_rec(1)->GenNo, 0x80000001u);

    // Nothing generated yet: nothing changes.
    for (uint32_t i = 0; i < 5; ++i) station_rec(i)->GenNo = 0;
    // A highest number of 0 means there is no holder to advance. Otherwise the first station would
    // go from 0 to 1.
    ASSERT_EQ(OdSetFCSGenTime(od), 0);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(station_rec(i)->GenNo, 0u);
    ASSERT_EQ(OdFCSGenTime(od, 0, &top), 0);
    EXPECT_EQ(top, 0);
}

TEST_F(StationTest, ProjectOfAnElementsStation) {
    kb::Model m = kb::sample_model();
    m.projects[0].id = "P1";
    m.force_multipjt = true;
    m.stations[1].pjt_id = "Q2";
    open(m);
    struct Case {
        uint16_t stn;
        uint8_t e1;
        int rc;
        const char* want;
    };
    // With OD_E1_PNL the station number is not looked up, so even the unknown 0x0999 succeeds and
    // gives P1. With another E1 the station decides: FCS0101 has no project, and its two zero
    // bytes still count as a success.
    const Case cases[] = {
        {0x0102, OD_E1_PNL, 0, "P1"},  // an operator-display element: the current project
        {0x0999, OD_E1_PNL, 0, "P1"},
        {0x0102, 2, 0, "Q2"},
        {0x0101, 2, 0, "\0\0"},
        {0x8080, 2, 0, "\0\0"},  // this station, through the look-up behind OdStnInf
        {0x0999, 2, -1, nullptr},
        {0, 2, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stn) + "/" + std::to_string(c.e1));
        _OdtBinElem e{c.stn, 1, 0, c.e1, 20, 1};
        // The third byte is a guard: the call writes two characters, and a terminator would
        // overwrite the x.
        char dst[3] = {'x', 'x', 'x'};
        int rc = od_frame<OdSem::System>([&] { return GetBinElemProjectID(&e, dst); });
        ASSERT_EQ(rc, c.rc) << error_text();
        if (c.rc == 0) {
            EXPECT_EQ(std::memcmp(dst, c.want, 2), 0);
        } else {
            EXPECT_EQ(last_error().Code, OD_ERR_STATION);
            EXPECT_EQ(dst[0], 'x');
        }
        EXPECT_EQ(dst[2], 'x') << "two characters, not terminated";
    }
}

// Before any open, every query fails with its own project message; OdElemInf checks the
// buffer first.
TEST_F(StationTest, QueriesOfAClosedLibraryRecordTheProjectError) {
    // The database exists but open() is not called, so the library has no current project. The
    // fixture's own database is not set either, so seg(), header() and the other helpers built on
    // it cannot be used in this test.
    kt::KeltDb db;
    _OdtStnNo n{0x0101};
    _OdtStnInf inf;
    _OdtNames name = st::names("FCS0101");
    // This is the input of some cases and the output of OdStnNo. That call fails and leaves it
    // alone, so the later cases still see station 0x0101.
    _OdtStnArea sa{0x0101, 0, 0};
    _OdtAreaInf area;
    int32_t gen = 0;
    _OdtStnConf conf[4];
    _OdtElemInf elem[128];
    struct Case {
        const char* what;
        std::function<int()> call;
        uint32_t code;
        const char* error;
    };
    // A station needs 16 entries of 8 bytes, which is 128, and the operator station 128 entries,
    // which is 1024. One byte less gives the buffer error although no project is open, and the
    // exact size gets as far as the project error. This fixes the order of the two checks.
    const Case cases[] = {
        {"OdStnInf", [&] { return OdStnInf(od, &n, &inf); }, OD_ERR_PROJECT, "<KELT> Non-current project"},
        {"OdStnInf2", [&] { return OdStnInf2(od, &n, &inf); }, OD_ERR_PROJECT, "<KELT> Non-current project"},
        {"OdGetStnInfByAddr", [&] { return OdGetStnInfByAddr(od, 1, &inf); }, OD_ERR_PROJECT,
         "<KELT> Non-current project"},
        {"OdGetStnInfByAddr2", [&] { return OdGetStnInfByAddr2(od, 1, "X", &inf); }, OD_ERR_PROJECT,
         "<KELT> Non-current project"},
        {"OdStnNo", [&] { return OdStnNo(od, &name, &sa); }, OD_ERR_PROJECT, "<KELT> Non-current project"},
        {"OdAreaInf", [&] { return OdAreaInf(od, &sa, &area); }, OD_ERR_PROJECT, "<KELT> Not project"},
        {"OdFCSGenTime", [&] { return OdFCSGenTime(od, 0, &gen); }, OD_ERR_PROJECT, "<KELT> Non-current project"},
        {"OdSetFCSGenTime", [&] { return OdSetFCSGenTime(od); }, OD_ERR_PROJECT, "<KELT> Non-current project"},
        {"OdStnConf", [&] { return OdStnConf(od, 0, conf, sizeof conf); }, OD_ERR_PROJECT, "<KELT> Non project"},
        {"OdMpStnConf", [&] { return OdMpStnConf(od, nullptr, 0, conf, sizeof conf); }, OD_ERR_PROJECT,
         "<KELT> Non project"},
        {"OdStnPlant", [&] { return OdStnPlant(od, ".PL"); }, OD_ERR_PROJECT, "<KELT> Non-current project"},
        {"OdElemInf station", [&] { return OdElemInf(od, &sa, elem, 128); }, OD_ERR_PROJECT,
         "<KELT> Non-current project"},
        {"OdElemInf station, short buffer", [&] { return OdElemInf(od, &sa, elem, 127); }, OD_ERR_PARAM,
         "<KELT> UserBuffer not enough"},
        {"OdElemInf operator station, short buffer", [&] { return OdElemInf(od, nullptr, elem, 1023); },
         OD_ERR_PARAM, "<KELT> UserBuffer not enough"},
        {"OdElemInf operator station", [&] { return OdElemInf(od, nullptr, elem, 1024); }, OD_ERR_PROJECT,
         "<KELT> Non-current project"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(error_text(), error_of(c.code, c.error));
    }
    _OdtBinElem e{0x0101, 0, 0, 2, 20, 1};
    char dst[2];
    // The E1 of 2 asks for the project of the station itself. Only the code is compared here, not
    // the text.
    EXPECT_EQ(GetBinElemProjectID(&e, dst), -1);
    EXPECT_EQ(last_error().Code, OD_ERR_PROJECT);
}

}  // namespace
