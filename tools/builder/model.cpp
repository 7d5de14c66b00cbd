// Helpers of the plant model and the small sample plant the tests start from.
#include "model.h"

#include <cctype>

namespace kb {

Patch patch_u8(uint32_t offset, uint8_t v) { return Patch{offset, {v}}; }

Patch patch_u16(uint32_t offset, uint16_t v) {
    // Shifting the value, not copying its memory, puts the low byte first on any host: 0x1234
    // becomes 34 12.
    return Patch{offset, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}};
}

Patch patch_u32(uint32_t offset, uint32_t v) {
    return Patch{offset, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)}};
}

Patch patch_text(uint32_t offset, const std::string& text) { return Patch{offset, std::vector<uint8_t>(text.begin(), text.end())}; }

// Returns null both when no project is current and when two or more are, so a caller can't tell
// the cases apart. The pointer aims into m.projects and dies if that vector reallocates.
const Project* current_project(const Model& m) {
    const Project* cur = nullptr;
    for (const Project& p : m.projects) {
        if (!p.current) continue;
        if (cur) return nullptr;
        cur = &p;
    }
    return cur;
}

const ElemType* find_elem_type(const Model& m, const std::string& name) {
    for (const ElemType& t : m.elem_types)
        if (t.name == name) return &t;
    return nullptr;
}

// Both bytes are signed and widen to int before the subtraction, so it can't overflow. With byte2
// = 2 and byte3 = 5 the result is 3, but 5 for type 5.
int direct_first(uint8_t e2, int8_t byte2, int8_t byte3) { return e2 == 5 ? byte3 : byte3 - byte2; }

namespace {

TagRecord tag(const std::string& name, uint16_t elem_no, uint16_t plant_no = 0) {
    TagRecord t;
    t.name = name;
    t.elem_no = elem_no;
    t.plant_no = plant_no;
    return t;
}

// byte2 and byte3 stay at -1, which leaves the descriptor bytes to be derived from the layout and
// records.
TagItem item(const std::string& type, ItemLayout layout, std::vector<TagRecord> records) {
    TagItem it;
    it.type = type;
    it.layout = layout;
    it.records = std::move(records);
    return it;
}

}  // namespace

Model sample_model() {
    Model m;
    Project p;
    p.name = "PJ01";
    p.current = true;
    p.plants = {{"PLANT1", 1, {}}, {"PLANT2", 2, {}}};
    m.projects.push_back(p);

    // Values are positional in ElemType's field order, so a field inserted there shifts them; the
    // fourth is the access byte.
    m.elem_types = {
        {1, "Y", 2, 0, true, {}},    // one-letter type, sorted (node, unit, slot, terminal numbers)
        {5, "WB", 2, 0, true, {}},   // paged type 5
        {11, "KN", 2, 0, true, {}},  // type 11, sorted
        {20, "AI", 2, 1, true, {}},  // direct
        {21, "DO", 2, 2, true, {}},  // direct
    };

    OpType gr;
    gr.e2 = 3;
    gr.name = "GR";
    gr.elements = {{"GR0001", {}}, {"GR0002", {}}};
    OpType tg;
    tg.e2 = 4;
    tg.name = "TG";  // a single-element type
    m.op_types = {gr, tg};

    Station f1;
    f1.name = "FCS0101";
    f1.plant = "PLANT1";
    f1.addr[0] = 0x0A000101;
    f1.addr[1] = 0x0A010101;
    f1.stn_code = 0x00020000;
    f1.stn_no = 0x0101;
    f1.gen_no = 3;
    f1.name2 = "FCS1";
    Area a1;
    a1.name = "AREA1";
    a1.area_no = 1;
    Area a2;
    a2.name = "AREA2";
    a2.area_no = 2;
    f1.areas = {a1, a2};
    TagItem wb = item("WB", ItemLayout::Paged, {tag("WB-PUMP1", 3), tag("WB-PUMP2", 20)});
    // Must be set before the list below copies wb.
    wb.pages = 2;
    // The AI elements 1, 2, 3 and 36 leave a gap: as a direct item it spans 36 records, 32 of them
    // empty.
    f1.tags.items = {
        item("AI", ItemLayout::Direct, {tag("FIC100", 1), tag("FIC101", 2), tag("TIC200", 3, 2), tag("LIC300", 36)}),
        item("Y", ItemLayout::Sorted, {tag("PI010", 0x0005), tag("PI011", 0x0102), tag("PI012", 0x0840)}),
        wb,
        item("DO", ItemLayout::Direct, {tag("XV400", 1), tag("XV401-BYPASS-VLV", 2)}),
    };
    // Index 1 is the "Y" item, so reordering the list above would pad another one. Its three
    // records become five.
    f1.tags.items[1].empty_tail = 2;

    Station f2;
    f2.name = "FCS0102";
    f2.plant = "PLANT2";
    f2.addr[0] = 0x0A000102;
    f2.stn_code = 0x00020000;
    f2.stn_no = 0x0102;
    f2.gen_no = 5;
    f2.tags.items = {
        item("AI", ItemLayout::Direct, {tag("PIC500", 1), tag("FI600", 2)}),
        item("KN", ItemLayout::Sorted, {tag("KN-LOOP1", 101), tag("KN-LOOP2", 205)}),
    };

    Station h;
    h.name = "HIS0164";
    h.plant = "PLANT1";
    h.addr[0] = 0x0A000140;
    h.stn_code = 0x00030000;
    h.stn_no = 0x0140;
    h.tags.present = false;

    m.stations = {f1, f2, h};
    // Same number as h.stn_no, which makes HIS0164 the local station; change both together.
    m.my_stn_no = 0x0140;
    return m;
}

}  // namespace kb
