// Users, the console record and log-in: log-in with every kind of refusal (and no trace of the
// password or its digest in the logs or the error records), log-out, the user and console
// queries, access IDs and key positions, the console check, and the name comparisons.
#include <functional>

#include "security_db.h"

namespace {

using sec::error_of;
using sec::error_text;
using sec::last_error;
using sec::mark_error;
using sec::SecurityTest;

class Users : public SecurityTest {
protected:
    void SetUp() override { open(); }
};


TEST_F(Users, LogInRefusalsLeaveTheConsoleAndNoSecretBehind) {
    // Copied by value, so the memcmp after each refusal compares the live record byte for byte
    // with its state before the first attempt.
    const _OdtConsInf before = *console();
    std::string alice = "Alice", pw = sec::kAlicePw, wrong = "not-alices-pw", carol = "carol", eve = "EVE", empty;
    struct Case {
        const char* what;
        std::string* name;
        std::string* password;
        std::string error;
    };
    // Faults in the name give OD_ERR_USER and faults in the password OD_ERR_PASSWORD. An empty
    // name is reported with the same text as a null one, although it reaches the call as a valid
    // pointer to a lone zero byte.
    const Case kCases[] = {
        {"wrong password", &alice, &wrong, error_of(OD_ERR_PASSWORD, "<KELT> sec:invalid password")},
        {"disabled user", &carol, &pw, error_of(OD_ERR_USER, "<KELT> sec:UserList.txt")},
        {"unknown user", &eve, &pw, error_of(OD_ERR_USER, "<KELT> sec:invalid name")},
        {"empty name", &empty, &pw, error_of(OD_ERR_USER, "<KELT> sec:invalid pointer(name)")},
        {"no name", nullptr, &pw, error_of(OD_ERR_USER, "<KELT> sec:invalid pointer(name)")},
        {"no password", &alice, nullptr, error_of(OD_ERR_PASSWORD, "<KELT> sec:invalid pointer(pass)")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OdUserIn(od, 1, c.name ? c.name->data() : nullptr, c.password ? c.password->data() : nullptr), -1);
        EXPECT_EQ(error_text(), c.error);
        EXPECT_EQ(std::memcmp(console(), &before, sizeof before), 0);
        OdiSaveErr(nullptr);
    }
    // Nothing of what was typed, nor any digest, reached a log, the error record or its history.
    const std::string secrets[] = {sec::kAlicePw, "not-alices-pw", sec::user_digest("Alice", sec::kAlicePw),
                                   sec::user_digest("Alice", "not-alices-pw"), sec::user_digest("carol", sec::kAlicePw)};
    std::string logs;
    for (const char* f : {"log/error.log", "log/event.log"})
        if (std::filesystem::exists(db().path(f))) logs += kt::read_file(db().path(f));
    // Built with an explicit length, so the search runs over the whole history and does not stop
    // at its first zero byte.
    std::string hist(reinterpret_cast<const char*>(&Od_ErrHist), sizeof Od_ErrHist);
    for (const std::string& s : secrets) {
        EXPECT_EQ(logs.find(s), std::string::npos) << s;
        // Only the first eight characters are looked for, so a secret cut short on its way into
        // the history would still be found: for "not-alices-pw" the search is for "not-alic".
        EXPECT_EQ(hist.find(s.substr(0, 8)), std::string::npos) << s;
        EXPECT_EQ(error_text().find(s.substr(0, 8)), std::string::npos) << s;
    }
}

TEST_F(Users, LogInAndOutRebuildCheckId1AcrossProjects) {
    // Taken before the log-in, so that LoginTime can be checked without knowing the exact second.
    const int32_t t0 = ZQCTime(nullptr);
    std::string name = "alice", pw = sec::kAlicePw;  // other letter case than the table's
    ASSERT_EQ(OdUserIn(od, 2, name.data(), pw.data()), 0) << error_text();
    // The record must hold the table's spelling, not the "alice" that was typed. The explicit
    // length compares just those characters and needs no terminator in the field.
    EXPECT_EQ(std::string(console()->UserName, 5), "Alice");
    EXPECT_EQ(console()->UserNo, 1);
    EXPECT_GE(console()->LoginTime, t0);
    // Group OPER grants type 1 on the first "PLANT1" of the current project only, and W-MAIN.
    EXPECT_EQ(plant_mask("P1", 0, 1) & 3, 1);
    EXPECT_EQ(plant_mask("P1", 1, 1) & 3, 0);
    EXPECT_EQ(plant_mask("P2", 0, 1) & 3, 0);
    EXPECT_EQ(wnd_mask(0) & 1, 1);
    EXPECT_EQ(wnd_mask(1) & 1, 0);

    std::string bob = "BOB", bobpw = sec::kBobPw;
    // BOB logs in on console 1 over Alice, who logged in on console 2, with no log-out between.
    // Both log-ins are checked through the same console record.
    ASSERT_EQ(OdUserIn(od, 1, bob.data(), bobpw.data()), 0) << error_text();
    // ENG: ALL for types 1 and 2 in every project, PLANT2 denied for type 2, every window.
    for (const char* pjt : {"P1", "P2"}) {
        SCOPED_TRACE(pjt);
        EXPECT_EQ(plant_mask(pjt, 0, 1) & 3, 1);
        EXPECT_EQ(plant_mask(pjt, 1, 1) & 3, 1);
        // Type 3 is outside the two types the group grants, so ALL must not spill over into it.
        EXPECT_EQ(plant_mask(pjt, 0, 3) & 3, 0);
    }
    // The two low bits are independent: the grant sets 1 and the denial adds 2, giving 3. A denial
    // therefore does not clear the grant, and code that tests bit 0 alone would miss it.
    EXPECT_EQ(plant_mask("P1", 1, 2) & 3, 3) << "allowed by ALL and denied by name";
    EXPECT_EQ(wnd_mask(2) & 1, 1);

    // Logging out puts the default user, number 4, in BOB's place. The loops below check that the
    // bits BOB's groups had set are cleared again in both projects and for the windows.
    ASSERT_EQ(OdUserOut(od, 1), 0) << error_text();
    EXPECT_EQ(std::string(console()->UserName, 7), "DEFUSER");
    EXPECT_EQ(console()->UserNo, 4);
    for (const char* pjt : {"P1", "P2"})
        for (int i = 0; i < 2; ++i) EXPECT_EQ(plant_mask(pjt, i, 1) & 3, 0) << pjt << i;
    for (int w = 0; w < 3; ++w) EXPECT_EQ(wnd_mask(w) & 1, 0);
}

TEST_F(Users, LogOutWithoutADefaultUserKeepsTheCurrentOne) {
    std::string name = "BOB", pw = sec::kBobPw;
    ASSERT_EQ(OdUserIn(od, 1, name.data(), pw.data()), 0);
    // Ten letters, five written zeros and the literal's own terminator make exactly the 16 bytes
    // copied, so nothing of the former default name remains behind the new one.
    std::memcpy(console()->DefUser, "NOSUCHUSER\0\0\0\0\0", 16);
    EXPECT_EQ(OdUserOut(od, 1), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_USER, "<KELT> sec:invalid def user"));
    EXPECT_EQ(std::string(console()->UserName, 3), "BOB");
}

TEST_F(Users, UserQueries) {
    _OdtUserInf u;
    std::string bob = "bob", carol = "carol", eve = "EVE", empty;
    EXPECT_EQ(OdUserInf(od, 1, bob.data(), &u), 2) << "the user number, not 0";
    EXPECT_EQ(std::string(u.UserName, 3), "BOB");
    EXPECT_EQ(OdUserInf(od, 1, nullptr, &u), 4) << "the console's user";
    // The disabled user is refused here with OD_ERR_USERLIST, whereas log-in reports the same text
    // under OD_ERR_USER.
    EXPECT_EQ(OdUserInf(od, 1, carol.data(), &u), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_USERLIST, "<KELT> sec:UserList.txt"));
    EXPECT_EQ(OdUserInf(od, 1, eve.data(), &u), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_USER, "<KELT> sec:invalid user"));
    // An empty name is not the same as a null one here: null asks for the console's user, empty is
    // an error.
    EXPECT_EQ(OdUserInf(od, 1, empty.data(), &u), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_USER, "<KELT> sec:invalid name"));
    EXPECT_EQ(OdUserInf(od, 1, bob.data(), nullptr), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> sec:invalid pointer(uinf)"));
    // The console still names DEFUSER, but number 2 is BOB's entry. The query has to compare name
    // and number and refuse, not trust either one alone.
    console()->UserNo = 2;  // names disagree
    EXPECT_EQ(OdUserInf(od, 1, nullptr, &u), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_USER, "<KELT> sec:invalid console user"));

    EXPECT_EQ(OdUserNumber(od, 3, &u), 0) << "the disabled user too";
    EXPECT_EQ(std::string(u.UserName, 5), "carol");
    // The numbers just outside the table's users, which run from 1 to 4.
    for (int bad : {0, 5}) {
        EXPECT_EQ(OdUserNumber(od, bad, &u), -1);
        EXPECT_EQ(error_text(), error_of(OD_ERR_USER, "<KELT> sec:invalid name"));
    }
    _OdtConsInf c;
    EXPECT_EQ(OdConsInf(od, 2, &c), 0);
    EXPECT_EQ(std::memcmp(&c, console(), sizeof c), 0);
    EXPECT_EQ(OdConsInf(od, 2, nullptr), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> sec:invalid pointer(cinf)"));
}

TEST_F(Users, AccessIdsAndKeyPositions) {
    struct Case {
        char kind, digit;
        int want;
    };
    // The digit is the ID for kind S, and 8 is added to it for kind U, so U7 gives 8 + 7 = 15. Any
    // other kind, such as X, is refused.
    const Case kCases[] = {{'S', '0', 0}, {'S', '3', 3}, {'S', '7', 7}, {'U', '0', 8}, {'U', '7', 15}, {'X', '1', -1}};
    std::string carol = "carol";
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(1, c.kind) + c.digit);
        user(3)->AcsType = c.kind;
        user(3)->AcsLevel = c.digit;
        // A start value no access ID can have, so an answer of 0 cannot be mistaken for an
        // untouched variable.
        int id = -99;
        EXPECT_EQ(OdGetAcsID(od, 1, carol.data(), &id), c.want < 0 ? -1 : 0) << "the disabled user too";
        if (c.want >= 0) {
            EXPECT_EQ(id, c.want);
        } else {
            EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> sec:invalid accessID"));
        }
    }
    // Null name: the key position, unless it is 1 (then the console user's ID: DEFUSER, S0).
    user(4)->AcsType = 'U';
    // U2 gives 8 + 2 = 10, which is no key position, so the result shows whether the user or the
    // key supplied the ID.
    user(4)->AcsLevel = '2';
    for (int pos : {0, 1, 2, 3}) {
        SCOPED_TRACE(pos);
        // Set through console 1 and used by the ID query on console 2: the key position is shared
        // by both consoles.
        ASSERT_EQ(OdSetKeyPos(od, 1, pos), 0);
        int id = -1;
        EXPECT_EQ(OdGetAcsID(od, 2, nullptr, &id), 0);
        EXPECT_EQ(id, pos == 1 ? 10 : pos);
        EXPECT_EQ(OdGetKeyPos(od, 1, &id), pos);
        EXPECT_EQ(id, pos);
        EXPECT_EQ(OdGetKeyPos(od, 1, nullptr), pos);
    }
    for (int bad : {-1, 4}) {
        EXPECT_EQ(OdSetKeyPos(od, 1, bad), -1);
        EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> sec:invalid key"));
        // The last valid position from the loop above; a refused value must leave it in place.
        EXPECT_EQ(OdGetKeyPos(od, 1, nullptr), 3);
    }
}

// Without a console table the key position and the console record cannot be set or read: each
// says so instead of answering 0 with nothing done (or a stale position).
TEST_F(Users, KeyAndConsoleQueriesFailWithoutAConsoleTable) {
    // A position other than 0 is stored first, so that a stale answer would show up as 2 instead
    // of the expected -1.
    ASSERT_EQ(OdSetKeyPos(od, 1, 2), 0);
    shm3()->ConsoleOff = 0;
    int pos = -7;
    _OdtConsInf c;
    const std::pair<const char*, std::function<int()>> kCalls[] = {
        {"OdSetKeyPos", [&] { return OdSetKeyPos(od, 1, 3); }},
        {"OdGetKeyPos", [&] { return OdGetKeyPos(od, 1, &pos); }},
        {"OdConsInf", [&] { return OdConsInf(od, 1, &c); }},
    };
    for (const auto& [fn, call] : kCalls) {
        SCOPED_TRACE(fn);
        // The three calls expect the same error, so the error is marked before each one; otherwise
        // text left by the previous call could pass for this one's.
        sec::mark_error();
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> sec:invalid DB"));
    }
    EXPECT_EQ(pos, -7) << "nothing is read";
}

TEST_F(Users, EveryConsoleFunctionChecksTheConsoleNumber) {
    _OdtUserInf u;
    _OdtConsInf c;
    _OdtSecACL g;
    _OdtPasswdInf pinf;
    int id;
    std::string name = "BOB", pw = sec::kBobPw;
    // The wrappers bring all results to 0 or -1, because some calls return a user number, group
    // number or key position on success. The order matters too: BOB is logged in before the
    // log-out runs, and OdPasswd sets the password he already has, so the later calls still find
    // it.
    const std::pair<const char*, std::function<int(int)>> kCalls[] = {
        {"OdUserIn", [&](int crt) { return OdUserIn(od, crt, name.data(), pw.data()); }},
        {"OdUserOut", [&](int crt) { return OdUserOut(od, crt); }},
        {"OdUserInf", [&](int crt) { return OdUserInf(od, crt, name.data(), &u) > 0 ? 0 : -1; }},
        {"OdGetAcsID", [&](int crt) { return OdGetAcsID(od, crt, name.data(), &id); }},
        {"OdSetKeyPos", [&](int crt) { return OdSetKeyPos(od, crt, 1); }},
        {"OdGetKeyPos", [&](int crt) { return OdGetKeyPos(od, crt, &id) >= 0 ? 0 : -1; }},
        {"OdConsInf", [&](int crt) { return OdConsInf(od, crt, &c); }},
        {"OdGroupInf", [&](int crt) { return OdGroupInf(od, crt, nullptr, &g) > 0 ? 0 : -1; }},
        {"OdCheckPasswd", [&](int crt) { return OdCheckPasswd(od, crt, name.data(), pw.data()); }},
        {"OdPasswd", [&](int crt) { return OdPasswd(od, crt, name.data(), pw.data()); }},
        {"OdPasswdInf", [&](int crt) { return OdPasswdInf(od, crt, name.data(), &pinf); }},
    };
    for (const auto& [fn, call] : kCalls) {
        SCOPED_TRACE(fn);
        for (int bad : {0, 3, -1}) {
            EXPECT_EQ(call(bad), -1);
            EXPECT_EQ(error_text(), error_of(OD_ERR_CRT, "<KELT> sec:invalid crt"));
        }
        // The same arguments succeed on console 2, which shows that the failures above came from
        // the console number alone.
        EXPECT_EQ(call(2), 0) << error_text();
    }
    EXPECT_EQ(OdCheckPasswdEx(od, 3, name.data(), pw.data()), 1) << "never -1";
}

TEST(SecurityNames, StrnCmp) {
    struct Case {
        const char* a;
        const char* b;
        int n, want;
    };
    // The result is 0 for equal and -1 otherwise, with no ordering. Empty names, a leading blank
    // and bytes above 0x7F fail even against themselves. "abcd" equals "abce" at length 3 because
    // they differ only in the fourth character. '[' and '{' are 0x20 apart, just like the two
    // cases of a letter, so case folding must be limited to letters.
    const Case kCases[] = {
        {"abc", "ABC", 16, 0},   {"abc", "abcd", 16, -1}, {"abcd", "abce", 3, 0}, {"", "", 16, -1},
        {" abc", " abc", 16, -1}, {"\x80x", "\x80x", 16, -1}, {"ab1", "AB1", 16, 0}, {"a[", "a{", 16, -1},
    };
    for (const Case& c : kCases) EXPECT_EQ(OdiStrnCmp(c.a, c.b, c.n), c.want) << c.a << " / " << c.b;
}

// The pattern comparison in both modes, as one table; each mode in a process of its own, since
// "CmpRoutine" is read once per process.
struct CmpCase {
    const char* text;
    const char* pattern;
    int mode1, mode2;
};
// Mode 1 heeds letter case, knows only '*', and accepts it on either side. Mode 2 ignores case,
// takes wildcards from the pattern only, and adds '?', '#' for a digit and bracket sets with '!'
// for negation; a set left unclosed or ending in '-' matches nothing.
const CmpCase kCmpCases[] = {
    {"FIC100", "FIC*", 0, 0},     {"FIC*", "FIC100", 0, -1},    {"fic100", "FIC*", -1, 0},
    {"fic100", "FIC1??", -1, 0},  {"FIC120", "FIC1#0", -1, 0},  {"FIC1A0", "FIC1#0", -1, -1},
    {"B12", "[A-C]*", -1, 0},     {"B12", "[!A-C]*", -1, -1},   {"D12", "[!A-C]*", -1, 0},
    {"B12", "[A-C", -1, -1},      {"B", "[AB-]", -1, -1},       {"FIC100", "FIC100", 0, 0},
    {"FIC100", "FIC10", -1, -1},  {" FIC", " FIC", -1, 0},      {"AB", "[ab]B", -1, 0},
    {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPZ", 0, 0},  // 16 characters count
    {"", "*", -1, 0},
};

KELT_CHILD(cmp_routine_child) {
    const int mode = std::stoi(args.at(0));
    kt::TempDir top;
    kt::write_file(top.path() / "config/zq.ini", "[KELT]\nCmpRoutine = " + std::to_string(mode) + "\n");
    // Must be in place before the first OdiStrCmp, since the mode read then holds for the rest of
    // the process.
    kt::ScopedEnv cfg("ZQ_CONFIG", (top.path() / "config/zq.ini").string().c_str());
    int i = 0;
    for (const CmpCase& c : kCmpCases) {
        ++i;
        int want = mode == 2 ? c.mode2 : c.mode1;
        // Returns the failing case's number counted from 1, because 0 has to mean that all cases
        // passed; the parent subtracts 1 to find the row.
        if (OdiStrCmp(c.text, c.pattern) != want) return i;
    }
    return 0;
}

TEST(SecurityNames, StrCmpInBothModes) {
    for (int mode : {1, 2}) {
        int r = kt::run_child("cmp_routine_child", {std::to_string(mode)}, kt::scaled_ms(30000));
        EXPECT_EQ(r, 0) << "mode " << mode << ": case " << r << " ("
                        << (r > 0 ? std::string(kCmpCases[r - 1].text) + " / " + kCmpCases[r - 1].pattern : "") << ")";
    }
}

TEST(SecurityNames, MemDump) {
    unsigned char data[20];
    // Byte 16 would be 0x40, '@', but is made 'A' (0x41). Byte 17 is 0x41 by the formula, so the
    // second row reads AABC.
    for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>(i == 16 ? 'A' : i + 0x30);
    testing::internal::CaptureStdout();
    OdiMemDump(data, 0x100, 20);
    // A length of 0 prints nothing, not even an offset: the expected output holds just the two
    // rows of the first call, 16 bytes and then 4.
    OdiMemDump(data, 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "     100 : 3031 3233 3435 3637  3839 3a3b 3c3d 3e3f      0123456789:;<=>?\n"
              "     110 : 4141 4243                                     AABC\n")
        << out;
}

}  // namespace
