// The sample plant of examples/sample-plant, carried by the library itself: programs and tests
// build a complete plant from it without any file on disk.
#include "embedded.h"
#include "source.h"

namespace ks {

const MemoryFiles& sample_plant_files() {
    static const MemoryFiles files = [] {
        MemoryFiles f;
        for (const EmbeddedFile* e = kSamplePlantFiles; e->name; ++e)
            f.put(e->name, std::string(reinterpret_cast<const char*>(e->data), e->size));
        return f;
    }();
    return files;
}

const char* sample_plant_main() { return "plant.json"; }

kb::Model sample_plant() { return load_source(sample_plant_files(), sample_plant_main()); }

}  // namespace ks
