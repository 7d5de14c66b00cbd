// The segment images of a built database, kept in its top directory (images/) so that the
// database can be published again without its source: the four segments, the other projects'
// system segments and the names the manager table gives them, in a manifest
// (images/manifest.json) and one file per image (images/shm1.img ... shm4.img,
// images/other-<ID>.img).
//
// Loading checks everything it reads: a damaged or hand-edited image directory is reported,
// never published. File names are never taken from the manifest; they follow from the segment
// numbers and the (checked) project identifiers.
#pragma once

#include <string>

#include "builder.h"

namespace kv {

// The directory of the images inside a top directory.
std::string images_dir(const std::string& top);

// Writes the images of `db` under `top`/images. False with the reason in `why`.
bool save_images(const kb::BuiltDb& db, const std::string& top, std::string* why);

// Reads them back into the fields a publication needs (segments, header counts, other
// projects, names, name set, semaphore names, the manager table). False with the reason.
bool load_images(const std::string& top, kb::BuiltDb* db, std::string* why);

// Whether `top` holds a manifest.
bool has_images(const std::string& top);

// The file that marks a top directory as built by this program ("ZQHVarp.top", of a fixed text):
// only such a directory (or one of an older build whose images load whole) is ever replaced by a
// build, never one that merely happens to hold an images/manifest.json.
bool write_top_marker(const std::string& top, std::string* why);
bool is_built_top_dir(const std::string& top);

}  // namespace kv
