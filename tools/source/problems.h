// The errors of a plant source: each names the file, the line and the field (or CSV column) at
// fault, so that an engineer can go straight to it.
//
// The readers collect every problem they can find in one pass (a wrong value does not hide the
// next one) and throw a SourceError holding all of them at the end; nothing of a rejected
// source is ever handed to the builder.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace ks {

struct Problem {
    std::string file;     // as the source names it, relative to the main file's directory
    int line = 0;         // 1-based; 0 when the problem concerns the file as a whole
    std::string field;    // "stations[2].areas[0].name", "column \"type\"", or empty
    std::string message;  // what is wrong, and where it matters what was expected

    // "file:line: field: message" (the parts that are empty are left out).
    std::string text() const;
};

// Thrown by the source readers. what() is the first problem's text followed by the others, one
// per line.
class SourceError : public std::runtime_error {
public:
    explicit SourceError(std::vector<Problem> problems);
    const std::vector<Problem>& problems() const { return problems_; }

private:
    std::vector<Problem> problems_;
};

// Where the readers leave their findings. After `limit` problems further ones are dropped (one
// wrong column in a CSV of thousands of rows would otherwise bury everything else).
class Problems {
public:
    explicit Problems(size_t limit = 100) : limit_(limit) {}
    void add(std::string file, int line, std::string field, std::string message);
    bool empty() const { return list_.empty(); }
    size_t size() const { return list_.size(); }
    // Throws SourceError when anything was added.
    void throw_if_any() const;

private:
    std::vector<Problem> list_;
    size_t limit_;
    size_t dropped_ = 0;
};

}  // namespace ks
