// kelt commands of the operator displays: plant classes, panel sets, windows with their
// graphic parameters, colours, units and marks, trend groups, function keys and consoles, and
// the tag window index.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "commands.h"
#include "display.h"

namespace kelt {
namespace {

// Whether an argument that may be a name or a number is meant as a number: names begin with
// a letter, "%" or ".".
bool numeric(const std::string& s) { return !s.empty() && ((s[0] >= '0' && s[0] <= '9') || s[0] == '-' || s[0] == '+'); }

// The field is fixed-width: a shorter name is padded with NULs by the memset, so "%GR0001" leaves
// nine zero bytes in a 16-byte field, and a longer one is cut at the field's size with no
// terminator. Readers must therefore bound the length themselves.
_OdtTagPlant tag_of(const std::string& name) {
    _OdtTagPlant t;
    std::memset(&t, 0, sizeof t);
    std::memcpy(t.TagName, name.data(), std::min(name.size(), sizeof t.TagName));
    return t;
}

// The pointer borrows the string's buffer, so it is good only while p lives unchanged; callers
// keep the project string for the whole command. A null stands for no --project given.
const char* project_or_null(const std::string& p) { return p.empty() ? nullptr : p.c_str(); }

// The printable start of a record the library copies as stored (its text up to the first NUL).
std::string text_of(const uint8_t* p, size_t n) { return field(reinterpret_cast<const char*>(p), n); }

// ---- plant classes --------------------------------------------------------------------------

json class_path(const char* pjt, short no) {
    // The library takes the buffer's size in bytes and returns the number of records. Record 0 is
    // the class itself, so the names start at 1; a result of 1 or less gives an empty array.
    _OdtPlantClass path[64];
    int n = OdMpClassInf(od, pjt, no, path, sizeof path);
    json names = json::array();
    for (int i = 1; i < n; ++i) names.push_back(field(path[i].ClassName, 16));
    return names;
}

// Without an argument this lists the classes; otherwise a name is first turned into a plant
// number, so that names and numbers share the lookup and output at the end.
int classes(Report& r, const std::string& arg, const std::string& project) {
    if (!ensure_open(r)) return 1;
    const char* pjt = project_or_null(project);
    if (!project.empty()) r.fields["project"] = project;
    if (arg.empty()) {
        Table& t = r.table("plant classes", {"number", "name", "parent", "ancestors"});
        _OdtPlantClass one;
        // The buffer holds a single record, so a result of 1 means the number was read, whatever
        // parents the class has; another result ends the list. The bound is tested before each
        // call and keeps ++no from overflowing a short.
        for (short no = 1; no < 32767 && OdMpClassInf(od, pjt, no, &one, sizeof one) == 1; ++no) {
            // An unused number is skipped without ending the scan, so classes after a gap are
            // still listed.
            if (one.PlantNo == 0) continue;
            // A parent number of 0 means no parent and is shown as null. The ancestors come from a
            // second call with a buffer large enough for the whole chain.
            t.rows.push_back({no, field(one.ClassName, 16), one.ParentPlantNo ? json(one.ParentPlantNo) : json(nullptr),
                              class_path(pjt, no)});
        }
        return 0;
    }
    short no = 0;
    if (numeric(arg)) {
        long n = 0;
        // The upper limit is the largest short, which makes the cast below lossless. An argument
        // such as "-5" also comes here and is refused as out of range instead of being looked up
        // as a name.
        if (!number_arg(r, arg, "a plant class number", 1, 32767, &n)) return kExitUsage;
        no = static_cast<short>(n);
    } else {
        // The library gets a writable copy because it may replace the name in place. At most 19
        // characters are copied into the zeroed 20 bytes, so the text stays terminated for the
        // comparison with arg.
        char name[20] = {};
        std::memcpy(name, arg.data(), std::min(arg.size(), sizeof name - 1));
        if (OdMpClassName(od, name) != 0) return fail_with_last_error(r, "not a class name: " + arg);
        if (arg != name) r.fields["qualified name"] = name;
        _OdtPlantClass c;
        if (OdMpClassNo(od, pjt, arg.c_str(), &c) != 0) return fail_with_last_error(r, "no class " + arg);
        no = static_cast<short>(c.PlantNo);
    }
    _OdtPlantClass path[64];
    int n = OdMpClassInf(od, pjt, no, path, sizeof path);
    // Anything below 1 means there is no record 0 to read, so this test must come before the
    // fields are filled from path[0].
    if (n < 1) return fail_with_last_error(r, "no class " + arg);
    r.fields["name"] = field(path[0].ClassName, 16);
    r.fields["number"] = path[0].PlantNo;
    r.fields["access masks"] = json::array({hexnum(path[0].AclMask[0], 4), hexnum(path[0].AclMask[1], 4),
                                            hexnum(path[0].AclMask[2], 4), hexnum(path[0].AclMask[3], 4),
                                            hexnum(path[0].AclMask[4], 4)});
    Table& t = r.table("class and its parents", {"number", "name", "parent"});
    // Starts at 0, unlike class_path, so the class itself is the first row and its ancestors
    // follow. The parent number is printed as stored, 0 included.
    for (int i = 0; i < n; ++i)
        t.rows.push_back({path[i].PlantNo, field(path[i].ClassName, 16), path[i].ParentPlantNo});
    return 0;
}

// ---- panel sets and windows -----------------------------------------------------------------

int panel(Report& r, const std::string& arg) {
    if (!ensure_open(r)) return 1;
    _OdtPanelSet ps;
    _OdtNames name;
    std::memset(&name, 0, sizeof name);
    std::memcpy(name.Name, arg.data(), std::min(arg.size(), sizeof name.Name));
    // The length test comes first because the copy above cuts the argument: a longer tag name
    // could otherwise match a panel set that shares its leading characters.
    if (arg.size() <= 8 && OdPanelSet(od, &name, &ps) == 0) {
        r.fields["found by"] = "name";
    } else {
        _OdtTagPlant t = tag_of(arg);
        // Reached when both lookups have failed or the name was too long for the first; the error
        // detail is then that of the tag lookup.
        if (OdPanelSet2(od, &t, &ps) != 0) return fail_with_last_error(r, "no panel set named " + arg + " or belonging to it");
        r.fields["found by"] = "tag";
    }
    r.fields["name"] = field(ps.PanelName, 8);
    r.fields["attributes"] = json::array({ps.Attr0, ps.Attr1, ps.Attr3});
    r.fields["data"] = text_of(ps.PanelData, sizeof ps.PanelData);
    return 0;
}

void window_fields(Report& r, const _OdtWndFullInf& w) {
    const _OdtWndStatic& s = w.WndStatic;
    // The record counts windows from 0 while the command line counts from 1: a stored 0 is shown
    // as 1, the number that the window command accepts.
    r.fields["window index"] = w.WndIndex + 1;
    r.fields["name"] = text_of(w.TagInf, 16);
    r.fields["flags"] = hexnum(s.WndFlags, 2);
    r.fields["trend window"] = (s.WndFlags & OD_WND_TREND) != 0;
    // TrendIndex is reported only when the trend flag is set; for other windows the field is null,
    // so that a leftover number is not taken for a group.
    r.fields["trend group"] = s.WndFlags & OD_WND_TREND ? json(s.TrendIndex) : json(nullptr);
    r.fields["parent window"] = s.ParentWndIndex ? json(s.ParentWndIndex) : json(nullptr);
    r.fields["access mask"] = hexnum(s.WndAclMask, 4);
}

// Three kinds of argument, told apart by the first character, fill the same record w: an index, a
// panel element, or a window name. Everything after the branches works from w alone.
int window(Report& r, const std::string& arg) {
    if (!ensure_open(r)) return 1;
    _OdtWndFullInf w;
    std::memset(&w, 0, sizeof w);
    if (numeric(arg)) {
        long n = 0;
        if (!number_arg(r, arg, "a window index", 1, 65535, &n)) return kExitUsage;
        if (OdWndFullInfIdx(od, static_cast<unsigned short>(n), &w) != 0) return fail_with_last_error(r, "no window " + arg);
    } else if (arg[0] == '%' || arg[0] == '.') {
        _OdtTagPlant t = tag_of(arg);
        if (OdWndFullInf(od, &t, &w) != 0) return fail_with_last_error(r, "no window of panel " + arg);
    } else {
        bool found = false;
        // No lookup by name is used here, so the windows are read in turn until one matches.
        // Testing !found before the call matters: after a match the next read would overwrite w.
        // The scan also ends at the first index the library refuses.
        for (unsigned short i = 1; i < 65535 && !found && OdWndFullInfIdx(od, i, &w) == 0; ++i)
            found = text_of(w.TagInf, 16) == arg;
        if (!found) return fail_with_last_error(r, "no window named " + arg);
    }
    window_fields(r, w);
    // The parameters are looked up by the name in the record found, not by arg, which may have
    // been an index.
    _OdtTagPlant g = tag_of(text_of(w.TagInf, 16));
    _OdtWndParam p;
    // A window without graphic parameters is not an error: the field becomes null and the command
    // still returns 0.
    if (OdWndParam(od, &g, &p) == 0) {
        r.fields["graphic parameters"] = text_of(p.Data, sizeof p.Data);
        std::string bytes;
        // The text above stops at the first NUL, so the whole block is also given in hexadecimal,
        // two digits a byte: 0x0A becomes "0A".
        for (uint8_t b : p.Data) {
            char two[4];
            std::snprintf(two, sizeof two, "%02X", b);
            bytes += two;
        }
        r.fields["parameter bytes"] = bytes;
    } else {
        r.fields["graphic parameters"] = nullptr;
    }
    return 0;
}

// ---- colours, units, marks ------------------------------------------------------------------

int colors(Report& r, const std::string& project) {
    if (!ensure_open(r)) return 1;
    const char* pjt = project_or_null(project);
    if (!project.empty()) r.fields["project"] = project;
    using Fn = int (*)(_Kelt*, const char*, short);
    // The three functions share one signature, so one loop serves them all; index k gives the
    // table numbered k + 1.
    const Fn tables[] = {OdMpColor1, OdMpColor2, OdMpColor3};
    for (int k = 0; k < 3; ++k) {
        Table& t = r.table("colour table " + std::to_string(k + 1), {"entry", "value", "rgb"});
        // A stored -1 reads like a failure: the table ends where the library says the entry is out of range.
        for (short i = 0; i < 4096; ++i) {
            const int v = tables[k](od, pjt, i);
            if (v == -1) break;
            char rgb[8];
            // Only the low 24 bits go into the rgb column: 0x01FF8000 gives "#FF8000", while the
            // value column keeps all eight digits. The result is seven characters and a NUL,
            // exactly the buffer's size.
            std::snprintf(rgb, sizeof rgb, "#%06X", static_cast<unsigned>(v) & 0xFFFFFFu);
            t.rows.push_back({i, hexnum(static_cast<uint32_t>(v), 8), rgb});
        }
    }
    return 0;
}

int units(Report& r, const std::string& project) {
    if (!ensure_open(r)) return 1;
    const char* pjt = project_or_null(project);
    if (!project.empty()) r.fields["project"] = project;
    Table& t = r.table("engineering units", {"number", "unit"});
    _OdtEngUnit u;
    // Units are numbered from 0 and marks, below, from 1. Each list ends at the first number the
    // library refuses, and the bounds stop the counters before they wrap. The project applies to
    // the units only, as OdOpeMark takes none.
    for (unsigned short i = 0; i < 65535 && OdMpEngUnit(od, pjt, i, &u) == 0; ++i) t.rows.push_back({i, field(u.Unit, 8)});
    Table& m = r.table("operation marks", {"number", "mark"});
    _OdtOpeMark mk;
    for (short i = 1; i < 32767 && OdOpeMark(od, i, &mk) == 0; ++i) m.rows.push_back({i, text_of(mk.Data, 16)});
    return 0;
}

// ---- trends ---------------------------------------------------------------------------------

int trend(Report& r, const std::string& arg) {
    if (!ensure_open(r)) return 1;
    _OdtTrAssign g;
    // 0 means that no group number is known; numbers typed by the user start at 1, so the two
    // cannot be confused.
    unsigned group = 0;
    if (numeric(arg)) {
        long n = 0;
        if (!number_arg(r, arg, "a trend-group number", 1, 65535, &n)) return kExitUsage;
        group = static_cast<unsigned>(n);
        if (OdTrAcqAssign(od, group, &g) != 0) return fail_with_last_error(r, "no trend group " + arg);
    } else {
        _OdtTagPlant t = tag_of(arg);
        if (OdTrAssign(od, &t, &g) != 0) return fail_with_last_error(r, "no trend group for " + arg);
        r.fields["panel"] = arg;
        _OdtWndFullInf w;
        // The tag is built afresh before each call that takes its address, so each lookup starts
        // from the typed name whatever the previous call left in t.
        t = tag_of(arg);
        // Only a window with the trend flag yields a group number. For other arguments group stays
        // 0, and the entries already in g are still listed.
        if (OdWndFullInf(od, &t, &w) == 0 && (w.WndStatic.WndFlags & OD_WND_TREND)) {
            group = w.WndStatic.TrendIndex;
            r.fields["window"] = text_of(w.TagInf, 16);
            _OdtTrDspAssign d;
            t = tag_of(arg);
            if (OdTrDspAssign(od, &t, &d) == 0) r.fields["display"] = text_of(d.Data, sizeof d.Data);
        }
    }
    if (group) {
        r.fields["group"] = group;
        _OdtTrDspAssign d;
        // A display found by tag above is kept; the lookup by group number only fills in when that
        // one gave nothing, or when the user typed a number.
        if (!r.fields.contains("display") && OdTrDspAssignIdx(od, group, &d) == 0)
            r.fields["display"] = text_of(d.Data, sizeof d.Data);
    }
    Table& t = r.table("entries", {"entry", "tag", "item"});
    for (int e = 0; e < OD_TREND_ENTRIES; ++e) {
        // An empty slot is skipped but the numbering is kept: with slots 0 and 2 filled, the rows
        // are entries 1 and 3.
        if (!g.Entry[e][0]) continue;
        // Each entry holds the tag in its first 16 bytes and the item in the next 8, neither
        // necessarily ending in a NUL, hence the explicit lengths.
        t.rows.push_back({e + 1, text_of(g.Entry[e], 16), text_of(g.Entry[e] + 16, 8)});
    }
    // The definitions do not depend on the group asked for; they are listed from 1 up to the first
    // number refused.
    Table& defs = r.table("trend definitions", {"number", "definition"});
    _OdtTrDef def;
    for (int i = 1; i < 4096 && OdTrDef(od, i, &def) == 0; ++i) defs.rows.push_back({i, text_of(def.Data, 32)});
    return 0;
}

// ---- keys and consoles ----------------------------------------------------------------------

int keys(Report& r, int console) {
    if (!ensure_open(r)) return 1;
    // 0 is the default and means that no console was named; the option's range check refuses a
    // typed 0.
    if (console > 0) {
        _OdtCRTInf c;
        if (OdCRTInf(od, console, &c) != 0) return fail_with_last_error(r, "no console " + std::to_string(console));
        r.fields["console"] = console;
        r.fields["console record"] = text_of(c.Data, sizeof c.Data);
    } else {
        Table& c = r.table("consoles", {"console", "record"});
        _OdtCRTInf rec;
        for (int i = 1; i < 256 && OdCRTInf(od, i, &rec) == 0; ++i) c.rows.push_back({i, text_of(rec.Data, sizeof rec.Data)});
    }
    // Function keys are engineered per station: every console of it has the same.
    Table& t = r.table("function keys", {"type", "number", "key", "action"});
    _OdtFuncKey k;
    // A refused number ends only the current type's list; the outer loop still goes on to the next
    // type.
    for (int type = 1; type <= 3; ++type)
        for (int i = 1; i < 1024 && OdFuncKey(od, type, i, &k) == 0; ++i)
            t.rows.push_back({type, i, text_of(k.Key, sizeof k.Key), text_of(k.Assign, sizeof k.Assign)});
    return 0;
}

// ---- the tag window index -------------------------------------------------------------------

int wndindex(Report& r, const std::string& tag) {
    if (!ensure_open(r)) return 1;
    if (!tag.empty()) {
        _OdtTagPlant t = tag_of(tag);
        _OdtTagWndIndex e;
        std::memset(&e, 0, sizeof e);
        // A tag that is not registered is an answer and not a failure: the report says so and the
        // exit code is 0. The name shown is the one in t, already cut to the field's width.
        if (OdGetTagWndIndex(od, &t, &e) != 0) {
            r.fields["tag"] = field(t.TagName, 16);
            r.fields["registered"] = false;
            return 0;
        }
        r.fields["tag"] = field(e.TagName, 16);
        r.fields["registered"] = true;
        r.fields["window 1"] = e.WndIndex1;
        r.fields["window 2"] = e.WndIndex2;
        return 0;
    }
    // The whole table, read in place under the general semaphore that guards it, through the
    // checked accessor: a damaged table is shown as far as it lies inside segment 4.
    _OdiSemLock(__FILE__, __LINE__);
    // Two steps lead to the table: the pointer block at the start of the segment gives its offset,
    // and an offset of 0 means there is none. A null from any step falls through to the empty
    // answer below.
    const auto* blk = static_cast<const _OdtShm4PtrBlk*>(OdiShmRange(4, 0, sizeof(_OdtShm4PtrBlk)));
    const uint32_t off = blk ? blk->TagWinIdxOff : 0;
    const auto* t = off ? static_cast<const _OdtTagWndTable*>(OdiShmRange(4, off, sizeof(_OdtTagWndTable))) : nullptr;
    if (!t) {
        // Each way out after the lock has to release the semaphore, this early return as well as
        // the end of the listing.
        OdiSemFree();
        r.fields["capacity"] = 0;
        return 0;
    }
    r.fields["capacity"] = t->Capacity;
    r.fields["used"] = t->Used;
    Table& tab = r.table("entries", {"slot", "tag", "window 1", "window 2", "next"});
    // Both counts come from shared memory, so the smaller one limits the loop.
    for (int i = 0; i < t->Used && i < t->Capacity; ++i) {
        // EntryOff counts from the table's start, not the segment's. The sum is made in 64 bits
        // because in 32 it could wrap: 0xFFFFFFF0 + 0x20 would become 0x10, an offset that looks
        // valid. The test below turns such a sum into a null instead.
        const uint64_t at = static_cast<uint64_t>(off) + t->EntryOff + sizeof(_OdtTagWndIndex) * static_cast<uint32_t>(i);
        const auto* e = at <= 0xFFFFFFFFu ? static_cast<const _OdtTagWndIndex*>(
                                                OdiShmRange(4, static_cast<uint32_t>(at), sizeof(_OdtTagWndIndex)))
                                          : nullptr;
        // Leaves the loop, not the function, so the rows read so far stay in the report and the
        // semaphore is still released.
        if (!e) break;
        // The slot is the entry's index from 0. The row is built while the semaphore is held,
        // since e points into the shared table itself.
        tab.rows.push_back({i, field(e->TagName, 16), e->WndIndex1, e->WndIndex2, e->NextIndex});
    }
    OdiSemFree();
    return 0;
}

int wndindex_set(Report& r, const std::string& tag, int w1, int w2) {
    if (!ensure_open(r)) return 1;
    _OdtTagWndIndex e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.TagName, tag.data(), std::min(tag.size(), sizeof e.TagName));
    // The casts lose nothing as long as the values are within 0..32767, which the range checks on
    // the command's options ensure.
    e.WndIndex1 = static_cast<int16_t>(w1);
    e.WndIndex2 = static_cast<int16_t>(w2);
    if (OdSetTagWndIndex(od, 1, &e) != 0) return fail_with_last_error(r, "cannot register " + tag);
    // The entry is read back through the lookup, so the report shows what the index now returns
    // for the tag rather than the values typed.
    return wndindex(r, tag);
}

}  // namespace

// The option variables are static because the parser keeps references to them and the actions run
// after this function has returned; locals would be gone by then. It also lets the lambdas use
// them without a capture. Their initial empty strings and zeros are what the commands see when an
// optional argument is left out.
KELT_COMMANDS(add_display_commands) {
    static std::string class_arg, class_pjt, panel_arg, window_arg, color_pjt, unit_pjt, trend_arg, index_tag, set_tag;
    static int console = 0, set_w1 = 0, set_w2 = 0;
    CLI::App* c = cli.add("class", "plant classes, or one class (by name or number) with its parents",
                          [](Report& r) { return classes(r, class_arg, class_pjt); });
    c->add_option("CLASS", class_arg, "class name (a pseudo name \"%...S<dd><ss>\" is qualified) or plant number");
    c->add_option("--project", class_pjt, "two-character project identifier (default: the current project)");
    CLI::App* p = cli.add("panel", "a panel set, by its name or by the tag it belongs to",
                          [](Report& r) { return panel(r, panel_arg); });
    p->add_option("NAME", panel_arg, "panel-set name or tag name")->required();
    CLI::App* w = cli.add("window", "a window's records and its graphic file's parameter block",
                          [](Report& r) { return window(r, window_arg); });
    w->add_option("WINDOW", window_arg, "window index (from 1), window name or panel element (%GR0001)")->required();
    CLI::App* col = cli.add("colors", "the three colour tables", [](Report& r) { return colors(r, color_pjt); });
    col->add_option("--project", color_pjt, "two-character project identifier");
    CLI::App* u = cli.add("units", "engineering units and operation marks", [](Report& r) { return units(r, unit_pjt); });
    u->add_option("--project", unit_pjt, "two-character project identifier (units only)");
    CLI::App* t = cli.add("trend", "a trend group's entries and display assignment, with the trend definitions",
                          [](Report& r) { return trend(r, trend_arg); });
    // Taken as text and not as a number, because the same position accepts an element name;
    // trend() decides which it is and checks the range itself.
    t->add_option("GROUP", trend_arg, "trend-group number, trend-group element (%TG0001) or trend window (%GR0007)")->required();
    CLI::App* k = cli.add("keys", "function keys, with the consoles' records", [](Report& r) { return keys(r, console); });
    k->add_option("CONSOLE", console, "console number 1..65535: its record")->check(CLI::Range(1, 65535));
    CLI::App* x = cli.add("wndindex", "the tag window index, or one tag's entry",
                          [](Report& r) { return wndindex(r, index_tag); });
    x->add_option("TAG", index_tag, "tag name");
    CLI::App* xs = cli.add("wndindex-set", "registers a tag's two window numbers in the tag window index",
                           [](Report& r) { return wndindex_set(r, set_tag, set_w1, set_w2); });
    xs->add_option("TAG", set_tag, "tag name")->required();
    // The upper limit is that of the 16-bit fields the number is stored in, so widening it here
    // would let wndindex_set cut values.
    xs->add_option("WINDOW1", set_w1, "first window number 0..32767")->required()->check(CLI::Range(0, 32767));
    xs->add_option("WINDOW2", set_w2, "second window number 0..32767")->required()->check(CLI::Range(0, 32767));
}

}  // namespace kelt
