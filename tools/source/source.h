// The readable source of an operation database: a plant description in JSON (projects,
// stations and their control areas, element types, operator-display types, plants, this
// station, the tag-cache size) with the long lists, the tags of each station, in CSV tables as
// engineers export them from spreadsheets. docs/source-format.md describes the format.
//
// The reader turns a source into the builder's plant model (tools/builder/model.h). It is
// strict: an unknown field, a value of the wrong type or out of range, a missing required field,
// a malformed CSV row, a duplicate tag or a bad project identifier is an error, and every error
// names the file, the line and the field or column. All errors found are reported together, in a
// SourceError; a model is returned only from a source without any.
//
// Files named by a source are looked up relative to the directory of its main file and must
// stay inside it: absolute paths, ".." and "\" are refused, and on disk a name whose real path
// (after symbolic links) leaves the directory is refused too.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "model.h"
#include "problems.h"

namespace ks {

// Where the files of a source come from.
class SourceFiles {
public:
    virtual ~SourceFiles() = default;
    // Reads the file `name` (a checked relative path with "/" separators) into `text`; false
    // with the reason in `why` when it cannot.
    virtual bool read(const std::string& name, std::string* text, std::string* why) const = 0;
};

// The files of a directory on disk.
class DirectoryFiles : public SourceFiles {
public:
    explicit DirectoryFiles(std::filesystem::path root) : root_(std::move(root)) {}
    bool read(const std::string& name, std::string* text, std::string* why) const override;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// Files held in memory (the built-in sample plant, tests).
class MemoryFiles : public SourceFiles {
public:
    MemoryFiles() = default;
    explicit MemoryFiles(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    void put(const std::string& name, std::string text) { files_[name] = std::move(text); }
    bool read(const std::string& name, std::string* text, std::string* why) const override;
    const std::map<std::string, std::string>& all() const { return files_; }

private:
    std::map<std::string, std::string> files_;
};

// Whether `name` is a path a source may name: relative, "/"-separated, without "." or ".."
// components, drive letters, "\" or characters other than printable ASCII. False with the
// reason in `why`.
bool is_safe_source_path(const std::string& name, std::string* why);

// Reads the source whose main file is `main` in `files`. Throws SourceError.
kb::Model load_source(const SourceFiles& files, const std::string& main);

// Told after each tag file's CSV tables are read: tables read so far, and of how many. The
// tables are read after the whole plant description, so the total is known at the first call.
using ReadProgress = std::function<void(size_t tables_read, size_t tables_total)>;

// Reads the source whose main file is the JSON file `path` on disk (its CSV files are looked up
// in the same directory). Throws SourceError; a main file that cannot be read is one too.
kb::Model load_source(const std::filesystem::path& path, const ReadProgress& progress = {});

// The sample plant (examples/sample-plant), built into the library so that programs and tests
// have a complete plant without any file: its files, the name of its main file, and its model.
const MemoryFiles& sample_plant_files();
const char* sample_plant_main();
kb::Model sample_plant();

}  // namespace ks
