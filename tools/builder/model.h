// The in-memory plant model from which the builder produces an operation database: the four
// segments, the other projects' system segments, the manager table, the station tag files and
// the product's configuration.
//
// Plain structs with defaults that make a small valid database; the source parser, the
// ZQHVarp program and the tests fill them. Every field says what it becomes. Fields named
// "extra" are raw byte patches applied to a record before the named fields are written, for the
// bytes the library only copies (attributes the builder has no name for).
//
// Nothing here knows about byte layouts: the writers in builder.cpp turn the model into records
// through the shared record declarations (frame.h, station.h, search.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kb {

// ---- raw bytes ------------------------------------------------------------------------------

// Bytes written at `offset` of a record before its named fields (which win where they overlap).
struct Patch {
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;
};
Patch patch_u8(uint32_t offset, uint8_t v);
Patch patch_u16(uint32_t offset, uint16_t v);  // little-endian
Patch patch_u32(uint32_t offset, uint32_t v);  // little-endian
Patch patch_text(uint32_t offset, const std::string& text);  // the characters, no terminator

// A database file the builder has no writer of its own for (colours, units, users' files...):
// its items are laid out after the header like every other file of the segment.
struct RawItem {
    int index = -1;               // item descriptor number; -1 = the next one after the previous item
    uint8_t ident[4] = {0, 0, 0, 0};  // descriptor bytes 0-3
    uint32_t record_size = 0;     // bytes per record; records shorter than this are zero-padded
    std::vector<std::vector<uint8_t>> records;  // descriptor count = records.size()
};
struct RawFile {
    std::string id;               // header bytes 0-11, the file identifier
    std::vector<RawItem> items;   // ItemNumber = highest item index + 1
    std::vector<Patch> extra;     // on the 512-byte header
};

// ---- projects -------------------------------------------------------------------------------

// A plant of a project: one 32-byte "SYPLT" record.
struct Plant {
    std::string name;             // bytes 0-15 (8 significant; byte 8 is 0 for names of 8 or fewer)
    uint16_t number = 0;          // byte 16, the plant number given to tags of this plant
    std::vector<Patch> extra;
    uint16_t parent = 0;          // byte 18, the plant number of the parent class (0: at the top)
};

// ---- instrument dictionaries and the item files -----------------------------------------------

// An attribute entry of a dictionary group (table 5, numbered from 1 in list order).
struct AttrEntry {
    uint16_t code = 0;            // bytes 0-1 (292: the item's range; 16/32 low, 48/64 high limits ...)
    uint8_t kind = 8;             // byte 4 (8: a limit attribute)
    uint8_t type1 = 0, type2 = 0; // bytes 6, 7: type codes of the two values
    std::vector<uint8_t> value1, value2;  // bytes 8-15, 16-23 (at most 8 bytes each)
};

// A data item of an instrument (48-byte record of table 1).
struct DataItem {
    std::string name;             // bytes 0-7
    uint32_t code = 0;            // bytes 8-11
    uint8_t data_type = 0, type_attr = 0, raw_type = 0, raw_size = 0;  // bytes 12-15
    uint8_t attr[4] = {0, 0, 0, 0};  // bytes 16-19: attribute-entry numbers (attr[0] 255: extension)
    uint8_t unit_kind = 0, unit_index = 0, digits = 0;  // bytes 20, 21, 22
    uint8_t dec_source = 0, fixed_dec = 0;  // bytes 26, 27
    uint8_t sec_class = 0;        // byte 32
    uint8_t flags = 0;            // byte 38
    // Bytes 40-45, written only when nonzero: first menu block (table 6, from 1), number of
    // menu blocks, comment (table 7, from 1).
    uint16_t menu = 0, menu_blocks = 0, comment = 0;
    std::vector<Patch> extra;
};

// An instrument (48-byte record of table 0) and its data items.
struct Instrument {
    std::string name;             // bytes 0-7
    uint16_t number = 0;          // bytes 8-9
    std::vector<DataItem> items;  // its records of table 1; bytes 10-11 their count
    uint8_t panel_text1 = 0, panel_text2 = 0;  // bytes 19, 20: records of tables 2 and 3
    int item_count = -1;          // bytes 10-11 when not -1 (a damaged dictionary)
    int64_t item_pointer = -1;    // bytes 12-15 when not -1 (default: its first record, from 1)
    uint16_t aux = 0;             // bytes 44-45 when nonzero: its status record (table 8, from 1)
    std::vector<Patch> extra;
};

// An instrument group: one "INSGRP" record, its dictionary header and tables in the system
// segment, and for a large group (kind 256 or more) its dictionary file holding tables 2-9.
struct InstGroup {
    uint16_t kind = 0;            // record bytes 0-1
    uint16_t first = 0, last = 0; // bytes 4-7: the instrument numbers it covers
    std::string file;             // bytes 32-127: the dictionary file, relative to DBPATH
    uint32_t stamp = 1;           // the header's DictStamp
    bool header = true;           // false: headPtr 0
    bool write_file = true;       // large group: write its dictionary file
    std::vector<Instrument> instruments;        // table 0, written in ascending number
    std::vector<std::string> panel_texts1;      // table 2, 32-byte records
    std::vector<std::string> panel_texts2;      // table 3
    std::vector<AttrEntry> attrs;               // table 5
    std::vector<std::string> labels;            // table 9, 8-byte records
    std::vector<std::vector<uint8_t>> soft_keys;  // table 4, 320-byte soft-key sets (an instrument's byte 21)
    std::vector<std::vector<uint8_t>> menus;    // table 6, 512-byte blocks of 16 entries of 32 bytes
    std::vector<std::string> comments;          // table 7, 16-byte item comments
    std::vector<std::vector<uint8_t>> aux;      // table 8, 80-byte status records
};

// A status name of a "SYBIT" table and the bits it stands for.
struct StatusName {
    std::string name;             // bytes 0-7
    uint32_t bits = 0;            // bytes 8-11
};

// A project of the configuration. The current one's system files go to segment 1; another
// project's to its own system segment (segment-1 layout), mapped under the names in its entry of
// the manager table.
struct Project {
    std::string id;               // 2 characters; MULTIPJT bytes 2-3, manager-table entry bytes 2-3
    std::string name;             // 8 characters; SYCST bytes 0-7, MULTIPJT bytes 8-15, and for the
                                  // current project segment-3 bytes 32-39 (the project OdOpen checks)
    bool current = false;         // MULTIPJT byte 4; exactly one project is current
    uint16_t kind = 1;            // MULTIPJT bytes 0-1
    int32_t station_count = 0;    // SYCST byte 160 (0 = not given)
    std::vector<Patch> sycst_extra;     // other bytes of the 256-byte SYCST record
    std::vector<Patch> multipjt_extra;  // other bytes of the 384-byte MULTIPJT record
    std::vector<Plant> plants;    // "SYPLT"; not written when empty
    std::vector<RawFile> files;   // further system files of this project (SYCOL, SYSEC...)
    std::vector<uint32_t> colors[3];  // "SYCOL" items 0-2 (4-byte values from 0); none: no file
    std::vector<InstGroup> inst_groups;  // "INSGRP" and the instrument dictionaries; none: no file
    std::vector<std::string> units;      // "SYUNT": 8-character unit texts from 0; none: no file
    std::vector<std::vector<StatusName>> status_tables;  // "SYBIT" items (@MODE, @BSTS, @ALRM, #, @LS, @LSUB, @AS)
    std::vector<std::vector<uint8_t>> inst_labels;       // "SYSWT": 32-byte instrument labels
};

// ---- element types --------------------------------------------------------------------------

// A station element type: "SYTAG" record number e2 (128 bytes). Record 0 and unused numbers are
// zero. The type is also entered in the element hash table so that element names find it.
struct ElemType {
    uint8_t e2 = 0;               // the record number; 1..254
    std::string name;             // 1 letter (types 1 and 2) or 2; record bytes 0-2 are "%" + name
    uint8_t e1 = 2;               // the E1 of its element-hash slot (nonzero: a station element)
    uint8_t access = 0;           // byte 57, read by the access checks
    bool in_elem_hash = true;     // entered in the element hash table
    std::vector<Patch> extra;
};

// An element of an operator-display type: one 72-byte record of the "OP" + name file.
struct OpElement {
    std::string name;             // bytes 0-15
    std::vector<Patch> extra;
};

// An operator-display element type: "OPOP" record number e2 (72 bytes).
struct OpType {
    uint8_t e2 = 0;               // the record number; 1..254
    std::string name;             // 2 letters; record bytes 0-2 are "%" + name
    uint8_t b58 = 0;              // byte 58 (reported as E1 by OdElemInf)
    int b59 = -1;                 // byte 59 (reported as E2); -1 = e2
    int elem_count = -1;          // bytes 64-65; -1 = elements.size(). 0 = a single-element type
    std::vector<OpElement> elements;  // the "OP" + name file in segment 2; none = no such file
    bool in_elem_hash = true;
    std::vector<Patch> extra;
};

// ---- tags and tag files ---------------------------------------------------------------------

// A 128-byte record of a station tag file.
struct TagRecord {
    std::string name;             // bytes 0-15
    uint16_t elem_no = 0;         // byte 60
    int e1 = -1;                  // byte 58; -1 = the station's e1 (2 when that is 0)
    int e2 = -1;                  // byte 59; -1 = the item's element type
    uint16_t plant_no = 0;        // byte 66 (0: filled by the library when the block is loaded)
    bool in_hash = true;          // entered in the tag hash tables (names beginning with "%" or
                                  // ".", and empty names, never are)
    bool hash_deleted = false;    // its hash slot carries E2 255 (a deleted tag)
    std::vector<Patch> extra;     // the tag's attributes
};

enum class ItemLayout : uint8_t {
    Direct,   // record i holds element first + i; gaps are empty records
    Sorted,   // ascending ElemNo (types 1, 2, 11), then `empty_tail` empty records
    Paged,    // template record 0 (ElemNo = pages), then the defined elements ascending
};

// One element type held in a tag file: one item descriptor and its records.
struct TagItem {
    std::string type;             // descriptor bytes 0-1; names an ElemType
    ItemLayout layout = ItemLayout::Direct;
    // Descriptor bytes 2 and 3. For a direct item the first element number is byte3 - byte2
    // (byte3 alone for type 5); a paged item has byte2 nonzero. -1 = derived: direct items start
    // at the lowest ElemNo of their records (at least 1), paged items get 1/0, sorted 0/0.
    int byte2 = -1;
    int byte3 = -1;
    std::vector<TagRecord> records;
    TagRecord page_template;      // paged: record 0, its elem_no is replaced by `pages`
    uint16_t pages = 0;           // paged: the template's ElemNo
    uint32_t empty_tail = 0;      // sorted: empty records after the last one
};

// What a station or area with a tag file contributes: its _OdtTFMngList entry, its tag file
// "TF" + name + ".odb", its station hash slot and the hash slots of its tags.
struct TagFile {
    bool present = true;          // false: no entry, no file
    uint8_t tf_state = 1;         // entry byte 29 (1 = loadable)
    bool write_file = true;       // false: the entry exists but the file on disk does not
    std::vector<TagItem> items;   // in descriptor order
    bool in_stn_hash = true;      // entered in the station hash table
};

// A TagFile that is not there (the default of an area).
inline TagFile no_tag_file() {
    TagFile t;
    t.present = false;
    return t;
}

// ---- stations -------------------------------------------------------------------------------

// A control area of a station: one 32-byte record of the station's area table.
struct Area {
    std::string name;             // bytes 0-7
    uint8_t area_no = 0;          // byte 18 (0 = slot not defined); bytes 16-17 are the station's StnNo
    std::vector<Patch> extra;     // bytes 8-15 and 19-31
    TagFile tags = no_tag_file(); // an area with a tag file of its own (entry StnName = area name)
};

// A station of the plant network: one 256-byte "SYCFG" record, its areas, and its tag file.
struct Station {
    std::string name;             // bytes 0-7; also the tag file's and hash entry's name
    std::string name2;            // bytes 176-183
    std::string plant;            // bytes 40-47
    uint32_t addr[3] = {0, 0, 0}; // bytes 72, 76, 80
    uint32_t stn_code = 0;        // byte 84
    uint16_t stn_no = 0;          // byte 112 (domain high byte, station low byte)
    uint8_t b114 = 0, b115 = 0;   // bytes 114, 115
    uint8_t b132 = 0;             // byte 132
    uint8_t page_flag = 0;        // byte 134
    uint8_t type_map_mode = 0;    // byte 135
    uint16_t alt_stn_no = 0;      // byte 164
    uint8_t b168 = 0, b169 = 0;   // bytes 168, 169
    uint32_t gen_no = 0;          // byte 172
    std::string pjt_id;           // bytes 200-201; also the tag file's project directory
    std::string pjt_mark;         // bytes 202-203
    uint8_t other_pjt = 0;        // byte 205
    uint8_t e1 = 2;               // _OdtTFMngList byte 31, and the E1 of its tags
    std::vector<Patch> extra;
    std::vector<Area> areas;      // area table at bytes 96/100 (count = areas.size())
    TagFile tags;                 // the station's own tag file (AreaNo 0)
};

// ---- the database-file directory ------------------------------------------------------------

struct DbFileEntry {
    std::string path;             // bytes 0-31, relative to DBPATH ("\" separators)
    std::string alt_name;         // bytes 32-47
    uint32_t kind = 0;            // bytes 48-51
    std::string file_id;          // bytes 64-75
    // When the builder wrote a file of this identifier into a segment, also write its disk
    // image (offsets counted from the file start) at DBPATH + path.
    bool write_image = false;
};

// ---- configuration --------------------------------------------------------------------------

struct Config {
    std::string sem_sys = "ZQHOdSys.sem";    // [KELT] SEMSYS
    std::string sem_his = "ZQHOdHis.sem";    // [KELT] SEMHIS
    std::string sem_hash = "ZQHOdHash.sem";  // [KELT] SEM
    std::string mem_size;         // [KELT] MR_MEMSIZE, not written when empty
    std::string ops_type;         // [KELT] MR_TYPE, not written when empty
    std::string editor_comp_name;     // [COMMON] EditorCompName, not written when empty
    std::string editor_comp_name_vr;  // [COMMON] EditorCompNameVR, not written when empty
    // [DIRS], relative to the top directory (resolved there by the library).
    std::string sydata = "sydata";
    std::string dbpath = "db";
    std::string spconf = "spconf";
    std::string resource = "resource";
    std::string extra_ini;        // appended verbatim to zq.ini
    std::string pswd_digest_key;  // [KELT] PswdDigestKey (seals the password file), not written when empty
    // Not written when empty:
    std::string retry;            // [KELT] Retry
    std::string retry_wait;       // [KELT] RetryWait
    std::string sem_check_ms;     // [KELT] SemCheckMs
    std::string cmp_routine;      // [KELT] CmpRoutine
    std::string ipc_group;        // [COMMON] IpcGroup
    std::string ipc_mode;         // [COMMON] IpcMode
    // Values of [KELT] and [COMMON] the builder has no field for, written as they stand
    // (section, key, value): what keep_settings found in the station's zq.ini.
    std::vector<std::array<std::string, 3>> other_settings;
    // The settings the plant source names ("KELT/SEMSYS", "COMMON/IpcGroup"): keep_settings
    // leaves them as the source says.
    std::vector<std::string> named;
};

// ---- operator security ----------------------------------------------------------------------

// A user of the station: one 64-byte record of the user table in segment 3, and its line of the
// password file. The source never holds a password, only the line ZQHVarp passwd-line makes.
struct SecUser {
    std::string name;             // bytes 0-15
    char acs_type = 'S';          // byte 52: 'S' (access IDs 0..7) or 'U' (8..15)
    char acs_level = '0';         // byte 53: the digit
    uint16_t group = 0;           // byte 58: number of its group (1-based)
    uint8_t stat = 1;             // byte 60: 1 = enabled in the user list
    std::string passwd_line;      // "name:digest:time" (no line end); empty: no line in the file
    std::vector<Patch> extra;
};
// A group record (3072 bytes): plant lists granting and denying check types 1..5, the windows.
struct SecGroup {
    std::string name;             // bytes 3024-3039
    std::string allow[5];         // bytes 256 * k
    std::string deny[5];          // bytes 1280 + 256 * k
    std::string windows;          // bytes 2560-2815
};
// The security tables of the station. When `present`, the builder writes the user table, the
// group table (then the additional record), the console record, the console count and the
// groups of check IDs 2 and 3 into the display's "OPSTN" records (unless the model gives a raw
// "OPSTN"), and the sealed
// password file, replacing the raw user_table/group_table/console_record below.
struct Security {
    bool present = false;
    std::vector<SecUser> users;
    std::vector<SecGroup> groups;
    SecGroup additional;          // the source of check ID 4
    std::string default_user;     // console record bytes 36-51; also its first current user
    int32_t key_pos = 1;          // console record byte 32
    int32_t consoles = 1;         // "OPSTN" item 0 (display.opecon_def) byte 688
    std::string slot2_group;      // "OPSTN" item 3 (display.his_def) bytes 16-31: group of check ID 2
    std::string slot3_group;      // bytes 192-207: group of check ID 3
    std::string passwd_file = "SYPSW.odb";  // DBPATH-relative path of "SYPSW"
    std::vector<std::string> passwd_comments;  // "#" lines at the head of the file
    // "SYSEC" of the current project: table k (0..8) as its bytes (level tables 512: plane A
    // then plane B; tables 4 and 5 256; table 6 16); empty = absent. No file when all are empty.
    std::vector<uint8_t> access_tables[9];
    // "HISSEC" (segment 2, unless the model gives one): `consoles` records of 8 bytes, the first
    // byte of the first one the console column; 0 = no file.
    uint8_t console_column = 0;
};

// ---- the whole database ---------------------------------------------------------------------

// Hash primes: 0 = chosen by the builder (OdiGetPrime of a size derived from the entries,
// lowered until no entry of a table whose slot 0 is invalid hashes to 0).
struct Primes {
    uint32_t stn = 0;             // segment-3 byte 236
    uint32_t elm = 0;             // byte 240
    uint32_t tag1 = 0, tag2 = 0, tag3 = 0;  // bytes 244, 248, 252
    uint32_t bin = 0;             // byte 232 (no table of the library uses it)
};

// ---- operator displays ---------------------------------------------------------------------

// A panel set: one 272-byte "ZQPNL" record.
struct PanelSet {
    std::string name;             // bytes 4-11
    std::string tag;              // bytes 12-31: "tag" or "prefix:tag"; empty: a set without tag
    uint8_t attr[3] = {0, 0, 0};  // bytes 0, 1 and 3
    std::vector<uint8_t> data;    // bytes 32-271, at most 240
};

// The static record ("OPGS", 32 bytes) of window index i + 1 and its graphic file. The window's
// full record is element i + 1 of the operator-display type "GR" ("OPGR").
struct Window {
    uint8_t flags = 0;            // byte 0 (4: a trend-group window)
    uint16_t parent = 0;          // byte 2, the parent window's index
    uint16_t trend_group = 0;     // byte 16
    uint16_t acl_mask = 0;        // byte 18
    std::vector<Patch> extra;
    std::string graphic;          // DBPATH/graphic/<graphic>.grs; empty: no file
    std::vector<uint8_t> param;   // bytes 512-559 of that file, at most 48
};

// A function key of "OUFNC": its 32-byte record and the 52-byte record of the same number.
struct FuncKey {
    std::vector<uint8_t> key;
    std::vector<uint8_t> assign;
};

// The operator-display files. Each is written only when it has records.
struct Display {
    std::vector<std::vector<uint8_t>> ope_marks;   // "OUMRK" (segment 1), 16 bytes each
    std::vector<uint8_t> opecon_def;               // "OPSTN" item 0, 768 bytes
    std::vector<std::vector<uint8_t>> consoles;    // "OPSTN" item 1, 128 bytes each
    std::vector<uint8_t> his_def;                  // "OPSTN" item 3, 256 bytes
    std::vector<PanelSet> panel_sets;              // "ZQPNL"
    std::vector<Window> windows;                   // "OPGS"
    std::vector<std::vector<std::vector<uint8_t>>> trend_groups;  // "OUTG": up to 8 entries of 48 bytes
    std::vector<std::vector<uint8_t>> trend_displays;  // "OUTD", 592 bytes each
    std::vector<std::vector<uint8_t>> trend_defs;      // "OPTRD", 32 bytes each
    std::vector<FuncKey> func_keys[3];             // "OUFNC", key types 1-3
    int16_t tag_window_capacity = 0;               // entries of the tag window index; 0: none
};

struct Model {
    std::vector<Project> projects;  // the current one and the others; MULTIPJT in this order
    bool force_multipjt = false;  // write MULTIPJT even with a single project
    uint16_t my_stn_no = 0x0101;  // segment-3 byte 16 (must be nonzero)
    uint8_t master_pswd = 0;      // segment-3 byte 20
    std::vector<ElemType> elem_types;   // "SYTAG"
    std::vector<OpType> op_types;       // "OPOP" and the "OP" + name files
    std::vector<Station> stations;      // "SYCFG" in this order
    std::vector<RawFile> shm2_files;    // further segment-2 files (OPSTN, OPGR, OUFNC...)
    Primes primes;
    uint32_t buffers = 16;        // tag-cache pool size (at least 3)
    // Size the pool to the plant instead: a buffer for every block of every tag file (and the
    // two the pool keeps), so that a plant that fits stops missing after its first pass, but no
    // more buffers than `pool_cap`. Each buffer costs 4128 bytes of segment 4 (its 4096 and its
    // descriptor) and, once in use, one descriptor more for every miss to compare: the default
    // holds every block of a plant of 1 000 000 tags (128 MiB). A plant with more blocks than
    // that does not fit, keeps missing, and gets `pool_spill` buffers instead: its misses then
    // compare that many descriptors, not the cap's (a working set of 32768 tags still fits).
    bool pool_to_plant = false;
    uint32_t pool_cap = 32768;
    uint32_t pool_spill = 1024;
    int name_set = 0;             // manager-table selector: 0 = set A, 1 = set B
    std::string tag_file_dir = "tagfile";  // DBPATH subdirectory of the tag files
    std::vector<DbFileEntry> db_files;  // after the builder's own "TF" family entry
    // Segment 3 tables of the security subsystem, raw: offsets at 404/420/436, counts at 408/424.
    std::vector<uint8_t> user_table;
    uint32_t user_count = 0;
    std::vector<uint8_t> group_table;
    uint32_t group_count = 0;
    std::vector<uint8_t> console_record;
    // Segment 4 areas, raw: offsets at 132 and 148 (0 when empty).
    std::vector<uint8_t> tag_link_area;
    int16_t uaid_capacity = 0;    // > 0 (and no tag_link_area): a UAID link area of this many entries
    std::vector<uint8_t> tag_window_index;
    Display display;              // the operator-display files; tag_window_index, when given, wins
    Config config;
    Security security;            // written by security_files.cpp when present
    // Further files of the top directory (relative path with "/" -> content).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> top_files;
    // What the plant source reader found that builds but leaves something missing
    // ("file:line: field: message"); shown by ZQHVarp check and build, not used by the builder.
    std::vector<std::string> source_warnings;
};

// The small plant the tests use when they need nothing special: one project "PJ01"; stations
// "FCS0101" (domain 1, station 1; areas "AREA1", "AREA2"; tags of direct, sorted and paged
// items) and "FCS0102" (tags), operator station "HIS0164" without a tag file; element types
// %AI (direct), %Y (sorted, one letter), %WB (paged type 5), %KN (type 11, sorted); one
// operator-display type %GR with elements; plants "PLANT1", "PLANT2".
Model sample_model();

// Helpers for the fields whose value depends on others (shared by builder and tests).
const Project* current_project(const Model& m);
const ElemType* find_elem_type(const Model& m, const std::string& name);
// First element number of a direct item of type e2, from descriptor bytes 2 and 3.
int direct_first(uint8_t e2, int8_t byte2, int8_t byte3);

}  // namespace kb
