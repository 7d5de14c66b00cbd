// The password file: digests in swapped hex, the closing digest line and what breaks it, the
// checks and changes of user lines, and a rewrite that fails part-way leaving the old file.
#include <algorithm>
#include <atomic>
#include <thread>
#include <regex>

#include "security_db.h"

namespace {

using sec::error_of;
using sec::last_error;
using sec::error_text;
using sec::SecurityTest;

// Fills the buffer with 0x7f and makes it four bytes longer than len, so a caller can see both
// what the digest routine wrote and whether it wrote past len. The text is copied because the
// routine takes a non-const pointer.
std::string password_digest(int mode, const std::string& text, int len) {
    std::string out(static_cast<size_t>(len) + 4, '\x7f');
    std::string in = text;
    EXPECT_EQ(OdiGetPassword(mode, reinterpret_cast<unsigned char*>(in.data()), reinterpret_cast<unsigned char*>(out.data()), len), 0);
    return out;
}

// The expected strings are derived from the standard's own notation, so the test depends on no
// second implementation of the digest.
TEST(PasswordDigest, SwappedHexOfTheRfc1321Vectors) {
    struct Case {
        const char* text;
        const char* md5;  // as RFC 1321 prints it, high digit first
    };
    const Case kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string want = c.md5;
        // Swaps the two digits of each byte: "90 01 50 98" becomes "09 10 05 89". The text always
        // has 32 digits, so i + 1 stays inside it.
        for (size_t i = 0; i < want.size(); i += 2) std::swap(want[i], want[i + 1]);
        std::string got = password_digest(2, c.text, 32);
        EXPECT_EQ(got.substr(0, 32), want);
        EXPECT_EQ(got.substr(32), "\x7f\x7f\x7f\x7f") << "no terminator is added";
    }
    // The digest of "abc" begins with the byte 0x90: low digit first.
    EXPECT_EQ(password_digest(2, "abc", 32).substr(0, 2), "09");
}

// In mode 2, len counts hex digits, in mode 1 raw bytes. A len of 0 and a text over 1024
// characters are refused with -1.
TEST(PasswordDigest, LengthsAndRawMode) {
    // Eight digits cover the first four digest bytes, 90 01 50 98, each written low digit first.
    std::string eight = password_digest(2, "abc", 8);
    EXPECT_EQ(eight.substr(0, 8), "09100589");
    std::string raw = password_digest(1, "abc", 20);
    const uint8_t kAbc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(std::memcmp(raw.data(), kAbc, 16), 0);
    // Twenty bytes were asked for and the digest has 16. The helper had filled the buffer with
    // 0x7f, so zeros here can only come from the routine itself.
    EXPECT_EQ(raw.substr(16, 4), std::string(4, '\0')) << "the rest of len is cleared";
    unsigned char out[40] = {};
    unsigned char text[] = "abc";
    EXPECT_EQ(OdiGetPassword(2, text, out, 0), -1);
    // The two sides of the length limit: 1025 characters are refused, 1024 are still accepted.
    std::string longer(1025, 'x');
    EXPECT_EQ(OdiGetPassword(2, reinterpret_cast<unsigned char*>(longer.data()), out, 32), -1);
    std::string limit(1024, 'x');
    EXPECT_EQ(OdiGetPassword(2, reinterpret_cast<unsigned char*>(limit.data()), out, 32), 0);
}

// Works on the station's real password file. The two helpers hand the path over in a local string
// because the routines take a pointer to writable characters.
class PasswordFile : public SecurityTest {
protected:
    void SetUp() override { open(); }
    int check_md5() {
        std::string p = pw_path().string();
        return OdiCheckMD5(p.data());
    }
    int set_md5() {
        std::string p = pw_path().string();
        return OdiSetMD5(p.data());
    }
};

// The digest covers the lines that do not begin with "#", empty ones included, and takes CR LF and
// LF as the same line end. Reading stops at the first digest line, which alone decides whether the
// file is valid.
TEST_F(PasswordFile, DigestLineDetectsEveryChangeThatMatters) {
    const std::string good = sec::default_password_file();
    // Split at the last "#!": body keeps the line end of its last user line, and digest_line is
    // the seal alone, so the cases can put text before, between or after them.
    const std::string body = good.substr(0, good.rfind("#!"));
    const std::string digest_line = good.substr(good.rfind("#!"));
    std::string one_byte = good;
    // "Alice:" has six characters, so + 7 is the second digit of the digest. Flipping the lowest
    // bit changes the character whatever it was and leaves the length alone.
    one_byte[one_byte.find("Alice:") + 7] ^= 1;  // a digit of Alice's digest
    std::string lf_only = std::regex_replace(good, std::regex("\r\n"), "\n");
    std::string short_digest = good.substr(0, good.size() - 1);
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const Case kCases[] = {
        {"as sealed", good, true},
        {"a byte changed in a user line", one_byte, false},
        {"a user line added", body + sec::user_line("EVE", "x", 1) + digest_line, false},
        {"an empty line added", "\r\n" + good, false},
        {"a comment added", "# note\r\n" + good, true},
        {"a comment changed", std::regex_replace(good, std::regex("# station users"), "# other words"), true},
        {"line ends changed to LF", lf_only, true},
        {"digest line removed", body, false},
        // Nothing reads past the first digest line, so what follows it changes nothing.
        {"digest line doubled on its line", good + digest_line, true},
        {"digest line doubled on a line of its own", good + "\r\n" + digest_line, true},
        {"text after the digest line", good + "\r\nEVE:x:1\r\n", true},
        {"a wrong digest line after the right one", good + "\r\n#!" + std::string(32, '0'), true},
        {"the right digest line after a wrong one", body + "#!" + std::string(32, '0') + "\r\n" + digest_line, false},
        {"a line end after the digest line", good + "\r\n", true},
        {"digest of 31 digits", short_digest, false},
        {"empty file", "", false},
    };
    // Each case writes the whole file anew, so no case depends on the one before it.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        set_pw_file(c.text);
        if (c.valid) {
            EXPECT_EQ(check_md5(), 0) << error_text();
        } else {
            EXPECT_EQ(check_md5(), -1);
            // A missing, short or wrong digest line and an empty file all give the same error; the
            // caller is not told which it was.
            EXPECT_EQ(error_text(), error_of(OD_ERR_PWFILE, "<KELT> sec: invalid password file"));
        }
    }
    // A file that cannot be opened is told apart from a bad one: OD_ERR_PASSWORD here,
    // OD_ERR_PWFILE above.
    std::filesystem::remove(pw_path());
    EXPECT_EQ(check_md5(), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PASSWORD, "<KELT> sec: fopen(password file)"));
}

TEST_F(PasswordFile, SealingWritesOneDigestLineAtTheEnd) {
    const std::string good = sec::default_password_file();
    const std::string body = good.substr(0, good.rfind("#!"));
    // Unsealed, with text after an old digest line and LF-only line ends.
    set_pw_file(std::regex_replace(body, std::regex("\r\n"), "\n") + "#!0123\nEVE:x:1\n");
    ASSERT_EQ(set_md5(), 0) << error_text();
    const std::string once = pw_file();
    // Equality with the default file shows three things at once: the old "#!0123" line is
    // replaced, the EVE line behind it is dropped, and LF ends become CR LF.
    EXPECT_EQ(once, good) << "CR LF lines, the digest line last without a line end";
    EXPECT_EQ(check_md5(), 0);
    // Sealing a sealed file must change nothing: the old digest line is neither hashed nor kept
    // beside the new one.
    ASSERT_EQ(set_md5(), 0);
    EXPECT_EQ(pw_file(), once);
}

TEST_F(PasswordFile, TextAfterTheSealIsIgnoredByEveryReaderAndDroppedByTheNextRewrite) {
    const std::string good = sec::default_password_file();
    // A line that would let EVE in, were it read, and a second seal.
    const std::string tail = "\r\nEVE:" + sec::user_digest("EVE", "eve-pw") + ":1\r\n" + good.substr(good.rfind("#!"));
    set_pw_file(good + tail);
    const std::filesystem::path events = db().path("log/event.log");
    // The log may not exist yet. What it holds now is remembered so that only text appended by the
    // check below is searched for the message.
    const std::string before = std::filesystem::exists(events) ? kt::read_file(events) : std::string();
    EXPECT_EQ(check_md5(), 0) << error_text();
    const std::string after = kt::read_file(events);
    EXPECT_NE(after.substr(before.size()).find("text after the password file's seal ignored"), std::string::npos);
    EXPECT_EQ(OdiCheckUserPasswd("Alice", sec::kAlicePw), 0) << error_text();
    EXPECT_EQ(OdiCheckUserPasswd("EVE", "eve-pw"), -1);
    // The password does match EVE's digest in the tail, so "invalid name" rather than "invalid
    // password" shows that her line was not even looked at.
    EXPECT_EQ(error_text(), error_of(OD_ERR_USER, "<KELT> sec:invalid name"));
    ASSERT_EQ(set_md5(), 0) << error_text();
    EXPECT_EQ(pw_file(), good);
    // The sealing above has removed the tail, so it is put back to show that a password change
    // drops it as well.
    set_pw_file(good + tail);
    ASSERT_EQ(OdiSetUserPasswd("BOB", "bobs-new"), 0) << error_text();
    EXPECT_EQ(pw_file().find("EVE"), std::string::npos);
    EXPECT_EQ(OdiCheckUserPasswd("BOB", "bobs-new"), 0);
}

TEST_F(PasswordFile, LongLinesAreJudgedInPiecesOf255) {
    // A comment of 300 characters: its second piece does not begin with "#" and is hashed.
    const std::string comment = "#" + std::string(299, 'c') + "\r\n";
    const std::string body = comment + sec::user_line("Alice", sec::kAlicePw, 1000);
    // The comment line is "#" and 299 letters. The first piece of 255 takes "#" and 254 of them
    // and is skipped; the remaining 299 - 254 = 45 letters are hashed like a user line. The key
    // goes first and line ends count as LF.
    std::string hashed_form = std::string(OD_DIGEST_KEY_DEFAULT) + std::string(45, 'c') + "\n" +
                              "Alice:" + sec::user_digest("Alice", sec::kAlicePw) + ":1000\n";
    set_pw_file(body + "#!" + sec::swapped_md5(hashed_form));
    EXPECT_EQ(check_md5(), 0) << error_text();
    set_pw_file(sec::sealed(body));  // sealed as if the whole comment were skipped
    EXPECT_EQ(check_md5(), -1);
}

TEST_F(PasswordFile, CheckingPasswords) {
    // Two lines for Alice, a line beginning with a blank that names no user, and a name of 20
    // letters, of which the first 16 are compared.
    set_pw_file(sec::sealed(sec::user_line("Alice", sec::kAlicePw, 1000) + sec::user_line("Alice", "second", 1001) +
                            " leading blank line\r\n" + sec::user_line("ABCDEFGHIJKLMNOPQRST", "long", 5) +
                            sec::user_line("BOB", sec::kBobPw, 2000)));
    struct Case {
        const char* name;
        std::string password;
        int want;
        std::string error;
    };
    // "bob" finds BOB's line, since names match in any case, but the digest is made with the name
    // as passed and so differs. A password may have at most 1007 characters; 1008 is refused for
    // its length.
    const Case kCases[] = {
        {"Alice", sec::kAlicePw, 0, ""},
        {"Alice", "second", -1, error_of(OD_ERR_PASSWORD, "<KELT> sec:invalid password")},  // the first line decides
        {"Alice", "", -1, error_of(OD_ERR_PASSWORD, "<KELT> sec:invalid password")},
        {"BOB", sec::kBobPw, 0, ""},
        {"bob", sec::kBobPw, -1, error_of(OD_ERR_PASSWORD, "<KELT> sec:invalid password")},  // digest of "bob"
        {"ABCDEFGHIJKLMNOPZZZZ", "long", 0, ""},  // 16 characters count
        {"EVE", "x", -1, error_of(OD_ERR_USER, "<KELT> sec:invalid name")},
        {"Alice", std::string(1008, 'p'), -1, error_of(OD_ERR_PASSWORD, "<KELT> sec:passwd len")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Overwrites the last error, so a message left by the case before cannot pass for this
        // one's.
        sec::mark_error();
        EXPECT_EQ(OdiCheckUserPasswd(c.name, c.password.c_str()), c.want);
        if (c.want != 0) {
            EXPECT_EQ(error_text(), c.error);
        }
    }
}

TEST_F(PasswordFile, ChangingPasswords) {
    // Holds one of each kind of line a rewrite must treat differently: a comment, an empty line, a
    // line starting with a blank, another user, and the same name in other letters.
    set_pw_file(sec::sealed("# keep me\r\n" + sec::user_line("Alice", "old", 1000) + "\r\n blank start\r\n" +
                            sec::user_line("BOB", sec::kBobPw, 2000) + sec::user_line("ALICE", "older", 900)));
    // The longest password accepted; the failure table below tries one character more.
    const std::string pw1007(1007, 'q');
    ASSERT_EQ(OdiSetUserPasswd("Alice", pw1007.c_str()), 0) << error_text();
    const std::string text = pw_file();
    EXPECT_EQ(OdiCheckMD5(pw_path().string().data()), 0) << "re-sealed";
    EXPECT_EQ(text.find("\r\n\r\n"), std::string::npos) << "empty lines go";
    EXPECT_EQ(text.find(" blank start"), std::string::npos) << "other lines go";
    EXPECT_EQ(text.rfind("# keep me\r\n", 0), 0u) << "comments stay in place";
    // Both lines of the name (in any case) get the new digest of the name as passed.
    std::regex alice_line("(Alice|ALICE):" + sec::user_digest("Alice", pw1007) + ":[0-9]+\r\n");
    // Two matches mean that both the Alice and the ALICE line were rewritten, whatever their new
    // times are.
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), alice_line), std::sregex_iterator()), 2) << text;
    EXPECT_EQ(OdiCheckUserPasswd("Alice", pw1007.c_str()), 0) << error_text();
    EXPECT_EQ(OdiCheckUserPasswd("BOB", sec::kBobPw), 0) << "other users keep theirs";
    _OdtPasswdInf inf;
    ASSERT_EQ(OdiGetPasswdInf("Alice", &inf), 0);
    EXPECT_EQ(std::string(inf.UserName, 5), "Alice");
    // The exact moment of the change is unknown, so only a lower bound with some slack is tested.
    // The old time, 1000, would fail it.
    EXPECT_GE(inf.PasswdTime, ZQCTime(nullptr) - 60);
    ASSERT_EQ(OdiGetPasswdInf("BOB", &inf), 0);
    EXPECT_EQ(inf.PasswdTime, 2000);

    const std::string before = pw_file();
    struct Case {
        const char* name;
        std::string password;
        std::string error;
    };
    const Case kFailures[] = {
        {"EVE", "x", error_of(OD_ERR_USER, "<KELT> sec:invalid name")},
        {"Alice", std::string(1008, 'q'), error_of(OD_ERR_PASSWORD, "<KELT> passwd len")},
    };
    for (const Case& c : kFailures) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OdiSetUserPasswd(c.name, c.password.c_str()), -1);
        EXPECT_EQ(error_text(), c.error);
        EXPECT_EQ(pw_file(), before) << "the file is left as it was";
    }
    // The failures above left an error behind; the marker shows that this call records none of its
    // own.
    sec::mark_error();
    EXPECT_EQ(OdiGetPasswdInf("EVE", &inf), -1);
    EXPECT_EQ(last_error().Code, 0xDEADBEEFu) << "no line: nothing recorded";
}

TEST_F(PasswordFile, AnUnsealedFileBlocksEveryRoutine) {
    set_pw_file(sec::user_line("Alice", sec::kAlicePw, 1000));
    _OdtPasswdInf inf;
    EXPECT_EQ(OdiCheckUserPasswd("Alice", sec::kAlicePw), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PWFILE, "<KELT> sec: invalid password file"));
    EXPECT_EQ(OdiSetUserPasswd("Alice", "new"), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PWFILE, "<KELT> sec: invalid password file"));
    EXPECT_EQ(OdiGetPasswdInf("Alice", &inf), -1);
    // A rewrite would have sealed the file and so made an unverified one valid. The refused change
    // must therefore leave it byte for byte.
    EXPECT_EQ(pw_file(), sec::user_line("Alice", sec::kAlicePw, 1000));
}

TEST_F(PasswordFile, ARewriteFailingPartWayLeavesTheOldFile) {
    const std::string before = pw_file();
    bool changed = false;
    // Makes the first platform call fail, then the second, and so on, until a change succeeds.
    // Each earlier n is a failure that had to leave the old file whole; the bound of 200 only ends
    // the loop if no change ever succeeds.
    for (uint32_t n = 1; n < 200 && !changed; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        plat::fail_nth_call(n, 112);
        int r = OdiSetUserPasswd("BOB", "new-password");
        // Disarmed before anything is checked, so that the checks do not run into the failure
        // themselves.
        plat::fail_nth_call(0, 0);
        if (r == 0) {
            changed = true;
            break;
        }
        EXPECT_NE(last_error().Code, 0u);
        ASSERT_EQ(pw_file(), before);
        EXPECT_EQ(OdiCheckUserPasswd("BOB", sec::kBobPw), 0);
        int strays = 0;
        // Counts temporary copies by their prefix. Its final dot keeps a file named just SYPSW.odb
        // out of the count.
        for (const auto& e : std::filesystem::directory_iterator(pw_path().parent_path()))
            if (e.path().filename().string().rfind("SYPSW.odb.", 0) == 0) ++strays;
        EXPECT_EQ(strays, 0);
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(OdiCheckUserPasswd("BOB", "new-password"), 0);
}

TEST_F(PasswordFile, TheDigestKeyIsASetting) {
    // Another key: files sealed with it are good, the default's are not.
    sec::set_kelt_value(db(), "PswdDigestKey", "OTHERSTATION");
    // The file is untouched and its seal was good under the default key. The key is part of what
    // is hashed, so changing the setting alone makes the seal wrong.
    EXPECT_EQ(check_md5(), -1);
    const std::string good = sec::default_password_file();
    set_pw_file(sec::sealed(good.substr(0, good.rfind("#!")), "OTHERSTATION"));
    EXPECT_EQ(check_md5(), 0) << error_text();
    sec::set_kelt_value(db(), "PswdDigestKey", "short");
    EXPECT_EQ(check_md5(), -1);
    // A key of the wrong length is reported as a bad setting, not as a bad file: "short" has 5
    // letters, "OTHERSTATION" the required 12.
    EXPECT_EQ(error_text(), error_of(OD_ERR_PASSWORD, "<KELT> sec: PswdDigestKey not 12 letters"));
}

// Resealing reads, changes and writes back the file: a password changed meanwhile must not be
// written back as it was, so the rewrite waits for the password mutex like every other.
TEST_F(PasswordFile, SealingWaitsForThePasswordMutexAndKeepsAChangeMadeMeanwhile) {
    plat::Handle m = plat::mutex_open(OD_PASSWD_MUTEX);
    ASSERT_NE(m, 0u);
    ASSERT_EQ(plat::wait_one(m, plat::kInfinite), plat::kWaitObject0);
    std::atomic<bool> done{false};
    // Starts at 1, which is neither success (0) nor failure (-1), so a result never stored cannot
    // pass for success.
    std::atomic<int> result{1};
    // Sealing needs its own thread: this one owns the mutex and must stay free to change the file
    // while the sealer waits.
    std::thread sealer([&] {
        result = set_md5();
        done = true;
    });
    // Held here: the rewrite must not go ahead (given time to, were it not waiting).
    for (int i = 0; i < 50 && !done; ++i) plat::sleep_ms(20);
    EXPECT_FALSE(done) << "the file was rewritten while another process held the password mutex";
    // The change that the holder makes.
    const std::string good = sec::default_password_file();
    const std::string changed = sec::sealed(good.substr(0, good.rfind("#!")) + sec::user_line("EVE", "eve-pw", 9));
    set_pw_file(changed);
    // Released only after the changed file is written. Released earlier, the sealer could read the
    // old text and the test would prove nothing.
    plat::mutex_release(m);
    sealer.join();
    plat::close_handle(m);
    EXPECT_EQ(result, 0) << error_text();
    // Resealing a correctly sealed file gives the same bytes, so equality means the sealer read
    // the file after the change. Had it read before waiting, EVE's line would be gone.
    EXPECT_EQ(pw_file(), changed) << "the change made meanwhile is kept";
}

class NoMutex : public SecurityTest {
protected:
    void SetUp() override { open(); }
};

TEST_F(NoMutex, EveryRoutineNeedsTheMutex) {
    // Under another object prefix the equalizer's mutex is not there.
    kt::ScopedEnv other("ZQ_IPC_PREFIX", kt::unique_prefix().c_str());
    _OdtPasswdInf inf;
    // The password is right and the file is sealed, so the missing mutex is the sole reason for
    // the refusal.
    EXPECT_EQ(OdiCheckUserPasswd("Alice", sec::kAlicePw), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PASSWORD, "<KELT> OpenMutex"));
    EXPECT_EQ(OdiSetUserPasswd("Alice", "x"), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PASSWORD, "<KELT> OpenMutex"));
    EXPECT_EQ(OdiGetPasswdInf("Alice", &inf), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PASSWORD, "<KELT> OpenMutex"));
    // Sealing a file where nothing is published (a tool preparing a station): nobody else can
    // be changing it, so no mutex is needed.
    std::string p = pw_path().string();
    EXPECT_EQ(OdiSetMD5(p.data()), 0) << error_text();
}

}  // namespace
