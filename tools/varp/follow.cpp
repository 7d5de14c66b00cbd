// Following the database machine's builds (see follow.h).
#include "follow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "builder.h"
#include "control.h"
#include "frame.h"
#include "image_store.h"
#include "manifest.h"
#include "platform.h"
#include "security.h"
#include "varp.h"

namespace kv {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

volatile std::sig_atomic_t g_follow_stop = 0;
extern "C" void on_follow_stop(int) { g_follow_stop = 1; }

constexpr size_t kChunk = 64 * 1024;

std::string now_text() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

// Text that came from a share or a state file, fit for one log or table line.
std::string plain(const std::string& s, size_t max = 200) {
    std::string out;
    for (unsigned char c : s.substr(0, max)) out.push_back(c < 0x20 || c == 0x7F ? '?' : char(c));
    return out;
}

bool read_text(const fs::path& p, std::string* out, size_t limit) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) return false;
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::string s(limit + 1, '\0');
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    if (in.bad()) return false;
    s.resize(static_cast<size_t>(in.gcount()));
    if (s.size() > limit) return false;
    *out = std::move(s);
    return true;
}

fs::path follow_dir(const std::string& top) { return fs::path(top) / "follow"; }

// Removes a folder of this program's own (a staging copy, a kept build) with all it holds. Tried
// again while anything is left: a directory listing taken while its entries go away may skip
// some (seen on Windows file systems), and a copy left behind must not pass for a new one.
void remove_tree(const fs::path& p) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::error_code ec;
        fs::remove_all(p, ec);
        if (!fs::exists(p, ec) && !ec) return;
        plat::sleep_ms(20);
    }
}

// The follower's state beside the served build, for `stations` and `kelt status`.
void write_state(const FollowOptions& o, const FollowStep& s, bool stopped = false) {
    ordered_json j = {{"master", o.master},
                      {"process", plat::process_id()},
                      {"checked", now_text()},
                      {"result", stopped                             ? "stopped"
                                 : s.result == FollowResult::Refused ? "refused"
                                                                     : "ok"},
                      {"message", s.message}};
    // Cut texts may end inside a UTF-8 sequence: replaced, never a reason to fail.
    const std::string text = j.dump(1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    std::error_code ec;
    fs::create_directories(follow_dir(o.top), ec);
    plat::file_replace((follow_dir(o.top) / "state").string().c_str(), text.data(), text.size());
}

// The build the rollback stepped back from: not taken again until the master has another.
std::string declined_build(const std::string& top) {
    std::string s;
    if (!read_text(follow_dir(top) / "declined", &s, 128)) return "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Copies one file of the master into `to`, checking size and digest as it reads. The bytes
// read are never more than the manifest says, so a file growing on the share cannot fill the
// station's disk. `budget` paces the reading at options.max_rate.
bool copy_checked(const fs::path& from, const fs::path& to, const kb::ManifestFile& f, const FollowOptions& o,
                  std::string* why, bool* content) {
    *content = false;
    std::error_code ec;
    const auto st = fs::symlink_status(from, ec);
    if (ec || !fs::exists(st)) {
        *why = f.path + " is missing on the master";
        return false;
    }
    if (!fs::is_regular_file(st)) {
        *why = f.path + " on the master is not a regular file";
        return false;
    }
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        *why = "cannot read " + f.path + " on the master";
        return false;
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(f.size, 64u << 20)));
    std::vector<char> chunk(kChunk);
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        if (in.bad()) {
            *why = "reading " + f.path + " on the master failed";
            return false;
        }
        bytes.append(chunk.data(), got);
        if (bytes.size() > f.size) {
            *content = true;
            *why = f.path + " on the master is larger than its manifest says";
            return false;
        }
        if (o.max_rate && got) {
            const double due = double(bytes.size()) / double(o.max_rate);
            const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (due > spent) plat::sleep_ms(static_cast<uint32_t>((due - spent) * 1000.0));
        }
        if (got < chunk.size()) break;
    }
    if (bytes.size() != f.size || kb::sha256_hex(bytes.data(), bytes.size()) != f.sha256) {
        *content = true;
        *why = f.path + " does not match its digest in the master's manifest";
        return false;
    }
    fs::create_directories(to.parent_path(), ec);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        *why = "cannot write " + to.string();
        return false;
    }
    return true;
}

// The top-level entries of a top directory that belong to a build (everything but the
// station's own folders), the manifest last.
std::vector<std::string> build_entries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    bool manifest = false;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (n == kb::kBuildManifestName)
            manifest = true;
        else if (!kb::station_local_entry(n))
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    if (manifest) names.push_back(kb::kBuildManifestName);
    return names;
}

// Moves the build entries of `top` into `out` (made empty first) and those of `in` into `top`.
// The manifest moves last, so a station stopped half-way has no manifest and takes the next
// build whole. On failure, what moved is moved back. False with the reason.
bool swap_builds(const fs::path& top, const fs::path& in, const fs::path& out, std::string* why) {
    std::error_code ec;
    remove_tree(out);
    fs::create_directories(out, ec);
    if (ec) {
        *why = "cannot make " + out.string() + ": " + ec.message();
        return false;
    }
    std::vector<std::string> moved_out, moved_in;
    auto undo = [&](const std::string& message) {
        std::error_code ignored;
        for (const std::string& n : moved_in) fs::rename(top / n, in / n, ignored);
        for (const std::string& n : moved_out) fs::rename(out / n, top / n, ignored);
        *why = message;
        return false;
    };
    const std::vector<std::string> old_entries = build_entries(top);
    // The old manifest leaves first: from here until the new one is in, the directory says it
    // holds no whole build.
    for (auto it = old_entries.rbegin(); it != old_entries.rend(); ++it) {
        fs::rename(top / *it, out / *it, ec);
        if (ec) return undo("cannot move " + (top / *it).string() + ": " + ec.message());
        moved_out.push_back(*it);
    }
    for (const std::string& n : build_entries(in)) {
        fs::rename(in / n, top / n, ec);
        if (ec) return undo("cannot move " + (in / n).string() + ": " + ec.message());
        moved_in.push_back(n);
    }
    return true;
}

// Whether anything is published that a reload could replace.
bool something_published() {
    ServerAnswer a;
    if (ask_server(Command::Ping, 3000, &a) != Reach::NoServer) return true;
    plat::Handle h = plat::mapping_open(OD_SHMMNG_NAME);
    if (h) plat::close_handle(h);
    return h != 0;
}

// ---- station state a new build must not take away ------------------------------------------

// The value of `name` in section `section` of an INI text ("" when it has none).
std::string ini_value(const std::string& text, const std::string& section, const std::string& name) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    auto trim = [](std::string s) {
        const size_t a = s.find_first_not_of(" \t\r");
        const size_t b = s.find_last_not_of(" \t\r");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            current = lower(trim(line.substr(1, line.find(']') - 1)));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq != std::string::npos && current == lower(section) && lower(trim(line.substr(0, eq))) == lower(name))
            return trim(line.substr(eq + 1));
    }
    return "";
}

// The settings of an INI text: section (lower case) -> names (lower case) -> the whole line,
// and the sections in their order.
struct IniSettings {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> lines;
    std::map<std::string, std::string> heading;  // section -> its "[...]" line as written
};

std::string lower_text(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    const size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

IniSettings ini_settings(const std::string& text) {
    IniSettings out;
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
        const std::string t = trimmed(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            current = lower_text(trimmed(t.substr(1, t.find(']') - 1)));
            if (!out.heading.count(current)) {
                out.order.push_back(current);
                out.heading[current] = t;
            }
            continue;
        }
        const size_t eq = t.find('=');
        if (eq == std::string::npos || current.empty()) continue;
        out.lines[current].emplace_back(lower_text(trimmed(t.substr(0, eq))), t);
    }
    return out;
}

// The new build's configuration with the station's settings it does not name added, each in
// its section: what a station set for itself stays, what the plant sets wins.
std::string merged_config(const std::string& fresh, const std::string& station, size_t* added) {
    const IniSettings f = ini_settings(fresh), st = ini_settings(station);
    std::map<std::string, std::vector<std::string>> extra;
    *added = 0;
    for (const std::string& sec : st.order)
        for (const auto& [name, line] : st.lines.at(sec)) {
            bool named = false;
            if (f.lines.count(sec))
                for (const auto& l : f.lines.at(sec)) named = named || l.first == name;
            if (!named) {
                extra[sec].push_back(line);
                ++*added;
            }
        }
    if (!*added) return fresh;
    std::string out, current;
    auto flush = [&](const std::string& sec) {
        auto it = extra.find(sec);
        if (it == extra.end()) return;
        for (const std::string& l : it->second) out += l + "\n";
        extra.erase(it);
    };
    std::istringstream in(fresh);
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = trimmed(line);
        if (!t.empty() && t[0] == '[') {
            flush(current);
            current = lower_text(trimmed(t.substr(1, t.find(']') - 1)));
        }
        out += line + "\n";
    }
    flush(current);
    for (const std::string& sec : st.order) {
        if (!extra.count(sec)) continue;
        out += "\n" + st.heading.at(sec) + "\n";
        flush(sec);
    }
    return out;
}

}  // namespace

bool carry_station_state(const std::string& station_top, const std::string& fresh_top, std::string* kept_summary,
                         std::string* why) {
    kept_summary->clear();
    kb::BuildManifest m;
    if (!kb::read_manifest(fresh_top, &m, why)) return false;
    std::string config;
    read_text(fs::path(fresh_top) / "config" / "zq.ini", &config, 1u << 20);
    // The station's own settings of its configuration file.
    std::string station_config;
    size_t settings = 0;
    if (!config.empty() && read_text(fs::path(station_top) / "config" / "zq.ini", &station_config, 1u << 20)) {
        const std::string merged = merged_config(config, station_config, &settings);
        if (settings) config = merged;
        if (settings && !plat::file_replace((fs::path(fresh_top) / "config" / "zq.ini").string().c_str(), merged.data(),
                                            merged.size())) {
            *why = "cannot keep the station's settings in config/zq.ini";
            return false;
        }
    }
    // The key the library checks the seal with, of the configuration the station will read.
    std::string key = ini_value(config, "KELT", "PswdDigestKey");
    if (key.empty()) key = OD_DIGEST_KEY_DEFAULT;
    size_t kept = 0, added = 0, removed = 0;
    bool unsealed = false;
    // The digests are unsalted: owner only, or read for the station's group when one is set.
    const std::string group = ini_value(config, "COMMON", "IpcGroup");
    plat::FileAccess access;
    access.mode = group.empty() ? 0600 : 0640;
    access.group = group.c_str();
    for (const kb::ManifestFile& mf : m.files) {
        if (mf.size > (4u << 20)) continue;
        // The password file is the one file of the build sealed with the station's key.
        std::string text, station_text;
        if (!read_text(fs::path(fresh_top) / mf.path, &text, 4u << 20)) continue;
        // The station's own file of the same name; none (a first build) keeps nothing.
        read_text(fs::path(station_top) / mf.path, &station_text, 4u << 20);
        kb::PasswdKeep k;
        const bool is_passwd = kb::keep_passwords_of_build(&text, station_text, key, &k);
        std::fill(station_text.begin(), station_text.end(), '\0');
        if (!is_passwd) continue;
        if (!k.found) continue;
        kept += k.kept.size();
        added += k.added.size();
        removed += k.removed.size();
        if (!plat::file_replace((fs::path(fresh_top) / mf.path).string().c_str(), text.data(), text.size(), &access)) {
            *why = "cannot keep the station's password lines in " + mf.path;
            return false;
        }
        unsealed = unsealed || k.unsealed;
    }
    if (settings) *kept_summary = std::to_string(settings) + " station settings of config/zq.ini kept";
    if (kept || added || removed)
        *kept_summary += std::string(kept_summary->empty() ? "" : "; ") + "passwords: " + std::to_string(kept) +
                         " kept, " + std::to_string(added) + " new users, " + std::to_string(removed) +
                         " removed users";
    if (unsealed)
        *kept_summary += std::string(kept_summary->empty() ? "" : "; ") +
                         "the station's password file failed its seal, so nothing was kept from it";
    return true;
}

namespace {

// One follower or rollback at a time works on a top directory's builds; the lock goes with the
// process that holds it, so a killed follower never blocks the next.
class TopLock {
public:
    TopLock(const std::string& top, uint32_t timeout_ms) {
        std::error_code ec;
        fs::create_directories(follow_dir(top), ec);
        lock_ = plat::file_lock((follow_dir(top) / "lock").string().c_str(), timeout_ms);
    }
    ~TopLock() {
        if (lock_) plat::file_unlock(lock_);
    }
    TopLock(const TopLock&) = delete;
    TopLock& operator=(const TopLock&) = delete;
    explicit operator bool() const { return lock_ != 0; }

private:
    plat::Handle lock_ = 0;
};

// Whether `p` lies inside `root` once every link is resolved: a folder of the share that is a
// link must not make the station copy a file from elsewhere.
bool resolves_inside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(root, ec);
    const fs::path c = fs::weakly_canonical(p, ec);
    if (ec) return false;
    const std::string rs = r.string(), cs = c.string();
    return cs.size() > rs.size() && cs.compare(0, rs.size(), rs) == 0 &&
           (cs[rs.size()] == '/' || cs[rs.size()] == '\\');
}

FollowStep make_step(FollowResult result, std::string message, std::string build) {
    FollowStep s;
    s.result = result;
    s.message = std::move(message);
    s.build = std::move(build);
    return s;
}

FollowStep refused(const std::string& why, const std::string& served) {
    return make_step(FollowResult::Refused, why + "; still serving " + (served.empty() ? "nothing" : served), served);
}

}  // namespace

FollowStep follow_once(const FollowOptions& o) {
    const fs::path top(o.top);
    const fs::path master(o.master);
    std::string why;
    kb::BuildManifest current;
    const std::string served = kb::read_manifest(o.top, &current, &why) ? current.id : std::string();

    std::error_code ec;
    if (!fs::is_directory(master, ec))
        return refused("the master " + o.master + " cannot be reached (share not mounted?)", served);
    std::string text;
    kb::BuildManifest m;
    if (!read_text(master / kb::kBuildManifestName, &text, 64u << 20))
        return refused(
            "the master " + o.master + " holds no whole build (no manifest: none built, or one being written)", served);
    if (!o.refused_manifest.empty() && text == o.refused_manifest)
        return make_step(FollowResult::RefusedBefore, "", served);
    if (!kb::parse_manifest(text, &m, &why)) {
        FollowStep s = refused("the master's build: " + why, served);
        s.permanent = true;
        s.manifest = text;
        return s;
    }
    if (m.id == served) return make_step(FollowResult::UpToDate, "serving " + served + ", the master's build", served);
    if (m.id == declined_build(o.top))
        return make_step(FollowResult::UpToDate,
                         "serving " + (served.empty() ? std::string("nothing") : served) + "; the master's build " +
                             m.id + " was rolled back and waits for a newer one",
                         served);

    TopLock lock(o.top, 1000);
    if (!lock) return refused("another follower or a rollback works on " + o.top, served);
    const fs::path staging = follow_dir(o.top) / "staging";
    remove_tree(staging);
    fs::create_directories(staging, ec);
    if (ec) return refused("cannot make " + staging.string() + ": " + ec.message(), served);
    auto drop = [&](const std::string& message, bool permanent = false) {
        remove_tree(staging);
        FollowStep s = refused("build " + m.id + " not taken: " + message, served);
        s.permanent = permanent;
        s.manifest = text;
        return s;
    };
    for (const std::string& d : m.dirs) fs::create_directories(staging / d, ec);
    for (const kb::ManifestFile& f : m.files) {
        if (!resolves_inside(master, master / f.path))
            return drop(f.path + " on the master leads outside its folder", true);
        bool content = false;
        if (!copy_checked(master / f.path, staging / f.path, f, o, &why, &content)) {
            // A rebuild on the master swaps its folder under the copy: say so rather than blame a
            // file. Only a file that differs from a manifest still in place is the build's fault.
            std::string now;
            bool readable = read_text(master / kb::kBuildManifestName, &now, 64u << 20);
            if (!readable) {
                // A build swaps the master's folder by two renames: between them there is none.
                plat::sleep_ms(500);
                readable = read_text(master / kb::kBuildManifestName, &now, 64u << 20);
            }
            if (readable && now != text) return drop("the master changed during the copy (" + why + ")");
            return drop(why, content && readable);
        }
    }
    std::string again;
    if (!read_text(master / kb::kBuildManifestName, &again, 64u << 20) || again != text)
        return drop("the master changed during the copy");
    if (!plat::file_replace((staging / kb::kBuildManifestName).string().c_str(), text.data(), text.size()))
        return drop("cannot write the manifest of the copy");
    kb::BuiltDb db;
    if (!load_images(staging.string(), &db, &why)) return drop(why, true);
    std::string kept;
    if (!carry_station_state(top.string(), staging.string(), &kept, &why)) return drop(why);

    const fs::path previous = follow_dir(o.top) / "previous";
    fs::create_directories(top, ec);
    if (!swap_builds(top, staging, previous, &why)) return drop(why);
    remove_tree(staging);
    fs::remove(follow_dir(o.top) / "declined", ec);
    fs::create_directories(top / "log", ec);
    if (something_published()) {
        if (reload_dir(o.top) != kExitOk) {
            std::string back;
            fs::create_directories(staging, ec);
            if (!swap_builds(top, previous, staging, &back))
                return refused("build " + m.id +
                                   " is in place but its reload failed, and the previous build could "
                                   "not be put back: " +
                                   back,
                               m.id);
            remove_tree(staging);
            return refused("build " + m.id + " not taken: its reload failed", served);
        }
        return make_step(FollowResult::Installed,
                         "now serving build " + m.id + " of " + m.time + " from " + plain(m.source) +
                             (kept.empty() ? "" : "; " + kept),
                         m.id);
    }
    return make_step(FollowResult::Installed,
                     "build " + m.id + " is in " + o.top +
                         "; not published yet (the follower or ZQHVarp serve publishes it)" +
                         (kept.empty() ? "" : "; " + kept),
                     m.id);
}

int cmd_follow(const FollowOptions& given, double interval_s, bool once) {
    FollowOptions o = given;
    std::error_code ec;
    o.top = fs::weakly_canonical(fs::absolute(o.top, ec), ec).string();
    o.master = fs::absolute(o.master, ec).lexically_normal().string();
    if (o.top.empty()) {
        std::fprintf(stderr, "ZQHVarp: cannot use the top directory %s\n", given.top.c_str());
        return kExitDirectory;
    }
    // A station's own folders may be there before its first build (net/ with the master's share
    // mounted in it); anything else must be a build of this program.
    bool only_own = true;
    for (const auto& e : fs::directory_iterator(o.top, ec))
        only_own = only_own && kb::station_local_entry(e.path().filename().string()) &&
                   e.path().filename().string() != kb::kBuildManifestName;
    if (fs::exists(o.top, ec) && !only_own && !is_built_top_dir(o.top)) {
        std::fprintf(stderr, "ZQHVarp: %s is not empty and was not built by ZQHVarp; give a new or empty directory\n",
                     o.top.c_str());
        return kExitDirectory;
    }
    {
        // What a follower stopped during its copy left behind is of no use to anyone.
        TopLock lock(o.top, 1000);
        if (lock) remove_tree(follow_dir(o.top) / "staging");
    }
    if (once) {
        FollowStep s = follow_once(o);
        write_state(o, s);
        std::fprintf(s.result == FollowResult::Refused ? stderr : stdout, "%s%s\n",
                     s.result == FollowResult::Refused ? "ZQHVarp: " : "", plain(s.message, 1000).c_str());
        return s.result == FollowResult::Refused ? kExitPublish : kExitOk;
    }
    std::string last;
    FollowStep refusal;  // the last refusal for good, repeated while the master shows its build
    // One check: its state kept for kelt status and ZQHVarp stations, logged when it says
    // something new (a refusal is logged when its reason changes, not at every check).
    auto check = [&] {
        FollowStep s = follow_once(o);
        if (s.result == FollowResult::RefusedBefore) s = refusal;
        if (s.permanent) {
            refusal = s;
            o.refused_manifest = s.manifest;
        } else if (s.result != FollowResult::Refused || s.manifest.empty()) {
            o.refused_manifest.clear();
        }
        write_state(o, s);
        if (s.message != last) {
            std::printf("%s %s\n", now_text().c_str(), plain(s.message, 1000).c_str());
            std::fflush(stdout);
            last = s.message;
        }
        return s;
    };
    const uint32_t pause_ms = static_cast<uint32_t>(std::max(0.05, interval_s) * 1000.0);
    auto pause = [&](const volatile std::sig_atomic_t& stop, const std::atomic<bool>& done) {
        for (uint32_t waited = 0; waited < pause_ms && !stop && !done; waited += 50) plat::sleep_ms(50);
    };
    const std::atomic<bool> never{false};

    // Where no equalizer serves the station, the follower is its equalizer: it serves DIR (as
    // ZQHVarp serve does) and reloads each new build itself. Otherwise it has the server that
    // serves DIR (or the persistent objects of publish) reload it.
    const bool serve = !something_published();
    g_follow_stop = 0;
    auto old_int = std::signal(SIGINT, on_follow_stop);
    auto old_term = std::signal(SIGTERM, on_follow_stop);
    std::printf("following %s into %s (process %u), checking every %g s%s\n", o.master.c_str(), o.top.c_str(),
                plat::process_id(), interval_s, serve ? "; serving it here" : "");
    std::fflush(stdout);
    if (!serve) {
        while (!g_follow_stop) {
            check();
            pause(g_follow_stop, never);
        }
    } else {
        // A build to serve first.
        std::string why;
        kb::BuildManifest have;
        while (!g_follow_stop && !kb::read_manifest(o.top, &have, &why)) {
            check();
            if (!kb::read_manifest(o.top, &have, &why)) pause(g_follow_stop, never);
        }
        std::signal(SIGINT, old_int);
        std::signal(SIGTERM, old_term);
        if (g_follow_stop) {
            write_state(o, make_step(FollowResult::UpToDate, "stopped following " + o.master, ""), true);
            return kExitOk;
        }
        // The configuration the publication reads is DIR's, set before a second thread runs.
        const bool own_config = plat::env("ZQ_CONFIG").empty();
        if (own_config) plat::set_env("ZQ_CONFIG", (fs::path(o.top) / "config" / "zq.ini").string().c_str());
        std::atomic<bool> done{false};
        const volatile std::sig_atomic_t no_signal = 0;
        std::thread checker([&] {
            // Checks start once the server answers, so every build taken is reloaded.
            while (!done) {
                ServerAnswer a;
                if (ask_server(Command::Ping, 1000, &a) == Reach::Answered) break;
                plat::sleep_ms(50);
            }
            while (!done) {
                check();
                pause(no_signal, done);
            }
        });
        const int rc = serve_dir(o.top);  // until stopped by a signal or ZQHVarp remove
        done = true;
        checker.join();
        if (own_config) plat::set_env("ZQ_CONFIG", nullptr);
        write_state(o, make_step(FollowResult::UpToDate, "stopped following " + o.master, ""), true);
        std::printf("stopped following %s\n", o.master.c_str());
        return rc;
    }
    std::signal(SIGINT, old_int);
    std::signal(SIGTERM, old_term);
    // The station no longer follows: say so where kelt status and ZQHVarp stations look.
    write_state(o, make_step(FollowResult::UpToDate, "stopped following " + o.master, ""), true);
    std::printf("stopped following %s\n", o.master.c_str());
    return kExitOk;
}

int cmd_rollback(const std::string& dir) {
    std::error_code ec;
    const fs::path top = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    const fs::path previous = follow_dir(top.string()) / "previous";
    if (!fs::is_directory(follow_dir(top.string()), ec)) {
        std::fprintf(stderr, "ZQHVarp: %s holds no previous build to go back to\n", top.string().c_str());
        return kExitDirectory;
    }
    TopLock lock(top.string(), 60000);
    if (!lock) {
        std::fprintf(stderr, "ZQHVarp: a follower keeps %s busy; try again, or stop it first\n", top.string().c_str());
        return kExitPublish;
    }
    kb::BuildManifest back, now;
    std::string why;
    if (!kb::read_manifest(previous.string(), &back, &why)) {
        std::fprintf(stderr, "ZQHVarp: %s holds no previous build to go back to\n", top.string().c_str());
        return kExitDirectory;
    }
    const bool had_current = kb::read_manifest(top.string(), &now, &why);
    const fs::path swap = follow_dir(top.string()) / "swap";
    remove_tree(swap);
    fs::create_directories(swap, ec);
    // previous -> top, top -> swap, swap -> previous.
    if (!swap_builds(top, previous, swap, &why)) {
        std::fprintf(stderr, "ZQHVarp: %s\n", why.c_str());
        return kExitDirectory;
    }
    remove_tree(previous);
    fs::rename(swap, previous, ec);
    if (had_current) {
        const std::string line = now.id + "\n";
        plat::file_replace((follow_dir(top.string()) / "declined").string().c_str(), line.data(), line.size());
    }
    if (something_published()) {
        if (int rc = reload_dir(top.string())) return rc;
    }
    std::printf("rolled back to build %s of %s%s\n", back.id.c_str(), plain(back.time).c_str(),
                had_current ? ("; build " + now.id + " is kept as the previous one").c_str() : "");
    return kExitOk;
}

int cmd_stations(const std::vector<std::string>& tops, bool as_json) {
    ordered_json rows = ordered_json::array();
    int unreachable = 0;
    for (const std::string& t : tops) {
        ordered_json r = {{"top", t}};
        kb::BuildManifest m;
        std::string why;
        std::error_code ec;
        if (!fs::is_directory(t, ec)) {
            r["reachable"] = false;
            ++unreachable;
        } else {
            r["reachable"] = true;
            if (kb::read_manifest(t, &m, &why)) {
                r["build"] = m.id;
                r["source"] = m.source;
                r["time"] = m.time;
            } else {
                r["build"] = nullptr;
            }
            std::string state;
            ordered_json s = read_text(follow_dir(t) / "state", &state, 64 * 1024)
                                 ? ordered_json::parse(state, nullptr, false)
                                 : ordered_json();
            if (s.is_object() && s.contains("master") && s["master"].is_string()) {
                r["follows"] = s["master"];
                for (const char* k : {"checked", "result", "message"})
                    if (s.contains(k) && s[k].is_string()) r[std::string("follow ") + k] = s[k];
            } else {
                r["follows"] = nullptr;
            }
        }
        rows.push_back(r);
    }
    if (as_json) {
        std::printf("%s\n", rows.dump(1, ' ', false, ordered_json::error_handler_t::replace).c_str());
    } else {
        for (const ordered_json& r : rows) {
            std::string line = plain(r["top"].get<std::string>(), 400) + ": ";
            if (!r["reachable"].get<bool>()) {
                line += "cannot be reached";
            } else {
                line += r["build"].is_string()
                            ? "build " + plain(r["build"].get<std::string>()) + " of " +
                                  plain(r["time"].get<std::string>()) + " from " + plain(r["source"].get<std::string>())
                            : std::string("no build");
                if (r["follows"].is_string() && r.contains("follow result") && r["follow result"] == "stopped") {
                    line += "; followed " + plain(r["follows"].get<std::string>()) + " until its follower stopped";
                } else if (r["follows"].is_string()) {
                    line += "; follows " + plain(r["follows"].get<std::string>());
                    if (r.contains("follow checked"))
                        line += " (checked " + plain(r["follow checked"].get<std::string>()) + ")";
                    if (r.contains("follow result") && r["follow result"] == "refused" && r.contains("follow message"))
                        line += " (last check refused: " + plain(r["follow message"].get<std::string>()) + ")";
                }
            }
            std::printf("%s\n", line.c_str());
        }
    }
    return unreachable ? kExitDirectory : kExitOk;
}

}  // namespace kv
