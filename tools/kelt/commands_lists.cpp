// kelt commands of tag lists: `list` (the tags of one element type of a station, a page at a
// time, continued from the element number the previous page returned).
//
// Everything goes through the library's exported queries, as a program of the station would.
#include <cstring>
#include <optional>

#include "commands.h"
#include "items.h"
#include "search.h"
#include "station.h"

namespace kelt {
namespace {

constexpr int kEntry = static_cast<int>(sizeof(_OdtTagList2));

std::optional<long> number_of(const std::string& s) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 0);
    if (s.empty() || *end) return std::nullopt;
    return v;
}

// A station (or area) by name or number.
bool station_of(Report& r, const std::string& arg, _OdtStnArea* sa) {
    *sa = _OdtStnArea{0, 0, 0};
    if (std::optional<long> n = number_of(arg); n && *n > 0 && *n <= 0xFFFF) {
        sa->StnNo = static_cast<uint16_t>(*n);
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
        r.fields["error"] = "an element type has one or two characters (AI, Y, WB, ...)";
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
    r.fields["error"] = "station has no element type " + type;
    return false;
}

int list_cmd(Report& r, const std::string& stn, const std::string& type, int from, int per_page, bool all) {
    if (!ensure_open(r)) return 1;
    if (from < 0 || from > 65535 || per_page < 1 || per_page > 4096) {
        r.fields["error"] = "--from is 0..65535, --page 1..4096";
        return 2;
    }
    _OdtStnArea sa;
    if (!station_of(r, stn, &sa)) return 1;
    _OdtElemInf et;
    if (!type_of(r, sa, type, &et)) return 1;
    r.fields["station"] = hex(sa.StnNo, 4);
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

}  // namespace

KELT_COMMANDS(add_list_commands) {
    static std::string stn, type;
    static int from = 0, per_page = 16;
    static bool all = false;
    CLI::App* l = cli.add("list", "the tags of one element type of a station, a page at a time (`next` continues it)",
                          [](Report& r) { return list_cmd(r, stn, type, from, per_page, all); });
    l->add_option("STATION", stn, "station name or number")->required();
    l->add_option("TYPE", type, "element type (AI, Y, WB, ...)")->required();
    l->add_option("--from", from, "the element number to start from (the `next` of the previous page)");
    l->add_option("--page", per_page, "entries per page (default 16)");
    l->add_flag("--all", all, "follow the continuation to the end");
}

}  // namespace kelt
