// Writing, reading and checking the build manifest.
#include "manifest.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform.h"

namespace kb {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr int kFormat = 1;
// A build of a large plant has a few thousand files; far more means a manifest that is not ours.
constexpr size_t kMaxFiles = 100000;
constexpr uint64_t kMaxFileSize = uint64_t(1) << 32;

bool read_whole(const fs::path& p, std::string* out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) return false;
    *out = all.str();
    return true;
}

bool is_hex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// "2027-01-02T04:30:22Z" and "20270102T043022Z" of a time in seconds since 1970.
void utc_texts(int64_t secs, std::string* iso, std::string* compact) {
    int64_t days = secs / 86400, rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from a day count (Howard Hinnant's algorithm).
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char a[32], b[32];
    std::snprintf(a, sizeof a, "%04d-%02d-%02dT%02d:%02d:%02dZ", int(y), int(m), int(d), int(rem / 3600),
                  int(rem / 60 % 60), int(rem % 60));
    std::snprintf(b, sizeof b, "%04d%02d%02dT%02d%02d%02dZ", int(y), int(m), int(d), int(rem / 3600),
                  int(rem / 60 % 60), int(rem % 60));
    *iso = a;
    *compact = b;
}

}  // namespace

bool station_local_entry(const std::string& name) {
    return name == "log" || name == "net" || name == "follow" || name == kBuildManifestName;
}

bool safe_relative_path(const std::string& path) {
    if (path.empty() || path.size() > 240) return false;
    size_t parts = 0, start = 0;
    while (true) {
        size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                            c == '_' || c == '-' || c == '@';
            if (!ok) return false;
        }
        if (parts == 0 && station_local_entry(part)) return false;
        if (++parts > 8) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string sha256_hex(const void* data, size_t size) {
    uint8_t d[32];
    if (!plat::sha256(data, size, d)) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s.push_back(kHex[b >> 4]);
        s.push_back(kHex[b & 15]);
    }
    return s;
}

bool describe_build(const std::string& top, const std::string& source, BuildManifest* out, std::string* why) {
    BuildManifest m;
    m.source = source;
    std::error_code ec;
    const fs::path root(top);
    std::vector<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(root);
        const std::string first = rel.begin()->string();
        if (it.depth() == 0 && station_local_entry(first)) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink(ec)) {
            *why = it->path().string() + " is a symbolic link; a build holds none";
            return false;
        }
        const std::string p = rel.generic_string();
        if (it->is_directory(ec)) {
            if (!safe_relative_path(p)) {
                *why = "the build folder " + p + " has a name stations do not copy";
                return false;
            }
            m.dirs.push_back(p);
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        if (!safe_relative_path(p)) {
            *why = "the build file " + p + " has a name stations do not copy";
            return false;
        }
        paths.push_back(p);
    }
    if (ec) {
        *why = "cannot list " + top + ": " + ec.message();
        return false;
    }
    std::sort(paths.begin(), paths.end());
    std::sort(m.dirs.begin(), m.dirs.end());
    std::string all;
    for (const std::string& p : paths) {
        std::string bytes;
        if (!read_whole(root / p, &bytes)) {
            *why = "cannot read " + (root / p).string();
            return false;
        }
        ManifestFile f{p, bytes.size(), sha256_hex(bytes.data(), bytes.size())};
        if (f.sha256.empty()) {
            *why = "cannot digest " + p + " (error " + std::to_string(plat::last_error()) + ")";
            return false;
        }
        all += f.path + " " + f.sha256 + "\n";
        m.files.push_back(std::move(f));
    }
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string compact;
    utc_texts(now, &m.time, &compact);
    all += m.time + "\n" + source;
    m.id = compact + "-" + sha256_hex(all.data(), all.size()).substr(0, 8);
    *out = std::move(m);
    return true;
}

std::string manifest_text(const BuildManifest& m) {
    ordered_json files = ordered_json::array();
    for (const ManifestFile& f : m.files) files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    ordered_json j = {{"format", kFormat}, {"build", m.id},  {"source", m.source},
                      {"time", m.time},    {"dirs", m.dirs}, {"files", files}};
    return j.dump(1) + "\n";
}

bool parse_manifest(const std::string& text, BuildManifest* out, std::string* why) {
    ordered_json j = ordered_json::parse(text, nullptr, false);
    auto bad = [&](const std::string& what) {
        *why = "the build manifest " + what;
        return false;
    };
    if (j.is_discarded() || !j.is_object()) return bad("is not JSON");
    if (!j.contains("format") || j["format"] != kFormat) return bad("is not of format 1");
    for (const char* k : {"build", "source", "time"})
        if (!j.contains(k) || !j[k].is_string()) return bad(std::string("has no ") + k);
    if (!j.contains("files") || !j["files"].is_array() || j["files"].empty()) return bad("lists no files");
    if (j["files"].size() > kMaxFiles) return bad("lists too many files");
    BuildManifest m;
    m.id = j["build"].get<std::string>();
    m.source = j["source"].get<std::string>();
    m.time = j["time"].get<std::string>();
    // The identifier names staging folders and is printed: the same plain form as a path part.
    if (m.id.empty() || m.id.size() > 64 || !safe_relative_path(m.id) || m.id.find('/') != std::string::npos)
        return bad("has an unusable build identifier");
    if (m.source.size() > 1024 || m.time.size() > 64) return bad("has an overlong source or time");
    std::set<std::string> seen;
    for (const ordered_json& f : j["files"]) {
        if (!f.is_object() || !f.contains("path") || !f["path"].is_string() || !f.contains("size") ||
            !f["size"].is_number_unsigned() || !f.contains("sha256") || !f["sha256"].is_string())
            return bad("has a file without path, size or sha256");
        ManifestFile mf{f["path"].get<std::string>(), f["size"].get<uint64_t>(), f["sha256"].get<std::string>()};
        if (!safe_relative_path(mf.path)) return bad("lists a path outside the build: " + mf.path.substr(0, 80));
        if (!is_hex64(mf.sha256)) return bad("has a malformed digest for " + mf.path);
        if (mf.size > kMaxFileSize) return bad("lists an oversized file " + mf.path);
        if (!seen.insert(mf.path).second) return bad("lists " + mf.path + " twice");
        m.files.push_back(std::move(mf));
    }
    if (j.contains("dirs")) {
        if (!j["dirs"].is_array() || j["dirs"].size() > kMaxFiles) return bad("has a malformed folder list");
        for (const ordered_json& d : j["dirs"]) {
            if (!d.is_string() || !safe_relative_path(d.get<std::string>()))
                return bad("lists a folder outside the build");
            if (seen.count(d.get<std::string>())) return bad("lists " + d.get<std::string>() + " as file and folder");
            m.dirs.push_back(d.get<std::string>());
        }
    }
    // A file and a folder of the same name cannot both be in a build.
    for (const ManifestFile& f : m.files)
        for (size_t cut = f.path.find('/'); cut != std::string::npos; cut = f.path.find('/', cut + 1))
            if (seen.count(f.path.substr(0, cut))) return bad("lists " + f.path.substr(0, cut) + " as file and folder");
    *out = std::move(m);
    return true;
}

bool write_manifest(const std::string& top, const BuildManifest& m, std::string* why) {
    const std::string text = manifest_text(m);
    const std::string path = (fs::path(top) / kBuildManifestName).string();
    if (!plat::file_replace(path.c_str(), text.data(), text.size())) {
        *why = "cannot write " + path + " (error " + std::to_string(plat::last_error()) + ")";
        return false;
    }
    return true;
}

bool read_manifest(const std::string& top, BuildManifest* out, std::string* why) {
    const fs::path p = fs::path(top) / kBuildManifestName;
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (ec || !fs::exists(st)) {
        *why = "no build manifest in " + top + " (no build, or one still being written)";
        return false;
    }
    if (!fs::is_regular_file(st) || fs::file_size(p, ec) > 64u * 1024 * 1024) {
        *why = p.string() + " is not a build manifest";
        return false;
    }
    std::string text;
    if (!read_whole(p, &text)) {
        *why = "cannot read " + p.string();
        return false;
    }
    return parse_manifest(text, out, why);
}

bool verify_build(const std::string& top, const BuildManifest& m, std::string* why) {
    for (const ManifestFile& f : m.files) {
        const fs::path p = fs::path(top) / f.path;
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(p, ec))) {
            *why = f.path + " is missing";
            return false;
        }
        std::string bytes;
        if (!read_whole(p, &bytes)) {
            *why = "cannot read " + f.path;
            return false;
        }
        if (bytes.size() != f.size || sha256_hex(bytes.data(), bytes.size()) != f.sha256) {
            *why = f.path + " does not match its digest in the build manifest";
            return false;
        }
    }
    return true;
}

}  // namespace kb
