// The instrument file of a plant source: the instrument dictionary (groups of instruments with
// their data items, attribute entries, panel texts and labels), the status names ("SYBIT") and
// the instrument labels ("SYSWT"), named from the plant description by its "instruments" field.
// docs/source-format.md describes the format.
//
// Strict like the rest of the source: unknown fields, wrong types, numbers out of range,
// instruments outside their group or defined twice, overlapping groups are errors naming the
// instrument file, the line and the field.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "reader.h"

namespace ks::detail {

namespace {

// Reads the instrument file named by the plant description and stores its groups, labels and
// status names in the model's projects. Control runs from read_instruments down through read_group
// and read_item to the value and text readers, each filling a structure owned by its caller.
// Comments, menus and status records are appended to tables of the group, and the items and
// instruments keep one-based numbers into them. Bad input is reported through the shared Ctx with
// line and field, and reading goes on so that one run can report several problems. Invalid JSON
// syntax instead ends the run with an exception, so the file name held in Ctx has to be restored
// on that path too.
const std::map<std::string, uint8_t> kTypes = {{"int16", 12}, {"uint16", 16}, {"int32", 20}, {"uint32", 24},
                                               {"float32", 28}, {"float64", 32}, {"label", 60}};
// The position in this list is the index of the status table: "@MODE" fills table 0 and "@AS"
// table 6. Reordering it would move names into other tables, and the field list and loop bound in
// read_status_names have to match it.
const char* const kStatusItems[] = {"@MODE", "@BSTS", "@ALRM", "#", "@LS", "@LSUB", "@AS"};

// Accepts a type by name or by its numeric code, so "int16" and 12 give the same result. It
// returns true only when *out has been written; a missing or wrong field leaves the caller's value
// as it was.
bool type_code(Obj& o, const char* key, uint8_t* out, bool required = false) {
    const Json* v = o.get(key, required);
    if (!v) return false;
    if (v->type == Json::Type::String && kTypes.count(v->text)) {
        *out = kTypes.at(v->text);
        return true;
    }
    // huge marks an integer above the int64 range, for which the JSON parser does not store the
    // value in integer, so it has to be tested before the range.
    if (v->type == Json::Type::Integer && !v->huge && v->integer >= 0 && v->integer <= 255) {
        *out = static_cast<uint8_t>(v->integer);
        return true;
    }
    o.ctx().at(*v, o.field(key), "must be a type (int16, uint16, int32, uint32, float32, float64, label) or a code 0-255, not " + describe(*v));
    return false;
}

// Copies the value's memory as it stands, so the bytes are in the byte order of the machine
// running the tool and their number is sizeof(T). Callers cast to the exact width first: an
// int16_t gives two bytes, a double eight.
template <class T>
std::vector<uint8_t> bytes_of(T v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// One value of an attribute entry: {"type": ..., "value": ...}.
void read_value(Ctx& ctx, const Json& v, const std::string& path, uint8_t* type, std::vector<uint8_t>* out) {
    Obj o(ctx, v, path, {"type", "value"});
    if (!o.ok()) return;
    // The type decides how the value is read, so without a usable type the value is not examined.
    if (!type_code(o, "type", type, true)) return o.finish();
    const Json* val = o.get("value", true);
    if (val) {
        const bool number = val->type == Json::Type::Integer || val->type == Json::Type::Float;
        // The parser fills integer for whole numbers and number for those with a fraction or
        // exponent. Converting here lets a float type accept 5 as well as 5.0.
        const double d = val->type == Json::Type::Integer ? static_cast<double>(val->integer) : val->number;
        switch (*type) {
        case 12:
        case 16:
        case 20:
        case 24:
            if (val->type != Json::Type::Integer) {
                ctx.at(*val, o.field("value"), "must be an integer for this type, not " + describe(*val));
                break;
            }
            if (*type == 12) *out = bytes_of(static_cast<int16_t>(val->integer));
            if (*type == 16) *out = bytes_of(static_cast<uint16_t>(val->integer));
            if (*type == 20) *out = bytes_of(static_cast<int32_t>(val->integer));
            if (*type == 24) *out = bytes_of(static_cast<uint32_t>(val->integer));
            break;
        case 28:
        case 32:
            if (!number) {
                ctx.at(*val, o.field("value"), "must be a number, not " + describe(*val));
                break;
            }
            *out = *type == 28 ? bytes_of(static_cast<float>(d)) : bytes_of(d);
            break;
        // Holds "label" and also the numeric codes not listed above, since type_code lets through
        // any code from 0 to 255. Their value has to be a text, stored without padding or
        // terminator.
        default: {
            std::string why;
            // A value that is not a string never reaches check_text, so why stays empty and the
            // general message is used. The other text checks in this file rely on the same short
            // circuit.
            if (val->type != Json::Type::String || !check_text(val->text, 8, 0, &why)) {
                ctx.at(*val, o.field("value"), why.empty() ? "must be a text of up to 8 characters" : why);
                break;
            }
            out->assign(val->text.begin(), val->text.end());
        }
        }
    }
    o.finish();
}

// Appends the accepted texts to *out in file order. A rejected text is reported and left out, so
// the ones after it move up a place; an absent list leaves *out unchanged.
void read_texts(Obj& o, const char* key, size_t max_len, std::vector<std::string>* out) {
    const Json* list = o.array(key);
    if (!list) return;
    for (size_t i = 0; i < list->items.size(); ++i) {
        const Json& v = list->items[i];
        std::string why;
        if (v.type != Json::Type::String || !check_text(v.text, max_len, 0, &why)) {
            o.ctx().at(v, index_path(o.path(), key, i), why.empty() ? "must be a text of up to " + std::to_string(max_len) + " characters" : why);
            continue;
        }
        out->push_back(v.text);
    }
}

// An item's comment and selection menu go into its group's comment and menu tables; the item
// records where (its comment number, its first menu block and the number of blocks).
void read_item_tables(Obj& o, kb::InstGroup* g, kb::DataItem* d) {
    std::vector<std::string> comment;
    if (const Json* c = o.get("comment")) {
        std::string why;
        if (c->type != Json::Type::String || !check_text(c->text, 16, 1, &why)) {
            o.ctx().at(*c, o.field("comment"), why.empty() ? "must be a text of up to 16 characters" : why);
        } else if (g->comments.size() >= 0xFFFF) {
            // Comment numbers are 16-bit and start at 1, so the last one that fits is 65535. The
            // number is taken from the table size after the push: the first comment gets 1.
            o.ctx().at(*c, o.field("comment"), "a group holds at most 65535 comments");
        } else {
            g->comments.push_back(c->text);
            d->comment = static_cast<uint16_t>(g->comments.size());
        }
    }
    std::vector<std::string> entries;
    read_texts(o, "menu", 32, &entries);
    if (entries.empty()) return;
    // Rounds up to whole blocks of 16 entries: 16 entries need one block, 17 need two.
    const size_t blocks = (entries.size() + 15) / 16;
    // Checked before anything is stored, so a menu goes in whole or not at all, and both its first
    // block number and its block count fit in 16 bits.
    if (g->menus.size() + blocks > 0xFFFF) {
        o.ctx().at(*o.get("menu"), o.field("menu"), "a group holds at most 65535 menu blocks");
        return;
    }
    // Taken before the blocks are pushed, so it is the one-based number of the first one. The
    // menu's blocks lie next to each other, which is why a start and a count are enough to find
    // them.
    d->menu = static_cast<uint16_t>(g->menus.size() + 1);
    d->menu_blocks = static_cast<uint16_t>(blocks);
    for (size_t b = 0; b < blocks; ++b) {
        // A block is 16 slots of 32 bytes, zero-filled so that short entries and unused slots end
        // in zeros. With 17 entries, the last one has b = 1 and k = 0 and starts the second block.
        // The limit of 32 given to read_texts is the slot width; raising it alone would let an
        // entry run into the next slot.
        std::vector<uint8_t> block(512, 0);
        for (size_t k = 0; k < 16 && b * 16 + k < entries.size(); ++k) {
            const std::string& e = entries[b * 16 + k];
            std::copy(e.begin(), e.end(), block.begin() + static_cast<std::ptrdiff_t>(32 * k));
        }
        g->menus.push_back(std::move(block));
    }
}

void read_item(Ctx& ctx, const Json& v, const std::string& path, kb::InstGroup* g, kb::DataItem* d) {
    Obj o(ctx, v, path, {"name", "type", "raw_type", "raw_size", "code", "decimals", "digits", "unit", "class", "attributes", "flags",
                         "comment", "menu"});
    if (!o.ok()) return;
    read_item_tables(o, g, d);
    o.text("name", &d->name, 8, true, 1);
    type_code(o, "type", &d->data_type, true);
    // raw_type follows the data type unless the file gives its own. This has to stand between the
    // two type_code calls: the second one overwrites the value only when it finds a valid
    // raw_type.
    d->raw_type = d->data_type;
    type_code(o, "raw_type", &d->raw_type);
    o.number("raw_size", 0, 255, &d->raw_size);
    o.number("code", 0, 0xFFFFFFFFll, &d->code);
    o.number("digits", 0, 255, &d->digits);
    o.number("class", 0, 255, &d->sec_class);
    o.number("flags", 0, 255, &d->flags);
    // Either the name of a source, stored as its code 1 to 4, or a fixed number of places, stored
    // as source 0. "decimals": 2 gives dec_source 0 and fixed_dec 2, while "sv" gives dec_source 2
    // and leaves fixed_dec alone.
    if (const Json* dec = o.get("decimals")) {
        static const std::map<std::string, uint8_t> kSources = {{"pv", 1}, {"sv", 2}, {"digits", 3}, {"mv", 4}};
        if (dec->type == Json::Type::String && kSources.count(dec->text)) {
            d->dec_source = kSources.at(dec->text);
        } else if (dec->type == Json::Type::Integer && !dec->huge && dec->integer >= 0 && dec->integer <= 9) {
            d->dec_source = 0;
            d->fixed_dec = static_cast<uint8_t>(dec->integer);
        } else {
            ctx.at(*dec, o.field("decimals"), "must be \"pv\", \"sv\", \"mv\", \"digits\" or 0-9, not " + describe(*dec));
        }
    }
    // unit_kind tells how unit_index is to be read. A plain number 12 gives kind 1 with index 12,
    // {"label": 3} gives kind 9 with index 3, and a named kind sets no index.
    if (const Json* u = o.get("unit")) {
        static const std::map<std::string, uint8_t> kKinds = {{"pv", 2}, {"unit2", 3}, {"pv4", 4}, {"unit2_high", 7}, {"unit2_low", 8}};
        if (u->type == Json::Type::String && kKinds.count(u->text)) {
            d->unit_kind = kKinds.at(u->text);
        } else if (u->type == Json::Type::Integer && !u->huge && u->integer >= 0 && u->integer <= 255) {
            d->unit_kind = 1;
            d->unit_index = static_cast<uint8_t>(u->integer);
        } else if (u->type == Json::Type::Object) {
            Obj lo(ctx, *u, o.field("unit"), {"label"});
            // The kind is set only once the label number has been accepted, so a bad label does
            // not leave kind 9 with an index that was never read.
            if (lo.number("label", 0, 255, &d->unit_index, true)) d->unit_kind = 9;
            lo.finish();
        } else {
            ctx.at(*u, o.field("unit"), "must be \"pv\", \"unit2\", \"pv4\", a unit number or {\"label\": N}, not " + describe(*u));
        }
    }
    if (const Json* list = o.array("attributes")) {
        if (list->items.size() > 4) ctx.at(*list, o.field("attributes"), "an item has at most 4 attribute entries");
        // Stops at four even when the list is longer, as attr is filled for four entries at most.
        // An entry keeps its list position: if the second is rejected, the third still goes to
        // attr[2].
        for (size_t i = 0; i < list->items.size() && i < 4; ++i) {
            const Json& a = list->items[i];
            if (a.type != Json::Type::Integer || a.huge || a.integer < 0 || a.integer > 254) {
                ctx.at(a, index_path(o.path(), "attributes", i), "must be an attribute-entry number 0-254, not " + describe(a));
                continue;
            }
            d->attr[i] = static_cast<uint8_t>(a.integer);
        }
    }
    o.finish();
}

void read_group(Ctx& ctx, const Json& v, const std::string& path, kb::InstGroup* g) {
    Obj o(ctx, v, path, {"first", "last", "large", "file", "stamp", "instruments", "attributes", "panel_texts1", "panel_texts2", "labels"});
    if (!o.ok()) return;
    // The bounds are read before the instruments because the number check further down compares
    // against them.
    o.number("first", 0, 65535, &g->first, true);
    o.number("last", 0, 65535, &g->last, true);
    if (g->first > g->last) ctx.at(*o.get("last"), o.field("last"), "the last instrument number is below the first");
    bool large = false;
    o.boolean("large", &large);
    g->kind = large ? 256 : 0;
    // The file name is required only for a large group, which is what passing large as the
    // required flag does.
    if (o.text("file", &g->file, 95, large, 1)) {
        std::string why;
        std::string as_path = g->file;
        // Backslashes are turned into slashes in a copy, for the path check alone; g->file keeps
        // the spelling given in the source.
        std::replace(as_path.begin(), as_path.end(), '\\', '/');
        if (!is_safe_source_path(as_path, &why)) ctx.at(*o.get("file"), o.field("file"), why);
    }
    o.number("stamp", 1, 0xFFFFFFFFll, &g->stamp);
    read_texts(o, "panel_texts1", 32, &g->panel_texts1);
    read_texts(o, "panel_texts2", 32, &g->panel_texts2);
    read_texts(o, "labels", 8, &g->labels);
    if (const Json* list = o.array("attributes")) {
        for (size_t i = 0; i < list->items.size(); ++i) {
            const std::string ap = index_path(o.path(), "attributes", i);
            Obj ao(ctx, list->items[i], ap, {"code", "kind", "low", "high"});
            if (!ao.ok()) continue;
            kb::AttrEntry a;
            ao.number("code", 0, 65535, &a.code, true);
            ao.number("kind", 0, 255, &a.kind);
            if (const Json* lo = ao.object("low")) read_value(ctx, *lo, ao.field("low"), &a.type1, &a.value1);
            if (const Json* hi = ao.object("high")) read_value(ctx, *hi, ao.field("high"), &a.type2, &a.value2);
            ao.finish();
            g->attrs.push_back(std::move(a));
        }
    }
    // Instrument numbers seen so far in this group. Only numbers inside the group's range are
    // entered, so one outside it is reported for that reason and not also as a duplicate.
    std::set<uint16_t> numbers;
    if (const Json* list = o.array("instruments", true)) {
        for (size_t i = 0; i < list->items.size(); ++i) {
            const std::string ip = index_path(o.path(), "instruments", i);
            Obj io(ctx, list->items[i], ip, {"number", "name", "panel_text1", "panel_text2", "items", "status"});
            if (!io.ok()) continue;
            kb::Instrument in;
            if (io.number("number", 0, 65535, &in.number, true)) {
                if (in.number < g->first || in.number > g->last)
                    ctx.at(*io.get("number"), io.field("number"), "instrument " + std::to_string(in.number) + " is outside its group");
                else if (!numbers.insert(in.number).second)
                    ctx.at(*io.get("number"), io.field("number"), "instrument " + std::to_string(in.number) + " is defined twice");
            }
            io.text("name", &in.name, 8, true, 1);
            io.number("panel_text1", 0, 255, &in.panel_text1);
            io.number("panel_text2", 0, 255, &in.panel_text2);
            // The instrument's status record (80 bytes, its text zero-padded) in the group's
            // auxiliary table.
            if (const Json* st = io.get("status")) {
                std::string why;
                if (st->type != Json::Type::String || !check_text(st->text, 80, 1, &why)) {
                    ctx.at(*st, io.field("status"), why.empty() ? "must be a text of up to 80 characters" : why);
                } else if (g->aux.size() < 0xFFFF) {
                    g->aux.emplace_back(st->text.begin(), st->text.end());
                    // One-based like the comment and menu numbers: the size after the push is the
                    // number of the record just added.
                    in.aux = static_cast<uint16_t>(g->aux.size());
                }
            }
            if (const Json* items = io.array("items")) {
                std::set<std::string> seen;
                for (size_t k = 0; k < items->items.size(); ++k) {
                    kb::DataItem d;
                    read_item(ctx, items->items[k], index_path(io.path(), "items", k), g, &d);
                    // Items whose name could not be read are left out of the duplicate check;
                    // otherwise two of them would be reported as sharing an empty name.
                    if (!d.name.empty() && !seen.insert(d.name).second)
                        ctx.at(items->items[k], index_path(io.path(), "items", k), "item \"" + d.name + "\" is defined twice");
                    in.items.push_back(std::move(d));
                }
            }
            io.finish();
            g->instruments.push_back(std::move(in));
        }
    }
    o.finish();
}

void read_status_names(Ctx& ctx, Obj& root, std::vector<std::vector<kb::StatusName>>* tables) {
    const Json* v = root.object("status_names");
    if (!v) return;
    Obj o(ctx, *v, root.field("status_names"), {"@MODE", "@BSTS", "@ALRM", "#", "@LS", "@LSUB", "@AS"});
    if (!o.ok()) return;
    for (size_t t = 0; t < 7; ++t) {
        const Json* list = o.object(kStatusItems[t]);
        if (!list) continue;
        // Grows the list only as far as the highest table present. A file giving just "@ALRM" ends
        // up with three tables, the first two empty.
        if (tables->size() <= t) tables->resize(t + 1);
        // The names are free keys rather than a fixed set of fields, so the members are walked
        // directly, in file order. The value may use all 32 bits: 2147483648 is accepted and sets
        // the top bit.
        for (size_t i = 0; i < list->members.size(); ++i) {
            const auto& [name, bits] = list->members[i];
            std::string why;
            if (!check_text(name, 8, 1, &why)) ctx.at(bits, o.field(kStatusItems[t]), why);
            if (bits.type != Json::Type::Integer || bits.huge || bits.integer < 0 || bits.integer > 0xFFFFFFFFll) {
                ctx.at(bits, o.field(kStatusItems[t]) + "." + name, "must be a 32-bit bit pattern, not " + describe(bits));
                continue;
            }
            (*tables)[t].push_back({name, static_cast<uint32_t>(bits.integer)});
        }
    }
    o.finish();
}

}  // namespace

// Does nothing when the plant has no "instruments" field. The whole file is read into local
// variables first and handed to the projects at the end.
void read_instruments(Ctx& ctx, Obj& plant, kb::Model& m) {
    std::string name;
    if (!plant.text("instruments", &name, 0)) return;
    std::string text;
    const Json* at = plant.get("instruments");
    // Runs while ctx.main_file still names the plant description, so a file that cannot be read is
    // reported at the line that refers to it.
    if (!read_source_file(ctx, name, ctx.main_file, at->line, plant.field("instruments"), &text)) return;
    // Problems of this file name this file.
    const std::string main = ctx.main_file;
    ctx.main_file = ctx.shown(name);
    // parse_json throws on a syntax error. The catch below puts the plant's file name back before
    // passing the exception on, so later messages do not name the instrument file.
    try {
        Json doc = parse_json(text, ctx.main_file);
        Obj root(ctx, doc, "", {"format", "projects", "groups", "status_names", "labels"});
        if (root.ok()) {
            int64_t format = 0;
            root.integer("format", 1, 1, &format, true);
            std::vector<kb::InstGroup> groups;
            if (const Json* list = root.array("groups", true)) {
                for (size_t i = 0; i < list->items.size(); ++i) {
                    // A group is added for each list entry, even if read_group gives up on it, so
                    // groups[i] and list->items[i] stay in step for the overlap check. The pointer
                    // passed on is used only during the call, as the next emplace_back may move
                    // the groups.
                    groups.emplace_back();
                    read_group(ctx, list->items[i], index_path("", "groups", i), &groups.back());
                }
                // Compares each pair once and reports it at the later group. Both bounds belong to
                // the group, so 1-100 and 100-150 overlap: 100 <= 100 and 1 <= 150. The message
                // counts groups from 1.
                for (size_t i = 0; i < groups.size(); ++i)
                    for (size_t j = 0; j < i; ++j)
                        if (groups[i].first <= groups[j].last && groups[j].first <= groups[i].last)
                            ctx.at(list->items[i], index_path("", "groups", i), "overlaps group " + std::to_string(j + 1));
            }
            std::vector<std::vector<kb::StatusName>> status;
            read_status_names(ctx, root, &status);
            std::vector<std::string> labels;
            read_texts(root, "labels", 32, &labels);
            std::set<std::string> projects;
            if (const Json* list = root.array("projects")) {
                for (const Json& p : list->items) {
                    if (p.type != Json::Type::String) continue;
                    bool known = false;
                    for (const kb::Project& pr : m.projects) known = known || pr.id == p.text;
                    if (!known) ctx.at(p, "projects", "no project \"" + p.text + "\"");
                    projects.insert(p.text);
                }
            }
            for (kb::Project& p : m.projects) {
                // With no project named, the data goes to all of them; otherwise only to those
                // listed.
                if (!projects.empty() && !projects.count(p.id)) continue;
                // Copied, not moved, because several projects may receive the same groups. The
                // assignment replaces the groups a project had, and the labels are cleared for the
                // same reason.
                p.inst_groups = groups;
                p.inst_labels.clear();
                for (const std::string& l : labels) p.inst_labels.emplace_back(l.begin(), l.end());
                // Status names go only to a project marked current; the others keep the tables
                // they have.
                if (p.current) p.status_tables = status;
            }
            root.finish();
        }
    } catch (...) {
        ctx.main_file = main;
        throw;
    }
    ctx.main_file = main;
}

}  // namespace ks::detail
