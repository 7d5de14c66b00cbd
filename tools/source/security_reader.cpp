// The security file of a plant source into the model: users with their access kind, group and
// password-file line, groups with their plant and window lists, the additional group of check
// ID 4, the console count, key position and default user, the groups of check IDs 2 and 3.
//
// A source never holds a password: a user's "password_line" is the line "name:digest:time"
// that `ZQHVarp passwd-line USER` prints; anything else in that field is refused.
#include <map>
#include <set>

#include "security_reader.h"

namespace ks::detail {
namespace {

// read_security passes this as both the lower and the upper bound of "format", so a file with
// another number is refused.
constexpr int kFormat = 1;

// Accepts exactly 32 lower-case hexadecimal digits; upper-case digits fail too. read_users applies
// it to the middle part of a password line.
bool is_digest(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The five lists of check types 1..5, each a string of at most 256 characters.
void read_lists(Obj& o, const char* key, std::string (&out)[5]) {
    // Without a list the five strings stay as the caller made them.
    const Json* list = o.array(key);
    if (!list) return;
    // A longer list is refused whole, before anything is stored: `out` has five places, and this
    // test is what keeps the index of the loop below inside them.
    if (list->items.size() > 5) {
        o.ctx().at(*list, o.field(key), "at most five lists (check types 1 to 5)");
        return;
    }
    // The place in the list decides the check type: index 0 is check type 1. A list of two strings
    // fills out[0] and out[1] and leaves the other three alone.
    for (size_t k = 0; k < list->items.size(); ++k) {
        const Json& v = list->items[k];
        std::string why;
        if (v.type != Json::Type::String) {
            // A bad entry is reported under its own index and its slot is left untouched, so the
            // entries after it keep their check types and are still examined.
            o.ctx().at(v, index_path(o.path(), key, k), "must be a string, not " + describe(v));
        } else if (!check_text(v.text, 256, 0, &why)) {
            o.ctx().at(v, index_path(o.path(), key, k), why);
        } else {
            out[k] = v.text;
        }
    }
}

// The names of the windows: the elements of the display type GR.
std::set<std::string> window_names(const kb::Model& m) {
    // Taken from the model, so the display types must have been read before the security file.
    // With no GR type the set is empty, and check_windows then reports each plain name it meets.
    std::set<std::string> names;
    for (const kb::OpType& t : m.op_types)
        if (t.name == "GR")
            for (const kb::OpElement& e : t.elements) names.insert(e.name);
    return names;
}

// Every plain name of a window list (not "ALL", "NONE" or a pattern) must name a window: a
// misspelt one would silently deny the window to the group. Entries are compared as the station
// compares them: without regard to case, blanks included; "ALL" and "NONE" end the list.
void check_windows(Obj& o, const std::string& list, const std::set<std::string>& windows) {
    // Folds only ASCII a to z, so the result does not depend on the locale.
    auto upper = [](std::string t) {
        for (char& c : t)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return t;
    };
    // The window names are folded once here, which leaves a single look-up for each entry of the
    // list.
    std::set<std::string> known;
    for (const std::string& w : windows) known.insert(upper(w));
    size_t at = 0;
    while (at < list.size()) {
        // Either "," or ";" ends an entry, and nothing is trimmed: "W1, W2" gives "W1" and " W2",
        // the second with its blank.
        size_t end = list.find_first_of(",;", at);
        // The last entry has no separator after it. Ending it at list.size() puts `at` one past
        // the size, which stops the loop.
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(at, end - at);
        at = end + 1;
        // Whatever stands after one of these two words is not checked.
        if (entry == "ALL" || entry == "NONE") break;
        // Doubled separators give empty entries, and a pattern may match any number of windows, so
        // neither can be looked up as a name.
        if (entry.empty() || entry.find_first_of("*?#[") != std::string::npos) continue;
        if (!known.count(upper(entry)))
            o.ctx().at(*o.get("windows"), o.field("windows"),
                       "no window is named \"" + entry + "\" (windows are the elements of the display type GR)");
    }
}

// Upper-case plant names of each project by identifier ("" names the current project).
using PlantNames = std::map<std::string, std::set<std::string>>;

// Both sides of the plant check go through this: the keys and names stored by plant_names and the
// entries split by check_plant_lists.
std::string upper_text(std::string t) {
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return t;
}

// Builds the look-up table of check_plant_lists. It reads m.projects, so projects and their plants
// must be in the model by then.
PlantNames plant_names(const kb::Model& m) {
    PlantNames names;
    for (const kb::Project& p : m.projects) {
        // The subscript creates the entry even for a project without plants, which lets
        // check_plant_lists tell an unknown project from an unknown plant.
        std::set<std::string>& set = names[upper_text(p.id)];
        for (const kb::Plant& pl : p.plants) set.insert(upper_text(pl.name));
        // A sole project counts as the current one even when it is not marked so. The copy under
        // "" has to come after the loop that fills the set; inserting it leaves the reference
        // `set` valid, since std::map does not move its elements.
        if (p.current || m.projects.size() == 1) names[""] = set;
    }
    return names;
}

// Every plain plant name of a plant list ("NAME" or "NAME@PROJECT", no pattern, not an element
// name, which names a station) must be a plant of that project (the current one without "@"):
// a misspelt one would grant or deny nothing. "NONE" ends the list.
void check_plant_lists(Obj& o, const char* key, const std::string (&lists)[5], const PlantNames& plants) {
    // The text comes from `lists`, already filled by read_lists; the JSON array is fetched again
    // only to give each problem its position.
    const Json* arr = o.get(key);
    if (!arr || arr->type != Json::Type::Array) return;
    // Both limits are needed: the array may be shorter than five, or longer when read_lists
    // refused it. An entry that read_lists refused is still empty in `lists`, so it gets no second
    // problem here.
    for (size_t k = 0; k < 5 && k < arr->items.size(); ++k) {
        const std::string& list = lists[k];
        size_t at = 0;
        while (at < list.size()) {
            size_t end = list.find_first_of(",;", at);
            if (end == std::string::npos) end = list.size();
            const std::string entry = list.substr(at, end - at);
            at = end + 1;
            if (entry == "NONE") break;
            // These entries name no single plant. The test for "ALL" looks at the first three
            // characters only, so "ALL@P2" is passed over as well as "ALL".
            if (entry.empty() || entry.compare(0, 3, "ALL") == 0 || entry[0] == '%' || entry[0] == '.' ||
                entry.find_first_of("*?#[") != std::string::npos)
                continue;
            // The last "@" splits the entry: "MIX@P2" becomes plant "MIX" of project "P2". Without
            // one, `mark` is npos, the substr below takes the whole entry as the name, and the
            // project is "", the key plant_names gives the current project.
            const size_t mark = entry.rfind('@');
            const std::string name = upper_text(entry.substr(0, mark));
            const std::string project = mark == std::string::npos ? "" : upper_text(entry.substr(mark + 1));
            auto it = plants.find(project);
            std::string why;
            // The project is settled first, because `it` may be dereferenced only once it is known
            // not to be the end.
            if (it == plants.end())
                why = "no project \"" + entry.substr(mark + 1) + "\" for the plant \"" + entry + "\"";
            else if (!it->second.count(name))
                why = "no plant is named \"" + entry.substr(0, mark) + "\"" +
                      (project.empty() ? std::string(" in the current project") : " in project " + entry.substr(mark + 1));
            if (!why.empty()) o.ctx().at(arr->items[k], index_path(o.path(), key, k), why);
        }
    }
}

// Serves the entries of "groups" and, with `named` false, the additional group, which has no name
// of its own. Problems are collected in the context, so one bad field does not keep the others
// from being checked.
void read_group(Obj& o, kb::SecGroup* g, bool named, const std::set<std::string>& windows, const PlantNames& plants) {
    if (named) o.text("name", &g->name, 16, true, 1);
    read_lists(o, "allow", g->allow);
    read_lists(o, "deny", g->deny);
    // The lists must be read before these calls, which look at the stored strings and not at the
    // JSON text.
    check_plant_lists(o, "allow", g->allow, plants);
    check_plant_lists(o, "deny", g->deny, plants);
    if (o.text("windows", &g->windows, 256)) check_windows(o, g->windows, windows);
    o.finish();
}

// Every look-up of a user or group name ignores letter case: two names that differ only there
// would be one name to the station, and the first would silently win.
std::string fold_case(std::string s) {
    // The folded form serves only as a key for finding duplicates; the model and the messages keep
    // the name as written.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// `groups` maps each group name to its number and must be complete before this runs, or valid
// group references would be reported as unknown.
void read_users(Ctx& ctx, Obj& root, kb::Security& s, const std::map<std::string, uint16_t>& groups) {
    const Json* list = root.array("users", true);
    if (!list) return;
    std::map<std::string, std::string> names;  // folded -> as written
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj o(ctx, list->items[i], index_path(root.path(), "users", i),
              {"name", "access", "group", "enabled", "password_line"});
        // An element that cannot be read as an object yields no user at all, while one with faulty
        // fields is still added below. That does no harm, as a source with errors gives no model.
        if (!o.ok()) continue;
        kb::SecUser u;
        // The tests form a chain, so a name gets one problem at most and only a well-formed one
        // enters `names`. The colon is barred because it separates the parts of the password line.
        // The first user of a folded name stays in the map, and a later one is reported against
        // it.
        if (o.text("name", &u.name, 16, true, 1)) {
            std::string why;
            if (!check_name(u.name, 16, &why)) ctx.at(*o.get("name"), o.field("name"), why);
            else if (u.name.find(':') != std::string::npos) ctx.at(*o.get("name"), o.field("name"), "a user name holds no \":\"");
            else if (auto [at, fresh] = names.emplace(fold_case(u.name), u.name); !fresh)
                ctx.at(*o.get("name"), o.field("name"), at->second == u.name ? "user \"" + u.name + "\" is defined twice"
                                                                          : "user \"" + u.name + "\" differs from user \"" +
                                                                                at->second + "\" only in letter case");
        }
        std::string access;
        // Both length limits are 2, which is what the indexing of access[0] and access[1] below
        // relies on.
        if (o.text("access", &access, 2, true, 2)) {
            if ((access[0] != 'S' && access[0] != 'U') || access[1] < '0' || access[1] > '7') {
                ctx.at(*o.get("access"), o.field("access"), "an access ID is S0..S7 or U0..U7");
            } else {
                // Type and level are stored as characters: "S3" gives 'S' and the digit '3', not
                // the number 3.
                u.acs_type = access[0];
                u.acs_level = access[1];
            }
        }
        std::string group;
        if (o.text("group", &group, 16, true, 1)) {
            // The look-up is exact, so the group must be spelled here as it is in "groups", letter
            // case included.
            auto it = groups.find(group);
            if (it == groups.end()) ctx.at(*o.get("group"), o.field("group"), "no group is named \"" + group + "\"");
            else u.group = it->second;
        }
        // The default holds when the field is absent, so a user is enabled unless the source says
        // otherwise.
        bool enabled = true;
        o.boolean("enabled", &enabled);
        u.stat = enabled ? 1 : 0;
        if (o.text("password_line", &u.passwd_line, 64)) {
            const std::string& l = u.passwd_line;
            // Without a first colon c2 takes over npos from c1, so the one test of c2 below covers
            // both. Searching from c1 + 1 in that case would wrap to 0 and start again at the
            // front.
            size_t c1 = l.find(':'), c2 = c1 == std::string::npos ? c1 : l.find(':', c1 + 1);
            int64_t t = 0;
            std::string why;
            // The order matters: c2 is tested first because the substrings need both colons. For a
            // user OPR the colons lie at 3 and 36, so the digest is the 32 characters from 4. The
            // name must match letter for letter, and the time must fit a signed 32-bit integer;
            // `t` is only a place for the parsed value, as the line is stored as written.
            bool good = c2 != std::string::npos && l.substr(0, c1) == u.name &&
                        is_digest(l.substr(c1 + 1, c2 - c1 - 1)) &&
                        parse_integer(l.substr(c2 + 1), -2147483648ll, 2147483647ll, &t, &why);
            // Never repeat the field's text: it could be a password typed in the wrong place.
            if (!good)
                ctx.at(*o.get("password_line"), o.field("password_line"),
                       "must be the line `ZQHVarp passwd-line " + u.name + "` prints (name:digest:time), never a password");
        }
        o.finish();
        // The user is moved away here, so nothing may use `u` after this.
        s.users.push_back(std::move(u));
    }
}

// "access_tables": {"0": [16 strings of 16 level digits 0-3], "4": [16 lists of 16 bytes],
// "6": [16 bytes], ...}; "console_column".
void read_access(Ctx& ctx, Obj& root, kb::Security& s) {
    root.number("console_column", 1, 255, &s.console_column);
    const Json* v = root.object("access_tables");
    if (!v) return;
    for (size_t i = 0; i < v->members.size(); ++i) {
        const std::string& key = v->members[i].first;
        const Json& t = v->members[i].second;
        const std::string field = "access_tables." + key;
        // One digit from 0 to 8 is required, which makes the subtraction below a valid table
        // number.
        if (key.size() != 1 || key[0] < '0' || key[0] > '8') {
            ctx.at(t, field, "tables are numbered 0 to 8");
            continue;
        }
        const int k = key[0] - '0';
        // Three shapes share this loop: tables 4 and 5 are 16 by 16 bytes, table 6 is 16 single
        // bytes, and the remaining ones are 16 by 16 levels.
        const bool level = k != 4 && k != 5 && k != 6;
        // A level table takes two planes of 256 bytes, hence 512.
        std::vector<uint8_t> bytes(level ? 512 : k == 6 ? 16 : 256, 0);
        if (t.type != Json::Type::Array || t.items.size() != 16) {
            ctx.at(t, field, "a list of 16 rows");
            continue;
        }
        bool good = true;
        // Stops at the first bad row, so a table reports one faulty row at a time.
        for (size_t r = 0; r < 16 && good; ++r) {
            const Json& row = t.items[r];
            if (level) {
                // The length is tested here because the loop below indexes 16 characters without
                // looking again.
                good = row.type == Json::Type::String && row.text.size() == 16 &&
                       row.text.find_first_not_of("0123") == std::string::npos;
                for (size_t c = 0; good && c < 16; ++c) {
                    int l = row.text[c] - '0';
                    // Each level is split into two bits, the high one in the first plane and the
                    // low one in the second, 256 bytes on. Level 2 at row 2, column 5 sets
                    // bytes[37] to 1 and bytes[293] to 0.
                    bytes[16 * r + c] = static_cast<uint8_t>(l >> 1);
                    bytes[256 + 16 * r + c] = static_cast<uint8_t>(l & 1);
                }
                if (!good) ctx.at(row, index_path("access_tables", key.c_str(), r), "a row of 16 levels, each 0 to 3");
            } else if (k == 6) {
                // The range is tested before the cast, which would otherwise cut a larger number
                // down to its low byte.
                good = row.type == Json::Type::Integer && row.integer >= 0 && row.integer <= 255;
                if (good) bytes[r] = static_cast<uint8_t>(row.integer);
                else ctx.at(row, index_path("access_tables", key.c_str(), r), "a byte 0 to 255");
            } else {
                good = row.type == Json::Type::Array && row.items.size() == 16;
                // `good` in the condition ends the row at its first bad value and skips the loop
                // when the row itself has the wrong shape.
                for (size_t c = 0; good && c < 16; ++c) {
                    const Json& b = row.items[c];
                    good = b.type == Json::Type::Integer && b.integer >= 0 && b.integer <= 255;
                    if (good) bytes[16 * r + c] = static_cast<uint8_t>(b.integer);
                }
                if (!good) ctx.at(row, index_path("access_tables", key.c_str(), r), "a row of 16 bytes, each 0 to 255");
            }
        }
        // Only a table whose 16 rows all passed reaches the model; a faulty one leaves its place
        // as it was.
        if (good) s.access_tables[k] = std::move(bytes);
    }
}

}  // namespace

// Runs after the projects, plants and display types are in `m`, since the window and plant checks
// look them up there.
void read_security(Ctx& ctx, Obj& plant_root, kb::Model& m) {
    std::string name;
    // Without the field m.security is left untouched. The minimum length of 1 is what makes
    // name[0] below meaningful.
    if (!plant_root.text("security", &name, 200, false, 1)) return;
    std::string why;
    // Any ".." is refused wherever it stands, even inside a longer name.
    if (name.find("..") != std::string::npos || name[0] == '/' || name[0] == '\\') {
        ctx.at(*plant_root.get("security"), plant_root.field("security"), "a file of the source's own directory");
        return;
    }
    std::string text;
    if (!ctx.files.read(ctx.dir + name, &text, &why)) {
        ctx.at(*plant_root.get("security"), plant_root.field("security"), "cannot read \"" + name + "\": " + why);
        return;
    }
    // Problems of the security file name that file.
    const std::string main = ctx.main_file;
    // The reading code takes the file name for its problems from ctx.main_file. The old name is
    // put back at the end, so a return added between here and there would leave later problems
    // charged to the security file.
    ctx.main_file = ctx.shown(name);
    Json doc = parse_json(text, ctx.main_file);
    kb::Security s;
    s.present = true;
    Obj root(ctx, doc, "", {"format", "consoles", "key_position", "default_user", "check2_group", "check3_group",
                            "password_file", "comments", "groups", "additional_group", "users", "access_tables",
                            "console_column", "password_master"});
    if (root.ok()) {
        int64_t format = 0;
        root.integer("format", kFormat, kFormat, &format, true);
        root.number("consoles", 1, 64, &s.consoles, true);
        root.number("key_position", 0, 3, &s.key_pos);
        root.text("password_file", &s.passwd_file, 31, false, 1);
        // The station's password file is a copy of the master on the database machine
        // ([COMMON] EditorCompName), shared by every station.
        bool master = false;
        // The flag belongs to the model, not to its security part, and is changed only when the
        // field is given.
        if (root.boolean("password_master", &master)) m.master_pswd = master ? 1 : 0;
        if (const Json* list = root.array("comments")) {
            for (size_t i = 0; i < list->items.size(); ++i) {
                const Json& v = list->items[i];
                // check_text runs only on a string, so `why` is its own reason whenever the second
                // message is chosen.
                if (v.type != Json::Type::String || !check_text(v.text, 250, 0, &why))
                    ctx.at(v, index_path("", "comments", i), v.type != Json::Type::String ? "must be a string" : why);
                else
                    s.passwd_comments.push_back(v.text);
            }
        }
        // Keyed by the name as written, for the references from users and check groups; the folded
        // map beside it only finds duplicates.
        std::map<std::string, uint16_t> groups;
        std::map<std::string, std::string> group_names;  // folded -> as written
        const std::set<std::string> windows = window_names(m);
        const PlantNames plants = plant_names(m);
        if (const Json* list = root.array("groups", true)) {
            for (size_t i = 0; i < list->items.size(); ++i) {
                Obj o(ctx, list->items[i], index_path("", "groups", i), {"name", "allow", "deny", "windows"});
                if (!o.ok()) continue;
                kb::SecGroup g;
                read_group(o, &g, true, windows, plants);
                // A group whose name was not read takes no part in the duplicate check, so two
                // such groups are not also reported as equal.
                if (!g.name.empty()) {
                    auto [at, fresh] = group_names.emplace(fold_case(g.name), g.name);
                    if (!fresh)
                        ctx.at(list->items[i], index_path("", "groups", i),
                               at->second == g.name ? "group \"" + g.name + "\" is defined twice"
                                                    : "group \"" + g.name + "\" differs from group \"" + at->second +
                                                          "\" only in letter case");
                    else
                        groups.emplace(g.name, static_cast<uint16_t>(i + 1));
                }
                s.groups.push_back(std::move(g));
            }
        }
        if (const Json* v = root.object("additional_group")) {
            Obj o(ctx, *v, "additional_group", {"allow", "deny", "windows"});
            if (o.ok()) read_group(o, &s.additional, false, windows, plants);
        }
        // The sixth character of the key, '2' or '3', picks the field to fill. The groups must be
        // read first for the name to be found.
        for (const char* key : {"check2_group", "check3_group"}) {
            std::string g;
            if (!root.text(key, &g, 16)) continue;
            if (!groups.count(g)) ctx.at(*root.get(key), root.field(key), "no group is named \"" + g + "\"");
            (key[5] == '2' ? s.slot2_group : s.slot3_group) = g;
        }
        // Has to follow the groups, whose numbers it stores in the users, and precede the default
        // user, which is looked up among them.
        read_users(ctx, root, s, groups);
        read_access(ctx, root, s);
        if (!root.has("access_tables"))
            ctx.warn(ctx.main_file, root.line(), "access_tables",
                     "missing: the station gets no security tables (\"SYSEC\"), so every access check and the "
                     "faceplate's security levels fail until the file gives them");

        // Compared exactly, letter case included, with the names just read.
        if (root.text("default_user", &s.default_user, 16, true, 1)) {
            bool found = false;
            for (const kb::SecUser& u : s.users) found = found || u.name == s.default_user;
            if (!found) ctx.at(*root.get("default_user"), root.field("default_user"), "no user is named \"" + s.default_user + "\"");
        }
        root.finish();
    }
    ctx.main_file = main;
    // Assigned in one step even after problems; the errors gathered in the context are what keeps
    // such a model from being returned.
    m.security = std::move(s);
}

}  // namespace ks::detail
