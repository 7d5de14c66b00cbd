// The instrument search: finds an instrument by number in the dictionary group of the tag's
// project that covers it, a data item by name among the instrument's own items, and the other
// tables of the group, in the project's system segment or read from the group's dictionary
// file into memory that the per-project cache keeps.
//
// Everything read here was written by another program and may be damaged: group records,
// dictionary headers and tables are checked against the segment's view (or the file's size)
// before a byte of them is read; a table read from a file is read whole into a block of exactly
// its size. The caches never free what they did not allocate, whatever the segment says now.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "inst_search.h"
#include "od_frame.h"
#include "reset_hooks.h"
#include "station_internal.h"

struct OdMpInstCache {
    struct Entry {
        const _OdtInsGrpRec* grp = nullptr;
        const _OdtInstDictHeader* head = nullptr;  // null: headPtr 0 or outside the segment
        bool large = false;                          // tables 2-9 come from the group's file
        bool loaded[OD_INST_TABLES] = {};
        bool owned[OD_INST_TABLES] = {};  // the block was allocated here (read from the file)
        uint32_t stamp[OD_INST_TABLES] = {};
        OdInstTableView table[OD_INST_TABLES];
    };
    char pjt[2] = {0, 0};
    OdSegView seg;
    uint32_t generation = 0;
    const _OdtFileHeader* insgrp = nullptr;
    uint32_t count = 0;
    Entry* entries = nullptr;
};

namespace {

OdMpInstCache* g_slot[2] = {nullptr, nullptr};  // current project, one other project

struct Current {
    OdMpInstCache* cache = nullptr;
    uint32_t index = 0;
};
Current g_cur;
uint32_t g_file_reads = 0;
bool g_uncovered = false;

// Smallest record of each table whose layout the library reads.
constexpr uint32_t kMinRecSize[OD_INST_TABLES] = {sizeof(_OdtInstData), sizeof(_OdtDataItem), 1, 1, 1,
                                                  sizeof(_OdtAttrEntry), 1, 1, 1, 8};

bool same_id_nocase(const char* a, const char* b) {
    for (int i = 0; i < 2; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
        if (!a[i]) return true;
    }
    return true;
}

bool is_current(const char* pjt) { return !pjt || !*pjt || (g_ShmMng && od_is_current_project(pjt)); }

// Whether the manager table lists project `pjt` (as the manager's own look-up compares it).
bool listed_project(const char* pjt) {
    const _OdtShmMngTbl* t = COdShmMng::s_pShmMngTop;
    if (!t) return false;
    for (int i = 5; i < OD_SHMMNG_ENTRIES; ++i)
        if (t[i].InUse && std::strncmp(t[i].ProjectID, pjt, 2) == 0) return true;
    return false;
}

// The system segment of the project and its "INSGRP" header; false with one error recorded.
bool project_dictionary(const char* pjt, OdSegView* seg, const _OdtFileHeader** insgrp) {
    if (is_current(pjt)) {
        *seg = od_segment(1);
        if (!*seg) return od_fail(OD_ERR_NODATA, "<KELT> no system segment"), false;
        // The current project's cache remembers where "INSGRP" lies in the segment it was
        // built for; a remap changes the generation and the header is looked up again.
        const OdMpInstCache* c = g_slot[0];
        if (c && c->insgrp && c->seg.base == seg->base && c->generation == od_segment_generation()) {
            *insgrp = c->insgrp;
            return true;
        }
        *insgrp = OdiFindHeader(1, "INSGRP");
        return *insgrp != nullptr;
    }
    if (!g_ShmMng) return od_fail(OD_ERR_NODATA, "<KELT> no system segment"), false;
    if (COdShmMng::s_pShmMngTop && !listed_project(pjt)) return od_fail(OD_ERR_PROJECT, "<KELT> project not found"), false;
    // The header first: mapping the project's segment may reset the caches.
    *insgrp = g_ShmMng->FindMpSysDBHeader("INSGRP", pjt);
    if (!*insgrp) return false;
    void* base = g_ShmMng->GetMpSysTop(pjt);
    *seg = od_mp_sys_view(pjt);
    // No base, or not the segment the header lies in: the look-up must not read on.
    if (!base || seg->base != reinterpret_cast<uintptr_t>(base)) return od_fail(OD_ERR_NODATA, "<KELT> no system segment"), false;
    return true;
}

// Table k of a group whose tables lie in the segment; false when it reaches outside it.
bool segment_table(const OdSegView& seg, const _OdtInstDictHeader* h, int k, OdInstTableView* out) {
    const _OdtInstDictDesc& d = h->Table[k];
    *out = OdInstTableView{};
    if (d.Count == 0) return true;
    if (d.RecSize < kMinRecSize[k] || !seg.holds(d.Offset, d.RecSize, d.Count)) return false;
    *out = OdInstTableView{reinterpret_cast<const uint8_t*>(seg.base + d.Offset), d.Count, d.RecSize};
    return true;
}

void drop_slot(int slot) {
    if (!g_slot[slot]) return;
    if (g_cur.cache == g_slot[slot]) g_cur = Current{};
    OdiInstCacheDrop(g_slot[slot]);
    g_slot[slot] = nullptr;
}

OdMpInstCache::Entry* current_entry() {
    if (!g_cur.cache || g_cur.index >= g_cur.cache->count) return nullptr;
    return &g_cur.cache->entries[g_cur.index];
}

void fail_file(int err, const char* message, const char* file_name, OdWhere where = OdWhere::current()) {
    od_record(static_cast<uint32_t>(err ? err : EIO), message, where);
    OdiSaveErr(const_cast<char*>(file_name));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads table k of a large group from its dictionary file into a block of its own.
int read_file_table(OdMpInstCache::Entry& e, int k, const char* pjt) {
    const _OdtInstDictDesc d = e.head->Table[k];
    if (d.Count && d.RecSize < kMinRecSize[k]) return od_fail(OD_ERR_INSTRUMENT, "<KELT> dictionary table damaged");
    char file[sizeof e.grp->FileName + 1] = {};
    std::memcpy(file, e.grp->FileName, sizeof e.grp->FileName);
    char path[400];
    if (is_current(pjt))
        std::snprintf(path, sizeof path, "%s%s", Od_DbPath, file);
    else
        std::snprintf(path, sizeof path, "%s@%.*s\\%s", Od_DbPath, 2, pjt, file);

    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> f(plat::file_open(path, "rb"));
    if (!f) return fail_file(errno, "<KELT> _open", file), -1;
    const uint64_t bytes = static_cast<uint64_t>(d.Count) * d.RecSize;
    errno = 0;
    long size = std::fseek(f.get(), 0, SEEK_END) == 0 ? std::ftell(f.get()) : -1;
    if (size < 0 || d.Offset > 0x7FFFFFFFu || std::fseek(f.get(), static_cast<long>(d.Offset), SEEK_SET) != 0)
        return fail_file(errno ? errno : EINVAL, "<KELT> _lseek", file), -1;
    // A header that promises more than the file holds fails as a short read, before a block of
    // the promised size is allocated.
    if (d.Offset + bytes > static_cast<uint64_t>(size)) return fail_file(EIO, "<KELT> _read", file), -1;
    errno = 0;
    auto* block = static_cast<uint8_t*>(std::malloc(bytes ? static_cast<size_t>(bytes) : 1));
    if (!block) return fail_file(errno ? errno : ENOMEM, "<KELT> malloc", file), -1;
    errno = 0;
    if (bytes && std::fread(block, 1, static_cast<size_t>(bytes), f.get()) != bytes) {
        std::free(block);
        return fail_file(errno, "<KELT> _read", file), -1;
    }
    ++g_file_reads;
    e.table[k] = OdInstTableView{d.Count ? block : nullptr, d.Count, d.RecSize};
    if (!d.Count) std::free(block);
    e.owned[k] = d.Count != 0;
    e.loaded[k] = true;
    e.stamp[k] = e.head->DictStamp;
    return 0;
}

void reset_current_group() { g_cur = Current{}; }

const OdResetHook kGroupHook(OdHook::InstSearch1, reset_current_group);
const OdResetHook kCacheHook(OdHook::InstSearch2, OdiInstCacheReset);

}  // namespace

// ---- the caches -----------------------------------------------------------------------------

OdMpInstCache* OdiInstCacheOpen(const char* PjtID, OdSegView seg, const _OdtFileHeader* insgrp) {
    const int slot = is_current(PjtID) ? 0 : 1;
    OdMpInstCache* c = g_slot[slot];
    // A cache of another segment (remapped, another project) is dropped before it is trusted.
    if (c && (c->seg.base != seg.base || c->seg.size != seg.size || c->generation != od_segment_generation() ||
              c->insgrp != insgrp || (slot == 1 && !same_id_nocase(c->pjt, PjtID))))
        drop_slot(slot);
    if (g_slot[slot]) return g_slot[slot];

    const uint32_t count = od_item_count(seg, insgrp, 0, sizeof(_OdtInsGrpRec));
    errno = 0;
    c = new (std::nothrow) OdMpInstCache;
    OdMpInstCache::Entry* entries = count ? new (std::nothrow) OdMpInstCache::Entry[count] : nullptr;
    if (!c || (count && !entries)) {
        delete c;
        delete[] entries;
        od_record(errno ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(ENOMEM), "<KELT> calloc");
        return nullptr;
    }
    c->entries = entries;
    c->count = count;
    c->seg = seg;
    c->generation = od_segment_generation();
    c->insgrp = insgrp;
    if (PjtID) {
        c->pjt[0] = PjtID[0];
        c->pjt[1] = PjtID[0] ? PjtID[1] : '\0';
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto* g = reinterpret_cast<const _OdtInsGrpRec*>(od_item_record(seg, insgrp, 0, sizeof(_OdtInsGrpRec), i));
        OdMpInstCache::Entry& e = entries[i];
        e.grp = g;
        e.large = g->GroupKind >= OD_INST_LARGE_GROUP;
        e.head = g->headPtr ? seg.at<_OdtInstDictHeader>(g->headPtr) : nullptr;
    }
    g_slot[slot] = c;
    return c;
}

void OdiInstCacheDrop(OdMpInstCache* cache) {
    if (!cache) return;
    for (uint32_t i = 0; i < cache->count; ++i)
        for (int k = 0; k < OD_INST_TABLES; ++k)
            if (cache->entries[i].owned[k]) std::free(const_cast<uint8_t*>(cache->entries[i].table[k].data));
    delete[] cache->entries;
    delete cache;
}

void OdiInstCacheReset() {
    drop_slot(0);
    drop_slot(1);
    g_cur = Current{};
}

uint32_t od_inst_file_reads() { return g_file_reads; }

bool od_inst_uncovered() { return g_uncovered; }

// ---- the searches ---------------------------------------------------------------------------

namespace {

_OdtInstData* search_inst(uint16_t no, const char* pjt) {
    g_uncovered = false;
    OdSegView seg;
    const _OdtFileHeader* insgrp = nullptr;
    if (!project_dictionary(pjt, &seg, &insgrp)) return nullptr;
    OdMpInstCache* c = OdiInstCacheOpen(pjt, seg, insgrp);
    if (!c) return nullptr;
    g_cur = Current{};

    uint32_t found = c->count, covering = 0;
    for (uint32_t i = 0; i < c->count; ++i) {
        const _OdtInsGrpRec* g = c->entries[i].grp;
        if (g->FirstInst <= no && no <= g->LastInst) {
            if (found == c->count) found = i;
            ++covering;
        }
    }
    if (found == c->count) {
        g_uncovered = true;  // no group covers it: nothing to report
        return nullptr;
    }
    // Two groups claiming one number: a damaged "INSGRP", whichever group one trusted.
    if (covering > 1) return od_fail_null(OD_ERR_INSTRUMENT, "<KELT> InstNo in two groups");
    const OdMpInstCache::Entry& e = c->entries[found];
    if (e.grp->headPtr == 0) return od_fail_null(OD_ERR_INSTRUMENT, "<KELT> headPtr == 0");
    if (!e.head) return od_fail_null(OD_ERR_INSTRUMENT, "<KELT> headPtr out of range");
    OdInstTableView t0;
    if (!segment_table(c->seg, e.head, 0, &t0)) return od_fail_null(OD_ERR_INSTRUMENT, "<KELT> instrument table damaged");
    g_cur = Current{c, found};

    int64_t lo = 0, hi = static_cast<int64_t>(t0.count) - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        auto* rec = reinterpret_cast<_OdtInstData*>(const_cast<uint8_t*>(t0.rec(static_cast<uint32_t>(mid))));
        if (rec->InstNo == no) return rec;
        if (no < rec->InstNo)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    char msg[48];
    std::snprintf(msg, sizeof msg, "<KELT> InstNo(%d) not found.", static_cast<int>(no));
    return od_fail_null(OD_ERR_INSTRUMENT, msg);
}

}  // namespace

OD_EXTERN_C OD_API _OdtInstData* OdiSearchInst(unsigned short instNo, const char* PjtID) {
    return od_guarded([&] { return search_inst(instNo, PjtID); });
}

const _OdtDataItem* OdiSearchItem(const char* name, const _OdtInstData* inst, const char* PjtID) {
    (void)PjtID;  // the current group belongs to the project OdiSearchInst was given
    OdMpInstCache::Entry* e = current_entry();
    if (!e || !inst) return od_fail_null(OD_ERR_INSTRUMENT, "<KELT> no instrument group");
    char msg[32];
    if (inst->ItemCount == 0) {
        OdiMakeErrMsg(msg, "<KELT> not found ", name);
        return od_fail_null(OD_ERR_INSTRUMENT, msg);
    }
    const char* key = name;
    if (*key && std::strchr("!#%&@", *key)) ++key;
    if (inst->DataItemPointer == 0) return od_fail_null(OD_ERR_ITEM, "<KELT> DataItemPointer == 0");
    OdInstTableView t1;
    if (!segment_table(g_cur.cache->seg, e->head, 1, &t1)) return od_fail_null(OD_ERR_INSTRUMENT, "<KELT> data-item table damaged");
    // The instrument's items must lie inside the table: a list running past it is damage.
    const uint64_t first = inst->DataItemPointer - 1ull;
    if (first + inst->ItemCount > t1.count) return od_fail_null(OD_ERR_INSTRUMENT, "<KELT> data items past their table");
    for (uint32_t i = 0; i < inst->ItemCount; ++i) {
        auto* item = reinterpret_cast<const _OdtDataItem*>(t1.rec(static_cast<uint32_t>(first) + i));
        if (item->Name[0] == key[0] && std::strncmp(item->Name, key, 8) == 0) return item;
    }
    OdiMakeErrMsg(msg, "<KELT> not found ", name);
    return od_fail_null(OD_ERR_INSTRUMENT, msg);
}

int OdiInstTable(int k, const char* PjtID) {
    if (k < 2 || k >= OD_INST_TABLES) return od_fail(OD_ERR_PARAM, "<KELT> bad table number");
    OdMpInstCache::Entry* e = current_entry();
    if (!e || !e->head) return od_fail(OD_ERR_INSTRUMENT, "<KELT> no instrument group");
    // Already available at the current stamp (tables in the segment stay valid as long as the
    // cache, which is dropped whenever the segment is remapped).
    if (e->loaded[k] && e->stamp[k] == e->head->DictStamp) return 0;
    if (!e->large) {
        OdInstTableView v;
        if (!segment_table(g_cur.cache->seg, e->head, k, &v)) return od_fail(OD_ERR_INSTRUMENT, "<KELT> dictionary table damaged");
        e->table[k] = v;
        e->loaded[k] = true;
        e->stamp[k] = e->head->DictStamp;
        return 0;
    }
    if (e->owned[k]) std::free(const_cast<uint8_t*>(e->table[k].data));
    e->table[k] = OdInstTableView{};
    e->owned[k] = false;
    e->loaded[k] = false;
    return read_file_table(*e, k, PjtID);
}

bool od_inst_table(int k, OdInstTableView* out) {
    OdMpInstCache::Entry* e = current_entry();
    if (!e || !e->head || k < 0 || k >= OD_INST_TABLES) return false;
    if (k < 2) return segment_table(g_cur.cache->seg, e->head, k, out);
    if (!e->loaded[k]) return false;
    *out = e->table[k];
    return true;
}

const _OdtInstDictHeader* od_inst_current_header() {
    OdMpInstCache::Entry* e = current_entry();
    return e ? e->head : nullptr;
}

OD_EXTERN_C OD_API int OdiInstItemList(unsigned short instNo, const char* PjtID, _OdtNames* names, int max) {
    return od_frame<OdSem::General>([&]() -> int {
        const _OdtInstData* inst = search_inst(instNo, PjtID);
        OdMpInstCache::Entry* e = current_entry();
        OdInstTableView t1;
        if (!inst || !e || !segment_table(g_cur.cache->seg, e->head, 1, &t1)) return -1;
        const uint64_t first = inst->DataItemPointer ? inst->DataItemPointer - 1ull : 0;
        int n = 0;
        for (uint32_t i = 0; inst->DataItemPointer && i < inst->ItemCount && n < max; ++i) {
            const uint8_t* rec = first + i < t1.count ? t1.rec(static_cast<uint32_t>(first + i)) : nullptr;
            if (!rec) break;
            std::memcpy(names[n++].Name, rec, 8);
        }
        return n;
    });
}

const _OdtInstData* od_search_inst_or_fail(int inst_no, const char* pjt, OdWhere where) {
    const _OdtInstData* inst = OdiSearchInst(inst_no, pjt);
    if (!inst && od_inst_uncovered()) {
        char msg[48];
        std::snprintf(msg, sizeof msg, "<KELT> InstNo(%d) not found.", inst_no);
        od_record(OD_ERR_INSTRUMENT, msg, where);
    }
    return inst;
}
