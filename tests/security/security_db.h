// Shared pieces of the security tests: a station with users, groups, a console record, windows
// and plants in two projects, a sealed password file, and the password mutex that the equalizer
// would have created; plus an independent sealer of password files written from the file format
// (it shares nothing with the library but the OS layer's MD5, itself checked against RFC 1321).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "frame_db.h"
#include "security_internal.h"

namespace sec {

using ft::last_error;
using ft::mark_error;

inline std::string error_text() {
    _ZQCErrorInfo e = last_error();
    char code[16];
    std::snprintf(code, sizeof code, "%08X ", e.Code);
    return code + std::string(e.Text, strnlen(e.Text, sizeof e.Text));
}
inline std::string error_of(uint32_t code, const std::string& text) {
    char c[16];
    std::snprintf(c, sizeof c, "%08X ", code);
    return c + text;
}

// Sets a value of the [KELT] section of the database's configuration (added or replaced).
inline void set_kelt_value(kt::KeltDb& db, const std::string& name, const std::string& value) {
    auto path = db.path("config/zq.ini");
    std::string text = kt::read_file(path);
    std::regex old("\n" + name + " = [^\n]*");
    text = std::regex_replace(text, old, "");
    size_t at = text.find("[KELT]");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(text.find('\n', at) + 1, name + " = " + value + "\n");
    kt::write_file(path, text);
}

// The swapped hex of the MD5 of `text`: each byte low digit first.
inline std::string swapped_md5(const std::string& text) {
    uint8_t d[16];
    EXPECT_TRUE(plat::md5(text.data(), text.size(), d));
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s.push_back(kHex[b & 15]);
        s.push_back(kHex[b >> 4]);
    }
    return s;
}
inline std::string user_digest(const std::string& name, const std::string& password) {
    return swapped_md5(name.substr(0, 16) + password);
}
inline std::string user_line(const std::string& name, const std::string& password, int time) {
    return name + ":" + user_digest(name, password) + ":" + std::to_string(time) + "\r\n";
}
// Seals a file text (CR LF lines): the digest over the key and every line not beginning with
// "#", each with a single LF.
inline std::string sealed(const std::string& body, const std::string& key = OD_DIGEST_KEY_DEFAULT) {
    std::string hashed = key;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        end = end == std::string::npos ? body.size() : end + 1;
        std::string line = body.substr(pos, end - pos);
        pos = end;
        if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') line.erase(line.size() - 2, 1);
        if (!line.empty() && line[0] == '#') continue;
        hashed += line;
    }
    return body + "#!" + swapped_md5(hashed);
}

// The demo passwords of the users of the model.
constexpr const char* kAlicePw = "alice-pw";
constexpr const char* kBobPw = "B0b!secret";
constexpr const char* kCarolPw = "carol-pw";
constexpr const char* kDefPw = "default";

inline std::string default_password_file() {
    return sealed("# station users\r\n" + user_line("Alice", kAlicePw, 1000) + user_line("BOB", kBobPw, 2000) +
                  user_line("carol", kCarolPw, 3000) + user_line("DEFUSER", kDefPw, 4000));
}

struct UserSpec {
    const char* name;
    char kind;
    char digit;
    uint16_t group;
    uint8_t stat;
};
struct GroupSpec {
    const char* name;
    const char* allow[5];
    const char* deny[5];
    const char* windows;
};

inline std::vector<uint8_t> user_table(const std::vector<UserSpec>& users) {
    std::vector<uint8_t> t(users.size() * sizeof(_OdtUserInf), 0);
    for (size_t i = 0; i < users.size(); ++i) {
        auto* u = reinterpret_cast<_OdtUserInf*>(t.data() + i * sizeof(_OdtUserInf));
        std::memcpy(u->UserName, users[i].name, strnlen(users[i].name, 16));
        u->AcsType = users[i].kind;
        u->AcsLevel = users[i].digit;
        u->UserNo = static_cast<uint16_t>(i + 1);
        u->GroupNo = users[i].group;
        u->UserStat = users[i].stat;
    }
    return t;
}

// Numbered groups, then the additional record.
inline std::vector<uint8_t> group_table(const std::vector<GroupSpec>& groups) {
    std::vector<uint8_t> t(groups.size() * sizeof(_OdtSecACL), 0);
    for (size_t i = 0; i < groups.size(); ++i) {
        auto* g = reinterpret_cast<_OdtSecACL*>(t.data() + i * sizeof(_OdtSecACL));
        std::memcpy(g->GroupName, groups[i].name, strnlen(groups[i].name, 16));
        for (int k = 0; k < 5; ++k) {
            if (groups[i].allow[k]) std::memcpy(g->AllowList[k], groups[i].allow[k], strnlen(groups[i].allow[k], 256));
            if (groups[i].deny[k]) std::memcpy(g->DenyList[k], groups[i].deny[k], strnlen(groups[i].deny[k], 256));
        }
        if (groups[i].windows) std::memcpy(g->WndList, groups[i].windows, strnlen(groups[i].windows, 256));
    }
    return t;
}

inline kb::RawFile raw_file(const std::string& id, std::vector<kb::RawItem> items) {
    kb::RawFile f;
    f.id = id;
    f.items = std::move(items);
    return f;
}
inline kb::RawItem raw_item(int index, uint32_t size, std::vector<std::vector<uint8_t>> records) {
    kb::RawItem it;
    it.index = index;
    it.record_size = size;
    it.records = std::move(records);
    return it;
}
inline std::vector<uint8_t> text_at(std::vector<uint8_t> rec, uint32_t off, const std::string& s) {
    std::memcpy(rec.data() + off, s.data(), s.size());
    return rec;
}

struct Window {
    const char* name;
    uint16_t parent;
};

// The station of the tests: project "P1" (current; plants PLANT1, PLANT2 of the sample and a
// chain) and project "P2" (plants PLANT1, OTHER); users Alice (S3, group OPER), BOB (U7, group
// ENG), carol (disabled) and DEFUSER (the default user, S0, group NOBODY); two consoles; windows
// W-MAIN, W-SUB (child of W-MAIN), X-ONE; the password file sealed with every user's line.
inline kb::Model security_model() {
    kb::Model m = kb::sample_model();
    m.projects[0].id = "P1";
    m.projects[0].plants = {{"PLANT1", 1, {}}, {"PLANT2", 2, {}}, {"FIC100", 3, {kb::patch_u16(18, 1)}},
                            {"FIC200", 4, {}}, {"FIC100", 5, {}}};
    kb::Project p2;
    p2.id = "P2";
    p2.name = "PJ02";
    p2.plants = {{"PLANT1", 1, {}}, {"OTHER", 2, {}}};
    m.projects.push_back(p2);
    for (kb::Station& s : m.stations) s.pjt_id = "P1";
    m.user_table = user_table({{"Alice", 'S', '3', 1, 1},
                               {"BOB", 'U', '7', 2, 1},
                               {"carol", 'S', '1', 1, 0},
                               {"DEFUSER", 'S', '0', 3, 1}});
    m.user_count = 4;
    m.group_table = group_table({
        {"OPER", {"PLANT1", nullptr, nullptr, nullptr, nullptr}, {}, "W-MAIN"},
        {"ENG", {"ALL", "ALL", nullptr, nullptr, nullptr}, {nullptr, "PLANT2", nullptr, nullptr, nullptr}, "ALL"},
        {"NOBODY", {}, {}, "NONE"},
        {"", {"FIC*", nullptr, nullptr, nullptr, nullptr}, {}, "X-*"},  // the additional record
    });
    m.group_count = 3;
    _OdtConsInf c;
    std::memset(&c, 0, sizeof c);
    std::memcpy(c.UserName, "DEFUSER", 7);
    c.UserNo = 4;
    c.KeyPos = 1;
    std::memcpy(c.DefUser, "DEFUSER", 7);
    m.console_record.assign(reinterpret_cast<uint8_t*>(&c), reinterpret_cast<uint8_t*>(&c) + sizeof c);
    std::vector<uint8_t> stn(OD_OPSTN_CONSOLES + 12, 0);
    int32_t consoles = 2;
    std::memcpy(stn.data() + OD_OPSTN_CONSOLES, &consoles, 4);
    std::vector<uint8_t> groups_rec(256, 0);
    groups_rec = text_at(groups_rec, OD_OPSTN_GROUP2, "ENG");
    groups_rec = text_at(groups_rec, OD_OPSTN_GROUP3, "OPER");
    m.shm2_files.push_back(raw_file("OPSTN", {raw_item(0, static_cast<uint32_t>(stn.size()), {stn}),
                                              raw_item(3, 256, {groups_rec})}));
    const Window windows[] = {{"W-MAIN", 0}, {"W-SUB", 1}, {"X-ONE", 0}};
    // The full window records are the elements of the operator-display type GR ("OPGR").
    std::vector<std::vector<uint8_t>> stat;
    m.op_types[0].elements.clear();
    for (const Window& w : windows) {
        m.op_types[0].elements.push_back({w.name, {}});
        std::vector<uint8_t> s(32, 0);
        s[2] = static_cast<uint8_t>(w.parent);
        stat.push_back(s);
    }
    m.shm2_files.push_back(raw_file("OPGS", {raw_item(0, 32, stat)}));
    kb::DbFileEntry pw;
    pw.path = "SYPSW.odb";
    pw.file_id = "SYPSW";
    m.db_files.push_back(pw);
    const std::string file = default_password_file();
    m.top_files.push_back({"db/SYPSW.odb", std::vector<uint8_t>(file.begin(), file.end())});
    return m;
}

// A test with the security database open and the password mutex in place.
class SecurityTest : public testing::Test {
protected:
    void TearDown() override {
        KeltClose(od);
        if (mutex_) {
            plat::close_handle(mutex_);
            plat::mutex_remove(OD_PASSWD_MUTEX);
        }
    }
    kt::KeltDb& open(kb::Model m = security_model(), bool with_mutex = true) {
        db_ = std::make_unique<kt::KeltDb>(std::move(m));
        if (with_mutex) mutex_ = plat::mutex_create(OD_PASSWD_MUTEX);
        EXPECT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
        return *db_;
    }
    kt::KeltDb& db() { return *db_; }
    std::filesystem::path pw_path() { return db_->path("db/SYPSW.odb"); }
    std::string pw_file() { return kt::read_file(pw_path()); }
    void set_pw_file(const std::string& text) { kt::write_file(pw_path(), text); }

    uint8_t* seg(int k) { return db_->publisher().segment(k); }
    _OdtShm3PtrBlk* shm3() { return reinterpret_cast<_OdtShm3PtrBlk*>(seg(3)); }
    _OdtConsInf* console() { return reinterpret_cast<_OdtConsInf*>(seg(3) + shm3()->ConsoleOff); }
    _OdtUserInf* user(int n) { return reinterpret_cast<_OdtUserInf*>(seg(3) + shm3()->UserOff) + (n - 1); }
    _OdtSecACL* group(int n) { return reinterpret_cast<_OdtSecACL*>(seg(3) + shm3()->GroupOff) + (n - 1); }
    // Plant records of a project and window static records, read inside the critical section.
    uint16_t plant_mask(const char* pjt, int plant_index, int type) {
        OdCsGuard cs;
        OdSecPlants p = od_sec_plants(pjt);
        EXPECT_LT(static_cast<uint32_t>(plant_index), p.count);
        return static_cast<uint32_t>(plant_index) < p.count ? p.rec[plant_index].AclMask[type - 1] : 0xFFFF;
    }
    uint16_t wnd_mask(int index) {
        OdCsGuard cs;
        OdSecWindows w = od_sec_windows();
        return static_cast<uint32_t>(index) < w.stat_count ? w.stat[index].WndAclMask : 0xFFFF;
    }

private:
    std::unique_ptr<kt::KeltDb> db_;
    plat::Handle mutex_ = 0;
};

}  // namespace sec
