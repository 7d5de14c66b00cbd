// Writers of the frame's files and objects: project information "SYCST", the project list
// "MULTIPJT", the segment lists of segments 1 and 2 and of the other projects' system segments,
// the database-file directory, the segment descriptors, the manager table, the configuration
// and the top directory.
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "builder_internal.h"
#include "frame.h"
#include "search.h"
#include "station.h"

namespace kb {

namespace {

// The files of segment 1 in header order; a new system file is one line here.
std::vector<DbFile> segment1_files(const Model& m, const Project& cur) {
    std::vector<DbFile> files;
    files.push_back(write_sycfg(m));
    files.push_back(write_sytag(m));
    files.push_back(write_sycst(cur));
    if (!cur.plants.empty()) files.push_back(write_syplt(cur));
    if (multi_project(m)) files.push_back(write_multipjt(m));
    if (has_colors(cur)) files.push_back(write_sycol(cur));
    for (DbFile& f : display_segment1_files(m)) files.push_back(std::move(f));
    item_system_files(cur, &files);
    for (const RawFile& rf : cur.files) files.push_back(raw_file(rf));
    return files;
}

std::vector<DbFile> other_system_files(const Project& p) {
    std::vector<DbFile> files;
    files.push_back(write_sycst(p));
    if (!p.plants.empty()) files.push_back(write_syplt(p));
    if (has_colors(p)) files.push_back(write_sycol(p));
    item_system_files(p, &files);
    for (const RawFile& rf : p.files) files.push_back(raw_file(rf));
    return files;
}

// ---- the manager table ----------------------------------------------------------------------

void fill_names(SegmentNames* n, const std::string& stem) {
    n->map[0] = stem + "A.shm";
    n->map[1] = stem + "B.shm";
    n->file[0] = stem + "A.odm";
    n->file[1] = stem + "B.odm";
}

// ---- configuration --------------------------------------------------------------------------

// The settings of [KELT] and [COMMON] the builder writes from fields of the configuration, in
// the order written; an empty value is not written.
struct Setting {
    const char* section;
    const char* key;
    std::string Config::*field;
};
const Setting kSettings[] = {
    {"KELT", "SEMSYS", &Config::sem_sys},
    {"KELT", "SEMHIS", &Config::sem_his},
    {"KELT", "SEM", &Config::sem_hash},
    {"KELT", "MR_MEMSIZE", &Config::mem_size},
    {"KELT", "MR_TYPE", &Config::ops_type},
    {"KELT", "PswdDigestKey", &Config::pswd_digest_key},
    {"KELT", "Retry", &Config::retry},
    {"KELT", "RetryWait", &Config::retry_wait},
    {"KELT", "SemCheckMs", &Config::sem_check_ms},
    {"KELT", "CmpRoutine", &Config::cmp_routine},
    {"COMMON", "EditorCompName", &Config::editor_comp_name},
    {"COMMON", "EditorCompNameVR", &Config::editor_comp_name_vr},
    {"COMMON", "IpcGroup", &Config::ipc_group},
    {"COMMON", "IpcMode", &Config::ipc_mode},
};

bool equal_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string section_text(const Config& c, const char* section) {
    std::string s;
    for (const Setting& st : kSettings) {
        const std::string& v = c.*st.field;
        if (std::strcmp(st.section, section) == 0 && !v.empty()) s += std::string(st.key) + " = " + v + "\n";
    }
    for (const auto& [sec, key, value] : c.other_settings)
        if (equal_nocase(sec, section)) s += key + " = " + value + "\n";
    return s;
}

std::string ini_text(const Config& c) {
    std::string s;
    s += "; Written by the database builder.\n[KELT]\n" + section_text(c, "KELT");
    s += "\n[COMMON]\n" + section_text(c, "COMMON");
    s += "\n[DIRS]\n";
    s += "SYDATA = " + c.sydata + "\n";
    s += "DBPATH = " + c.dbpath + "\n";
    s += "SPCONF = " + c.spconf + "\n";
    s += "RESOURCE = " + c.resource + "\n";
    if (!c.extra_ini.empty()) s += "\n" + c.extra_ini + (c.extra_ini.back() == '\n' ? "" : "\n");
    return s;
}

// Files of one segment, also kept one by one as their disk images.
void add_images(BuiltDb* db, int seg, const std::vector<DbFile>& files) {
    for (const DbFile& f : files) db->images.push_back({seg, f.id, lay_out({f})});
}

}  // namespace

// ---- writers --------------------------------------------------------------------------------

DbFile write_sycst(const Project& p) {
    _OdtProjectInf r;
    std::memset(&r, 0, sizeof r);
    apply_patches(&r, sizeof r, p.sycst_extra, "SYCST of " + p.name);
    put_text(r.Name, sizeof r.Name, p.name);
    r.StnCount = p.station_count;
    Bytes data;
    append_record(&data, r);
    DbFile f;
    f.id = "SYCST";
    f.items.push_back(make_item(0, sizeof r, 1, std::move(data)));
    return f;
}

// "MULTIPJT": the project list is item 1; item 0 stays empty.
DbFile write_multipjt(const Model& m) {
    Bytes data;
    for (const Project& p : m.projects) {
        _OdtMultiProject r;
        std::memset(&r, 0, sizeof r);
        apply_patches(&r, sizeof r, p.multipjt_extra, "MULTIPJT of " + p.name);
        r.Kind = p.kind;
        put_text(r.ProjectID, 2, p.id);
        r.Current = p.current ? 1 : 0;
        put_text(r.Name, sizeof r.Name, p.name);
        // The engineering computer of the whole configuration, as the station is set up to
        // name it; the library copies these records as they stand.
        if (!m.config.editor_comp_name.empty()) put_text(r.EditorComp, sizeof r.EditorComp, m.config.editor_comp_name);
        if (!m.config.editor_comp_name_vr.empty()) put_text(r.EditorVR, sizeof r.EditorVR, m.config.editor_comp_name_vr);
        append_record(&data, r);
    }
    DbFile f;
    f.id = "MULTIPJT";
    f.items.push_back(make_item(0, sizeof(_OdtMultiProject), 0, {}));
    f.items.push_back(make_item(1, sizeof(_OdtMultiProject), static_cast<uint32_t>(m.projects.size()), std::move(data)));
    return f;
}

bool multi_project(const Model& m) { return m.force_multipjt || m.projects.size() > 1; }

// The database-file directory of segment 3: the tag-file family first, then the model's entries.
std::vector<_OdtDBFiles> file_directory(const Model& m) {
    std::vector<_OdtDBFiles> dir(OD_DBFILES);
    std::memset(dir.data(), 0, dir.size() * sizeof dir[0]);
    {
        std::vector<DbFileEntry> entries;
        DbFileEntry tf;
        tf.path = (m.tag_file_dir.empty() ? std::string(".") : m.tag_file_dir) + "\\TF";
        tf.kind = 5;
        tf.file_id = "TFSTN";
        tf.alt_name = "TFSTN";
        entries.push_back(tf);
        entries.insert(entries.end(), m.db_files.begin(), m.db_files.end());
        if (entries.size() > OD_DBFILES) fail("more than 256 database-file entries");
        for (size_t i = 0; i < entries.size(); ++i) {
            const DbFileEntry& e = entries[i];
            if (e.file_id.empty()) fail("a database-file entry needs an identifier (an empty one ends the directory)");
            put_text(dir[i].Path, sizeof dir[i].Path, e.path);
            put_text(dir[i].AltName, sizeof dir[i].AltName, e.alt_name);
            dir[i].Kind = e.kind;
            put_text(dir[i].FileID, sizeof dir[i].FileID, e.file_id);
        }
    }
    return dir;
}

// ---- the steps of build() -------------------------------------------------------------------

const Project& check_model(const Model& m) {
    const Project* cur = current_project(m);
    if (!cur) fail("exactly one project must be current");
    if (m.my_stn_no == 0) fail("MyStnNo must be nonzero");
    if (m.buffers < 3) fail("the tag-cache pool needs at least 3 buffers");
    if (m.projects.size() > 32) fail("at most 31 other projects");
    return *cur;
}

void name_objects(const Model& m, BuiltDb* db) {
    db->name_set = m.name_set ? 1 : 0;
    db->sem_names[0] = m.config.sem_sys;
    db->sem_names[1] = m.config.sem_his;
    db->sem_names[2] = m.config.sem_hash;
    for (int k = 1; k <= 4; ++k) fill_names(&db->names[k], "ZQHOdShm" + std::to_string(k));
}

void build_segment1(const Model& m, const Project& cur, BuiltDb* db) {
    std::vector<DbFile> f1 = segment1_files(m, cur);
    db->header_count[1] = static_cast<uint32_t>(f1.size());
    add_images(db, 1, f1);
    db->shm[1] = lay_out(std::move(f1));
}

// The files of segment 2 in header order; a new history-segment file is one line here.
void build_segment2(const Model& m, BuiltDb* db) {
    std::vector<DbFile> f2 = write_opop(m);
    for (DbFile& f : display_segment2_files(m)) f2.push_back(std::move(f));
    for (const RawFile& rf : m.shm2_files) f2.push_back(raw_file(rf));
    db->header_count[2] = static_cast<uint32_t>(f2.size());
    add_images(db, 2, f2);
    db->shm[2] = lay_out(std::move(f2));
}

void build_other_systems(const Model& m, const Project& cur, BuiltDb* db) {
    for (const Project& p : m.projects) {
        if (&p == &cur) continue;
        if (p.id.empty()) fail("another project needs a project ID: " + p.name);
        std::vector<DbFile> files = other_system_files(p);
        OtherSystem o;
        o.project_id = p.id.substr(0, 2);
        o.file_count = static_cast<uint32_t>(files.size());
        o.image = lay_out(std::move(files));
        db->others.push_back(std::move(o));
        SegmentNames n;
        fill_names(&n, "ZQHOdSys" + p.id.substr(0, 2));
        db->other_names.push_back(n);
    }
}

// The descriptors of segment 3: the size and number of each segment (bytes 0-7, which the
// library copies without reading) and the header counts of segments 1 and 2; then the manager
// table, which names every segment.
void describe_segments(BuiltDb* out) {
    BuiltDb& db = *out;
    Bytes& s3 = db.shm[3];
    for (int k = 1; k <= 4; ++k) {
        uint32_t d = 64 + 32 * k;
        put_u32(&s3, d + 0, static_cast<uint32_t>(db.shm[k].size()));
        put_u32(&s3, d + 4, static_cast<uint32_t>(k));
        put_u32(&s3, d + 24, k <= 2 ? db.header_count[k] : 0);
    }
    db.manager_table = manager_table(db, db.name_set);
}

// The configuration, the directories, the station tag files and the model's own files.
void build_top_dir(const Model& m, const Project& cur, const TagFiles& tags, BuiltDb* out) {
    BuiltDb& db = *out;
    const std::vector<Unit>& units = tags.units;
    const uint32_t n_units = static_cast<uint32_t>(units.size());
    const Config& c = m.config;
    std::string ini = ini_text(c);
    db.files.push_back({"config/zq.ini", Bytes(ini.begin(), ini.end())});
    for (const std::string& d : {std::string("config"), std::string("log"), c.sydata, c.dbpath, c.spconf, c.resource})
        db.dirs.push_back(dos_to_slash(d));
    std::string tf_dir = dos_to_slash(m.tag_file_dir.empty() ? std::string(".") : m.tag_file_dir);
    db.dirs.push_back(join(dos_to_slash(c.dbpath), tf_dir));
    for (uint32_t i = 0; i < n_units; ++i) {
        const Unit& u = units[i];
        if (!u.tags().write_file) continue;
        std::string dir = dos_to_slash(c.dbpath);
        const std::string& pid = u.stn->pjt_id;
        if (!pid.empty() && !same_id_nocase(pid, cur.id)) dir = join(dir, "@" + pid.substr(0, 2));
        std::string name = u.name().substr(0, 8);
        db.files.push_back({join(join(dir, tf_dir), "TF" + name + ".odb"), tags.files[i].file});
    }
    for (const DbFileEntry& e : m.db_files) {
        if (!e.write_image) continue;
        Bytes img = file_image(db, 1, e.file_id);
        if (img.empty()) img = file_image(db, 2, e.file_id);
        if (img.empty()) fail("no file " + e.file_id + " to write at " + e.path);
        db.files.push_back({join(dos_to_slash(c.dbpath), dos_to_slash(e.path)), std::move(img)});
    }
    for (const auto& [path, bytes] : m.top_files) db.files.push_back({path, bytes});
}

// ---- builder.h ------------------------------------------------------------------------------

SegmentNames segment_names(int k) {
    SegmentNames n;
    fill_names(&n, "ZQHOdShm" + std::to_string(k));
    return n;
}

SegmentNames other_system_names(const std::string& project_id) {
    SegmentNames n;
    fill_names(&n, "ZQHOdSys" + project_id.substr(0, 2));
    return n;
}

Bytes manager_table(const BuiltDb& db, int set) {
    Bytes img(OD_SHMMNG_ENTRIES * sizeof(_OdtShmMngTbl), 0);
    auto entry = [&img](int i) { return reinterpret_cast<_OdtShmMngTbl*>(img.data() + i * sizeof(_OdtShmMngTbl)); };
    auto names = [set](_OdtShmMngTbl* e, const SegmentNames& n) {
        e->Selector = set ? 1 : 0;
        put_text(e->FileNameA, sizeof e->FileNameA, n.file[0]);
        put_text(e->FileNameB, sizeof e->FileNameB, n.file[1]);
        put_text(e->MapNameA, sizeof e->MapNameA, n.map[0]);
        put_text(e->MapNameB, sizeof e->MapNameB, n.map[1]);
    };
    for (int k = 1; k <= 4; ++k) {
        _OdtShmMngTbl* e = entry(k);
        e->InUse = 1;
        e->FileCount = k <= 2 ? db.header_count[k] : 0;
        names(e, db.names[k]);
    }
    for (size_t i = 0; i < db.others.size(); ++i) {
        _OdtShmMngTbl* e = entry(5 + static_cast<int>(i));
        e->InUse = 1;
        put_text(e->ProjectID, 2, db.others[i].project_id);
        e->FileCount = db.others[i].file_count;
        names(e, db.other_names[i]);
    }
    return img;
}

Bytes file_image(const BuiltDb& db, int segment, const std::string& id) {
    for (const BuiltDb::Image& im : db.images)
        if (im.segment == segment && im.id == id) return im.bytes;
    return {};
}

void keep_settings(Model* m, const std::string& previous_ini) {
    Config& c = m->config;
    auto named = [&c](const std::string& section, const std::string& key) {
        for (const std::string& n : c.named)
            if (equal_nocase(n, section + "/" + key)) return true;
        return false;
    };
    std::string section;
    bool in_kept = false;
    std::vector<std::string> seen;  // the first occurrence of a key wins, as the library reads it
    size_t pos = 0;
    while (pos < previous_ini.size()) {
        size_t eol = previous_ini.find('\n', pos);
        if (eol == std::string::npos) eol = previous_ini.size();
        const std::string line = trimmed(previous_ini.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            section = close == std::string::npos ? "" : trimmed(line.substr(1, close - 1));
            in_kept = equal_nocase(section, "KELT") || equal_nocase(section, "COMMON");
            if (in_kept) section = equal_nocase(section, "KELT") ? "KELT" : "COMMON";
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_kept || eq == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
        if (key.empty()) continue;
        bool again = false;
        for (const std::string& k : seen) again = again || equal_nocase(k, section + "/" + key);
        if (again) continue;
        seen.push_back(section + "/" + key);
        if (named(section, key)) continue;
        const Setting* known = nullptr;
        for (const Setting& st : kSettings)
            if (st.section == section && equal_nocase(st.key, key)) known = &st;
        if (known)
            c.*known->field = value;
        else
            c.other_settings.push_back({section, key, value});
    }
}

void write_top_dir(const BuiltDb& db, const std::string& top) {
    namespace fs = std::filesystem;
    auto place = [&top](const std::string& rel) { return is_absolute(rel) ? fs::path(rel) : fs::path(top) / rel; };
    std::error_code ec;
    fs::create_directories(top, ec);
    for (const std::string& d : db.dirs) {
        fs::create_directories(place(d), ec);
        if (ec) fail("cannot create directory " + place(d).string() + ": " + ec.message());
    }
    // Station programs read the tag files while a reload rewrites them: each file is written
    // beside the old one and then renamed over it, so a reader opens either the whole old file
    // or the whole new one, never a file that is half written.
    for (const auto& [rel, bytes] : db.files) {
        fs::path p = place(rel);
        fs::create_directories(p.parent_path(), ec);
        if (!db.passwd.path.empty() && rel == db.passwd.path) {
            write_passwd_file(db, p, bytes);
            continue;
        }
        fs::path fresh = p;
        fresh += ".new~";
        {
            std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            out.flush();
            if (!out) {
                fs::remove(fresh, ec);
                fail("cannot write " + p.string());
            }
        }
        // Windows refuses the rename while a reader has the file open without delete sharing
        // (the library's own reads allow it); such a read is short, so try again a little.
        for (int attempt = 0; attempt < 50; ++attempt) {
            fs::rename(fresh, p, ec);
            if (!ec) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ec) {
            const std::string why = ec.message();
            fs::remove(fresh, ec);
            fail("cannot replace " + p.string() + ": " + why);
        }
    }
}

}  // namespace kb
