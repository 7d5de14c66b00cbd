// The INI reader behind the configuration store. The file is small and read anew for every
// open or section read, so a changed configuration is seen by the next call without any cache
// to invalidate. It never writes the file.
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform.h"
#include "zqc.h"
#include "zqc_internal.h"

namespace zqc {
namespace {

// Far beyond any real configuration; a larger file is a mistake we refuse rather than read.
constexpr long kMaxConfigBytes = 1 << 20;

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string config_path() {
    std::string path = plat::env("ZQ_CONFIG");
    if (path.empty()) path = join_path(join_path(top_dir(), "config"), "zq.ini");
    return path;
}

std::optional<std::string> read_config_text(ConfigError* why) {
    ConfigError ignored;
    ConfigError& err = why ? *why : ignored;
    std::string native = plat::native_path(config_path().c_str());
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> f(plat::file_open(native.c_str(), "rb"));
    if (!f) {
        const int open_errno = errno;
        const uint32_t code = plat::last_error();
        if (open_errno == ENOENT) {
            err = {kErrFileNotFound, "<ZQC> configuration file not found"};
        } else if (plat::file_exists(native.c_str()) && plat::file_size(native.c_str()) < 0) {
            // Refused by the file layer without opening it for good: a directory, FIFO or device.
            err = {code ? code : kErrAccessDenied, "<ZQC> configuration file is not a regular file"};
        } else {
            err = {code ? code : kErrAccessDenied, "<ZQC> configuration file unreadable"};
        }
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        text.append(chunk, n);
        if (text.size() > static_cast<size_t>(kMaxConfigBytes)) {
            err = {kErrFileTooLarge, "<ZQC> configuration file larger than 1 MB"};
            return std::nullopt;
        }
    }
    if (std::ferror(f.get())) {
        err = {kErrReadFault, "<ZQC> configuration file unreadable"};
        return std::nullopt;
    }
    return text;
}

void record_config_error(const ConfigError& why) {
    _ZQCSetError(kModuleId, "ini_file.cpp", __LINE__, why.code, why.message);
}

std::optional<std::vector<IniEntry>> ini_section(std::string_view text, std::string_view section) {
    // A UTF-8 byte-order mark, as some Windows editors write one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::optional<std::vector<IniEntry>> found;
    bool inside = false;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = trim(text.substr(0, eol));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            // A broken header ends the section before it, so its lines are not taken for
            // values of that section.
            inside = close != std::string_view::npos &&
                     equal_nocase(trim(line.substr(1, close - 1)), section);
            if (inside && !found) found.emplace();
            continue;
        }
        if (!inside) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = trim(line.substr(0, eq));
        if (name.empty()) continue;
        found->push_back({std::string(name), std::string(trim(line.substr(eq + 1)))});
    }
    return found;
}

const IniEntry* ini_find(const std::vector<IniEntry>& entries, std::string_view name) {
    // The first occurrence wins, as with the Windows profile functions.
    for (const IniEntry& e : entries)
        if (equal_nocase(e.name, name)) return &e;
    return nullptr;
}

}  // namespace zqc
