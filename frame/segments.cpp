// Finding database files by identifier in the mapped segments, and the database-file
// directory copied from segment 3.
#include <atomic>
#include <cstring>

#include "frame_state.h"
#include "od_frame.h"
#include "search.h"
#include "shm_access.h"
#include "station.h"

// Checks, searches and reads mapped segments without trusting the offsets and counts stored in
// them. A new view is judged by its raw size; once that size is recorded, every lookup gets it
// through od_segment. Lookups walk the 512-byte file headers at the start of a segment to match an
// identifier, then reach records through the header's item descriptors. Loading the directory
// needs segment 3 mapped and its size recorded first.
OdSegmentSizes od_segment_sizes;

namespace {

// Whether `count` records of `rec` bytes at offset `off` lie inside `size` bytes; a table without
// records needs no room.
bool table_fits(uint32_t size, uint64_t off, uint64_t rec, uint64_t count) {
    // Testing off first keeps the unsigned size - off from wrapping. With size 1000 and off 900,
    // two 40-byte records fit (80 <= 100) and three do not.
    return count == 0 || (off <= size && rec * count <= size - off);
}

}  // namespace

bool od_segment_fits(int k, const void* base, uint32_t size) {
    const auto* p = static_cast<const uint8_t*>(base);
    switch (k) {
    case 3: {
        // The control block must fit before its own fields can be read.
        if (size < sizeof(_OdtShm3PtrBlk)) return false;
        const auto* b = reinterpret_cast<const _OdtShm3PtrBlk*>(p);
        // The hash values index the tables directly: each holds as many slots as its prime.
        return table_fits(size, b->DBFilesOff, sizeof(_OdtDBFiles), OD_DBFILES) &&
               table_fits(size, b->StnHashOff, sizeof(_OdtStnArea), b->StnHashNum) &&
               table_fits(size, b->ElemHashOff, sizeof(_OdtElemHashSlot), b->Prime[0]) &&
               table_fits(size, b->TagHash1Off, sizeof(_OdtTagHashSlot), b->Prime[1]) &&
               table_fits(size, b->TagHash2Off, sizeof(_OdtTagHashSlot), b->Prime[2]) &&
               table_fits(size, b->TagHash3Off, sizeof(_OdtTagHashSlot3), b->Prime[3]);
    }
    case 4: {
        if (size < sizeof(_OdtShm4PtrBlk)) return false;
        const auto* b = reinterpret_cast<const _OdtShm4PtrBlk*>(p);
        // Widened before adding, so two large counts cannot wrap to a small total that would pass.
        const uint64_t buffers = static_cast<uint64_t>(b->UsedNum) + b->FreeNum;
        // A negative count means no stations; cast directly, it would become huge and reject the
        // segment.
        const uint64_t stations = b->TFMngNum > 0 ? static_cast<uint64_t>(b->TFMngNum) : 0;
        return table_fits(size, b->TFMngOff, sizeof(_OdtTFMngList), stations) &&
               table_fits(size, b->BufDescOff, sizeof(_OdtBuffDesc), buffers) &&
               table_fits(size, b->BufDataOff, OD_BUFF_SIZE, buffers);
    }
    default: return true;
    }
}

void od_set_segment_size(int k, uint32_t size) {
    od_segment_sizes.size[k] = size;
    // Counts up even when the size is unchanged, since a remap of equal size still invalidates
    // kept pointers.
    ++od_segment_sizes.generation;
}

// All or nothing: if 10 records are declared and only 8 fit, the result is 0, not 8. A nonzero
// count means od_item_record succeeds for each index below it while the header stays unchanged.
uint32_t od_item_count(const OdSegView& seg, const _OdtFileHeader* h, int item, uint32_t rec) {
    if (!h || item < 0 || item >= OD_FHCONN) return 0;
    const _OdtItemDesc& d = h->Item[item];
    if (!seg.holds(d.Offset, rec, d.Count)) return 0;
    return d.Count;
}

const uint8_t* od_item_record(const OdSegView& seg, const _OdtFileHeader* h, int item, uint32_t rec, uint32_t index) {
    if (!h || item < 0 || item >= OD_FHCONN) return nullptr;
    const _OdtItemDesc& d = h->Item[item];
    if (index >= d.Count) return nullptr;
    // Computed in 64 bits so a large index cannot wrap back into the view. Offset 1024, rec 64 and
    // index 3 give 1216.
    uint64_t off = d.Offset + static_cast<uint64_t>(rec) * index;
    return seg.holds(off, rec) ? reinterpret_cast<const uint8_t*>(seg.base + off) : nullptr;
}

namespace {

// Where the last look-ups of each file identifier found their header. A query finds the same few
// files again at every call (the tag types, the security tables, the dictionary), and the scan of
// the directory compares the identifier with every header before it. One word per entry, read
// and written atomically, so that threads outside the critical section may share it: the file's
// identifier (hashed), the segment, the mapping generation and the header's index. What an entry
// says is checked against the header itself before it is used, so a stale or colliding entry
// costs only the scan it saves.
constexpr uint32_t kHeaderMemo = 64;
std::atomic<uint64_t> g_header_memo[kHeaderMemo];

// The identifier as strncmp over 12 characters sees it: up to its end, zero-filled.
uint32_t id_hash(const char* id) {
    char key[12] = {};
    std::memcpy(key, id, strnlen(id, sizeof key));
    uint64_t a;
    uint32_t b;
    std::memcpy(&a, key, 8);
    std::memcpy(&b, key + 8, 4);
    const uint64_t h = (a ^ (static_cast<uint64_t>(b) << 29)) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32);
}

uint64_t memo_word(uint32_t hash, int k, uint32_t index) {
    return static_cast<uint64_t>(hash) << 32 | static_cast<uint64_t>(od_segment_generation() & 0xFFFu) << 20 |
           static_cast<uint64_t>(k) << 16 | (index + 1);
}

}  // namespace

_OdtFileHeader* od_find_header(int k, const char* id) {
    OdSegView seg = od_segment(k);
    if (!seg || !id) return nullptr;
    const uint32_t count = od->Shm[k].HeaderCount;
    const uint32_t hash = id_hash(id);
    std::atomic<uint64_t>& memo = g_header_memo[(hash ^ static_cast<uint32_t>(k)) % kHeaderMemo];
    const uint64_t m = memo.load(std::memory_order_relaxed);
    const uint32_t mi = static_cast<uint32_t>(m & 0xFFFFu);
    if (mi != 0 && (m & ~0xFFFFull) == (memo_word(hash, k, 0) & ~0xFFFFull) && mi - 1 < count && seg.holds(512ull * (mi - 1), 512)) {
        auto* h = reinterpret_cast<_OdtFileHeader*>(seg.base + 512ull * (mi - 1));
        if (std::strncmp(h->FileID, id, 12) == 0) return h;
    }
    for (uint32_t i = 0; i < count && seg.holds(512ull * i, 512); ++i) {
        auto* h = reinterpret_cast<_OdtFileHeader*>(seg.base + 512ull * i);
        if (std::strncmp(h->FileID, id, 12) == 0) {
            if (i < 0xFFFFu) memo.store(memo_word(hash, k, i), std::memory_order_relaxed);
            return h;
        }
    }
    return nullptr;
}

static _OdtFileHeader* find_header_unguarded(int k, const char* id) {
    if (!od_segment(k)) return od_fail_null(OD_ERR_NODATA, "<KELT> ShmPtr == NULL");
    if (_OdtFileHeader* h = od_find_header(k, id)) return h;
    char msg[32];
    od_make_field_msg(msg, "<KELT> not found ", id, sizeof(_OdtFileHeader::FileID));
    return od_fail_null(OD_ERR_NODATA, msg);
}

OD_EXTERN_C OD_API _OdtFileHeader* OdiFindHeader(int k, const char* id) {
    return od_guarded([&] { return find_header_unguarded(k, id); });
}

OD_EXTERN_C OD_API _OdtFileHeader* OdShmData(_Kelt*, const char* id, uintptr_t* base) {
    return od_frame([&]() -> _OdtFileHeader* {
        if (!od_project_open()) return od_fail_null(OD_ERR_PROJECT, "<KELT> non-current project");
        // Segment 1 wins if both hold the identifier; *base is written only on success.
        if (_OdtFileHeader* h = OdiFindHeader(1, id)) {
            if (base) *base = Od_Shm1Top;
            return h;
        }
        if (_OdtFileHeader* h = OdiFindHeader(2, id)) {
            if (base) *base = Od_Shm2Top;
            return h;
        }
        return nullptr;
    });
}

OD_EXTERN_C OD_API const void* OdiShmRange(int k, uint32_t offset, uint32_t size) {
    return od_frame([&]() -> const void* {
        // Segment 0 is refused here as if unmapped, although od_segment accepts it.
        OdSegView seg = k >= 1 ? od_segment(k) : OdSegView{};
        if (!seg) return od_fail_null(OD_ERR_NODATA, "<KELT> ShmPtr == NULL");
        // A zero size passes even at the very end of the view, giving a pointer that must not be
        // read.
        if (!seg.holds(offset, size)) return od_fail_null(OD_ERR_NODATA, "<KELT> offset out of the segment");
        return reinterpret_cast<const void*>(seg.base + offset);
    });
}

void od_load_directory() {
    OdSegView seg = od_segment(3);
    const _OdtShm3PtrBlk* blk = seg.at<_OdtShm3PtrBlk>(0);
    const _OdtDBFiles* dir = blk ? seg.at<_OdtDBFiles>(blk->DBFilesOff, OD_DBFILES) : nullptr;
    if (!dir) {
        // A damaged control block: no file can be found on disk rather than a stray read.
        std::memset(Od_DBFiles, 0, sizeof Od_DBFiles);
        od_record(OD_ERR_NODATA, "<KELT> DBFiles");
        return;
    }
    std::memcpy(Od_DBFiles, dir, sizeof Od_DBFiles);
}
