// The CSV reader: a small state machine over the whole text, so that quoted cells can span
// lines and every row keeps the line it started on.
#include "csv_table.h"

namespace ks {

// The match is exact, case included. Callers test for -1 before they use the result as a cell
// index, as read_display_elements does for its optional "raw" column.
int CsvTable::column(const std::string& name) const {
    auto it = index.find(name);
    return it == index.end() ? -1 : it->second;
}

namespace {

// A string of blanks alone ends with b == e and gives an empty string; parse_csv relies on that to
// accept an opening quote after leading blanks.
std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// True for a row such as ",,", so a line of nothing but commas counts as blank too.
bool all_empty(const std::vector<std::string>& cells) {
    for (const std::string& c : cells)
        if (!c.empty()) return false;
    return true;
}

}  // namespace

CsvTable parse_csv(const std::string& input, const std::string& file, Problems& problems) {
    CsvTable table;
    table.file = file;

    std::string text = input;
    // The mark must go before the loop, or it would become part of the first column's name and
    // hide a "#" on the first line. The casts are needed where char is signed and 0xEF would
    // compare as a negative number.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.erase(0, 3);

    std::vector<CsvRow> raw;
    size_t i = 0;
    int line = 1;
    const size_t n = text.size();
    while (i < n) {
        // One record: starts at the beginning of a line.
        if (text[i] == '#') {  // comment line
            while (i < n && text[i] != '\n') ++i;
            if (i < n) ++i;
            ++line;
            continue;
        }
        CsvRow row;
        // Taken before any cell is read, because line breaks inside quotes advance `line` while
        // the row is still being read.
        row.line = line;
        std::string cell;
        bool quoted = false;     // the current cell began with a quote
        bool in_quotes = false;  // inside the quoted part
        bool after_quote = false;
        // Set once the record has been reported. It is still read to its end, so that the next one
        // starts in the right place, and then dropped.
        bool bad = false;
        for (;;) {
            if (i >= n) {
                if (in_quotes) {
                    problems.add(file, row.line, "", "a quoted cell is not closed before the end of the file");
                    bad = true;
                }
                break;
            }
            char c = text[i];
            // This test comes before the one for separators, so commas and line breaks inside
            // quotes are plain text.
            if (in_quotes) {
                if (c == '"') {
                    // Two quotes in a row stand for one: "a ""b""" in the file gives the cell a
                    // "b".
                    if (i + 1 < n && text[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                    } else {
                        in_quotes = false;
                        after_quote = true;
                        ++i;
                    }
                } else {
                    if (c == '\n') ++line;
                    cell += c;
                    ++i;
                }
                continue;
            }
            if (c == ',' || c == '\n' || c == '\r') {
                row.cells.push_back(quoted ? cell : trimmed(cell));
                cell.clear();
                quoted = after_quote = false;
                if (c == ',') {
                    ++i;
                    continue;
                }
                if (c == '\r') ++i;
                if (i < n && text[i] == '\n') ++i;
                ++line;
                // The last cell is already stored. Leaving by `break` would run the push after the
                // loop and add an empty cell to every row that ends in a line break.
                goto row_done;
            }
            // A quote opens a quoted cell only when nothing but blanks precedes it; in 5" pipe it
            // stays an ordinary character. Clearing the cell drops those blanks.
            if (c == '"' && !quoted && trimmed(cell).empty()) {
                quoted = in_quotes = true;
                cell.clear();
                ++i;
                continue;
            }
            if (after_quote) {
                if (c != ' ' && c != '\t' && !bad) {
                    problems.add(file, line, "", "text after the closing quote of a cell");
                    bad = true;
                }
                ++i;
                continue;
            }
            cell += c;
            ++i;
        }
        // End of the text inside a record.
        row.cells.push_back(quoted ? cell : trimmed(cell));
    row_done:
        if (bad) continue;
        if (all_empty(row.cells)) continue;  // blank line
        raw.push_back(std::move(row));
    }

    if (raw.empty()) {
        problems.add(file, 0, "", "the table has no header row");
        return table;
    }
    // A spreadsheet set to another list separator exports one header cell holding every name:
    // say so once, instead of a problem for each column the reader then misses.
    if (raw[0].cells.size() == 1) {
        const std::string& only = raw[0].cells[0];
        for (const auto& [sep, name] : {std::pair<char, const char*>{';', "semicolons (\";\")"}, {'\t', "tabs"}}) {
            if (only.find(sep) == std::string::npos) continue;
            problems.add(file, raw[0].line, "",
                         std::string("the cells are separated by ") + name +
                             "; this reader expects commas (\",\"): save the table as comma-separated values");
            // The header is still empty here. read_display_elements takes an empty header as
            // already reported and does not also complain about a missing "name" column.
            return table;
        }
    }
    table.header_line = raw[0].line;
    table.header = raw[0].cells;
    for (size_t k = 0; k < table.header.size(); ++k) {
        if (table.header[k].empty()) {
            problems.add(file, table.header_line, "", "column " + std::to_string(k + 1) + " has no name");
            // The unnamed column stays in `header`, so cell counts and the indexes of later
            // columns still fit; it is only left out of `index`.
            continue;
        }
        if (!table.index.emplace(table.header[k], static_cast<int>(k)).second)
            problems.add(file, table.header_line, "column \"" + table.header[k] + "\"", "the column is named twice");
    }
    for (size_t r = 1; r < raw.size(); ++r) {
        CsvRow& row = raw[r];
        // Trailing empty cells beyond the header (a spreadsheet's stray commas) are harmless.
        while (row.cells.size() > table.header.size() && row.cells.back().empty()) row.cells.pop_back();
        // Every row kept has exactly as many cells as the header, so an index from column() that
        // is not -1 is in range for each of them. Short rows are reported, not padded.
        if (row.cells.size() != table.header.size()) {
            problems.add(file, row.line, "",
                         "the row has " + std::to_string(row.cells.size()) + " cells, the header has " +
                             std::to_string(table.header.size()));
            continue;
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

}  // namespace ks
