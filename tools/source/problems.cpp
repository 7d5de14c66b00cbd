// Formatting and collecting source problems.
#include "problems.h"

namespace ks {

std::string Problem::text() const {
    std::string t = file;
    if (line > 0) t += ":" + std::to_string(line);
    if (!t.empty()) t += ": ";
    if (!field.empty()) t += field + ": ";
    return t + message;
}

namespace {

std::string join(const std::vector<Problem>& problems) {
    std::string all;
    for (const Problem& p : problems) {
        if (!all.empty()) all += "\n";
        all += p.text();
    }
    return all;
}

}  // namespace

// The base class is initialised before the member, so join() reads the list before it is moved
// from.
SourceError::SourceError(std::vector<Problem> problems)
    : std::runtime_error(join(problems)), problems_(std::move(problems)) {}

void Problems::add(std::string file, int line, std::string field, std::string message) {
    if (list_.size() >= limit_) {
        ++dropped_;
        return;
    }
    list_.push_back(Problem{std::move(file), line, std::move(field), std::move(message)});
}

// Works on a copy because the method is const; the closing note comes on top of the limit, so the
// error can hold limit_ + 1 entries.
void Problems::throw_if_any() const {
    if (list_.empty()) return;
    std::vector<Problem> all = list_;
    if (dropped_ > 0)
        all.push_back(Problem{"", 0, "", "and " + std::to_string(dropped_) + " further problems not shown"});
    throw SourceError(std::move(all));
}

}  // namespace ks
