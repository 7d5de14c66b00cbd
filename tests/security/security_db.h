// Shared pieces of the security tests: a station with users, groups, a console record, windows
// and plants in two projects and a sealed password file; plus an independent sealer of password files written from the file format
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

using kt::error_of;
using kt::error_text;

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
    m.projects[0].plants = {{"PLANT1", 1, {}}, {"PLANT2", 2, {}}, {"FIC100", 3, {}, 1},
                            {"FIC200", 4, {}}, {"FIC100", 5, {}}};
    kb::Project p2;
    p2.id = "P2";
    p2.name = "PJ02";
    p2.plants = {{"PLANT1", 1, {}}, {"OTHER", 2, {}}};
    m.projects.push_back(p2);
    for (kb::Station& s : m.stations) s.pjt_id = "P1";
    kb::Security& sec = m.security;
    sec.present = true;
    auto line = [](const char* name, const char* pw, int time) {
        std::string l = user_line(name, pw, time);
        return l.substr(0, l.size() - 2);
    };
    sec.users = {{"Alice", 'S', '3', 1, 1, line("Alice", kAlicePw, 1000), {}},
                 {"BOB", 'U', '7', 2, 1, line("BOB", kBobPw, 2000), {}},
                 {"carol", 'S', '1', 1, 0, line("carol", kCarolPw, 3000), {}},
                 {"DEFUSER", 'S', '0', 3, 1, line("DEFUSER", kDefPw, 4000), {}}};
    sec.groups = {{"OPER", {"PLANT1"}, {}, "W-MAIN"},
                  {"ENG", {"ALL", "ALL"}, {"", "PLANT2"}, "ALL"},
                  {"NOBODY", {}, {}, "NONE"}};
    sec.additional = {"", {"FIC*"}, {}, "X-*"};
    sec.default_user = "DEFUSER";
    sec.key_pos = 1;
    sec.consoles = 2;
    sec.slot2_group = "ENG";
    sec.slot3_group = "OPER";
    sec.passwd_comments = {" station users"};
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
    return m;
}

// A test with the security database open.
class SecurityTest : public testing::Test {
protected:
    void TearDown() override { KeltClose(od); }
    // Publishes `m` (with the password mutex, as the equalizer does) and opens the library.
    kt::KeltDb& open(kb::Model m = security_model()) {
        db_ = std::make_unique<kt::KeltDb>(std::move(m));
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
};

}  // namespace sec
