// Shared pieces of the display tests: a database of the test's own with display files, the
// records and tags those files are made of, and the last error as one comparable text.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "display.h"
#include "station_db.h"

namespace dt {

using st::error_of;
using st::error_text;
using st::last_error;
using st::mark_error;

using Bytes = std::vector<uint8_t>;

// A record of `size` bytes: `fill` everywhere, then the patches.
inline Bytes record(uint32_t size, uint8_t fill = 0, const std::vector<kb::Patch>& patches = {}) {
    Bytes r(size, fill);
    for (const kb::Patch& p : patches) std::copy(p.bytes.begin(), p.bytes.end(), r.begin() + p.offset);
    return r;
}

// A record whose every byte tells where it lies: record `n` of a file holds n + byte offset
// (mod 251), so a copy of the wrong record or of the wrong bytes shows.
inline Bytes numbered(uint32_t size, uint32_t n) {
    Bytes r(size);
    for (uint32_t i = 0; i < size; ++i) r[i] = static_cast<uint8_t>((n * 37 + i) % 251);
    return r;
}

inline kb::RawItem item(int index, uint32_t size, std::vector<Bytes> records) {
    kb::RawItem it;
    it.index = index;
    it.record_size = size;
    it.records = std::move(records);
    return it;
}

inline kb::RawFile file(const std::string& id, std::vector<kb::RawItem> items) {
    kb::RawFile f;
    f.id = id;
    f.items = std::move(items);
    return f;
}

inline std::vector<Bytes> numbered_records(uint32_t size, uint32_t count) {
    std::vector<Bytes> v;
    for (uint32_t i = 0; i < count; ++i) v.push_back(numbered(size, i + 1));
    return v;
}

inline _OdtTagPlant tag(const char* name, const char* plant = "") {
    _OdtTagPlant t;
    std::memset(&t, 0, sizeof t);
    std::memcpy(t.TagName, name, strnlen(name, sizeof t.TagName));
    std::memcpy(t.PlantName, plant, strnlen(plant, sizeof t.PlantName));
    return t;
}

inline bool same_bytes(const void* a, const Bytes& b, size_t n) {
    return b.size() >= n && std::memcmp(a, b.data(), n) == 0;
}

// A "ZQPNL" record: attribute bytes 0, 1, 3 (byte 2 0xEE), name, tag text, numbered data.
inline Bytes panel_set_record(const std::string& name, const std::string& tag, uint32_t n) {
    Bytes r = numbered(272, n);
    r[0] = static_cast<uint8_t>(n);
    r[1] = 0x11;
    r[2] = 0xEE;
    r[3] = 0x33;
    std::fill(r.begin() + 4, r.begin() + 32, 0);
    std::copy(name.begin(), name.end(), r.begin() + 4);
    std::copy(tag.begin(), tag.end(), r.begin() + 12);
    return r;
}

// A window static record: numbered bytes with the flags at 0 and the trend group at 16.
inline Bytes window_static(uint32_t n, uint8_t flags, uint16_t trend) {
    Bytes r = numbered(32, n);
    r[0] = flags;
    r[16] = static_cast<uint8_t>(trend);
    r[17] = static_cast<uint8_t>(trend >> 8);
    return r;
}

// The display files of the sample model, written raw so that every byte is the test's own:
//   windows (operator-display type GR, file "OPGR"): 1 OVERVIEW, 2 CRUDE (a trend window of
//   group 3, which does not exist), 3 TREND1 (trend group 2), 4 NOTREND;
//   trend-group elements (type TR, E2 10, file "OPTR"): 1, 2, 3 (group 3 does not exist);
//   "OPGS" flags and groups as above; "ZQPNL" sets PSET1 (no tag), PSET2 (FIC100), PSET3
//   (PLANT1:TIC200), PSET4 (a control character), PSET5 (%GR0002); "OUTG" two groups (count in
//   48-byte entries), "OUTD" two records, "OPTRD" three; "OUFNC" key types 1-3 with 2, 1 and 3
//   keys. "OUTG" is the last file of segment 2 and ends where the segment ends.
inline kb::Model display_model() {
    kb::Model m = kb::sample_model();
    kb::OpType& gr = m.op_types[0];
    gr.elements.clear();
    for (const char* n : {"OVERVIEW", "CRUDE", "TREND1", "NOTREND"}) {
        kb::OpElement e;
        e.name = n;
        // Bytes 16-57 numbered, E1 (58) and E2 (59) zero, 66-71 0xCC.
        Bytes body = numbered(42, static_cast<uint32_t>(gr.elements.size()) + 1);
        e.extra = {kb::Patch{16, body}, kb::Patch{66, Bytes(6, 0xCC)}};
        gr.elements.push_back(e);
    }
    kb::OpType tr;
    tr.e2 = OD_E2_TREND_GROUP;
    tr.name = "TR";
    tr.elements = {{"TG01", {}}, {"TG02", {}}, {"TG03", {}}};
    m.op_types.push_back(tr);
    m.shm2_files = {
        file("OPGS", {item(0, 32, {window_static(1, 0, 0), window_static(2, OD_WND_TREND, 3),
                                   window_static(3, OD_WND_TREND | 1, 2), window_static(4, 0x03, 1)})}),
        file("ZQPNL", {item(0, 272, {panel_set_record("PSET1", "", 1), panel_set_record("PSET2", "FIC100", 2),
                                     panel_set_record("PSET3", "PLANT1:TIC200", 3),
                                     panel_set_record("PSET4", "\x01" "FIC100", 4),
                                     panel_set_record("PSET5", "%GR0002", 5)})}),
        file("OUTD", {item(0, 592, numbered_records(592, 2))}),
        file("OPTRD", {item(0, 32, numbered_records(32, 3))}),
        file("OUFNC", {item(0, 32, numbered_records(32, 2)), item(1, 32, numbered_records(32, 1)),
                       item(2, 32, numbered_records(32, 3)), item(3, 52, numbered_records(52, 2)),
                       item(4, 52, numbered_records(52, 1)), item(5, 52, numbered_records(52, 3))}),
        file("OUTG", {item(0, 48, numbered_records(48, 16))}),
    };
    return m;
}

// A test with its own database; the library is closed after every test.
class DisplayTest : public st::StationTest {};

}  // namespace dt
