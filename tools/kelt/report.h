// What a kelt command answers: named fields and tables, printed as aligned text for people or
// as one JSON object for scripts, and what went wrong when it could not answer.
//
// Fields and tables are named by their labels as people read them ("access ID"); the JSON form
// keys them by a stable identifier made from the label (json_key: "access_id"), or by a
// table's own key. A value may be shown differently to each reader (shown()): a number in the
// JSON, its formatted form ("0x0101") in the text.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace kelt {

using json = nlohmann::ordered_json;

// Exit codes of kelt.
enum : int {
    kExitOk = 0,          // answered
    kExitFailed = 1,      // the query failed or found nothing
    kExitUsage = 2,       // bad command line
    kExitNoDatabase = 3,  // the database could not be opened
};

struct Table {
    std::string title;
    std::vector<std::string> columns;
    std::vector<std::vector<json>> rows;
    std::string key;  // the JSON key; empty: json_key(title)
};

struct Report {
    json fields = json::object();
    std::vector<Table> tables;
    // What went wrong, by label: "error" first (what the user can act on), then its details
    // (the library's record, a hint). Printed on standard error as text, inside the object in
    // JSON.
    json problem = json::object();
    // An exit code that overrides the command's own (kExitUsage, kExitNoDatabase), 0 for none.
    int status = 0;

    Table& table(std::string title, std::vector<std::string> columns, std::string key = "") {
        tables.push_back(Table{std::move(title), std::move(columns), {}, std::move(key)});
        return tables.back();
    }
    // The JSON form. Throws std::logic_error when two labels give the same key: every field
    // must reach a script.
    json to_json() const;
    // Prints the answer to `out` and the problem to `err` (both to `out` in JSON).
    void print(bool as_json, std::FILE* out = stdout, std::FILE* err = stderr) const;
};

// The JSON key of a label: lower case, words joined by "_", without what follows a "(" or a
// "," ("identity (stn/area/E1/E2/elem)" -> "identity", "access ID" -> "access_id").
std::string json_key(const std::string& label);
// `value` in the JSON, `text` in the text output.
json shown(json value, std::string text);
// `v` as a JSON number, shown as hex(v, width) to people.
json hexnum(uint64_t v, int width = 0);
// A time in seconds since 1970 (UTC) as ISO 8601 ("2027-01-02T04:30:22Z"); null for 0.
json iso_time(int64_t seconds);
// Why the database could not be opened, as kelt found it.
struct OpenFailure {
    uint32_t code = 0;     // of the library's error record: 2 objects missing, 5 refused
    std::string message;   // the record's text
    std::string config;    // the configuration file tried
    bool config_exists = false;
    std::string prefix;    // ZQ_IPC_PREFIX
    std::string group;     // [COMMON] IpcGroup, the station group of the objects
};
// Explains it as the report's problem (exit code 3): what was tried and what to do.
void explain_open_failure(Report& r, const OpenFailure& f);
// Records a problem and returns the exit code: a usage error (2) or a failed query (1).
int usage_error(Report& r, const std::string& what);
int query_error(Report& r, const std::string& what);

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
