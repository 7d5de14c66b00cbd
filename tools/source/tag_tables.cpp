// The CSV tag tables of the stations and areas: one row per tag, grouped by element type into
// the items of the owner's tag file, laid out as each element type requires.
#include <algorithm>
#include <set>

#include "csv_table.h"
#include "element_numbers.h"
#include "reader.h"

namespace ks::detail {

namespace {

// Tag record offsets of the attributes the tables name.
constexpr uint32_t kTagRecordSize = 128;
// The comment fills bytes 16 to 39 of the record.
constexpr uint32_t kCommentAt = 16, kCommentLen = 24;
// Widths differ: the instrument and unit fields take two bytes, the six scale limits from kShAt to
// kMslAt four each, and the others one. The instrument number thus ends at byte 65, just before
// the plant number at 66.
constexpr uint32_t kGroupAt = 57, kInstrumentAt = 64, kFlagsAt = 74, kPvDpAt = 78, kDlDpAt = 79, kSvDpAt = 80,
                   kMvDpAt = 81, kUnitAt = 90, kShAt = 92, kSlAt = 96, kSshAt = 100, kSslAt = 104, kMshAt = 108,
                   kMslAt = 112, kPvKindAt = 120;

// The most element types one tag file holds: the station element-type queries look at 16.
constexpr size_t kMaxItems = 16;

// Used only to check headers and to list the known names in the message. A column added here is
// accepted but has no effect until read_row reads it too.
const char* const kColumns[] = {"name", "type",   "element", "plant", "comment", "group", "instrument",
                                "unit", "pv_dp",  "dl_dp",   "sv_dp", "mv_dp",   "sh",    "sl",
                                "ssh",  "ssl",    "msh",     "msl",   "flags",   "pv_kind", "raw"};

std::string column_field(const std::string& name) { return "column \"" + name + "\""; }

// The names are the spellings used in messages; the "?" after the switch is reached only by a
// value outside the three layouts.
const char* layout_name(kb::ItemLayout l) {
    switch (l) {
    case kb::ItemLayout::Direct: return "direct";
    case kb::ItemLayout::Sorted: return "sorted";
    case kb::ItemLayout::Paged: return "paged";
    }
    return "?";
}

// Value of a decimal text such as "-12.5" times 10^dp, as a 32-bit integer. Every step is
// checked: a value that does not fit is refused, never stored as whatever a wrapped product is.
bool parse_scaled(const std::string& s, int dp, int32_t* out, std::string* why) {
    // The text is scanned once by hand: an optional sign, digits, an optional point, digits. Only
    // the bounds of the two digit runs are kept, and the value is built from them afterwards.
    size_t i = 0;
    bool neg = false;
    // The index moves past either sign, but only "-" sets the flag.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    const size_t int_begin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    const size_t int_end = i;
    // Both bounds start equal, so without a point the fraction is empty.
    size_t frac_begin = i, frac_end = i;
    if (i < s.size() && s[i] == '.') {
        frac_begin = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        frac_end = i;
    }
    const size_t frac_digits = frac_end - frac_begin;
    // Stopping short of the end means a stray character; no digits at all rules out "", "-" and
    // ".". Forms such as "5." and ".5" pass.
    if (i != s.size() || (int_end - int_begin) + frac_digits == 0) {
        *why = "must be a decimal number such as 100 or -2.5, not \"" + s + "\"";
        return false;
    }
    // Extra decimals are refused, not rounded: "2.50" with one decimal place fails although its
    // last digit is 0. The cast needs `dp` to be non-negative, which the callers ensure.
    if (frac_digits > static_cast<size_t>(dp)) {
        *why = "\"" + s + "\" has " + std::to_string(frac_digits) + " decimals, but the decimal places are " +
               std::to_string(dp);
        return false;
    }
    // The magnitude may reach 2^31 (for INT32_MIN); anything above cannot fit, so the digits stop
    // being added as soon as it is passed and the products below stay far inside 64 bits.
    constexpr int64_t kLimit = int64_t{1} << 31;
    int64_t v = 0;
    bool fits = true;
    // Once the limit is passed, `fits` stops further multiplication, so `v` is at most 2^31 before
    // any step.
    auto push = [&](char c) {
        if (fits && (v = v * 10 + (c - '0')) > kLimit) fits = false;
    };
    // Whole digits, decimals, then zeros up to `dp` places. "-12.5" with two places pushes 1, 2, 5
    // and one 0, giving 1250, and the sign makes it -1250.
    for (size_t k = int_begin; k < int_end; ++k) push(s[k]);
    for (size_t k = frac_begin; k < frac_end; ++k) push(s[k]);
    for (size_t k = frac_digits; fits && k < static_cast<size_t>(dp); ++k) push('0');
    if (neg) v = -v;
    // The limit lets 2^31 through for the sake of the negative end, so the positive case is caught
    // here: "-2147483648" with no decimals fits, "2147483648" does not.
    if (!fits || v < INT32_MIN || v > INT32_MAX) {
        *why = "\"" + s + "\" with " + std::to_string(dp) + " decimal places does not fit the 32-bit scale field";
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

// What the reader keeps per item while the rows come in.
struct ItemState {
    // Points into the items vector of the owner, so that vector must not reallocate while rows are
    // read; run() reserves the room.
    kb::TagItem* item = nullptr;
    const ItemRequest* request = nullptr;  // null for an item no "items" entry describes
    uint8_t e2 = 0;
    // Covers one element type, so the same number may be used again under another type.
    std::map<uint16_t, std::string> where;  // element number -> "file:line" of its row
    // The highest page is kept together with the row that first reached it, which lets finish()
    // point at that row when the item has too few pages.
    int highest_page = 0;
    std::string highest_page_file;
    int highest_page_line = 0;
};

// The layout an item gets when the source asks for none. Type 5 may be switched to paged by
// check_request; for the other types this is the only one allowed.
kb::ItemLayout required_layout(uint8_t e2) {
    return (e2 == 1 || e2 == 2 || e2 == 11) ? kb::ItemLayout::Sorted : kb::ItemLayout::Direct;
}

// Reads the tables of one owner into its tag file. An object serves one plan and one call of
// run().
class TagFileReader {
public:
    TagFileReader(Ctx& ctx, const kb::Model& model, TagFilePlan& plan,
                  std::map<std::string, std::string>& project_names)
        : ctx_(ctx), model_(model), plan_(plan), names_(project_names) {}

    // Three steps in fixed order: create the requested items, read the tables, then lay out each
    // item. A row whose type has no item yet creates one, so those follow the requested items.
    void run() {
        // The items the owner describes come first, in their order.
        std::vector<kb::TagItem>& items = plan_.target->items;
        // The states keep pointers to the elements, and a reallocation would leave them dangling.
        // new_item refuses to go past kMaxItems, so the reserved room is enough.
        items.reserve(kMaxItems + 1);
        for (const ItemRequest& is : plan_.items) {
            const kb::ElemType* t = kb::find_elem_type(model_, is.type);
            if (!t) {
                // A request with an unknown type is reported and skipped, and the remaining ones
                // are still checked.
                ctx_.add(ctx_.main_file, is.line, is.path + ".type", "no element type is named \"" + is.type + "\"");
                continue;
            }
            ItemState* st = new_item(*t, is.line, ctx_.main_file, is.path);
            if (!st) continue;
            // Stays null for an item that a row creates, and finish() then falls back on defaults.
            st->request = &is;
            check_request(*st, is);
        }
        for (const auto& [name, line] : plan_.tables) read_table(name, line);
        // Waits for all tables, because the lowest element and the highest page of an item may
        // come from any of them.
        for (auto& [type, st] : states_) finish(st);
    }

private:
    // Adds an item and its state for a type that has none yet. Returns null when the tag file is
    // full, and callers must test for that.
    ItemState* new_item(const kb::ElemType& t, int line, const std::string& file, const std::string& field) {
        if (plan_.target->items.size() >= kMaxItems) {
            // The flag limits the message to one per owner; otherwise each further row of a new
            // type would repeat it.
            if (!too_many_)
                ctx_.add(file, line, field,
                         plan_.owner + " would hold more than " + std::to_string(kMaxItems) + " element types");
            too_many_ = true;
            return nullptr;
        }
        plan_.target->items.emplace_back();
        kb::TagItem& item = plan_.target->items.back();
        item.type = t.name;
        item.layout = required_layout(t.e2);
        // The states live in a std::map, whose elements stay in place, so the returned pointer
        // remains good when more types are added.
        ItemState& st = states_[t.name];
        st.item = &item;
        st.e2 = t.e2;
        return &st;
    }

    void check_request(ItemState& st, const ItemRequest& is) {
        kb::ItemLayout want = required_layout(st.e2);
        // An omitted layout counts as the required one and so passes the test below.
        kb::ItemLayout layout = is.layout_given ? is.layout : want;
        // Type 5 is the one type with a choice, direct or paged.
        bool ok = layout == want || (st.e2 == 5 && layout == kb::ItemLayout::Paged);
        if (!ok) {
            std::string allowed = st.e2 == 5 ? "\"direct\" or \"paged\"" : std::string("\"") + layout_name(want) + "\"";
            ctx_.add(ctx_.main_file, is.line, is.path + ".layout",
                     std::string("element type ") + is.type + " (" + std::to_string(st.e2) + ") is laid out " +
                         allowed + ", not \"" + layout_name(layout) + "\"");
            // Going on with the required layout lets the checks below judge the other fields
            // against a layout the item can have.
            layout = want;
        }
        st.item->layout = layout;
        auto misplaced = [&](bool given, const char* field, const char* where) {
            if (given)
                ctx_.add(ctx_.main_file, is.line, is.path + "." + field,
                         std::string("only ") + where + " items take \"" + field + "\"");
        };
        // A negative `first` or `pages`, a zero `number_offset` or `empty_tail` and an empty
        // template name count as not given. An explicit number_offset of 0 is therefore accepted
        // with any layout.
        misplaced(is.first >= 0 && layout != kb::ItemLayout::Direct, "first", "direct");
        misplaced(is.number_offset != 0 && layout != kb::ItemLayout::Direct, "number_offset", "direct");
        misplaced(is.number_offset != 0 && st.e2 == 5, "number_offset", "direct non-type-5");
        misplaced(is.pages >= 0 && layout != kb::ItemLayout::Paged, "pages", "paged");
        misplaced(!is.template_name.empty() && layout != kb::ItemLayout::Paged, "template", "paged");
        misplaced(is.empty_tail != 0 && layout != kb::ItemLayout::Sorted, "empty_tail", "sorted");
    }

    void read_table(const std::string& name, int from_line) {
        std::string text;
        if (!read_source_file(ctx_, name, ctx_.main_file, from_line, plan_.path + ".tags", &text)) return;
        const std::string file = ctx_.shown(name);
        CsvTable table = parse_csv(text, file, ctx_.problems);
        // Without a header no column can be found, so there is nothing to read.
        if (table.header.empty()) return;
        for (const std::string& h : table.header) {
            // Columns without a heading are passed over.
            if (h.empty()) continue;
            if (std::find_if(std::begin(kColumns), std::end(kColumns), [&](const char* c) { return h == c; }) ==
                std::end(kColumns)) {
                std::string known;
                for (const char* c : kColumns) known += (known.empty() ? "" : ", ") + std::string(c);
                // An unknown column is an error but does not stop the table: its rows are still
                // read, so their problems are reported in the same run.
                ctx_.add(file, table.header_line, column_field(h), "unknown column (known: " + known + ")");
            }
        }
        // All missing columns are gathered before giving up. Reading the rows anyway would repeat
        // the same problem for each of them.
        bool complete = true;
        for (const char* need : {"name", "type", "element"}) {
            if (table.column(need) < 0) {
                ctx_.add(file, table.header_line, column_field(need), "the table needs this column");
                complete = false;
            }
        }
        if (!complete) return;
        // Reset for each table, so the warning comes once per table and not once per owner.
        warned_no_dictionary = false;
        for (const CsvRow& row : table.rows) read_row(file, table, row);
    }

    // The map runs from name to number, so finding a number takes a pass over all plants.
    static bool has_plant_number(const ProjectFacts& p, uint16_t n) {
        for (const auto& [name, number] : p.plants)
            if (number == n) return true;
        return false;
    }

    // One cell, or "" when the table has no such column.
    static const std::string& cell(const CsvTable& t, const CsvRow& row, const char* column) {
        // A static object, because the function returns a reference that must outlive the call.
        static const std::string none;
        int c = t.column(column);
        // The index comes from the header, so the row must have a cell at that place.
        return c < 0 ? none : row.cells[c];
    }

    bool warned_no_dictionary = false;  // this table's tags name instruments of no dictionary

    // Gathers the problems of a row in `ok` instead of stopping at the first. Only a row without
    // any reaches the items, the element map and the name map at the end.
    void read_row(const std::string& file, const CsvTable& t, const CsvRow& row) {
        // Only reports; clearing `ok` is left to the caller.
        auto bad = [&](const char* column, const std::string& why) {
            ctx_.add(file, row.line, column_field(column), why);
        };
        // Kept with the element number and the name, so that a later duplicate can say where the
        // first one stands.
        const std::string at = file + ":" + std::to_string(row.line);
        bool ok = true;

        kb::TagRecord rec;
        rec.name = cell(t, row, "name");
        std::string why;
        if (!check_name(rec.name, 16, &why)) {
            bad("name", why);
            ok = false;
        } else if (rec.name.find('@') != std::string::npos) {
            bad("name", "\"" + rec.name + "\" holds \"@\": tags of another project are named plainly and found as NAME@" +
                            std::string(plan_.project && !plan_.project->id.empty() ? plan_.project->id : "ID"));
            ok = false;
        }

        const std::string& type = cell(t, row, "type");
        const kb::ElemType* et = kb::find_elem_type(model_, type);
        if (!et) {
            bad("type", type.empty() ? "the element type is missing" : "no element type is named \"" + type + "\"");
            // Ends the row at once: how an element number is read depends on the type.
            return;
        }
        uint16_t elem_no = 0;
        if (!parse_element_number(et->e2, cell(t, row, "element"), &elem_no, &why)) {
            bad("element", why);
            // The last two decimal digits must equal the low byte of the station number. For
            // station 3, elements 103 and 203 pass and 104 is refused.
            ok = false;
        } else if (et->e2 == 11 && elem_no % 100 != (plan_.stn_no & 0xFF)) {
            bad("element", "type-11 element numbers end in the station's number (" +
                               std::to_string(plan_.stn_no & 0xFF) + " for " + plan_.owner + "), not " +
                               cell(t, row, "element"));
            ok = false;
        }
        rec.elem_no = elem_no;

        // Attributes.
        const std::string& plant = cell(t, row, "plant");
        if (!plant.empty()) {
            int64_t n = 0;
            std::string sub;
            // A cell of digits only is read as a plant number, even if a plant should bear such a
            // name.
            if (std::all_of(plant.begin(), plant.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                // The range test comes first, so the casts to 16 bits below lose nothing.
                if (!parse_integer(plant, 1, 65535, &n, &sub)) {
                    bad("plant", sub);
                    ok = false;
                } else if (!plan_.project || !has_plant_number(*plan_.project, static_cast<uint16_t>(n))) {
                    // The station's plant checks read the plant record of this number.
                    bad("plant", "project " + project_label() + " has no plant number " + plant);
                    ok = false;
                } else {
                    rec.plant_no = static_cast<uint16_t>(n);
                }
            } else if (plan_.project && plan_.project->plants.count(plant)) {
                rec.plant_no = plan_.project->plants.at(plant);
            } else {
                bad("plant", "\"" + plant + "\" is not a plant of project " + project_label());
                ok = false;
            }
        }
        const std::string& comment = cell(t, row, "comment");
        if (!comment.empty()) {
            // Attributes are stored as patches, a byte offset with its content, so an empty cell
            // leaves its part of the record alone.
            if (check_text(comment, kCommentLen, 0, &why)) rec.extra.push_back(kb::patch_text(kCommentAt, comment));
            else {
                bad("comment", why);
                ok = false;
            }
        }
        // Checks and stores a whole number from 0 to `hi`. The bound also sets the width: above
        // 255 the patch takes two bytes. Returns the value, or -1 for an empty or bad cell; `ok`
        // tells those two apart.
        auto byte_col = [&](const char* column, uint32_t offset, int64_t hi) -> int {
            const std::string& v = cell(t, row, column);
            if (v.empty()) return -1;
            int64_t n = 0;
            std::string sub;
            if (!parse_integer(v, 0, hi, &n, &sub)) {
                bad(column, sub);
                ok = false;
                return -1;
            }
            if (hi > 255) rec.extra.push_back(kb::patch_u16(offset, static_cast<uint16_t>(n)));
            else rec.extra.push_back(kb::patch_u8(offset, static_cast<uint8_t>(n)));
            return static_cast<int>(n);
        };
        byte_col("group", kGroupAt, 255);
        const int inst = byte_col("instrument", kInstrumentAt, 65535);
        // 0 counts as a given instrument number and is looked up too; only -1 skips the check.
        if (inst >= 0) {
            if (!plan_.project || !plan_.project->has_dictionary) {
                // Builds (the number is only a record field), but no instrument query of the
                // tag can answer: said once per table.
                if (!warned_no_dictionary) {
                    ctx_.warn(file, row.line, column_field("instrument"),
                              "project " + project_label() + " has no instrument dictionary (the plant description's \"instruments\"): the instrument queries of this table's tags will fail");
                    warned_no_dictionary = true;
                }
            } else if (!plan_.project->instruments.count(static_cast<uint16_t>(inst))) {
                // With a dictionary at hand a wrong number is an error, unlike the warning above,
                // which lets the row through.
                bad("instrument", "instrument " + std::to_string(inst) + " is not in the instrument dictionary of project " + project_label());
                ok = false;
            }
        }
        byte_col("flags", kFlagsAt, 255);
        byte_col("pv_kind", kPvKindAt, 255);
        // An empty or bad cell returns -1, which becomes 0 places here, so the limits below are
        // then read as whole numbers. The three counts must be known before the limits are scaled.
        int pv_dp = std::max(0, byte_col("pv_dp", kPvDpAt, 9));
        byte_col("dl_dp", kDlDpAt, 9);
        int sv_dp = std::max(0, byte_col("sv_dp", kSvDpAt, 9));
        int mv_dp = std::max(0, byte_col("mv_dp", kMvDpAt, 9));
        const std::string& unit = cell(t, row, "unit");
        if (!unit.empty()) {
            if (!plan_.project || !plan_.project->has_units) {
                bad("unit", "project " + project_label() + " defines no units");
                ok = false;
            } else if (!plan_.project->units.count(unit)) {
                bad("unit", "\"" + unit + "\" is not a unit of project " + project_label());
                ok = false;
            } else {
                // The record holds the number of the unit, not its text.
                rec.extra.push_back(kb::patch_u16(kUnitAt, plan_.project->units.at(unit)));
            }
        }
        struct Scale {
            const char* column;
            uint32_t offset;
            int dp;
        };
        // Each pair of limits uses the decimal places of its own value: sh and sl those of pv_dp,
        // ssh and ssl those of sv_dp, msh and msl those of mv_dp.
        for (const Scale& s : {Scale{"sh", kShAt, pv_dp}, Scale{"sl", kSlAt, pv_dp}, Scale{"ssh", kSshAt, sv_dp},
                               Scale{"ssl", kSslAt, sv_dp}, Scale{"msh", kMshAt, mv_dp}, Scale{"msl", kMslAt, mv_dp}}) {
            const std::string& v = cell(t, row, s.column);
            if (v.empty()) continue;
            int32_t n = 0;
            // The cast keeps the two's-complement bits: "-2.5" with one place is -25 and is stored
            // as 0xFFFFFFE7.
            if (parse_scaled(v, s.dp, &n, &why)) rec.extra.push_back(kb::patch_u32(s.offset, static_cast<uint32_t>(n)));
            else {
                bad(s.column, why);
                ok = false;
            }
        }
        // Raw bytes last: they are the way to set what the named columns cannot.
        if (!parse_raw_cell(cell(t, row, "raw"), kTagRecordSize, &rec.extra, &why,
                            {{0, 16, "the tag name (column \"name\")"},
                             {58, 2, "the element type (column \"type\")"},
                             {60, 2, "the element number (column \"element\")"},
                             {66, 2, "the plant number (column \"plant\")"},
                             {68, 4, "the hash slot the library fills"}})) {
            bad("raw", why);
            ok = false;
        }
        // From here on the row changes shared state. Leaving now means a faulty row creates no
        // item and claims neither an element number nor a name.
        if (!ok) return;

        // The item of its type.
        auto it = states_.find(et->name);
        // Finds the item by type name, or creates it at the first good row of a type that was not
        // requested.
        ItemState* st = it == states_.end() ? new_item(*et, row.line, file, column_field("type")) : &it->second;
        if (!st) return;
        // emplace keeps the first entry, so `prev` names the earlier row when the number is taken.
        auto [prev, fresh] = st->where.emplace(elem_no, at);
        if (!fresh) {
            bad("element", "element " + cell(t, row, "element") + " of type " + et->name + " is already defined at " +
                               prev->second);
            return;
        }
        // Plain names are found through the tag hash tables: one name per project.
        if (rec.name[0] != '%' && rec.name[0] != '.') {
            // The line break keeps project and name apart: without it, project "P" with tag "1A"
            // and project "P1" with tag "A" would share one key.
            std::string key = (plan_.project ? plan_.project->id : std::string()) + "\n" + rec.name;
            auto [first, unique] = names_.emplace(key, at);
            if (!unique) {
                bad("name", "tag \"" + rec.name + "\" is already defined at " + first->second +
                                " (tag names are unique within a project)");
                return;
            }
        }
        if (et->e2 == 5) {
            int page = page_of(elem_no);
            // The strict comparison keeps the first of several rows on the highest page.
            if (page > st->highest_page) {
                st->highest_page = page;
                st->highest_page_file = file;
                st->highest_page_line = row.line;
            }
        }
        st->item->records.push_back(std::move(rec));
    }

    // Orders the records of an item and sets the fields its layout needs. Runs once per item,
    // after the last table.
    void finish(ItemState& st) {
        kb::TagItem& item = *st.item;
        // An item without a request is reported at the line and path of its owner.
        const ItemRequest* is = st.request;
        const int line = is ? is->line : plan_.line;
        const std::string field = is ? is->path : plan_.path;
        auto by_elem = [](const kb::TagRecord& a, const kb::TagRecord& b) { return a.elem_no < b.elem_no; };
        // Element numbers are unique within an item by now, so the order is fully determined. The
        // direct case relies on it when it takes the front record as the lowest.
        std::stable_sort(item.records.begin(), item.records.end(), by_elem);
        switch (item.layout) {
        case kb::ItemLayout::Sorted:
            if (is) item.empty_tail = is->empty_tail;
            break;
        case kb::ItemLayout::Paged: {
            // Without a requested count above 0 the highest page decides, with at least one page
            // even for an item without records. The test below can therefore fail only for a
            // requested count.
            int pages = is && is->pages > 0 ? is->pages : std::max(1, st.highest_page);
            if (st.highest_page > pages)
                ctx_.add(st.highest_page_file, st.highest_page_line, "column \"element\"",
                         "page " + std::to_string(st.highest_page) + " is beyond the " + std::to_string(pages) +
                             " pages of item " + item.type + " (" + field + ".pages)");
            item.pages = static_cast<uint16_t>(pages);
            // The default name is built from the type: for a type "PID" it is "%PID0000".
            item.page_template.name = is && !is->template_name.empty() ? is->template_name : "%" + item.type + "0000";
            break;
        }
        case kb::ItemLayout::Direct: {
            // An item without records starts at element 1 unless the request says otherwise.
            int lowest = item.records.empty() ? 1 : item.records.front().elem_no;
            int first = is && is->first >= 0 ? is->first : lowest;
            // A requested start of 10 with an element 5 present is refused, as that element would
            // lie before the item. Without a request the start equals the lowest element and this
            // cannot happen.
            if (!item.records.empty() && lowest < first) {
                ctx_.add(ctx_.main_file, line, field + ".first",
                         "element " + format_element_number(st.e2, static_cast<uint16_t>(lowest)) + " of type " +
                             item.type + " lies before the item's first element " + std::to_string(first));
                break;
            }
            int offset = is ? is->number_offset : 0;
            int byte3 = first + offset;
            // The sum must fit a signed byte. With an offset of 10, a start of 120 gives 130 and
            // is refused; the message then names 117 as the highest start.
            if (byte3 > 127 || byte3 < -128) {
                ctx_.add(ctx_.main_file, line, is ? field + ".first" : field,
                         "item " + item.type + " would start at element " + std::to_string(first) +
                             ": a direct item starts at an element number up to " + std::to_string(127 - offset));
                break;
            }
            // Reached only when the start is valid; after either problem above both fields keep
            // their defaults.
            item.byte2 = offset;
            item.byte3 = byte3;
            break;
        }
        }
    }

    // Text for messages only: "(current)" stands in when there is no project or its identifier is
    // empty.
    std::string project_label() const {
        return plan_.project && !plan_.project->id.empty() ? plan_.project->id : "(current)";
    }

    Ctx& ctx_;
    const kb::Model& model_;
    TagFilePlan& plan_;
    // Shared by the readers of all plans, which is how a name repeated in another tag file of the
    // same project is found.
    std::map<std::string, std::string>& names_;
    // Keyed by type name, and holds one state for each.
    std::map<std::string, ItemState> states_;
    bool too_many_ = false;
};

}  // namespace

// Reads the plans in order. A problem does not end the loop, so one run reports those of all tag
// files.
void read_tag_tables(Ctx& ctx, const kb::Model& model, std::vector<TagFilePlan>& plans) {
    // Declared outside the loop because names must be unique across the tag files of a project,
    // not just within one.
    std::map<std::string, std::string> names;  // project + name -> where it was defined
    size_t total = 0, done = 0;
    // Skips the same plans as the loop below, so `done` ends equal to `total`.
    for (const TagFilePlan& plan : plans)
        if (plan.target) total += plan.tables.size();
    for (TagFilePlan& plan : plans) {
        if (!plan.target) continue;
        TagFileReader(ctx, model, plan, names).run();
        done += plan.tables.size();
        // Called once per plan, after its last table: two plans with 3 and 2 tables report 3 of 5,
        // then 5 of 5.
        if (ctx.progress) (*ctx.progress)(done, total);
    }
}

}  // namespace ks::detail
