// kelt commands of the station model: the station list, one station's record decoded, a
// control area, the element types of a station or of the operator-station database, and the
// generation numbers.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "commands.h"
#include "station.h"

namespace kelt {
namespace {

// A station number given as decimal or 0x-hex, or nothing when `s` is not one. Station and
// area names begin with a letter, so a word of digits is always meant as a number.
std::optional<uint32_t> parse_number(const std::string& s) {
    if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (*end) return std::nullopt;
    return static_cast<uint32_t>(std::min<unsigned long>(v, 0x10000));
}

json station_number(uint16_t n) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "0x%04X (domain %u, station %u)", n, n >> 8, n & 0xFFu);
    return shown(n, buf);
}

std::string address(uint32_t a) {
    // Zero means no address. Otherwise the lowest byte is printed first, so 0x04030201 starts with
    // 1 and ends with 4.
    if (a == 0) return "-";
    char buf[32];
    // Held as inet_addr gives it: the four bytes in the order they are written.
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a & 0xFFu, (a >> 8) & 0xFFu, (a >> 16) & 0xFFu, a >> 24);
    return buf;
}

// The station (and area) a command names: a number, or a station or area name.
bool resolve(Report& r, const std::string& arg, _OdtStnArea* sa) {
    *sa = _OdtStnArea{0, 0, 0};
    if (std::optional<uint32_t> n = parse_number(arg)) {
        if (*n > 0xFFFF) {
            usage_error(r, "a station number is 0..65535 (0x0000..0xFFFF), not " + arg);
            return false;
        }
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

// The stations of the station list, from the library's own list queries.
std::vector<_OdtStnConf> station_list(const std::string& project) {
    std::vector<_OdtStnConf> list;
    if (project.empty()) {
        _OdtStnConf one;
        // There is no count to ask for: the index runs up from 0 until the library refuses one,
        // and that refusal ends the list.
        for (int i = 0; OdStnConf(od, i, &one, sizeof one) == 0; ++i) list.push_back(one);
        return list;
    }
    // The number written is not returned: unwritten entries keep a mark.
    std::vector<_OdtStnConf> out(4096);
    // Filling with 0xFF makes the mark the loop below looks for. It needs both the first name byte
    // and the number still at 0xFF, so an entry where only one of them has that value is still
    // listed.
    std::memset(out.data(), 0xFF, out.size() * sizeof out[0]);
    // A refused query returns the empty list, so the caller shows a table without rows and no
    // error.
    if (OdMpStnConf(od, project.c_str(), 0, out.data(), static_cast<int>(out.size() * sizeof out[0])) != 0) return list;
    for (const _OdtStnConf& c : out) {
        if (static_cast<uint8_t>(c.StnName[0]) == 0xFF && c.StnNo == 0xFFFF) break;
        list.push_back(c);
    }
    return list;
}

int stations(Report& r, const std::string& project) {
    if (!ensure_open(r)) return 1;
    if (!project.empty()) r.fields["project"] = project;
    Table& t = r.table("stations", {"n", "name", "number", "plant", "project", "addresses", "generation"});
    int n = 0;
    for (const _OdtStnConf& c : station_list(project)) {
        _OdtStnNo no{c.StnNo};
        _OdtStnInf inf;
        json plant = nullptr, pjt = nullptr, gen = nullptr, addrs = json::array();
        if (c.StnNo && OdStnInf(od, &no, &inf) == 0) {
            plant = field(inf.PlantName, 8);
            pjt = field(inf.PjtID, 2);
            gen = inf.GenNo;
            for (uint32_t a : inf.Addr)
                if (a) addrs.push_back(address(a));
        }
        t.rows.push_back({n++, field(c.StnName, 8), hexnum(c.StnNo, 4), plant, pjt, addrs, gen});
    }
    return 0;
}

int station(Report& r, const std::string& arg) {
    if (!ensure_open(r)) return 1;
    _OdtStnArea sa;
    if (!resolve(r, arg, &sa)) return 1;
    _OdtStnNo no{sa.StnNo};
    _OdtStnInf inf;
    if (OdStnInf(od, &no, &inf) != 0) return fail_with_last_error(r, "no station " + arg);
    if (sa.AreaNo) r.fields["found as area"] = sa.AreaNo;
    r.fields["name"] = field(inf.StnName, 8);
    r.fields["second name"] = field(inf.StnName2, 8);
    r.fields["plant"] = field(inf.PlantName, 8);
    r.fields["number"] = station_number(inf.StnNo);
    r.fields["number attributes"] = json::array({inf.StnAttr[0], inf.StnAttr[1]});
    r.fields["alternate number"] = inf.AltStnNo ? json(station_number(inf.AltStnNo)) : json(nullptr);
    r.fields["alternate attributes"] = json::array({inf.AltAttr[0], inf.AltAttr[1]});
    // Asked by its alternate number, the library shows that identity as the main one.
    if (parse_number(arg) && inf.AltStnNo) {
        _OdtStnInf as_is;
        if (OdStnInf2(od, &no, &as_is) == 0 && std::memcmp(as_is.StnName, inf.StnName, 8) == 0 &&
            as_is.StnNo == inf.AltStnNo)
            r.fields["found by"] = "alternate number";
    }
    json addrs = json::array();
    for (uint32_t a : inf.Addr) addrs.push_back(a ? json(address(a)) : json(nullptr));
    r.fields["addresses"] = addrs;
    r.fields["station code"] = hexnum(inf.StnCode, 8);
    r.fields["page flag"] = inf.PageFlag;
    r.fields["type map mode"] = inf.TypeMapMode;
    r.fields["generation"] = inf.GenNo;
    r.fields["project"] = field(inf.PjtID, 2);
    r.fields["project mark"] = field(inf.PjtMark, 2);
    r.fields["other project"] = inf.OtherPjt != 0;
    std::string sn = ".SN" + field(inf.StnName, 8);
    r.fields["tag file"] = OdStnPlant(od, sn.c_str()) == 0;
    r.fields["area count"] = inf.AreaCount;

    Table& t = r.table("areas", {"area", "name", "defined"});
    for (int a = 1; a <= inf.AreaCount && a <= 255; ++a) {
        _OdtStnArea q{inf.StnNo, static_cast<uint8_t>(a), 0};
        _OdtAreaInf area;
        if (OdAreaInf(od, &q, &area) == 0) {
            t.rows.push_back({a, field(area.AreaName, 8), true});
        } else {
            t.rows.push_back({a, nullptr, false});
        }
    }
    return 0;
}

int area(Report& r, const std::string& stn, int area_no) {
    if (!ensure_open(r)) return 1;
    _OdtStnArea sa;
    if (!resolve(r, stn, &sa)) return 1;
    sa.AreaNo = static_cast<uint8_t>(area_no);
    _OdtAreaInf inf;
    if (OdAreaInf(od, &sa, &inf) != 0) return fail_with_last_error(r, "no area " + std::to_string(area_no));
    r.fields["name"] = field(inf.AreaName, 8);
    r.fields["station"] = station_number(inf.StnNo);
    r.fields["area"] = inf.AreaNo;
    if (area_no == 0) r.fields["station attribute"] = inf._r8[7];
    r.fields["raw"] = [&] {
        std::string s;
        const auto* b = reinterpret_cast<const uint8_t*>(&inf);
        for (size_t i = 0; i < sizeof inf; ++i) {
            char h[4];
            std::snprintf(h, sizeof h, "%02X", b[i]);
            s += h;
        }
        return s;
    }();
    return 0;
}

int elements(Report& r, const std::string& stn) {
    if (!ensure_open(r)) return 1;
    _OdtStnArea sa{0, 0, 0};
    if (!stn.empty() && !resolve(r, stn, &sa)) return 1;
    std::vector<_OdtElemInf> out(sa.StnNo ? 16 : 256);
    if (OdElemInf(od, sa.StnNo ? &sa : nullptr, out.data(), static_cast<int>(out.size() * sizeof out[0])) != 0)
        return fail_with_last_error(r, "no element types");
    if (sa.StnNo) {
        r.fields["station"] = station_number(sa.StnNo);
        if (sa.AreaNo) r.fields["area"] = sa.AreaNo;
    } else {
        r.fields["of"] = "operator-station database";
    }
    Table& t = r.table("element types", {"slot", "type", "paged", "byte 3", "E1", "E2", "elements"});
    for (size_t i = 0; i < out.size(); ++i) {
        const _OdtElemInf& e = out[i];
        if (static_cast<unsigned char>(e.Name[0]) <= ' ') continue;
        t.rows.push_back({i, field(e.Name, 2), e.Paged, e.Byte3, e.E1, e.E2, e.Count});
    }
    return 0;
}

int gentime(Report& r, const std::string& stn) {
    if (!ensure_open(r)) return 1;
    _OdtStnArea sa{0, 0, 0};
    if (!stn.empty() && !resolve(r, stn, &sa)) return 1;
    int32_t gen = 0;
    if (OdFCSGenTime(od, sa.StnNo, &gen) != 0) return fail_with_last_error(r, "no generation number");
    r.fields[sa.StnNo ? "generation" : "highest generation"] = static_cast<uint32_t>(gen);
    if (sa.StnNo) {
        r.fields["station"] = station_number(sa.StnNo);
        return 0;
    }
    Table& t = r.table("stations", {"name", "number", "generation"});
    for (const _OdtStnConf& c : station_list("")) {
        int32_t g = 0;
        json v = c.StnNo && OdFCSGenTime(od, c.StnNo, &g) == 0 ? json(static_cast<uint32_t>(g)) : json(nullptr);
        t.rows.push_back({field(c.StnName, 8), hexnum(c.StnNo, 4), v});
    }
    return 0;
}

}  // namespace

KELT_COMMANDS(add_station_commands) {
    static std::string project, stn, elem_stn, gen_stn, area_stn;
    static int area_no = 0;
    CLI::App* s = cli.add("stations", "stations of the configuration (or of one project)",
                          [](Report& r) { return stations(r, project); });
    s->add_option("PROJECT", project, "two-character project identifier (default: the station list as it stands)");
    CLI::App* one = cli.add("station", "one station's record decoded, with its areas",
                            [](Report& r) { return station(r, stn); });
    one->add_option("STATION", stn, "station name, area name or number (decimal or 0x...; 0x8080 = this station)")
        ->required();
    CLI::App* a = cli.add("area", "a control area's record (area 0: the station summary)",
                          [](Report& r) { return area(r, area_stn, area_no); });
    a->add_option("STATION", area_stn, "station name or number")->required();
    a->add_option("AREA", area_no, "area number 0..255")->required()->check(CLI::Range(0, 255));
    CLI::App* e = cli.add("elements", "element types of a station's tag file, or of the operator-station database",
                          [](Report& r) { return elements(r, elem_stn); });
    e->add_option("STATION", elem_stn, "station or area name or number (default: the operator station)");
    CLI::App* g = cli.add("gentime", "generation number of a station, or the highest with every station's",
                          [](Report& r) { return gentime(r, gen_stn); });
    g->add_option("STATION", gen_stn, "station name or number (default: all)");
}

}  // namespace kelt
