#include "report.h"

#include <algorithm>
#include <cstring>

namespace kelt {

namespace {
std::string text_of(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "-";
    return v.dump();
}
}  // namespace

std::string field(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

std::string hex(uint64_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", width, static_cast<unsigned long long>(v));
    return buf;
}

void Report::print(bool as_json, std::FILE* out) const {
    if (as_json) {
        json all = fields;
        for (const Table& t : tables) {
            json rows = json::array();
            for (const auto& r : t.rows) {
                json row = json::object();
                for (size_t i = 0; i < t.columns.size() && i < r.size(); ++i) row[t.columns[i]] = r[i];
                rows.push_back(row);
            }
            all[t.title] = rows;
        }
        std::fprintf(out, "%s\n", all.dump(2).c_str());
        return;
    }
    size_t key_width = 0;
    for (auto it = fields.begin(); it != fields.end(); ++it) key_width = std::max(key_width, it.key().size());
    for (auto it = fields.begin(); it != fields.end(); ++it)
        std::fprintf(out, "%-*s  %s\n", static_cast<int>(key_width), it.key().c_str(), text_of(it.value()).c_str());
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
}

}  // namespace kelt
