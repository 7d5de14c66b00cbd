// Writers of the security subsystem: the user table, the group table with its additional
// record, the console record (segment 3), "OPSTN" with the console count and the groups of
// check IDs 2 and 3 (segment 2), and the sealed password file "SYPSW" on disk.
//
// The password file holds only the digest lines the source gives (ZQHVarp passwd-line makes
// them); the builder never sees a password. It seals the file exactly as the library checks it:
// the key ([KELT] PswdDigestKey, or the library's default), then every line not beginning with
// "#", each with a single line feed; on disk lines end in CR LF and the digest line comes last.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "builder_internal.h"
#include "display.h"
#include "platform.h"
#include "security.h"

namespace kb {
namespace {

// Byte offsets into the two "OPSTN" records that with_security fills in: the console count lies at
// 688 of opecon_def, and the two 16-byte group names lie at 16 and 192 of his_def.
constexpr uint32_t kOpstnConsoles = 688;
constexpr uint32_t kOpstnGroup2 = 16;
constexpr uint32_t kOpstnGroup3 = 192;

// The length is tested before the copy, so a list that does not fit stops the build with its
// owner's name in the message. Exactly 256 characters still pass, the full width of the field.
void put_list(char* dst, const std::string& list, const std::string& what) {
    if (list.size() > 256) fail(what + ": a list holds at most 256 characters");
    put_text(dst, 256, list);
}

// Upper-case A to F is refused, and so is a length other than 32.
bool is_digest(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A user's line, checked: "name:digest:time" with the user's own name, 32 lower-case digits and
// a decimal time.
void check_line(const SecUser& u) {
    const std::string what = "password line of user " + u.name;
    size_t c1 = u.passwd_line.find(':');
    // Without a first colon c2 takes over npos from c1, so the single test below covers a line
    // with no colon and a line with one. The substr calls after it rely on fail not returning.
    size_t c2 = c1 == std::string::npos ? c1 : u.passwd_line.find(':', c1 + 1);
    if (c2 == std::string::npos) fail(what + ": not name:digest:time");
    if (u.passwd_line.substr(0, c1) != u.name) fail(what + ": names another user");
    if (!is_digest(u.passwd_line.substr(c1 + 1, c2 - c1 - 1))) fail(what + ": the digest is not 32 lower-case hex digits");
    // The time is everything after the second colon, so a third colon ends up here and fails the
    // digit test.
    std::string t = u.passwd_line.substr(c2 + 1);
    // Eleven characters leave room for a sign and ten digits, as in "-2147483648".
    if (t.empty() || t.size() > 11) fail(what + ": the time is not a decimal number");
    // A minus sign passes only in first place and with something behind it: "-5" is accepted, "-"
    // and "5-" are not.
    for (size_t i = 0; i < t.size(); ++i)
        if (!(t[i] >= '0' && t[i] <= '9') && !(i == 0 && t[i] == '-' && t.size() > 1)) fail(what + ": the time is not a decimal number");
}

// Hex text of the MD5 with the low half of each byte written first: the byte 0x3A becomes "a3",
// not "3a". Exchanging the two push_back calls would give the usual spelling and a different seal.
std::string swapped_md5(const std::string& text) {
    uint8_t d[16];
    if (!plat::md5(text.data(), text.size(), d)) fail("MD5 failed (error " + std::to_string(plat::last_error()) + ")");
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s.push_back(kHex[b & 15]);
        s.push_back(kHex[b >> 4]);
    }
    return s;
}

}  // namespace

// Builds two texts side by side: disk is what the file will hold, hashed is what the seal covers.
// User lines go into both in the same order, differing only in their line ends; comments go into
// disk alone. A change to one append in the user loop needs the same change in the other, or the
// seal no longer fits the file.
std::string password_file_text(const Model& m) {
    const std::string key = m.config.pswd_digest_key.empty() ? OD_DIGEST_KEY_DEFAULT : m.config.pswd_digest_key;
    // The default key passes through the same two checks as a configured one.
    if (key.size() != 12) fail("PswdDigestKey: 12 upper-case letters");
    for (char c : key)
        if (c < 'A' || c > 'Z') fail("PswdDigestKey: 12 upper-case letters");
    std::string disk, hashed = key;
    for (const std::string& c : m.security.passwd_comments) {
        // A line break inside a comment would leave its second part without the leading "#", so
        // that part would count as a sealed line although hashed does not contain it.
        if (c.size() > 250 || c.find_first_of("\r\n") != std::string::npos) fail("password file comment: one line of at most 250 characters");
        disk += "#" + c + "\r\n";
    }
    for (const SecUser& u : m.security.users) {
        // A user without a password line still gets a record in the user table, but no line in
        // this file.
        if (u.passwd_line.empty()) continue;
        check_line(u);
        disk += u.passwd_line + "\r\n";
        hashed += u.passwd_line + "\n";
    }
    // The seal line starts with "#", so it lies outside the text it seals. No line end follows it.
    return disk + "#!" + swapped_md5(hashed);
}

// Works on a copy and returns it with the user, group and console tables filled and the extra
// files added; the given model stays as it was. The reference s points into the copy, and the code
// below changes other members of m, not m.security, so s and the pointers taken from it stay
// valid.
Model with_security(const Model& given) {
    Model m = given;
    const Security& s = m.security;
    if (s.users.empty()) fail("security: at least one user is needed");
    if (s.groups.empty()) fail("security: at least one group is needed");
    if (s.consoles < 1) fail("security: at least one console is needed");
    if (s.key_pos < 0 || s.key_pos > 3) fail("security: the key position is 0..3");

    m.user_table.assign(s.users.size() * sizeof(_OdtUserInf), 0);
    const SecUser* def = nullptr;
    uint16_t def_no = 0;
    for (size_t i = 0; i < s.users.size(); ++i) {
        const SecUser& u = s.users[i];
        if (u.name.empty() || u.name.size() > 16) fail("user " + u.name + ": a name of 1 to 16 characters");
        if (u.acs_type != 'S' && u.acs_type != 'U') fail("user " + u.name + ": access kind S or U");
        if (u.acs_level < '0' || u.acs_level > '7') fail("user " + u.name + ": access digit 0..7");
        // Group numbers count from 1. With three groups 1 to 3 are accepted, and the additional
        // record, stored fourth, cannot be chosen.
        if (u.group < 1 || u.group > s.groups.size()) fail("user " + u.name + ": no such group");
        _OdtUserInf r;
        std::memset(&r, 0, sizeof r);
        // The patches go onto the zeroed record first, so the named fields assigned after them win
        // where both touch the same bytes.
        apply_patches(&r, sizeof r, u.extra, "user " + u.name);
        put_text(r.UserName, sizeof r.UserName, u.name);
        r.AcsType = u.acs_type;
        r.AcsLevel = u.acs_level;
        // Users are numbered by their place in the model, from 1, so reordering them changes their
        // numbers.
        r.UserNo = static_cast<uint16_t>(i + 1);
        r.GroupNo = u.group;
        r.UserStat = u.stat;
        std::memcpy(m.user_table.data() + i * sizeof r, &r, sizeof r);
        // If two users share the default name, the first one is taken.
        if (!def && u.name == s.default_user) {
            def = &u;
            def_no = r.UserNo;
        }
    }
    if (!def) fail("security: the default user \"" + s.default_user + "\" is not a user");
    m.user_count = static_cast<uint32_t>(s.users.size());

    // One record more than there are groups: the additional one comes last. Three groups give four
    // records while group_count stays 3.
    m.group_table.assign((s.groups.size() + 1) * sizeof(_OdtSecACL), 0);
    for (size_t i = 0; i <= s.groups.size(); ++i) {
        const SecGroup& g = i < s.groups.size() ? s.groups[i] : s.additional;
        const std::string what = i < s.groups.size() ? "group " + g.name : "the additional group";
        _OdtSecACL r;
        std::memset(&r, 0, sizeof r);
        if (g.name.size() > 16) fail(what + ": a name of at most 16 characters");
        put_text(r.GroupName, sizeof r.GroupName, g.name);
        for (int k = 0; k < 5; ++k) {
            put_list(r.AllowList[k], g.allow[k], what);
            put_list(r.DenyList[k], g.deny[k], what);
        }
        put_list(r.WndList, g.windows, what);
        std::memcpy(m.group_table.data() + i * sizeof r, &r, sizeof r);
    }
    m.group_count = static_cast<uint32_t>(s.groups.size());

    _OdtConsInf c;
    std::memset(&c, 0, sizeof c);
    put_text(c.UserName, sizeof c.UserName, def->name);
    c.UserNo = def_no;
    c.KeyPos = s.key_pos;
    put_text(c.DefUser, sizeof c.DefUser, def->name);
    const auto* cb = reinterpret_cast<const uint8_t*>(&c);
    m.console_record.assign(cb, cb + sizeof c);

    // The console count and the groups of check IDs 2 and 3 belong to "OPSTN", which the
    // display files write: they go into its records (unless the model gives a raw "OPSTN"), and
    // a value the display part gives already must agree.
    bool raw_opstn = false;
    for (const RawFile& f : m.shm2_files) raw_opstn = raw_opstn || f.id == "OPSTN";
    if (!raw_opstn) {
        std::vector<uint8_t>& def = m.display.opecon_def;
        std::vector<uint8_t>& his = m.display.his_def;
        // An absent record is created at its full size in zeros. One the display part supplied
        // must reach the last byte written below, which means at least 692 bytes for def and 208
        // for his.
        if (def.empty()) def.assign(sizeof(_OdtOpeconDef), 0);
        if (his.empty()) his.assign(sizeof(_OdtHisDef), 0);
        if (def.size() < kOpstnConsoles + 4 || his.size() < kOpstnGroup3 + 16) fail("security: OPSTN records too short");
        // A field that is all zero counts as not given and is filled. With a single non-zero byte
        // it counts as given and must match completely: a stored count of 2 passes against 2 and
        // fails against 3.
        auto put = [](std::vector<uint8_t>& rec, uint32_t off, const uint8_t* v, size_t n, const char* what) {
            bool given = false, same = true;
            for (size_t i = 0; i < n; ++i) {
                given = given || rec[off + i] != 0;
                same = same && rec[off + i] == v[i];
            }
            if (given && !same) fail(std::string("security: ") + what + " differs from the display's OPSTN");
            std::memcpy(rec.data() + off, v, n);
        };
        uint8_t count[4];
        // The count is stored low byte first: 258 becomes 2, 1, 0, 0.
        for (int i = 0; i < 4; ++i) count[i] = static_cast<uint8_t>(s.consoles >> (8 * i));
        put(def, kOpstnConsoles, count, 4, "the console count");
        char g2[16], g3[16];
        put_text(g2, 16, s.slot2_group);
        put_text(g3, 16, s.slot3_group);
        // An empty group name leaves the field as the display part set it.
        if (!s.slot2_group.empty()) put(his, kOpstnGroup2, reinterpret_cast<uint8_t*>(g2), 16, "the group of check ID 2");
        if (!s.slot3_group.empty()) put(his, kOpstnGroup3, reinterpret_cast<uint8_t*>(g3), 16, "the group of check ID 3");
    }

    bool any_table = false;
    for (const auto& t : s.access_tables) any_table = any_table || !t.empty();
    if (any_table) {
        static const uint32_t kSizes[9] = {512, 512, 512, 512, 256, 256, 16, 512, 512};
        RawFile f;
        f.id = "SYSEC";
        for (int k = 0; k < 9; ++k) {
            // An empty table is left out, but the others keep their own item index: with just
            // tables 0 and 6 given, the items are 0 and 6.
            if (s.access_tables[k].empty()) continue;
            if (s.access_tables[k].size() != kSizes[k])
                fail("security: access table " + std::to_string(k) + " holds " + std::to_string(kSizes[k]) + " bytes");
            RawItem it;
            it.index = k;
            it.record_size = kSizes[k];
            it.records.push_back(s.access_tables[k]);
            f.items.push_back(it);
        }
        for (Project& p : m.projects)
            if (p.current) p.files.push_back(f);
    }
    bool has_hissec = false;
    for (const RawFile& f : m.shm2_files) has_hissec = has_hissec || f.id == "HISSEC";
    // A raw "HISSEC" in the model takes precedence over the generated one.
    if (s.console_column && !has_hissec) {
        RawFile f;
        f.id = "HISSEC";
        RawItem it;
        it.index = 0;
        it.record_size = 8;
        // One 8-byte record per console, of which only the first receives the column value. The
        // earlier check for at least one console guarantees that records[0] exists.
        for (int32_t i = 0; i < s.consoles; ++i) it.records.push_back(std::vector<uint8_t>(8, 0));
        it.records[0][0] = s.console_column;
        f.items.push_back(it);
        m.shm2_files.push_back(f);
    }

    // The test for ".." looks at the whole string, so a plain name such as "a..b" is refused too.
    if (s.passwd_file.empty() || is_absolute(s.passwd_file) || s.passwd_file.find("..") != std::string::npos)
        fail("security: the password file lies inside DBPATH");
    DbFileEntry e;
    e.path = s.passwd_file;
    e.file_id = OD_PASSWD_FILE_ID;
    m.db_files.push_back(e);
    // The text is made once and stored as bytes, which keeps the CR LF line ends exactly as they
    // were built.
    const std::string text = password_file_text(m);
    m.top_files.push_back({join(dos_to_slash(m.config.dbpath), dos_to_slash(s.passwd_file)), Bytes(text.begin(), text.end())});
    return m;
}

}  // namespace kb

// ---- the station's password lines across rebuilds ------------------------------------------

namespace kb {
namespace {

std::string upper16(const std::string& s) {
    std::string u = s.substr(0, 16);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// A value of the built zq.ini ("" when absent): section and name without regard to case.
std::string ini_value(const BuiltDb& db, const std::string& section, const std::string& name) {
    for (const auto& [path, bytes] : db.files) {
        if (path != "config/zq.ini") continue;
        std::string text(bytes.begin(), bytes.end()), current, value;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            auto trim = [](std::string s) {
                size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
                return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
            };
            line = trim(line);
            if (line.empty() || line[0] == ';' || line[0] == '#') continue;
            if (line[0] == '[') {
                current = upper16(trim(line.substr(1, line.find(']') - 1)));
                continue;
            }
            size_t eq = line.find('=');
            if (eq != std::string::npos && current == upper16(section) && upper16(trim(line.substr(0, eq))) == upper16(name))
                value = trim(line.substr(eq + 1));
        }
        return value;
    }
    return "";
}

// The text of a password file as it is read (CR LF as LF); empty when it cannot be read.
bool read_lines(const std::filesystem::path& p, std::string* text) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text->clear();
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text->push_back(raw[i]);
    return true;
}

// The user lines of a password file sealed with `key`, up to its digest line, by upper-cased
// name (the first line of a name wins, as for every reader). False when the seal does not hold.
bool sealed_lines(const std::string& text, const std::string& key, std::vector<std::pair<std::string, std::string>>* out) {
    std::string hashed = key, stored;
    bool sealed = false;
    size_t pos = 0;
    while (pos < text.size()) {
        // Pieces of at most 255 characters, each judged by its first character.
        size_t end = pos;
        while (end < text.size() && end - pos < 255)
            if (text[end++] == '\n') break;
        const std::string piece = text.substr(pos, end - pos);
        pos = end;
        if (piece.compare(0, 2, "#!") == 0) {
            stored = piece.substr(2, 32);
            sealed = true;
            break;
        }
        if (piece[0] == '#') continue;
        hashed += piece;
        if (static_cast<signed char>(piece[0]) < '0') continue;
        std::string line = piece;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos || line.find(':', colon + 1) == std::string::npos) continue;
        out->push_back({upper16(line.substr(0, colon)), line});
    }
    return sealed && stored == swapped_md5(hashed);
}

}  // namespace

BuiltDb::PasswdFile passwd_file_of(const Model& m) {
    BuiltDb::PasswdFile f;
    f.path = join(dos_to_slash(m.config.dbpath), dos_to_slash(m.security.passwd_file));
    f.key = m.config.pswd_digest_key.empty() ? OD_DIGEST_KEY_DEFAULT : m.config.pswd_digest_key;
    f.remote = m.master_pswd != 0;
    f.db_machine = m.config.editor_comp_name.empty() ? "localhost" : m.config.editor_comp_name;
    for (const std::string& c : m.security.passwd_comments) f.comments += "#" + c + "\r\n";
    for (const SecUser& u : m.security.users) f.users.push_back({u.name, u.passwd_line});
    return f;
}

void check_output_paths(const BuiltDb& db) {
    // Compared as a file system that ignores letter case would (Windows, a share): what is one
    // file there must be one here too.
    auto key = [](const std::string& rel) {
        std::string k;
        for (const std::string& part : [&] {
                 std::vector<std::string> parts;
                 std::string cur;
                 for (char c : dos_to_slash(rel) + "/") {
                     if (c != '/') {
                         cur.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
                         continue;
                     }
                     if (!cur.empty() && cur != ".") parts.push_back(cur);
                     cur.clear();
                 }
                 return parts;
             }())
            k += (k.empty() ? "" : "/") + part;
        return k;
    };
    std::map<std::string, std::string> files;
    for (const auto& f : db.files)
        if (auto [at, fresh] = files.emplace(key(f.first), f.first); !fresh)
            fail(f.first == db.passwd.path || at->second == db.passwd.path
                     ? "security: the password file " + db.passwd.path + " would replace another file of the build (" +
                           (f.first == db.passwd.path ? at->second : f.first) + ")"
                     : "two files of the build would be written at " + f.first);
    for (const std::string& d : db.dirs)
        if (files.count(key(d))) fail("the build writes the file " + files[key(d)] + " where it makes a directory");
    // The station's own state, which a rebuild keeps and never overwrites: its logs and the
    // database machine's share (net/).
    for (const auto& [k, path] : files)
        for (const char* kept : {"log", "net"})
            if (k == kept || k.rfind(std::string(kept) + "/", 0) == 0)
                fail("the build would write " + path + " inside " + kept + "/, which the station keeps as its own");
    for (const auto& [k, path] : files)
        for (size_t cut = k.find('/'); cut != std::string::npos; cut = k.find('/', cut + 1))
            if (files.count(k.substr(0, cut)))
                fail("the build writes the file " + files[k.substr(0, cut)] + " where " + path + " needs a directory");
}

PasswdKeep keep_passwords(BuiltDb* db, const std::string& top, const std::vector<std::string>& reset) {
    PasswdKeep k;
    const BuiltDb::PasswdFile& pf = db->passwd;
    if (pf.path.empty()) {
        if (!reset.empty()) fail("--reset-password: the source has no users");
        return k;
    }
    auto entry = std::find_if(db->files.begin(), db->files.end(), [&](const auto& f) { return f.first == pf.path; });
    if (entry == db->files.end()) fail("no password file among the files of the build");
    std::set<std::string> reset_keys;
    for (const std::string& r : reset) {
        bool known = false;
        for (const auto& u : pf.users) known = known || upper16(u.first) == upper16(r);
        if (!known) fail("--reset-password " + r + ": the source has no such user");
        reset_keys.insert(upper16(r));
    }
    if (top.empty()) return k;  // no station yet
    // The station's lines: the master copy's when the station keeps one and reaches it.
    const std::filesystem::path station = std::filesystem::path(top) / pf.path;
    const std::filesystem::path master =
        std::filesystem::path(top) / "net" / pf.db_machine / "VR7700PJT" / "ETC" / "Password.odc";
    std::string text;
    std::error_code ec;
    // A share that is reached (its directory is there) but holds no master yet: every change on
    // every station would fail to fetch one, so this build's file becomes the first.
    if (pf.remote && std::filesystem::is_directory(master.parent_path(), ec) && !std::filesystem::exists(master, ec))
        k.master_to_seed = master.string();
    if (pf.remote && read_lines(master, &text)) k.found = k.from_master = true;
    else if (read_lines(station, &text)) k.found = true;
    if (!k.found) return k;  // a first build: the source's file as built
    std::vector<std::pair<std::string, std::string>> old;
    // A file whose seal fails was changed by hand or damaged: sealing its lines again would
    // make them good, so none is taken.
    if (!sealed_lines(text, pf.key, &old)) {
        k.unsealed = true;
        old.clear();
    }
    std::fill(text.begin(), text.end(), '\0');
    auto find = [](const std::vector<std::pair<std::string, std::string>>& v, const std::string& key) -> const std::string* {
        for (const auto& [n, l] : v)
            if (n == key) return &l;
        return nullptr;
    };
    std::string body, hashed = pf.key;
    std::set<std::string> users;
    for (const auto& [name, source_line] : pf.users) {
        const std::string key = upper16(name);
        users.insert(key);
        const bool reset_this = reset_keys.count(key) != 0;
        const std::string* kept = reset_this ? nullptr : find(old, key);
        const std::string* line = kept ? kept : source_line.empty() ? nullptr : &source_line;
        if (!line) continue;
        (kept ? k.kept : reset_this ? k.reset : k.added).push_back(name);
        body += *line + "\r\n";
        hashed += *line + "\n";
    }
    for (const auto& [key, line] : old)
        if (!users.count(key)) {
            const std::string name = line.substr(0, line.find(':'));
            if (std::find(k.removed.begin(), k.removed.end(), name) == k.removed.end()) k.removed.push_back(name);
        }
    const std::string file = pf.comments + body + "#!" + swapped_md5(hashed);
    entry->second.assign(file.begin(), file.end());
    return k;
}

bool keep_passwords_of_build(std::string* built, const std::string& station, const std::string& key, PasswdKeep* k) {
    auto without_cr = [](const std::string& raw) {
        std::string text;
        for (size_t i = 0; i < raw.size(); ++i)
            if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text.push_back(raw[i]);
        return text;
    };
    const std::string fresh_text = without_cr(*built);
    std::vector<std::pair<std::string, std::string>> fresh, old;
    if (!sealed_lines(fresh_text, key, &fresh)) return false;
    *k = PasswdKeep{};
    if (station.empty()) return true;  // the station's first build: the file as built
    k->found = true;
    std::string station_text = without_cr(station);
    // As for a rebuild: a station file whose seal fails was edited by hand, and sealing its
    // lines again would make them good.
    if (!sealed_lines(station_text, key, &old)) {
        k->unsealed = true;
        old.clear();
    }
    std::fill(station_text.begin(), station_text.end(), '\0');
    // The build's comment lines stay as they are, up to its seal.
    std::string comments;
    for (size_t pos = 0; pos < fresh_text.size();) {
        size_t end = fresh_text.find('\n', pos);
        end = end == std::string::npos ? fresh_text.size() : end + 1;
        if (fresh_text.compare(pos, 2, "#!") == 0) break;
        if (fresh_text[pos] == '#') {
            std::string line = fresh_text.substr(pos, end - pos);
            if (line.back() == '\n') line.pop_back();
            comments += line + "\r\n";
        }
        pos = end;
    }
    std::string body, hashed = key;
    std::set<std::string> users;
    for (const auto& entry : fresh) {
        const std::string& name_key = entry.first;
        const std::string& built_line = entry.second;
        users.insert(name_key);
        auto own = std::find_if(old.begin(), old.end(), [&](const auto& o) { return o.first == name_key; });
        const std::string& line = own != old.end() ? own->second : built_line;
        (own != old.end() ? k->kept : k->added).push_back(line.substr(0, line.find(':')));
        body += line + "\r\n";
        hashed += line + "\n";
    }
    for (const auto& [name_key, line] : old)
        if (!users.count(name_key)) k->removed.push_back(line.substr(0, line.find(':')));
    *built = comments + body + "#!" + swapped_md5(hashed);
    return true;
}

void write_passwd_file(const BuiltDb& db, const std::filesystem::path& p, const Bytes& bytes) {
    // The digests are unsalted: owner only, or read for the station's group when one is set.
    const std::string group = ini_value(db, "COMMON", "IpcGroup");
    plat::FileAccess access;
    access.mode = group.empty() ? 0600 : 0640;
    access.group = group.c_str();
    // Windows refuses the replace while a reader has the file open; such a read is short.
    for (int attempt = 0;; ++attempt) {
        if (plat::file_replace(p.string().c_str(), bytes.data(), bytes.size(), &access)) return;
        if (attempt >= 50) fail("cannot write " + p.string() + " (error " + std::to_string(plat::last_error()) + ")");
        plat::sleep_ms(10);
    }
}

bool seed_master(const BuiltDb& db, const PasswdKeep& k, std::string* why) {
    if (k.master_to_seed.empty()) return true;
    for (const auto& [path, bytes] : db.files) {
        if (path != db.passwd.path) continue;
        const std::string group = ini_value(db, "COMMON", "IpcGroup");
        plat::FileAccess access;
        access.mode = group.empty() ? 0600 : 0640;
        access.group = group.c_str();
        if (plat::file_replace(k.master_to_seed.c_str(), bytes.data(), bytes.size(), &access)) return true;
        *why = "cannot write the master copy " + k.master_to_seed + " (error " + std::to_string(plat::last_error()) + ")";
        return false;
    }
    *why = "no password file to seed the master copy with";
    return false;
}

std::string describe(const PasswdKeep& k) {
    auto list = [](const char* what, const std::vector<std::string>& names) {
        std::string s = std::string(what) + " " + std::to_string(names.size());
        for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : " (") + names[i];
        return names.empty() ? s : s + ")";
    };
    std::string s = "passwords";
    if (k.from_master) s += " (from the master copy)";
    s += ": " + list("kept", k.kept) + ", " + list("added", k.added) + ", " + list("removed", k.removed);
    if (!k.reset.empty()) s += ", " + list("reset", k.reset);
    if (k.unsealed) s += "; the station's password file failed its seal, so nothing was kept from it";
    if (!k.master_to_seed.empty()) s += "; the share held no master copy: this build's file is the first";
    return s;
}

}  // namespace kb
