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

// A fixed-width character field of a record as text (up to its first NUL).
std::string field(const char* p, size_t n);
std::string hex(uint64_t v, int width = 0);

}  // namespace kelt
