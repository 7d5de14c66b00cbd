// Saving and loading the segment images of a top directory.
#include "image_store.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "frame.h"

namespace kv {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns a built database into a directory of image files with a JSON manifest, and back.
// save_images writes the images first and the manifest after them; load_images starts from the
// manifest, checks each entry against its image file, and hands over the result only when
// everything has passed. Both sides share the layout of the names object and the rule for project
// identifiers, so a change to one needs the same change to the other. is_built_top_dir decides by
// a marker file, or by a full load_images where no marker exists.
constexpr int kManifestFormat = 1;
constexpr const char* kMarkerName = "ZQHVarp.top";
// is_built_top_dir compares this text byte for byte. If it is changed, directories marked with the
// former text are no longer recognised, and their images are not tried instead because a marker is
// present.
constexpr const char* kMarkerText =
    "ZQHVarp top directory 1\n"
    "Built by ZQHVarp build; the next build of this directory replaces everything here but log/.\n";
// Names of the objects every publication has beside its segments (ZQHVarp.ctl and .pub are this
// program's own).
const char* const kFixedNames[] = {OD_SHMMNG_NAME, OD_SHMMNG_MUTEX, OD_EQLZ_EVENT, "ZQHVarp.ctl", "ZQHVarp.req",
                                   "ZQHVarp.pub"};
constexpr size_t kMaxName = 31;  // the manager table holds 32 characters, terminated

bool write_bytes(const fs::path& p, const kb::Bytes& bytes, std::string* why) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the stream is tested only afterwards; a disk that
    // fills up during the flush is then reported as well.
    out.close();
    if (!out) {
        *why = "cannot write " + p.string();
        return false;
    }
    return true;
}

// Reads the whole file into memory. An empty file gives an empty buffer and true; load_images
// refuses an image of size zero itself.
bool read_bytes(const fs::path& p, kb::Bytes* bytes, std::string* why) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        *why = "cannot open " + p.string();
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    std::string s = all.str();
    bytes->assign(s.begin(), s.end());
    return true;
}

// Index 0 belongs to name set A and index 1 to name set B; read_names expects the same two-element
// arrays.
json names_json(const kb::SegmentNames& n) {
    return json{{"map", {n.map[0], n.map[1]}}, {"file", {n.file[0], n.file[1]}}};
}

// Accepts the bytes 0x21 to 0x7E, so blanks, control characters and all bytes of non-ASCII UTF-8
// text are refused.
bool good_name(const std::string& s) {
    if (s.empty() || s.size() > kMaxName) return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

// The identifier becomes part of a file name: "A1" gives other-A1.img. Allowing only capitals and
// digits keeps out path separators and dots, and no two identifiers differ only in case, which
// would be one file on a case-insensitive file system.
bool good_project_id(const std::string& s) {
    if (s.size() != 2) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Reads a names object; the file names may be empty, the mapping names may not.
bool read_names(const json& j, kb::SegmentNames* n, std::string* why, const std::string& what) {
    // The order of the tests matters: a const json object must not be indexed with a key it lacks,
    // and the sizes must be known before the elements are read below. On failure n may be partly
    // filled.
    if (!j.is_object() || !j.contains("map") || !j.contains("file") || !j["map"].is_array() ||
        !j["file"].is_array() || j["map"].size() != 2 || j["file"].size() != 2) {
        *why = what + ": names must be {\"map\": [A, B], \"file\": [A, B]}";
        return false;
    }
    for (int s = 0; s < 2; ++s) {
        if (!j["map"][s].is_string() || !j["file"][s].is_string()) {
            *why = what + ": names must be strings";
            return false;
        }
        n->map[s] = j["map"][s].get<std::string>();
        n->file[s] = j["file"][s].get<std::string>();
        if (!good_name(n->map[s]) || (!n->file[s].empty() && !good_name(n->file[s]))) {
            *why = what + ": a name must be 1 to 31 printable characters without blanks";
            return false;
        }
    }
    return true;
}

// ok is only ever cleared, so a caller sets it to true once and tests it after several calls.
// Negative, fractional and missing values are refused, and so is 4294967296, which the cast would
// turn into 0.
uint32_t get_u32(const json& j, const char* key, bool* ok) {
    if (!j.contains(key) || !j[key].is_number_unsigned() || j[key].get<uint64_t>() > 0xFFFFFFFFull) {
        *ok = false;
        return 0;
    }
    return static_cast<uint32_t>(j[key].get<uint64_t>());
}

}  // namespace

std::string images_dir(const std::string& top) { return (fs::path(top) / "images").string(); }

bool has_images(const std::string& top) {
    std::error_code ec;
    // The error_code form makes an unreadable or missing path count as no manifest instead of
    // throwing.
    return fs::is_regular_file(fs::path(top) / "images" / "manifest.json", ec);
}

bool write_top_marker(const std::string& top, std::string* why) {
    std::string text = kMarkerText;
    return write_bytes(fs::path(top) / kMarkerName, kb::Bytes(text.begin(), text.end()), why);
}

bool is_built_top_dir(const std::string& top) {
    std::error_code ec;
    const fs::path marker = fs::path(top) / kMarkerName;
    // symlink_status does not follow links, so a marker that is a link is not accepted, wherever
    // it points.
    if (fs::is_regular_file(fs::symlink_status(marker, ec))) {
        kb::Bytes text;
        std::string why;
        // The size test keeps a large file of this name from being read into memory. When
        // file_size fails it returns the largest possible value, which also ends in false.
        return fs::file_size(marker, ec) < 4096 && read_bytes(marker, &text, &why) &&
               std::string(text.begin(), text.end()) == kMarkerText;
    }
    // Built before directories carried the marker: the images themselves must load whole.
    kb::BuiltDb db;
    std::string why;
    // The fallback is only for directories with nothing at all under the marker's name; a link or
    // directory there gives false.
    return !fs::exists(fs::symlink_status(marker, ec)) && has_images(top) && load_images(top, &db, &why);
}

bool save_images(const kb::BuiltDb& db, const std::string& top, std::string* why) {
    fs::path dir = images_dir(top);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        *why = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    json segments = json::array();
    // Segments are numbered from 1 in the database and in the file names, but from 0 in the
    // manifest array: segment 3 is shm3.img and element 2. Only segments 1 and 2 have a header
    // count; the others get 0.
    for (int k = 1; k <= 4; ++k) {
        if (!write_bytes(dir / ("shm" + std::to_string(k) + ".img"), db.shm[k], why)) return false;
        segments.push_back(json{{"size", db.shm[k].size()},
                                {"header_count", k <= 2 ? db.header_count[k] : 0u},
                                {"names", names_json(db.names[k])}});
    }
    json others = json::array();
    for (size_t i = 0; i < db.others.size(); ++i) {
        const kb::OtherSystem& o = db.others[i];
        if (!good_project_id(o.project_id)) {
            *why = "project identifier \"" + o.project_id + "\" cannot name an image file";
            return false;
        }
        if (!write_bytes(dir / ("other-" + o.project_id + ".img"), o.image, why)) return false;
        // others and other_names run in parallel, so index i must mean the same project in both.
        others.push_back(json{{"project", o.project_id},
                              {"size", o.image.size()},
                              {"file_count", o.file_count},
                              {"names", names_json(db.other_names[i])}});
    }
    json manifest{{"format", kManifestFormat},
                  {"name_set", db.name_set ? 1 : 0},
                  {"semaphores", {db.sem_names[0], db.sem_names[1], db.sem_names[2]}},
                  {"segments", segments},
                  {"others", others}};
    // The manifest is written last. In a new directory has_images therefore stays false until all
    // the images are in place.
    std::string text = manifest.dump(2) + "\n";
    return write_bytes(dir / "manifest.json", kb::Bytes(text.begin(), text.end()), why);
}

bool load_images(const std::string& top, kb::BuiltDb* out, std::string* why) {
    fs::path dir = images_dir(top);
    fs::path mpath = dir / "manifest.json";
    kb::Bytes raw;
    if (!read_bytes(mpath, &raw, why)) {
        *why = top + " holds no database images (" + *why + "); build it with ZQHVarp build first";
        return false;
    }
    // With the last argument false, a syntax error gives a discarded value instead of an
    // exception; it is tested below before any member is read.
    json m = json::parse(raw.begin(), raw.end(), nullptr, false);
    const std::string where = mpath.string();
    auto bad = [&](const std::string& what) {
        *why = where + ": " + what;
        return false;
    };
    if (m.is_discarded() || !m.is_object()) return bad("not a JSON object");
    if (!m.contains("format") || m["format"] != kManifestFormat) return bad("unknown manifest format");
    // Everything is collected in a local object, so a failure at any later check leaves *out as
    // the caller passed it.
    kb::BuiltDb db;
    if (!m.contains("name_set") || !m["name_set"].is_number_unsigned() || m["name_set"].get<unsigned>() > 1)
        return bad("name_set must be 0 or 1");
    db.name_set = m["name_set"].get<int>();
    if (!m.contains("semaphores") || !m["semaphores"].is_array() || m["semaphores"].size() != 3)
        return bad("semaphores must list three names");
    for (int i = 0; i < 3; ++i) {
        if (!m["semaphores"][i].is_string() || !good_name(m["semaphores"][i].get<std::string>()))
            return bad("a semaphore name must be 1 to 31 printable characters without blanks");
        db.sem_names[i] = m["semaphores"][i].get<std::string>();
    }
    if (!m.contains("segments") || !m["segments"].is_array() || m["segments"].size() != 4)
        return bad("segments must list four segments");
    for (int k = 1; k <= 4; ++k) {
        const json& s = m["segments"][k - 1];
        const std::string what = "segment " + std::to_string(k);
        if (!s.is_object()) return bad(what + " must be an object");
        bool ok = true;
        uint32_t size = get_u32(s, "size", &ok);
        uint32_t count = get_u32(s, "header_count", &ok);
        if (!ok) return bad(what + ": size and header_count must be 32-bit numbers");
        if (!s.contains("names") || !read_names(s["names"], &db.names[k], why, what)) return bad(*why);
        if (!read_bytes(dir / ("shm" + std::to_string(k) + ".img"), &db.shm[k], why)) return false;
        // The manifest's size must equal the real file length, which catches a cut or exchanged
        // image; zero is refused even when both agree.
        if (db.shm[k].size() != size || size == 0)
            return bad(what + ": the image has " + std::to_string(db.shm[k].size()) + " bytes, the manifest says " +
                       std::to_string(size));
        if (k <= 2) {
            // A file header takes 512 bytes. The product is formed in 64 bits because 8388608 *
            // 512 is 4294967296, which would wrap to 0 in 32 bits and pass.
            if (static_cast<uint64_t>(count) * 512 > size) return bad(what + ": more file headers than the image holds");
            db.header_count[k] = count;
        }
    }
    if (!m.contains("others") || !m["others"].is_array()) return bad("others must be a list");
    if (m["others"].size() > 31) return bad("at most 31 other projects");
    for (const json& o : m["others"]) {
        if (!o.is_object() || !o.contains("project") || !o["project"].is_string() ||
            !good_project_id(o["project"].get<std::string>()))
            return bad("another project needs a project identifier of two capital letters or digits");
        kb::OtherSystem sys;
        sys.project_id = o["project"].get<std::string>();
        const std::string what = "project " + sys.project_id;
        bool ok = true;
        uint32_t size = get_u32(o, "size", &ok);
        sys.file_count = get_u32(o, "file_count", &ok);
        if (!ok) return bad(what + ": size and file_count must be 32-bit numbers");
        kb::SegmentNames names;
        if (!o.contains("names") || !read_names(o["names"], &names, why, what)) return bad(*why);
        if (!read_bytes(dir / ("other-" + sys.project_id + ".img"), &sys.image, why)) return false;
        if (sys.image.size() != size || size == 0)
            return bad(what + ": the image has " + std::to_string(sys.image.size()) + " bytes, the manifest says " +
                       std::to_string(size));
        if (static_cast<uint64_t>(sys.file_count) * 512 > size) return bad(what + ": more file headers than the image holds");
        db.others.push_back(std::move(sys));
        // Added together with the project above, which keeps the two lists at equal length and
        // order for the claims below.
        db.other_names.push_back(names);
    }
    // Every object of the publication needs a name of its own: two segments under one name would
    // be published as one, and a reload writes the other set while the first is in use.
    std::set<std::string> taken(std::begin(kFixedNames), std::end(kFixedNames));
    // insert reports false when the name is already in the set, either as a fixed name or from an
    // earlier claim. Only mapping and semaphore names are claimed, not the file names.
    auto claim = [&](const std::string& name, const std::string& what) {
        if (taken.insert(name).second) return true;
        *why = where + ": " + what + " is named \"" + name + "\", which names another object of the publication";
        return false;
    };
    for (int k = 1; k <= 4; ++k)
        for (int s = 0; s < 2; ++s)
            if (!claim(db.names[k].map[s], "segment " + std::to_string(k) + " of name set " + (s ? "B" : "A")))
                return false;
    for (size_t i = 0; i < db.others.size(); ++i)
        for (int s = 0; s < 2; ++s)
            if (!claim(db.other_names[i].map[s],
                       "the system segment of project " + db.others[i].project_id + " of name set " + (s ? "B" : "A")))
                return false;
    for (int i = 0; i < 3; ++i)
        if (!claim(db.sem_names[i], "semaphore " + std::to_string(i + 1))) return false;
    // The manager table is not stored in the images but computed again from the loaded fields, so
    // it must come after they are filled and before db is moved away.
    db.manager_table = kb::manager_table(db, db.name_set);
    *out = std::move(db);
    return true;
}

}  // namespace kv
