// Tag lists: one tag's summary (OdTagList, OdTagList1), and the elements of one element type of
// one station, page by page, read from the station's tag file on disk: OdTagList2 from a
// process-local copy of the type's records, OdTagList3 and OdTagList4 from a copy read for each
// call and continued from the element number the caller passes back; OdiGetTagImp refreshes the
// copy for the equalizer's programs and reports the tag file's stamp.
//
// The tag file is the equalizer's: its descriptors may claim counts, offsets and record sizes
// the file does not hold, so no read goes past the room allocated for it and no index past the
// records actually read. The names written into list entries are cut at their 16 characters.
// Nothing here writes to a segment or to the file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "od_frame.h"
#include "reset_hooks.h"
#include "search_internal.h"
#include "station_internal.h"
#include "tag_info.h"
#include "tag_list.h"

namespace {

OdItemListCache g_cache;
uint32_t g_loads = 0;

constexpr int kEntry = static_cast<int>(sizeof(_OdtTagList2));
// Descriptors that OdTagList3 and OdTagList4 look at.
constexpr uint32_t kReadDescriptors = 15;

bool is_element_name(const char* s) { return s[0] == '%' || s[0] == '.'; }

void reset_cache() {
    g_cache.recs.reset();
    std::memset(g_cache.key, 0, sizeof g_cache.key);
    g_cache.e2 = 0;
    g_cache.stamp = 0;
    std::memset(g_cache.type, 0, sizeof g_cache.type);
    g_cache.count = 0;
    g_cache.stored = 0;
    g_cache.mode = 0;
    std::memset(g_cache.suffix, 0, sizeof g_cache.suffix);
    std::memcpy(g_cache.suffix, "Sddssaa", 7);
}
const OdResetHook kHook(OdHook::TagList2, reset_cache);

// "TF" + station name + ".odb" in the station's project directory; false when the directory is
// unknown (its error recorded).
bool tag_file_path(const _OdtTFMngList* e, char* path, size_t size) {
    char stn[9] = {};
    std::memcpy(stn, e->StnName, 8);
    char pjt[3] = {e->PjtID[0], e->PjtID[1], '\0'};
    char dir[260] = {};
    if (OdiGetFilePath(dir, "TF", pjt) < 0) return false;
    std::snprintf(path, size, "%s%s.odb", dir, stn);
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void fail_errno(const char* message, OdWhere where = OdWhere::current()) {
    od_record(static_cast<uint32_t>(errno ? errno : EIO), message, where);
}

// The station suffix "S" + domain + station (+ area) into `dst` (at least 12 bytes).
void station_suffix(char* dst, size_t size, uint16_t stn_no, uint8_t area_no) {
    std::memset(dst, 0, size);
    if (area_no)
        std::snprintf(dst, size, "S%02d%02d%02d", stn_no >> 8, stn_no & 0xFF, area_no);
    else
        std::snprintf(dst, size, "S%02d%02d", stn_no >> 8, stn_no & 0xFF);
}

// `v` in decimal, at least `width` digits with leading zeros (as "%0*d" writes a value that is
// not negative); the characters written.
int put_dec(char* p, int v, int width) {
    int n = 1;
    for (int t = v; t >= 10; t /= 10) ++n;
    if (n < width) n = width;
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return n;
}

// "." + type name + number part + suffix, as the element names are written, cut at 16
// characters and zero-filled (never terminated beyond the field). Lists name thousands of
// elements per call: the digits are written directly rather than through a format string.
// `suffix` is a 12-byte field, zero after its text.
void element_name(char* dst16, const char* type2, uint8_t e2, int elem, int mode, const char* suffix) {
    char w[48] = {};
    w[0] = '.';
    w[1] = type2[0];
    w[2] = type2[1];
    int at = 7;
    int len = 3;
    switch (e2) {
    case 1:
    case 2:
        len = 2;
        len += put_dec(w + len, elem / 2048 + 1, 2);
        len += put_dec(w + len, ((elem / 256) & 7) + 1, 1);
        len += put_dec(w + len, ((elem & 255) / 64) + 1, 1);
        len += put_dec(w + len, (elem & 63) + 1, 2);
        at = 8;
        break;
    case 5:
        len += put_dec(w + len, (elem - 1) / 16 + 1, 4);
        len += put_dec(w + len, (elem - 1) % 16 + 1, 2);
        at = 9;
        break;
    case 11:
        len += put_dec(w + len, elem, 5);
        at = 8;
        break;
    default:
        if (mode == -1) {
            len += put_dec(w + len, elem / 16 + 1, 2);
            len += put_dec(w + len, (elem & 15) + 1, 2);
        } else if (elem + mode >= 0) {
            len += put_dec(w + len, elem + mode, 4);
            if (len > 7) at = 8;
        } else {
            len += std::snprintf(w + len, sizeof w - static_cast<size_t>(len), "%04d", elem + mode);
            if (len > 7) at = 8;
        }
        break;
    }
    // A number wider than its field moves the suffix along rather than overwriting digits;
    // a type name shorter than two characters leaves its zero in place, as written.
    if (len > at) at = len;
    std::memcpy(w + at, suffix, 12);
    std::memcpy(dst16, w, 16);
    // Only a type name with a zero character ends the name early.
    if (!type2[0] || !type2[1]) {
        const size_t n = strnlen(w, 16);
        std::memset(dst16 + n, 0, 16 - n);
    }
}

// ---- one tag's summary ----------------------------------------------------------------------

void fill_summary(const _OdtTagRec& r, _OdtTagList* out) {
    const auto* b = reinterpret_cast<const uint8_t*>(&r);
    std::memcpy(out, b, 40);
    std::memcpy(&out->Rec56, b + 56, 12);
    if (out->ElemNo == 0) out->ElemNo = Od_BinElem.ElemNo;
    out->StnNo = Od_BinElem.StnNo;
    out->AreaNo = Od_BinElem.AreaNo;
    out->_r55 = Od_BinElem._r3;
    out->Rec72 = b[72];
    out->Rec73 = b[73];
    out->Rec75 = b[75];
    out->Rec77 = b[77];
    std::memcpy(out->Rec116, b + 116, 12);
}

int tag_list(bool qualify, _OdtTagPlant* tp, _OdtTagList* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, qualify ? "<KELT> Non-current project" : "<KELT> Not project");
    if (!tp || !out) return od_fail(OD_ERR_PARAM, "<KELT> null argument");
    OdSearchGuard found(tp);
    if (!found) return -1;
    _OdtTagRec r;
    od_copy_found_record(found.record(), &r);
    fill_summary(r, out);
    if (!qualify) {
        if (is_element_name(tp->TagName)) {
            OdiCompleteTagName(out, tp);
            if (const auto* type = static_cast<const uint8_t*>(od_search_state().LastElemTypeRec)) {
                out->SecGroup = type[57];
                out->Rec77 = Od_BinElem.E1 == OD_E1_PNL ? out->Rec77 : type[77];
            }
        } else {
            std::memcpy(out->TagName, tp->TagName, 16);
        }
    } else {
        char name[16];
        std::memcpy(name, r.TagName, 16);
        _OdtStnNo stn{Od_BinElem.StnNo};
        if (OdiMpTagStn(&stn, name) == 0)
            std::memcpy(out->TagName, name, 16);
        else
            std::memcpy(out->TagName, tp->TagName, 16);
        if (is_element_name(out->TagName)) OdiCompleteTagName(out, tp);
    }
    char key[17];
    OdiUAIDKey(&r, key);
    const short uaid = OdiGetTagUAID(key, out->StnNo);
    if (uaid > 0) out->PlantNo = static_cast<uint16_t>(uaid);
    if (out->Rec73 & 0x80) {
        out->Rec73 &= 0x7F;
    } else {
        out->Rec73 = 0;
        out->Rec75 = 0;
    }
    return 0;
}

// ---- the item list copy (OdTagList2, OdiGetTagImp) ------------------------------------------

bool cache_holds(const _OdtTFMngList* e, const uint8_t* key4, uint8_t e2) {
    return g_cache.recs && std::memcmp(g_cache.key, key4, 4) == 0 && g_cache.e2 == e2 && g_cache.stamp == e->TFStamp;
}

void refresh_cache(const _OdtTFMngList* e, const uint8_t* key4, uint8_t e2, const char* type2) {
    if (cache_holds(e, key4, e2)) return;
    g_cache.recs.reset();
    g_cache.type[0] = type2[0];
    g_cache.type[1] = type2[1];
    OdiListLoadItem(e);
}

int tag_list2(_OdtStnArea* stn, _OdtElemInf* type, _OdtTagList2* out, int start, int size) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    if (!stn || !type || (size > 0 && !out)) return od_fail(OD_ERR_PARAM, "<KELT> null argument");
    OdSemGuard sem(OdSem::General);
    const _OdtTFMngList* e = OdiBSearchStn(stn);
    if (!e) return -1;
    refresh_cache(e, reinterpret_cast<const uint8_t*>(stn), type->E2, type->Name);
    if (!g_cache.recs) return -1;
    uint16_t stn_no = 0;
    std::memcpy(&stn_no, g_cache.key, 2);
    const _OdtStnInf* cfg = od_find_station(stn_no);
    if (!cfg) return -1;
    if (cfg->PageFlag == 1 && (g_cache.e2 == 75 || g_cache.e2 == 76)) g_cache.mode = -1;
    char mark[3] = {};
    if (cfg->OtherPjt) std::memcpy(mark, cfg->PjtMark, 2);
    OdiListFill(out, start, size, cfg->OtherPjt ? mark : nullptr);
    return 0;
}

// ---- OdTagList3, OdTagList4 -----------------------------------------------------------------
//
// The lists read the type's records from the tag file as they lie from the item's offset (128
// bytes apart, as many as were read at the descriptor's record size, zeros after what was read).
// A page needs only the records from its start, and the start is found by element number among
// all of them: what that search and the skipping read of each record (its element number and
// the first character of its name) is kept in an index, made from one read of the whole item
// and kept while the station's stamp, the mapping, the file's size and the item's descriptor
// stay the same. Each call then reads the file's header and the records it lists. A record read
// that disagrees with the index (the file rewritten in place) has the index made again.

// The index: plain memory with no destructor, so that the reset hook and the exit of the
// process may free it in either order.
struct ListIndex {
    bool valid = false;
    uint8_t key[4] = {};  // the entry's StnNo, AreaNo and the byte after them
    char pjt[2] = {};
    char stn[8] = {};
    uint32_t stamp = 0;
    uint32_t generation = 0;
    int64_t file_size = -1;
    _OdtItemDesc desc{};  // as found in the file's header
    int32_t count = 0;    // records read
    uint64_t filled = 0;  // bytes of them from the file
    uint16_t* elem = nullptr;
    char* first = nullptr;
};
ListIndex g_index;
uint32_t g_index_builds = 0;

void drop_index() {
    std::free(g_index.elem);
    std::free(g_index.first);
    g_index = ListIndex{};
}
const OdResetHook kIndexHook(OdHook::TagList2, drop_index);

// Reads `m` records from record `i` of the item into `dst` (zeros where the item's bytes end);
// false when the file gives fewer bytes than it held when the index was made.
bool read_records(const OdTagFile& tf, const ListIndex& x, int32_t i, int32_t m, _OdtTagRec* dst) {
    std::memset(dst, 0, static_cast<size_t>(m) * OD_TAG_REC_SIZE);
    const uint64_t from = static_cast<uint64_t>(i) * OD_TAG_REC_SIZE;
    const uint64_t to = std::min<uint64_t>(from + static_cast<uint64_t>(m) * OD_TAG_REC_SIZE, x.filled);
    if (to <= from) return true;
    const int64_t got = plat::read_file_at(tf.fd, dst, static_cast<size_t>(to - from), x.desc.Offset + from);
    return got == static_cast<int64_t>(to - from);
}

// Makes the index of the item `d` (found in the header read): what OdiListReadItem would read,
// in element numbers and first characters. -1 with the failure recorded.
int build_index(const _OdtTFMngList* e, const OdTagFile& tf, const _OdtItemDesc& d) {
    drop_index();
    uint32_t rec_size = 0;
    std::memcpy(&rec_size, d._r12, 4);
    const uint64_t in_file = tf.size > 0 ? static_cast<uint64_t>(tf.size) / OD_TAG_REC_SIZE : 0;
    const uint64_t count = d.Count < in_file ? d.Count : in_file;
    const uint64_t slots = count + 1;
    if (d.Offset > 0x7FFFFFFFu) return od_fail_os("<KELT> fseek");
    uint64_t got = 0;
    if (rec_size != 0) {
        const uint64_t fit = slots * OD_TAG_REC_SIZE / rec_size;
        const uint64_t want = count < fit ? count : fit;
        const uint64_t avail = static_cast<uint64_t>(tf.size) > d.Offset ? (static_cast<uint64_t>(tf.size) - d.Offset) / rec_size : 0;
        got = want < avail ? want : avail;
    }
    if (got == 0) return od_fail(OD_ERR_ELEMENT, "<KELT> contents number == 0");
    ListIndex x;
    x.count = static_cast<int32_t>(got);
    x.filled = got * rec_size;
    x.elem = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(got) * sizeof(uint16_t)));
    x.first = static_cast<char*>(std::malloc(static_cast<size_t>(got)));
    if (!x.elem || !x.first) {
        std::free(x.elem);
        std::free(x.first);
        plat::set_last_error(plat::kErrNotEnoughMemory);
        return od_fail_os("<KELT> calloc");
    }
    x.desc = d;
    // The records in blocks of 256: the whole item once.
    constexpr int32_t kBlock = 256;
    std::unique_ptr<_OdtTagRec[]> block(new (std::nothrow) _OdtTagRec[kBlock]);
    if (!block) {
        std::free(x.elem);
        std::free(x.first);
        plat::set_last_error(plat::kErrNotEnoughMemory);
        return od_fail_os("<KELT> calloc");
    }
    for (int32_t i = 0; i < x.count; i += kBlock) {
        const int32_t m = std::min(kBlock, x.count - i);
        if (!read_records(tf, x, i, m, block.get())) {
            std::free(x.elem);
            std::free(x.first);
            return od_fail_os("<KELT> fread");
        }
        for (int32_t j = 0; j < m; ++j) {
            x.elem[i + j] = block[j].ElemNo;
            x.first[i + j] = block[j].TagName[0];
        }
    }
    std::memcpy(x.key, &e->StnNo, 4);
    std::memcpy(x.pjt, e->PjtID, 2);
    std::memcpy(x.stn, e->StnName, 8);
    x.stamp = e->TFStamp;
    x.generation = od_segment_generation();
    x.file_size = tf.size;
    x.valid = true;
    g_index = x;
    ++g_index_builds;
    return 0;
}

bool index_holds(const _OdtTFMngList* e, const OdTagFile& tf, const _OdtItemDesc& d) {
    const ListIndex& x = g_index;
    return x.valid && x.stamp == e->TFStamp && x.generation == od_segment_generation() && x.file_size == tf.size &&
           std::memcmp(x.key, &e->StnNo, 4) == 0 && std::memcmp(x.pjt, e->PjtID, 2) == 0 &&
           std::memcmp(x.stn, e->StnName, 8) == 0 && std::memcmp(&x.desc, &d, sizeof d) == 0;
}

// The index of the element type's records in the open tag file: kept, or made now from the
// item the file's header describes. 0, or -1 with the failure recorded.
int prepare_index(const _OdtTFMngList* e, const _OdtElemInf* type, const OdTagFile& tf) {
    _OdtFileHeader h;
    std::memset(&h, 0, sizeof h);
    // A header cut short by the file's end reads as zeros after it.
    if (plat::read_file_at(tf.fd, &h, sizeof h, 0) < 0) return od_fail_os("<KELT> fread");
    const uint32_t items = h.ItemNumber < kReadDescriptors ? h.ItemNumber : kReadDescriptors;
    const _OdtItemDesc* d = nullptr;
    for (uint32_t i = 0; i < items && !d; ++i)
        if (h.Item[i].Ident[0] == static_cast<uint8_t>(type->Name[0]) && h.Item[i].Ident[1] == static_cast<uint8_t>(type->Name[1]))
            d = &h.Item[i];
    if (!d) return od_fail(OD_ERR_ELEMENT, "<KELT> Bad Elem ID");
    if (d->Count == 0) return od_fail(OD_ERR_ELEMENT, "<KELT> contents number == 0");
    if (index_holds(e, tf, *d)) return 0;
    return build_index(e, tf, *d);
}

// The first record to list, as OdiListFindStart finds it, from the index alone.
int32_t index_find_start(const ListIndex& x, int start) {
    struct View {
        const ListIndex& x;
        bool named(int32_t i) const { return x.first[i] != 0; }
        int elem(int32_t i) const { return x.elem[i]; }
    };
    return od_list_find_start(View{x}, start, x.count);
}

// One page: 1 (listed, *start_no set), 0 (a record read disagrees with the index), -1.
int list_page(bool qualify, const OdTagFile& tf, const _OdtStnArea* stn, const _OdtElemInf* type, _OdtTagList2* out,
              int* start_no, int size) {
    const ListIndex& x = g_index;
    const int n = size / kEntry;
    const int32_t first = index_find_start(x, *start_no);
    if (first < 0) return -1;
    const _OdtStnInf* cfg = od_find_station(stn->StnNo);
    if (!cfg) return -1;
    const int mode = cfg->PageFlag == 1 ? -1 : type->Paged;
    const bool other = qualify && cfg->OtherPjt;
    char suffix[12];
    station_suffix(suffix, sizeof suffix, stn->StnNo, stn->AreaNo);
    // The records read, from the first one listed, in reads of what the entries still to fill
    // need (and a few over, for records passed over), at most 4096 records at a time.
    constexpr int32_t kSmall = 32, kLarge = 4096;
    _OdtTagRec small[kSmall];
    std::unique_ptr<_OdtTagRec[]> large;
    _OdtTagRec* block = small;
    int32_t block_at = -1, block_n = 0;
    int used = 0;
    auto finish = [&](int next) {
        std::memset(reinterpret_cast<uint8_t*>(out) + static_cast<size_t>(used) * kEntry, 0,
                    static_cast<size_t>(size) - static_cast<size_t>(used) * kEntry);
        *start_no = next;
        return 1;
    };
    for (int32_t i = first; i < x.count; ++i) {
        const char c = x.first[i];
        if (!c || c == '%' || c == '.') continue;
        if (used == n) return finish(x.elem[i]);
        if (i >= block_at + block_n) {
            int32_t m = std::min<int32_t>(std::min<int32_t>(n - used + 8, kLarge), x.count - i);
            if (m > kSmall && !large) {
                large.reset(new (std::nothrow) _OdtTagRec[kLarge]);
                if (large) block = large.get();
            }
            if (!large) m = std::min(m, kSmall);
            block_at = i;
            block_n = m;
            if (!read_records(tf, x, block_at, block_n, block)) return 0;
        }
        const _OdtTagRec& r = block[i - block_at];
        if (r.TagName[0] != c || r.ElemNo != x.elem[i]) return 0;
        _OdtTagList2& entry = out[used];
        if (other) {
            char w[40];
            const int len = std::snprintf(w, sizeof w, "%.*s@%.*s", static_cast<int>(strnlen(r.TagName, 16)), r.TagName,
                                          static_cast<int>(strnlen(cfg->PjtMark, 2)), cfg->PjtMark);
            if (len > 16) continue;
            std::memset(entry.TagName, 0, 16);
            std::memcpy(entry.TagName, w, static_cast<size_t>(len));
        } else {
            std::memcpy(entry.TagName, r.TagName, 16);
        }
        std::memcpy(entry.Attr16, reinterpret_cast<const uint8_t*>(&r) + 16, 24);
        element_name(entry.ElemName, type->Name, r.E2, r.ElemNo, mode, suffix);
        ++used;
    }
    return finish(-1);
}

int tag_list34(bool qualify, _OdtStnArea* stn, _OdtElemInf* type, _OdtTagList2* out, int* start_no, int size) {
    const int n = size / kEntry;
    if (n <= 0) return od_fail(OD_ERR_BUFFER, "<KELT> user buffer too small");
    if (!start_no || *start_no < 0 || *start_no > 65535) return od_fail(OD_ERR_PARAM, "<KELT> bad sno");
    if (!stn || !type || !out) return od_fail(OD_ERR_PARAM, "<KELT> null argument");
    if (type->E1 == 0) return od_fail(OD_ERR_PARAM, "<KELT> ElemType == PNL");
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not\tproject");
    const _OdtTFMngList* e = OdiBSearchStn(stn);
    if (!e) return -1;
    // A page whose records disagree with the index is listed again from an index made anew.
    for (int attempt = 0; attempt < 2; ++attempt) {
        OdTagFile tf;
        bool size_failed = false;
        const int opened = od_tag_file_open(e, &tf, &size_failed);
        if (opened == 0) return -1;
        if (opened < 0) return od_fail_os(size_failed ? "<KELT> fseek" : "<KELT> fopen");
        const int rc = prepare_index(e, type, tf) == 0 ? list_page(qualify, tf, stn, type, out, start_no, size) : -1;
        od_tag_file_done(e, rc == 0);
        if (rc != 0) return rc > 0 ? 0 : -1;
        drop_index();
    }
    return od_fail(OD_ERR_ELEMENT, "<KELT> tag file changed while listed");
}

// ---- OdiGetTagImp ---------------------------------------------------------------------------

int get_tag_imp(_OdtVapZolvTagImp* imp) {
    if (!imp) return od_fail(OD_ERR_PARAM, "<KELT> null argument");
    const _OdtStnArea sa{imp->StnNo, 0, 0};
    const _OdtTFMngList* e = OdiBSearchStn(&sa);
    if (!e) return -1;
    refresh_cache(e, reinterpret_cast<const uint8_t*>(&sa), 64, "LP");
    if (!g_cache.recs || g_cache.stored <= 0) return -1;
    imp->TFStamp = e->TFStamp;
    return 0;
}

}  // namespace

// ---- shared steps ---------------------------------------------------------------------------

const OdItemListCache& od_item_list_cache() { return g_cache; }
uint32_t od_item_list_loads() { return g_loads; }

void OdiListLoadItem(const _OdtTFMngList* e) {
    g_cache.recs.reset();
    g_cache.count = g_cache.stored = 0;
    char path[300];
    if (!tag_file_path(e, path, sizeof path)) return;
    ++g_loads;
    errno = 0;
    File f(plat::file_open(path, "rb"));
    if (!f) return fail_errno("<KELT> _open");
    const _OdtFileHeader* h = od_station_header(e);
    if (!h) return;
    const uint32_t items = h->ItemNumber < OD_FHCONN ? h->ItemNumber : OD_FHCONN;
    const _OdtItemDesc* d = nullptr;
    for (uint32_t i = 0; i < items && !d; ++i)
        if (h->Item[i].Ident[0] == static_cast<uint8_t>(g_cache.type[0]) && h->Item[i].Ident[1] == static_cast<uint8_t>(g_cache.type[1]))
            d = &h->Item[i];
    if (!d || d->Offset == 0) return;
    errno = 0;
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return fail_errno("<KELT> lseek");
    const long file_size = std::ftell(f.get());
    if (file_size < 0 || std::fseek(f.get(), static_cast<long>(d->Offset), SEEK_SET) != 0 || d->Offset > 0x7FFFFFFFu)
        return fail_errno("<KELT> lseek");
    // The records the file can hold from the offset: a count that claims more is read short.
    const uint64_t room = d->Offset < static_cast<uint64_t>(file_size) ? (static_cast<uint64_t>(file_size) - d->Offset) / OD_TAG_REC_SIZE : 0;
    const uint64_t want = d->Count < room ? d->Count : room;
    if (want == 0) {
        errno = EIO;
        return fail_errno("<KELT> read");
    }
    errno = 0;
    // Zeroed: records a short read leaves out read as empty ones.
    std::unique_ptr<_OdtTagRec[]> recs(new (std::nothrow) _OdtTagRec[want]());
    if (!recs) return fail_errno("<KELT> malloc");
    const size_t got = std::fread(recs.get(), OD_TAG_REC_SIZE, static_cast<size_t>(want), f.get());
    if (got == 0) return fail_errno("<KELT> read");
    g_cache.recs = std::move(recs);
    g_cache.stored = static_cast<int32_t>(want);
    g_cache.count = static_cast<int32_t>(want);
    std::memcpy(g_cache.key, &e->StnNo, 4);
    g_cache.e2 = g_cache.recs[0].E2;
    g_cache.stamp = e->TFStamp;
    station_suffix(g_cache.suffix, sizeof g_cache.suffix, e->StnNo, e->AreaNo);
    g_cache.mode = static_cast<int8_t>(d->Ident[2]);
    if (g_cache.e2 == 5 && d->Ident[2] != 0) {
        g_cache.mode = -100;
        g_cache.count = static_cast<int32_t>(g_cache.recs[0].ElemNo) * 16;
    }
}

void OdiListFill(_OdtTagList2* out, int start, int size, const char* mark) {
    const int n = size > 0 ? size / kEntry : 0;
    const bool paged = g_cache.mode == -100;
    for (int k = 0; k < n; ++k) {
        _OdtTagList2& entry = out[k];
        std::memset(&entry, 0, sizeof entry);
        const int64_t pos = static_cast<int64_t>(start) + k;
        if (pos < 0 || pos >= g_cache.count) continue;
        // Paged: every entry is named from the template's number, one page element after another.
        const _OdtTagRec& r = paged ? g_cache.recs[0] : g_cache.recs[pos];
        if (!paged && pos >= g_cache.stored) continue;
        const int elem = paged ? static_cast<int>(pos) + 1 : r.ElemNo;
        element_name(entry.ElemName, g_cache.type, r.E2, elem, g_cache.mode, g_cache.suffix);
        if (mark) {
            char w[40];
            const int len = std::snprintf(w, sizeof w, "%.*s@%.*s", static_cast<int>(strnlen(r.TagName, 16)), r.TagName,
                                          static_cast<int>(strnlen(mark, 2)), mark);
            if (len > 16) {
                std::memcpy(entry.TagName, entry.ElemName, 16);
                entry.TagName[0] = '%';
            } else if (is_element_name(w)) {
                std::memcpy(entry.TagName, r.TagName, 16);
            } else {
                std::memcpy(entry.TagName, w, static_cast<size_t>(len));
            }
            std::memcpy(entry.Attr16, reinterpret_cast<const uint8_t*>(&r) + 16, 24);
        } else {
            std::memcpy(&entry, &r, 40);
        }
        if (paged) {
            std::memcpy(entry.TagName, entry.ElemName, 16);
            entry.TagName[0] = '%';
        }
    }
}

int32_t OdiListReadItem(const _OdtTFMngList* e, const _OdtElemInf* type, std::unique_ptr<_OdtTagRec[]>* out) {
    char path[300];
    if (!tag_file_path(e, path, sizeof path)) return -1;
    File f(plat::file_open(path, "rb"));
    if (!f) return od_fail_os("<KELT> fopen");
    // A few large reads at known places: straight from the file, not through a stream buffer.
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    _OdtFileHeader h;
    std::memset(&h, 0, sizeof h);
    if (std::fread(&h, sizeof h, 1, f.get()) != 1 && std::ferror(f.get())) return od_fail_os("<KELT> fread");
    const uint32_t items = h.ItemNumber < kReadDescriptors ? h.ItemNumber : kReadDescriptors;
    const _OdtItemDesc* d = nullptr;
    for (uint32_t i = 0; i < items && !d; ++i)
        if (h.Item[i].Ident[0] == static_cast<uint8_t>(type->Name[0]) && h.Item[i].Ident[1] == static_cast<uint8_t>(type->Name[1]))
            d = &h.Item[i];
    if (!d) return od_fail(OD_ERR_ELEMENT, "<KELT> Bad Elem ID");
    if (d->Count == 0) return od_fail(OD_ERR_ELEMENT, "<KELT> contents number == 0");
    uint32_t rec_size = 0;
    std::memcpy(&rec_size, d->_r12, 4);
    // Room for no more records than the file can hold at the smallest record size: a count
    // that claims more allocates only what a read could fill.
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return od_fail_os("<KELT> fseek");
    const long file_size = std::ftell(f.get());
    const uint64_t in_file = file_size > 0 ? static_cast<uint64_t>(file_size) / OD_TAG_REC_SIZE : 0;
    const uint64_t count = d->Count < in_file ? d->Count : in_file;
    const uint64_t slots = count + 1;
    // Left unset here: what the read does not fill is zeroed after it.
    std::unique_ptr<_OdtTagRec[]> recs(new (std::nothrow) _OdtTagRec[slots]);
    if (!recs) {
        plat::set_last_error(8);
        return od_fail_os("<KELT> calloc");
    }
    if (d->Offset > 0x7FFFFFFFu || std::fseek(f.get(), static_cast<long>(d->Offset), SEEK_SET) != 0) return od_fail_os("<KELT> fseek");
    // Records of the descriptor's size, but never more bytes than the room allocated: a size
    // above 128 reads fewer records, never past the copy.
    size_t got = 0;
    if (rec_size != 0) {
        const uint64_t fit = slots * OD_TAG_REC_SIZE / rec_size;
        const size_t want = static_cast<size_t>(count < fit ? count : fit);
        got = std::fread(recs.get(), rec_size, want, f.get());
        if (got < want && std::ferror(f.get())) return od_fail_os("<KELT> fread");
    }
    if (got == 0) return od_fail(OD_ERR_ELEMENT, "<KELT> contents number == 0");
    const uint64_t filled = static_cast<uint64_t>(got) * rec_size;
    std::memset(reinterpret_cast<uint8_t*>(recs.get()) + filled, 0, static_cast<size_t>(slots * OD_TAG_REC_SIZE - filled));
    *out = std::move(recs);
    return static_cast<int32_t>(got);
}

int32_t OdiListFindStart(const _OdtTagRec* recs, int start, int32_t count) {
    struct View {
        const _OdtTagRec* r;
        bool named(int32_t i) const { return r[i].TagName[0] != 0; }
        int elem(int32_t i) const { return r[i].ElemNo; }
    };
    return od_list_find_start(View{recs}, start, count);
}

void OdiListEntryName(const _OdtStnArea* stn, const _OdtElemInf* type, int mode, const _OdtTagRec* rec, char* dst16) {
    char suffix[12];
    station_suffix(suffix, sizeof suffix, stn->StnNo, stn->AreaNo);
    element_name(dst16, type->Name, rec->E2, rec->ElemNo, mode, suffix);
}

// ---- exported -------------------------------------------------------------------------------

OD_EXTERN_C OD_API int OdTagList(_Kelt*, _OdtTagPlant* name, _OdtTagList* out) {
    return od_frame([&] { return tag_list(false, name, out); });
}

OD_EXTERN_C OD_API int OdTagList1(_Kelt*, _OdtTagPlant* name, _OdtTagList* out) {
    return od_frame([&] { return tag_list(true, name, out); });
}

OD_EXTERN_C OD_API int OdTagList2(_Kelt*, _OdtStnArea* stn, _OdtElemInf* type, _OdtTagList2* out, int start, int size) {
    return od_frame([&] { return tag_list2(stn, type, out, start, size); });
}

OD_EXTERN_C OD_API int OdTagList3(_Kelt*, _OdtStnArea* stn, _OdtElemInf* type, _OdtTagList2* out, int* startNo, int size) {
    return od_frame<OdSem::General>([&] { return tag_list34(true, stn, type, out, startNo, size); });
}

OD_EXTERN_C OD_API int OdTagList4(_Kelt*, _OdtStnArea* stn, _OdtElemInf* type, _OdtTagList2* out, int* startNo, int size) {
    return od_frame<OdSem::General>([&] { return tag_list34(false, stn, type, out, startNo, size); });
}

// Enters the library's critical section (the copy is process-local and OdTagList2 shares it)
// but takes no semaphore: the equalizer's programs call it while holding their own.
OD_EXTERN_C OD_API int OdiGetTagImp(_OdtVapZolvTagImp* imp) {
    return od_frame([&] { return get_tag_imp(imp); });
}
