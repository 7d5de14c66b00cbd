// The plant description (the main JSON file of a source) into the builder's model: projects
// and their plants and units, element types, operator-display types, stations with their
// control areas, this station, the tag-cache size and the product configuration. The tag
// tables that stations name are read afterwards by tag_tables.cpp.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "csv_table.h"
#include "reader.h"
#include "security_reader.h"

namespace ks {

namespace detail {
namespace {

// read_plant passes this as both the lower and the upper bound of "format", so no other number is
// accepted.
constexpr int kFormat = 1;

// One instance serves a whole run of read_stations, so a clash is found even between an area of
// one station and the name of another.
struct Names {
    // Station names, second names and area names share one name space: the library's station
    // queries search them together.
    std::map<std::string, std::string> where;  // name -> "station FCS0101" ...
};

// An empty string gives false, so a missing name is not mistaken for a number.
bool is_all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- projects ---------------------------------------------------------------------------------

void read_plants(Ctx& ctx, Obj& po, kb::Project& p, ProjectFacts& facts) {
    const Json* list = po.array("plants");
    if (!list) return;
    // Local to one project: two projects may use the same plant number, one project may not.
    std::set<uint16_t> numbers;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(po.path(), "plants", i), {"name", "number", "extra"});
        if (!o.ok()) continue;
        kb::Plant plant;
        // `named` stays true only while the name passes every test below. It decides whether the
        // name may be used for look-ups, not whether the plant is kept.
        bool named = o.text("name", &plant.name, 8, true, 1);
        if (named) {
            std::string why;
            if (!check_name(plant.name, 8, &why)) {
                ctx.at(*o.get("name"), o.field("name"), why);
                named = false;
            } else if (is_all_digits(plant.name)) {
                ctx.at(*o.get("name"), o.field("name"),
                       "a plant name cannot be all digits (tag tables may give plant numbers instead of names)");
                named = false;
            } else if (facts.plants.count(plant.name)) {
                ctx.at(*o.get("name"), o.field("name"), "plant \"" + plant.name + "\" is defined twice in this project");
                named = false;
            }
        }
        if (o.number("number", 1, 65535, &plant.number, true)) {
            if (!numbers.insert(plant.number).second) {
                ctx.at(*o.get("number"), o.field("number"),
                       "plant number " + std::to_string(plant.number) + " is used twice in this project");
            }
        }
        read_extra(o, "extra", 32, &plant.extra);
        o.finish();
        // Only a sound name seen for the first time gets here; read_stations checks each station's
        // "plant" against this map. The plant joins the model even after a complaint, so that
        // reading goes on and finds further problems; load() throws at the end if any were
        // recorded.
        if (named) facts.plants[plant.name] = plant.number;
        p.plants.push_back(std::move(plant));
    }
}

void read_units(Ctx& ctx, Obj& po, kb::Project& p, ProjectFacts& facts) {
    const Json* list = po.array("units");
    if (!list) return;
    // Set even for an empty list, which tells "units given, none in it" from "no units field".
    facts.has_units = true;
    for (size_t i = 0; i < list->items.size(); ++i) {
        const Json& v = list->items[i];
        std::string field = index_path(po.path(), "units", i);
        if (v.type != Json::Type::String) {
            ctx.at(v, field, "must be a string, not " + describe(v));
            continue;
        }
        std::string why;
        if (!check_text(v.text, 8, 0, &why)) {
            ctx.at(v, field, why);
            continue;
        }
        // A unit's number is its place in the list, counted from 0, and is kept in 16 bits. Index
        // 65535 is the last that fits, so the check must come before the cast below.
        if (i > 65535) {
            ctx.at(v, field, "a project has at most 65536 units");
            break;
        }
        // A repeated name is allowed and keeps its first number: for "A", "B", "A" the map holds A
        // = 0 and B = 1, while p.units gets all three entries.
        if (!facts.units.count(v.text)) facts.units[v.text] = static_cast<uint16_t>(i);
        p.units.push_back(v.text);
    }
}

// Fills two lists that run in parallel: facts[k] describes m.projects[k]. Structural faults of the
// list end the reading at once; faults inside a project are recorded and the next one is read.
void read_projects(Ctx& ctx, Obj& root, kb::Model& m, std::vector<ProjectFacts>& facts, bool* multi) {
    const Json* list = root.array("projects", true);
    if (!list) return;
    if (list->items.empty()) {
        ctx.at(*list, root.field("projects"), "at least one project is needed (the current one)");
        return;
    }
    if (list->items.size() > 32) {
        ctx.at(*list, root.field("projects"), "at most 32 projects (the current one and 31 others)");
        return;
    }
    bool multi_given = root.boolean("multi_project", multi);
    // Without the field, the count decides: one project gives false, two or more give true. An
    // explicit true with a single project is kept, and read_plant turns it into force_multipjt.
    if (!multi_given) *multi = list->items.size() > 1;
    // This state needs an explicit false, since the default above would have been true, so the
    // field is there to be pointed at.
    if (!*multi && list->items.size() > 1)
        ctx.at(*root.get("multi_project"), root.field("multi_project"),
               "cannot be false with more than one project");

    std::set<std::string> ids;
    int current = 0;
    facts.reserve(list->items.size());
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(root.path(), "projects", i),
              {"id", "name", "current", "kind", "station_count", "plants", "units"});
        // Both lists grow before the entry is checked. If a malformed entry were skipped first,
        // every later index would name different projects in the two lists.
        facts.emplace_back();
        m.projects.emplace_back();
        if (!o.ok()) continue;
        kb::Project& p = m.projects.back();
        ProjectFacts& f = facts.back();
        // The identifier is required only with several projects; a single one may go without, and
        // p.id is then empty.
        if (o.text("id", &p.id, 0, *multi)) {
            std::string why;
            if (!check_project_id(p.id, &why)) {
                ctx.at(*o.get("id"), o.field("id"), why);
            } else if (!ids.insert(p.id).second) {
                ctx.at(*o.get("id"), o.field("id"), "project \"" + p.id + "\" is defined twice");
            }
        }
        f.id = p.id;
        if (o.text("name", &p.name, 8, true, 1)) {
            std::string why;
            if (!check_name(p.name, 8, &why)) ctx.at(*o.get("name"), o.field("name"), why);
        }
        bool cur = false;
        // A lone project is current unless it says otherwise. An explicit "current": false is
        // respected, and the count below then reports that there is no current project.
        if (o.boolean("current", &cur)) p.current = cur;
        else if (list->items.size() == 1) p.current = true;
        if (p.current) ++current;
        o.number("kind", 0, 65535, &p.kind);
        o.number("station_count", 0, 65535, &p.station_count);
        read_plants(ctx, o, p, f);
        read_units(ctx, o, p, f);
        o.finish();
    }
    // Exactly one is required, because stations that name no project are given the current one.
    if (current != 1)
        ctx.at(*list, root.field("projects"),
               current == 0 ? "no project is marked \"current\": true" : "more than one project is marked \"current\": true");
}

// ---- element types ----------------------------------------------------------------------------

bool check_type_name(const std::string& name, int e2, std::string* why) {
    // Only numbers 1 and 2 take the one-letter rule. read_display_types passes 0, so display types
    // are held to the two-character rule whatever their number.
    bool io = e2 == 1 || e2 == 2;
    if (io) {
        if (name != "Y" && name != "Z") {
            *why = "types 1 and 2 have a one-letter name, Y or Z (element names of those types spell the "
                   "number from the third character), not \"" + name + "\"";
            return false;
        }
        return true;
    }
    // "AB" and "X1" pass; "1A", "a1" and "ABC" do not. The size is tested first, so name[0] and
    // name[1] exist when they are read.
    bool ok = name.size() == 2 && name[0] >= 'A' && name[0] <= 'Z' &&
              ((name[1] >= 'A' && name[1] <= 'Z') || (name[1] >= '0' && name[1] <= '9'));
    if (!ok) *why = "an element-type name is a capital letter and a capital letter or digit, not \"" + name + "\"";
    return ok;
}

// `type_names` collects the accepted names with their numbers. read_display_types needs it
// complete, so this has to run first.
void read_elem_types(Ctx& ctx, Obj& root, kb::Model& m, std::map<std::string, int>& type_names) {
    const Json* list = root.array("element_types", true);
    if (!list) return;
    std::set<int> numbers;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(root.path(), "element_types", i), {"number", "name", "e1", "access", "extra"});
        if (!o.ok()) continue;
        kb::ElemType t;
        bool numbered = o.number("number", 1, 254, &t.e2, true);
        if (numbered && !numbers.insert(t.e2).second) {
            ctx.at(*o.get("number"), o.field("number"), "element type " + std::to_string(t.e2) + " is defined twice");
            // A repeated number is treated like a missing one, so its name is not entered and
            // cannot displace that of the first definition.
            numbered = false;
        }
        // The name is read first, so its own faults are reported even when the number is bad. Its
        // spelling is checked only with a good number, because the rule depends on it.
        if (o.text("name", &t.name, 2, true, 1) && numbered) {
            std::string why;
            if (!check_type_name(t.name, t.e2, &why)) {
                ctx.at(*o.get("name"), o.field("name"), why);
            } else if (type_names.count(t.name)) {
                ctx.at(*o.get("name"), o.field("name"), "element-type name \"" + t.name + "\" is used twice");
            } else {
                type_names[t.name] = t.e2;
            }
        }
        o.number("e1", 1, 255, &t.e1);
        o.number("access", 0, 255, &t.access);
        read_extra(o, "extra", 128, &t.extra);
        o.finish();
        m.elem_types.push_back(std::move(t));
    }
}

// Fills t.elements from either form of the field: a list of names written in place, or a CSV table
// with a "name" column and an optional "raw" column. A faulty entry is reported and skipped, and
// the rest are still read.
void read_display_elements(Ctx& ctx, Obj& o, kb::OpType& t) {
    const Json* v = o.get("elements");
    if (!v) return;
    if (v->type == Json::Type::Array) {
        for (size_t i = 0; i < v->items.size(); ++i) {
            const Json& e = v->items[i];
            std::string field = index_path(o.path(), "elements", i);
            if (e.type != Json::Type::String) {
                ctx.at(e, field, "must be a string (the element's name), not " + describe(e));
                continue;
            }
            std::string why;
            if (!check_name(e.text, 16, &why)) {
                ctx.at(e, field, why);
                continue;
            }
            kb::OpElement el;
            el.name = e.text;
            t.elements.push_back(std::move(el));
        }
        return;
    }
    if (v->type != Json::Type::String) {
        ctx.at(*v, o.field("elements"), "must be a list of names or the name of a CSV table, not " + describe(*v));
        return;
    }
    std::string text;
    if (!read_source_file(ctx, v->text, ctx.main_file, v->line, o.field("elements"), &text)) return;
    Problems& pr = ctx.problems;
    // The name as messages show it, which may differ from the path used to read the file.
    const std::string file = ctx.shown(v->text);
    CsvTable table = parse_csv(text, file, pr);
    int name_col = table.column("name"), raw_col = table.column("raw");
    // An empty header means that parse_csv gave up and has said why; checking for columns would
    // only add a second message about the same fault.
    if (!table.header.empty()) {
        if (name_col < 0) ctx.add(file, table.header_line, "", "the table needs a column \"name\"");
        for (const std::string& h : table.header)
            if (h != "name" && h != "raw")
                ctx.add(file, table.header_line, "column \"" + h + "\"", "unknown column (known: name, raw)");
    }
    if (name_col < 0) return;
    for (const CsvRow& row : table.rows) {
        kb::OpElement el;
        std::string why;
        // name_col is not negative here and parse_csv keeps only rows as wide as the header, so
        // the index is in range.
        if (!check_name(row.cells[name_col], 16, &why)) {
            ctx.add(file, row.line, "column \"name\"", why);
            continue;
        }
        el.name = row.cells[name_col];
        // Without a "raw" column the test stops at raw_col and el.extra is left as it was made.
        if (raw_col >= 0 &&
            !parse_raw_cell(row.cells[raw_col], 72, &el.extra, &why, {{0, 16, "the element name (column \"name\")"}})) {
            ctx.add(file, row.line, "column \"raw\"", why);
            continue;
        }
        t.elements.push_back(std::move(el));
    }
}

void read_display_types(Ctx& ctx, Obj& root, kb::Model& m, const std::map<std::string, int>& type_names) {
    const Json* list = root.array("display_types");
    if (!list) return;
    std::set<int> numbers;
    // Names of display types seen so far. Clashes among them are found here, clashes with station
    // element types through `type_names`.
    std::set<std::string> names;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(root.path(), "display_types", i),
              {"number", "name", "elements", "count", "report_e1", "report_e2", "extra"});
        if (!o.ok()) continue;
        kb::OpType t;
        if (o.number("number", 1, 254, &t.e2, true) && !numbers.insert(t.e2).second)
            ctx.at(*o.get("number"), o.field("number"), "display type " + std::to_string(t.e2) + " is defined twice");
        if (o.text("name", &t.name, 2, true, 1)) {
            std::string why;
            if (!check_type_name(t.name, 0, &why)) {
                ctx.at(*o.get("name"), o.field("name"), why);
            } else if (type_names.count(t.name)) {
                // Element names are looked up by their first letters in one table for both kinds.
                ctx.at(*o.get("name"), o.field("name"),
                       "\"" + t.name + "\" is already the name of station element type " +
                           std::to_string(type_names.at(t.name)));
            } else if (!names.insert(t.name).second) {
                ctx.at(*o.get("name"), o.field("name"), "display-type name \"" + t.name + "\" is used twice");
            }
        }
        // Must come before "count", which is compared with the number of elements read here.
        read_display_elements(ctx, o, t);
        int64_t count = 0;
        // With no elements listed, the count stands alone: "count": 5 without names gives a type
        // of five elements. With three names listed, 5 is reported and only 3 is accepted.
        if (o.integer("count", 0, 65535, &count)) {
            if (!t.elements.empty() && count != static_cast<int64_t>(t.elements.size()))
                ctx.at(*o.get("count"), o.field("count"),
                       "the type lists " + std::to_string(t.elements.size()) +
                           " elements; leave \"count\" out or make it match");
            t.elem_count = static_cast<int>(count);
        } else if (t.elements.size() > 65535) {
            // Reached only without a usable "count". With one, its own range and the comparison
            // above already hold the list to 65535.
            ctx.at(list->items[i], o.path(), "a display type has at most 65535 elements");
        }
        o.number("report_e1", 0, 255, &t.b58);
        int64_t e2 = 0;
        if (o.integer("report_e2", 0, 255, &e2)) t.b59 = static_cast<int>(e2);
        read_extra(o, "extra", 72, &t.extra);
        o.finish();
        m.op_types.push_back(std::move(t));
    }
}

// ---- stations ---------------------------------------------------------------------------------

bool parse_address(const Json& v, uint32_t* out, std::string* why) {
    // A number is stored as it stands, with no change of byte order. `huge` is tested because
    // `integer` means nothing for values beyond the signed 64-bit range; zero is refused.
    if (v.type == Json::Type::Integer && !v.huge && v.integer >= 1 && v.integer <= 0xFFFFFFFFll) {
        *out = static_cast<uint32_t>(v.integer);
        return true;
    }
    if (v.type == Json::Type::String) {
        // Dotted IPv4: stored as the four bytes in the order written (the value inet_addr gives).
        uint32_t value = 0;
        int parts = 0;
        size_t i = 0;
        const std::string& s = v.text;
        while (parts < 4) {
            size_t start = i;
            int n = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) n = n * 10 + (s[i++] - '0');
            // A part needs one to three digits and a value up to 255. Leaving early keeps `parts`
            // below 4, which the test after the loop turns into a refusal.
            if (i == start || n > 255) break;
            value |= static_cast<uint32_t>(n) << (8 * parts);
            ++parts;
            if (parts < 4) {
                if (i >= s.size() || s[i] != '.') break;
                ++i;
            }
        }
        if (parts == 4 && i == s.size() && value != 0) {
            *out = value;
            return true;
        }
    }
    *why = "an address is a dotted IPv4 address such as \"10.0.1.1\" or a nonzero 32-bit number, not " + describe(v);
    return false;
}

// Turns the "items" of one station or area into requests kept in the plan. They are acted on only
// after the whole description is read, so each carries its own line and path for messages.
void read_items(Ctx& ctx, Obj& o, TagFilePlan& plan) {
    const Json* list = o.array("items");
    if (!list) return;
    std::set<std::string> types;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj io(ctx, list->items[i], index_path(o.path(), "items", i),
               {"type", "layout", "first", "number_offset", "pages", "template", "empty_tail"});
        if (!io.ok()) continue;
        ItemRequest it;
        it.line = list->items[i].line;
        it.path = io.path();
        // The set is local to this call: one tag file may not have two items of a type, but
        // different stations and areas may each have one.
        if (io.text("type", &it.type, 2, true, 1) && !types.insert(it.type).second)
            ctx.at(*io.get("type"), io.field("type"), "element type \"" + it.type + "\" has two items in one tag file");
        std::string layout;
        if (io.text("layout", &layout, 0)) {
            it.layout_given = true;
            if (layout == "direct") it.layout = kb::ItemLayout::Direct;
            else if (layout == "sorted") it.layout = kb::ItemLayout::Sorted;
            else if (layout == "paged") it.layout = kb::ItemLayout::Paged;
            else {
                ctx.at(*io.get("layout"), io.field("layout"),
                       "must be \"direct\", \"sorted\" or \"paged\", not \"" + layout + "\"");
                // An unknown word is treated as if no layout had been named, so nothing later
                // takes it.layout for the author's choice.
                it.layout_given = false;
            }
        }
        int64_t v = 0;
        // These settings go through `v` and are stored only when the field was read, so an absent
        // one leaves the request's own default in place.
        if (io.integer("first", 1, 65535, &v)) it.first = static_cast<int>(v);
        if (io.integer("number_offset", -128, 127, &v)) it.number_offset = static_cast<int>(v);
        if (io.integer("pages", 1, 4095, &v)) it.pages = static_cast<int>(v);
        if (io.text("template", &it.template_name, 16, false, 1)) {
            std::string why;
            if (!check_name(it.template_name, 16, &why)) ctx.at(*io.get("template"), io.field("template"), why);
        }
        io.number("empty_tail", 0, 65535, &it.empty_tail);
        io.finish();
        plan.items.push_back(std::move(it));
    }
}

void read_tag_sources(Ctx& ctx, Obj& o, TagFilePlan& plan) {
    const Json* v = o.get("tags");
    if (!v) return;
    // Checks one table name and stores it with its line. The file is not opened here; an
    // unacceptable path is reported now and never reaches the plan.
    auto add = [&](const Json& name, const std::string& field) {
        if (name.type != Json::Type::String) {
            ctx.at(name, field, "must be the name of a CSV table, not " + describe(name));
            return;
        }
        std::string why;
        if (!is_safe_source_path(name.text, &why)) {
            ctx.at(name, field, "\"" + name.text + "\": " + why);
            return;
        }
        plan.tables.emplace_back(name.text, name.line);
    };
    if (v->type == Json::Type::Array) {
        for (size_t i = 0; i < v->items.size(); ++i) add(v->items[i], index_path(o.path(), "tags", i));
    } else {
        // A single name may be written without a list. A value that is neither is turned away
        // inside add().
        add(*v, o.field("tags"));
    }
}

// The pieces of a tag file an owner (station or area) declares.
void read_tag_file(Ctx& ctx, Obj& o, const std::string& owner, const ProjectFacts* project, uint16_t stn_no,
                   kb::TagFile* target, std::vector<TagFilePlan>& plans) {
    // Either field alone is enough to make a tag file. An owner with neither gets present = false
    // and no plan.
    bool has = o.has("tags") || o.has("items");
    TagFilePlan plan;
    plan.owner = owner;
    plan.path = o.path();
    plan.line = o.line();
    plan.project = project;
    plan.stn_no = stn_no;
    read_tag_sources(ctx, o, plan);
    read_items(ctx, o, plan);
    target->present = has;
    if (has) {
        // The plan keeps a bare pointer, used only when read_tag_tables runs. The owner must not
        // move until then: read_stations reserves its vector for this, and read_areas sets the
        // pointer again after moving its areas.
        plan.target = target;
        plans.push_back(std::move(plan));
    }
}

void claim_name(Ctx& ctx, Names& names, const Json& at, const std::string& field, const std::string& name,
                const std::string& what) {
    // emplace leaves an existing entry alone, so the first owner keeps the name and the message
    // can say who it is. A second name equal to the station's own name is a clash as well.
    auto [it, fresh] = names.where.emplace(name, what);
    if (!fresh)
        ctx.at(at, field, "\"" + name + "\" is already the name of " + it->second +
                              " (station and area names must differ: the station queries search them together)");
}

uint16_t read_stn_no(Obj& o, bool required, bool* ok) {
    int64_t domain = 0, station = 0;
    // Both halves are read before the results are combined, so one run can report a bad domain and
    // a bad station number together.
    bool d = o.integer("domain", 1, 99, &domain, required);
    bool s = o.integer("station", 1, 99, &station, required);
    *ok = d && s;
    // Domain in the high byte, station in the low one: domain 1, station 2 gives 0x0102. The shift
    // binds tighter than the "or".
    return static_cast<uint16_t>(domain << 8 | station);
}

// Reads the areas in list order, then places them by area number. Tag-file plans wait in between,
// because placing an area moves the TagFile they point to.
void read_areas(Ctx& ctx, Obj& so, kb::Station& st, const ProjectFacts* project, Names& names,
                std::vector<TagFilePlan>& plans) {
    const Json* list = so.array("areas");
    if (!list) return;
    std::set<int> numbers;
    // Sized at once and indexed like the list, so an entry that could not be read leaves an area
    // with number 0, which the later steps pass over.
    std::vector<kb::Area> read(list->items.size());
    std::vector<std::pair<size_t, TagFilePlan>> pending;  // area index -> its tag file
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(so.path(), "areas", i), {"number", "name", "extra", "tags", "items"});
        if (!o.ok()) continue;
        kb::Area& a = read[i];
        if (o.number("number", 1, 99, &a.area_no, true) && !numbers.insert(a.area_no).second)
            ctx.at(*o.get("number"), o.field("number"),
                   "area " + std::to_string(a.area_no) + " is defined twice in station " + st.name);
        if (o.text("name", &a.name, 8, true, 1)) {
            std::string why;
            if (!check_unit_name(a.name, &why)) ctx.at(*o.get("name"), o.field("name"), why);
            else claim_name(ctx, names, *o.get("name"), o.field("name"), a.name, "area " + a.name + " of station " + st.name);
        }
        read_extra(o, "extra", 32, &a.extra);
        // Receives one plan at most. Its target points into `read`, which does not outlive this
        // function, so the plan goes to `pending` with the area's index and gets its final target
        // below.
        std::vector<TagFilePlan> one;
        read_tag_file(ctx, o, "area " + a.name + " of station " + st.name, project, st.stn_no, &a.tags, one);
        for (TagFilePlan& s : one) pending.emplace_back(i, std::move(s));
        o.finish();
    }
    // The station record's area table is indexed by area number - 1: slots without an area of
    // their own are written as undefined (area number 0).
    int highest = 0;
    for (const kb::Area& a : read) highest = std::max<int>(highest, a.area_no);
    // Areas 1 and 3 give three slots: area 1 in slot 0, area 3 in slot 2, and slot 1 left
    // undefined. From here on st.areas must not change size, since plans point into it.
    st.areas.assign(highest, kb::Area{});
    for (kb::Area& a : read)
        if (a.area_no > 0) st.areas[a.area_no - 1] = std::move(a);
    // Moving an area keeps its number, so each pending tag file finds its area's slot.
    for (auto& [i, plan] : pending) {
        uint8_t no = read[i].area_no;
        if (no == 0) continue;  // reported above
        // The pointer is taken only now that the area lies in its final slot.
        plan.target = &st.areas[no - 1].tags;
        plans.push_back(std::move(plan));
    }
}

void read_stations(Ctx& ctx, Obj& root, kb::Model& m, const std::vector<ProjectFacts>& facts, bool multi,
                   std::vector<TagFilePlan>& plans) {
    const Json* list = root.array("stations", true);
    if (!list) return;
    if (list->items.empty()) {
        ctx.at(*list, root.field("stations"), "at least one station is needed (this station)");
        return;
    }
    // May be null when no project is marked current, hence the test of `cur` further down.
    const kb::Project* cur = kb::current_project(m);
    Names names;
    // Holds main and alternate numbers together, so no station can take a number that another uses
    // in either role.
    std::map<uint16_t, std::string> numbers;
    // Needed for correctness, not only for speed: plans hold pointers to the tags of stations
    // already read, and a reallocation during emplace_back would leave them dangling. The reserve
    // covers every entry of the list.
    m.stations.reserve(list->items.size());
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(root.path(), "stations", i),
              {"name", "name2", "domain", "station", "project", "plant", "addresses", "code", "alternate",
               "generation", "page_flag", "type_map_mode", "pjt_mark", "e1", "attr114", "attr115", "attr132",
               "extra", "areas", "tags", "items"});
        m.stations.emplace_back();
        if (!o.ok()) continue;
        kb::Station& st = m.stations.back();
        if (o.text("name", &st.name, 8, true, 1)) {
            std::string why;
            if (!check_unit_name(st.name, &why)) ctx.at(*o.get("name"), o.field("name"), why);
            else claim_name(ctx, names, *o.get("name"), o.field("name"), st.name, "station " + st.name);
        }
        if (o.text("name2", &st.name2, 8)) {
            std::string why;
            if (!check_name(st.name2, 8, &why)) ctx.at(*o.get("name2"), o.field("name2"), why);
            else claim_name(ctx, names, *o.get("name2"), o.field("name2"), st.name2, "the second name of station " + st.name);
        }
        bool numbered = false;
        st.stn_no = read_stn_no(o, true, &numbered);
        if (numbered) {
            // Entered only when both halves were read, so two stations with missing numbers are
            // not reported as duplicates of each other.
            auto [it, fresh] = numbers.emplace(st.stn_no, st.name);
            if (!fresh)
                ctx.at(*o.get("station"), o.field("station"),
                       "domain " + std::to_string(st.stn_no >> 8) + " station " + std::to_string(st.stn_no & 0xFF) +
                           " is already station " + it->second);
        }

        // The project: the current one unless named.
        const ProjectFacts* project = nullptr;
        std::string pid;
        if (o.text("project", &pid, 0)) {
            // Projects without an identifier are passed over, so an empty "project" text cannot
            // select one by accident.
            for (const ProjectFacts& f : facts)
                if (!f.id.empty() && f.id == pid) project = &f;
            if (!project) ctx.at(*o.get("project"), o.field("project"), "no project has the identifier \"" + pid + "\"");
        } else {
            // m.projects and facts match index for index, which is what lets the current project
            // found in one pick its facts in the other.
            for (size_t k = 0; k < m.projects.size() && k < facts.size(); ++k)
                if (m.projects[k].current) project = &facts[k];
        }
        if (project) {
            // Without a project list the library knows no identifier for the current project,
            // so its stations must name none: an identifier there would send the tag-file and
            // dictionary look-ups to another project's directory.
            st.pjt_id = multi ? project->id : "";
            // Compares identifiers, not addresses, because `project` points to the facts and `cur`
            // to the model. It stays 0 when no current project is known.
            st.other_pjt = (cur && project->id != cur->id) ? 1 : 0;
            st.pjt_mark = multi ? project->id : "";
        }
        // Has to follow the block above: the project's identifier set there is the default, and an
        // explicit "pjt_mark" replaces it.
        if (o.text("pjt_mark", &st.pjt_mark, 0)) {
            std::string why;
            if (!check_project_id(st.pjt_mark, &why)) ctx.at(*o.get("pjt_mark"), o.field("pjt_mark"), why);
        }

        // Skipped when the project itself was not found, since that has been reported and there is
        // no list of plants to check against.
        if (o.text("plant", &st.plant, 8) && project && !project->plants.count(st.plant))
            ctx.at(*o.get("plant"), o.field("plant"),
                   "\"" + st.plant + "\" is not a plant of project " + (project->id.empty() ? "(current)" : project->id));

        if (const Json* addrs = o.array("addresses")) {
            if (addrs->items.size() > 3) ctx.at(*addrs, o.field("addresses"), "a station has at most three addresses");
            // Surplus addresses have been reported; the bound of 3 keeps the loop from writing a
            // fourth one.
            for (size_t k = 0; k < addrs->items.size() && k < 3; ++k) {
                std::string why;
                // Written to record bytes 72, 76 and 80 in the order given.
                if (!parse_address(addrs->items[k], &st.addr[k], &why))
                    ctx.at(addrs->items[k], index_path(o.path(), "addresses", k), why);
            }
        }
        o.number("code", 0, 0xFFFFFFFFll, &st.stn_code);
        if (const Json* alt = o.object("alternate")) {
            Obj ao(ctx, *alt, o.field("alternate"), {"domain", "station", "attr168", "attr169"});
            bool ok = false;
            st.alt_stn_no = read_stn_no(ao, true, &ok);
            if (ok) {
                // The station's main number is already in the map, so an alternate equal to it is
                // refused too.
                auto [it, fresh] = numbers.emplace(st.alt_stn_no, st.name);
                if (!fresh)
                    ctx.at(*alt, ao.path(),
                           "domain " + std::to_string(st.alt_stn_no >> 8) + " station " +
                               std::to_string(st.alt_stn_no & 0xFF) + " is already station " + it->second);
            } else {
                // Clears what an incomplete pair left behind, so that half a number does not
                // remain in the record.
                st.alt_stn_no = 0;
            }
            ao.number("attr168", 0, 255, &st.b168);
            ao.number("attr169", 0, 255, &st.b169);
            ao.finish();
        }
        o.number("generation", 0, 0xFFFFFFFFll, &st.gen_no);
        o.number("page_flag", 0, 255, &st.page_flag);
        o.number("type_map_mode", 0, 255, &st.type_map_mode);
        o.number("e1", 1, 255, &st.e1);
        o.number("attr114", 0, 255, &st.b114);
        o.number("attr115", 0, 255, &st.b115);
        o.number("attr132", 0, 255, &st.b132);
        read_extra(o, "extra", 256, &st.extra);
        // Both this call and the next put the station's name, number and project into their plans,
        // so they must come after those are read.
        read_areas(ctx, o, st, project, names, plans);
        read_tag_file(ctx, o, "station " + st.name, project, st.stn_no, &st.tags, plans);
        o.finish();
    }
}

// A configuration value of the source and the setting of zq.ini it gives.
struct ConfigField {
    const char* field;
    const char* section;
    const char* key;
    std::string kb::Config::*value;
};
// read_config walks this table. The member pointer says where a value is stored, section and key
// how it is recorded in `named`; the same field names stand in the list that read_config gives its
// Obj.
const ConfigField kConfigFields[] = {
    {"editor_computer", "COMMON", "EditorCompName", &kb::Config::editor_comp_name},
    {"editor_computer_vr", "COMMON", "EditorCompNameVR", &kb::Config::editor_comp_name_vr},
    {"ipc_group", "COMMON", "IpcGroup", &kb::Config::ipc_group},
    {"ipc_mode", "COMMON", "IpcMode", &kb::Config::ipc_mode},
    {"mr_memsize", "KELT", "MR_MEMSIZE", &kb::Config::mem_size},
    {"mr_type", "KELT", "MR_TYPE", &kb::Config::ops_type},
    {"semsys", "KELT", "SEMSYS", &kb::Config::sem_sys},
    {"semhis", "KELT", "SEMHIS", &kb::Config::sem_his},
    {"sem", "KELT", "SEM", &kb::Config::sem_hash},
    {"retry", "KELT", "Retry", &kb::Config::retry},
    {"retry_wait", "KELT", "RetryWait", &kb::Config::retry_wait},
    {"sem_check_ms", "KELT", "SemCheckMs", &kb::Config::sem_check_ms},
    {"cmp_routine", "KELT", "CmpRoutine", &kb::Config::cmp_routine},
    {"pswd_digest_key", "KELT", "PswdDigestKey", &kb::Config::pswd_digest_key},
};

bool only_chars(const std::string& s, const char* extra) {
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(extra, c)) return false;
    return true;
}

// Checks a text value of `f`; the message says what the value must be.
bool config_text_ok(const ConfigField& f, const std::string& v, std::string* why) {
    // Held as a std::string so that == compares the text and not the pointers.
    const std::string name = f.field;
    if (name == "ipc_mode") {
        // Length and digits are tested before std::stoul, which throws on text without digits. Up
        // to four octal digits can still reach 07777, so the value is limited to 0777 as well.
        if (v.empty() || v.size() > 4 || v.find_first_not_of("01234567") != std::string::npos || std::stoul(v, nullptr, 8) > 0777) {
            *why = "must be an octal mode such as \"0660\", not \"" + v + "\"";
            return false;
        }
        // Both owner bits must be set: "0660" masked with 0600 gives 0600 and passes, "0440" gives
        // 0400 and is refused.
        if ((std::stoul(v, nullptr, 8) & 0600) != 0600) {
            *why = "must give the owner read and write (such as \"0660\"), not \"" + v + "\"";
            return false;
        }
    } else if (name == "ipc_group") {
        if (v.empty() || v.size() > 32 || v[0] == '-' || !only_chars(v, "._-")) {
            *why = "must be a group name (up to 32 letters, digits, '.', '_', '-'), not \"" + v + "\"";
            return false;
        }
    } else if (name == "semsys" || name == "semhis" || name == "sem") {
        if (v.empty() || v.size() > 31 || !only_chars(v, "._-")) {
            *why = "must be an object name of up to 31 letters, digits, '.', '_', '-'";
            return false;
        }
    } else if (name == "pswd_digest_key") {
        if (v.size() != 12 || v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
            *why = "must be 12 capital letters A-Z";
            return false;
        }
    }
    // Fields without a rule above are accepted here; read_config has already applied its length
    // limit to them.
    return true;
}

// Copies the settings that are present into m.config as text and lists them in `named`. Settings
// left out or refused keep what the model started with and are not listed.
void read_config(Ctx& ctx, Obj& root, kb::Model& m) {
    const Json* v = root.object("config");
    if (!v) return;
    Obj o(ctx, *v, root.field("config"),
          {"editor_computer", "editor_computer_vr", "ipc_group", "ipc_mode", "mr_memsize", "mr_type", "semsys", "semhis",
           "sem", "retry", "retry_wait", "sem_check_ms", "cmp_routine", "pswd_digest_key"});
    struct Range {
        const char* field;
        int64_t lo, hi;
    };
    // Integer settings; the library reads Retry below 20 as 20.
    const Range ranges[] = {{"retry", 20, 1000000}, {"retry_wait", 0, 3600000}, {"sem_check_ms", 0, 3600000}, {"cmp_routine", 1, 2}};
    for (const ConfigField& f : kConfigFields) {
        if (!o.has(f.field)) continue;
        const Range* range = nullptr;
        // An entry in `ranges` is what makes a setting an integer; one without it is read as text.
        // The number is turned back into text because the table's members are all strings.
        for (const Range& r : ranges)
            if (std::strcmp(r.field, f.field) == 0) range = &r;
        bool ok = false;
        std::string text;
        if (range) {
            int64_t n = 0;
            ok = o.integer(f.field, range->lo, range->hi, &n);
            text = std::to_string(n);
        } else {
            // The prefix test covers mr_memsize and mr_type. Those that get 0 (the group, the
            // mode, the object names and the digest key) have their length checked in
            // config_text_ok instead.
            const size_t max_len = std::strcmp(f.field, "editor_computer") == 0      ? 127
                                   : std::strcmp(f.field, "editor_computer_vr") == 0 ? 15
                                   : std::strncmp(f.field, "mr_", 3) == 0            ? 7
                                                                                     : 0;
            ok = o.text(f.field, &text, max_len);
            std::string why;
            if (ok && !config_text_ok(f, text, &why)) {
                ctx.at(*o.get(f.field), o.field(f.field), why);
                ok = false;
            }
        }
        if (!ok) continue;
        m.config.*f.value = text;
        // For "ipc_group" this records "COMMON/IpcGroup". Only values that passed every check get
        // here.
        m.config.named.push_back(std::string(f.section) + "/" + f.key);
    }
    o.finish();
}

}  // namespace

// Runs the readers in the order their results are needed: projects before stations, element types
// before display types, tag tables last. Faults are gathered in `ctx` and do not stop the later
// readers, so one run can show many of them.
kb::Model read_plant(Ctx& ctx, const Json& doc) {
    kb::Model m;
    // The lists start empty so that they hold only what the source gives, and so that
    // read_projects can keep m.projects level with its facts.
    m.projects.clear();
    m.elem_types.clear();
    m.op_types.clear();
    m.stations.clear();

    Obj root(ctx, doc, "", {"format", "projects", "multi_project", "my_station", "tag_cache_buffers", "config",
                            "element_types", "display_types", "stations", "instruments", "uaid_links", "display",
                            "security"});
    if (!root.ok()) return m;
    // One version so far; the check also keeps other JSON files from being taken for a plant.
    int64_t format = 0;
    root.integer("format", kFormat, kFormat, &format, true);

    // Plans keep pointers to these facts until the tag tables are read, so the vector must not
    // grow once read_projects has returned.
    std::vector<ProjectFacts> facts;
    bool multi = false;
    read_projects(ctx, root, m, facts, &multi);
    // True only for an explicit "multi_project": true with one project; with several, the number
    // of projects shows it already.
    m.force_multipjt = multi && m.projects.size() == 1;

    std::map<std::string, int> type_names;
    read_elem_types(ctx, root, m, type_names);
    read_display_types(ctx, root, m, type_names);

    // Holds pointers into `facts` and m.stations, so neither may be resized between read_stations
    // and read_tag_tables.
    std::vector<TagFilePlan> plans;
    read_stations(ctx, root, m, facts, multi, plans);

    std::string me;
    if (root.text("my_station", &me, 8, true, 1)) {
        bool found = false;
        for (const kb::Station& st : m.stations)
            if (st.name == me && st.stn_no != 0) {
                // A station whose number could not be read has 0 here and is passed over, so it
                // cannot become this station.
                m.my_stn_no = st.stn_no;
                found = true;
            }
        if (!found) ctx.at(*root.get("my_station"), root.field("my_station"), "no station is named \"" + me + "\"");
    }
    root.number("tag_cache_buffers", 3, 65535, &m.buffers);
    // Without a size of its own the pool is sized to the plant.
    m.pool_to_plant = !root.get("tag_cache_buffers");
    read_config(ctx, root, m);
    read_instruments(ctx, root, m);
    // Gives each project's facts the instrument numbers found in the model. It stands before
    // read_tag_tables, the last reader that could use them.
    for (ProjectFacts& f : facts)
        for (const kb::Project& p : m.projects) {
            if (p.id != f.id || p.inst_groups.empty()) continue;
            // Set only for a project with at least one instrument group, which tells "no
            // dictionary" from "a dictionary without this number".
            f.has_dictionary = true;
            for (const kb::InstGroup& g : p.inst_groups)
                for (const kb::Instrument& in : g.instruments) f.instruments.insert(in.number);
        }
    root.number("uaid_links", 0, 32767, &m.uaid_capacity);
    read_display(ctx, root, m);
    read_security(ctx, root, m);
    root.finish();

    // The tag tables only make sense against a sound description.
    if (ctx.problems.empty()) read_tag_tables(ctx, m, plans);
    // The model may be incomplete when problems were recorded; load() checks for them before it
    // hands the model on.
    return m;
}

// Shared by both load_source functions. `main` and `dir` are the names used with `files`;
// `shown_main` is the one that messages carry.
kb::Model load(const SourceFiles& files, const std::string& main, const std::string& dir, const std::string& shown_main,
               const ReadProgress* progress = nullptr) {
    size_t slash = shown_main.rfind('/');
    // "site/plant.json" gives "site/"; a name without a slash gives an empty string.
    std::string shown_dir = slash == std::string::npos ? "" : shown_main.substr(0, slash + 1);
    Ctx ctx{files, dir, shown_main, Problems{}, shown_dir};
    // An empty callback is treated like none. Only the pointer is kept, which is enough because
    // the callback outlives this call.
    if (progress && *progress) ctx.progress = progress;
    std::string text, why;
    if (!files.read(main, &text, &why))
        throw SourceError({Problem{shown_main, 0, "", "cannot read the plant description: " + why}});
    // A syntax fault throws from here at once, with nothing else reported, because there is no
    // tree to go on with. Faults of content are gathered by read_plant instead.
    Json doc = parse_json(text, shown_main);
    kb::Model m = read_plant(ctx, doc);
    // Must come before the return: up to here the model may be half filled. Warnings do not stop
    // the load and travel with the model.
    ctx.problems.throw_if_any();
    for (const Problem& w : ctx.warnings) m.source_warnings.push_back(w.text());
    return m;
}

}  // namespace detail

// `files` may hold the description in a subdirectory, so the directory is cut from `main`:
// "site/plant.json" gives "site/". Names in messages are the same as those in `files`.
kb::Model load_source(const SourceFiles& files, const std::string& main) {
    size_t slash = main.rfind('/');
    std::string dir = slash == std::string::npos ? "" : main.substr(0, slash + 1);
    return detail::load(files, main, dir, main);
}

kb::Model load_source(const std::filesystem::path& path, const ReadProgress& progress) {
    std::filesystem::path dir = path.parent_path();
    // A bare file name has no parent path, so the current directory is used.
    DirectoryFiles files(dir.empty() ? std::filesystem::path(".") : dir);
    // `files` is rooted at the description's own directory, so the main file goes by its bare name
    // and `dir` is empty. The generic form of the shown path uses "/", which load() looks for when
    // it splits off the directory.
    return detail::load(files, path.filename().generic_string(), "", path.generic_string(), &progress);
}

}  // namespace ks
