// The database builder: every layout the library reads, produced from the plant model.
//
// Each database file has one writer that turns the model into a DbFile (identifier, items of
// records); the segment assembler here lays any list of DbFiles out behind their header table,
// so adding a file is adding one writer. The writers live with the subsystem that reads their
// files (frame_files.cpp, station_files.cpp, search_files.cpp, ...); build() runs them segment
// by segment.
//
// The builder never touches a kernel object and never reads the images back: tests do that
// with a reader of their own.
#include "builder.h"

#include <cctype>

#include "builder_internal.h"
#include "frame.h"
#include "search.h"

namespace kb {

// ---- small helpers --------------------------------------------------------------------------

void apply_patches(void* rec, size_t size, const std::vector<Patch>& patches, const std::string& what) {
    auto* b = static_cast<uint8_t*>(rec);
    for (const Patch& p : patches) {
        if (p.offset > size || p.bytes.size() > size - p.offset)
            fail(what + ": patch at " + std::to_string(p.offset) + " beyond the record");
        copy_bytes(b + p.offset, p.bytes.data(), p.bytes.size());
    }
}

// An element identity, written as its documented bytes: StnNo (16 bits), AreaNo, reserved,
// E1, E2, ElemNo (16 bits).
void put_elem(void* dst8, uint16_t stn, uint8_t area, uint8_t e1, uint8_t e2, uint16_t elem) {
    auto* b = static_cast<uint8_t*>(dst8);
    b[0] = static_cast<uint8_t>(stn);
    b[1] = static_cast<uint8_t>(stn >> 8);
    b[2] = area;
    b[3] = 0;
    b[4] = e1;
    b[5] = e2;
    b[6] = static_cast<uint8_t>(elem);
    b[7] = static_cast<uint8_t>(elem >> 8);
}

bool same_id_nocase(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < 2; ++i) {
        char x = i < a.size() ? a[i] : '\0', y = i < b.size() ? b[i] : '\0';
        if (std::toupper(static_cast<unsigned char>(x)) != std::toupper(static_cast<unsigned char>(y))) return false;
        if (!x) break;
    }
    return true;
}

// FNV-1a over a file: the stamp that changes whenever a tag file's content does.
uint32_t stamp_of(const Bytes& b) {
    uint32_t h = 2166136261u;
    for (uint8_t c : b) h = (h ^ c) * 16777619u;
    return h ? h : 1;
}

std::string dos_to_slash(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool is_absolute(const std::string& p) {
    return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() >= 2 && p[1] == ':');
}

std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    return a.back() == '/' ? a + b : a + "/" + b;
}

// ---- database files and segments -----------------------------------------------------------

FileItem make_item(int index, uint32_t rec_size, uint32_t count, Bytes data) {
    FileItem it;
    it.index = index;
    it.rec_size = rec_size;
    it.count = count;
    it.data = std::move(data);
    return it;
}

// Lays files out as a segment (or, for one file, as its disk image): the 512-byte headers back
// to back, then every item's records, each item 8-byte aligned. Offsets count from the start.
Bytes lay_out(std::vector<DbFile> files) {
    uint32_t cursor = static_cast<uint32_t>(files.size()) * 512u;
    for (DbFile& f : files)
        for (FileItem& it : f.items) {
            cursor = align_up(cursor, 8);
            it.offset = it.count || !it.data.empty() ? cursor : 0;
            cursor += static_cast<uint32_t>(it.data.size());
        }
    for (DbFile& f : files)
        if (f.fixup) f.fixup(f);
    Bytes img(align_up(std::max<uint32_t>(cursor, 512), 8), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        const DbFile& f = files[i];
        _OdtFileHeader h;
        std::memset(&h, 0, sizeof h);
        apply_patches(&h, sizeof h, f.extra, f.id + " header");
        put_text(h.FileID, sizeof h.FileID, f.id);
        uint32_t n = 0;
        for (const FileItem& it : f.items) {
            if (it.index < 0 || it.index >= OD_FHCONN) fail(f.id + ": item index out of range");
            _OdtItemDesc& d = h.Item[it.index];
            std::memcpy(d.Ident, it.ident, 4);
            d.Offset = it.offset;
            d.Count = it.count;
            n = std::max<uint32_t>(n, static_cast<uint32_t>(it.index) + 1);
            copy_bytes(img.data() + it.offset, it.data.data(), it.data.size());
        }
        h.ItemNumber = n;
        std::memcpy(img.data() + 512 * i, &h, sizeof h);
    }
    return img;
}

// Raw files of the model: their items follow each other unless they name their index.
DbFile raw_file(const RawFile& rf) {
    DbFile f;
    f.id = rf.id;
    f.extra = rf.extra;
    int next = 0;
    for (const RawItem& ri : rf.items) {
        int index = ri.index >= 0 ? ri.index : next;
        next = index + 1;
        if (ri.record_size == 0 && !ri.records.empty()) fail(rf.id + ": record size 0");
        Bytes data;
        for (const auto& r : ri.records) {
            if (r.size() > ri.record_size) fail(rf.id + ": record longer than its size");
            Bytes rec(ri.record_size, 0);
            std::copy(r.begin(), r.end(), rec.begin());
            data.insert(data.end(), rec.begin(), rec.end());
        }
        FileItem it = make_item(index, ri.record_size, static_cast<uint32_t>(ri.records.size()), std::move(data));
        std::memcpy(it.ident, ri.ident, 4);
        f.items.push_back(std::move(it));
    }
    return f;
}

// ---- the whole database ---------------------------------------------------------------------

BuiltDb build(const Model& given, const BuildProgress& progress) {
    // The security tables and the password file, turned into the raw tables and files below.
    Model expanded;
    const Model& m = given.security.present ? (expanded = with_security(given)) : given;
    BuiltDb db;
    const Project& cur = check_model(m);
    name_objects(m, &db);
    build_segment1(m, cur, &db);          // system: stations, element types, projects
    build_segment2(m, &db);               // history: operator-display types
    build_other_systems(m, cur, &db);     // the other projects' system segments
    TagFiles tags = build_tag_files(m, progress);  // station tag files, read from disk by the library
    build_segment3(m, cur, tags, &db);    // hash tables and the database-file directory
    build_segment4(m, tags, &db);         // tag-file list and tag-cache pool
    describe_segments(&db);               // segment descriptors and the manager table
    build_top_dir(m, cur, tags, &db);     // configuration and the files on disk
    build_graphic_files(m, &db);          // the windows' graphic files
    build_dictionary_files(m, cur, &db);  // large instrument groups' dictionary files
    if (m.security.present) db.passwd = passwd_file_of(m);
    check_output_paths(db);
    return db;
}

}  // namespace kb
