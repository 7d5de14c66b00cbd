// The tag window index: a table in segment 4, shared by every process of the station, that
// operator programs fill with two window numbers per tag name and read back by tag name. A
// fixed number of entries chained from 400 hash chains, all links indices inside the table, so
// it reads the same at whatever address a process maps the segment.
//
// This module writes shared memory, always under the general semaphore. Before anything is read
// or written it checks that the table's head and entries lie inside the segment, that the count
// in use lies within the capacity, and it follows no chain link outside the entries in use and
// no chain longer than the entries in use: a damaged table gives an error, never a hang or a
// write outside it. Nothing is kept between calls.
#include <cstring>

#include "display_internal.h"

namespace {

constexpr int kFound = 0, kNotFound = -1, kDamaged = -2;

struct Table {
    _OdtTagWndTable* head = nullptr;
    _OdtTagWndIndex* ent = nullptr;
};

int damaged() {
    od_record(OD_ERR_NODATA, "<KELT> TagWndIndex damaged");
    return kDamaged;
}

// 1 with the table, 0 when the database has none, kDamaged (recorded) when it lies outside the
// segment or its count in use is not within its capacity (`check_used` false: the count is
// about to be reset and is not looked at).
int open_table(Table* t, bool check_used = true) {
    const OdSegView seg = od_segment(4);
    const _OdtShm4PtrBlk* blk = seg.at<_OdtShm4PtrBlk>(0);
    if (!blk || blk->TagWinIdxOff == 0) return 0;
    auto* head = seg.at<_OdtTagWndTable>(blk->TagWinIdxOff);
    if (!head) return damaged();
    if (head->Capacity <= 0) return 0;
    auto* ent = seg.at<_OdtTagWndIndex>(static_cast<uint64_t>(blk->TagWinIdxOff) + head->EntryOff,
                                        static_cast<uint64_t>(head->Capacity));
    if (!ent) return damaged();
    if (check_used && (head->Used < 0 || head->Used > head->Capacity)) return damaged();
    *t = Table{head, ent};
    return 1;
}

// The chain of a name: h * 41 + c over the characters up to the first whose signed value is 32
// or less (at most 16), in wrapping 32-bit arithmetic, as a signed remainder moved into 0..399.
int chain_of(const char* name) {
    uint32_t h = 0;
    for (int i = 0; i < 16; ++i) {
        const auto c = static_cast<signed char>(name[i]);
        if (c <= 32) break;
        h = h * 41u + static_cast<uint32_t>(static_cast<int32_t>(c));
    }
    int r = static_cast<int32_t>(h) % OD_TAGWND_CHAINS;
    return r < 0 ? r + OD_TAGWND_CHAINS : r;
}

// A name field of 16 characters: the name up to its end, zero-filled.
void copy_name(char* dst, const char* src) {
    const size_t n = strnlen(src, 16);
    std::memset(dst, 0, 16);
    std::memcpy(dst, src, n);
}

// A chain link that may be followed: an entry in use.
bool valid_link(const Table& t, int16_t i) { return i >= 0 && i < t.head->Used; }

// Walks the chain of `name`: kFound with the entry's index in *at, or kNotFound with the chain's
// last entry in *at (-1 for an empty chain), or kDamaged.
int find(const Table& t, const char* name, int* at) {
    int16_t i = t.head->Head[chain_of(name)];
    int last = -1;
    for (int steps = 0; i >= 0; ++steps) {
        if (!valid_link(t, i) || steps >= t.head->Used) return damaged();
        if (std::strncmp(t.ent[i].TagName, name, 16) == 0) {
            *at = i;
            return kFound;
        }
        last = i;
        i = t.ent[i].NextIndex;
    }
    *at = last;
    return kNotFound;
}

// Registers one record: kFound, kNotFound when the table is full, or kDamaged.
int register_one(const Table& t, const _OdtTagWndIndex& rec) {
    char name[16];
    copy_name(name, rec.TagName);
    int at = -1;
    const int r = find(t, name, &at);
    if (r == kDamaged) return kDamaged;
    int16_t slot;
    if (r == kFound) {
        slot = static_cast<int16_t>(at);
    } else {
        if (t.head->Used >= t.head->Capacity) return kNotFound;
        slot = t.head->Used++;
        t.ent[slot].NextIndex = -1;
        if (at < 0) {
            t.head->Head[chain_of(name)] = slot;
        } else {
            t.ent[at].NextIndex = slot;
        }
    }
    _OdtTagWndIndex& e = t.ent[slot];
    std::memcpy(e.TagName, name, sizeof e.TagName);
    if (e.WndIndex1 == 0) e.WndIndex1 = rec.WndIndex1;
    if (e.WndIndex2 == 0) e.WndIndex2 = rec.WndIndex2;
    return kFound;
}

int init_index() {
    Table t;
    const int r = open_table(&t, false);
    if (r <= 0) return r == 0 ? 0 : -1;
    for (int16_t& h : t.head->Head) h = -1;
    t.head->Used = 0;
    std::memset(t.ent, 0, static_cast<size_t>(t.head->Capacity) * sizeof *t.ent);
    for (int16_t i = 0; i < t.head->Capacity; ++i) t.ent[i].NextIndex = -1;
    return 0;
}

int set_index(int count, const _OdtTagWndIndex* entries) {
    if (!entries || count <= 0) return -1;
    Table t;
    const int r = open_table(&t);
    if (r <= 0) return r == 0 ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        const int got = register_one(t, entries[i]);
        if (got == kDamaged) return -1;
        if (got == kNotFound) break;  // full: the rest is not registered
    }
    return 0;
}

int get_index(const _OdtTagPlant* tag, _OdtTagWndIndex* out) {
    Table t;
    const int r = open_table(&t);
    if (r <= 0 || t.head->Used <= 0) return -1;
    char name[16];
    copy_name(name, tag->TagName);
    int at = -1;
    // A damaged chain (a loop, a link out of the entries in use) ends the look-up as a name
    // not found does: the caller gets no stale record, and the damage its own error.
    const int found = find(t, name, &at);
    if (found != kFound) {
        std::memset(out, 0, sizeof *out);
        return -1;
    }
    std::memcpy(out, &t.ent[at], sizeof *out);
    return 0;
}

}  // namespace

OD_EXTERN_C OD_API int OdInitTagWndIndex(_Kelt*) {
    return od_frame<OdSem::General>([&] { return init_index(); });
}

OD_EXTERN_C OD_API int OdSetTagWndIndex(_Kelt*, int count, _OdtTagWndIndex* entries) {
    return od_frame<OdSem::General>([&] { return set_index(count, entries); });
}

OD_EXTERN_C OD_API int OdGetTagWndIndex(_Kelt*, _OdtTagPlant* tag, _OdtTagWndIndex* out) {
    // The name is made plain first: the index holds the current project's tags without "@".
    if (OdMpTagName(od, tag) != 0) return -1;
    return od_frame<OdSem::General>([&] { return get_index(tag, out); });
}
