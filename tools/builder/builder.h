// The database builder: turns a plant model (model.h) into every image the library reads: the
// four segments, the other projects' system segments, the manager table, the station tag files
// and the product's top directory with its configuration.
//
// Nothing here touches a kernel object; publish.h puts the images where the library finds them.
// Hash slots are placed with the library's own hash functions (search.h) and the primes written
// into segment 3, so builder and reader cannot disagree on where a name lies.
//
// Failures of the model (a tag of an element type that does not exist, two records of one
// element number in a direct item, ...) throw kb::BuildError naming the culprit.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model.h"

namespace kb {

class BuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Bytes = std::vector<uint8_t>;

// Where the builder put a tag in the tag hash tables.
struct TagPlacement {
    std::string name;
    int table = 0;          // 1, 2 or 3 (3 also for the overflow chain)
    uint32_t slot = 0;      // slot index in its table (overflow slots follow the prime's slots)
    uint32_t offset = 0;    // segment-3 offset of the slot
    bool overflow = false;  // a slot of table 3's overflow chain
};

// The system segment (segment-1 layout) of another project.
struct OtherSystem {
    std::string project_id;  // 2 characters
    Bytes image;
    uint32_t file_count = 0;
};

// Mapping and file names of one segment in both name sets of the manager table.
struct SegmentNames {
    std::string map[2];   // set A, set B
    std::string file[2];
};

struct BuiltDb {
    Bytes shm[5];                  // segments 1..4 (index 0 unused)
    uint32_t header_count[3] = {0, 0, 0};  // file headers of segments 1 and 2
    std::vector<OtherSystem> others;
    Bytes manager_table;           // 36 x 208, selector = name_set
    int name_set = 0;
    SegmentNames names[5];         // segments 1..4
    std::vector<SegmentNames> other_names;  // parallel to `others`
    std::string sem_names[3];      // system, history, general
    Primes primes;                 // the primes written into segment 3
    uint32_t stn_hash_slots = 0;
    uint32_t elm_hash_slots = 0;
    uint32_t tag_overflow_slots = 0;
    std::vector<TagPlacement> tag_slots;
    // Files of the top directory: relative path ("/" separators) -> content. Includes
    // config/zq.ini, the tag files under DBPATH and the model's own files.
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> dirs;  // directories to create (relative), even when empty
    // Standalone images of the files of segments 1 and 2, for file_image().
    struct Image {
        int segment = 0;
        std::string id;
        Bytes bytes;
    };
    std::vector<Image> images;
    // The station's password file among `files` (empty path: the model has no security).
    struct PasswdFile {
        std::string path;        // relative, "/" separators
        std::string key;         // the digest key that seals it
        bool remote = false;     // the station keeps a copy of the database machine's master
        std::string db_machine;  // [COMMON] EditorCompName, the master's machine
        std::string comments;    // the source's comment lines, as on disk
        std::vector<std::pair<std::string, std::string>> users;  // name, the source's line (may be empty)
    };
    PasswdFile passwd;
};

// What a rebuild did with the password lines of a station (user names as the source gives them).
struct PasswdKeep {
    bool found = false;        // the station had a password file (or its master copy) to keep from
    bool from_master = false;  // the lines came from the master copy on the database machine
    bool unsealed = false;     // the station's file failed its seal: nothing was kept from it
    // The station keeps a copy of a master that the share (reached) does not hold yet: this
    // build's file is to be the first master (seed_master writes it).
    std::string master_to_seed;
    std::vector<std::string> kept, added, removed, reset;
};

// Puts into the password file of `db` the lines that the station at `top` holds now for the
// users the source still has (a password changed on the station survives the rebuild), the
// source's line for new users and for those named in `reset`; users the source no longer has
// lose theirs; the file is sealed again. When the station keeps a copy of the master, the
// master copy (reached through the station's share) is the authority. A station without a
// password file, or a `db` without security, is left as built. Throws BuildError for a `reset`
// naming no user of the source.
PasswdKeep keep_passwords(BuiltDb* db, const std::string& top, const std::vector<std::string>& reset = {});
// The same for a build made elsewhere (a copy of the database machine's build): `built` is the
// build's password file sealed with `key`, `station` the station's own file ("" when it has
// none). The station's line is kept for every user the build still has, new users get the
// build's line, users the build no longer has lose theirs, and `built` is sealed again. False
// (and `built` untouched) when `built` is not a password file sealed with `key`.
bool keep_passwords_of_build(std::string* built, const std::string& station, const std::string& key, PasswdKeep* k);
// Writes the password file of `db` as the first master copy when `k` says the share has none.
// False with `why` when it could not be written.
bool seed_master(const BuiltDb& db, const PasswdKeep& k, std::string* why);
// One line for a person: "passwords: kept 2 (A, B), added 1 (C), removed 0".
std::string describe(const PasswdKeep& k);

// Told after each station tag file is built: tags written so far, and of how many.
using BuildProgress = std::function<void(uint64_t tags_written, uint64_t tags_total)>;

// Builds everything from the model. Throws BuildError.
BuiltDb build(const Model& m, const BuildProgress& progress = {});

// The manager table image for name set `set` (0 = A, 1 = B): entries 1-4 the current project's
// segments, 5.. the other projects. Semaphore-holder fields are zero.
Bytes manager_table(const BuiltDb& db, int set);

// The names build() gives segment k (1..4) and the system segment of another project: the
// only forms of published mapping names that ZQHVarp remove derives and deletes.
SegmentNames segment_names(int k);
SegmentNames other_system_names(const std::string& project_id);

// The standalone disk image of a database file written into segment 1 or 2 (header at 0,
// record offsets counted from the file start); empty when the segment has no such file.
Bytes file_image(const BuiltDb& db, int segment, const std::string& id);

// What a rebuild keeps of the station's configuration: every value of [KELT] and [COMMON] in
// `previous_ini` (the text of the top directory's zq.ini) that the source does not name
// (m->config.named) replaces the model's value, so a setting made on the station, or by an
// earlier build, is not reset by a build that says nothing about it.
void keep_settings(Model* m, const std::string& previous_ini);

// Writes db.files and db.dirs under `top` (created if missing). Throws BuildError.
void write_top_dir(const BuiltDb& db, const std::string& top);

}  // namespace kb
