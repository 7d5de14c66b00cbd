// How far a build of ZQHVarp has come, for the engineer watching a large plant being built: one
// line on standard error, rewritten in place (tag tables read, tags written, per cent) and
// erased when the build is done. Off (it prints nothing at all) when standard error is not a
// terminal, so that logs and pipes receive only the build's result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "builder.h"
#include "source.h"

namespace kv {

class ProgressLine {
public:
    // `on`: whether to show anything; `out`: where (standard error in the program).
    explicit ProgressLine(bool on, std::FILE* out = stderr) : on_(on), out_(out) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Callbacks for the reader of the source and for the builder.
    ks::ReadProgress reading();
    kb::BuildProgress building();
    // The last step: the top directory is being written.
    void writing();
    // Erases the line, so that what is printed next starts on a clean line. Idempotent.
    void clear();

    // Where each step of a build starts, in per cent of its time, as measured on a generated
    // plant of 1 000 000 tags (scripts/make-plant): reading the tables takes most of it.
    static constexpr int kReadShare = 60;   // 0-60: reading the tag tables
    static constexpr int kTagShare = 15;    // 60-75: writing the tag files
    static constexpr int kTablesAt = 75;    // 75-85: hash tables and segments
    static constexpr int kWritingAt = 85;   // 85-100: writing the top directory

private:
    void show(const std::string& text);

    bool on_;
    std::FILE* out_;
    size_t shown_ = 0;  // characters of the line on the terminal
};

}  // namespace kv
