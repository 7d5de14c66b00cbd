// Operation access levels: the level tables of "SYSEC" (a row per access ID, a column per
// security group or level, two bits a cell in two planes), the one look-up every level function
// shares, and the OdAccess family with where each takes its column from.
//
// Readers only; each member takes the lock its line below says. Every table is checked to lie
// inside its segment before a byte of it is read, so a damaged "SYSEC" gives -1, never a stray
// read.
#include <cstring>

#include "inst_search.h"
#include "reset_hooks.h"
#include "search_internal.h"
#include "security_internal.h"
#include "station_internal.h"
#include "tag_info.h"

namespace {

// A level table is two planes of 256 bytes, 16 rows by 16 columns with a byte a cell, so a cell's
// second bit sits 256 bytes after its first.
constexpr uint32_t kLevelTable = 512;
constexpr uint32_t kMapTable = 256;   // tables 4 and 5: 16 x 16 bytes
constexpr uint32_t kConfirmTable = 16;
constexpr int kSecGroupByte = 57;

// "SYSEC" of a project with the segment that holds it.
struct Sysec {
    // Must be the segment `h` was found in: table offsets count from its base, and the size check
    // uses its limits.
    OdSegView seg;
    const _OdtFileHeader* h = nullptr;
    explicit operator bool() const { return h != nullptr; }
    // Table k (0..8), when its offset is set and `size` bytes lie inside the segment.
    const uint8_t* table(int k, uint32_t size) const {
        // `k` is tested before it indexes Item, and an offset of 0 counts as a table that is not
        // set, not as one at the segment's start.
        if (!h || k < 0 || k > 8) return nullptr;
        uint32_t off = h->Item[k].Offset;
        if (off == 0 || !seg.holds(off, size)) return nullptr;
        return reinterpret_cast<const uint8_t*>(seg.base + off);
    }
    // Looks at the offset only. A table that is set but runs past the segment still counts as
    // present here, and table() then refuses it.
    bool has(int k) const { return h && k >= 0 && k <= 8 && h->Item[k].Offset != 0; }
};

// Where the current project's "SYSEC" lies in the mapping of segment 1 it was found in: it
// moves only with a new mapping, and every access check reads it. A missing file is looked for
// (and recorded) again at each call.
struct KeptSysec {
    uint32_t generation = ~0u;
    uint64_t base = 0;
    const _OdtFileHeader* h = nullptr;
    char id[sizeof(_OdtFileHeader::FileID)] = {};
    // Still the file it was: its identifier unchanged (a header renamed in place is not).
    bool holds() const {
        return h && generation == od_segment_generation() && base == od->Shm[1].Base && std::memcmp(h->FileID, id, sizeof id) == 0;
    }
};
KeptSysec g_sysec;

void reset_kept_sysec() { g_sysec = KeptSysec{}; }
const OdResetHook kSysecHook(OdHook::Security, reset_kept_sysec);

// The current project's "SYSEC", found again (OdiFindHeader records a missing one) and kept.
[[gnu::noinline]] Sysec find_current_sysec() {
    Sysec s;
    s.seg = od_segment(1);
    s.h = OdiFindHeader(1, "SYSEC");
    if (s.h) {
        g_sysec = KeptSysec{od_segment_generation(), od->Shm[1].Base, s.h, {}};
        std::memcpy(g_sysec.id, s.h->FileID, sizeof g_sysec.id);
    }
    return s;
}

// Another project's "SYSEC" through the manager (which records what fails).
[[gnu::noinline]] Sysec find_other_sysec(const char* project) {
    Sysec s;
    if (!g_ShmMng) return s;
    s.h = g_ShmMng->FindMpSysDBHeader("SYSEC", project);
    if (!s.h || !g_ShmMng->GetMpSysTop(project)) {
        s.h = nullptr;
        return s;
    }
    s.seg = od_mp_sys_view(project);
    return s;
}

// The current project's "SYSEC" (OdiFindHeader records a missing one), or another project's.
Sysec find_sysec(const char* project) {
    if (project && *project && !(g_ShmMng && od_is_current_project(project))) return find_other_sysec(project);
    if (!g_sysec.holds()) return find_current_sysec();
    Sysec s;
    s.seg = od_segment(1);
    s.h = g_sysec.h;
    return s;
}

int column(unsigned v) noexcept {
    v &= 0xFF;
    return v >= 1 && v <= 16 ? static_cast<int>(v) - 1 : 0;
}
int row(int aid) noexcept { return aid >= 0 && aid <= 15 ? aid : 0; }

// The level at row `aid`, column `v` of level table k, or -1 when the table is not there.
[[gnu::always_inline]] inline int level_of(const Sysec& s, int k, int aid, unsigned v) {
    const uint8_t* t = s.table(k, kLevelTable);
    if (!t) return -1;
    const int cell = 16 * row(aid) + column(v);
    return 2 * t[cell] + t[256 + cell];
}

inline bool element_name(const _OdtTagPlant* tag) { return tag && (tag->TagName[0] == '%' || tag->TagName[0] == '.'); }

// Byte 57 of the element-type record of the last search, or of the found record.
uint8_t security_group(const void* rec, bool from_type) {
    // This is state left by a search, so the caller's search must come first. When it holds no
    // type record, the group comes from the found record even if `from_type` is set.
    const void* type = od_search_state().LastElemTypeRec;
    const uint8_t* src = static_cast<const uint8_t*>(from_type && type ? type : rec);
    return src[kSecGroupByte];
}

int access_tag(int aid, _OdtTagPlant* tag) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    OdSearchGuard found(tag);
    if (!found) return -1;
    char pjt[3] = {};
    if (od_bin_elem_project(&Od_BinElem, pjt) != 0) return -1;
    const bool station_elem = Od_BinElem.E1 != OD_E1_PNL;
    const uint8_t group = security_group(found.record(), station_elem && element_name(tag));
    Sysec s = find_sysec(pjt);
    if (!s) return -1;
    return level_of(s, station_elem ? 2 : 1, aid, group);
}

int access_item(int aid, _OdtTagPlant* tag, const _OdtNames* item) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    if (!item) return od_fail(OD_ERR_PARAM, "<KELT> item == NULL");
    OdSearchGuard found(tag);
    if (!found) return -1;
    char pjt[3] = {};
    if (od_bin_elem_project(&Od_BinElem, pjt) != 0) return -1;
    const uint8_t group = security_group(found.record(), element_name(tag));
    _OdtTagRec r;
    od_copy_found_record(found.record(), &r);
    const _OdtInstData* inst = OdiSearchInst(r.InstNo, pjt);
    if (!inst) return -1;
    char name[9] = {};
    std::memcpy(name, item->Name, 8);
    const _OdtDataItem* di = OdiSearchItem(name, inst, pjt);
    if (!di) return -1;
    return OdiItemAccessLevel(aid, group, di->SecClass, pjt);
}

int access_crt(int aid, unsigned short crt) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    uint8_t col = 0;
    {
        // The semaphore covers only the reading of "HISSEC". The column is copied out, so the lock
        // is released before "SYSEC" is looked up.
        OdSemGuard his(OdSem::History);
        const _OdtFileHeader* h = od_find_header(2, "HISSEC");
        const OdSegView seg = od_segment(2);
        if (!h) return od_fail(OD_ERR_NODATA, "<KELT> not found HISSEC");
        const uint32_t count = h->Item[0].Count;
        if (crt < 1 || crt > count) return od_fail(OD_ERR_CRT, "<KELT> CRT not found");
        const uint8_t* area = seg.holds(h->Item[0].Offset, 1) ? reinterpret_cast<const uint8_t*>(seg.base + h->Item[0].Offset) : nullptr;
        if (!area) return od_fail(OD_ERR_NODATA, "<KELT> not found HISSEC");
        col = area[0];
    }
    Sysec s = find_sysec(nullptr);
    if (!s) return -1;
    return level_of(s, 0, aid, col);
}

int access_rmt(int aid, int v) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    // Taken here because OdAccessRmt enters od_frame without naming a semaphore. It is held until
    // the level has been read.
    OdSemGuard sys(OdSem::System);
    Sysec s = find_sysec(nullptr);
    if (!s) return -1;
    // The cast is harmless for negative values, since column() keeps the low byte: -1 becomes 255
    // and reads the first column.
    return level_of(s, 0, aid, static_cast<unsigned>(v));
}

// Operation marks: byte 10 (tag) or 11 (set) of mark `opmk` of "OUMRK".
int access_opmk(int aid, short opmk, bool set) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Not project");
    const _OdtFileHeader* h = OdiFindHeader(1, "OUMRK");
    if (!h) return -1;
    // Mark 0 gives level 0 without a look-up, but only after "OUMRK" was found; without that table
    // even mark 0 gives -1.
    if (opmk == 0) return 0;
    const OdSegView seg = od_segment(1);
    const uint32_t count = h->Item[0].Count;
    // The test for less than 1 comes first, so a negative number never reaches the cast, where it
    // would turn into a huge unsigned value.
    if (opmk < 1 || static_cast<uint32_t>(opmk) > count) return od_fail(OD_ERR_PARAM, "<KELT> bad opmk number");
    const uint8_t* mark = od_item_record(seg, h, 0, 16, static_cast<uint32_t>(opmk - 1));
    if (!mark) return od_fail(OD_ERR_PARAM, "<KELT> bad opmk number");
    uint8_t col = mark[set ? 11 : 10];
    // A mark with no column of its own gives level 0 for the tag case, without touching "SYSEC".
    // The set case goes on with column number 2, the second cell of the row.
    if (col == 0) {
        if (!set) return 0;
        col = 2;
    }
    Sysec s = find_sysec(nullptr);
    if (!s) return -1;
    const int k = set ? 8 : 7;
    // Tables 7 and 8 are optional: when the offset is not set, the general table 0 is read with
    // the same row and column.
    return level_of(s, s.has(k) ? k : 0, aid, col);
}

int access_crt_ack(int aid, unsigned char ack) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Not project");
    Sysec s;
    s.h = od_find_header(1, "SYSEC");
    s.seg = od_segment(1);
    if (!s) return od_fail(OD_ERR_NODATA, "<KELT> not found SYSEC");
    // Out-of-range values are refused with an error here, where the level tables would fall back
    // to row or column 0.
    if (aid < 0 || aid > 15) return od_fail(OD_ERR_PARAM, "<KELT> bad aid");
    if (ack > 16) return od_fail(OD_ERR_PARAM, "<KELT> bad ack");
    const uint8_t* t = s.table(5, kMapTable);
    if (!t) return od_fail(OD_ERR_NODATA, "<KELT> not found SYSEC");
    // The result is the whole byte, not a two-bit level. An `ack` of 0 reads the same cell as 5:
    // for aid 2 both give 16 * 2 + 4 = 36.
    return t[16 * aid + (ack ? ack - 1 : 4)];
}

int access_confirm(const char* project, unsigned char level) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    Sysec s = find_sysec(project);
    if (!s) return -1;
    const uint8_t* t = s.table(6, kConfirmTable);
    if (!t) return -1;
    // Table 6 is one row of 16 bytes with no access ID. Level 1 reads byte 0, level 16 reads byte
    // 15, and any other level reads byte 0.
    return t[level >= 1 && level <= 16 ? level - 1 : 0];
}

int access_rcp1(const char* project, int aid, unsigned char v) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non project");
    Sysec s = find_sysec(project);
    if (!s) return -1;
    // The same table access_tag uses for elements that are not on a panel, with the column given
    // by the caller instead of read from a record.
    return level_of(s, 2, aid, v);
}

int access_rcp2(const char* project, int aid, unsigned char group, unsigned char cls) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    // The cast only fits the exported signature; the callee passes the name on as const. A null
    // name still means the current project.
    return OdiItemAccessLevel(aid, group, cls, const_cast<char*>(project));
}

int access_tbl_level(int aid, unsigned char v, int table) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    Sysec s;
    s.h = od_find_header(1, "SYSEC");
    s.seg = od_segment(1);
    if (!s) return od_fail(OD_ERR_NODATA, "<KELT> invalid DB");
    if (table < 0 || table > 8 || table == 4 || table == 6) return od_fail(OD_ERR_PARAM, "<KELT> invalid table no.");
    // Tested ahead of level_of, which would return -1 without recording an error.
    if (!s.table(table, kLevelTable)) return od_fail(OD_ERR_NODATA, "<KELT> invalid DB");
    return level_of(s, table, aid, v);
}

}  // namespace

OD_EXTERN_C OD_API int OdiAccessLevel(const unsigned char* table, int aid, int v) noexcept {
    if (!table) return -1;
    const int cell = 16 * row(aid) + column(static_cast<unsigned>(v));
    return 2 * table[cell] + table[256 + cell];
}

static int item_access_level_unguarded(int aid, unsigned char group, unsigned char itemClass, char* project) {
    Sysec s = find_sysec(project);
    if (!s) return -1;
    const uint8_t* map = s.table(4, kMapTable);
    if (!map) return -1;
    const uint8_t m = map[16 * column(itemClass) + column(group)];
    return level_of(s, 3, aid, m);
}

OD_EXTERN_C OD_API int OdiItemAccessLevel(int aid, unsigned char group, unsigned char itemClass, char* project) {
    return od_guarded([&] { return item_access_level_unguarded(aid, group, itemClass, project); });
}

OD_EXTERN_C OD_API int OdAccessCRT(_Kelt*, int aid, unsigned short crt) {
    return od_frame([&] { return access_crt(aid, crt); });
}
OD_EXTERN_C OD_API int OdAccessRmt(_Kelt*, int aid, int v) {
    return od_frame([&] { return access_rmt(aid, v); });
}
OD_EXTERN_C OD_API int OdAccessTag(_Kelt*, int aid, _OdtTagPlant* tag) {
    return od_frame([&] { return access_tag(aid, tag); });
}
// Runs the same worker as OdAccessTag, so both give the same answer for the same tag.
OD_EXTERN_C OD_API int OdAccessTag1(_Kelt*, int aid, _OdtTagPlant* tag) {
    return od_frame([&] { return access_tag(aid, tag); });
}
OD_EXTERN_C OD_API int OdAccessItem(_Kelt*, int aid, _OdtTagPlant* tag, _OdtNames* item) {
    return od_frame([&] { return access_item(aid, tag, item); });
}
OD_EXTERN_C OD_API int OdAccessItem1(_Kelt*, int aid, _OdtTagPlant* tag, _OdtNames* item) {
    return od_frame([&] { return access_item(aid, tag, item); });
}
// The system semaphore spans the whole worker, so the mark and the level it leads to are read
// under one hold.
OD_EXTERN_C OD_API int OdAccessOpmkTag(_Kelt*, int aid, short opmk) {
    return od_frame<OdSem::System>([&] { return access_opmk(aid, opmk, false); });
}
OD_EXTERN_C OD_API int OdAccessOpmkSet(_Kelt*, int aid, short opmk) {
    return od_frame<OdSem::System>([&] { return access_opmk(aid, opmk, true); });
}
OD_EXTERN_C OD_API int OdAccessCrtAck(_Kelt*, int aid, unsigned char ack) {
    return od_frame<OdSem::System>([&] { return access_crt_ack(aid, ack); });
}
OD_EXTERN_C OD_API int OdAccessConfirm(_Kelt*, unsigned char level) {
    return od_frame<OdSem::System>([&] { return access_confirm(nullptr, level); });
}
// With a null or empty project this answers as OdAccessConfirm does.
OD_EXTERN_C OD_API int OdMpAccessConfirm(_Kelt*, char* project, unsigned char level) {
    return od_frame<OdSem::System>([&] { return access_confirm(project, level); });
}
OD_EXTERN_C OD_API int OdAccessRcp1(_Kelt*, int aid, unsigned char v) {
    return od_frame<OdSem::System>([&] { return access_rcp1(nullptr, aid, v); });
}
OD_EXTERN_C OD_API int OdMpAccessRcp1(_Kelt*, char* project, int aid, unsigned char v) {
    return od_frame<OdSem::System>([&] { return access_rcp1(project, aid, v); });
}
OD_EXTERN_C OD_API int OdAccessRcp2(_Kelt*, int aid, unsigned char group, unsigned char itemClass) {
    return od_frame<OdSem::System>([&] { return access_rcp2(nullptr, aid, group, itemClass); });
}
OD_EXTERN_C OD_API int OdMpAccessRcp2(_Kelt*, char* project, int aid, unsigned char group, unsigned char itemClass) {
    return od_frame<OdSem::System>([&] { return access_rcp2(project, aid, group, itemClass); });
}
OD_EXTERN_C OD_API int OdAccessTblLevel(_Kelt*, int aid, unsigned char v, int table) {
    return od_frame([&] { return access_tbl_level(aid, v, table); });
}
