// The progress line of ZQHVarp build (see progress.h).
#include "progress.h"

namespace kv {

namespace {

// Keeps one console line up to date during a build by returning to its start and writing over it.
// reading and building hand out callbacks that turn counts into text, share scales a phase to its
// part of the percentage, and show prints and remembers the width for clear. In share, 30 of 120
// with a part of 40 gives 10; a total of 0 counts as complete.
int share(uint64_t done, uint64_t total, int of) {
    if (total == 0) return of;
    return static_cast<int>(static_cast<uint64_t>(of) * (done < total ? done : total) / total);
}

}  // namespace

ks::ReadProgress ProgressLine::reading() {
    if (!on_) return {};
    // The callback keeps this pointer, so the ProgressLine must outlive it.
    return [this](size_t done, size_t total) {
        show("reading tag tables: " + std::to_string(done) + " of " + std::to_string(total) + " files, " +
             std::to_string(share(done, total, kReadShare)) + "%");
    };
}

kb::BuildProgress ProgressLine::building() {
    if (!on_) return {};
    return [this](uint64_t done, uint64_t total) {
        if (done >= total) {
            show("building the hash tables and segments, " + std::to_string(kTablesAt) + "%");
            return;
        }
        show("writing tag files: " + std::to_string(done) + " of " + std::to_string(total) + " tags, " +
             std::to_string(kReadShare + share(done, total, kTagShare)) + "%");
    };
}

void ProgressLine::writing() {
    if (on_) show("writing the top directory, " + std::to_string(kWritingAt) + "%");
}

void ProgressLine::show(const std::string& text) {
    std::string line = "ZQHVarp build: " + text;
    // Blanks over what is left of a longer previous line.
    const size_t width = line.size();
    // A line of 52 characters after one of 60 gets 8 blanks.
    if (shown_ > width) line.append(shown_ - width, ' ');
    std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
    shown_ = width;
}

void ProgressLine::clear() {
    if (!on_ || shown_ == 0) return;
    std::fprintf(out_, "\r%s\r", std::string(shown_, ' ').c_str());
    std::fflush(out_);
    shown_ = 0;
}

}  // namespace kv
