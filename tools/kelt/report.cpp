#include "report.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <stdexcept>

namespace kelt {

namespace {

// The marker of a value shown differently to people and to scripts: {kShown: [value, text]}.
// Its key begins with a control character, which no label or record text keeps (both are
// made printable before they are keyed).
const char* const kShown = "\x01shown";

bool is_shown(const json& v) { return v.is_object() && v.size() == 1 && v.contains(kShown); }

std::string text_of(const json& v) {
    // Strings are taken as they are, since dump() would put them in quotes; numbers, booleans and
    // arrays are shown in their JSON form.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "-";
    return v.dump();
}

void put_escape(std::string& out, unsigned char c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", c);
    out += b;
}

// Length of the UTF-8 sequence at s[i] (1 to 4), or 0 when it is not one: a lead byte with its
// continuation bytes, neither overlong nor a surrogate nor beyond U+10FFFF.
size_t utf8_length(const std::string& s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms and F5 upwards lies beyond U+10FFFF, so they count
    // as no lead byte at all.
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // A sequence cut off by the end of the string is refused before its continuation bytes are
    // read.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && at(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && at(i + 1) >= 0xA0) return 0;  // surrogate
    if (c == 0xF0 && at(i + 1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && at(i + 1) >= 0x90) return 0;  // beyond U+10FFFF
    return n;
}

// A copy of `v` whose every string and key is printable(), with each shown() value in the form
// for its reader (the text form when `controls`, that is for people).
json cleaned(const json& v, bool controls) {
    if (is_shown(v)) return cleaned(v[kShown][controls ? 1 : 0], controls);
    if (v.is_string()) return printable(v.get<std::string>(), controls);
    if (v.is_array()) {
        json a = json::array();
        for (const json& e : v) a.push_back(cleaned(e, controls));
        return a;
    }
    if (v.is_object()) {
        json o = json::object();
        for (auto it = v.begin(); it != v.end(); ++it) o[printable(it.key(), controls)] = cleaned(it.value(), controls);
        return o;
    }
    return v;
}

}  // namespace

std::string printable(const std::string& s, bool controls) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8_length(s, i);
        // C1 controls (U+0080 to U+009F) drive some terminals as the C0 ones do.
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        // Only one byte is escaped before the scan resumes, so a broken sequence does not swallow
        // the good text after it: E2 followed by "(" gives "\xE2(". A C1 control takes two rounds:
        // for C2 85 the first byte is escaped here, then 85 stands alone, is not UTF-8 and is
        // escaped too.
        if (n == 0 || (controls && (c < 0x20 || c == 0x7F || c1))) {
            put_escape(out, c);
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

std::string field(const char* p, size_t n) {
    std::string out;
    // A name that fills its field has no NUL, so the width has to end the loop as well.
    for (size_t i = 0; i < n && p[i]; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c >= 0x7F)
            put_escape(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string hex(uint64_t v, int width) {
    char buf[32];
    // The width counts the digits without the prefix: hex(0x1F, 4) gives "0x001F". A longer value
    // is not cut.
    std::snprintf(buf, sizeof buf, "0x%0*llX", width, static_cast<unsigned long long>(v));
    return buf;
}

json Report::to_json() const {
    json all = json::object();
    std::set<std::string> keys;
    auto put = [&](const std::string& label, json v) {
        const std::string k = json_key(label);
        if (k.empty() || !keys.insert(k).second)
            throw std::logic_error("two fields of one answer have the JSON key \"" + k + "\" (" + label + ")");
        all[k] = std::move(v);
    };
    for (auto it = fields.begin(); it != fields.end(); ++it) put(printable(it.key(), false), cleaned(it.value(), false));
    for (const Table& t : tables) {
        json rows = json::array();
        for (const auto& r : t.rows) {
            json row = json::object();
            for (size_t i = 0; i < t.columns.size() && i < r.size(); ++i) {
                const std::string k = json_key(t.columns[i]);
                if (k.empty() || row.contains(k))
                    throw std::logic_error("two columns of " + t.title + " have the JSON key \"" + k + "\"");
                row[k] = cleaned(r[i], false);
            }
            rows.push_back(row);
        }
        put(t.key.empty() ? printable(t.title, false) : t.key, rows);
    }
    for (auto it = problem.begin(); it != problem.end(); ++it) put(it.key(), cleaned(it.value(), false));
    return all;
}

namespace {

void print_fields(const json& fields, std::FILE* out) {
    size_t key_width = 0;
    for (auto it = fields.begin(); it != fields.end(); ++it) key_width = std::max(key_width, it.key().size());
    for (auto it = fields.begin(); it != fields.end(); ++it)
        std::fprintf(out, "%-*s  %s\n", static_cast<int>(key_width), it.key().c_str(), text_of(it.value()).c_str());
}

}  // namespace

void Report::print(bool as_json, std::FILE* out, std::FILE* err) const {
    if (as_json) {
        std::fprintf(out, "%s\n", to_json().dump(2).c_str());
        return;
    }
    // Arguments and records may hold any bytes: what is printed is made fit first.
    const json fields = cleaned(this->fields, true);
    std::vector<Table> tables = this->tables;
    for (Table& t : tables) {
        t.title = printable(t.title, true);
        for (auto& r : t.rows)
            for (json& cell : r) cell = cleaned(cell, true);
    }
    print_fields(fields, out);
    for (const Table& t : tables) {
        std::fprintf(out, "\n%s\n", t.title.c_str());
        std::vector<size_t> w(t.columns.size());
        for (size_t i = 0; i < t.columns.size(); ++i) w[i] = t.columns[i].size();
        for (const auto& r : t.rows)
            for (size_t i = 0; i < r.size() && i < w.size(); ++i) w[i] = std::max(w[i], text_of(r[i]).size());
        auto line = [&](auto cell) {
            std::string s = " ";
            for (size_t i = 0; i < w.size(); ++i) {
                std::string c = cell(i);
                s += " " + c + std::string(w[i] - std::min(w[i], c.size()), ' ');
            }
            while (!s.empty() && s.back() == ' ') s.pop_back();
            std::fprintf(out, "%s\n", s.c_str());
        };
        line([&](size_t i) { return t.columns[i]; });
        line([&](size_t i) { return std::string(w[i], '-'); });
        for (const auto& r : t.rows) line([&](size_t i) { return i < r.size() ? text_of(r[i]) : std::string(); });
        if (t.rows.empty()) std::fprintf(out, "  (none)\n");
    }
    if (problem.empty()) return;
    std::fflush(out);
    const json p = cleaned(problem, true);
    if (p.contains("error")) std::fprintf(err, "kelt: %s\n", text_of(p["error"]).c_str());
    for (auto it = p.begin(); it != p.end(); ++it)
        if (it.key() != "error") std::fprintf(err, "  %s: %s\n", it.key().c_str(), text_of(it.value()).c_str());
}

std::string json_key(const std::string& label) {
    std::string k;
    bool gap = false;
    for (char c : label) {
        if (c == '(' || c == ',') break;
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!word) {
            gap = !k.empty();
            continue;
        }
        if (gap) k += '_';
        gap = false;
        k += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return k;
}

json shown(json value, std::string text) {
    json o = json::object();
    o[kShown] = json::array({std::move(value), std::move(text)});
    return o;
}

json hexnum(uint64_t v, int width) { return shown(v, hex(v, width)); }

json iso_time(int64_t seconds) {
    if (seconds == 0) return nullptr;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#if defined(_WIN32)
    if (gmtime_s(&tm, &t) != 0) return seconds;
#else
    if (!gmtime_r(&t, &tm)) return seconds;
#endif
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

void explain_open_failure(Report& r, const OpenFailure& f) {
    r.status = kExitNoDatabase;
    const bool missing = f.code == 2, refused = f.code == 5;
    if (!f.config_exists)
        r.problem["error"] = "the database is not open: no configuration file " + f.config;
    else if (missing)
        r.problem["error"] = "the database is not open: none is published under the object prefix \"" + f.prefix + "\"";
    else if (refused)
        r.problem["error"] = "the database is not open: its objects refuse this account";
    else
        r.problem["error"] = "the database is not open";
    r.problem["configuration"] = f.config + (f.config_exists ? "" : " (missing)");
    r.problem["object prefix"] = f.prefix.empty() ? std::string("(none: ZQ_IPC_PREFIX is not set)") : f.prefix;
    r.problem["code"] = hexnum(f.code, 8);
    r.problem["message"] = f.message;
    if (!f.config_exists) {
        r.problem["hint"] = "set ZQ_TOP to the product's top directory (or ZQ_CONFIG to its configuration file); "
                            "`ZQHVarp build` makes one";
    } else if (missing) {
        r.problem["hint"] = "the objects are missing: run `ZQHVarp publish DIR` (or `ZQHVarp serve DIR`), or set "
                            "ZQ_IPC_PREFIX to the prefix the database was published under";
    } else if (refused) {
        r.problem["station group"] = f.group.empty() ? std::string("(none set: [COMMON] IpcGroup)") : f.group;
        r.problem["hint"] = !f.group.empty() ? "this account is not in the station group " + f.group +
                                                   ": add it to that group (and log in again), or run kelt as a member"
                                             : "the objects belong to another account: run kelt as that account";
    }
}

int usage_error(Report& r, const std::string& what) {
    r.problem["error"] = what;
    r.status = kExitUsage;
    return kExitUsage;
}

int query_error(Report& r, const std::string& what) {
    r.problem["error"] = what;
    return kExitFailed;
}


std::string item_type_name(uint8_t t) {
    switch (t) {
    case 0: return "-";
    case 12: return "int16";
    case 16: return "uint16";
    case 20: return "int32";
    case 24: return "uint32";
    case 28: return "float32";
    case 32: return "float64";
    case 60: return "label";
    // A code without a name is shown as its number, so 13 gives "13".
    default: return std::to_string(t);
    }
}

}  // namespace kelt
