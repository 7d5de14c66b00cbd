// The station's two named mutexes against holders that die or stall: a log-in, a tag search and a
// new process that wait behind a dead holder all go on once it has been found dead; a living
// holder is never robbed, but its waiter says in the event log who keeps it waiting.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "search.h"
#include "security_db.h"

namespace {

using sec::SecurityTest;

struct Lock {
    const char* what;
    const char* name;
    int entry;
};
const Lock kLocks[] = {
    {"password", OD_PASSWD_MUTEX, kOdPasswdMutexEntry},
    {"table", OD_SHMMNG_MUTEX, kOdTableMutexEntry},
};

const Lock& lock_named(const std::string& what) {
    for (const Lock& l : kLocks)
        if (what == l.what) return l;
    std::abort();
}

// Takes mutex args[0] as the library does, says so with its process id in file args[1], waits
// for file args[2] and then either dies holding it (args[3] "die") or releases it.
KELT_CHILD(hold_station_mutex) {
    OdiLibraryAttach(nullptr, false);
    if (!OdOpen(nullptr, 15)) return 2;
    const Lock& l = lock_named(args.at(0));
    plat::Handle m = plat::mutex_open(l.name);
    // "unrecorded": taken without its record, as by a holder that dies between the two.
    const bool recorded = args.at(3) != "unrecorded";
    if (!m) return 3;
    if (recorded ? od_mutex_take(m, l.entry, l.name, plat::kInfinite, nullptr) != OdLockWait::Taken
                 : plat::wait_one(m, plat::kInfinite) != plat::kWaitObject0)
        return 3;
    kt::write_file(args.at(1), std::to_string(plat::process_id()));
    for (int i = 0; i < 12000 && !std::filesystem::exists(args.at(2)); ++i) plat::sleep_ms(5);
    if (args.at(3) != "release") std::_Exit(0);
    if (!od_mutex_give(m, l.entry)) return 4;
    KeltClose(od);
    return 0;
}

KELT_CHILD(log_in) {
    OdiLibraryAttach(nullptr, false);
    if (!OdOpen(nullptr, 15)) return 2;
    std::string name = "Alice", pw = sec::kAlicePw;
    if (OdUserIn(od, 1, name.data(), pw.data()) != 0) return 3;
    KeltClose(od);
    return 0;
}

// A search and its release; whether the tag is found does not matter, only that it answers.
KELT_CHILD(search_tag) {
    OdiLibraryAttach(nullptr, false);
    if (!OdOpen(nullptr, 15)) return 2;
    _OdtTagPlant tp{};
    std::strcpy(tp.TagName, "FIC100");
    OdiSearchTags(&tp);
    if (OdiSemFree() != 0) return 3;
    KeltClose(od);
    return 0;
}

KELT_CHILD(open_database) {
    OdiLibraryAttach(nullptr, false);
    if (!OdOpen(nullptr, 15)) return 2;
    KeltClose(od);
    return 0;
}

class LockHolders : public SecurityTest {
protected:
    void SetUp() override {
        open();
        // Looks at holders often, so a dead one is found in a fraction of the test's bounds.
        sec::set_kelt_value(db(), "SemCheckMs", "20");
        sec::set_kelt_value(db(), "LockReportMs", "100");
        KeltClose(od);
        ASSERT_EQ(OdOpen(nullptr, 15), od);
    }
    // Starts the holder and returns its process id once it holds the lock.
    std::string start_holder(const Lock& l, const char* end, std::unique_ptr<kt::Child>* child) {
        held_ = db().path(std::string("held-") + l.what);
        go_ = db().path(std::string("go-") + l.what);
        *child = std::make_unique<kt::Child>("hold_station_mutex", std::vector<std::string>{l.what, held_.string(), go_.string(), end});
        EXPECT_TRUE(ft::eventually([&] { return !kt::read_file(held_).empty(); }, 30000));
        return kt::read_file(held_);
    }
    void let_go() { kt::write_file(go_, "go"); }

    std::filesystem::path held_, go_;
};

TEST_F(LockHolders, WaitersBehindADeadHolderAllAnswer) {
    struct Case {
        const Lock& lock;
    };
    // A log-in waits for the password mutex (and must not hold up the search meanwhile), a new
    // process reads the manager table under its mutex, and so does the equalizer's reload.
    const char* const kWaiters[] = {"log_in", "search_tag", "open_database"};
    for (const Lock& lock : kLocks) {
        SCOPED_TRACE(lock.what);
        std::unique_ptr<kt::Child> victim;
        const std::string pid = start_holder(lock, "die", &victim);
        ASSERT_FALSE(pid.empty());
        std::vector<std::unique_ptr<kt::Child>> waiters;
        for (const char* w : kWaiters) waiters.push_back(std::make_unique<kt::Child>(w));
        std::atomic<int> reloaded{-1};
        std::thread reload([&] { reloaded = db().publisher().reload(kb::build(sec::security_model())) ? 1 : 0; });
        let_go();
        // The victim is not waited for first: on POSIX it stays a zombie, which counts as dead.
        for (auto& w : waiters) EXPECT_EQ(w->wait(kt::scaled_ms(30000)), 0);
        reload.join();
        EXPECT_EQ(reloaded, 1) << db().publisher().error();
        EXPECT_EQ(victim->wait(kt::scaled_ms(30000)), 0);
        const Case c{lock};

        const std::string log = ft::log_text(db(), "event.log");
        if (!plat::mutex_freed_at_holder_death()) {
            const std::string line = std::string(c.lock.name) + " taken over from dead process " + pid;
            const size_t first = log.find(line);
            EXPECT_NE(first, std::string::npos) << log;
            EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "one waiter takes it over\n" << log;
        }
        // Free again, with no holder recorded.
        plat::Handle m = plat::mutex_open(c.lock.name);
        uint32_t holder = 1;
        EXPECT_EQ(od_mutex_take(m, c.lock.entry, c.lock.name, 0, &holder), OdLockWait::Taken);
        EXPECT_EQ(od_holder_of(c.lock.entry), plat::process_id());
        EXPECT_TRUE(od_mutex_give(m, c.lock.entry));
        EXPECT_EQ(od_holder_of(c.lock.entry), 0u);
        plat::close_handle(m);
    }
}

// A holder that died after taking a mutex but before recording itself leaves it taken with
// nobody named: once it has stayed so for UnrecordedHolderMs, one waiter takes it over and the
// others go on after it.
TEST_F(LockHolders, AMutexTakenWithoutARecordIsTakenOverAfterItsBound) {
    if (plat::mutex_freed_at_holder_death()) GTEST_SKIP() << "the system hands a dead holder's mutex on by itself";
    sec::set_kelt_value(db(), "UnrecordedHolderMs", "300");
    KeltClose(od);
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    const char* const kWaiters[] = {"log_in", "open_database"};
    for (const Lock& lock : kLocks) {
        SCOPED_TRACE(lock.what);
        std::unique_ptr<kt::Child> victim;
        ASSERT_FALSE(start_holder(lock, "unrecorded", &victim).empty());
        let_go();
        EXPECT_EQ(victim->wait(kt::scaled_ms(30000)), 0);
        EXPECT_EQ(od_holder_of(lock.entry), 0u);
        std::vector<std::unique_ptr<kt::Child>> waiters;
        for (const char* w : kWaiters) waiters.push_back(std::make_unique<kt::Child>(w));
        for (auto& w : waiters) EXPECT_EQ(w->wait(kt::scaled_ms(30000)), 0);
        const std::string log = ft::log_text(db(), "event.log");
        const std::string line = std::string(lock.name) + " taken over: held more than 300 ms with no holder recorded";
        const size_t first = log.find(line);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "one waiter takes it over\n" << log;
        // Free again afterwards.
        plat::Handle m = plat::mutex_open(lock.name);
        EXPECT_EQ(od_mutex_take(m, lock.entry, lock.name, 0, nullptr), OdLockWait::Taken);
        EXPECT_TRUE(od_mutex_give(m, lock.entry));
        plat::close_handle(m);
    }
}

// A log-in waits for the password mutex with the general semaphore released: the station's
// searches go on while it waits.
TEST_F(LockHolders, ALogInWaitingForThePasswordFileHoldsUpNoSearch) {
    std::unique_ptr<kt::Child> holder_child;
    const std::string pid = start_holder(kLocks[0], "release", &holder_child);
    ASSERT_FALSE(pid.empty());
    kt::Child login("log_in");
    // The log-in is waiting once it reports the holder.
    const std::string line = std::string(OD_PASSWD_MUTEX) + ": waiting more than 100 ms for process " + pid;
    ASSERT_TRUE(ft::eventually([&] { return ft::log_text(db(), "event.log").find(line) != std::string::npos; }, 30000));
    kt::Child search("search_tag");
    EXPECT_EQ(search.wait(kt::scaled_ms(20000)), 0) << "the search waited behind the log-in";
    let_go();
    EXPECT_EQ(login.wait(kt::scaled_ms(30000)), 0);
    EXPECT_EQ(holder_child->wait(kt::scaled_ms(30000)), 0);
}

TEST_F(LockHolders, ALivingHolderIsReportedOnceAndNeverRobbed) {
    const Lock& l = kLocks[0];
    std::unique_ptr<kt::Child> holder_child;
    const std::string pid = start_holder(l, "release", &holder_child);
    ASSERT_FALSE(pid.empty());
    plat::Handle m = plat::mutex_open(l.name);

    uint32_t holder = 0;
    EXPECT_EQ(od_mutex_take(m, l.entry, l.name, 50, &holder), OdLockWait::TimedOut) << "a bounded wait gives up";
    EXPECT_EQ(std::to_string(holder), pid) << "and names the holder";

    std::atomic<bool> got{false};
    std::thread waiter([&] {
        if (od_mutex_take(m, l.entry, l.name, plat::kInfinite, nullptr) == OdLockWait::Taken) {
            got = true;
            od_mutex_give(m, l.entry);
        }
    });
    const std::string line = std::string(l.name) + ": waiting more than 100 ms for process " + pid;
    EXPECT_TRUE(ft::eventually([&] { return ft::log_text(db(), "event.log").find(line) != std::string::npos; }, 30000));
    // Several more looks at the living holder: no second line, and no take-over.
    plat::sleep_ms(300);
    const std::string log = ft::log_text(db(), "event.log");
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("taken over"), std::string::npos) << log;
    EXPECT_FALSE(got) << "the living holder keeps its lock";

    let_go();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(holder_child->wait(kt::scaled_ms(30000)), 0);
    plat::close_handle(m);
}

}  // namespace
