// Access to the files of a source, confined to the source's directory.
#include <fstream>
#include <sstream>
#include <system_error>

#include "source.h"

namespace ks {

// Looks only at the text of the name and never at the disk. `why` may be null here, unlike in the
// read methods below, which write to it directly.
bool is_safe_source_path(const std::string& name, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (name.empty()) return refuse("the file name is empty");
    for (char c : name) {
        if (c == '\\') return refuse("use \"/\" between directories, not \"\\\"");
        if (c == ':') return refuse("a file name of a source cannot hold \":\" (no drive letters or devices)");
        // The casts compare byte values, so bytes from 0x80 up are refused whether plain char is
        // signed or not.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return refuse("a file name of a source must be printable ASCII");
    }
    if (name[0] == '/') return refuse("the file must be named relative to the source's directory, not by an absolute path");
    size_t start = 0;
    // Checks one part per round. "lists/a.csv" gives "lists" and then "a.csv"; "a//b" and "a/"
    // both give an empty part and are refused.
    for (;;) {
        size_t slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty()) return refuse("the file name has an empty directory part");
        if (part == "." || part == "..")
            return refuse("the file must lie inside the source's directory (no \".\" or \"..\" parts)");
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

bool DirectoryFiles::read(const std::string& name, std::string* text, std::string* why) const {
    if (!is_safe_source_path(name, why)) return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    // An empty root means the current directory. Links in the root are resolved too, so that it
    // can be compared with the resolved file path.
    fs::path root = fs::weakly_canonical(root_.empty() ? fs::path(".") : root_, ec);
    if (ec) {
        *why = "cannot resolve the source directory: " + ec.message();
        return false;
    }
    // The weak form accepts a path that does not exist, so a missing file gets the plainer message
    // further down.
    fs::path full = fs::weakly_canonical(root / fs::path(name), ec);
    if (ec) {
        *why = "cannot resolve the file: " + ec.message();
        return false;
    }
    // A symbolic link inside the directory may still point out of it.
    auto r = root.begin();
    auto f = full.begin();
    // Compares whole components, not characters: /data/plant2/x is not inside /data/plant,
    // although the text begins alike. The end of `full` is tested before f is dereferenced.
    for (; r != root.end(); ++r, ++f) {
        if (f == full.end() || *r != *f) {
            *why = "the file leads out of the source's directory (through a symbolic link)";
            return false;
        }
    }
    if (!fs::is_regular_file(full, ec)) {
        *why = fs::exists(full, ec) ? "not a regular file" : "no such file";
        return false;
    }
    // Binary mode keeps the bytes as stored, without line-end translation.
    std::ifstream in(full, std::ios::binary);
    if (!in) {
        *why = "cannot open the file";
        return false;
    }
    std::ostringstream all;
    // For an empty file this sets the fail bit of `all`, not of `in`, so the result is an empty
    // text and not an error.
    all << in.rdbuf();
    if (in.bad()) {
        *why = "cannot read the file";
        return false;
    }
    *text = all.str();
    return true;
}

// Applies the same name rule as the disk version, then looks for the exact name, upper and lower
// case being distinct.
bool MemoryFiles::read(const std::string& name, std::string* text, std::string* why) const {
    if (!is_safe_source_path(name, why)) return false;
    auto it = files_.find(name);
    if (it == files_.end()) {
        *why = "no such file";
        return false;
    }
    *text = it->second;
    return true;
}

}  // namespace ks
