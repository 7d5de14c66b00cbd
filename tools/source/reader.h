// Pieces shared by the readers of a source (the JSON plant description and the CSV tag tables):
// the reading context, a checked reader of one JSON object, value checks, and the facts the
// plant description hands to the tag tables. Internal to kelt_source.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json_tree.h"
#include "model.h"
#include "problems.h"
#include "source.h"

namespace ks::detail {

struct Ctx {
    const SourceFiles& files;
    std::string dir;  // directory of the main file within `files` ("" or "sub/")
    std::string main_file;  // the main file as problems name it
    Problems problems;
    std::string shown_dir;  // put before the names of the other files in problems
    const ReadProgress* progress = nullptr;  // told as the tag tables are read
    // Findings that do not stop the build but leave a part of the station without its data;
    // handed to the model (source_warnings) as "file:line: field: message" texts.
    std::vector<Problem> warnings;

    std::string shown(const std::string& name) const { return shown_dir + name; }

    void add(const std::string& file, int line, const std::string& field, const std::string& message) {
        problems.add(file, line, field, message);
    }
    void warn(const std::string& file, int line, const std::string& field, const std::string& message) {
        warnings.push_back(Problem{file, line, field, message});
    }
    // A JSON problem: in the main file, at the value's line.
    void at(const Json& v, const std::string& field, const std::string& message) {
        problems.add(main_file, v.line, field, message);
    }
};

// Reads the fields of one JSON object. Every field it may hold is declared up front; fields
// read are marked, and finish() reports the ones that were not declared, with a suggestion
// when one of the declared names is close. "description" is allowed everywhere and ignored.
class Obj {
public:
    Obj(Ctx& ctx, const Json& v, std::string path, std::initializer_list<const char*> fields);
    bool ok() const { return ok_; }
    int line() const { return v_->line; }
    const std::string& path() const { return path_; }
    std::string field(const char* key) const { return path_.empty() ? key : path_ + "." + key; }
    Ctx& ctx() const { return ctx_; }

    // The value of `key`, or null when absent (reported when `required`).
    const Json* get(const char* key, bool required = false);
    bool has(const char* key) const { return ok_ && v_->find(key) != nullptr; }

    // Typed fields: false when absent (reported when required) or wrong (reported); `out` is
    // written only on success.
    bool integer(const char* key, int64_t lo, int64_t hi, int64_t* out, bool required = false);
    template <class T>
    bool number(const char* key, int64_t lo, int64_t hi, T* out, bool required = false) {
        int64_t v = 0;
        if (!integer(key, lo, hi, &v, required)) return false;
        *out = static_cast<T>(v);
        return true;
    }
    bool boolean(const char* key, bool* out, bool required = false);
    // A string of printable ASCII of at most `max_len` characters (0: any length); `min_len`
    // characters at least.
    bool text(const char* key, std::string* out, size_t max_len, bool required = false, size_t min_len = 0);
    const Json* array(const char* key, bool required = false);
    const Json* object(const char* key, bool required = false);

    // Reports the fields not declared.
    void finish();

private:
    Ctx& ctx_;
    const Json* v_;
    std::string path_;
    std::vector<std::string> fields_;
    bool ok_ = false;
};

// Value checks shared by the JSON and the CSV readers: false with the reason in `why`.
bool check_text(const std::string& s, size_t max_len, size_t min_len, std::string* why);
// A name of the plant model (station, area, plant, project name, tag): printable ASCII without
// blanks; `max_len` characters at most.
bool check_name(const std::string& s, size_t max_len, std::string* why);
// A station or area name, which also names the tag file TF<name>.odb: letters, digits, "_"
// and "-" only, so that no name can lead the file elsewhere.
bool check_unit_name(const std::string& s, std::string* why);
// A project identifier: two characters, capital letters or digits.
bool check_project_id(const std::string& s, std::string* why);
// An integer written in decimal (or 0x hexadecimal) within [lo, hi].
bool parse_integer(const std::string& s, int64_t lo, int64_t hi, int64_t* out, std::string* why);

// Raw byte patches: JSON "extra" lists, and the "raw" column of the CSV tables.
void read_extra(Obj& o, const char* key, uint32_t record_size, std::vector<kb::Patch>* out);
// Bytes of a record that the builder writes after the raw patches (the record's identity):
// a raw entry that touches one is refused, since it would be silently overwritten.
struct WrittenAfter {
    uint32_t offset;
    uint32_t size;
    const char* what;  // "the tag name (column \"name\")"
};
bool parse_raw_cell(const std::string& cell, uint32_t record_size, std::vector<kb::Patch>* out, std::string* why,
                    std::initializer_list<WrittenAfter> written_after = {});

// "stations[2].areas[0]".
std::string index_path(const std::string& path, const char* key, size_t i);

// ---- what the plant description hands to the tag tables -----------------------------------

struct ProjectFacts {
    std::string id;
    std::map<std::string, uint16_t> plants;  // plant name -> number
    std::map<std::string, uint16_t> units;   // unit text -> number
    bool has_units = false;
    // The instrument numbers of the project's dictionary (filled once the instrument file is
    // read); a tag naming another number would fail every instrument query.
    std::set<uint16_t> instruments;
    bool has_dictionary = false;
};

// The layout an engineer asked for one element type of one tag file ("items" of a station).
struct ItemRequest {
    std::string type;
    int line = 0;
    std::string path;        // "stations[0].items[1]"
    bool layout_given = false;
    kb::ItemLayout layout = kb::ItemLayout::Direct;
    int first = -1;          // direct: first element number
    int number_offset = 0;   // direct: descriptor byte 2
    int pages = -1;          // paged: number of pages (-1: the highest page used)
    std::string template_name;
    uint32_t empty_tail = 0;  // sorted
};

// A station or an area whose tag file the tag tables fill.
struct TagFilePlan {
    std::string owner;       // "station FCS0101", "area AREA11 of station FCS0101"
    std::string path;        // JSON path of the owner
    int line = 0;
    const ProjectFacts* project = nullptr;
    uint16_t stn_no = 0;
    std::vector<std::pair<std::string, int>> tables;  // CSV files and the line naming them
    std::vector<ItemRequest> items;
    kb::TagFile* target = nullptr;
};

// Reads the CSV tables of every tag file and fills the targets' items. Duplicate tag names are
// checked across all tag files of a project.
void read_tag_tables(Ctx& ctx, const kb::Model& model, std::vector<TagFilePlan>& plans);

// Reads the operator-display file the plant description names in "display" (display_reader.cpp).
void read_display(Ctx& ctx, Obj& plant_root, kb::Model& m);
// Reads the instrument file the plant description names in "instruments" (instrument_reader.cpp)
// into the projects' dictionaries, status names and instrument labels.
void read_instruments(Ctx& ctx, Obj& plant, kb::Model& m);

// Reads the file `name` (relative to the main file's directory); false after reporting why.
bool read_source_file(Ctx& ctx, const std::string& name, const std::string& from_file, int from_line,
                      const std::string& field, std::string* text);

}  // namespace ks::detail
