// Fuzz target: the tag tables (CSV) of a plant source as `ZQHVarp check` reads and builds them.
// The first byte of an input chooses which of the sample plant's tables it replaces, the rest is
// that table's text. A crash, a sanitizer report, a hang, or an exception other than a source or
// build error is a finding.
#include <cstdint>
#include <vector>

#include "fuzz_source.h"

namespace {

// The sample plant's CSV files, in name order.
const std::vector<std::string>& tables() {
    static const std::vector<std::string>* names = [] {
        auto* v = new std::vector<std::string>;
        for (const auto& [name, text] : ks::sample_plant_files().all())
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0) v->push_back(name);
        return v;
    }();
    return *names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || tables().empty()) return 0;
    const std::string& table = tables()[data[0] % tables().size()];
    kfz::check_source(kfz::OneFileReplaced(table, std::string(reinterpret_cast<const char*>(data + 1), size - 1)));
    return 0;
}
