// Shared pieces of the instrument, tag-information and data-item tests: a plant with an
// instrument dictionary (ordinary groups, a group without a header, a large group read from its
// file, numbers no group covers), the tag-record fields the queries read, and a second and third
// project with dictionaries of their own.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "items.h"
#include "search_db.h"

namespace it {

// Value bytes of an attribute entry.
template <class T>
std::vector<uint8_t> val(T v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
inline std::vector<uint8_t> text_val(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

inline kb::DataItem item(const std::string& name, uint8_t type, std::vector<uint8_t> attrs = {}) {
    kb::DataItem d;
    d.name = name;
    d.data_type = type;
    d.raw_type = type;
    d.code = 0x01020304;
    for (size_t i = 0; i < attrs.size() && i < 4; ++i) d.attr[i] = attrs[i];
    return d;
}

inline kb::AttrEntry attr(uint16_t code, uint8_t t1, std::vector<uint8_t> v1, uint8_t t2 = 0, std::vector<uint8_t> v2 = {}, uint8_t kind = 8) {
    kb::AttrEntry a;
    a.code = code;
    a.kind = kind;
    a.type1 = t1;
    a.type2 = t2;
    a.value1 = std::move(v1);
    a.value2 = std::move(v2);
    return a;
}

// Tag-record fields as patches: instrument, decimals, scales, unit, flags.
struct TagFields {
    uint16_t inst = 0;
    uint8_t pv_dec = 2, dl_dec = 3, sv_dec = 1, mv_dec = 0;
    int32_t sh = 15000, sl = 5000, ssh = 2000, ssl = 100, msh = 100, msl = 0;
    uint16_t pv_unit = 2, unit2 = 0x0301;
    uint8_t flags = 0, b73 = 0, b75 = 0x75, pv_kind = 0;
};

inline std::vector<kb::Patch> fields(const TagFields& f) {
    return {kb::patch_u16(64, f.inst),   kb::patch_u8(73, f.b73),     kb::patch_u8(74, f.flags),   kb::patch_u8(75, f.b75),
            kb::patch_u8(78, f.pv_dec),  kb::patch_u8(79, f.dl_dec),  kb::patch_u8(80, f.sv_dec),  kb::patch_u8(81, f.mv_dec),
            kb::patch_u16(88, f.unit2),  kb::patch_u16(90, f.pv_unit), kb::patch_u32(92, static_cast<uint32_t>(f.sh)),
            kb::patch_u32(96, static_cast<uint32_t>(f.sl)), kb::patch_u32(100, static_cast<uint32_t>(f.ssh)),
            kb::patch_u32(104, static_cast<uint32_t>(f.ssl)), kb::patch_u32(108, static_cast<uint32_t>(f.msh)),
            kb::patch_u32(112, static_cast<uint32_t>(f.msl)), kb::patch_u8(120, f.pv_kind), kb::patch_u8(57, 7)};
}

// Instrument numbers of the dictionary.
constexpr uint16_t kPid = 1;        // group 1 (1-19): every item rule
constexpr uint16_t kIndicator = 2;  // group 1
constexpr uint16_t kNoHeader = 25;  // group 2 (20-39) has no dictionary header
constexpr uint16_t kMotor = 60;     // group 3 (60-99): a large group in its own file
constexpr uint16_t kUncovered = 45; // no group covers 40-59
constexpr const char* kLargeFile = "INSDIC\\LARGE60.odb";

// The items of the PID instrument, each showing one rule.
inline std::vector<kb::DataItem> pid_items() {
    std::vector<kb::DataItem> v = {
        item("PV", 28),                   // no attributes: the PV scale
        item("SV", 28),                   // the SV scale
        item("MV", 28),                   // the MV scale
        item("PVS", 28, {1}),             // own range, but always the PV scale
        item("RNG", 20, {1, 2}),          // the first range attribute (292) wins
        item("FULL16", 12, {3}),          // code 0: the full range of the type
        item("FULLF", 29, {3}),           // float type variant
        item("LIMS", 20, {4, 5}),         // low and high limits, types normalised
        item("LBL", 28, {6, 7}),          // range labels SH-SL, SSH-SSL
        item("DIG", 32, {8}),             // digit-limited range
        item("EXT", 20, {255, 0, 0, 9}),  // extension entry 9 names entries 2, 0, 0, 0
        item("BADEXT", 20, {255, 0, 0, 200}),
        item("MODE", 12),
        item("ALRM", 12),
        item("CNT", 20),
    };
    v[0].unit_kind = 2;  // the tag's PV unit
    v[0].dec_source = 1;
    v[1].dec_source = 2;
    v[2].dec_source = 4;
    v[9].digits = 10;
    v[12].unit_kind = 9;  // from the label table
    v[12].unit_index = 1;
    v[14].flags = 4;  // reported as a plain integer on tags with flags 1 and 8
    v[14].unit_kind = 1;
    v[14].unit_index = 3;
    v[14].dec_source = 0;
    v[14].fixed_dec = 2;
    v[4].sec_class = 5;
    return v;
}

inline kb::InstGroup group(uint16_t kind, uint16_t first, uint16_t last) {
    kb::InstGroup g;
    g.kind = kind;
    g.first = first;
    g.last = last;
    return g;
}

// The dictionary of a project; `tag` names the instruments ("PID", "PIDB", ...).
inline std::vector<kb::InstGroup> dictionary(const std::string& tag = "") {
    kb::InstGroup g1 = group(0, 1, 19);
    kb::Instrument pid;
    pid.name = "PID" + tag;
    pid.number = kPid;
    pid.items = pid_items();
    pid.panel_text1 = 1;
    pid.panel_text2 = 0;
    pid.extra = {kb::patch_u8(16, 0x16), kb::patch_u8(17, 0x17), kb::patch_u8(18, 0x18), kb::patch_u8(21, 0x21),
                 kb::patch_u8(22, 0x22), kb::patch_u8(26, 0x26), kb::patch_u8(44, 0x44), kb::patch_u8(47, 0x47)};
    kb::Instrument ind;
    ind.name = "IND" + tag;
    ind.number = kIndicator;
    ind.items = {item("PV", 28)};
    g1.instruments = {ind, pid};  // written in ascending number whatever the order here
    g1.panel_texts1 = {"TEXT1-0", "CONTROLLER"};
    g1.panel_texts2 = {"TUNING"};
    g1.labels = {"LBL0", "m3/h"};
    g1.attrs = {
        attr(292, 20, val<int32_t>(10), 20, val<int32_t>(90)),        // 1 own range
        attr(292, 24, val<uint32_t>(1), 24, val<uint32_t>(2)),        // 2 own range
        attr(0, 0, {}),                                               // 3 full range
        attr(16, 21, val<int32_t>(5)),                                // 4 low limit
        attr(48, 29, val<float>(7.5f)),                               // 5 high limit
        attr(1808, 0, text_val("SH"), 0, text_val("SL")),             // 6 low label "SH-SL"
        attr(1849, 0, text_val("SSH"), 0, text_val("SSL")),           // 7 high label "SSH-SSL"
        attr(0x4F00, 0, {}),                                          // 8 digit-limited
        attr(1, 0, {2, 0, 0, 0, 0, 0, 0, 0}, 0, {}, 0),               // 9 extension: 2, 0, 0, 0
    };
    kb::InstGroup g2 = group(0, 20, 39);
    g2.header = false;
    kb::InstGroup g3 = group(256, 60, 99);
    g3.file = kLargeFile;
    g3.stamp = 7;
    kb::Instrument motor;
    motor.name = "MOTOR" + tag;
    motor.number = kMotor;
    motor.items = {item("PV", 28, {1}), item("ANS", 16)};
    g3.instruments = {motor};
    g3.attrs = {attr(292, 28, val<float>(0.0f), 28, val<float>(50.0f))};
    g3.panel_texts1 = {"MOTOR PANEL"};
    g3.labels = {"RUN"};
    return {g1, g2, g3};
}

inline kb::TagRecord tag(const std::string& name, uint16_t elem, const TagFields& f) {
    kb::TagRecord t = st::tag(name, elem);
    t.extra = fields(f);
    return t;
}

inline TagFields with_inst(uint16_t inst) {
    TagFields f;
    f.inst = inst;
    return f;
}

// The plant: FCS0101 of the current project "PA" with tags of each instrument; FCS0201 of
// project "PB" with FIC100 and TAGB; units, status names and labels for both projects.
inline kb::Model plant() {
    kb::Model m = kb::sample_model();
    kb::Project& cur = m.projects[0];
    cur.id = "PA";
    cur.inst_groups = dictionary();
    cur.units = {"", "%", "m3/h", "degC", "kPa"};
    cur.status_tables = {
        {{"MAN", 0x1}, {"AUT", 0x2}, {"CAS", 0x4}},  // @MODE
        {{"NR", 0x10}},                              // @BSTS
        {{"HI", 0x100}, {"LO", 0x200}},              // @ALRM
        {{"ON", 0x1000}},                            // #...
        {{"L1", 0x10000}},                           // @LS
    };
    cur.inst_labels = {{'L', 'A', 'B', '0'}, {'L', 'A', 'B', '1'}, {'L', 'A', 'B', '2'}};
    kb::Project other;
    other.id = "PB";
    other.name = "PJ02";
    other.inst_groups = dictionary("B");
    other.units = {"", "t/h", "m3/h"};
    other.inst_labels = {{'B', '0'}};
    m.projects.push_back(other);
    m.stations[0].pjt_mark = "PA";
    TagFields pid = with_inst(kPid);
    pid.flags = 1 | 8;
    TagFields typed = with_inst(kPid);
    TagFields motor = with_inst(kMotor);
    motor.b73 = 0x85;
    m.stations[0].tags.items = {
        st::item("AI", kb::ItemLayout::Direct,
                 {tag("FIC100", 1, pid), tag("FIC101", 2, with_inst(kIndicator)), tag("TIC200", 3, motor),
                  tag("LIC300", 4, with_inst(kUncovered)), tag("XV400", 5, with_inst(kNoHeader)),
                  tag("NOINST", 6, with_inst(19))}),
    };
    typed.pv_kind = 3;
    kb::TagItem wb = st::item("WB", kb::ItemLayout::Paged, {tag("WB-TYPED", 3, typed)});
    wb.pages = 1;
    m.stations[0].tags.items.push_back(wb);
    kb::Station b = st::station("FCS0201", 0x0201);
    b.pjt_id = "PB";
    b.pjt_mark = "Pb";
    b.other_pjt = 1;
    TagFields bf = with_inst(kPid);
    bf.pv_unit = 1;
    b.tags.items = {st::item("AI", kb::ItemLayout::Direct, {tag("FIC100", 1, bf), tag("TAGB", 2, bf)})};
    m.stations.push_back(b);
    m.uaid_capacity = 4;
    return m;
}

// A test against the plant (or a model of the test's own).
class ItemsTest : public st::SearchTest {
protected:
    void open_plant(kb::Model m = plant()) { open(std::move(m)); }
};

inline _OdtTagPlant tp(const char* name) {
    _OdtTagPlant t;
    std::memset(&t, 0, sizeof t);
    std::memcpy(t.TagName, name, std::min<size_t>(16, std::strlen(name)));
    return t;
}

inline _OdtNames nm(const char* name) {
    _OdtNames n;
    std::memset(&n, 0, sizeof n);
    std::memcpy(n.Name, name, std::min<size_t>(8, std::strlen(name)));
    return n;
}

inline std::string field(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

}  // namespace it
