// Data items and instruments: the limit-range rules of OdItemAtr2 as a table, OdItemAtr's own
// range, OdItemInf's record, units, the plain-integer and status-item rules, the batch size
// rules with per-item codes, status-name bits, instrument information, panels and labels.
#include <cmath>

#include "items_db.h"

namespace {

using it::ItemsTest;
using it::nm;
using it::tp;
using st::last_error;
using st::mark_error;

template <class T>
T slot(const uint8_t* s) {
    T v;
    std::memcpy(&v, s, sizeof v);
    return v;
}

// One item's limits, read as their types say.
struct Limits {
    uint8_t low_type, high_type;
    double low, high;
    std::string low_text, high_text;
};

double as_number(const uint8_t* s, uint8_t type) {
    switch (type) {
    case OD_TYPE_I16: return slot<int16_t>(s);
    case OD_TYPE_U16: return slot<uint16_t>(s);
    case OD_TYPE_I32: return slot<int32_t>(s);
    case OD_TYPE_U32: return slot<uint32_t>(s);
    case OD_TYPE_F32: return slot<float>(s);
    case OD_TYPE_F64: return slot<double>(s);
    default: return 0;
    }
}

Limits limits(const _OdtItemAtr& a) {
    return {a.LowType, a.HighType, as_number(a.LowValue, a.LowType), as_number(a.HighValue, a.HighType),
            a.LowType == OD_TYPE_LABEL ? it::field(reinterpret_cast<const char*>(a.LowValue), 8) : "",
            a.HighType == OD_TYPE_LABEL ? it::field(reinterpret_cast<const char*>(a.HighValue), 8) : ""};
}

TEST_F(ItemsTest, ItemAtr2RangeRules) {
    open_plant();
    // FIC100: PV 2 decimals, SH 15000, SL 5000; SV 1, SSH 2000, SSL 100; MV 0, MSH 100, MSL 0;
    // digit-limited decimals 3.
    const double big = 3.4028234663852886e38;
    struct Case {
        const char* item;
        uint8_t low_type, high_type;
        double low, high;
        uint8_t decimals;
    };
    const Case cases[] = {
        {"PV", 28, 28, 50.0, 150.0, 2},           // the PV scale, as 32-bit floats
        {"SV", 28, 28, 10.0, 200.0, 1},
        {"MV", 28, 28, 0.0, 100.0, 0},
        {"PVS", 28, 28, 50.0, 150.0, 2},          // PV scale even with a range of its own
        {"RNG", 20, 20, 10, 90, 0},               // own range (code 292), unchanged
        {"FULL16", 12, 12, -32768, 32767, 0},     // code 0: the full range of type 12
        {"FULLF", 28, 28, -3.4028234663852886e38, 3.4028234663852886e38, 0},
        {"LIMS", 20, 28, 5, 7.5, 0},              // types 21 and 29 normalised
        {"LBL", 32, 32, 100.0, 190.0, 0},         // "SH-SL" (2 dp) and "SSH-SSL" (1 dp) resolved
        {"DIG", 32, 32, -1e6, 1e6, 0},            // 10 digits: 10^(9-3)
        {"EXT", 24, 24, 1, 2, 0},                 // the extension names entry 2: its range
        {"BADEXT", 0, 0, 0, 0, 0},                // extension entry 200 does not exist
    };
    (void)big;
    _OdtTagPlant t = tp("FIC100");
    std::vector<_OdtNames> names;
    for (const Case& c : cases) names.push_back(nm(c.item));
    std::vector<_OdtItemAtr> out(names.size());
    ASSERT_EQ(OdItemAtr2(od, &t, static_cast<int>(names.size()), names.data(), out.data(),
                         static_cast<int>(out.size() * sizeof out[0])), 0)
        << last_error().Text;
    for (size_t i = 0; i < names.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.item);
        ASSERT_EQ(out[i].ErrCode, 0u);
        Limits l = limits(out[i]);
        EXPECT_EQ(l.low_type, c.low_type);
        EXPECT_EQ(l.high_type, c.high_type);
        EXPECT_NEAR(l.low, c.low, std::fabs(c.low) * 1e-6 + 1e-9);
        EXPECT_NEAR(l.high, c.high, std::fabs(c.high) * 1e-6 + 1e-9);
        if (std::string(c.item) == "PV" || std::string(c.item) == "SV" || std::string(c.item) == "MV" ||
            std::string(c.item) == "PVS") {
            EXPECT_EQ(out[i].Decimals, c.decimals);
        }
    }
    // OdItemAtr takes the item's own range only: the PV gets none.
    ASSERT_EQ(OdItemAtr(od, &t, static_cast<int>(names.size()), names.data(), out.data(), static_cast<int>(out.size() * 40)), 0);
    EXPECT_EQ(out[0].LowType, 0);
    EXPECT_EQ(out[0].HighType, 0);
    EXPECT_EQ(out[4].LowType, 20);
    EXPECT_EQ(slot<int32_t>(out[4].HighValue), 90);
    EXPECT_EQ(out[4].SecClass, 5);
    EXPECT_EQ(out[7].LowType, 0);  // limits without a 292 entry are not a range
}

TEST_F(ItemsTest, RangeLabelsByDecimalPlaces) {
    struct Case {
        uint8_t pv_dec;
        uint8_t type;
        double value;
        const char* text;
    };
    const Case cases[] = {{2, 32, 100.0, ""}, {0, 20, 10000, ""}, {99, 60, 0, "SH-SL"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pv_dec));
        kb::Model m = it::plant();
        it::TagFields f = it::with_inst(it::kPid);
        f.pv_dec = c.pv_dec;
        m.stations[0].tags.items[0].records[0].extra = it::fields(f);
        open_plant(m);
        _OdtTagPlant t = tp("FIC100");
        _OdtNames n = nm("LBL");
        _OdtItemAtr a;
        ASSERT_EQ(OdItemAtr2(od, &t, 1, &n, &a, sizeof a), 0);
        EXPECT_EQ(a.LowType, c.type);
        if (c.type == 60) {
            EXPECT_EQ(it::field(reinterpret_cast<const char*>(a.LowValue), 8), c.text);
        } else {
            EXPECT_DOUBLE_EQ(as_number(a.LowValue, a.LowType), c.value);
        }
        KeltClose(od);
    }
}

TEST_F(ItemsTest, ItemQueriesAnswerEachNameWithItsOwnCode) {
    open_plant();
    _OdtTagPlant t = tp("FIC100");
    _OdtNames names[3] = {nm("PV"), nm("NOSUCH"), nm("%MV")};
    _OdtItemInf out[3];
    std::memset(out, 0x77, sizeof out);
    ASSERT_EQ(OdItemInf(od, &t, 3, names, out, sizeof out), 0);
    EXPECT_EQ(out[0].ErrCode, 0u);
    EXPECT_EQ(it::field(out[0].ItemName, 8), "PV");
    EXPECT_EQ(it::field(out[0].EngUnit, 8), "m3/h");  // unit kind 2: the tag's PV unit 2
    EXPECT_EQ(out[0].Decimals, 2);
    EXPECT_EQ(out[1].ErrCode, OD_ERR_INSTRUMENT);
    const auto* raw = reinterpret_cast<const uint8_t*>(&out[1]);
    for (int i = 0; i < 144; ++i) ASSERT_EQ(raw[i], 0x77) << i;
    EXPECT_EQ(out[2].ErrCode, 0u);
    EXPECT_EQ(out[2].Decimals, 1);  // asked with "%"
    // The size rules come before everything else.
    struct Case {
        int ndt, nbyte, want;
    };
    std::vector<_OdtNames> many(513, nm("PV"));
    std::vector<_OdtItemInf> big(513);
    for (const Case& c : {Case{513, 513 * 152, -1}, Case{2, 303, -1}, Case{512, 512 * 152, 0}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.ndt);
        EXPECT_EQ(OdItemInf(od, &t, c.ndt, many.data(), big.data(), c.nbyte), c.want);
        if (c.want) {
            EXPECT_STREQ(last_error().Text, "<KELT> bad ndt or nbyte");
        }
    }
    std::vector<_OdtItemAtr> atr(512);
    EXPECT_EQ(OdItemAtr(od, &t, 512, many.data(), atr.data(), 512 * 40), 0);
    EXPECT_EQ(OdItemAtr2(od, &t, 2, many.data(), atr.data(), 79), -1);
    // A tag without an instrument, or one no group covers: the call fails.
    t = tp("LIC300");
    mark_error();
    EXPECT_EQ(OdItemInf(od, &t, 1, names, out, sizeof out), -1);
    EXPECT_EQ(last_error().Code, OD_ERR_INSTRUMENT);
    t = tp("NOSUCH");
    EXPECT_EQ(OdItemInf(od, &t, 1, names, out, sizeof out), -1);
    EXPECT_EQ(last_error().Code, OD_ERR_ELEMENT);
}

TEST_F(ItemsTest, ItemInfUnitsAttributesAndStatusItems) {
    open_plant();
    _OdtTagPlant t = tp("FIC100");  // tag flags 1 and 8
    _OdtNames names[5] = {nm("CNT"), nm("@ALRM"), nm("MODE"), nm("RNG"), nm("EXT")};
    _OdtItemInf out[5];
    ASSERT_EQ(OdItemInf(od, &t, 5, names, out, sizeof out), 0);
    // Item flag 4 on a tag with flags 1 and 8: a plain integer.
    EXPECT_EQ(out[0].DataType, 20);
    EXPECT_EQ(out[0].Decimals, 0);
    EXPECT_EQ(it::field(out[0].EngUnit, 8), "");
    // "@ALRM" of raw type 12 is reported as 32 bits.
    EXPECT_EQ(out[1].RawType, 24);
    EXPECT_EQ(out[1].RawSize, 4);
    // Unit kind 9: the dictionary's label table.
    EXPECT_EQ(it::field(out[2].EngUnit, 8), "m3/h");
    EXPECT_EQ(out[2].RawType, 12);
    // Attribute entries: RNG names entries 1 and 2; EXT's extension names entry 2.
    EXPECT_EQ(out[3].AttrEntry[0].Code, 292);
    EXPECT_EQ(slot<int32_t>(out[3].AttrEntry[0].Value2), 90);
    EXPECT_EQ(slot<uint32_t>(out[3].AttrEntry[1].Value2), 2u);
    EXPECT_EQ(out[3].AttrEntry[2].Code, 0);
    EXPECT_EQ(out[4].AttrEntry[0].Code, 292);
    EXPECT_EQ(slot<uint32_t>(out[4].AttrEntry[0].Value2), 2u);
    EXPECT_EQ(out[4].ItemExt[5], 0);  // the decimal-places source
    // On a tag without those flags CNT keeps its unit (unit kind 1, unit 3) and decimals.
    t = tp("FIC101");
    ASSERT_EQ(OdItemInf(od, &t, 1, names, out, sizeof out), 0);  // the indicator has no CNT
    EXPECT_EQ(out[0].ErrCode, OD_ERR_INSTRUMENT);
    t = tp("WB-TYPED");
    ASSERT_EQ(OdItemInf(od, &t, 1, names, out, sizeof out), 0);
    EXPECT_EQ(it::field(out[0].EngUnit, 8), "degC");
    EXPECT_EQ(out[0].Decimals, 2);
    EXPECT_EQ(out[0].DataType, 20);
}

TEST_F(ItemsTest, StatusBitPairs) {
    open_plant();
    struct Case {
        const char* item;
        const char* status;
        unsigned bits;
    };
    const Case cases[] = {
        {"@MODE", "AUT", 0x2}, {"@MODE", "CAS", 0x4}, {"@MODE", "XYZ", 0}, {"@BSTS", "NR", 0x10},
        {"@ALRM", "LO", 0x200}, {"#ANY", "ON", 0x1000}, {"#", "ON", 0x1000}, {"@LS", "L1", 0x10000},
        {"@LSX", "L1", 0},      // only begins with "@LS"
        {"@LSUB", "L1", 0},     // table 5 is not in the file
        {"MODE", "AUT", 0},
    };
    std::vector<_OdtStatusName> names;
    for (const Case& c : cases) {
        _OdtStatusName s;
        std::memset(&s, 0, sizeof s);
        std::memcpy(s.ItemName, c.item, std::strlen(c.item));
        std::memcpy(s.StatusName, c.status, std::strlen(c.status));
        names.push_back(s);
    }
    std::vector<unsigned> bits(names.size(), 0xFFFFFFFFu);
    ASSERT_EQ(OdStatusBit(od, static_cast<int>(names.size()), names.data(), bits.data()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].item) + " " + cases[i].status);
        EXPECT_EQ(bits[i], cases[i].bits);
    }
}

TEST_F(ItemsTest, StatusBitWithoutSybitFails) {
    kb::Model m = it::plant();
    m.projects[0].status_tables.clear();
    open_plant(m);
    _OdtStatusName s{};
    unsigned bits = 0;
    EXPECT_EQ(OdStatusBit(od, 1, &s, &bits), -1);
    EXPECT_EQ(last_error().Code, OD_ERR_NODATA);
    EXPECT_STREQ(last_error().Text, "<KELT> not found SYBIT");
}

TEST_F(ItemsTest, InstInfAndPanel) {
    open_plant();
    struct Case {
        const char* tag;
        uint8_t b1, b3;
    };
    // TIC200's byte 73 is 0x85: 5 reported; FIC100's is 0: bytes 1 and 3 both 0.
    for (const Case& c : {Case{"TIC200", 5, 0x75}, Case{"FIC100", 0, 0}}) {
        SCOPED_TRACE(c.tag);
        _OdtTagPlant t = tp(c.tag);
        _OdtInstInf inf;
        ASSERT_EQ(OdInstInf(od, &t, &inf), 0) << last_error().Text;
        EXPECT_EQ(inf.TagScale[1], c.b1);
        EXPECT_EQ(inf.TagScale[3], c.b3);
        EXPECT_EQ(slot<int32_t>(inf.TagScale + 20), 15000);
    }
    _OdtTagPlant t = tp("FIC100");
    _OdtInstPanel p;
    ASSERT_EQ(OdInstPanel(od, &t, &p), 0);
    EXPECT_EQ(it::field(p.EngUnit, 8), "m3/h");
    EXPECT_EQ(it::field(p.InstName, 8), "PID");
    EXPECT_EQ(p.Inst18, 0x18);
    EXPECT_EQ(p.Inst21, 0x21);
    EXPECT_EQ(it::field(p.PanelText1, 32), "CONTROLLER");
    EXPECT_EQ(it::field(p.PanelText2, 32), "TUNING");
    EXPECT_EQ(p.Inst44[0], 0x44);
    // The large group's panel texts come from its file; table 3 is empty there.
    t = tp("TIC200");
    ASSERT_EQ(OdInstPanel(od, &t, &p), 0);
    EXPECT_EQ(it::field(p.PanelText1, 32), "MOTOR PANEL");
    EXPECT_EQ(it::field(p.PanelText2, 32), "");
    // A typed-PV tag of kind 3: "PVI32" in both texts, bytes 22 and 26 cleared.
    t = tp("WB-TYPED");
    ASSERT_EQ(OdInstPanel(od, &t, &p), 0);
    EXPECT_STREQ(p.PanelText1, "PVI32");
    EXPECT_STREQ(p.PanelText2, "PVI32");
    EXPECT_EQ(p.Inst18, 0);
    EXPECT_EQ(p.Inst22[2], 0);
    _OdtInstInf inf;
    ASSERT_EQ(OdInstInf(od, &t, &inf), 0);
    const auto* b = reinterpret_cast<const uint8_t*>(&inf);
    for (int i = 60; i < 72; ++i) EXPECT_EQ(b[i], 0) << i;
    // The other project's tag: its own units.
    t = tp("TAGB@PB");
    ASSERT_EQ(OdInstPanel(od, &t, &p), 0);
    EXPECT_EQ(it::field(p.EngUnit, 8), "t/h");
    EXPECT_EQ(it::field(p.InstName, 8), "PIDB");
}

TEST_F(ItemsTest, InstrumentLabels) {
    open_plant();
    struct Case {
        const char* pjt;
        unsigned char no;
        int want;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, 0, 0, "LAB0"}, {nullptr, 2, 0, "LAB2"}, {nullptr, 128, 0, "LAB0"}, {nullptr, 130, 0, "LAB2"},
        {nullptr, 3, -1, ""},    {"", 1, 0, "LAB1"},      {"PB", 0, 0, "B0"},       {"PB", 1, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.no) + (c.pjt ? c.pjt : "-"));
        _OdtInstLabel l;
        std::memset(&l, 0, sizeof l);
        int rc = c.pjt ? OdMpInstLabel(od, const_cast<char*>(c.pjt), c.no, &l) : OdInstLabel(od, c.no, &l);
        EXPECT_EQ(rc, c.want);
        if (rc == 0) {
            EXPECT_EQ(it::field(reinterpret_cast<const char*>(l.Bytes), 32), c.text);
        } else {
            EXPECT_STREQ(last_error().Text, "<KELT> LabelNo > Number");
        }
    }
}

}  // namespace
