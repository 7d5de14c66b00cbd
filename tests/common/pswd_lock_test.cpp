// The password-file lock: it excludes holders in other processes and in this one, honours the
// time-out, and is free again after a release or after its holder died.
#include <chrono>
#include <thread>

#include "common_fixture.h"
#include "zqc.h"

namespace {

constexpr uint32_t kWaitTimeout = 258;

// Locks args[0] with a time-out of args[1] ms. Exit 0: got it (and released it); 3: timed out;
// 4: other failure.
KELT_CHILD(pswd_try_lock) {
    ZQCLock lock = 0;
    uint32_t rc = ZQCLockPswd(args.at(0).c_str(), static_cast<uint32_t>(std::stoul(args.at(1))), &lock);
    if (rc == kWaitTimeout) return 3;
    if (rc != 0) return 4;
    return ZQCUnlockPswd(lock) == 0 ? 0 : 4;
}

// Locks args[0], creates the file args[1], then holds the lock until the file args[2] exists
// (exit 0) or, with args[3] == "die", exits at once without releasing it.
KELT_CHILD(pswd_hold_lock) {
    ZQCLock lock = 0;
    if (ZQCLockPswd(args.at(0).c_str(), 5000, &lock) != 0) return 4;
    kt::write_file(args.at(1), "held");
    if (args.size() > 3 && args[3] == "die") return 0;
    for (int i = 0; i < 6000 && !std::filesystem::exists(args.at(2)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ZQCUnlockPswd(lock) == 0 ? 0 : 4;
}

class PswdLock : public ZqTopTest {
protected:
    // The directory as the library passes it: with a trailing separator.
    std::string dir() const { return top() + "/"; }
    bool wait_for(const std::filesystem::path& p) const {
        for (uint32_t i = 0; i < kt::scaled_ms(10000) / 10; ++i) {
            if (std::filesystem::exists(p)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(PswdLock, SecondHolderInTheSameProcessWaitsForRelease) {
    ZQCLock first = 0, second = 0;
    ASSERT_EQ(ZQCLockPswd(dir().c_str(), 1000, &first), 0u);
    EXPECT_NE(first, 0u);
    auto start = std::chrono::steady_clock::now();
    // The same lock file, named without the trailing separator.
    EXPECT_EQ(ZQCLockPswd(top().c_str(), 100, &second), kWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50)) << "gave up early";
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(ZQCUnlockPswd(first), 0u);
    ASSERT_EQ(ZQCLockPswd(dir().c_str(), 0, &second), 0u);
    EXPECT_EQ(ZQCUnlockPswd(second), 0u);
}

TEST_F(PswdLock, WaiterGetsTheLockWhenTheHolderReleasesIt) {
    ZQCLock held = 0;
    ASSERT_EQ(ZQCLockPswd(dir().c_str(), 1000, &held), 0u);
    uint32_t waiter_rc = 1;
    std::thread waiter([&] {
        ZQCLock mine = 0;
        waiter_rc = ZQCLockPswd(dir().c_str(), kt::scaled_ms(10000), &mine);
        if (waiter_rc == 0) ZQCUnlockPswd(mine);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ZQCUnlockPswd(held), 0u);
    waiter.join();
    EXPECT_EQ(waiter_rc, 0u);
}

TEST_F(PswdLock, ExcludesAnotherProcessUntilReleased) {
    // This process holds it: another one times out, and gets it after the release.
    ZQCLock held = 0;
    ASSERT_EQ(ZQCLockPswd(dir().c_str(), 1000, &held), 0u);
    EXPECT_EQ(kt::run_child("pswd_try_lock", {dir(), "200"}), 3);
    EXPECT_EQ(ZQCUnlockPswd(held), 0u);
    EXPECT_EQ(kt::run_child("pswd_try_lock", {dir(), "200"}), 0);
}

TEST_F(PswdLock, AnotherProcessHoldsItUntilItReleases) {
    const std::string held = (top_path() / "held").string(), release = (top_path() / "release").string();
    kt::Child holder("pswd_hold_lock", {dir(), held, release});
    ASSERT_TRUE(wait_for(held));
    ZQCLock lock = 0;
    EXPECT_EQ(ZQCLockPswd(dir().c_str(), 100, &lock), kWaitTimeout);
    kt::write_file(release, "");
    ASSERT_EQ(ZQCLockPswd(dir().c_str(), kt::scaled_ms(10000), &lock), 0u);
    EXPECT_EQ(ZQCUnlockPswd(lock), 0u);
    EXPECT_EQ(holder.wait(kt::scaled_ms(10000)), 0);
}

TEST_F(PswdLock, DyingHolderLeavesItFree) {
    const std::string held = (top_path() / "held").string();
    EXPECT_EQ(kt::run_child("pswd_hold_lock", {dir(), held, "-", "die"}), 0);
    ZQCLock lock = 0;
    ASSERT_EQ(ZQCLockPswd(dir().c_str(), 0, &lock), 0u);
    EXPECT_EQ(ZQCUnlockPswd(lock), 0u);
}

TEST_F(PswdLock, BadArgumentsFailAtOnce) {
    ZQCLock lock = 0;
    const std::string missing = (top_path() / "no" / "such" / "dir").string();
    uint32_t rc = ZQCLockPswd(missing.c_str(), 5000, &lock);
    EXPECT_NE(rc, 0u);
    EXPECT_NE(rc, kWaitTimeout) << "a missing directory is not a busy lock";
    EXPECT_NE(ZQCLockPswd("", 0, &lock), 0u);
    EXPECT_NE(ZQCLockPswd(dir().c_str(), 0, nullptr), 0u);
    EXPECT_NE(ZQCUnlockPswd(0), 0u);
    ASSERT_EQ(ZQCLockPswd(dir().c_str(), 0, &lock), 0u);
    EXPECT_EQ(ZQCUnlockPswd(lock), 0u);
    EXPECT_NE(ZQCUnlockPswd(lock), 0u) << "a released lock's handle is stale";
}

}  // namespace
