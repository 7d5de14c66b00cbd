// The digest and whole-file replacement of the OS layer, on both backends: MD5 against the test
// vectors of RFC 1321, and a replacement that, failed at any of its steps, leaves the old file
// exactly as it was and nothing beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

std::string hex(const uint8_t* d, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kHex[d[i] >> 4]);
        s.push_back(kHex[d[i] & 15]);
    }
    return s;
}

TEST(PlatformDigest, Rfc1321TestSuite) {
    SCOPED_TRACE(plat::backend_name());
    struct Case {
        const char* text;
        const char* md5;
    };
    const Case kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        uint8_t out[16] = {};
        ASSERT_TRUE(plat::md5(c.text, std::strlen(c.text), out)) << plat::last_error();
        EXPECT_EQ(hex(out, 16), c.md5);
    }
}

// SHA-256 against the FIPS 180-4 examples (and the empty message, which must not be refused).
TEST(PlatformDigest, Sha256Examples) {
    SCOPED_TRACE(plat::backend_name());
    struct Case {
        std::string text;
        const char* sha256;
    };
    const Case kCases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        uint8_t out[32] = {};
        ASSERT_TRUE(plat::sha256(c.text.data(), c.text.size(), out)) << plat::last_error();
        EXPECT_EQ(hex(out, 32), c.sha256);
    }
    uint8_t out[32] = {};
    plat::fail_nth_call(1, 1117);
    EXPECT_FALSE(plat::sha256("abc", 3, out));
    plat::fail_nth_call(0, 0);
    EXPECT_EQ(plat::last_error(), 1117u);
}

TEST(PlatformDigest, FailsCleanlyWhenTheCallIsFailed) {
    uint8_t out[16] = {};
    plat::fail_nth_call(1, 1117);
    EXPECT_FALSE(plat::md5("abc", 3, out));
    plat::fail_nth_call(0, 0);
    EXPECT_EQ(plat::last_error(), 1117u);
}

// Every file in a directory, by name.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PlatformFileReplace, ReplacesTheWholeFile) {
    kt::TempDir dir;
    fs::path p = dir.path() / "pw.txt";
    kt::write_file(p, "old contents that are longer than the new ones\r\n");
    const std::string fresh = "new\r\n#!digits";
    ASSERT_TRUE(plat::file_replace(p.string().c_str(), fresh.data(), fresh.size())) << plat::last_error();
    EXPECT_EQ(kt::read_file(p), fresh);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"pw.txt"});
    // A file that did not exist yet is made.
    fs::path q = dir.path() / "new.txt";
    ASSERT_TRUE(plat::file_replace(q.string().c_str(), "x", 1));
    EXPECT_EQ(kt::read_file(q), "x");
}

TEST(PlatformFileReplace, AFailureAtAnyStepLeavesTheOldFile) {
    kt::TempDir dir;
    fs::path p = dir.path() / "pw.txt";
    const std::string old = "user:digest:1\r\n#!old";
    const std::string fresh(200000, 'n');  // several writes on the way
    bool failed_once = false;
    for (uint32_t n = 1; n < 64; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        kt::write_file(p, old);
        plat::fail_nth_call(n, 112);
        bool ok = plat::file_replace(p.string().c_str(), fresh.data(), fresh.size());
        plat::fail_nth_call(0, 0);
        if (ok) {
            // Past the last step: the call went through whole.
            EXPECT_EQ(kt::read_file(p), fresh);
            EXPECT_TRUE(failed_once);
            break;
        }
        failed_once = true;
        EXPECT_EQ(plat::last_error(), 112u);
        EXPECT_EQ(kt::read_file(p), old);
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"pw.txt"});
    }
}

// The content a replace loop writes for serial n: the number on the first line, then enough
// to need several writes.
std::string replace_content(long n) { return std::to_string(n) + "\n" + std::string(20000, 'p'); }

// Replaces the file args[0] with serials from args[1] on, appending each serial to args[2] once
// its replace is done, until it is killed.
KELT_CHILD(child_replace_loop) {
    const std::string path = args.at(0), report = args.at(2);
    for (long n = std::stol(args.at(1));; ++n) {
        const std::string c = replace_content(n);
        if (!plat::file_replace(path.c_str(), c.data(), c.size())) return 2;
        const std::string line = std::to_string(n) + "\n";
        if (!plat::file_append(report.c_str(), line.data(), line.size())) return 3;
    }
}

// Writers killed at any point of their replaces: what is left is the file alone, whole, and at
// least as new as the last replace a writer had reported done.
TEST(PlatformFileReplace, KilledWritersLeaveNothingBehindAndLoseNoCommittedChange) {
    kt::TempDir dir, reports;
    const fs::path p = dir.path() / "SYPSW.odb";
    kt::write_file(p, replace_content(0));
    long next = 1;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path report = reports.path() / ("r" + std::to_string(round));
        kt::Child writer("child_replace_loop", {p.string(), std::to_string(next), report.string()});
        // Let it finish a few replaces (how many changes where the kill lands), then kill it.
        const size_t wanted = 1 + round % 5;
        const uint64_t until = plat::tick_ms() + kt::scaled_ms(60000);
        auto reported = [&] {
            if (!fs::exists(report)) return size_t{0};
            const std::string r = kt::read_file(report);
            return static_cast<size_t>(std::count(r.begin(), r.end(), '\n'));
        };
        while (reported() < wanted && plat::tick_ms() < until) plat::sleep_ms(5);
        ASSERT_GE(reported(), wanted) << "the writer did not get going";
        EXPECT_EQ(writer.wait(1), -1) << "the writer ended by itself";
        const std::string r = kt::read_file(report);
        const std::string last = r.substr(r.rfind('\n', r.size() - 2) == std::string::npos ? 0 : r.rfind('\n', r.size() - 2) + 1);
        const long done = std::stol(last);
        const std::string now = kt::read_file(p);
        const long at = std::stol(now);
        EXPECT_EQ(now, replace_content(at)) << "a whole file";
        EXPECT_GE(at, done) << "a committed change was lost";
        next = at + 2;
    }
    // The next writer clears whatever a killed one left.
    const std::string last = replace_content(next);
    ASSERT_TRUE(plat::file_replace(p.string().c_str(), last.data(), last.size())) << plat::last_error();
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"SYPSW.odb"});
}

TEST(PlatformFileReplace, MissingDirectoryFails) {
    kt::TempDir dir;
    fs::path p = dir.path() / "nowhere" / "pw.txt";
    EXPECT_FALSE(plat::file_replace(p.string().c_str(), "x", 1));
    EXPECT_EQ(plat::last_error(), uint32_t{plat::kErrPathNotFound});
}

}  // namespace
