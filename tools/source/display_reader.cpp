// The operator-display description of a source: a JSON file of its own that the plant
// description names in its field "display". Plant-class parents and colours per project,
// operation marks, the station-wide definitions and consoles, panel sets, windows with their
// graphic files, trend groups, displays and definitions, function keys, and the size of the tag
// window index, into kb::Model::display (and the projects' plants and colours).
//
// Problems name the display file and its lines. Windows are the elements of the display type
// "GR", in its order; a window that the file does not describe gets an empty static record.
#include <algorithm>
#include <set>

#include "display.h"
#include "reader.h"

namespace ks::detail {

namespace {

using Bytes = std::vector<uint8_t>;

// Finds the project an entry belongs to: the one it names, or the current project when it has no
// "project" field. The result points into m.projects, so that what the caller sets lands in the
// model. On null the callers skip the entry.
kb::Project* find_project(Ctx& ctx, Obj& o, kb::Model& m) {
    std::string id;
    if (!o.has("project")) {
        for (kb::Project& p : m.projects)
            if (p.current) return &p;
        return nullptr;
    }
    if (!o.text("project", &id, 2, true, 1)) return nullptr;
    for (kb::Project& p : m.projects)
        if (p.id == id) return &p;
    ctx.at(*o.get("project"), o.field("project"), "no project \"" + id + "\" is defined in the plant description");
    return nullptr;
}

kb::Plant* find_plant(kb::Project& p, const std::string& name) {
    for (kb::Plant& pl : p.plants)
        if (pl.name == name) return &pl;
    return nullptr;
}

// A record of `size` bytes: its "text" at byte 0, then its "extra" patches.
Bytes text_record(Obj& o, uint32_t size) {
    Bytes r(size, 0);
    std::string text;
    // The record starts as zeros, the text goes in first and the patches after it, so where they
    // overlap the patch wins. These copies have no bounds check of their own; they depend on
    // text() and read_extra() being given the record size.
    if (o.text("text", &text, size)) std::copy(text.begin(), text.end(), r.begin());
    std::vector<kb::Patch> patches;
    read_extra(o, "extra", size, &patches);
    for (const kb::Patch& p : patches) std::copy(p.bytes.begin(), p.bytes.end(), r.begin() + p.offset);
    return r;
}

// A list of text records.
void text_records(Ctx& ctx, Obj& root, const char* key, uint32_t size, std::vector<Bytes>* out) {
    const Json* list = root.array(key);
    if (!list) return;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(root.path(), key, i), {"text", "extra"});
        // An element that is not usable adds no record, so the ones after it move up a position in
        // `out`.
        if (!o.ok()) continue;
        out->push_back(text_record(o, size));
        o.finish();
    }
}

void one_text_record(Ctx& ctx, Obj& root, const char* key, uint32_t size, Bytes* out) {
    const Json* v = root.object(key);
    // When the key is absent, *out is left as it was.
    if (!v) return;
    Obj o(ctx, *v, root.field(key), {"text", "extra"});
    if (!o.ok()) return;
    *out = text_record(o, size);
    o.finish();
}

void read_classes(Ctx& ctx, Obj& root, kb::Model& m) {
    const Json* list = root.array("classes");
    if (!list) return;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(root.path(), "classes", i), {"project", "plant", "parent"});
        if (!o.ok()) continue;
        kb::Project* p = find_project(ctx, o, m);
        std::string name, parent;
        // Both names are read before anything is decided, so that one run can report the problems
        // of both and finish() is still reached. An entry that fails any of the three lookups is
        // then skipped.
        const bool named = o.text("plant", &name, 8, true, 1);
        const bool parented = o.text("parent", &parent, 8, true, 1);
        o.finish();
        if (!p || !named || !parented) continue;
        kb::Plant* pl = find_plant(*p, name);
        kb::Plant* up = find_plant(*p, parent);
        if (!pl) {
            ctx.at(*o.get("plant"), o.field("plant"), "project " + p->id + " has no plant \"" + name + "\"");
        } else if (!up) {
            ctx.at(*o.get("parent"), o.field("parent"), "project " + p->id + " has no plant \"" + parent + "\"");
        } else {
            // The parent is kept by number, and 0 means that the plant has none. A later entry for
            // the same plant replaces this one.
            pl->parent = up->number;
        }
    }
    // Classes form a tree: following the parents from any class ends at the top.
    for (const kb::Project& p : m.projects)
        for (const kb::Plant& pl : p.plants) {
            // Follows the parents upwards from this plant until 0 is reached. A parent number that
            // no plant has also ends the walk.
            uint16_t at = pl.parent;
            size_t steps = 0;
            // The step limit is what ends the walk in a loop. With three plants, a chain without a
            // loop reaches 0 after at most two steps, while the walk is allowed four; if `at` is
            // still not 0 then, the parents go round. This can only be checked once the whole list
            // is read, since a later entry may supply a missing link.
            while (at != 0 && steps++ <= p.plants.size()) {
                const kb::Plant* next = nullptr;
                for (const kb::Plant& q : p.plants)
                    if (q.number == at) next = &q;
                at = next ? next->parent : 0;
            }
            if (at != 0) {
                // The plant named may only lead into the loop without being part of it. The first
                // find ends the check, as other plants on the same loop would report it again.
                ctx.at(*list, root.field("classes"), "the parents of plant " + pl.name + " of project " + p.id + " form a loop");
                return;
            }
        }
}

void read_colors(Ctx& ctx, Obj& root, kb::Model& m) {
    const Json* list = root.array("colors");
    if (!list) return;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(root.path(), "colors", i), {"project", "table", "values"});
        if (!o.ok()) continue;
        kb::Project* p = find_project(ctx, o, m);
        int table = 0;
        o.number("table", 1, 3, &table, true);
        const Json* values = o.array("values", true);
        o.finish();
        // `table` is still 0 when no number was stored, and then it must not reach the index table
        // - 1 below.
        if (!p || !table || !values) continue;
        std::vector<uint32_t>& out = p->colors[table - 1];
        // The values replace the colours the project had in this table, so of two entries for the
        // same table the later one stands.
        out.clear();
        for (size_t k = 0; k < values->items.size(); ++k) {
            const Json& v = values->items[k];
            const std::string field = index_path(o.path(), "values", k);
            // "#RRGGBB", stored as 0x00RRGGBB.
            int64_t rgb = 0;
            std::string why;
            // The length and the "#" are tested first, so that exactly six characters are left to
            // parse as hex: "#FF8000" becomes "0xFF8000" and is stored as 0x00FF8000. A value that
            // fails is reported and not stored.
            if (v.type != Json::Type::String || v.text.size() != 7 || v.text[0] != '#' ||
                !parse_integer("0x" + v.text.substr(1), 0, 0xFFFFFF, &rgb, &why)) {
                ctx.at(v, field, "a colour is written \"#RRGGBB\" (six hexadecimal digits), not " + describe(v));
                continue;
            }
            out.push_back(static_cast<uint32_t>(rgb));
        }
    }
}

void read_panel_sets(Ctx& ctx, Obj& root, kb::Model& m) {
    const Json* list = root.array("panel_sets");
    if (!list) return;
    // Holds the names seen so far, to find duplicates. Only names that pass check_name() are
    // added, so a malformed name is reported for its form and not as a repetition too.
    std::set<std::string> names;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(root.path(), "panel_sets", i), {"name", "tag", "attributes", "data"});
        if (!o.ok()) continue;
        kb::PanelSet ps;
        if (o.text("name", &ps.name, 8, true, 1)) {
            std::string why;
            if (!check_name(ps.name, 8, &why)) ctx.at(*o.get("name"), o.field("name"), why);
            else if (!names.insert(ps.name).second)
                ctx.at(*o.get("name"), o.field("name"), "panel set \"" + ps.name + "\" is defined twice");
        }
        if (o.text("tag", &ps.tag, 20)) {
            std::string why;
            // An empty tag is accepted and not checked as a name.
            if (!ps.tag.empty() && !check_name(ps.tag, 20, &why)) ctx.at(*o.get("tag"), o.field("tag"), why);
        }
        if (const Json* a = o.array("attributes")) {
            // The three values go to attr[0], attr[1] and attr[2], which stand for record bytes 0,
            // 1 and 3, so the position in the list is not the byte position for the last one. With
            // any other count, none of them is taken.
            if (a->items.size() != 3) {
                ctx.at(*a, o.field("attributes"), "three attribute bytes (record bytes 0, 1 and 3)");
            } else {
                for (size_t k = 0; k < 3; ++k) {
                    const Json& v = a->items[k];
                    if (v.type != Json::Type::Integer || v.integer < 0 || v.integer > 255)
                        ctx.at(v, index_path(o.path(), "attributes", k), "must be an integer from 0 to 255");
                    else
                        ps.attr[k] = static_cast<uint8_t>(v.integer);
                }
            }
        }
        std::string data;
        if (o.text("data", &data, 240)) ps.data.assign(data.begin(), data.end());
        o.finish();
        // The set is added even when one of its fields was reported, so that the sets after it
        // keep their position.
        m.display.panel_sets.push_back(std::move(ps));
    }
}

// A graphic file is named after its window: the name must be a plain file name.
bool plain_file_name(const std::string& s) {
    // Dots, slashes and blanks are refused, so the name can hold neither a directory nor an
    // extension. The spelled-out ranges make the answer independent of the locale. An empty name
    // is refused too, because all_of() is true for an empty range.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

void read_windows(Ctx& ctx, Obj& root, kb::Model& m) {
    const Json* list = root.array("windows");
    if (!list) return;
    const kb::OpType* gr = nullptr;
    for (const kb::OpType& t : m.op_types)
        if (t.name == "GR") gr = &t;
    if (!gr || gr->elements.empty()) {
        ctx.at(*list, root.field("windows"), "windows are the elements of the display type GR, which the plant description does not define");
        return;
    }
    if (list->items.size() > gr->elements.size()) {
        ctx.at(*list, root.field("windows"), "more windows than the display type GR has elements (" +
                                                 std::to_string(gr->elements.size()) + ")");
        return;
    }
    // Sized by the elements of GR and not by the list, so that window i belongs to element i even
    // when the file describes fewer windows.
    std::vector<kb::Window> windows(gr->elements.size());
    // Each entry holds the window's index, the parent's name and the JSON value to point at if
    // that name turns out to be unknown. They are resolved after the list has been read.
    std::vector<std::pair<size_t, std::pair<std::string, const Json*>>> parents;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(root.path(), "windows", i),
              {"name", "trend_group", "parent", "acl_mask", "graphic", "parameters", "extra"});
        if (!o.ok()) continue;
        kb::Window& w = windows[i];
        std::string name;
        // The position decides which window an entry describes; the name is only compared. The
        // third entry has to carry the name of the third element of GR, so entries cannot be
        // reordered or left out in the middle.
        if (o.text("name", &name, 16, true, 1) && name != gr->elements[i].name)
            ctx.at(*o.get("name"), o.field("name"), "window " + std::to_string(i + 1) + " is element " +
                                                        std::to_string(i + 1) + " of type GR, \"" + gr->elements[i].name + "\"");
        // The flag is set together with the group, so a window without a trend group has neither.
        if (o.number("trend_group", 1, 65535, &w.trend_group)) w.flags |= OD_WND_TREND;
        std::string parent;
        if (o.text("parent", &parent, 16)) parents.push_back({i, {parent, o.get("parent")}});
        o.number("acl_mask", 0, 65535, &w.acl_mask);
        bool graphic = false;
        if (o.boolean("graphic", &graphic) && graphic) {
            // `name` is empty when it could not be read, and then the check refuses it, so
            // w.graphic is not set from a missing name.
            if (plain_file_name(name)) w.graphic = name;
            else ctx.at(*o.get("graphic"), o.field("graphic"), "a graphic file is named after its window: letters, digits, _ and - only");
        }
        std::vector<kb::Patch> param;
        read_extra(o, "parameters", 48, &param);
        if (!param.empty() && !graphic)
            ctx.at(list->items[i], o.field("parameters"), "parameters belong to a graphic file: give \"graphic\": true");
        // A window that is described has 48 parameter bytes even without "parameters": zeros, with
        // the patches laid over them at their offsets.
        w.param.assign(48, 0);
        for (const kb::Patch& p : param) std::copy(p.bytes.begin(), p.bytes.end(), w.param.begin() + p.offset);
        // Unlike the parameters, these stay a list of patches and are not applied here.
        read_extra(o, "extra", 32, &w.extra);
        o.finish();
    }
    for (const auto& [i, named] : parents) {
        // Counts from 1, so that 0 is free to mean no parent: the element at index 4 is stored as
        // 5. After an unknown name the window is left with 0.
        size_t found = 0;
        for (size_t k = 0; k < gr->elements.size(); ++k)
            if (gr->elements[k].name == named.first) found = k + 1;
        if (!found) ctx.at(*named.second, index_path(root.path(), "windows", i) + ".parent", "no window is named \"" + named.first + "\"");
        windows[i].parent = static_cast<uint16_t>(found);
    }
    // The model is changed only here, so the early returns above leave its windows as they were.
    m.display.windows = std::move(windows);
}

void read_trend_groups(Ctx& ctx, Obj& root, kb::Model& m) {
    const Json* list = root.array("trend_groups");
    if (!list) return;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(root.path(), "trend_groups", i), {"entries"});
        if (!o.ok()) continue;
        std::vector<Bytes> group;
        if (const Json* e = o.array("entries", true)) {
            // Entries after the eighth are reported once as a whole and not read; the first eight
            // are still taken.
            if (e->items.size() > 8) ctx.at(*e, o.field("entries"), "a trend group has at most 8 entries");
            for (size_t k = 0; k < e->items.size() && k < 8; ++k) {
                const Json& v = e->items[k];
                const std::string field = index_path(o.path(), "entries", k);
                // "TAG.ITEM": the tag name at byte 0 (16 characters), the item at byte 16 (8).
                const size_t dot = v.type == Json::Type::String ? v.text.rfind('.') : std::string::npos;
                std::string why;
                // The split is at the last dot, so "A.B.PV" is tried as tag "A.B" and item "PV". A
                // value that is not a string has no dot and fails the first test, which comes
                // first because the substr() calls depend on it.
                if (dot == std::string::npos || dot == 0 || !check_name(v.text.substr(0, dot), 16, &why) ||
                    !check_name(v.text.substr(dot + 1), 8, &why)) {
                    ctx.at(v, field, "an entry is \"TAG.ITEM\" (a tag of up to 16 characters, an item of up to 8), not " + describe(v));
                    continue;
                }
                // The record starts as zeros, so short names are padded: for "FIC100.PV" the tag
                // fills bytes 0 to 5 and the item bytes 16 and 17. The limits of 16 and 8 passed
                // to check_name() are what keep the tag out of the item's place and the item
                // within the record.
                Bytes r(48, 0);
                std::copy(v.text.begin(), v.text.begin() + static_cast<std::ptrdiff_t>(dot), r.begin());
                std::copy(v.text.begin() + static_cast<std::ptrdiff_t>(dot) + 1, v.text.end(), r.begin() + 16);
                group.push_back(std::move(r));
            }
        }
        o.finish();
        // The group is added even when its entries were refused, so that the groups after it keep
        // their position.
        m.display.trend_groups.push_back(std::move(group));
    }
}

void read_function_keys(Ctx& ctx, Obj& root, kb::Model& m) {
    const Json* list = root.array("function_keys");
    if (!list) return;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(root.path(), "function_keys", i), {"type", "key", "action"});
        if (!o.ok()) continue;
        int type = 0;
        std::string key, action;
        o.number("type", 1, 3, &type, true);
        o.text("key", &key, 32, true, 1);
        o.text("action", &action, 52);
        o.finish();
        // Types 1 to 3 map to lists 0 to 2. `type` stays 0 when no number was stored, and the key
        // is then left out, as it has no list to go to. Key and action are kept as bare bytes,
        // without a terminator.
        if (type) m.display.func_keys[type - 1].push_back({Bytes(key.begin(), key.end()), Bytes(action.begin(), action.end())});
    }
}

}  // namespace

void read_display(Ctx& ctx, Obj& plant_root, kb::Model& m) {
    std::string name;
    // The display description is optional: without the field, the model is left as it is.
    if (!plant_root.text("display", &name, 0)) return;
    std::string text;
    // A file that cannot be read is a problem of the plant description, so the place passed along
    // is the "display" field there. This has to happen before ctx.main_file is changed below.
    if (!read_source_file(ctx, name, ctx.main_file, plant_root.get("display")->line, plant_root.field("display"), &text)) return;
    const std::string shown = ctx.shown(name);
    Json doc = parse_json(text, shown);
    // The display file's problems name the display file.
    const std::string main = ctx.main_file;
    // Set before the root object is built, so that problems found while building it name the
    // display file too. There must be no return between here and the line that puts the old name
    // back, or later problems of the plant description would be reported against the wrong file.
    ctx.main_file = shown;
    Obj root(ctx, doc, "", {"format", "classes", "colors", "operation_marks", "operation_definition",
                             "history_definition", "consoles", "panel_sets", "windows", "trend_groups",
                             "trend_displays", "trend_definitions", "function_keys", "tag_window_index"});
    if (root.ok()) {
        int64_t format = 0;
        root.integer("format", 1, 1, &format, true);
        // Classes and colours go into the projects and not into m.display. They look up projects
        // and plants, and the windows look up the GR elements, so those parts of the plant
        // description have to be in the model before this function is called.
        read_classes(ctx, root, m);
        read_colors(ctx, root, m);
        kb::Display& d = m.display;
        text_records(ctx, root, "operation_marks", 16, &d.ope_marks);
        one_text_record(ctx, root, "operation_definition", 768, &d.opecon_def);
        one_text_record(ctx, root, "history_definition", 256, &d.his_def);
        text_records(ctx, root, "consoles", 128, &d.consoles);
        read_panel_sets(ctx, root, m);
        read_windows(ctx, root, m);
        read_trend_groups(ctx, root, m);
        text_records(ctx, root, "trend_displays", 592, &d.trend_displays);
        text_records(ctx, root, "trend_definitions", 32, &d.trend_defs);
        read_function_keys(ctx, root, m);
        root.number("tag_window_index", 1, 32767, &d.tag_window_capacity);
        root.finish();
    }
    // Reached whether or not the root was usable, so the caller gets its own file name back in
    // both cases.
    ctx.main_file = main;
}

}  // namespace ks::detail
