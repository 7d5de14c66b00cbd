// What the builder's writers share: the byte helpers, the database-file model (DbFile) with the
// segment assembler, the tag files of the units that have them, and the steps build() runs.
//
// Each subsystem's writers live in their own file (frame_files.cpp, station_files.cpp,
// search_files.cpp, ...); a new database file is one writer there and one line in the list of
// its segment. Nothing here is part of the builder's interface (builder.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "builder.h"
#include "frame.h"
#include "search.h"
#include "station.h"

namespace kb {

// ---- small helpers --------------------------------------------------------------------------

[[noreturn]] inline void fail(const std::string& what) { throw BuildError(what); }

inline uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// memcpy that accepts the null data of an empty vector.
inline void copy_bytes(void* dst, const void* src, size_t n) {
    if (n) std::memcpy(dst, src, n);
}

// A name into a fixed field: its first `n` characters, the rest zero.
inline void put_text(char* dst, size_t n, const std::string& s) {
    std::memset(dst, 0, n);
    std::memcpy(dst, s.data(), std::min(n, s.size()));
}

// The model's raw byte patches over a record; one that runs past the record is a model error.
void apply_patches(void* rec, size_t size, const std::vector<Patch>& patches, const std::string& what);

template <class T>
void append_record(Bytes* out, const T& rec) {
    const auto* b = reinterpret_cast<const uint8_t*>(&rec);
    out->insert(out->end(), b, b + sizeof rec);
}

inline void put_u32(Bytes* img, uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*img)[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An element identity, written as its documented bytes: StnNo (16 bits), AreaNo, reserved,
// E1, E2, ElemNo (16 bits).
void put_elem(void* dst8, uint16_t stn, uint8_t area, uint8_t e1, uint8_t e2, uint16_t elem);

// Two project identifiers equal over their two characters, ignoring case.
bool same_id_nocase(const std::string& a, const std::string& b);

// FNV-1a over a file: the stamp that changes whenever a tag file's content does.
uint32_t stamp_of(const Bytes& b);

std::string dos_to_slash(std::string s);
bool is_absolute(const std::string& p);
std::string join(const std::string& a, const std::string& b);

// ---- database files and segments -----------------------------------------------------------

struct FileItem {
    int index = 0;
    uint8_t ident[4] = {0, 0, 0, 0};
    uint32_t rec_size = 0;
    uint32_t count = 0;
    Bytes data;
    uint32_t offset = 0;  // assigned by the layout
};

struct DbFile {
    std::string id;
    std::vector<FileItem> items;
    std::vector<Patch> extra;
    // Runs once the items' offsets are known (records that point at other records).
    std::function<void(DbFile&)> fixup;
};

FileItem make_item(int index, uint32_t rec_size, uint32_t count, Bytes data);

// Lays files out as a segment (or, for one file, as its disk image): the 512-byte headers back
// to back, then every item's records, each item 8-byte aligned. Offsets count from the start.
Bytes lay_out(std::vector<DbFile> files);

// Raw files of the model: their items follow each other unless they name their index.
DbFile raw_file(const RawFile& rf);

// ---- tag files ------------------------------------------------------------------------------

// A station or area that has a tag file.
struct Unit {
    const Station* stn = nullptr;
    const Area* area = nullptr;
    std::string name() const { return area ? area->name : stn->name; }
    const TagFile& tags() const { return area ? area->tags : stn->tags; }
    uint8_t area_no() const { return area ? area->area_no : 0; }
};

// A tag that goes into the tag hash tables.
struct HashedTag {
    char field[16];  // the name as a zero-filled 16-byte field
    uint8_t elem[8];
    bool deleted = false;
};

struct BuiltTagFile {
    Bytes file;
    uint32_t records = 0;
    std::vector<HashedTag> hashed;
};

// Every unit with a tag file, in model order, and its built file (parallel vectors).
struct TagFiles {
    std::vector<Unit> units;
    std::vector<BuiltTagFile> files;
};

// ---- writers, by the subsystem that reads their files ---------------------------------------

// frame_files.cpp: project information and the project list.
DbFile write_sycst(const Project& p);
DbFile write_multipjt(const Model& m);
bool multi_project(const Model& m);
std::vector<_OdtDBFiles> file_directory(const Model& m);

// station_files.cpp: station configuration, element types, plants, operator-display types.
DbFile write_sycfg(const Model& m);
DbFile write_sytag(const Model& m);
DbFile write_syplt(const Project& p);
std::vector<DbFile> write_opop(const Model& m);

// display_files.cpp: operator displays.
DbFile write_sycol(const Project& p);
bool has_colors(const Project& p);
std::vector<DbFile> display_segment1_files(const Model& m);
std::vector<DbFile> display_segment2_files(const Model& m);
Bytes tag_window_area(const Model& m);  // the model's raw area, else the one the display asks for
void build_graphic_files(const Model& m, BuiltDb* db);
// item_files.cpp: instrument groups and dictionaries, units, status names, instrument labels.
void item_system_files(const Project& p, std::vector<DbFile>* files);
Bytes uaid_area(int16_t capacity);  // an empty UAID link area with every entry free

// ---- the steps of build(), in the order it runs them ----------------------------------------

// frame_files.cpp
const Project& check_model(const Model& m);             // the current project; throws on a bad model
void name_objects(const Model& m, BuiltDb* db);          // name set, segment and semaphore names
void build_segment1(const Model& m, const Project& cur, BuiltDb* db);
void build_segment2(const Model& m, BuiltDb* db);
void build_other_systems(const Model& m, const Project& cur, BuiltDb* db);
void describe_segments(BuiltDb* db);                     // segment descriptors and manager table
void build_top_dir(const Model& m, const Project& cur, const TagFiles& tags, BuiltDb* db);
// item_files.cpp: the dictionary files of large instrument groups, under DBPATH
void build_dictionary_files(const Model& m, const Project& cur, BuiltDb* db);
// search_files.cpp
TagFiles build_tag_files(const Model& m, const BuildProgress& progress);
void build_segment3(const Model& m, const Project& cur, const TagFiles& tags, BuiltDb* db);
void build_segment4(const Model& m, const TagFiles& tags, BuiltDb* db);
// security_files.cpp: the model with its security tables, "OPSTN" and the sealed password file
// written out as raw tables and files (run first when the model has security).
Model with_security(const Model& m);
// The sealed password file of the model's users, as on disk (CR LF lines, the digest line last).
std::string password_file_text(const Model& m);
// The password file's place and seal for keep_passwords.
BuiltDb::PasswdFile passwd_file_of(const Model& m);
// Refuses a build that would write two of its files at one path, or a file where it makes a
// directory: the second would silently replace the first (a password file over a tag file).
void check_output_paths(const BuiltDb& db);
// Writes the password file of `db` at `p` in one step, readable by its owner (and the station's
// group of [COMMON] IpcGroup) alone. Throws BuildError.
void write_passwd_file(const BuiltDb& db, const std::filesystem::path& p, const Bytes& bytes);

}  // namespace kb
