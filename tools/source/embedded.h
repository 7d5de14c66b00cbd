// Files built into the library (the sample plant): a table ending in an entry whose name is
// null. The tables are generated from the files by embed_files.cmake.
#pragma once

#include <cstddef>

namespace ks {

struct EmbeddedFile {
    const char* name;  // relative path, "/" separators
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedFile kSamplePlantFiles[];

}  // namespace ks
