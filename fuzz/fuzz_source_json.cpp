// Fuzz target: the plant description (JSON) as `ZQHVarp check` reads and builds it. Each input is
// the main file of a source whose tag tables are the sample plant's. A crash, a sanitizer
// report, a hang, or an exception other than a source or build error is a finding.
#include <cstdint>

#include "fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfz::check_source(kfz::OneFileReplaced(ks::sample_plant_main(), std::string(reinterpret_cast<const char*>(data), size)));
    return 0;
}
