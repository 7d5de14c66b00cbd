// Pieces the fuzz targets of the plant source share: the sample plant's files with one of them
// replaced by the input, held in memory (no file is written per input), and the check that
// `ZQHVarp check` makes of a source (read it, then build it).
#pragma once

#include <string>

#include "builder.h"
#include "source.h"

namespace kfz {

// The sample plant's files, with `name` reading as `text`.
class OneFileReplaced : public ks::SourceFiles {
public:
    OneFileReplaced(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {}
    bool read(const std::string& name, std::string* text, std::string* why) const override {
        if (name == name_) {
            *text = text_;
            return true;
        }
        return ks::sample_plant_files().read(name, text, why);
    }

private:
    std::string name_, text_;
};

// What `ZQHVarp check` does with a source. A source error or a build error is the expected
// answer to bad input; anything else escaping (another exception, a crash) is a finding.
inline void check_source(const ks::SourceFiles& files) {
    try {
        kb::build(ks::load_source(files, ks::sample_plant_main()));
    } catch (const ks::SourceError&) {
    } catch (const kb::BuildError&) {
    }
}

}  // namespace kfz
