// The tag cache: a fixed pool of 4096-byte buffers in segment 4, shared by every process of the
// station, into which blocks of up to 32 tag records are read from the stations' tag files on
// demand. Buffers move from the free list to the most recently loaded end of the used list; once
// no buffer is free, the one loaded longest ago is reused, and the hash-slot references into it
// are withdrawn first.
//
// Runs under the general semaphore taken by the tag search. The pool, its lists, the station
// file list and the header copies were made by the equalizer and may be damaged: every link is
// checked before it is followed, every walk is bounded, a tag file's header counts and offsets
// are checked against the file, and nothing is written outside segment 4 (or, for the
// back references, outside a hash slot of segment 3). A station's tag file stays open between
// loads while its stamp and the mapping stay the same (where the system lets a file open in a
// reader be replaced); nothing is written to it.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "reset_hooks.h"
#include "search_internal.h"
#include "station_internal.h"

namespace {

// What the loader works with during one load; cleared by the module reset.
struct LoaderState {
    _OdtBuffDesc* chosen = nullptr;          // the buffer being filled
    const _OdtTFMngList* entry = nullptr;     // the station entry examined
    const _OdtTFMngList* prev_entry = nullptr;
    const _OdtFileHeader* header = nullptr;  // the header copy in use
    _OdtTagRec* result = nullptr;
    bool loaded = false;
    const _OdtBuffDesc* last_loaded = nullptr;
    OdTagCacheCounters counters;
};
LoaderState g_loader;

enum class ItemMode { Sorted, Paged, Direct };

constexpr uint32_t kHeaderSize = sizeof(_OdtFileHeader);

bool same_name8_nocase(const char* a, const char* b) {
    for (int i = 0; i < 8; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
        if (!a[i]) return true;
    }
    return true;
}

// A failed read of a station's tag file: the runtime's error number, and in the error history
// the file's name ("TF" + the station name `stn`, zero-terminated).
void fail_file(int err, const char* message, const char* stn, OdWhere where = OdWhere::current()) {
    od_record(static_cast<uint32_t>(err ? err : EIO), message, where);
    char file_name[16];
    std::snprintf(file_name, sizeof file_name, "TF%s", stn);
    OdiSaveErr(file_name);
}

struct BlockFree {
    void operator()(void* p) const { std::free(p); }
};

// Puts descriptor `d` (at offset `d_off`) at the most recently loaded end of the used list.
void insert_most_recent(const OdPool& pool, _OdtBuffDesc* d, uint32_t d_off) {
    _OdtShm4PtrBlk* blk = pool.blk;
    const uint32_t top = blk->ListHead[0];
    _OdtBuffDesc* old_first = top ? pool.desc(top) : nullptr;
    if (top && !old_first) od_record(OD_ERR_NODATA, "<KELT> bad UsedBuffTopPtr");
    if (old_first && old_first != d) {
        old_first->PrevPtr = d_off;
        d->NextPtr = top;
    } else {
        // An empty used list (never written through a zero UsedBuffTopPtr): the buffer becomes
        // its only element, first and last.
        d->NextPtr = 0;
        blk->ListHead[1] = d_off;
    }
    d->PrevPtr = 0;
    blk->ListHead[0] = d_off;
}

// The last buffer this process moved to the most recently loaded end of the used list.
OdPromotion g_promotion;

// Moves the buffer just filled to the most recently loaded end of the used list.
void promote(const OdPool& pool, _OdtBuffDesc* d, bool from_free) {
    _OdtShm4PtrBlk* blk = pool.blk;
    const uint32_t d_off = pool.offset_of(d);
    // Counted before the move: a move that stops half-way (a broken list) counts too, and
    // whoever follows the list's links from its count looks at the list again.
    g_promotion.serial++;
    g_promotion.d_off = d_off;
    g_promotion.from_free = from_free;
    g_promotion.whole = false;
    if (from_free) {
        const uint32_t next = d->NextPtr;
        _OdtBuffDesc* n = next ? pool.desc(next) : nullptr;
        if (n) {
            n->PrevPtr = 0;
            blk->ListHead[2] = next;
            --blk->FreeNum;
        } else {
            // The last free buffer joins the used list too, so the pool goes on with reuse once
            // the free list is empty. A free list that ends before its count is broken: say so,
            // and let the count follow the list.
            if (next || blk->FreeNum > 1) {
                ++g_loader.counters.free_link;
                od_record(OD_ERR_NODATA, "<KELT> NextPtr == 0");
            }
            blk->ListHead[2] = 0;
            blk->FreeNum = 0;
        }
        insert_most_recent(pool, d, d_off);
        ++blk->UsedNum;
        g_promotion.whole = true;
        return;
    }
    // The least recently loaded buffer: its predecessor becomes the end of the list.
    _OdtBuffDesc* prev = d->PrevPtr ? pool.desc(d->PrevPtr) : nullptr;
    if (!prev) {
        ++g_loader.counters.used_link;
        od_record(OD_ERR_STATION, "<KELT> PrevPtr == 0");
        return;
    }
    prev->NextPtr = 0;
    blk->ListHead[1] = d->PrevPtr;
    insert_most_recent(pool, d, d_off);
    g_promotion.whole = true;
}

// A station's tag file kept open between loads. A reload replaces tag files by renaming new
// ones over them and gives the station a new stamp, and a remap may describe other files under
// the same names: a kept file serves only the station entry of the same identity, stamp and
// mapping generation it was opened for, and is closed otherwise. Its identifier has been
// compared with the header copy `header` (the copy changes only with the stamp or a remap).
// Where an open file blocks its replacement (Win32), nothing is kept.
struct KeptFile {
    uint8_t key[4] = {};  // the entry's StnNo, AreaNo and the byte after them
    char pjt[2] = {};
    char stn[8] = {};
    uint32_t stamp = 0;
    uint32_t generation = 0;
    const _OdtFileHeader* header = nullptr;
    plat::ReadHandle fd = plat::kNoFile;
    int64_t size = -1;
};
constexpr uint32_t kKeptFiles = 64;
KeptFile g_kept[kKeptFiles];

void close_kept(KeptFile& k) {
    plat::read_file_close(k.fd);
    k = KeptFile{};
}

void close_all_kept() {
    for (KeptFile& k : g_kept) close_kept(k);
}

// Consecutive station numbers (and a station's areas) fall into different slots.
KeptFile& kept_slot(const _OdtTFMngList* entry) { return g_kept[(entry->StnNo * 31u + entry->AreaNo) % kKeptFiles]; }

bool kept_for(const KeptFile& k, const _OdtTFMngList* entry) {
    return k.fd != plat::kNoFile && k.stamp == entry->TFStamp && k.generation == od_segment_generation() &&
           std::memcmp(k.key, &entry->StnNo, 4) == 0 && std::memcmp(k.pjt, entry->PjtID, 2) == 0 &&
           std::memcmp(k.stn, entry->StnName, 8) == 0;
}

}  // namespace

int od_tag_file_open(const _OdtTFMngList* e, OdTagFile* out, bool* size_failed) {
    *size_failed = false;
    KeptFile& k = kept_slot(e);
    if (!kept_for(k, e)) {
        close_kept(k);
        char stn[9] = {};
        std::memcpy(stn, e->StnName, 8);
        char pjt[3] = {e->PjtID[0], e->PjtID[1], '\0'};
        char dir[260] = {};
        if (OdiGetFilePath(dir, "TF", pjt) < 0) return 0;
        char path[300];
        std::snprintf(path, sizeof path, "%s%s.odb", dir, stn);
        errno = 0;
        const plat::ReadHandle fd = plat::read_file_open(path);
        if (fd == plat::kNoFile) return -1;
        errno = 0;
        const int64_t size = plat::read_file_size(fd);
        if (size < 0) {
            const int err = errno;
            const uint32_t code = plat::last_error();
            plat::read_file_close(fd);
            errno = err;
            plat::set_last_error(code);
            *size_failed = true;
            return -1;
        }
        std::memcpy(k.key, &e->StnNo, 4);
        std::memcpy(k.pjt, e->PjtID, 2);
        std::memcpy(k.stn, e->StnName, 8);
        k.stamp = e->TFStamp;
        k.generation = od_segment_generation();
        k.fd = fd;
        k.size = size;
    }
    *out = OdTagFile{k.fd, k.size};
    return 1;
}

void od_tag_file_done(const _OdtTFMngList* e, bool failed) {
    KeptFile& k = kept_slot(e);
    if (failed || !plat::open_files_allow_replacement()) close_kept(k);
}

// Reads the block holding the element of Od_BinElem from the station's tag file into the chosen
// buffer; sets the loaded flag and the result.
void OdiTagFileRead(const _OdtTFMngList* entry, const _OdtFileHeader* h, const char* type_name, const char* name) {
    LoaderState& ld = g_loader;
    _OdtBinElem& e = Od_BinElem;
    ld.result = nullptr;
    const auto items = static_cast<int32_t>(h->ItemNumber);
    if (items > OD_FHCONN) {
        od_record(OD_ERR_NODATA, "<KELT> ItemNumber > OD_FHCONN");
        return;
    }
    const _OdtItemDesc* it = nullptr;
    for (int32_t i = 0; i < items && !it; ++i)
        if (h->Item[i].Ident[0] == static_cast<uint8_t>(type_name[0]) && h->Item[i].Ident[1] == static_cast<uint8_t>(type_name[1]))
            it = &h->Item[i];
    if (!it) {
        od_record(OD_ERR_ELEMENT, "<KELT> element not found.");
        return;
    }

    ItemMode mode = ItemMode::Direct;
    int first = 0;
    const auto b2 = static_cast<int8_t>(it->Ident[2]), b3 = static_cast<int8_t>(it->Ident[3]);
    if (e.E2 == 1 || e.E2 == 2 || e.E2 == 11) {
        mode = ItemMode::Sorted;
    } else if (e.E2 == 5) {
        if (b2 != 0)
            mode = ItemMode::Paged;
        else
            first = b3;
    } else {
        first = b3 - b2;
    }
    const auto count = static_cast<int32_t>(it->Count);
    uint64_t pos = it->Offset;
    uint32_t n = 0, block = 0;
    int32_t want = count;
    if (mode == ItemMode::Direct) {
        n = static_cast<uint32_t>(static_cast<int32_t>(e.ElemNo) - first);
        if (count <= 0 || n >= static_cast<uint32_t>(count)) {
            od_record(OD_ERR_ELEMENT, "<KELT> ElemNo > Number");
            return;
        }
        block = n & ~(OD_BUFF_RECORDS - 1);
        pos += static_cast<uint64_t>(n / OD_BUFF_RECORDS) * OD_BUFF_SIZE;
        want = static_cast<int32_t>(std::min<uint32_t>(OD_BUFF_RECORDS, static_cast<uint32_t>(count) - block));
    } else if (count <= 0) {
        // An item without records (a paged item without even its template) holds no element.
        od_record(OD_ERR_ELEMENT, "<KELT> ElemNo > Number");
        return;
    }
    if (pos < kHeaderSize) {
        od_record(OD_ERR_NODATA, "<KELT> ll < sizeof(OdtFileHeader)");
        return;
    }

    // The station name: the tag file's name (and, with the directory, its path).
    char stn[9] = {};
    std::memcpy(stn, entry->StnName, 8);

    // The station's file: the one kept open for this entry, or opened now. Its size comes from
    // the open file, its blocks from reads at their offsets.
    OdTagFile tf;
    bool size_failed = false;
    errno = 0;
    const int opened = od_tag_file_open(entry, &tf, &size_failed);
    if (opened == 0) return;
    if (opened < 0) return fail_file(errno ? errno : EINVAL, size_failed ? "<KELT> _lseek" : "<KELT> _open", stn);
    KeptFile& k = kept_slot(entry);
    // Not kept past this load where an open file would block the equalizer's replacement, nor
    // after any failure.
    struct Release {
        const _OdtTFMngList* entry;
        bool keep = false;
        ~Release() { od_tag_file_done(entry, !keep); }
    } release{entry};
    if (pos > 0x7FFFFFFFu) return fail_file(EINVAL, "<KELT> _lseek", stn);
    // The records wanted must lie inside the file: a count that lies fails as a short read,
    // before any block is allocated for it.
    if (pos + static_cast<uint64_t>(want) * OD_TAG_REC_SIZE > static_cast<uint64_t>(tf.size))
        return fail_file(EIO, "<KELT> _read", stn);
    // The records are found through the header copy of segment 4: a file replaced since (another
    // station's, a zeroed one) would give records of some other element as this one's. Its own
    // header names the file it is.
    if (k.header != h) {
        char file_id[sizeof h->FileID];
        errno = 0;
        if (plat::read_file_at(tf.fd, file_id, sizeof file_id, 0) != static_cast<int64_t>(sizeof file_id))
            return fail_file(errno ? errno : EIO, "<KELT> _read", stn);
        if (std::strncmp(file_id, h->FileID, sizeof file_id) != 0) {
            od_record(OD_ERR_NODATA, "<KELT> tag file header differs");
            char file_name[16];
            std::snprintf(file_name, sizeof file_name, "TF%s", stn);
            OdiSaveErr(file_name);
            return;
        }
        k.header = h;
    }

    _OdtTagRec work[OD_BUFF_RECORDS];
    std::unique_ptr<_OdtTagRec, BlockFree> whole;
    _OdtTagRec* recs = work;
    if (mode != ItemMode::Direct) {
        errno = 0;
        whole.reset(static_cast<_OdtTagRec*>(std::malloc(static_cast<size_t>(want) * OD_TAG_REC_SIZE)));
        if (!whole) return fail_file(errno ? errno : ENOMEM, "<KELT> malloc", stn);
        recs = whole.get();
    }
    errno = 0;
    const uint64_t bytes = static_cast<uint64_t>(want) * OD_TAG_REC_SIZE;
    if (plat::read_file_at(tf.fd, recs, static_cast<size_t>(bytes), pos) != static_cast<int64_t>(bytes))
        return fail_file(errno ? errno : EIO, "<KELT> _read", stn);
    release.keep = true;

    // A paged item holds the pages its template counts; element 0 lies on no page. Said in a
    // record of its own: the caller would otherwise find an earlier query's error.
    if (mode == ItemMode::Paged && (e.ElemNo == 0 || static_cast<int32_t>(recs[0].ElemNo) * 16 < e.ElemNo)) {
        od_record(OD_ERR_ELEMENT, "<KELT> page beyond the item");
        return;
    }

    _OdtBuffDesc* d = ld.chosen;
    _OdtTagRec* data = od_pool().data(d);
    if (!data) return;
    OdiTagCacheUnlink(data, d->RecCount);

    int32_t copied = 0;
    uint32_t index = n;
    switch (mode) {
    case ItemMode::Sorted: {
        int f_idx = OdiSearchElemNo(recs, e.ElemNo, count);
        if (f_idx < 0) return;
        index = static_cast<uint32_t>(f_idx);
        block = index & ~(OD_BUFF_RECORDS - 1);
        copied = std::min<int32_t>(static_cast<int32_t>(OD_BUFF_RECORDS), count - static_cast<int32_t>(block));
        std::memcpy(data, recs + block, static_cast<size_t>(copied) * OD_TAG_REC_SIZE);
        break;
    }
    case ItemMode::Paged:
        OdiMakePage(e.ElemNo, recs, count, data);
        copied = 16;
        break;
    case ItemMode::Direct:
        copied = want;
        std::memcpy(data, recs, static_cast<size_t>(copied) * OD_TAG_REC_SIZE);
        break;
    }
    OdiFillPlantNo(data, copied, stn, &e);

    ld.loaded = true;
    ld.last_loaded = d;
    std::memcpy(d->TFVal, entry->Val, sizeof d->TFVal);
    std::memcpy(&d->StnNo, &e, 4);
    d->E1 = data[0].E1;
    d->E2 = data[0].E2;
    d->FirstElemNo = data[0].ElemNo;
    d->RecCount = copied;

    _OdtTagRec* r = mode == ItemMode::Paged ? &data[(e.ElemNo - 1) % 16] : &data[index - block];
    // A name query checks the name, an element query the element: a record of another type or
    // number (an empty one of a gap, or one of a file rewritten under the same name) is not it.
    if (name ? std::strncmp(r->TagName, name, 16) != 0 : !OdiIsElemRecord(r)) {
        od_record(OD_ERR_ELEMENT, "<KELT> tag not found.");
        return;
    }
    e.E1 = r->E1;
    ld.result = r;
}

namespace {

void reset_tag_cache() {
    g_loader = LoaderState{};
    close_all_kept();
}

const OdResetHook kCacheHook(OdHook::TagCache, reset_tag_cache);

}  // namespace

const _OdtBuffDesc* od_last_loaded_buffer() { return g_loader.last_loaded; }

const OdPromotion& od_last_promotion() { return g_promotion; }

const OdTagCacheCounters& od_tag_cache_counters() { return g_loader.counters; }

_OdtTagRec* OdiTagCacheLoad(const char* name, const char* suffix) {
    LoaderState& ld = g_loader;
    const _OdtBinElem& e = Od_BinElem;
    if (name && !OdiCheckStnProject(e.StnNo, suffix)) return nullptr;
    const _OdtFileHeader* sytag = OdiFindHeader(1, "SYTAG");
    if (!sytag) return nullptr;
    const uint8_t* type = od_item_record(od_segment(1), sytag, 0, sizeof(_OdtSyTagRec), e.E2);
    if (!type) return od_fail_null(OD_ERR_ELEMENT, "<KELT> element not found.");
    const char type_name[2] = {static_cast<char>(type[1]), static_cast<char>(type[2])};

    const OdPool pool = od_pool();
    if (!pool) return od_fail_null(OD_ERR_NODATA, "<KELT> ShmPtr == NULL");
    _OdtShm4PtrBlk* blk = pool.blk;
    if (blk->FileListHead == 0) return od_fail_null(OD_ERR_NODATA, "<KELT> UsedFileTopPtr == 0");

    // The buffer to fill: the first free one, else the one loaded longest ago.
    const bool from_free = blk->FreeNum > 0;
    const uint32_t d_off = from_free ? blk->ListHead[2] : blk->ListHead[1];
    if (d_off == 0)
        return od_fail_null(OD_ERR_NODATA, from_free ? "<KELT> FreeBuffTopPtr == 0" : "<KELT> UsedFileRevPtr == 0");
    _OdtBuffDesc* d = pool.desc(d_off);
    if (!d) return od_fail_null(OD_ERR_NODATA, "<KELT> bad buffer descriptor");
    if (!pool.data(d)) {
        ++ld.counters.no_buffer;
        return od_fail_null(OD_ERR_NODATA, "<KELT> BuffPtr == 0");
    }
    ld.chosen = d;
    ld.loaded = false;
    ld.result = nullptr;

    // The station's entry in the station file list, walked from its head; the list holds no more
    // entries than the station array.
    const OdSegView& s4 = pool.seg;
    const uint32_t bound = blk->TFMngNum > 0 ? static_cast<uint32_t>(blk->TFMngNum) : 0;
    ld.prev_entry = nullptr;
    ld.entry = nullptr;
    uint32_t off = blk->FileListHead;
    for (uint32_t steps = 0;; ++steps) {
        if (off == 0) return od_fail_null(OD_ERR_STATION, "<KELT> NextPtr == 0");
        if (steps >= bound) return od_fail_null(OD_ERR_NODATA, "<KELT> station file list loops");
        const _OdtTFMngList* entry = s4.at<_OdtTFMngList>(off);
        if (!entry) return od_fail_null(OD_ERR_NODATA, "<KELT> bad station file list");
        ld.prev_entry = ld.entry;
        ld.entry = entry;
        if (std::memcmp(&entry->StnNo, &e, 4) == 0) break;
        off = entry->NextPtr;
    }
    if (ld.entry->TFState != 1 || ld.entry->TFHeaderPtr == 0) return od_fail_null(OD_ERR_NODATA, "<KELT> BuffPtr==0");
    ld.header = od_station_header(ld.entry);
    if (!ld.header) return od_fail_null(OD_ERR_NODATA, "<KELT> bad TFHeaderPtr");
    OdiTagFileRead(ld.entry, ld.header, type_name, name);
    if (!ld.loaded) return ld.result;
    promote(pool, d, from_free);
    return ld.result;
}

void OdiTagCacheUnlink(_OdtTagRec* recs, int32_t count) {
    if (count <= 0) return;
    if (count > static_cast<int32_t>(OD_BUFF_RECORDS)) count = OD_BUFF_RECORDS;
    const OdPool pool = od_pool();
    for (int32_t i = 0; i < count; ++i) {
        _OdtTagRec& r = recs[i];
        if (r.HashSlot == 0) continue;
        // Only a slot that still caches this very record loses its reference.
        if (_OdtTagHashSlot* slot = od_tag_slot_at(r.HashSlot))
            if (slot->RecOff == pool.offset_of(&r)) slot->RecOff = 0;
        r.HashSlot = 0;
    }
}

int OdiSearchElemNo(const _OdtTagRec* recs, uint16_t key, int32_t count) {
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const _OdtTagRec& r = recs[mid];
        if (r.TagName[0] == '\0' || key < r.ElemNo) {
            // Empty records stand only at the end: above every number.
            hi = mid - 1;
        } else if (key == r.ElemNo) {
            return mid;
        } else {
            lo = mid + 1;
        }
    }
    od_record(OD_ERR_ELEMENT, "<KELT> ElemNo not found.");
    return -1;
}

void OdiMakePage(uint16_t e, const _OdtTagRec* recs, int32_t count, _OdtTagRec* dst) {
    const int start = e - ((e - 1) % 16);
    for (int i = 0; i < 16; ++i) {
        const int num = start + i;
        const int idx = OdiSearchElemNo(recs + 1, static_cast<uint16_t>(num), count - 1);
        if (idx >= 0) {
            dst[i] = recs[1 + idx];
            continue;
        }
        // Not defined: the template stands for it, named by its page and index.
        dst[i] = recs[0];
        dst[i].ElemNo = static_cast<uint16_t>(num);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%04d%02d", (num - 1) / 16 + 1, ((num - 1) % 16) + 1);
        const size_t len = strnlen(digits, 13);
        std::memcpy(dst[i].TagName + 3, digits, len);
        std::memset(dst[i].TagName + 3 + len, 0, 13 - len);
    }
}

namespace {

// The plant number found for a station of the current project, kept while "SYPLT" is the file it
// was found in (same mapping, same header, same records): every block load asks for it.
struct KeptPlant {
    bool valid = false;
    uint32_t generation = 0;
    uint64_t base = 0;
    uint16_t stn_no = 0;
    char name[8] = {};
    const _OdtFileHeader* h = nullptr;
    char id[sizeof(_OdtFileHeader::FileID)] = {};
    _OdtItemDesc item{};
    uint16_t plant = 0;

    bool holds(uint16_t n, const char* stn_name) const {
        return valid && stn_no == n && generation == od_segment_generation() && base == od->Shm[1].Base &&
               std::strncmp(name, stn_name, 8) == 0 && std::memcmp(h->FileID, id, sizeof id) == 0 &&
               std::memcmp(&h->Item[0], &item, sizeof item) == 0;
    }
};
constexpr uint32_t kKeptPlants = 64;
KeptPlant g_plants[kKeptPlants];

void reset_kept_plants() {
    for (KeptPlant& k : g_plants) k = KeptPlant{};
}
const OdResetHook kPlantHook(OdHook::TagCache, reset_kept_plants);

void give_plant(_OdtTagRec* recs, int32_t count, uint16_t plant) {
    if (plant == 0) return;
    for (int32_t i = 0; i < count; ++i)
        if (recs[i].PlantNo == 0) recs[i].PlantNo = plant;
}

}  // namespace

void OdiFillPlantNo(_OdtTagRec* recs, int32_t count, const char* stn_name, const _OdtBinElem* elem) {
    KeptPlant& kept = g_plants[(elem->StnNo * 31u + elem->AreaNo) % kKeptPlants];
    if (kept.holds(elem->StnNo, stn_name)) return give_plant(recs, count, kept.plant);
    const _OdtStnInf* stn = od_find_station(elem->StnNo);
    if (!stn || !g_ShmMng) return;
    const char pjt[3] = {stn->PjtID[0], stn->PjtID[1], '\0'};
    if (!g_ShmMng->GetMpSysTop(pjt)) return;
    const _OdtFileHeader* h = g_ShmMng->FindMpSysDBHeader("SYPLT", pjt);
    if (!h) return;
    const OdSegView seg = od_mp_sys_view(pjt);
    auto plant_named = [&](const char* name) -> uint16_t {
        for (uint32_t i = 0; i < h->Item[0].Count; ++i) {
            const auto* p = reinterpret_cast<const _OdtSyPltRec*>(od_item_record(seg, h, 0, sizeof(_OdtSyPltRec), i));
            if (!p) break;
            if (p->PlantName[8] == '\0' && same_name8_nocase(p->PlantName, name)) return p->PlantNo;
        }
        return 0;
    };
    uint16_t plant = plant_named(stn_name);
    if (plant == 0) {
        char own[9] = {};
        std::memcpy(own, stn->StnName, 8);
        plant = plant_named(own);
    }
    // Another project's segment may be mapped anew at any call: only the current project's
    // answer is kept.
    if (od_is_current_project(pjt)) {
        kept = KeptPlant{true, od_segment_generation(), od->Shm[1].Base, elem->StnNo, {}, h, {}, h->Item[0], plant};
        std::strncpy(kept.name, stn_name, 8);
        std::memcpy(kept.id, h->FileID, sizeof kept.id);
    }
    give_plant(recs, count, plant);
}
