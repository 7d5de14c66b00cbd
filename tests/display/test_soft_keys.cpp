// Soft keys: the soft-key sets of an instrument's dictionary group, for an instrument of the
// current project and for a tag's instrument in the tag's own project, with the production keys
// withheld from tags that do not allow them.
#include "display_db.h"

namespace {

using dt::Bytes;
using dt::DisplayTest;
using dt::error_of;
using dt::error_text;

// A soft-key set: its text at 0, bytes 40-79 numbered, and `at48` from byte 48.
Bytes key_set(const std::string& text, const std::string& at48) {
    Bytes r(320, 0);
    std::copy(text.begin(), text.end(), r.begin());
    for (int i = 40; i < 80; ++i) r[i] = static_cast<uint8_t>(i);
    std::copy(at48.begin(), at48.end(), r.begin() + 48);
    return r;
}

kb::InstGroup group(const std::string& tag, uint8_t set_of_inst3) {
    kb::InstGroup g;
    g.first = 1;
    g.last = 10;
    kb::Instrument pid;
    pid.name = "PID" + tag;
    pid.number = 3;
    pid.extra = {kb::patch_u8(21, set_of_inst3)};
    g.instruments = {pid};
    g.soft_keys = {key_set(tag + "SET0", "KEYS"), key_set(tag + "SET1", "AUTO PRD MAN")};
    return g;
}

kb::TagRecord tag_of(const std::string& name, uint16_t elem, uint16_t inst, uint8_t b76) {
    kb::TagRecord t;
    t.name = name;
    t.elem_no = elem;
    t.extra = {kb::patch_u16(64, inst), kb::patch_u8(76, b76)};
    return t;
}

// P1 (FCS0101): instrument 3 uses set 1, which offers production keys; P2 (FCS0201): set 0.
kb::Model soft_key_model() {
    kb::Model m = kb::sample_model();
    m.projects[0].id = "P1";
    m.projects[0].inst_groups = {group("A", 1)};
    kb::Project other;
    other.id = "P2";
    other.name = "PJ02";
    other.inst_groups = {group("B", 0)};
    m.projects.push_back(other);
    for (kb::Station& s : m.stations) s.pjt_id = "P1";
    m.stations[0].tags.items[0].records = {tag_of("FIC100", 1, 3, 0), tag_of("FIC101", 2, 3, 1), tag_of("NOINST", 3, 9, 0)};
    kb::Station b;
    b.name = "FCS0201";
    b.stn_no = 0x0201;
    b.pjt_id = "P2";
    b.pjt_mark = "P2";
    b.other_pjt = 1;
    kb::TagItem it;
    it.type = "AI";
    it.records = {tag_of("LI700", 1, 3, 0)};
    b.tags.items = {it};
    m.stations.push_back(b);
    return m;
}

TEST_F(DisplayTest, SoftKeySetsOfAnInstrument) {
    open(soft_key_model());
    struct Case {
        uint16_t inst;
        uint8_t set;
        const char* want;   // null: refused
        const char* error;  // null: nothing recorded
    };
    const Case cases[] = {
        {3, 0, "ASET0", nullptr},
        {3, 1, "ASET1", nullptr},  // the production keys stay: no tag to withhold them from
        {3, 2, nullptr, nullptr},  // the table's count
        {9, 0, nullptr, "<KELT> instdic == NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inst) + "/" + std::to_string(c.set));
        _OdtSoftKey k{c.inst, c.set, 0};
        _OdtSoftKeyInf out;
        std::memset(&out, 0x5A, sizeof out);
        dt::mark_error();
        ASSERT_EQ(OdSoftKey(od, &k, &out), c.want ? 0 : -1);
        if (c.want) {
            EXPECT_EQ(st::text(reinterpret_cast<char*>(out.Data), 16), c.want);
            EXPECT_EQ(out.Data[40], 40);
        } else if (c.error) {
            EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, c.error));
        } else {
            EXPECT_EQ(dt::last_error().Code, 0xDEADBEEFu);
            EXPECT_EQ(out.Data[0], 0x5A);
        }
    }
}

TEST_F(DisplayTest, SoftKeySetsOfATagsInstrument) {
    open(soft_key_model());
    struct Case {
        const char* tag;
        const char* want;  // null: refused
        bool production_keys;
        const char* error;
    };
    const Case cases[] = {
        {"FIC100", "ASET1", false, nullptr},  // "PRD" offered, the tag does not allow it
        {"FIC101", "ASET1", true, nullptr},   // byte 76 bit 1: the record unchanged
        {"LI700@P2", "BSET0", true, nullptr}, // the other project's dictionary, a set without "PRD"
        {"NOINST", nullptr, false, "<KELT> instdic == NULL"},
        {"%GR0001", nullptr, false, "<KELT> instdic == NULL"},  // a panel has no instrument
        {"NOSUCH", nullptr, false, "<KELT> taglist == NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        _OdtTagPlant t = dt::tag(c.tag);
        _OdtSoftKeyInf out;
        std::memset(&out, 0x5A, sizeof out);
        ASSERT_EQ(OdSoftKey2(od, &t, &out), c.want ? 0 : -1);
        if (!c.want) {
            EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, c.error));
            EXPECT_EQ(out.Data[0], 0x5A);
            continue;
        }
        EXPECT_EQ(st::text(reinterpret_cast<char*>(out.Data), 16), c.want);
        for (int i = 40; i < 80; ++i) {
            if (c.production_keys && i >= 48 && i < 48 + 12) continue;  // the text at 48
            EXPECT_EQ(out.Data[i], c.production_keys ? i : 0) << i;
        }
        EXPECT_EQ(out.Data[39], 0);
    }
    // The general semaphore the searches took is free again.
    EXPECT_EQ(OdInitTagWndIndex(od), 0);
}

}  // namespace
