// The build manifest, "ZQHVarp.build" in a top directory: what one build wrote (an identifier,
// its source, its time) and the size and SHA-256 of every file it holds. The build writes it
// last, after every other file is in place, so a directory with a manifest whose digests all
// match is a whole build; stations that follow a database machine copy a build only against it.
//
// Only files the build owns are listed: the station's own folders (log/, and net/ where
// network shares are mounted, follow/ where a station keeps what it copies) never are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder.h"

namespace kb {

constexpr const char* kBuildManifestName = "ZQHVarp.build";

struct ManifestFile {
    std::string path;    // relative to the top directory, "/" separated
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
};

struct BuildManifest {
    std::string id;      // e.g. "20270102T043022Z-3f9a1c07": the time and a digest of the files
    std::string source;  // what it was built from, as the build said
    std::string time;    // ISO 8601 UTC, "2027-01-02T04:30:22Z"
    std::vector<ManifestFile> files;
    std::vector<std::string> dirs;  // every folder of the build, empty ones included
};

// Whether a top-level entry of a top directory is the station's own and never part of a build.
bool station_local_entry(const std::string& name);

// Whether `path` is a plain relative path inside a directory: "/" separated parts of letters,
// digits and "._-@" (never "." or ".." or empty), at most 8 parts and 240 characters, and not
// inside a station-local folder. Paths taken from a manifest that fail this are refused.
bool safe_relative_path(const std::string& path);

std::string sha256_hex(const void* data, size_t size);

// Describes the build in `top` (every file but the station's own and the manifest) built from
// `source` now. False with the reason.
bool describe_build(const std::string& top, const std::string& source, BuildManifest* out, std::string* why);

std::string manifest_text(const BuildManifest& m);
// Parses and checks a manifest (paths, digests, sizes, no path twice). False with the reason.
bool parse_manifest(const std::string& text, BuildManifest* out, std::string* why);

// Writes `top`/ZQHVarp.build (in one step: written beside it and renamed over it).
bool write_manifest(const std::string& top, const BuildManifest& m, std::string* why);
// Reads `top`/ZQHVarp.build; false with the reason when it is missing or not a valid manifest.
bool read_manifest(const std::string& top, BuildManifest* out, std::string* why);

// Checks every file the manifest lists against `top`: present, a regular file, of its size and
// digest. False with the first difference.
bool verify_build(const std::string& top, const BuildManifest& m, std::string* why);

}  // namespace kb
