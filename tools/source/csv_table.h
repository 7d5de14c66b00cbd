// CSV tables as spreadsheets export them: a header row naming the columns, then one row per
// record. Cells are separated by commas; a cell in double quotes may hold commas, line breaks and
// doubled quotes (""). A UTF-8 byte-order mark, CR LF line ends, blank lines and lines whose
// first character is "#" (comments) are accepted. Unquoted cells are trimmed of spaces and tabs.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "problems.h"

namespace ks {

struct CsvRow {
    int line = 0;  // line on which the row starts
    std::vector<std::string> cells;
};

struct CsvTable {
    std::string file;
    int header_line = 0;
    std::vector<std::string> header;
    std::vector<CsvRow> rows;

    // Index of a column (its first, when named twice), or -1.
    int column(const std::string& name) const;

    // Column name -> index, filled with `header`, so that a table of many columns is read in
    // linear time.
    std::unordered_map<std::string, int> index;
};

// Reads a table. Problems (an unterminated quote, a row with more or fewer cells than the
// header, an empty or repeated column name) go to `problems`; rows with the wrong number of
// cells are left out of the result.
CsvTable parse_csv(const std::string& text, const std::string& file, Problems& problems);

}  // namespace ks
