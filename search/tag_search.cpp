// The tag search: turns a caller's tag or element name into the record of that tag or element,
// through the tag hash tables and element hash table of segment 3, the element-type files of
// segments 1 and 2 and the shared tag cache of segment 4 (tag_cache.cpp).
//
// A plain name is answered in two phases: first from the records the hash slots already cache
// (one hash, one name comparison, one project check), then by identity from the cache pool or
// the station's tag file, after which the slot caches the record for every process. The general
// semaphore guards all of it; OdiSearchTags takes it and leaves it held on every return, and the
// caller releases it (inside the library with OdSearchGuard).
//
// Everything read here was written by another program and may be damaged: every offset into a
// segment is checked against the view before use, every walk is bounded, and nothing is written
// outside a segment. Names are copied into fixed local buffers; nothing is allocated.
#include <algorithm>
#include <bit>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reset_hooks.h"
#include "search_internal.h"
#include "station_internal.h"
#include "tag_hash.h"

namespace {

OdSearchState g_search;

constexpr uint32_t kSlotSize12 = 12;  // tag hash tables 1 and 2
constexpr uint32_t kSlotSize16 = 16;  // tag hash table 3 and its overflow chain

// ---- small helpers --------------------------------------------------------------------------

// The decimal number at the start of `s` (digits only, no sign); 0 when there is none. A number
// too large for any element (more than eight digits) reads as UINT32_MAX instead of wrapping, so
// that the range checks below refuse it rather than answer some smaller number.
uint32_t read_number(const char* s) {
    uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = v < 100000000u ? v * 10u + static_cast<uint32_t>(*s - '0') : UINT32_MAX;
    return v;
}

// Element numbers are 16 bits wide: a larger number names no element (cut to 16 bits it would
// name another one).
constexpr uint32_t kMaxElemNo = 0xFFFFu;

// Two decimal digits, or -1.
int two_digits(const char* s) {
    if (s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return -1;
    return (s[0] - '0') * 10 + (s[1] - '0');
}

// A 16-character name field as a terminated string: 17 bytes, zero after the name.
void copy_name16(char* dst17, const char* field) {
    std::strncpy(dst17, field, 16);
    dst17[16] = '\0';
}

[[gnu::noinline]] bool same_nocase2(const char* a, const char* b) {
    for (int i = 0; i < 2; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
        if (!a[i]) return true;
    }
    return true;
}

// Records `code` with prefix + name, cut to 31 characters.
std::nullptr_t fail_with_name(uint32_t code, const char* prefix, const char* name, OdWhere where = OdWhere::current()) {
    char msg[32];
    OdiMakeErrMsg(msg, prefix, name);
    od_record(code, msg, where);
    return nullptr;
}

_OdtShm3PtrBlk* control3(const OdSegView& s3) { return s3.at<_OdtShm3PtrBlk>(0); }

// The station records of "SYCFG" without recording anything when the file is missing.
struct Stations {
    OdSegView seg;
    const _OdtFileHeader* h = nullptr;
    const _OdtStnInf* at(uint32_t i) const {
        return reinterpret_cast<const _OdtStnInf*>(od_item_record(seg, h, 0, sizeof(_OdtStnInf), i));
    }
};
Stations stations() {
    OdSegView s1 = od_segment(1);
    return {s1, od_find_header(1, "SYCFG")};
}

// The station record of a station number (the first in file order), for the project checks of
// every search. What was found is kept until a segment is mapped or unmapped: "SYCFG" changes
// only with a new mapping of segment 1, and the check runs once per plain-name search.
class StationCache {
public:
    const _OdtStnInf* find(uint16_t stn_no) {
        const Entry& e = entries_[stn_no % kEntries];
        if (generation_ == od_segment_generation() && base_ == od->Shm[1].Base && e.rec && e.stn_no == stn_no)
            return e.rec;
        return look_up(stn_no);
    }

private:
    [[gnu::noinline]] const _OdtStnInf* look_up(uint16_t stn_no) {
        if (generation_ != od_segment_generation() || base_ != od->Shm[1].Base) refill();
        if (!stations_.h) return nullptr;
        for (uint32_t i = 0; i < stations_.h->Item[0].Count; ++i) {
            const _OdtStnInf* r = stations_.at(i);
            if (!r) break;
            if (r->StnNo == stn_no) {
                entries_[stn_no % kEntries] = {stn_no, r};
                return r;
            }
        }
        return nullptr;
    }
    void refill() {
        generation_ = od_segment_generation();
        base_ = od->Shm[1].Base;
        stations_ = stations();
        for (Entry& e : entries_) e = {};
    }
    static constexpr uint32_t kEntries = 64;
    struct Entry {
        uint16_t stn_no = 0;
        const _OdtStnInf* rec = nullptr;
    };
    uint32_t generation_ = ~0u;
    uint64_t base_ = 0;
    Stations stations_{};
    Entry entries_[kEntries];
};
StationCache g_stations;

inline const _OdtStnInf* station_record(uint16_t stn_no) { return g_stations.find(stn_no); }

// Inline: the first phase asks it for every slot it answers from.
inline bool station_in_project(uint16_t stn_no, const char* suffix) {
    const _OdtStnInf* stn = station_record(stn_no);
    if (!stn) return false;
    if (!suffix || !suffix[0]) return stn->OtherPjt == 0;
    return same_nocase2(stn->PjtMark, suffix);
}

// ---- tag hash slots -------------------------------------------------------------------------

// The slots of one plain name in the order both phases visit them: table 1, table 2, table 3,
// then table 3's overflow chain. A chain that leaves table 3's area or runs longer than the
// slots that fit there is damaged. The hashes of tables 2 and 3 are computed only when a search
// gets that far: most names are answered from table 1.
class SlotWalk {
public:
    // A walk whose slot of table 1 (at `off1`) has been looked at already.
    SlotWalk(const OdSegView& s3, const _OdtShm3PtrBlk* blk, const char* work, uint32_t raw1, uint32_t off1)
        : s3_(s3), blk_(blk), work_(work), raw1_(raw1), off1_(off1), step_(1) {}
    // The next slot; null at the end of the chain (or, with *damaged set, when the table or chain
    // points outside segment 3).
    _OdtTagHashSlot* next(uint32_t* off, bool* damaged) {
        uint64_t o;
        uint32_t size = kSlotSize12;
        switch (step_) {
        case 0: o = off1_; break;
        case 1:
            if (!h_[1]) h_[1] = 1 + OdiTagHash2(work_, Od_Prime[2]);
            o = blk_->TagHash2Off + static_cast<uint64_t>(kSlotSize12) * (h_[1] - 1);
            break;
        case 2:
            // Table 3's hash is table 1's walk reduced by its own prime.
            if (!h_[2]) h_[2] = 1 + (Od_Prime[3] ? raw1_ % Od_Prime[3] : 0);
            o = blk_->TagHash3Off + static_cast<uint64_t>(kSlotSize16) * (h_[2] - 1);
            size = kSlotSize16;
            break;
        default: {
            const uint32_t link = cur3_ ? cur3_->Next : 0;
            if (link == 0) return nullptr;
            const uint32_t t3 = blk_->TagHash3Off;
            const uint32_t max_chain = s3_.size > t3 ? (s3_.size - t3) / kSlotSize16 : 0;
            if (link < t3 || (link - t3) % kSlotSize16 != 0 || step_ - 2 > max_chain) {
                *damaged = true;
                return nullptr;
            }
            o = link;
            size = kSlotSize16;
        }
        }
        if (!s3_.holds(o, size)) {
            *damaged = true;
            return nullptr;
        }
        ++step_;
        *off = static_cast<uint32_t>(o);
        auto* slot = reinterpret_cast<_OdtTagHashSlot*>(s3_.base + o);
        if (size == kSlotSize16) cur3_ = reinterpret_cast<_OdtTagHashSlot3*>(slot);
        return slot;
    }
    // Back to table 1 for the second phase.
    void restart() {
        step_ = 0;
        cur3_ = nullptr;
    }

private:
    const OdSegView& s3_;
    const _OdtShm3PtrBlk* blk_;
    const char* work_;
    uint32_t raw1_;
    uint32_t off1_;
    uint32_t h_[3] = {0, 0, 0};  // slot + 1, 0 = not computed yet (table 1: off1_)
    uint32_t step_;
    const _OdtTagHashSlot3* cur3_ = nullptr;
};

std::nullptr_t fail_damaged_slot() { return od_fail_null(OD_ERR_NODATA, "<KELT> bad tag hash slot"); }

// Whether `rec` is a record of the tag-cache pool (and so may be cached in a hash slot): type
// records of segments 1 and 2 that some element types resolve to must never be written.
bool in_pool(const OdPool& pool, const void* rec) {
    if (!pool) return false;
    auto p = reinterpret_cast<uintptr_t>(rec);
    if (p < pool.seg.base) return false;
    uint64_t off = p - pool.seg.base;
    return off >= pool.blk->BufDataOff && pool.seg.holds(off, OD_TAG_REC_SIZE);
}

// A 16-character name field held in two little-endian words, for the plain-name search that
// every query begins with: its length, the last "@" in it and the comparison with a record's name
// field, without a loop over the characters.
static_assert(std::endian::native == std::endian::little, "names are read as little-endian words");
struct Name16 {
    uint64_t w[2];
    uint64_t mask[2];  // the bytes of the name (up to `len`)
    size_t len;

    static constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    static constexpr uint64_t kHigh = 0x8080808080808080ull;
    // The high bit of every byte of `v` that is zero.
    static uint64_t zero_bytes(uint64_t v) { return ~(((v & kLow7) + kLow7) | v) & kHigh; }
    // All bytes below byte `n` (0..8) of a word.
    static uint64_t low_bytes(size_t n) { return n >= 8 ? ~0ull : (1ull << (8 * n)) - 1; }

    explicit Name16(const char* field) {
        std::memcpy(w, field, 16);
        // The masks straight from the lowest zero byte of each word, without a branch: every
        // search of a plain name starts here.
        const uint64_t z0 = zero_bytes(w[0]), z1 = zero_bytes(w[1]);
        mask[0] = od_hash::bytes_before(z0);
        mask[1] = z0 ? 0 : od_hash::bytes_before(z1);
        len = z0 ? static_cast<size_t>(std::countr_zero(z0) / 8) : z1 ? 8 + static_cast<size_t>(std::countr_zero(z1) / 8) : 16;
        w[0] &= mask[0];
        w[1] &= mask[1];
    }
    // Ends the name at `n`: zero from there on.
    void set_length(size_t n) {
        len = n;
        mask[0] = low_bytes(n);
        mask[1] = n > 8 ? low_bytes(n - 8) : 0;
        w[0] &= mask[0];
        w[1] &= mask[1];
    }
    // The position of the last "@" of the name, or -1.
    int last_at() const {
        constexpr uint64_t kAt = 0x4040404040404040ull;
        const uint64_t a1 = zero_bytes(w[1] ^ kAt) & mask[1];
        const uint64_t a0 = zero_bytes(w[0] ^ kAt) & mask[0];
        if ((a0 | a1) == 0) [[likely]] return -1;
        if (a1) return 8 + (63 - std::countl_zero(a1)) / 8;
        return (63 - std::countl_zero(a0)) / 8;
    }
};

// The wanted tag of a plain-name search: the name without its suffix (zero-filled to 17 bytes),
// and the project suffix.
struct WorkName {
    WorkName(const Name16& n, const char* work, const char* s) : name(work), suffix(s) {
        word[0] = n.w[0];
        word[1] = n.w[1];
        // The name's bytes and the zero after it (when it is shorter than 16) must be equal: the
        // name's mask one byte longer.
        cmp[0] = (n.mask[0] << 8) | 0xFF;
        cmp[1] = n.mask[0] == ~0ull ? (n.mask[1] << 8) | 0xFF : 0;
    }
    const char* name;
    const char* suffix;
    uint64_t word[2];
    uint64_t cmp[2];
    // The first 16 characters of a record's name field equal the name: a comparison that stops
    // at the name's end, as strncmp over 16 characters would.
    bool matches(const char* field) const {
        uint64_t f[2];
        std::memcpy(f, field, 16);
        return (((f[0] ^ word[0]) & cmp[0]) | ((f[1] ^ word[1]) & cmp[1])) == 0;
    }
};

// Splits the caller's name into `work` (17 bytes) and `suffix` (3 bytes), as OdiSplitTagName.
[[gnu::always_inline]] inline Name16 split_tag_name(_OdtTagPlant* tp, char* work, char* suffix) {
    Name16 n(tp->TagName);
    suffix[0] = suffix[1] = suffix[2] = '\0';
    if (const int at = n.last_at(); at >= 0) [[unlikely]] {
        const size_t end = static_cast<size_t>(at);
        std::memcpy(suffix, tp->TagName + end + 1, std::min<size_t>(2, n.len - end - 1));
        n.set_length(end);
    } else {
        std::memcpy(tp->TagName, n.w, 16);
    }
    std::memcpy(work, n.w, 16);
    work[16] = '\0';
    return n;
}

[[gnu::always_inline]] inline _OdtTagRec* probe_slot(const OdPool& pool, _OdtTagHashSlot* slot, uint32_t slot_off, const WorkName& wanted) {
    std::memcpy(&Od_BinElem, &slot->Elem, sizeof Od_BinElem);
    const uint32_t rec_off = slot->RecOff;
    if (rec_off == 0) return nullptr;
    // The descriptor of a cached record follows from its offset alone: buffer k's data lies at
    // data area + 4096 * k. A reference that is not a record of a buffer is withdrawn.
    _OdtTagRec* rec = nullptr;
    const _OdtBuffDesc* desc = nullptr;
    if (pool) {
        const uint32_t data_off = pool.blk->BufDataOff;
        const uint32_t rel = rec_off - data_off;
        if (rec_off >= data_off && rel % OD_TAG_REC_SIZE == 0) {
            const uint32_t k = rel / OD_BUFF_SIZE;
            desc = pool.seg.at<_OdtBuffDesc>(pool.blk->BufDescOff + static_cast<uint64_t>(sizeof(_OdtBuffDesc)) * k);
            if (desc && desc->BuffPtr == data_off + static_cast<uint64_t>(OD_BUFF_SIZE) * k) rec = pool.seg.at<_OdtTagRec>(rec_off);
        }
    }
    if (!rec) {
        slot->RecOff = 0;
        return nullptr;
    }
    if (wanted.matches(rec->TagName) && station_in_project(slot->Elem.StnNo, wanted.suffix)) return rec;
    // Still the slot's element (another tag shares the hash, or the project differs): keep it.
    const auto* id = reinterpret_cast<const uint8_t*>(&slot->Elem);
    if (std::memcmp(id + 4, &rec->E1, 4) == 0 && std::memcmp(id, &desc->StnNo, 4) == 0) return nullptr;
    // The buffer has been refilled with another block since the slot cached it.
    slot->RecOff = 0;
    if (rec->HashSlot == slot_off) rec->HashSlot = 0;
    return nullptr;
}

// ---- element names --------------------------------------------------------------------------

// Operator-display types whose elements take no number in their names.
bool takes_no_number(uint8_t e2) {
    return e2 == 1 || (e2 >= 12 && e2 <= 15) || e2 == 17 || e2 == 18 || (e2 >= 20 && e2 <= 24) ||
           (e2 >= 110 && e2 <= 113);
}

bool is_fixed_type(uint8_t e2) { return e2 >= 83 && e2 <= 85; }

// Types 1 and 2: six digits NNUSTT from the name's third character.
bool read_node_number(const char* nm, uint16_t* elem) {
    int nn = two_digits(nm + 2);
    if (nn < 1 || nn > 32) return fail_with_name(OD_ERR_ELEMENT, "<KELT> (node) ", nm + 2), false;
    int u = nm[4] - '0';
    if (u < 1 || u > 8) return fail_with_name(OD_ERR_ELEMENT, "<KELT> (unit) ", nm + 2), false;
    int s = nm[5] - '0';
    if (s < 1 || s > 4) return fail_with_name(OD_ERR_ELEMENT, "<KELT> (slot) ", nm + 2), false;
    int tt = two_digits(nm + 6);
    if (tt < 1 || tt > 64) return fail_with_name(OD_ERR_ELEMENT, "<KELT> (term) ", nm + 2), false;
    *elem = static_cast<uint16_t>((nn - 1) * 2048 + (u - 1) * 256 + (s - 1) * 64 + (tt - 1));
    return true;
}

void* search_element_name(const _OdtTagPlant* tp) {
    char nm[17];
    copy_name16(nm, tp->TagName);
    if (!OdiSearchElemName(nm)) return nullptr;
    _OdtBinElem& e = Od_BinElem;
    if (e.E1 == OD_E1_PNL) {
        if (takes_no_number(e.E2) && nm[3] != '\0') return od_fail_null(OD_ERR_ELEMENT, "<KELT> invalid page number");
        const uint32_t v = read_number(nm + 3);
        if (v > kMaxElemNo) return fail_with_name(OD_ERR_ELEMENT, "<KELT> Tag: ", nm + 3);
        e.ElemNo = static_cast<uint16_t>(v);
        return OdiBSearchTag(nullptr, "");
    }

    const uint8_t e2 = e.E2;
    const char* text = (e2 == 1 || e2 == 2) ? nm + 2 : is_fixed_type(e2) ? nm : nm + 3;
    if (e2 == 1 || e2 == 2) {
        if (!read_node_number(nm, &e.ElemNo)) return nullptr;
    } else if (e2 == 5) {
        uint32_t v = read_number(nm + 3);
        uint32_t page = v / 100, index = v % 100;
        // Pages count from 1; the last page is 4095 (its elements end at 65520).
        if ((static_cast<int64_t>(page) - 1) * 16 >= 65520 || index < 1 || index > 16)
            return fail_with_name(OD_ERR_ELEMENT, "<KELT> Tag: ", nm + 3);
        e.ElemNo = static_cast<uint16_t>((static_cast<int32_t>(page) - 1) * 16 + static_cast<int32_t>(index));
    } else if (e2 == 11) {
        const _OdtShm3PtrBlk* blk = control3(od_segment(3));
        // Without this station's number the domain is unknown: no element of another domain.
        if (!blk || blk->MyStnNo == 0) return od_fail_null(OD_ERR_STATION, "<KELT> MyStnNo == 0");
        uint16_t domain = static_cast<uint16_t>(blk->MyStnNo & 0xFF00u);
        const uint32_t v = read_number(nm + 3);
        if (v > kMaxElemNo) return fail_with_name(OD_ERR_ELEMENT, "<KELT> Tag: ", nm + 3);
        e.StnNo = static_cast<uint16_t>(domain | read_number(nm + 6));
        e.ElemNo = static_cast<uint16_t>(v);
    } else if (!is_fixed_type(e2)) {
        const uint32_t v = read_number(nm + 3);
        if (v > kMaxElemNo) return fail_with_name(OD_ERR_ELEMENT, "<KELT> Tag: ", nm + 3);
        e.ElemNo = static_cast<uint16_t>(v);
    }

    // The station suffix "S" + domain + station (+ area).
    const char* s = std::strchr(text, 'S');
    size_t p = s ? static_cast<size_t>(s - text) : std::strlen(text);
    uint8_t suffix_station = 0;
    uint8_t retry_area = 0;
    if (s) {
        size_t l = std::strlen(s);
        auto pair = [s](int k) { return static_cast<uint8_t>(10 * (s[1 + 2 * k] - '0') + (s[2 + 2 * k] - '0')); };
        if (l > 2) e.StnNo = static_cast<uint16_t>((pair(0) << 8) | (e.StnNo & 0xFFu));
        if (l > 4) {
            suffix_station = pair(1);
            if ((e.StnNo & 0xFFu) == 0) e.StnNo = static_cast<uint16_t>(e.StnNo | suffix_station);
        }
        if (l > 6) {
            if (e2 == 1 || e2 == 2 || e2 == 5 || e2 == 11) {
                e.AreaNo = 0;
            } else if (e2 == 12) {
                e.AreaNo = 0;
                retry_area = static_cast<uint8_t>(s[6] - '0');
            } else {
                e.AreaNo = pair(2);
            }
        }
    }

    if (e2 == 11) {
        // A short number names the element within the station of the suffix; five digits carry
        // the station themselves.
        if (p >= 1 && p <= 3) {
            const uint32_t v = e.ElemNo * 100u + ((e.StnNo & 0xFFu) & 127u);
            if (v > kMaxElemNo) return fail_with_name(OD_ERR_ELEMENT, "<KELT> Tag: ", text);
            e.ElemNo = static_cast<uint16_t>(v);
        } else if (p != 5) {
            return fail_with_name(OD_ERR_ELEMENT, "<KELT> Tag: ", text);
        }
    } else if (e2 >= 72 && e2 <= 78) {
        if (OdiAdjustElemType() != 0) return nullptr;
    }

    void* result = OdiBSearchTag(nullptr, "");
    if (e.E1 != OD_E1_PNL && e.E2 == 11) e.StnNo = static_cast<uint16_t>((e.StnNo & 0xFF00u) | suffix_station);
    if (!result && e.E1 != OD_E1_PNL && e.E2 == 12) {
        e.AreaNo = retry_area;
        return OdiBSearchTag(nullptr, "");
    }
    return result;
}

// ---- the used-list scan ---------------------------------------------------------------------

// The index of element `elem` among the records of descriptor `d`, or -1.
int locate_in_buffer(const _OdtBuffDesc* d, const _OdtTagRec* data, uint8_t e2, uint16_t elem) {
    const int f = d->FirstElemNo;
    const int n = d->RecCount;
    if (n < 0 || n > static_cast<int>(OD_BUFF_RECORDS)) return -1;  // a damaged descriptor holds nothing
    if (e2 == 1 || e2 == 2 || e2 == 5) {
        if (f > elem) return -1;
        return OdiSearchElemNo(data, elem, n);
    }
    if (e2 == 11) {
        int pe = elem / 100, pf = f / 100;
        return (pf <= pe && pe < pf + n) ? pe - pf : -1;
    }
    return (f <= elem && elem < f + n) ? elem - f : -1;
}

// ---- the used list as last walked ---------------------------------------------------------
//
// A second phase walks the used list, one dependent read per buffer in use, until a buffer holds
// its element; a miss walks all of it before it loads: the cost of every miss would grow with
// the pool. What a whole walk that found nothing learnt is kept: bytes 8 to 23 of every
// descriptor between the first and the last of the walk (key, range, link), where the walk began
// and ended, how long it was, each descriptor's place along it, and an index of its descriptors
// by key and range; it held only descriptors of the array, no loop, no bad link. While the
// head and every descriptor of the walk are still as kept, the walk would go the same way and
// meet the same blocks: the index gives the descriptors that could hold the element, their
// places the order in which the walk would meet them, and the search answers as the walk would
// without walking. Checking that nothing changed is one sequential comparison of the
// descriptors with the copy (any process may have written them since the last search), made
// once per hold of the semaphore: within a hold only this process writes the pool, and its own
// loads are applied to the copy and the index (the moved buffer takes the first place; the links
// it changed are read back). Any difference sends the search the whole way.
//
// Plain memory with no destructor: the reset hook and the exit of the process may free it in
// either order.
struct SeenDesc {  // bytes 8 to 23 of a descriptor
    uint64_t word;  // StnNo, AreaNo, reserved, E1, E2, FirstElemNo
    int32_t count;
    uint32_t next;
};
static_assert(sizeof(SeenDesc) == 16 && offsetof(_OdtBuffDesc, NextPtr) - offsetof(_OdtBuffDesc, StnNo) == 12,
              "a descriptor's bytes 8 to 23 as kept");
struct UsedWalk {
    bool valid = false;
    uint32_t generation = 0;
    uint64_t base = 0;
    uint64_t size = 0;
    uint32_t desc_off = 0;  // the descriptor array
    uint32_t count = 0;     // its descriptors
    uint32_t head = 0;      // where the walk begins (UsedBuffTopPtr)
    uint32_t tail = 0;      // the last descriptor it visits
    uint32_t used = 0, free = 0;
    uint32_t length = 0;    // descriptors visited
    uint32_t serial = 0;    // the promotions it includes
    uint32_t first = 0;     // the place of the head; places run on from it along the walk
    // The descriptors of the walk lie between these two of the array: only they are compared
    // (a pool still filling from its free list has most of its descriptors off the walk).
    uint32_t lo = 0, hi = 0;
    // The search hold in which the first `checked` places of the walk were compared (0 = none).
    uint32_t checked_hold = 0;
    uint32_t checked_depth = 0;
    uint32_t checked = 0;
    uint32_t* order = nullptr;  // the descriptor at each place, at place & (rings - 1)
    uint32_t rings = 0;         // a power of two
    SeenDesc* seen = nullptr;
    uint32_t* place = nullptr;  // per descriptor: its place along the walk, kNowhere when off it
    // The index: descriptors of the walk that can hold records of runs of element numbers, by
    // key and E2 and FirstElemNo / 32, chained through `chain` (index + 1, 0 = end).
    uint32_t* heads = nullptr;
    uint32_t* chain = nullptr;
    uint32_t* bucket = nullptr;  // per descriptor: its bucket + 1, 0 = not indexed
    uint32_t buckets = 0;        // a power of two
    uint32_t room = 0;
};
UsedWalk g_walk;
constexpr uint32_t kNowhere = 0xFFFFFFFFu;
// Places start high and the head's decreases with every buffer moved to the front, so that the
// places of a walk stay consecutive; a walk kept this long is simply taken again.
constexpr uint32_t kFirstPlace = 0x80000000u;
// Bytes 8 to 15 of a descriptor as one little-endian word: the key and E2 under one mask.
constexpr uint64_t kKeyMask = 0x0000FF00FFFFFFFFull;
constexpr uint64_t kE1Bits = 0x000000FF00000000ull;

void drop_walk() {
    for (void* p : {static_cast<void*>(g_walk.seen), static_cast<void*>(g_walk.place), static_cast<void*>(g_walk.heads),
                    static_cast<void*>(g_walk.chain), static_cast<void*>(g_walk.bucket), static_cast<void*>(g_walk.order)})
        std::free(p);
    g_walk = UsedWalk{};
}

// The element types whose blocks hold runs of element numbers (the others are searched by
// number within the block, or by hundreds).
bool runs_of_numbers(uint8_t e2) { return e2 != 1 && e2 != 2 && e2 != 5 && e2 != 11; }

uint32_t bucket_of(const UsedWalk& w, uint64_t key_word, uint32_t run) {
    uint64_t h = (key_word & kKeyMask) ^ (static_cast<uint64_t>(run) << 48);
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32) & (w.buckets - 1);
}

// Files descriptor i of the walk in the index, if its block can hold a run of numbers.
void index_desc(UsedWalk& w, uint32_t i) {
    const SeenDesc& x = w.seen[i];
    w.bucket[i] = 0;
    if ((x.word & kE1Bits) == 0 || x.count <= 0 || x.count > static_cast<int32_t>(OD_BUFF_RECORDS)) return;
    const uint32_t b = bucket_of(w, x.word, static_cast<uint32_t>(x.word >> 48) >> 5);
    w.chain[i] = w.heads[b];
    w.heads[b] = i + 1;
    w.bucket[i] = b + 1;
}

void unindex_desc(UsedWalk& w, uint32_t i) {
    if (w.bucket[i] == 0) return;
    uint32_t* link = &w.heads[w.bucket[i] - 1];
    while (*link != 0 && *link != i + 1) link = &w.chain[*link - 1];
    if (*link == i + 1) *link = w.chain[i];
    w.bucket[i] = 0;
}

// The descriptor array of the pool: from BufDescOff up to the buffers, inside the segment.
uint32_t descriptor_count(const OdPool& pool) {
    const uint64_t lo = pool.blk->BufDescOff, hi = pool.blk->BufDataOff;
    if (hi <= lo || hi > pool.seg.size) return 0;
    return static_cast<uint32_t>((hi - lo) / sizeof(_OdtBuffDesc));
}

bool walk_matches_mapping(const UsedWalk& w, const OdPool& pool) {
    return w.valid && w.generation == od_segment_generation() && w.base == pool.seg.base && w.size == pool.seg.size &&
           w.desc_off == pool.blk->BufDescOff && w.count == descriptor_count(pool) && w.serial == od_last_promotion().serial;
}

void see(SeenDesc* to, const _OdtBuffDesc& d) { std::memcpy(to, &d.StnNo, sizeof *to); }

// Keeps what a walk from `head` that visited `length` descriptors, all of the array, ending at
// `tail`, and found nothing, has shown.
void keep_walk(const OdPool& pool, uint32_t head, uint32_t tail, uint32_t length) {
    const uint32_t n = descriptor_count(pool);
    if (n == 0 || length > n) return;
    UsedWalk& w = g_walk;
    if (w.room < n) {
        uint32_t buckets = 16;
        while (buckets < 2 * n) buckets *= 2;
        auto grow = [](auto*& p, size_t count) {
            auto* more = static_cast<std::remove_reference_t<decltype(*p)>*>(std::realloc(p, count * sizeof *p));
            if (more) p = more;
            return more != nullptr;
        };
        if (!grow(w.seen, n) || !grow(w.place, n) || !grow(w.chain, n) || !grow(w.bucket, n) || !grow(w.heads, buckets) ||
            !grow(w.order, buckets / 2))
            return drop_walk();
        w.room = n;
        w.buckets = buckets;
        w.rings = buckets / 2;
    }
    const auto* d = reinterpret_cast<const _OdtBuffDesc*>(pool.seg.base + pool.blk->BufDescOff);
    for (uint32_t i = 0; i < n; ++i) w.place[i] = kNowhere;
    // The places along the walk, from the links as they are now (the walk's: the semaphore has
    // been held since it ran). A walk that does not go so is not kept.
    const uint64_t array = pool.blk->BufDescOff;
    uint32_t off = head;
    uint32_t lo = n, hi = 0;
    for (uint32_t k = 0; k < length; ++k) {
        const uint64_t rel = static_cast<uint64_t>(off) - array;
        const uint64_t i = rel / sizeof(_OdtBuffDesc);
        if (off < array || rel % sizeof(_OdtBuffDesc) != 0 || i >= n || w.place[i] != kNowhere) return drop_walk();
        if (k + 1 == length && off != tail) return drop_walk();
        w.place[i] = kFirstPlace + k;
        w.order[(kFirstPlace + k) & (w.rings - 1)] = static_cast<uint32_t>(i);
        lo = std::min(lo, static_cast<uint32_t>(i));
        hi = std::max(hi, static_cast<uint32_t>(i));
        off = d[i].NextPtr;
    }
    if (off != 0) return drop_walk();
    std::memset(w.heads, 0, static_cast<size_t>(w.buckets) * sizeof *w.heads);
    for (uint32_t i = 0; i < n; ++i) {
        see(&w.seen[i], d[i]);
        w.bucket[i] = 0;
        if (w.place[i] != kNowhere) index_desc(w, i);
    }
    w.valid = true;
    w.generation = od_segment_generation();
    w.base = pool.seg.base;
    w.size = pool.seg.size;
    w.desc_off = pool.blk->BufDescOff;
    w.count = n;
    w.head = head;
    w.tail = tail;
    w.used = pool.blk->UsedNum;
    w.free = pool.blk->FreeNum;
    w.length = length;
    w.serial = od_last_promotion().serial;
    w.first = kFirstPlace;
    w.lo = lo;
    w.hi = hi;
    w.checked_hold = g_search.HoldSerial;
    w.checked_depth = od_search_holds();
    w.checked = length;
}

// After a load by this process: its move of one buffer applied to what was kept.
void follow_promotion(const OdPool& pool) {
    UsedWalk& w = g_walk;
    const OdPromotion& p = od_last_promotion();
    if (!w.valid) return;
    if (!pool || p.serial == w.serial) return;
    const uint64_t array_end = static_cast<uint64_t>(w.desc_off) + static_cast<uint64_t>(w.count) * sizeof(_OdtBuffDesc);
    auto index_of = [&](uint32_t off, uint32_t* i) {
        if (off < w.desc_off || off >= array_end || (off - w.desc_off) % sizeof(_OdtBuffDesc) != 0) return false;
        *i = (off - w.desc_off) / static_cast<uint32_t>(sizeof(_OdtBuffDesc));
        return true;
    };
    uint32_t di = 0, ti = 0, oi = 0;
    const uint32_t tail = pool.blk->ListHead[1];
    if (p.serial != w.serial + 1 || !p.whole || w.length == 0 || w.first == 0 || pool.blk->ListHead[0] != p.d_off ||
        !index_of(p.d_off, &di) || !index_of(tail, &ti) || !index_of(w.head, &oi) ||
        !walk_matches_mapping(UsedWalk{true, w.generation, w.base, w.size, w.desc_off, w.count, 0, 0, 0, 0, 0, p.serial}, pool))
        return drop_walk();
    const auto* d = reinterpret_cast<const _OdtBuffDesc*>(pool.seg.base + w.desc_off);
    // The moved buffer leads to the old head; a reused one came from the end of the walk, whose
    // new end is the buffer before it. Anything else is not the move the places assume.
    const bool from_tail = !p.from_free && p.d_off == w.tail && w.length >= 2 && w.place[ti] == w.first + w.length - 2;
    const bool from_free = p.from_free && w.place[di] == kNowhere && tail == w.tail;
    if (d[di].NextPtr != w.head || d[ti].NextPtr != 0 || !(from_tail || from_free)) return drop_walk();
    unindex_desc(w, di);
    see(&w.seen[di], d[di]);
    see(&w.seen[ti], d[ti]);
    w.place[di] = --w.first;
    w.order[w.first & (w.rings - 1)] = di;
    index_desc(w, di);
    w.lo = std::min(w.lo, di);
    w.hi = std::max(w.hi, di);
    w.head = p.d_off;
    w.tail = tail;
    if (p.from_free) ++w.length;
    // The moved buffer is this process's own, as it wrote it: the places compared in this hold
    // move down by one behind it.
    w.checked = std::min(w.checked + 1, w.length);
    w.used = pool.blk->UsedNum;
    w.free = pool.blk->FreeNum;
    w.serial = p.serial;
}

// What the kept walk says of the search for (key, E2, element).
struct KeptAnswer {
    enum Kind { Unknown, Miss, Holds } kind = Unknown;
    const _OdtBuffDesc* d = nullptr;  // Holds: the first buffer of the walk that holds the element
    int index = -1;                   // its record
    uint32_t visited = 0;             // descriptors the walk would visit, up to d or to its end
};

// Whether any descriptor lo..hi differs in its bytes 8 to 23 (`d`: the array from byte 8 of
// descriptor 0) from its copy: nonzero if so. Every miss runs it over the buffers in use, so it
// does no more than load and compare: 16 bytes a descriptor, four descriptors a step.
uint64_t differ_between(const uint8_t* d, const SeenDesc* seen, uint32_t lo, uint32_t hi) {
    uint32_t i = lo;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; i + 4 <= hi + 1; i += 4) {
        const uint8_t* x = d + static_cast<size_t>(i) * sizeof(_OdtBuffDesc);
        const auto* y = reinterpret_cast<const __m128i*>(seen + i);
        const __m128i a0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)), _mm_loadu_si128(y));
        const __m128i a1 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 32)), _mm_loadu_si128(y + 1));
        const __m128i a2 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 64)), _mm_loadu_si128(y + 2));
        const __m128i a3 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 96)), _mm_loadu_si128(y + 3));
        acc = _mm_or_si128(acc, _mm_or_si128(_mm_or_si128(a0, a1), _mm_or_si128(a2, a3)));
    }
    uint64_t diff = _mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) != 0xFFFF;
#else
    uint64_t diff = 0;
#endif
    for (; i <= hi; ++i) {
        uint64_t a[2], b[2];
        std::memcpy(a, d + static_cast<size_t>(i) * sizeof(_OdtBuffDesc), 16);
        std::memcpy(b, &seen[i], 16);
        diff |= (a[0] ^ b[0]) | (a[1] ^ b[1]);
    }
    return diff;
}

// Whether the first `upto` places of the walk are as kept. Compared once per hold of the
// semaphore: a buffer met early is answered after comparing only the descriptors before it, a
// miss after comparing all of them, in one sequential pass.
bool walk_unchanged(const OdPool& pool, uint32_t upto) {
    UsedWalk& w = g_walk;
    const uint32_t depth = od_search_holds();
    if (depth == 0 || w.checked_hold != g_search.HoldSerial || w.checked_depth != depth) {
        w.checked_hold = depth != 0 ? g_search.HoldSerial : 0;
        w.checked_depth = depth;
        w.checked = 0;
    }
    if (upto <= w.checked) return true;
    const auto* d = reinterpret_cast<const uint8_t*>(pool.seg.base + w.desc_off) + offsetof(_OdtBuffDesc, StnNo);
    auto differs = [&](uint32_t i) {
        uint64_t a[2], b[2];
        std::memcpy(a, d + static_cast<size_t>(i) * sizeof(_OdtBuffDesc), 16);
        std::memcpy(b, &w.seen[i], 16);
        return (a[0] ^ b[0]) | (a[1] ^ b[1]);
    };
    uint64_t diff = 0;
    if (upto - w.checked <= (w.hi - w.lo + 1) / 8) {
        // A few places: their descriptors one by one.
        for (uint32_t k = w.checked; k < upto; ++k) diff |= differs(w.order[(w.first + k) & (w.rings - 1)]);
    } else {
        // All of them (and those off the walk between them), without a branch.
        diff = differ_between(d, w.seen, w.lo, w.hi);
        upto = w.length;
    }
    if (diff != 0) {
        w.checked_hold = 0;
        return false;
    }
    w.checked = upto;
    return true;
}

// Answers as the walk would when the walk's descriptors are as kept: the key's descriptors that
// could hold the element, in the order of their places; Unknown when anything changed (or too
// many could).
KeptAnswer kept_walk_answer(const OdPool& pool, uint32_t key, uint8_t e2, uint16_t elem) {
    const UsedWalk& w = g_walk;
    if (!walk_matches_mapping(w, pool) || pool.blk->ListHead[0] != w.head || pool.blk->UsedNum != w.used ||
        pool.blk->FreeNum != w.free || w.length >= pool.list_bound())
        return {};
    const auto* d = reinterpret_cast<const _OdtBuffDesc*>(pool.seg.base + w.desc_off);
    const uint32_t el = elem;
    const uint64_t want = static_cast<uint64_t>(key) | (static_cast<uint64_t>(e2) << 40);
    constexpr uint32_t kMost = 8;
    uint32_t found[kMost];
    uint32_t candidates = 0;
    auto note = [&](uint32_t i) {
        if (candidates < kMost) found[candidates] = i;
        ++candidates;
    };
    // A descriptor of the key (E1 nonzero) whose range could hold the element, as
    // locate_in_buffer decides, erring towards "could".
    auto could_hold = [&](const SeenDesc& x) -> bool {
        if ((x.word & kKeyMask) != want || (x.word & kE1Bits) == 0) return false;
        const uint32_t f = static_cast<uint32_t>(x.word >> 48);
        if (e2 == 11) return f / 100 <= el / 100 && static_cast<int64_t>(el / 100) < static_cast<int64_t>(f / 100) + x.count;
        if (!runs_of_numbers(e2)) return f <= el;
        return el - f < static_cast<uint32_t>(x.count);
    };
    if (runs_of_numbers(e2)) {
        // A block of at most 32 records that holds the element begins within the 31 numbers
        // before it: in the element's run of 32 or the one before.
        for (uint32_t run : {el >> 5, (el >> 5) - 1}) {
            if (run == 0xFFFFFFFFu) break;
            for (uint32_t at = w.heads[bucket_of(w, want, run)]; at != 0; at = w.chain[at - 1]) {
                const SeenDesc& x = w.seen[at - 1];
                if (static_cast<uint32_t>(x.word >> 48) >> 5 == run && could_hold(x)) note(at - 1);
            }
        }
    } else {
        for (uint32_t i = w.lo; i <= w.hi; ++i)
            if (w.place[i] != kNowhere && could_hold(w.seen[i])) [[unlikely]]
                note(i);
    }
    if (candidates > kMost) return {};
    // The candidates in the walk's order: each is looked into as the walk would, and the first
    // that holds the element is the answer. A handful at most: sorted in place.
    for (uint32_t a = 1; a < candidates; ++a)
        for (uint32_t b = a; b > 0 && w.place[found[b - 1]] > w.place[found[b]]; --b) std::swap(found[b - 1], found[b]);
    // Each is looked into once the walk up to it is known to be as kept.
    for (uint32_t c = 0; c < candidates; ++c) {
        const uint32_t visited = w.place[found[c]] - w.first + 1;
        if (!walk_unchanged(pool, visited)) return {};
        const _OdtBuffDesc* x = &d[found[c]];
        _OdtTagRec* data = pool.data(x);
        if (!data) continue;
        const int idx = locate_in_buffer(x, data, e2, elem);
        if (idx >= 0) return {KeptAnswer::Holds, x, idx, visited};
    }
    if (!walk_unchanged(pool, w.length)) return {};
    return {KeptAnswer::Miss, reinterpret_cast<const _OdtBuffDesc*>(pool.seg.base + w.tail), -1, w.length};
}

const OdResetHook kWalkHook(OdHook::TagSearch, drop_walk);

// ---- the names of found elements ------------------------------------------------------------

// The name of the element-type record of the last search, or null. A record pointer left from a
// mapping that is gone is not used; the type is then looked up again from Od_BinElem.
const char* type_record_name() {
    auto in_view = [](const OdSegView& v, const void* p) {
        auto a = reinterpret_cast<uintptr_t>(p);
        return v && a >= v.base && v.holds(a - v.base, 16);
    };
    const void* t = g_search.LastElemTypeRec;
    if (t && (in_view(od_segment(1), t) || in_view(od_segment(2), t))) return static_cast<const char*>(t);
    const _OdtBinElem& e = Od_BinElem;
    if (e.E1 != OD_E1_PNL) {
        return reinterpret_cast<const char*>(od_item_record(od_segment(1), od_find_header(1, "SYTAG"), 0,
                                                            sizeof(_OdtSyTagRec), e.E2));
    }
    return reinterpret_cast<const char*>(
        od_item_record(od_segment(2), od_find_header(2, "OPOP"), 0, sizeof(_OdtOpOpRec), e.E2));
}

// Writes the number part of an element's name into `w` (at least 32 bytes, the type name already
// at its start) and returns the name's length before the station suffix.
int write_number(char* w, uint8_t e2, uint16_t elem, int32_t page_mode) {
    const int e = elem;
    switch (e2) {
    case 1:
    case 2:
        std::snprintf(w + 2, 30, "%02d%01d%01d%02d", e / 2048 + 1, ((e / 256) & 7) + 1, ((e & 255) / 64) + 1, (e & 63) + 1);
        return 8;
    case 5: std::snprintf(w + 3, 29, "%04d%02d", (e - 1) / 16 + 1, ((e - 1) % 16) + 1); return 9;
    case 11: std::snprintf(w + 3, 29, "%05d", e); return 8;
    default:
        if (page_mode == -1) {
            std::snprintf(w + 3, 29, "%02d%02d", e / 16 + 1, (e & 15) + 1);
            return 7;
        }
        return std::snprintf(w + 3, 29, "%04d", e + page_mode) > 4 ? 8 : 7;
    }
}

void write_suffix(char* w, int at, const _OdtBinElem& e) {
    if (e.AreaNo)
        std::snprintf(w + at, 16, "S%02d%02d%02d", e.StnNo >> 8, e.StnNo & 0xFF, e.AreaNo);
    else
        std::snprintf(w + at, 16, "S%02d%02d", e.StnNo >> 8, e.StnNo & 0xFF);
}

// The 16-character name field `dst` gets the first 16 characters of `w`, zero-filled.
void put_name16(char* dst, const char* w) {
    const size_t n = strnlen(w, 16);
    std::memcpy(dst, w, n);
    std::memset(dst + n, 0, 16 - n);
}

void reset_search() {
    g_search.PageMode = 0;
    g_search.Spare = 0;
}

void reset_after_remap() {
    g_search.LastElemTypeRec = nullptr;
    g_search.HashProbes = 0;
    g_search.ListProbes = 0;
}

const OdResetHook kSearchHook(OdHook::TagSearch, reset_search);
const OdResetHook kRemapHook(OdHook::AfterRemap, reset_after_remap);

}  // namespace

OdSearchState& od_search_state() { return g_search; }

_OdtTagHashSlot* od_tag_slot_at(uint32_t off) {
    OdSegView s3 = od_segment(3);
    const _OdtShm3PtrBlk* blk = control3(s3);
    if (!blk || !s3.holds(off, kSlotSize12)) return nullptr;
    auto in_table = [off](uint32_t table, uint32_t slots, uint32_t size) {
        return off >= table && (off - table) % size == 0 && (slots == 0 || (off - table) / size < slots);
    };
    // Tables 1 and 2 hold as many slots as their primes; table 3 continues with its overflow chain.
    bool ok = (blk->Prime[1] && in_table(blk->TagHash1Off, blk->Prime[1], kSlotSize12)) ||
              (blk->Prime[2] && in_table(blk->TagHash2Off, blk->Prime[2], kSlotSize12)) ||
              in_table(blk->TagHash3Off, 0, kSlotSize16);
    return ok ? reinterpret_cast<_OdtTagHashSlot*>(s3.base + off) : nullptr;
}

// ---- the search -----------------------------------------------------------------------------

static void* search_tags_unguarded(_OdtTagPlant* tp) {
    // Taken first, the lock keeps this thread inside Od_CSection until OdiSemFree, so the search
    // state and the record stay this thread's, and mapped, while the caller copies them. A search
    // that could not take it (a closed library, a failed wait) fails with the lock's record and
    // touches nothing: neither the section nor the semaphore keeps anyone else out then.
    const bool taken = od_search_lock("tag_search.cpp", __LINE__);
    if (!taken) return nullptr;
    OdSearchState& st = g_search;
    std::memset(&Od_BinElem, 0, sizeof Od_BinElem);
    st.PageMode = 0;
    st.Spare = 0;
    st.HashProbes = 0;
    st.ListProbes = 0;
    // Each search says which type record it went through: one left from an earlier search would
    // give the element-name writers the wrong type name for a tag answered in the first phase.
    st.LastElemTypeRec = nullptr;
    st.SemTaken = taken;
    if (++st.HoldSerial == 0) st.HoldSerial = 1;  // 0 names no hold
    // Counted under the semaphore: every process of the station writes this line at every
    // search, and writes of processes still waiting would take it from the holder each time.
    if (Od_Shm3Ptr) ++Od_Shm3Ptr->Stat[0];
    if (!tp) return od_fail_null(OD_ERR_PARAM, "<KELT> TagPlant == NULL");
    if (tp->TagName[0] != '%' && tp->TagName[0] != '.') return OdiSearchTagName(tp);
    return search_element_name(tp);
}

OD_EXTERN_C OD_API void* OdiSearchTags(_OdtTagPlant* tp) {
    return od_guarded([&] { return search_tags_unguarded(tp); });
}

size_t OdiSplitTagName(_OdtTagPlant* tp, char* work, char* suffix) { return split_tag_name(tp, work, suffix).len; }

namespace {

// Everything after the slot of table 1 failed to answer: the other slots of the first phase,
// then the second phase. Kept apart from the path nearly every search takes.
[[gnu::noinline]] void* search_other_slots(const OdSegView& s3, _OdtShm3PtrBlk* blk, const OdPool& pool,
                                           const WorkName& wanted, uint32_t raw1, _OdtTagHashSlot* slot, uint32_t off) {
    OdSearchState& st = g_search;
    SlotWalk walk(s3, blk, wanted.name, raw1, off);
    bool damaged = false;
    for (;;) {
        ++st.HashProbes;
        slot = walk.next(&off, &damaged);
        if (damaged) return fail_damaged_slot();
        if (!slot || slot->Elem.E2 == 0) break;
        if (_OdtTagRec* rec = probe_slot(pool, slot, off, wanted)) {
            ++blk->Stat[1];
            return rec;
        }
    }

    // Second phase: by identity, through the pool or the station's tag file.
    st.HashProbes = st.HashProbes * 1000 + 1;
    walk.restart();
    for (bool first = true;; first = false) {
        if (!first) ++st.HashProbes;
        slot = walk.next(&off, &damaged);
        if (damaged) return fail_damaged_slot();
        if (!slot) return nullptr;  // the chain ended: the last candidate's error stands
        if (slot->Elem.E2 == 0) return od_fail_null(OD_ERR_ELEMENT, "<KELT> ElemType == 0 ");
        if (slot->RecOff != 0) continue;
        std::memcpy(&Od_BinElem, &slot->Elem, sizeof Od_BinElem);
        void* rec = OdiBSearchTag(wanted.name, wanted.suffix);
        if (!rec) continue;
        // Station records are cached in the slot for every process; operator-display records
        // live in segment 2 and are not.
        if (Od_BinElem.E1 != OD_E1_PNL && in_pool(pool, rec)) {
            static_cast<_OdtTagRec*>(rec)->HashSlot = off;
            slot->RecOff = pool.seg.offset_of(rec);
        }
        ++blk->Stat[2];
        return rec;
    }
}

}  // namespace

void* OdiSearchTagName(_OdtTagPlant* tp) {
    char work[17];
    char suffix[3];
    const Name16 split = split_tag_name(tp, work, suffix);
    const OdSegView s3 = od_segment(3);
    _OdtShm3PtrBlk* blk = control3(s3);
    if (!blk) return od_fail_null(OD_ERR_NODATA, "<KELT> ShmPtr == NULL");
    const OdPool pool = od_pool();
    const WorkName wanted{split, work, suffix};

    // First phase: the records the slots already cache. Most names are answered by the slot of
    // table 1.
    ++g_search.HashProbes;
    const uint32_t raw1 = od_hash::tag_hash1_words(split.w[0], split.w[1]);
    const uint32_t prime1 = Od_Prime[1];
    const uint64_t off = blk->TagHash1Off + static_cast<uint64_t>(kSlotSize12) * (prime1 ? raw1 % prime1 : 0);
    if (!s3.holds(off, kSlotSize12)) return fail_damaged_slot();
    auto* slot = reinterpret_cast<_OdtTagHashSlot*>(s3.base + off);
    if (slot->Elem.E2 == 0) return od_fail_null(OD_ERR_ELEMENT, "<KELT> ElemType == 0 ");
    if (_OdtTagRec* rec = probe_slot(pool, slot, static_cast<uint32_t>(off), wanted)) {
        ++blk->Stat[1];
        return rec;
    }
    return search_other_slots(s3, blk, pool, wanted, raw1, slot, static_cast<uint32_t>(off));
}

_OdtTagRec* OdiProbeTagSlot(_OdtTagHashSlot* slot, uint32_t slot_off, const char* work, const char* suffix) {
    const WorkName wanted{Name16(work), work, suffix};
    return probe_slot(od_pool(), slot, slot_off, wanted);
}

bool OdiCheckStnProject(uint16_t stn_no, const char* suffix) { return station_in_project(stn_no, suffix); }

bool OdiIsElemRecord(const _OdtTagRec* rec) {
    const _OdtBinElem& e = Od_BinElem;
    if (rec->E2 != e.E2) return false;
    // Type 11 blocks are indexed by the number without its last two digits (the station).
    if (e.E2 == 11) return rec->ElemNo / 100 == e.ElemNo / 100;
    return rec->ElemNo == e.ElemNo;
}

const void* OdiSearchElemName(const char* name) {
    const uint32_t h = static_cast<uint32_t>(OdiElmHashVal(name));
    OdSegView s3 = od_segment(3);
    const _OdtShm3PtrBlk* blk = control3(s3);
    if (h != 0 && blk) {
        // A run of slots from the home slot, ended by an empty one (or by the end of segment 3).
        for (uint64_t i = h;; ++i) {
            const auto* slot = s3.at<_OdtElemHashSlot>(blk->ElemHashOff + 2 * i);
            if (!slot || slot->E2 == 0) break;
            Od_BinElem.E1 = slot->E1;
            Od_BinElem.E2 = slot->E2;
            if (const void* rec = OdiMatchElemType(name)) return rec;
        }
    }
    return fail_with_name(OD_ERR_ELEMENT, "<KELT> Tag: ", name);
}

const void* OdiMatchElemType(const char* name) {
    const _OdtBinElem& e = Od_BinElem;
    const uint8_t* rec = nullptr;
    size_t width = 2;
    if (e.E1 != OD_E1_PNL) {
        const _OdtFileHeader* h = od_find_header(1, "SYTAG");
        if (!h) return fail_with_name(OD_ERR_NODATA, "<KELT> Tag: ", name);
        rec = od_item_record(od_segment(1), h, 0, sizeof(_OdtSyTagRec), e.E2);
        if (e.E2 == 1 || e.E2 == 2) width = 1;  // one-letter type names
    } else {
        if (!od_segment(2)) return od_fail_null(OD_ERR_NODATA, "<KELT> shm2top == NULL");
        rec = od_item_record(od_segment(2), od_find_header(2, "OPOP"), 0, sizeof(_OdtOpOpRec), e.E2);
    }
    if (rec && std::strncmp(reinterpret_cast<const char*>(rec) + 1, name + 1, width) == 0) return rec;
    // Each rejected candidate leaves its record, even when a later slot matches.
    return fail_with_name(OD_ERR_ELEMENT, "<KELT> Tag: ", name);
}

static void* bsearch_tag_unguarded(const char* name, const char* suffix) {
    OdSearchState& st = g_search;
    _OdtBinElem& e = Od_BinElem;
    st.LastElemTypeRec = nullptr;
    if (!suffix) suffix = "";
    if (e.E2 == OD_E2_DELETED) return od_fail_null(OD_ERR_ELEMENT, "<KELT> tag was already deleted");

    if (e.E1 == OD_E1_PNL) {
        // An operator-display element: its type record, or a record of the type's own file.
        const OdSegView s2 = od_segment(2);
        auto* t = reinterpret_cast<_OdtOpOpRec*>(
            const_cast<uint8_t*>(od_item_record(s2, od_find_header(2, "OPOP"), 0, sizeof(_OdtOpOpRec), e.E2)));
        if (!t) return nullptr;
        st.LastElemTypeRec = t;
        if (t->ElemCount == 0) return t;
        char id[13] = "OP";
        std::strncpy(id + 2, t->Name + 1, 10);
        // An element beyond its type's count is a name of no element: said in a record of its
        // own, or the caller would report whatever an earlier call left.
        if (const _OdtFileHeader* f = od_find_header(2, id)) {
            if (e.ElemNo == 0 || e.ElemNo > (f->Item[0].Count & 0xFFFFu)) return od_fail_null(OD_ERR_ELEMENT, "<KELT> ElemNo > Number");
            auto* r = const_cast<uint8_t*>(od_item_record(s2, f, 0, sizeof(_OdtOpOpRec), e.ElemNo - 1u));
            if (!r) return od_fail_null(OD_ERR_NODATA, "<KELT> bad element record");
            if (name && std::strncmp(reinterpret_cast<const char*>(r), name, 16) != 0) return od_fail_null(OD_ERR_ELEMENT, "<KELT> tag not found.");
            return r;
        }
        if (e.ElemNo >= 1 && e.ElemNo <= t->ElemCount) return t;
        return od_fail_null(OD_ERR_ELEMENT, "<KELT> ElemNo > Number");
    }

    auto* t = const_cast<uint8_t*>(od_item_record(od_segment(1), od_find_header(1, "SYTAG"), 0, sizeof(_OdtSyTagRec), e.E2));
    if (!t) return nullptr;
    st.LastElemTypeRec = t;
    if (e.E2 == 79) {
        int r = OdiCheckStnClass(name != nullptr);
        if (r < 0) return nullptr;
        if (r == 0) return t;
    } else if (is_fixed_type(e.E2)) {
        return t;
    }

    // The blocks in the pool, most recently loaded first.
    const OdPool pool = od_pool();
    if (!pool) return od_fail_null(OD_ERR_NODATA, "<KELT> ShmPtr == NULL");
    const uint32_t bound = pool.list_bound();
    uint32_t d_off = pool.blk->ListHead[0];
    // The walk is the cost of every second phase and of every miss (one step per buffer in
    // use), so its step is kept small: the key compared as one 32-bit word and E2 (E1 must be
    // nonzero: a block of E1 0 never matches), the descriptor's place checked as OdPool::desc
    // checks it, and the search state written once the walk stops. Od_BinElem.E1 ends as the
    // walk leaves it: the last block's E1, 2 for a block of E1 0.
    uint32_t key;
    std::memcpy(&key, &e, 4);
    const uint8_t want_e2 = e.E2;
    const uint64_t desc_lo = pool.blk->BufDescOff;
    const uint64_t desc_end = pool.seg.size >= sizeof(_OdtBuffDesc) ? pool.seg.size - sizeof(_OdtBuffDesc) : 0;
    const bool any_room = pool.seg.size >= sizeof(_OdtBuffDesc);
    int32_t probes = 0;
    const _OdtBuffDesc* last = nullptr;
    auto settle = [&] {
        st.ListProbes += probes;
        if (last) e.E1 = last->E1 ? last->E1 : 2;
    };
    const uint64_t array_end = desc_lo + static_cast<uint64_t>(descriptor_count(pool)) * sizeof(_OdtBuffDesc);
    bool in_array = true;
    uint32_t steps = 0;
    // The walk as kept: its answer without the walk.
    const KeptAnswer kept = kept_walk_answer(pool, key, want_e2, e.ElemNo);
    if (kept.kind == KeptAnswer::Holds) {
        probes = static_cast<int32_t>(kept.visited);
        last = kept.d;
        settle();
        _OdtTagRec* rec = &pool.data(kept.d)[kept.index];
        if (!name && OdiIsElemRecord(rec)) return rec;
        if (name && std::strncmp(rec->TagName, name, 16) == 0 && OdiCheckStnProject(kept.d->StnNo, suffix)) return rec;
        return od_fail_null(OD_ERR_ELEMENT, "<KELT> tag not found.");
    }
    if (kept.kind == KeptAnswer::Miss) {
        // The walk would visit the kept list and find nothing: as if it had.
        probes = static_cast<int32_t>(kept.visited);
        last = kept.d;
        d_off = 0;
        in_array = false;  // nothing new learnt
    }
    for (; d_off != 0; ++steps) {
        if (steps >= bound) {
            settle();
            return od_fail_null(OD_ERR_NODATA, "<KELT> used list loops");
        }
        if (d_off < desc_lo || ((d_off - desc_lo) & (sizeof(_OdtBuffDesc) - 1)) != 0 || !any_room || d_off > desc_end) {
            settle();
            return od_fail_null(OD_ERR_NODATA, "<KELT> bad buffer descriptor");
        }
        const auto* d = reinterpret_cast<const _OdtBuffDesc*>(pool.seg.base + d_off);
        in_array = in_array && d_off < array_end;
        ++probes;
        last = d;
        uint32_t k;
        std::memcpy(&k, &d->StnNo, 4);
        if (k == key && d->E2 == want_e2 && d->E1 != 0) {
            settle();
            if (_OdtTagRec* data = pool.data(d)) {
                int idx = locate_in_buffer(d, data, e.E2, e.ElemNo);
                if (idx >= 0) {
                    _OdtTagRec* rec = &data[idx];
                    // A name query checks the name; an element query checks that the record
                    // is that element (a block read from a replaced or zeroed file is not).
                    if (!name && OdiIsElemRecord(rec)) return rec;
                    if (name && std::strncmp(rec->TagName, name, 16) == 0 && OdiCheckStnProject(d->StnNo, suffix)) return rec;
                    return od_fail_null(OD_ERR_ELEMENT, "<KELT> tag not found.");
                }
            }
            // Not this block after all: the walk goes on, its count from here.
            probes = 0;
        }
        d_off = d->NextPtr;
    }
    settle();
    // A whole walk of the array's descriptors that found nothing: kept for the misses to come.
    if (in_array && steps > 0 && last) keep_walk(pool, pool.blk->ListHead[0], pool.offset_of(last), steps);

    // Not in the pool: load its block from the station's tag file.
    st.ListProbes += 10000;
    _OdtTagRec* rec = OdiTagCacheLoad(name, suffix);
    follow_promotion(pool);
    if (!rec) return nullptr;
    if (_OdtShm3PtrBlk* blk = control3(od_segment(3))) {
        --blk->Stat[2];
        ++blk->Stat[3];
    }
    if (e.E2 == 5 && std::strncmp(rec->TagName, "%WB0000", 16) == 0) {
        const _OdtStnArea sa{e.StnNo, e.AreaNo, 0};
        if (OdiStnPagedWB(&sa)) {
            // The page template itself: name the element it stands for.
            const _OdtBuffDesc* d = od_last_loaded_buffer();
            if (!d || e.ElemNo < d->FirstElemNo || e.ElemNo >= d->FirstElemNo + d->RecCount)
                return od_fail_null(OD_ERR_ELEMENT, "<KELT> invalid page number");
            char w[32] = {};
            std::memcpy(w, rec->TagName, 3);
            write_number(w, 5, e.ElemNo, 0);
            put_name16(rec->TagName, w);
        }
    }
    return rec;
}

OD_EXTERN_C OD_API void* OdiBSearchTag(const char* name, const char* suffix) {
    return od_guarded([&] { return bsearch_tag_unguarded(name, suffix); });
}

int OdiCheckStnClass(bool named) {
    const Stations t = stations();
    if (!t.h) return -1;
    const _OdtStnInf* stn = nullptr;
    const auto count = static_cast<int32_t>(t.h->Item[0].Count);
    for (int32_t i = 0; i < count && !stn; ++i) {
        const _OdtStnInf* r = t.at(static_cast<uint32_t>(i));
        if (!r) break;
        if (r->StnNo == Od_BinElem.StnNo) stn = r;
    }
    if (!stn) return -1;
    const uint32_t code = stn->StnCode;
    const uint32_t sc0 = (code >> 16) & 0x7Fu;
    const uint32_t sc1 = code == 0x20300u ? 1u : (code >> 24) & 0x7Fu;
    if (sc0 != 2 && sc0 != 3 && sc0 != 10) return od_fail(OD_ERR_ELEMENT, "<KELT> bad StnCode");
    if (sc1 == 0 || sc1 == 8) return 0;
    if (sc1 == 16) return od_fail(OD_ERR_ELEMENT, "<KELT> sc1 == 16");
    if (!named) --Od_BinElem.ElemNo;
    g_search.PageMode = 1;
    return 1;
}

int OdiAdjustElemType() {
    _OdtBinElem& e = Od_BinElem;
    const OdSegView s1 = od_segment(1);
    int32_t n = 0;
    if (const uint8_t* cst = od_item_record(s1, od_find_header(1, "SYCST"), 0, sizeof(_OdtProjectInf), 0))
        n = reinterpret_cast<const _OdtProjectInf*>(cst)->StnCount;
    const Stations t = stations();
    if (!t.h) return -1;
    if (n == 0) n = static_cast<int32_t>(t.h->Item[0].Count);
    if (n <= 0) return -1;
    const _OdtStnInf* stn = nullptr;
    // The station count of "SYCST" bounds the scan, and so do the records that really exist.
    for (int32_t i = 0; i < n && !stn; ++i) {
        const _OdtStnInf* r = t.at(static_cast<uint32_t>(i));
        if (!r) break;
        if (r->StnNo == e.StnNo) stn = r;
    }
    if (!stn) return -1;
    if (stn->PageFlag == 1 && (e.E2 == 75 || e.E2 == 76)) {
        g_search.PageMode = -1;
        e.ElemNo = static_cast<uint16_t>(e.ElemNo % 100 + (e.ElemNo / 100) * 16 - 17);
    }
    auto count_from_zero = [&e] {
        --e.ElemNo;
        g_search.PageMode = 1;
    };
    switch (stn->TypeMapMode) {
    case 1:
        if (e.E2 == 73 || e.E2 == 77 || e.E2 == 78) e.E2 = 72;
        break;
    case 2:
        if (e.E2 == 73) e.E2 = 72;
        if (e.E2 == 78) e.E2 = 77;
        if (e.E2 == 72 || e.E2 == 77) count_from_zero();
        break;
    case 3:
        if (e.E2 == 72 || e.E2 == 73 || e.E2 == 77 || e.E2 == 78) count_from_zero();
        break;
    case 4:
        if (e.E2 == 73) e.E2 = 72;
        if (e.E2 == 72) count_from_zero();
        break;
    default: break;
    }
    return 0;
}

bool OdiStnPagedWB(const _OdtStnArea* sa) {
    const _OdtFileHeader* h = od_station_header(OdiBSearchStn(sa));
    if (!h) return false;
    for (int i = 0; i < 16; ++i) {
        const _OdtItemDesc& d = h->Item[i];
        if (d.Ident[0] == 'W' && d.Ident[1] == 'B') return d.Ident[2] != 0;
    }
    return false;
}

static int sys_elem_name_unguarded(char* buf) {
    if (!buf) return 0;
    const _OdtBinElem& e = Od_BinElem;
    char w[40] = {};
    if (const char* type = type_record_name()) {
        std::memcpy(w, type, 3);
        int len = write_number(w, e.E2, e.ElemNo, g_search.PageMode);
        if (e.StnNo != 0) write_suffix(w, len, e);
    }
    put_name16(buf, w);
    return 0;
}

OD_EXTERN_C OD_API int OdiSysElemName(char* buf) {
    return od_guarded([&] { return sys_elem_name_unguarded(buf); });
}

int OdiCompleteTagName(void* out, const _OdtTagPlant* tp) {
    char* r = static_cast<char*>(out);
    const _OdtBinElem& e = Od_BinElem;
    if (e.E1 == OD_E1_PNL) {
        if (e.E2 == 11) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%04d", e.ElemNo);
            char w[40] = {};
            std::memcpy(w, r, 3);
            std::memcpy(w + 3, digits, std::strlen(digits));
            put_name16(r, w);
            std::memcpy(r + 19, digits, 4);
        }
        return 0;
    }
    const char first = r[0];
    char w[40] = {};
    std::memcpy(w, r, 16);
    int len = 7;
    bool number_row = true;  // the "others" rows of the name formats
    switch (e.E2) {
    case 1:
    case 2:
    case 11:
        len = 8;
        number_row = false;
        break;
    case 5:
        len = 9;
        number_row = false;
        break;
    case 83:
    case 84:
    case 85:
        std::memcpy(w, tp->TagName, 16);
        w[16] = '\0';
        len = -1;
        break;
    case 41:
        if (first == '%' || first == '.') {
            len = static_cast<int>(strnlen(r, 16));
            if (len == 0) len = -1;
        } else {
            const char* s = static_cast<const char*>(std::memchr(tp->TagName, 'S', strnlen(tp->TagName, 16)));
            len = (s && s - tp->TagName > 7) ? 8 : 7;
        }
        break;
    default: break;
    }
    if (len >= 0) {
        if (static_cast<signed char>(first) >= '0' || (first == '.' && r[3] == '\0')) {
            std::memset(w, 0, sizeof w);
            if (const char* type = type_record_name()) std::strncpy(w, type, 16);
            int written = write_number(w, e.E2, e.ElemNo, g_search.PageMode);
            if (number_row) {
                if (written == 8) len = 8;
                // A "." record that carries its number again at 19 as a placeholder gets it filled.
                if (first == '.' && r[16] == '%' && std::strncmp(r + 19, "nnnn", 5) == 0) std::memcpy(r + 19, w + 3, 4);
            }
        }
        write_suffix(w, len, e);
    }
    if (w[0] == '.') w[0] = '%';
    put_name16(r, w);
    return 0;
}
