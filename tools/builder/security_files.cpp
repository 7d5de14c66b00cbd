// Writers of the security subsystem: the user table, the group table with its additional
// record, the console record (segment 3), "OPSTN" with the console count and the groups of
// check IDs 2 and 3 (segment 2), and the sealed password file "SYPSW" on disk.
//
// The password file holds only the digest lines the source gives (ZQHVarp passwd-line makes
// them); the builder never sees a password. It seals the file exactly as the library checks it:
// the key ([KELT] PswdDigestKey, or the library's default), then every line not beginning with
// "#", each with a single line feed; on disk lines end in CR LF and the digest line comes last.
#include <cstdio>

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
