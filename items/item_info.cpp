// Data-item information: what each named data item of a tag is (type, decimals, security
// class, limit range, engineering unit, attribute entries), from the tag's record and the
// instrument dictionary of the tag's project, and the status-name bit patterns of "SYBIT".
//
// The queries hold the general semaphore from the tag search to their return. Dictionary tables
// are reached only through the bounds-checked views of the instrument search; a range label or
// a unit text is copied with its length bounded by its slot. An item that is not found leaves
// its output record untouched except for the entry's error code.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "inst_search.h"
#include "items_internal.h"
#include "od_frame.h"
#include "reset_hooks.h"
#include "search_internal.h"
#include "station_internal.h"
#include "tag_info.h"

namespace {

// Largest ndt that item_query accepts. A larger request is refused as a parameter error before the
// tag is searched, so no output record is touched.
constexpr int kMaxItems = 512;

// The range labels: the integer a label names in the tag record and its decimal places.
struct RangeLabel {
    // Compared whole with strcmp, so SL cannot match SL-SH and the order of the table does not
    // matter. A label must fit in 7 characters, because it is looked up from an 8-byte slot that
    // default_range ends with a zero byte.
    const char* text;
    // Gives the raw integer, still without its decimal point; resolve_label scales it.
    int32_t (*value)(const _OdtTagRec&);
    // Has to name the decimals of the same scale as the value, or the resolved limit is off by a
    // power of ten.
    uint8_t (*decimals)(const _OdtTagRec&);
};

uint8_t pv_dec(const _OdtTagRec& r) { return r.PvDec; }
uint8_t sv_dec(const _OdtTagRec& r) { return r.SvDec; }
uint8_t mv_dec(const _OdtTagRec& r) { return r.MvDec; }
// Differences wrap as the 32-bit integers of the record do.
int32_t diff(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

const RangeLabel kLabels[] = {
    {"SL", [](const _OdtTagRec& r) { return r.SL; }, pv_dec},
    {"SH", [](const _OdtTagRec& r) { return r.SH; }, pv_dec},
    {"SSL", [](const _OdtTagRec& r) { return r.SSL; }, sv_dec},
    {"SSH", [](const _OdtTagRec& r) { return r.SSH; }, sv_dec},
    {"MSL", [](const _OdtTagRec& r) { return r.MSL; }, mv_dec},
    {"MSH", [](const _OdtTagRec& r) { return r.MSH; }, mv_dec},
    {"-SL", [](const _OdtTagRec& r) { return diff(0, r.SL); }, pv_dec},
    {"-SH", [](const _OdtTagRec& r) { return diff(0, r.SH); }, pv_dec},
    {"SL-SH", [](const _OdtTagRec& r) { return diff(r.SL, r.SH); }, pv_dec},
    {"SH-SL", [](const _OdtTagRec& r) { return diff(r.SH, r.SL); }, pv_dec},
    {"SSL-SSH", [](const _OdtTagRec& r) { return diff(r.SSL, r.SSH); }, sv_dec},
    {"SSH-SSL", [](const _OdtTagRec& r) { return diff(r.SSH, r.SSL); }, sv_dec},
    {"MSL-MSH", [](const _OdtTagRec& r) { return diff(r.MSL, r.MSH); }, mv_dec},
    {"MSH-MSL", [](const _OdtTagRec& r) { return diff(r.MSH, r.MSL); }, mv_dec},
    {"RS", [](const _OdtTagRec& r) { return r.SSH; }, sv_dec},
};

// Folds variant type codes onto one base code, for example 17 and 49 both onto 16, and passes
// other codes through. default_range applies it to types taken from dictionary entries, so that a
// limit reports the base code whichever variant the entry holds.
uint8_t normalise(uint8_t t) {
    switch (t) {
    case 13: return 12;
    case 17:
    case 49: return 16;
    case 21: return 20;
    case 25: return 24;
    case 29:
    case 31: return 28;
    case 33: return 32;
    default: return t;
    }
}

// Stores a value of up to 8 bytes at the start of a slot. The whole slot is zeroed first, since a
// 2-byte limit would otherwise keep the tail of an earlier label or double behind it.
template <class T>
void put_value(uint8_t* slot8, T v) {
    std::memset(slot8, 0, 8);
    std::memcpy(slot8, &v, sizeof v);
}

// Type 0 on both sides is the mark for no range. range2 tests for exactly that before it tries the
// defaults and again before it falls back to the tag's scales.
void clear_range(_OdtItemAtr* out) {
    std::memset(out->LowValue, 0, 8);
    std::memset(out->HighValue, 0, 8);
    out->LowType = out->HighType = 0;
}

// The attribute table (5) of the current group, made available; false when it cannot be.
bool attr_table(const char* pjt, OdInstTableView* t5) { return OdiInstTable(5, pjt) == 0 && od_inst_table(5, t5); }

// The four attribute-entry numbers of an item. An item whose byte 16 is 255 names an extension
// entry holding four 16-bit numbers; false when that entry does not exist.
bool entry_numbers(const _OdtDataItem* item, const OdInstTableView& t5, uint16_t nums[4]) {
    // 255 in the first byte is a marker and not an entry number, so it must be tested before the
    // four bytes are used as numbers.
    if (item->AttrNo[0] != 255) {
        for (int i = 0; i < 4; ++i) nums[i] = item->AttrNo[i];
        return true;
    }
    // The extension number has its high byte first and counts from 1: bytes 1 and 4 give 260,
    // which is record 259. Zero means no extension and must not reach the subtraction.
    const uint32_t ext = static_cast<uint32_t>(item->AttrNo[2]) << 8 | item->AttrNo[3];
    const uint8_t* e = ext ? t5.rec(ext - 1) : nullptr;
    if (!e) return false;
    // The four numbers lie in bytes 8 to 15 of the extension record with the low byte first, the
    // opposite order to the extension number itself.
    for (int i = 0; i < 4; ++i) nums[i] = static_cast<uint16_t>(e[8 + 2 * i] | e[9 + 2 * i] << 8);
    return true;
}

// Entry numbers count from 1, so number 1 is record 0 and number 0 means no entry. The result can
// be null and points into the dictionary table itself, not to a copy, so it must not be kept after
// the semaphore is released.
const _OdtAttrEntry* entry(const OdInstTableView& t5, uint16_t n) {
    return n ? reinterpret_cast<const _OdtAttrEntry*>(t5.rec(n - 1u)) : nullptr;
}

// The text of a value slot: at most 8 characters, terminated here.
void slot_text(const uint8_t* slot8, char* dst9) {
    std::memcpy(dst9, slot8, 8);
    dst9[8] = '\0';
}

// Takes negative exponents too, which default_range needs when a tag has more decimals than the
// power it starts from.
double pow10(int e) { return std::pow(10.0, e); }

// Ten to the power d as a 32-bit integer product of tens (wrapping as the station does).
int32_t int_pow10(uint8_t d) {
    // Unsigned arithmetic makes the wrap well defined. Ten decimals already give 1410065408
    // instead of ten thousand million, and from 32 decimals on the product is 0, which
    // resolve_label has to guard against.
    uint32_t p = 1;
    for (int i = 0; i < d; ++i) p *= 10u;
    return static_cast<int32_t>(p);
}

// Replaces a label in a slot by the number it names in the tag record and changes the type to
// match. An empty or unknown label leaves both slot and type as they were, so the caller can still
// see OD_TYPE_LABEL afterwards. The text is copied out first because the result overwrites the
// same 8 bytes.
void resolve_label(const _OdtTagRec& r, uint8_t* slot, uint8_t* type) {
    char text[9];
    slot_text(slot, text);
    if (!text[0]) return;
    for (const RangeLabel& l : kLabels) {
        if (std::strcmp(text, l.text) != 0) continue;
        const int32_t v = l.value(r);
        const uint8_t d = l.decimals(r);
        // A decimals value of 99 leaves the label unresolved; the test must come before the
        // scaling, which would treat 99 as a real exponent.
        if (d == 99) return;
        // Without decimals the limit stays a 32-bit integer. With them it becomes a double: SH =
        // 1000 with PvDec = 1 gives 1000 / 10 = 100.0.
        if (d == 0) {
            put_value<int32_t>(slot, v);
            *type = OD_TYPE_I32;
        } else {
            const int32_t p = int_pow10(d);
            // The zero test covers the wrapped product of int_pow10 and gives 0.0 instead of a
            // division by zero.
            put_value<double>(slot, p ? static_cast<double>(v) / static_cast<double>(p) : 0.0);
            *type = OD_TYPE_F64;
        }
        return;
    }
}

// Defaults of an item without a range of its own, from its limit attributes.
void default_range(_OdtItemAtr* out, const _OdtTagRec& r, const _OdtDataItem* item, const OdInstTableView& t5) {
    uint16_t nums[4];
    // An item with an extension walks the extension's numbers, never 255 itself.
    if (!entry_numbers(item, t5, nums)) return;
    // The entries are applied in order and the loop does not stop at a match. One entry may set
    // the low limit and another the high one, and a later entry for the same side replaces the
    // earlier. A side that no entry sets keeps type 0.
    for (uint16_t n : nums) {
        const _OdtAttrEntry* e = entry(t5, n);
        if (!e || e->Kind != 8) continue;
        const uint16_t code = e->Code;
        // These two codes stand for the full span of the item's data type. 65535 also has bit
        // 0x4000 set, so this test must stay ahead of the next branch.
        if (code == 0 || code == 65535) {
            switch (item->DataType) {
            case 12:
            case 13:
                put_value<int16_t>(out->LowValue, -32768);
                put_value<int16_t>(out->HighValue, 32767);
                out->LowType = out->HighType = OD_TYPE_I16;
                break;
            case 16:
            case 17:
            case 49:
                put_value<uint16_t>(out->LowValue, 0);
                put_value<uint16_t>(out->HighValue, 65535);
                out->LowType = out->HighType = OD_TYPE_U16;
                break;
            case 20:
            case 21:
                put_value<int32_t>(out->LowValue, INT32_MIN);
                put_value<int32_t>(out->HighValue, INT32_MAX);
                out->LowType = out->HighType = OD_TYPE_I32;
                break;
            case 24:
            case 25:
                put_value<uint32_t>(out->LowValue, 0);
                put_value<uint32_t>(out->HighValue, UINT32_MAX);
                out->LowType = out->HighType = OD_TYPE_U32;
                break;
            case 28:
            case 29:
                // Written as bit patterns: as 32-bit IEEE floats these are the lowest and the
                // highest finite value.
                put_value<uint32_t>(out->LowValue, 0xFF7FFFFFu);
                put_value<uint32_t>(out->HighValue, 0x7F7FFFFFu);
                out->LowType = out->HighType = OD_TYPE_F32;
                break;
            case 32:
            case 33:
                // The span of a double item is held to the largest finite 32-bit float, not to
                // that of a double.
                put_value<double>(out->LowValue, -3.4028234663852886e38);
                put_value<double>(out->HighValue, 3.4028234663852886e38);
                out->LowType = out->HighType = OD_TYPE_F64;
                break;
            default: break;
            }
        } else if (code & 0x4000) {
            // Of the codes with bit 0x4000, those whose low 14 bits are 0xF00 give a range; others
            // are passed over and the next entry is tried.
            if ((code & 0x3FFF) != 0xF00) continue;
            const int d = r.DlDec;
            // A symmetric range sized by the digits less the tag's DlDec. With DlDec = 2 and
            // Digits other than 10 the limit is 10 to the power 6, so the range runs from -1000000
            // to 1000000; with Digits = 10 it is ten times as wide.
            const double l = pow10((item->Digits == 10 ? 9 : 8) - d);
            put_value<double>(out->LowValue, -l);
            put_value<double>(out->HighValue, l);
            out->LowType = out->HighType = OD_TYPE_F64;
        } else if (code == 16 || code == 32) {
            // One-sided limits: codes 16 and 32 set the low side, 48 and 64 the high side. Both
            // take their number from Value1, so Value2 plays no part here.
            std::memcpy(out->LowValue, e->Value1, 8);
            out->LowType = normalise(e->Type1);
        } else if (code == 48 || code == 64) {
            std::memcpy(out->HighValue, e->Value1, 8);
            out->HighType = normalise(e->Type1);
        } else if (code == 1808 || code == 1824 || code == 1849 || code == 1856) {
            // "%s-%s" of the two texts, cut to 7 characters so that it ends within the slot.
            char a[9], b[9], text[8] = {};
            slot_text(e->Value1, a);
            slot_text(e->Value2, b);
            // The buffer starts zeroed and k stops at 7, so the last byte stays the terminator.
            // SSH and SSL give SSH-SSL, which fills the 7 characters exactly.
            size_t k = 0;
            for (const char* p = a; *p && k < 7; ++p) text[k++] = *p;
            if (k < 7) text[k++] = '-';
            for (const char* p = b; *p && k < 7; ++p) text[k++] = *p;
            const bool low = code == 1808 || code == 1824;
            uint8_t* slot = low ? out->LowValue : out->HighValue;
            std::memset(slot, 0, 8);
            // The slot now holds a label, not a number. range2 runs resolve_label after this
            // function, which turns a label found in kLabels into the difference of the two tag
            // values.
            std::memcpy(slot, text, std::strlen(text) + 1);
            (low ? out->LowType : out->HighType) = OD_TYPE_LABEL;
        }
    }
}

// A scale of the tag as 32-bit floats, with its decimal places.
void put_scale(_OdtItemAtr* out, int32_t lo, int32_t hi, uint8_t dec) {
    // The division is done in double and narrowed afterwards: 0 and 1000 with one decimal become
    // 0.0 and 100.0. The item's own decimals are replaced as well, so that limits and decimals
    // agree.
    const double p = pow10(dec);
    put_value<float>(out->LowValue, static_cast<float>(lo / p));
    put_value<float>(out->HighValue, static_cast<float>(hi / p));
    out->LowType = out->HighType = OD_TYPE_F32;
    out->Decimals = dec;
}

// Works out the limits in falling order of preference: the item's own range attribute, then the
// defaults from its other attributes, then the tag's scale for PV, SV and MV. PVS is the exception
// and takes the PV scale whatever was found before.
void range2(_OdtItemAtr* out, const _OdtTagRec& r, const _OdtDataItem* item, const char* pjt) {
    std::memset(out->LowValue, 0, 8);
    std::memset(out->HighValue, 0, 8);
    OdiItemRange(out, item, pjt);
    OdInstTableView t5;
    // Defaults apply when neither side has a type; a range with one typed side is left alone.
    // OdiItemRange has just asked for table 5 through attr_table, so taking the view is enough
    // here.
    if (out->LowType == 0 && out->HighType == 0 && od_inst_table(5, &t5)) default_range(out, r, item, t5);
    // Labels can come from the item's own range or from the defaults, so they are resolved after
    // both. The scale fallback below relies on the final types.
    if (out->HighType == OD_TYPE_LABEL) resolve_label(r, out->HighValue, &out->HighType);
    if (out->LowType == OD_TYPE_LABEL) resolve_label(r, out->LowValue, &out->LowType);
    // The comparison stops at 8 characters because an item name may fill its field without a
    // terminator. Shorter names still match whole, so PVS is not taken for PV.
    auto named = [item](const char* n) { return std::strncmp(item->Name, n, 8) == 0; };
    if (named("PVS")) {
        put_scale(out, r.SL, r.SH, r.PvDec);
    } else if (out->LowType == 0 && out->HighType == 0) {
        if (named("PV")) put_scale(out, r.SL, r.SH, r.PvDec);
        else if (named("SV")) put_scale(out, r.SSL, r.SSH, r.SvDec);
        else if (named("MV")) put_scale(out, r.MSL, r.MSH, r.MvDec);
    }
}

// True when the item's flag 4 and the tag's flags 1 and 8 are all set. fill_atr and fill_inf then
// report the item as a 32-bit integer without decimals or unit, whatever the dictionary says.
bool plain_integer(const _OdtTagRec& r, const _OdtDataItem* item) {
    return (item->ItemFlags & 4) && (r.TagFlags & 1) && (r.TagFlags & 8);
}

// Serves both attribute queries; completed selects whether missing limits are filled in and labels
// resolved, or the item's own range is returned as stored.
void fill_atr(_OdtItemAtr* out, const _OdtTagRec& r, const _OdtDataItem* item, const char* pjt, bool completed) {
    std::memcpy(out->ItemCode, item->ItemCode, 4);
    out->DataType = item->DataType;
    out->TypeAttr = item->TypeAttr;
    // Set before the range, because range2 may replace it through put_scale.
    out->Decimals = OdiItemDecimals(&r, item);
    out->SecClass = item->SecClass;
    if (completed)
        range2(out, r, item, pjt);
    else
        OdiItemRange(out, item, pjt);
    OdiItemEngUnit(out->EngUnit, &r, item, pjt);
    out->_r34[0] = out->_r34[1] = 0;
    // Comes after the range and unit steps, since it has to override the decimals and unit they
    // wrote. The limits and their types are not changed.
    if (plain_integer(r, item)) {
        out->DataType = OD_TYPE_I32;
        out->Decimals = 0;
        std::memset(out->EngUnit, 0, 8);
    }
    out->ErrCode = 0;
}

// The common frame of the item queries.
template <class Rec, class Fill>
int item_query(_OdtTagPlant* tag, int ndt, _OdtNames* names, Rec* out, int nbyte, Fill&& fill) {
    if (ndt > kMaxItems || static_cast<int64_t>(nbyte) < static_cast<int64_t>(ndt) * static_cast<int64_t>(sizeof(Rec)))
        return od_fail(OD_ERR_PARAM, "<KELT> bad ndt or nbyte");
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    OdSearchGuard found(tag);
    if (!found) return -1;
    _OdtTagRec r;
    od_copy_found_record(found.record(), &r);
    char pjt[3] = {};
    if (od_bin_elem_project(&Od_BinElem, pjt) != 0) return -1;
    const _OdtInstData* inst = od_search_inst_or_fail(r.InstNo, pjt);
    if (!inst) return -1;
    for (int i = 0; i < ndt; ++i) {
        char name[9] = {};
        std::memcpy(name, names[i].Name, 8);
        const _OdtDataItem* item = OdiSearchItem(name, inst, pjt);
        if (!item) {
            out[i].ErrCode = od_entry_error_code();
            continue;
        }
        fill(&out[i], r, item, pjt, name);
    }
    return 0;
}

// "SYBIT" table of a status item name, or -1.
int status_table(const char* name8) {
    // The position in this list is the table number within SYBIT, so the order must not change.
    // Slot 3 is empty because it belongs to every name starting with #, which is handled before
    // the loop; the null test keeps it out of strncmp.
    static const char* const kNames[] = {"@MODE", "@BSTS", "@ALRM", nullptr, "@LS", "@LSUB", "@AS"};
    if (name8[0] == '#') return 3;
    for (int t = 0; t < 7; ++t)
        if (kNames[t] && std::strncmp(name8, kNames[t], 8) == 0) return t;
    return -1;
}

int status_bit(int count, const _OdtStatusName* names, unsigned int* bits) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    OdSegView seg = od_segment(1);
    const _OdtFileHeader* h = od_find_header(1, "SYBIT");
    if (!h) {
        char msg[32];
        OdiMakeErrMsg(msg, "<KELT> not found ", "SYBIT");
        return od_fail(OD_ERR_NODATA, msg);
    }
    for (int i = 0; i < count; ++i) {
        // Cleared first, so an unknown item, a table beyond the header's count or an unmatched
        // status name yields 0 while the call still succeeds. A caller cannot tell these cases
        // apart from the result.
        bits[i] = 0;
        const int t = status_table(names[i].ItemName);
        if (t < 0 || static_cast<uint32_t>(t) >= h->ItemNumber) continue;
        const uint32_t n = od_item_count(seg, h, t, sizeof(_OdtSyBitRec));
        for (uint32_t j = 0; j < n; ++j) {
            auto* rec = reinterpret_cast<const _OdtSyBitRec*>(od_item_record(seg, h, t, sizeof(_OdtSyBitRec), j));
            // The first matching record wins. Eight characters are compared because either name
            // may fill its field.
            if (std::strncmp(rec->StatusName, names[i].StatusName, 8) == 0) {
                bits[i] = rec->Bits;
                break;
            }
        }
    }
    return 0;
}

// "SYUNT" of the current project in segment 1 (null when it has none), remembered for the
// mapping it was found in; `seg` is set to segment 1.
const _OdtFileHeader* current_unit_header(OdSegView* seg) {
    static const _OdtFileHeader* s_header = nullptr;
    static uintptr_t s_base = 0;
    static uint32_t s_generation = 0;
    *seg = od_segment(1);
    if (s_base != seg->base || s_generation != od_segment_generation()) {
        s_header = od_find_header(1, "SYUNT");
        s_base = seg->base;
        s_generation = od_segment_generation();
    }
    return s_header;
}

// "SYUNT" of a project with its system segment; false when either is missing (nothing recorded
// for the current project; the manager records another project's failures).
bool unit_file(const char* pjt, OdSegView* seg, const _OdtFileHeader** h) {
    if (!pjt || !*pjt || !g_ShmMng || od_is_current_project(pjt)) {
        *h = current_unit_header(seg);
    } else {
        *h = g_ShmMng->FindMpSysDBHeader("SYUNT", pjt);
        *seg = od_mp_sys_view(pjt);
    }
    return *seg && *h;
}

// The bytes of an 8-character field up to its first NUL, the bytes after it zero: the field as
// its text reads it, in one word (the first byte lowest).
uint64_t text8(const void* field) {
    static_assert(std::endian::native == std::endian::little, "an 8-character field read as one word");
    uint64_t w;
    std::memcpy(&w, field, 8);
    // The lowest byte flagged is the first NUL (a flag above a NUL may be false, never below).
    const uint64_t nul = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
    if (!nul) return w;
    const int keep = std::countr_zero(nul) / 8;
    return keep ? w & (~0ull >> (64 - 8 * keep)) : 0;
}

// Copies at most 8 characters of a text field, zero-padded.
void copy_text8(char* dst8, const void* src, uint32_t size) {
    if (size >= 8) {
        const uint64_t t = text8(src);
        std::memcpy(dst8, &t, 8);
        return;
    }
    char t[8] = {};
    std::memcpy(t, src, size);
    copy_text8(dst8, t, 8);
}

// The unit texts of "SYUNT" (item 0, 8 bytes each) that lie inside its segment.
struct UnitTexts {
    const uint8_t* text = nullptr;
    uint32_t count = 0;
};
UnitTexts unit_texts(const OdSegView& seg, const _OdtFileHeader* h) {
    const _OdtItemDesc& d = h->Item[0];
    if (d.Count == 0 || !seg.holds(d.Offset, 8, d.Count)) return {};
    return {reinterpret_cast<const uint8_t*>(seg.base + d.Offset), d.Count};
}

// The unit text of an item whose unit is a number into "SYUNT" (kinds 1 to 8): zero bytes for
// another kind, unchanged for a number past the table.
void table_unit(char* dst8, const UnitTexts& units, const _OdtTagRec* tag, const _OdtDataItem* item) {
    uint32_t n = 0;
    switch (item->UnitKind) {
    case 1: n = item->UnitIndex; break;
    case 2: n = tag->PvUnit; break;
    case 3: n = tag->Unit2; break;
    case 4: n = tag->PvUnit >= 68 ? tag->PvUnit & ~3u : tag->PvUnit; break;
    case 7: n = tag->Unit2 >> 8; break;
    case 8: n = tag->Unit2 & 0xFFu; break;
    default: std::memset(dst8, 0, 8); return;
    }
    if (n >= units.count) return;
    copy_text8(dst8, units.text + 8ull * n, 8);
}

// The unit text of a kind-9 item, from the label table (9) of the current group; false when
// that table could not be made available (recorded), with zero bytes.
bool dictionary_unit(char* dst8, const _OdtDataItem* item, const char* pjt) {
    OdInstTableView t9;
    if (OdiInstTable(9, pjt) != 0) {
        std::memset(dst8, 0, 8);
        return false;
    }
    const uint8_t* rec = od_inst_table(9, &t9) ? t9.rec(item->UnitIndex) : nullptr;
    if (rec)
        copy_text8(dst8, rec, t9.rec_size);
    else
        std::memset(dst8, 0, 8);
    return true;
}

// The item's four attribute entries (zero bytes for those that do not exist); false when the
// attribute table could not be made available (recorded).
bool attr_entries(uint8_t* dst96, const _OdtDataItem* item, const char* pjt) {
    std::memset(dst96, 0, 96);
    if (OdiInstTable(5, pjt) != 0) return false;
    OdInstTableView t5;
    uint16_t nums[4];
    if (!od_inst_table(5, &t5) || !entry_numbers(item, t5, nums)) return true;
    for (int i = 0; i < 4; ++i)
        if (const _OdtAttrEntry* e = entry(t5, nums[i])) std::memcpy(dst96 + 24 * i, e, 24);
    return true;
}

}  // namespace

// ---- helpers --------------------------------------------------------------------------------

uint8_t OdiItemDecimals(const _OdtTagRec* tag, const _OdtDataItem* item) {
    // Source 0 uses the item's fixed value and 1 to 4 take one from the tag record, so the same
    // item can have different decimals on different tags. An unknown source counts as no decimals.
    switch (item->DecSource) {
    case 0: return item->FixedDec;
    case 1: return tag->PvDec;
    case 2: return tag->SvDec;
    case 3: return tag->DlDec;
    case 4: return tag->MvDec;
    default: return 0;
    }
}

void OdiItemEngUnit(char* dst8, const _OdtTagRec* tag, const _OdtDataItem* item, const char* pjt) {
    OdSegView seg;
    const _OdtFileHeader* h = nullptr;
    if (!unit_file(pjt, &seg, &h)) {
        std::memset(dst8, 0, 8);
        return;
    }
    if (item->UnitKind == 9)
        dictionary_unit(dst8, item, pjt);
    else
        table_unit(dst8, unit_texts(seg, h), tag, item);
}

void OdiItemAttrEntries(uint8_t* dst96, const _OdtDataItem* item, const char* pjt) { attr_entries(dst96, item, pjt); }

// Takes the first matching entry and copies both limits with their types as stored, without
// normalise. Every other way out clears the range, so the caller never sees limits left from
// before.
void OdiItemRange(_OdtItemAtr* out, const _OdtDataItem* item, const char* pjt) {
    OdInstTableView t5;
    if (!attr_table(pjt, &t5)) {
        clear_range(out);
        return;
    }
    uint16_t nums[4];
    if (!entry_numbers(item, t5, nums)) {
        // Recorded but not returned: the item still gets its other attributes, with an empty
        // range.
        od_record(OD_ERR_NODATA, "<KELT> data-item missing");
        clear_range(out);
        return;
    }
    for (uint16_t n : nums) {
        const _OdtAttrEntry* e = entry(t5, n);
        if (e && e->Kind == 8 && e->Code == 292) {
            std::memcpy(out->LowValue, e->Value1, 8);
            std::memcpy(out->HighValue, e->Value2, 8);
            out->LowType = e->Type1;
            out->HighType = e->Type2;
            return;
        }
    }
    clear_range(out);
}

namespace {

// ---- OdItemInf and the items it keeps -------------------------------------------------------

// What a data-item name of an instrument comes to in the current project's dictionary, apart
// from the tag: the data-item record, its four attribute entries and a unit text from the label
// table. Records and tables lie in segment 1 and change only with a new mapping of it (a reload
// remaps), except a large group's tables, which are read from its file whenever the group's
// stamp changes; so a kept item holds copies of the entries and the text with the stamp they
// were read at. A faceplate asks the same few names of its tag at every refresh.
struct KeptItem {
    uint32_t inst = 0;  // the instrument number and the tag's project as asked (item_key)
    uint64_t name = 0;  // the item name as asked (name_key)
    const _OdtDataItem* item = nullptr;  // null: an empty slot
    const _OdtInstDictHeader* head = nullptr;
    uint32_t stamp = 0;
    bool unit_known = false;  // `unit` holds the label-table text of a kind-9 item
    char unit[8] = {};
    uint8_t attr[96] = {};
};

// The items kept for one mapping of segment 1 and one current project. Only names answered
// without a failure are kept: a name that failed anywhere is looked up (and recorded) again at
// every call. The instrument caches' reset (a reload, a close, another project mapped) drops
// them with the tables they were read from.
class KeptItems {
public:
    // Whether what is kept belongs to the mapping and the current project of now.
    bool current() const {
        return generation_ == od_segment_generation() && base_ == od->Shm[1].Base && same_project(current_);
    }
    const KeptItem* find(uint32_t inst, uint64_t name) const {
        const KeptItem* ways = &entries_[2 * set_of(inst, name)];
        for (int w = 0; w < 2; ++w)
            if (ways[w].item && ways[w].inst == inst && ways[w].name == name)
                return ways[w].head->DictStamp == ways[w].stamp ? &ways[w] : nullptr;
        return nullptr;
    }
    void keep(const KeptItem& k) {
        if (!current()) {
            reset();
            generation_ = od_segment_generation();
            base_ = od->Shm[1].Base;
            project_of_now(current_);
        }
        // Two ways to a set: the name's own entry, else an empty one, else the older one.
        const uint32_t set = set_of(k.inst, k.name);
        KeptItem* ways = &entries_[2 * set];
        int w = -1;
        for (int i = 0; i < 2 && w < 0; ++i)
            if (ways[i].item && ways[i].inst == k.inst && ways[i].name == k.name) w = i;
        for (int i = 0; i < 2 && w < 0; ++i)
            if (!ways[i].item) w = i;
        if (w < 0) w = older_[set];
        ways[w] = k;
        older_[set] = static_cast<uint8_t>(w ^ 1);
    }
    void reset() {
        for (KeptItem& k : entries_) k = KeptItem{};
        for (uint8_t& o : older_) o = 0;
        generation_ = ~0u;
    }

private:
    static constexpr uint32_t kSets = 64;
    static uint32_t set_of(uint32_t inst, uint64_t name) {
        return static_cast<uint32_t>(((name ^ inst) * 0x9E3779B97F4A7C15ull) >> 58) % kSets;
    }
    static void project_of_now(char* dst) {
        dst[0] = dst[1] = 0;
        if (g_ShmMng) std::memcpy(dst, COdShmMng::s_CurrentProjectID, 2);
    }
    static bool same_project(const char* id) {
        char now[2];
        project_of_now(now);
        return now[0] == id[0] && now[1] == id[1];
    }
    uint32_t generation_ = ~0u;
    uint64_t base_ = 0;
    char current_[2] = {};
    KeptItem entries_[2 * kSets];
    uint8_t older_[kSets] = {};  // the way of each set written before the other: the next to go
};
KeptItems g_kept_items;

void reset_kept_items() { g_kept_items.reset(); }
const OdResetHook kKeptItemsHook(OdHook::ItemInf, reset_kept_items);
// Dropped with the instrument caches too (a close or another project mapped runs only theirs).
const OdResetHook kKeptItemsInstHook(OdHook::InstSearch2, reset_kept_items);

// "SYUNT" as the unit texts of one call see it: absent (zero units) or its header in `seg`.
struct UnitFile {
    bool present = false;
    UnitTexts texts;
};
UnitFile unit_file_of(const char* pjt) {
    UnitFile u;
    OdSegView seg;
    const _OdtFileHeader* h = nullptr;
    u.present = unit_file(pjt, &seg, &h);
    if (u.present) u.texts = unit_texts(seg, h);
    return u;
}

// One _OdtItemInf from the item record, its resolved parts and the tag record.
void fill_inf(_OdtItemInf* out, const _OdtTagRec& r, const KeptItem& k, const UnitFile& units, const char* asked) {
    const _OdtDataItem* item = k.item;
    std::memcpy(out, item, 16);
    if (!units.present)
        std::memset(out->EngUnit, 0, 8);
    else if (item->UnitKind == 9)
        std::memcpy(out->EngUnit, k.unit, 8);
    else
        table_unit(out->EngUnit, units.texts, &r, item);
    std::memcpy(out->AttrEntry, k.attr, sizeof k.attr);
    const auto* b = reinterpret_cast<const uint8_t*>(item);
    std::memcpy(&out->Digits, b + 22, 4);
    out->Decimals = asked[0] == '%' ? 1 : OdiItemDecimals(&r, item);
    std::memcpy(out->ItemExt, b + 28, 20);
    out->ItemExt[5] = item->DecSource;
    if (plain_integer(r, item)) {
        out->DataType = OD_TYPE_I32;
        out->Decimals = 0;
        std::memset(out->EngUnit, 0, 8);
    }
    out->ErrCode = 0;
    if (asked[0] == '@' && out->RawType == 12) {
        if (std::strcmp(asked + 1, "ALRM") == 0) {
            out->RawType = 24;
            out->RawSize = 4;
        } else if (std::strcmp(asked + 1, "AOFS") == 0) {
            out->RawType = 16;
        }
    }
}

// The instrument and the project of a tag as a key.
uint32_t item_key(uint16_t inst_no, const char* pjt) {
    return inst_no | static_cast<uint32_t>(static_cast<uint8_t>(pjt[0])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(pjt[1])) << 24;
}
// A caller's 8-character name as a key: what follows its end does not count.
uint64_t name_key(const char* field8) { return text8(field8); }

// Every name of the call kept for the tag's instrument: filled from what is kept, true. False
// when one of them is not (the caller looks them all up). Faceplates ask a few names; a call of
// many looks them up.
bool item_inf_kept(const _OdtTagRec& r, const char* pjt, int ndt, const _OdtNames* names, _OdtItemInf* out) {
    constexpr int kMaxKept = 32;
    // No name at all still asks for the instrument, which may fail.
    if (ndt < 1 || ndt > kMaxKept || !g_kept_items.current()) return false;
    const KeptItem* kept[kMaxKept];
    const uint32_t inst = item_key(r.InstNo, pjt);
    for (int i = 0; i < ndt; ++i)
        if (!(kept[i] = g_kept_items.find(inst, name_key(names[i].Name)))) return false;
    UnitFile units;
    OdSegView seg;
    const _OdtFileHeader* h = current_unit_header(&seg);
    units.present = seg && h;
    if (units.present) units.texts = unit_texts(seg, h);
    for (int i = 0; i < ndt; ++i) {
        char name[9] = {};
        std::memcpy(name, &kept[i]->name, 8);
        fill_inf(&out[i], r, *kept[i], units, name);
    }
    return true;
}

int item_inf_query(_OdtTagPlant* tag, int ndt, _OdtNames* names, _OdtItemInf* out, int nbyte) {
    if (ndt > kMaxItems || static_cast<int64_t>(nbyte) < static_cast<int64_t>(ndt) * static_cast<int64_t>(sizeof *out))
        return od_fail(OD_ERR_PARAM, "<KELT> bad ndt or nbyte");
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> not project");
    OdSearchGuard found(tag);
    if (!found) return -1;
    _OdtTagRec r;
    od_copy_found_record(found.record(), &r);
    char pjt[3] = {};
    if (od_bin_elem_project(&Od_BinElem, pjt) != 0) return -1;
    // Only the current project's items are kept: another project's dictionary lies in a
    // segment the manager may replace at any call.
    const bool keepable = !pjt[0] || (g_ShmMng && od_is_current_project(pjt));
    if (keepable && item_inf_kept(r, pjt, ndt, names, out)) return 0;
    const _OdtInstData* inst = od_search_inst_or_fail(r.InstNo, pjt);
    if (!inst) return -1;
    for (int i = 0; i < ndt; ++i) {
        char name[9] = {};
        std::memcpy(name, names[i].Name, 8);
        const _OdtDataItem* item = OdiSearchItem(name, inst, pjt);
        if (!item) {
            out[i].ErrCode = od_entry_error_code();
            continue;
        }
        KeptItem k;
        k.item = item;
        const UnitFile units = unit_file_of(pjt);
        bool clean = true;
        if (units.present && item->UnitKind == 9) {
            clean = dictionary_unit(k.unit, item, pjt);
            k.unit_known = true;
        }
        clean = attr_entries(k.attr, item, pjt) && clean;
        fill_inf(&out[i], r, k, units, name);
        // A kind-9 item seen without "SYUNT" has no unit text to keep.
        if (!keepable || !clean || (item->UnitKind == 9 && !k.unit_known)) continue;
        k.head = od_inst_current_header();
        if (!k.head) continue;
        k.stamp = k.head->DictStamp;
        k.inst = item_key(r.InstNo, pjt);
        k.name = name_key(names[i].Name);
        g_kept_items.keep(k);
    }
    return 0;
}

}  // namespace

// ---- exported -------------------------------------------------------------------------------

OD_EXTERN_C OD_API int OdItemAtr(_Kelt*, _OdtTagPlant* tag, int ndt, _OdtNames* names, _OdtItemAtr* out, int nbyte) {
    // No semaphore is named for the frame here, since the tag search inside item_query takes it.
    // Limits may come back as labels or with type 0.
    return od_frame([&] {
        return item_query(tag, ndt, names, out, nbyte, [](_OdtItemAtr* o, const _OdtTagRec& r, const _OdtDataItem* it,
                                                          const char* pjt, const char*) { fill_atr(o, r, it, pjt, false); });
    });
}

OD_EXTERN_C OD_API int OdItemAtr2(_Kelt*, _OdtTagPlant* tag, int ndt, _OdtNames* names, _OdtItemAtr* out, int nbyte) {
    return od_frame([&] {
        // Passes true for completed, the sole difference from OdItemAtr; the record layout and the
        // checks are the same.
        return item_query(tag, ndt, names, out, nbyte, [](_OdtItemAtr* o, const _OdtTagRec& r, const _OdtDataItem* it,
                                                          const char* pjt, const char*) { fill_atr(o, r, it, pjt, true); });
    });
}

OD_EXTERN_C OD_API int OdItemInf(_Kelt*, _OdtTagPlant* tag, int ndt, _OdtNames* names, _OdtItemInf* out, int nbyte) {
    return od_frame([&] { return item_inf_query(tag, ndt, names, out, nbyte); });
}

OD_EXTERN_C OD_API int OdStatusBit(_Kelt*, int count, _OdtStatusName* names, unsigned int* bits) {
    // There is no tag search here to take a semaphore, so the frame is given the system one for
    // the read of segment 1.
    return od_frame<OdSem::System>([&] { return status_bit(count, names, bits); });
}
