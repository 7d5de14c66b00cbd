// Data items and instruments: the limit-range rules of OdItemAtr2 as a table, OdItemAtr's own
// range, OdItemInf's record, units, the plain-integer and status-item rules, the batch size
// rules with per-item codes, status-name bits, instrument information, panels and labels.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "inst_search.h"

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
    // Asking no name at all still asks for the instrument (whatever was asked before).
    mark_error();
    EXPECT_EQ(OdItemInf(od, &t, 0, names, out, 0), -1);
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

// The typed-PV rule over its whole range of kinds, compared over the whole output records: the
// faceplate of kinds 1-8 carries the kind's name, kind 9 has none; the instrument record of a
// typed tag has bytes 60-71 and 73-78 cleared and every other byte from the tag and instrument
// records (so a byte left stale or one copied too far shows).
TEST_F(ItemsTest, TypedPvTagsOverTheRangeOfKinds) {
    struct Case {
        uint8_t kind;
        const char* name;  // null: the texts stay as copied
    };
    const Case cases[] = {{1, "PVI16"}, {7, "PVI8"}, {8, "PVU8"}, {9, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        kb::Model m = it::plant();
        kb::TagItem& wb = m.stations[0].tags.items.back();
        ASSERT_EQ(wb.type, "WB");
        wb.records[0].extra.push_back(kb::patch_u8(120, c.kind));
        // Instrument bytes that land in the cleared range carry values, so a byte not cleared
        // shows.
        for (kb::InstGroup& g : m.projects[0].inst_groups)
            for (kb::Instrument& in : g.instruments)
                for (uint32_t b = 36; b <= 43; ++b) in.extra.push_back(kb::patch_u8(b, static_cast<uint8_t>(0xA0 + b)));
        open_plant(m);
        _OdtTagPlant t = tp("WB-TYPED");

        // What the records hold, read as the queries read them.
        uint8_t rec[128] = {}, inst[48] = {};
        bool have_inst = false;
        st::search_with("WB-TYPED", [&](void* r, const _OdtTagPlant&) {
            if (!r) return;
            std::memcpy(rec, r, 128);
            const _OdtTagRec& tr = *static_cast<const _OdtTagRec*>(r);
            if (const _OdtInstData* in = OdiSearchInst(tr.InstNo, "")) {
                std::memcpy(inst, in, 48);
                have_inst = true;
            }
        });
        ASSERT_TRUE(have_inst);
        ASSERT_EQ(rec[120], c.kind);

        _OdtInstPanel p;
        std::memset(&p, 0x5A, sizeof p);
        ASSERT_EQ(OdInstPanel(od, &t, &p), 0) << last_error().Text;
        if (c.name) {
            EXPECT_STREQ(p.PanelText1, c.name);
            EXPECT_STREQ(p.PanelText2, c.name);
            EXPECT_EQ(p.Inst18, 0);
        } else {
            EXPECT_EQ(it::field(p.PanelText1, 32).rfind("PV", 0), std::string::npos) << p.PanelText1;
            EXPECT_EQ(p.Inst18, inst[18]) << "byte 22 is only cleared with a kind's name";
        }
        EXPECT_EQ(p.Inst22[2], 0) << "byte 26 is cleared for every typed kind";

        _OdtInstInf inf;
        std::memset(&inf, 0x5A, sizeof inf);
        ASSERT_EQ(OdInstInf(od, &t, &inf), 0) << last_error().Text;
        uint8_t want[84];
        std::memcpy(want, rec + 72, 44);
        if (want[1] & 0x80) {
            want[1] &= 0x7F;
        } else {
            want[1] = 0;
            want[3] = 0;
        }
        std::memcpy(want + 44, inst, 12);
        std::memcpy(want + 56, inst + 16, 2);
        std::memcpy(want + 58, inst + 22, 26);
        std::memset(want + 60, 0, 12);
        std::memset(want + 73, 0, 6);
        const auto* got = reinterpret_cast<const uint8_t*>(&inf);
        for (int i = 0; i < 84; ++i) EXPECT_EQ(got[i], want[i]) << "byte " << i;
        KeltClose(od);
    }
}

// OdTagInf's entry over all its 80 bytes: the record's bytes 0-67, the station and area, bytes
// 68-71 of the record, a zero error code; and a name that is not found leaves its entry but
// the error code.
TEST_F(ItemsTest, TagInfFillsTheWholeEntry) {
    kb::Model m = it::plant();
    // Comments from byte 16 on: a name copied one byte too far would show there.
    for (kb::TagRecord& r : m.stations[0].tags.items[0].records) r.extra.push_back(kb::patch_text(16, "COMMENT " + r.name));
    open_plant(m);
    for (const char* name : {"FIC100", "TIC200"}) {
        SCOPED_TRACE(name);
        uint8_t rec[128] = {};
        _OdtBinElem elem{};
        st::search_with(name, [&](void* r, const _OdtTagPlant&) {
            if (r) std::memcpy(rec, r, 128);
            elem = Od_BinElem;
        });
        ASSERT_NE(rec[0], 0);
        ASSERT_EQ(rec[16], 'C');
        _OdtTagPlant names[2] = {tp(name), tp("NOSUCH")};
        std::memcpy(names[0].PlantName, "PLANTX", 6);  // the bytes after a caller's name are not the name's
        for (auto fn : {OdTagInf, OdTagInf1}) {
            _OdtTagInf out[2];
            std::memset(out, 0x5A, sizeof out);
            ASSERT_EQ(fn(od, 2, names, out, sizeof out), 0) << last_error().Text;
            uint8_t want[80];
            std::memcpy(want, rec, 68);
            if (want[60] == 0 && want[61] == 0) std::memcpy(want + 60, &elem.ElemNo, 2);
            std::memcpy(want + 68, &elem, 4);
            std::memcpy(want + 72, rec + 68, 4);
            std::memset(want + 76, 0, 4);
            const auto* got = reinterpret_cast<const uint8_t*>(&out[0]);
            for (int i = 0; i < 80; ++i) EXPECT_EQ(got[i], want[i]) << "byte " << i;
            const auto* missed = reinterpret_cast<const uint8_t*>(&out[1]);
            for (int i = 0; i < 76; ++i) ASSERT_EQ(missed[i], 0x5A) << "byte " << i << " of the entry not found";
            EXPECT_EQ(out[1].ErrCode, OD_ERR_ELEMENT);
        }
    }
}

// An item without a range of its own: OdItemAtr clears both slots and types whole (nothing
// of the caller's bytes, nor of a range, may show through), and its reserved bytes.
TEST_F(ItemsTest, ItemAtrWithoutARangeClearsTheSlotsWhole) {
    open_plant();
    _OdtTagPlant t = tp("FIC100");
    _OdtNames names[2] = {nm("PV"), nm("LIMS")};  // no entries; limits but no range entry
    _OdtItemAtr out[2];
    std::memset(out, 0x5A, sizeof out);
    ASSERT_EQ(OdItemAtr(od, &t, 2, names, out, sizeof out), 0) << last_error().Text;
    for (const _OdtItemAtr& a : out) {
        SCOPED_TRACE(&a == &out[0] ? "PV" : "LIMS");
        EXPECT_EQ(a.ErrCode, 0u);
        const uint8_t zero[8] = {};
        EXPECT_EQ(std::memcmp(a.LowValue, zero, 8), 0);
        EXPECT_EQ(std::memcmp(a.HighValue, zero, 8), 0);
        EXPECT_EQ(a.LowType, 0);
        EXPECT_EQ(a.HighType, 0);
        EXPECT_EQ(a._r34[0], 0);
        EXPECT_EQ(a._r34[1], 0);
    }
}

// A tag whose station names a project the configuration does not have: the dictionary its item
// queries would read cannot be found, so none answers from the dictionary of another project and
// none writes the caller's output. The queries fail with a record, except the two batch lists,
// which find no system area of that project: OdItemAll answers 0 with nothing listed and
// OdTuning -1 without a record of its own, as their callers expect.
TEST_F(ItemsTest, ItemQueriesFailWhenTheTagsProjectIsNotThere) {
    kb::Model m = it::plant();
    m.stations[0].pjt_id = "QZ";
    open_plant(m);
    _OdtTagPlant t = tp("FIC100");
    ASSERT_TRUE(st::search("FIC100").found) << "the tag itself is found";
    _OdtNames n[1] = {nm("PV")};
    std::vector<uint8_t> buf(8192, 0x5A);
    void* p = buf.data();
    const int size = static_cast<int>(buf.size());
    const std::string not_found = kt::error_of(OD_ERR_PROJECT, "<KELT> project not found");
    const std::string unrecorded = kt::error_of(0xDEADBEEF, "mark");
    struct Case {
        const char* what;
        std::function<int()> call;
        int rc;
        const std::string& error;
    };
    const Case kCases[] = {
        {"OdItemAtr", [&] { return OdItemAtr(od, &t, 1, n, static_cast<_OdtItemAtr*>(p), size); }, -1, not_found},
        {"OdItemAtr2", [&] { return OdItemAtr2(od, &t, 1, n, static_cast<_OdtItemAtr*>(p), size); }, -1, not_found},
        {"OdItemInf", [&] { return OdItemInf(od, &t, 1, n, static_cast<_OdtItemInf*>(p), size); }, -1, not_found},
        {"OdInstInf", [&] { return OdInstInf(od, &t, static_cast<_OdtInstInf*>(p)); }, -1, not_found},
        {"OdInstPanel", [&] { return OdInstPanel(od, &t, static_cast<_OdtInstPanel*>(p)); }, -1, not_found},
        {"OdItemCmnt", [&] { return OdItemCmnt(od, &t, n, static_cast<_OdtItemCmnt*>(p)); }, -1, not_found},
        {"OdItemMenu", [&] { return OdItemMenu(od, &t, n, static_cast<_OdtItemMenu*>(p)); }, -1, not_found},
        {"OdInstStat", [&] { return OdInstStat(od, &t, static_cast<_OdtInstStat*>(p)); }, -1, not_found},
        {"OdItemAll", [&] { return OdItemAll(od, 1, &t, 1, static_cast<_OdtItemAll*>(p), size); }, 0, unrecorded},
        {"OdTuning", [&] { return OdTuning(od, 1, &t, 1, static_cast<_OdtItemTune*>(p), size); }, -1, unrecorded},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        mark_error();
        EXPECT_EQ(c.call(), c.rc);
        EXPECT_EQ(kt::error_text(), c.error);
        for (size_t k = 0; k < 256; ++k) ASSERT_EQ(buf[k], 0x5A) << "byte " << k << " of the output was written";
    }
}

// Every item and instrument query refuses a closed library with the project error and leaves
// the caller's output as it was.
TEST_F(ItemsTest, EveryItemQueryRefusesAClosedProject) {
    open_plant();
    KeltClose(od);
    _OdtTagPlant t = tp("FIC100");
    _OdtNames n[1] = {nm("PV")};
    std::vector<uint8_t> buf(8192, 0x5A);
    void* p = buf.data();
    const int size = static_cast<int>(buf.size());
    char pb[] = "PB";
    unsigned int bits = 0x5A5A5A5A;
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* error;
    };
    const Case kCases[] = {
        {"OdItemAtr", [&] { return OdItemAtr(od, &t, 1, n, static_cast<_OdtItemAtr*>(p), size); }, "<KELT> not project"},
        {"OdItemAtr2", [&] { return OdItemAtr2(od, &t, 1, n, static_cast<_OdtItemAtr*>(p), size); }, "<KELT> not project"},
        {"OdItemInf", [&] { return OdItemInf(od, &t, 1, n, static_cast<_OdtItemInf*>(p), size); }, "<KELT> not project"},
        {"OdStatusBit", [&] { return OdStatusBit(od, 1, static_cast<_OdtStatusName*>(p), &bits); }, "<KELT> Non-current project"},
        {"OdInstInf", [&] { return OdInstInf(od, &t, static_cast<_OdtInstInf*>(p)); }, "<KELT> not project"},
        {"OdInstPanel", [&] { return OdInstPanel(od, &t, static_cast<_OdtInstPanel*>(p)); }, "<KELT> not project"},
        {"OdInstLabel", [&] { return OdInstLabel(od, 1, static_cast<_OdtInstLabel*>(p)); }, "<KELT> not project"},
        {"OdMpInstLabel", [&] { return OdMpInstLabel(od, pb, 1, static_cast<_OdtInstLabel*>(p)); }, "<KELT> not project"},
        {"OdItemAll", [&] { return OdItemAll(od, 1, &t, 1, static_cast<_OdtItemAll*>(p), size); }, "<KELT> not project"},
        {"OdItemCmnt", [&] { return OdItemCmnt(od, &t, n, static_cast<_OdtItemCmnt*>(p)); }, "<KELT> not project"},
        {"OdItemMenu", [&] { return OdItemMenu(od, &t, n, static_cast<_OdtItemMenu*>(p)); }, "<KELT> not project"},
        {"OdInstStat", [&] { return OdInstStat(od, &t, static_cast<_OdtInstStat*>(p)); }, "<KELT> not project"},
        {"OdTuning", [&] { return OdTuning(od, 1, &t, 1, static_cast<_OdtItemTune*>(p), size); }, "<KELT> not project"},
        {"OdItemZolv", [&] { return OdItemZolv(od, it::kPid, n, static_cast<_OdtItemZolv*>(p)); }, "<KELT> not project"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        mark_error();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(kt::error_text(), kt::error_of(OD_ERR_PROJECT, c.error));
        EXPECT_EQ(buf[0], 0x5A) << "the output is left as it was";
    }
    EXPECT_EQ(bits, 0x5A5A5A5Au);
}

// OdItemInf keeps what an item name comes to between calls: a reload that changes the
// dictionary, the unit table or the tag's station answers from the new database, never from
// what was kept of the old one.
TEST_F(ItemsTest, ItemInfAnswersFromTheNewDatabaseAfterAReload) {
    open_plant();
    _OdtTagPlant t = tp("FIC100");
    _OdtNames names[4] = {nm("PV"), nm("RNG"), nm("MODE"), nm("MV")};
    _OdtItemInf out[4];
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(OdItemInf(od, &t, 4, names, out, sizeof out), 0) << last_error().Text;
        EXPECT_EQ(it::field(out[0].EngUnit, 8), "m3/h");  // the tag's PV unit 2
        EXPECT_EQ(slot<int32_t>(out[1].AttrEntry[0].Value2), 90);
        EXPECT_EQ(it::field(out[2].EngUnit, 8), "m3/h");  // label 1
        EXPECT_EQ(out[3].ErrCode, 0u);
    }
    kb::Model m = it::plant();
    m.projects[0].units[2] = "t/d";
    kb::InstGroup& g = m.projects[0].inst_groups[0];
    g.attrs[0] = it::attr(292, 20, it::val<int32_t>(10), 20, it::val<int32_t>(77));
    g.labels[1] = "kg/s";
    for (kb::Instrument& i : g.instruments)
        for (kb::DataItem& d : i.items)
            if (d.name == "MV") d.name = "MVX";
    db().reload(m);
    ASSERT_TRUE(ft::eventually([&] {
        return OdItemInf(od, &t, 4, names, out, sizeof out) == 0 && it::field(out[0].EngUnit, 8) == "t/d";
    }));
    EXPECT_EQ(slot<int32_t>(out[1].AttrEntry[0].Value2), 77);
    EXPECT_EQ(it::field(out[2].EngUnit, 8), "kg/s");
    EXPECT_EQ(out[3].ErrCode, OD_ERR_INSTRUMENT);
    // The tag's station now names a project the configuration does not have.
    m.stations[0].pjt_id = "QZ";
    db().reload(m);
    ASSERT_TRUE(ft::eventually([&] { return OdItemInf(od, &t, 4, names, out, sizeof out) == -1; }));
}

// A large group's tables come from its file, read again whenever the group's stamp changes:
// OdItemInf answers from the new file then, not from what it kept of the old one.
TEST_F(ItemsTest, ItemInfReadsALargeGroupsFileAgainWhenItsStampChanges) {
    open_plant();
    _OdtTagPlant t = tp("TIC200");  // the motor of the large group
    _OdtNames names[1] = {nm("PV")};
    _OdtItemInf out[1];
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(OdItemInf(od, &t, 1, names, out, sizeof out), 0) << last_error().Text;
        EXPECT_EQ(out[0].AttrEntry[0].Code, 292);
        EXPECT_EQ(slot<float>(out[0].AttrEntry[0].Value2), 50.0f);
    }
    {
        OdCsGuard cs;
        ASSERT_TRUE(OdiSearchInst(it::kMotor, nullptr));
        auto* head = const_cast<_OdtInstDictHeader*>(od_inst_current_header());
        ASSERT_TRUE(head);
        // The group's file replaced: its range entry's high value 80, under a new stamp.
        const std::filesystem::path file = db().db_path() / "INSDIC" / "LARGE60.odb";
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(f);
        const float high = 80.0f;
        f.seekp(head->Table[5].Offset + offsetof(_OdtAttrEntry, Value2));
        f.write(reinterpret_cast<const char*>(&high), sizeof high);
        f.close();
        head->DictStamp += 1;
    }
    ASSERT_EQ(OdItemInf(od, &t, 1, names, out, sizeof out), 0) << last_error().Text;
    EXPECT_EQ(slot<float>(out[0].AttrEntry[0].Value2), 80.0f);
}

}  // namespace
