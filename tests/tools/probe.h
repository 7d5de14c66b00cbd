// The library's look-ups re-implemented for the tests, straight from the documented probe
// rules and byte offsets (raw_reader.h), over the images the builder made: a tag's record by
// its identity (the station file list, the header copy, the item by type, then the layout), the
// tag search's walk over the three tag hash tables and the overflow chain, the station-name
// probe and the element-name probe. The hashes are the library's exported functions with the
// primes read from the segment-3 image, so a tag is found here exactly when the library's own
// probe would reach it.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "builder.h"
#include "raw_reader.h"
#include "search.h"

namespace probe {

using raw::Bytes;

// Loads the primes of a segment-3 image into the library's globals for one scope.
class Primes {
public:
    explicit Primes(const Bytes& s3) {
        std::memcpy(saved_, Od_Prime, sizeof saved_);
        saved_stn_ = Od_PrimeStn;
        saved_bin_ = Od_PrimeBin;
        Od_PrimeStn = raw::u32(s3, raw::shm3::kPrimeStn);
        Od_PrimeBin = raw::u32(s3, raw::shm3::kPrimeBin);
        for (int i = 0; i < 4; ++i) Od_Prime[i] = raw::u32(s3, raw::shm3::kPrimeElm + 4 * static_cast<size_t>(i));
    }
    ~Primes() {
        std::memcpy(Od_Prime, saved_, sizeof saved_);
        Od_PrimeStn = saved_stn_;
        Od_PrimeBin = saved_bin_;
    }

private:
    uint32_t saved_[4];
    uint32_t saved_stn_, saved_bin_;
};

// The tag file of a station-file entry among the top directory's files.
inline const Bytes* tag_file(const kb::BuiltDb& db, const std::string& unit_name) {
    const std::string suffix = "/TF" + unit_name + ".odb";
    for (const auto& [path, bytes] : db.files)
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) return &bytes;
    return nullptr;
}

// Binary search by element number among `count` records of 128 bytes at `off`, empty names
// counting as above every key.
inline std::optional<uint32_t> search_elem_no(const Bytes& f, uint32_t off, uint32_t count, uint16_t key) {
    int lo = 0, hi = static_cast<int>(count) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        size_t at = off + 128u * static_cast<size_t>(mid);
        if (raw::u8(f, at) == 0) {
            hi = mid - 1;
            continue;
        }
        uint16_t e = raw::u16(f, at + 60);
        if (e == key) return static_cast<uint32_t>(mid);
        if (key > e)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return std::nullopt;
}

// The record of the element whose 8-byte identity is given, as the tag cache would load it.
inline std::optional<raw::Tag> record_by_identity(const kb::BuiltDb& db, const uint8_t* elem) {
    const Bytes& s1 = db.shm[1];
    const Bytes& s3 = db.shm[3];
    const Bytes& s4 = db.shm[4];
    uint16_t stn = static_cast<uint16_t>(elem[0] | (elem[1] << 8));
    uint8_t area = elem[2], e2 = elem[5];
    uint16_t elem_no = static_cast<uint16_t>(elem[6] | (elem[7] << 8));
    auto sytag = raw::header(s1, raw::shm3::header_count(s3, 1), "SYTAG");
    if (!sytag) return std::nullopt;
    raw::Item types = raw::item(s1, *sytag, 0);
    if (e2 >= types.count) return std::nullopt;
    std::string type = raw::text(s1, types.offset + 128u * e2 + 1, 2);
    // The station file list, from its head through NextPtr.
    for (uint32_t at = raw::u32(s4, raw::shm4::kFileTop), guard = 0; at && guard < 10000; ++guard) {
        raw::TFEntry e = raw::tf_entry(s4, at);
        at = e.next;
        if (e.stn != stn || e.area != area) continue;
        if (e.state != 1 || !e.header) return std::nullopt;
        const Bytes* file = tag_file(db, e.name);
        if (!file) return std::nullopt;
        uint32_t n_items = raw::item_number(s4, e.header);
        for (uint32_t i = 0; i < n_items && i < 28; ++i) {
            raw::Item it = raw::item(s4, e.header, static_cast<int>(i));
            if (std::string(reinterpret_cast<const char*>(it.ident), strnlen(reinterpret_cast<const char*>(it.ident), 2)) != type) continue;
            int8_t b2 = static_cast<int8_t>(it.ident[2]), b3 = static_cast<int8_t>(it.ident[3]);
            if (e2 == 1 || e2 == 2 || e2 == 11) {
                auto k = search_elem_no(*file, it.offset, it.count, elem_no);
                if (!k) return std::nullopt;
                return raw::tag(*file, it.offset + 128u * *k);
            }
            if (e2 == 5 && b2 != 0) {
                if (it.count == 0 || raw::u16(*file, it.offset + 60) * 16u < elem_no) return std::nullopt;
                auto k = search_elem_no(*file, it.offset + 128, it.count - 1, elem_no);
                if (!k) return std::nullopt;  // the library would make it from the template
                return raw::tag(*file, it.offset + 128u * (*k + 1));
            }
            int first = e2 == 5 ? b3 : b3 - b2;
            uint32_t n = static_cast<uint32_t>(elem_no - first);
            if (n >= it.count) return std::nullopt;
            return raw::tag(*file, it.offset + 128u * n);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// One tag hash slot as the search meets it.
struct Slot {
    uint32_t offset;
    uint8_t elem[8];
    uint32_t next;  // table 3 only
    bool empty() const { return elem[5] == 0; }
};

inline Slot slot_at(const Bytes& s3, uint32_t off, bool with_next) {
    Slot s{off, {}, with_next ? raw::u32(s3, off + 12) : 0};
    for (int i = 0; i < 8; ++i) s.elem[i] = raw::u8(s3, off + 4 + static_cast<size_t>(i));
    return s;
}

// The slots the tag search visits for a name, in its order: table 1, 2, 3, then the chain of
// the table-3 slot. The walk ends at the first empty slot (which the search reports as not
// found) or at the end of the chain; `ended_empty` tells which.
inline std::vector<Slot> tag_slots(const Bytes& s3, const std::string& name, bool* ended_empty = nullptr) {
    Primes primes(s3);
    char field[17] = {};
    std::memcpy(field, name.data(), std::min<size_t>(16, name.size()));
    std::vector<Slot> out;
    if (ended_empty) *ended_empty = false;
    const uint32_t t1 = raw::u32(s3, raw::shm3::kTag1), t2 = raw::u32(s3, raw::shm3::kTag2), t3 = raw::u32(s3, raw::shm3::kTag3);
    Slot s = slot_at(s3, t1 + 12u * static_cast<uint32_t>(OdiTagHashVal1(field)), false);
    if (s.empty()) {
        if (ended_empty) *ended_empty = true;
        return out;
    }
    out.push_back(s);
    s = slot_at(s3, t2 + 12u * static_cast<uint32_t>(OdiTagHashVal2(field)), false);
    if (s.empty()) {
        if (ended_empty) *ended_empty = true;
        return out;
    }
    out.push_back(s);
    s = slot_at(s3, t3 + 16u * static_cast<uint32_t>(OdiTagHashVal3(field)), true);
    for (int guard = 0; guard < 100000; ++guard) {
        if (s.empty()) {
            if (ended_empty) *ended_empty = true;
            return out;
        }
        out.push_back(s);
        if (!s.next) return out;
        s = slot_at(s3, s.next, true);
    }
    return out;
}

// The tag search's second phase for a plain name of the current project: the first visited
// slot whose identity leads to a record of this name.
inline std::optional<raw::Tag> find_tag(const kb::BuiltDb& db, const std::string& name, Slot* where = nullptr) {
    for (const Slot& s : tag_slots(db.shm[3], name)) {
        if (s.elem[5] == 255) continue;  // a deleted tag: the search passes over it
        auto rec = record_by_identity(db, s.elem);
        if (rec && rec->name == name.substr(0, 16)) {
            if (where) *where = s;
            return rec;
        }
    }
    return std::nullopt;
}

// The station-name probe: home slot nonempty, then forward to the slot count, each slot's
// station and area looked up in the station-file array and compared by name.
inline std::optional<raw::TFEntry> find_station(const Bytes& s3, const Bytes& s4, const std::string& name) {
    Primes primes(s3);
    uint32_t i = static_cast<uint32_t>(OdiStnHashVal(name.c_str()));
    const uint32_t table = raw::u32(s3, raw::shm3::kStnHash), count = raw::u32(s3, raw::shm3::kStnHashNum);
    if (i == 0 || raw::u16(s3, table + 4u * i) == 0) return std::nullopt;
    const uint32_t arr = raw::u32(s4, raw::shm4::kTFMng);
    const int32_t n = raw::i32(s4, raw::shm4::kTFMngNum);
    for (; i < count; ++i) {
        uint16_t stn = raw::u16(s3, table + 4u * i);
        uint8_t area = raw::u8(s3, table + 4u * i + 2);
        for (int32_t k = 0; k < n; ++k) {
            raw::TFEntry e = raw::tf_entry(s4, arr + 48u * static_cast<uint32_t>(k));
            if (e.stn != stn || e.area != area) continue;
            if (e.name == name.substr(0, 8)) return e;
            break;  // the first entry of this station and area is the one the look-up takes
        }
    }
    return std::nullopt;
}

// The element-name probe: from the home slot while E2 is nonzero, each candidate checked
// against "SYTAG" (station types) or "OPOP" (operator-display types). E1 and E2, or nothing.
inline std::optional<std::pair<uint8_t, uint8_t>> find_elem_type(const kb::BuiltDb& db, const std::string& name) {
    const Bytes& s3 = db.shm[3];
    Primes primes(s3);
    uint32_t h = static_cast<uint32_t>(OdiElmHashVal(name.c_str()));
    if (h == 0) return std::nullopt;
    const uint32_t table = raw::u32(s3, raw::shm3::kElmHash);
    auto sytag = raw::header(db.shm[1], raw::shm3::header_count(s3, 1), "SYTAG");
    auto opop = raw::header(db.shm[2], raw::shm3::header_count(s3, 2), "OPOP");
    for (; raw::u8(s3, table + 2u * h + 1) != 0 && table + 2u * h + 1 < s3.size(); ++h) {
        uint8_t e1 = raw::u8(s3, table + 2u * h), e2 = raw::u8(s3, table + 2u * h + 1);
        if (e1) {
            if (!sytag) continue;
            raw::Item it = raw::item(db.shm[1], *sytag, 0);
            if (e2 >= it.count) continue;
            size_t n = (e2 == 1 || e2 == 2) ? 1 : 2;
            if (raw::text(db.shm[1], it.offset + 128u * e2 + 1, n) == name.substr(1, n)) return std::make_pair(e1, e2);
        } else {
            if (!opop) continue;
            raw::Item it = raw::item(db.shm[2], *opop, 0);
            if (e2 >= it.count) continue;
            if (raw::text(db.shm[2], it.offset + 72u * e2 + 1, 2) == name.substr(1, 2)) return std::make_pair(e1, e2);
        }
    }
    return std::nullopt;
}

}  // namespace probe
