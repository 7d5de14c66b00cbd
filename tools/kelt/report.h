// What a kelt command answers: named fields and tables, printed as aligned text for people or
// as one JSON object for scripts.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace kelt {

using json = nlohmann::ordered_json;

struct Table {
    std::string title;
    std::vector<std::string> columns;
    std::vector<std::vector<json>> rows;
};

struct Report {
    json fields = json::object();
    std::vector<Table> tables;

    Table& table(std::string title, std::vector<std::string> columns) {
        tables.push_back(Table{std::move(title), std::move(columns), {}});
        return tables.back();
    }
    void print(bool as_json, std::FILE* out = stdout) const;
};

// A fixed-width character field of a record as text (up to its first NUL). Such text is meant
// to be printable ASCII; every other byte (a control character, a byte of a damaged record) is
// shown as \xNN, so what another process wrote can neither drive the terminal nor break the
// JSON output.
std::string field(const char* p, size_t n);
// `s` made fit to print: bytes that are not UTF-8 as \xNN, and with `controls` also the control
// characters (the JSON output escapes those itself).
std::string printable(const std::string& s, bool controls);
std::string hex(uint64_t v, int width = 0);
// The name of a data item's value type (the DataType / RawType codes of the item records).
std::string item_type_name(uint8_t t);

}  // namespace kelt
