// An independent reader of the builder's output for the tests: plain byte offsets as the
// database's documents give them, no shared record declaration. Where builder and library
// share a declaration, a wrong offset in it would go unnoticed by a reader using the same one;
// this one reads every field by its documented position.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace raw {

using Bytes = std::vector<uint8_t>;

inline uint8_t u8(const Bytes& b, size_t off) { return off < b.size() ? b[off] : 0xEE; }
inline uint16_t u16(const Bytes& b, size_t off) { return static_cast<uint16_t>(u8(b, off) | (u8(b, off + 1) << 8)); }
inline uint32_t u32(const Bytes& b, size_t off) {
    return static_cast<uint32_t>(u16(b, off)) | (static_cast<uint32_t>(u16(b, off + 2)) << 16);
}
inline int32_t i32(const Bytes& b, size_t off) { return static_cast<int32_t>(u32(b, off)); }
// A fixed text field: its characters up to the first NUL, at most n.
inline std::string text(const Bytes& b, size_t off, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && off + i < b.size() && b[off + i]; ++i) s += static_cast<char>(b[off + i]);
    return s;
}
inline Bytes slice(const Bytes& b, size_t off, size_t n) {
    if (off > b.size() || n > b.size() - off) return {};
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + n));
}

// Item i of the 512-byte file header at `hdr`: identity bytes, first record, record count.
struct Item {
    uint8_t ident[4];
    uint32_t offset;
    uint32_t count;
};
inline Item item(const Bytes& b, size_t hdr, int i) {
    size_t d = hdr + 64 + 16 * static_cast<size_t>(i);
    Item it{{u8(b, d), u8(b, d + 1), u8(b, d + 2), u8(b, d + 3)}, u32(b, d + 4), u32(b, d + 8)};
    return it;
}
inline uint32_t item_number(const Bytes& b, size_t hdr) { return u32(b, hdr + 44); }

// The header of file `id` among the `count` headers at the start of a segment.
inline std::optional<size_t> header(const Bytes& seg, uint32_t count, const std::string& id) {
    for (uint32_t i = 0; i < count; ++i)
        if (text(seg, 512u * i, 12) == id.substr(0, 12)) return 512u * i;
    return std::nullopt;
}

// Segment-3 control block fields.
namespace shm3 {
constexpr size_t kMyStnNo = 16, kMasterPswd = 20, kProject = 32, kDesc = 64;
constexpr size_t kPrimeBin = 232, kPrimeStn = 236, kPrimeElm = 240, kPrimeTag1 = 244, kPrimeTag2 = 248, kPrimeTag3 = 252;
constexpr size_t kStnHash = 260, kStnHashNum = 264, kElmHash = 276, kTag1 = 292, kTag2 = 308, kTag3 = 324;
constexpr size_t kStats = 384, kUsers = 404, kUserNum = 408, kGroups = 420, kGroupNum = 424, kConsole = 436;
constexpr size_t kDbFiles = 452;
inline uint32_t header_count(const Bytes& s3, int k) { return u32(s3, kDesc + 32 * static_cast<size_t>(k) + 24); }
}  // namespace shm3

// Segment-4 control block fields.
namespace shm4 {
constexpr size_t kTFMng = 20, kTFMngNum = 24, kDesc = 52, kData = 68, kUsedNum = 80, kFreeNum = 84;
constexpr size_t kUsedTop = 96, kUsedRev = 100, kFreeTop = 104, kFileTop = 112, kTagLink = 132, kWinIdx = 148;
}  // namespace shm4

// A station tag-file entry of segment 4 (48 bytes).
struct TFEntry {
    size_t at;
    std::string pjt, name;
    uint32_t stamp;
    uint8_t state, e1;
    uint16_t stn;
    uint8_t area;
    uint32_t next, header;
};
inline TFEntry tf_entry(const Bytes& s4, size_t at) {
    return TFEntry{at, text(s4, at + 12, 4), text(s4, at + 16, 8), u32(s4, at + 24), u8(s4, at + 29), u8(s4, at + 31),
                   u16(s4, at + 32), u8(s4, at + 34), u32(s4, at + 36), u32(s4, at + 44)};
}

// The 128-byte tag record fields.
struct Tag {
    std::string name;
    uint8_t e1, e2;
    uint16_t elem_no, plant_no;
    uint32_t slot;
};
inline Tag tag(const Bytes& f, size_t at) {
    return Tag{text(f, at, 16), u8(f, at + 58), u8(f, at + 59), u16(f, at + 60), u16(f, at + 66), u32(f, at + 68)};
}

}  // namespace raw
