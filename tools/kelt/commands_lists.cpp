// kelt commands of tag lists and batch item reads: `list` (the tags of one element type of a
// station, a page at a time, continued from the element number the previous page returned),
// `faceplate` (every data item of a tag with what the current user may do with it, its unit,
// comment and menu) and `tuning` (the tuning list of a tag).
//
// Everything goes through the library's exported queries, as a program of the station would.
#include <cstring>
#include <optional>

#include "commands.h"
#include "items.h"
#include "search.h"
#include "security.h"
#include "station.h"
#include "zqc.h"

namespace kelt {
namespace {

constexpr int kEntry = static_cast<int>(sizeof(_OdtTagList2));

// A station (or area) by name or number (names begin with a letter).
bool station_of(Report& r, const std::string& arg, _OdtStnArea* sa) {
    *sa = _OdtStnArea{0, 0, 0};
    if (!arg.empty() && arg[0] >= '0' && arg[0] <= '9') {
        long n = 0;
        if (!number_arg(r, arg, "a station number", 1, 0xFFFF, &n)) return false;
        sa->StnNo = static_cast<uint16_t>(n);
        return true;
    }
    _OdtNames name;
    std::memset(&name, 0, sizeof name);
    std::memcpy(name.Name, arg.data(), std::min(arg.size(), sizeof name.Name));
    if (OdStnNo(od, &name, sa) != 0) {
        fail_with_last_error(r, "no station or area " + arg);
        return false;
    }
    return true;
}

// The element type `type` among the station's, as OdElemInf gives them.
bool type_of(Report& r, const _OdtStnArea& sa, const std::string& type, _OdtElemInf* out) {
    std::string t = type;
    if (!t.empty() && (t[0] == '%' || t[0] == '.')) t.erase(0, 1);
    if (t.empty() || t.size() > 2) {
        usage_error(r, "an element type has one or two characters (AI, Y, WB, ...)");
        return false;
    }
    t.resize(2, '\0');
    std::vector<_OdtElemInf> list(16);
    _OdtStnArea q = sa;
    if (OdElemInf(od, &q, list.data(), static_cast<int>(list.size() * sizeof list[0])) != 0) {
        fail_with_last_error(r, "no element types");
        return false;
    }
    for (const _OdtElemInf& e : list) {
        // One-letter types are stored with a blank or a zero second character.
        const char second = e.Name[1] == ' ' ? '\0' : e.Name[1];
        if (e.Name[0] == t[0] && second == t[1]) {
            *out = e;
            return true;
        }
    }
    r.problem["error"] = "station " + hex(sa.StnNo, 4) + " has no element type " + type;
    return false;
}

int list_cmd(Report& r, const std::string& stn, const std::string& type, int from, int per_page, bool all) {
    if (!ensure_open(r)) return 1;
    _OdtStnArea sa;
    if (!station_of(r, stn, &sa)) return 1;
    _OdtElemInf et;
    if (!type_of(r, sa, type, &et)) return 1;
    r.fields["station"] = hexnum(sa.StnNo, 4);
    if (sa.AreaNo) r.fields["area"] = sa.AreaNo;
    r.fields["type"] = field(et.Name, 2);
    r.fields["from"] = from;
    // Bytes 16-39 of a tag record hold its comment text.
    Table& t = r.table("tags", {"name", "element", "comment"});
    std::vector<_OdtTagList2> page(static_cast<size_t>(per_page));
    int sno = from;
    int pages = 0;
    do {
        if (OdTagList3(od, &sa, &et, page.data(), &sno, per_page * kEntry) != 0) {
            if (pages) break;  // a start number past the last tag
            return fail_with_last_error(r, "OdTagList3 refused the list");
        }
        ++pages;
        for (const _OdtTagList2& e : page) {
            if (!e.TagName[0]) continue;
            t.rows.push_back({field(e.TagName, 16), field(e.ElemName, 16), field(reinterpret_cast<const char*>(e.Attr16), 24)});
        }
    } while (all && sno >= 0);
    r.fields["pages"] = pages;
    r.fields["next"] = sno >= 0 ? json(sno) : json(nullptr);
    return 0;
}

_OdtTagPlant tag_of(const std::string& name) {
    _OdtTagPlant tp;
    std::memset(&tp, 0, sizeof tp);
    std::memcpy(tp.TagName, name.data(), std::min<size_t>(name.size(), sizeof tp.TagName));
    return tp;
}

// The access ID to read the levels with: the one given, or the current user's on console `crt`
// (0 when the console has none).
bool access_id(Report& r, int given, int crt, int* aid) {
    if (given >= 0) {
        *aid = given;
        r.fields["access ID"] = given;
        return true;
    }
    r.fields["console"] = crt;
    if (OdGetAcsID(od, crt, nullptr, aid) != 0) {
        // A database without that console (or without consoles at all) still has its items:
        // they are shown for access ID 0, and why.
        _ZQCErrorInfo e;
        std::memset(&e, 0, sizeof e);
        ZQCGetError(&e);
        *aid = 0;
        r.fields["access ID"] = 0;
        r.fields["user"] = "none on console " + std::to_string(crt) + " (" + field(e.Text, sizeof e.Text) + "); --aid chooses one";
        return true;
    }
    r.fields["access ID"] = *aid;
    return true;
}

json access_text(uint8_t code) {
    if (code == 255) return "no access tables (SYSEC) in the database";
    return code;
}

// The entries of an item's menu: its block count from the dictionary (current project), then
// exactly that many blocks.
json menu_of(const std::string& tag, uint16_t inst_no, const char* item8) {
    _OdtNames n;
    std::memset(&n, 0, sizeof n);
    std::memcpy(n.Name, item8, 8);
    _OdtItemZolv z;
    if (OdItemZolv(od, inst_no, &n, &z) != 0) return nullptr;
    uint16_t blocks = 0;
    std::memcpy(&blocks, z.Item40 + 2, 2);
    if (blocks == 0) return nullptr;
    std::vector<_OdtItemMenu> out(static_cast<size_t>(blocks) * 16);
    _OdtTagPlant tp = tag_of(tag);
    const int k = OdItemMenu(od, &tp, &n, out.data());
    if (k <= 0) return nullptr;
    std::string s;
    for (int i = 0; i < k && i < static_cast<int>(out.size()); ++i) {
        std::string e = field(reinterpret_cast<const char*>(out[static_cast<size_t>(i)].Entry), 32);
        if (e.empty()) continue;
        if (!s.empty()) s += " ";
        s += e;
    }
    return s;
}

int faceplate_cmd(Report& r, const std::string& tag, int given_aid, int crt) {
    if (!ensure_open(r)) return 1;
    int aid = 0;
    if (!access_id(r, given_aid, crt, &aid)) return 1;
    _OdtTagPlant tp = tag_of(tag);
    _OdtTagInf inf;
    if (OdTagInf(od, 1, &tp, &inf, sizeof inf) != 0 || inf.ErrCode) return fail_for_tag(r, tag, "no tag " + tag);
    const auto* rec = reinterpret_cast<const _OdtTagRec*>(&inf);
    std::vector<_OdtItemAll> items(OD_ITEM_ALL_MAX);
    tp = tag_of(tag);
    std::memset(items.data(), 0, items.size() * sizeof items[0]);
    if (OdItemAll(od, aid, &tp, OD_ITEM_ALL_MAX, items.data(), static_cast<int>(items.size() * sizeof items[0])) != 0)
        return fail_for_tag(r, tag, "no data items for " + tag);
    r.fields["tag"] = tag;
    r.fields["instrument"] = rec->InstNo;
    tp = tag_of(tag);
    _OdtInstStat st;
    if (OdInstStat(od, &tp, &st) == 0) r.fields["status"] = field(reinterpret_cast<const char*>(st.Bytes), 80);
    Table& t = r.table("items", {"item", "type", "decimals", "access", "unit", "comment", "menu"});
    for (const _OdtItemAll& e : items) {
        if (!e.ItemName[0]) break;
        t.rows.push_back({field(e.ItemName, 8), item_type_name(e.DataType), e.Decimals, access_text(e.AccessCode), field(e.EngUnit, 8),
                          field(e.ItemComment, 16), menu_of(tag, rec->InstNo, e.ItemName)});
    }
    return 0;
}

int tuning_cmd(Report& r, const std::string& tag, int given_aid, int crt) {
    if (!ensure_open(r)) return 1;
    int aid = 0;
    if (!access_id(r, given_aid, crt, &aid)) return 1;
    std::vector<_OdtItemTune> items(OD_ITEM_ALL_MAX);
    std::memset(items.data(), 0, items.size() * sizeof items[0]);
    _OdtTagPlant tp = tag_of(tag);
    if (OdTuning(od, aid, &tp, OD_ITEM_ALL_MAX, items.data(), static_cast<int>(items.size() * sizeof items[0])) != 0)
        return fail_for_tag(r, tag, "no tuning items for " + tag);
    r.fields["tag"] = tag;
    Table& t = r.table("tuning items", {"item", "type", "decimals", "access", "unit", "digits"});
    for (const _OdtItemTune& e : items) {
        if (!e.ItemName[0]) break;
        t.rows.push_back({field(e.ItemName, 8), item_type_name(e.DataType), e.Decimals, access_text(e.AccessCode), field(e.EngUnit, 8),
                          e.Item22[0]});
    }
    return 0;
}

}  // namespace

KELT_COMMANDS(add_faceplate_commands) {
    static std::string face_tag, tune_tag;
    static int aid = -1, crt = 1;
    CLI::App* f = cli.add("faceplate", "every data item of a tag: type, decimals, access level for the current user, unit, comment, menu",
                          [](Report& r) { return faceplate_cmd(r, face_tag, aid, crt); });
    f->add_option("TAG", face_tag, "the tag")->required();
    f->add_option("--aid", aid, "the access ID 0..15 (default: the current user's on the console)")
        ->check(CLI::Range(0, 15));
    f->add_option("--crt", crt, "the console 1..65535 whose user counts (default 1)")->check(CLI::Range(1, 65535));
    CLI::App* t = cli.add("tuning", "the tuning items of a tag: type, decimals, access level for the current user, unit",
                          [](Report& r) { return tuning_cmd(r, tune_tag, aid, crt); });
    t->add_option("TAG", tune_tag, "the tag")->required();
    t->add_option("--aid", aid, "the access ID 0..15 (default: the current user's on the console)")
        ->check(CLI::Range(0, 15));
    t->add_option("--crt", crt, "the console 1..65535 whose user counts (default 1)")->check(CLI::Range(1, 65535));
}

KELT_COMMANDS(add_list_commands) {
    static std::string stn, type;
    static int from = 0, per_page = 16;
    static bool all = false;
    CLI::App* l = cli.add("list", "the tags of one element type of a station, a page at a time (`next` continues it)",
                          [](Report& r) { return list_cmd(r, stn, type, from, per_page, all); });
    l->add_option("STATION", stn, "station name or number")->required();
    l->add_option("TYPE", type, "element type (AI, Y, WB, ...)")->required();
    l->add_option("--from", from, "the element number 0..65535 to start from (the `next` of the previous page)")
        ->check(CLI::Range(0, 65535));
    l->add_option("--page", per_page, "entries per page 1..4096 (default 16)")->check(CLI::Range(1, 4096));
    l->add_flag("--all", all, "follow the continuation to the end");
}

}  // namespace kelt
