// What a process reads stays whole while its watcher follows reloads, and a process that dies
// holding a semaphore does not stop the others.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_db.h"
#include "search.h"
#include "shm_access.h"
#include "station.h"

namespace {

using ft::DbTest;
using ft::eventually;
using ft::last_error;

// Generation g of a database: the project is named "G<g>" and SYCFG holds 3 + g % 2 stations,
// so a reader that saw the name of one database and the station file of another finds a pair
// that belongs to no generation.
kb::Model generation(int g) {
    kb::Model m = kb::sample_model();
    m.projects[0].name = "G" + std::to_string(g);
    if (g % 2) {
        m.stations.push_back(m.stations.back());
        m.stations.back().name = "HIS0165";
        m.stations.back().stn_no = 0x0141;
    }
    return m;
}

// The generation of the mapped database, or -1 when the project name and the station file do not
// belong to one generation. Called where nothing can be remapped (inside the critical section).
int mapped_generation() {
    if (od->ProjectID[0] != 'G') return -1;
    char digits[8] = {};
    std::memcpy(digits, od->ProjectID + 1, 7);
    const int g = std::atoi(digits);
    const _OdtFileHeader* cfg = od_find_header(1, "SYCFG");
    return cfg && cfg->Item[0].Count == static_cast<uint32_t>(3 + g % 2) ? g : -1;
}

_OdtTagPlant tag(const char* name) {
    _OdtTagPlant tp{};
    std::strncpy(tp.TagName, name, sizeof tp.TagName);
    return tp;
}

// ---- MyStnNo --------------------------------------------------------------------------------

TEST_F(DbTest, AZeroMyStnNoIsNoStationWhereverItIsRead) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    auto* blk = reinterpret_cast<_OdtShm3PtrBlk*>(db.publisher().segment(3));
    _OdtStnNo me{OD_MY_STNNO};
    _OdtStnInf inf;
    ASSERT_EQ(OdStnInf(od, &me, &inf), 0) << "this station answers while MyStnNo is set";
    blk->MyStnNo = 0;
    struct Case {
        const char* name;
        std::function<int()> query;
    };
    const Case cases[] = {
        {"OdStnInf", [&] { return OdStnInf(od, &me, &inf); }},
        {"OdStnInf2", [&] { return OdStnInf2(od, &me, &inf); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kt::mark_error();
        EXPECT_EQ(c.query(), -1) << "answered for station " << inf.StnName;
        EXPECT_EQ(last_error().Code, OD_ERR_STATION);
        EXPECT_STREQ(last_error().Text, "<KELT> MyStnNo == 0");
    }
}

// ---- records stay whole -----------------------------------------------------------------------

TEST_F(DbTest, ASearchRecordStaysMappedAndUnchangedUntilItsRelease) {
    kt::KeltDb db(generation(1));
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    _OdtTagPlant tp = tag("FIC100");
    // As a program does: search, copy, release; here with two reloads in between, the second of
    // which replaces the name set of the first database.
    const auto* rec = static_cast<const _OdtTagRec*>(OdiSearchTags(&tp));
    ASSERT_NE(rec, nullptr) << last_error().Text;
    const _OdtTagRec copy = *rec;
    const auto* blk = Od_Shm3Ptr;
    const _OdtShm3PtrBlk blk_copy = *blk;
    db.reload(generation(2));
    db.reload(generation(3));
    plat::sleep_ms(kt::scaled_ms(200));
    EXPECT_EQ(std::memcmp(rec, &copy, sizeof copy), 0);
    EXPECT_EQ(std::memcmp(blk, &blk_copy, sizeof blk_copy), 0);
    EXPECT_EQ(mapped_generation(), 1) << "nothing is remapped while the record is held";
    EXPECT_EQ(OdiSemFree(), 0);
    EXPECT_TRUE(eventually([] { return mapped_generation() == 3; }));
}

// A query of this process that waits for the general semaphore, held by another process for as
// long as the test lasts, does not keep its watcher out of the critical section: the reload is
// followed while the semaphore stays held, and the query answers from the new database once it
// gets it. The holder is looked at only once a minute here, so no slice of the wait ends by itself.
TEST_F(DbTest, AQueryWaitingForABusySemaphoreLetsItsProcessFollowAReload) {
    kt::KeltDb db(generation(1));
    auto path = db.path("config/zq.ini");
    std::string text = kt::read_file(path);
    const std::string section = "[KELT]\n";
    text.insert(text.find(section) + section.size(), "SemCheckMs = 60000\n");
    kt::write_file(path, text);
    ASSERT_EQ(OdOpen(nullptr, 15), od);

    // The holder of test_open.cpp: takes the semaphore, says so, releases once told to.
    auto held = db.path("held"), release = db.path("release");
    kt::Child holder("hold_general_semaphore", {held.string(), release.string()});
    const uint64_t start = plat::tick_ms() + kt::scaled_ms(30000);
    while (!std::filesystem::exists(held) && !holder.finished() && plat::tick_ms() < start) plat::sleep_ms(5);
    ASSERT_TRUE(std::filesystem::exists(held)) << "the holder ended with " << holder.wait(1);
    std::atomic<int> answered{0};
    std::thread query([&] {
        _OdtTagPlant tp = tag("FIC100");
        const auto* rec = static_cast<const _OdtTagRec*>(OdiSearchTags(&tp));
        answered = rec && std::strncmp(rec->TagName, "FIC100", 16) == 0 ? mapped_generation() : -2;
        OdiSemFree();
    });
    // Time for the query to fall asleep in its wait, the case that needs its watcher's wake (a
    // query still looking sees the reload by itself; either way the test holds).
    plat::sleep_ms(50);
    db.reload(generation(2));
    // Looked for outside the critical section: a query that kept it while waiting would keep
    // this test out too.
    bool followed = false;
    for (const uint64_t end = plat::tick_ms() + kt::scaled_ms(20000); !followed && plat::tick_ms() < end; plat::sleep_ms(5))
        followed = ft::log_text(db, "event.log").find("Change Shared Memroy") != std::string::npos;
    EXPECT_EQ(answered, 0) << "the query answered while the semaphore was held";
    kt::write_file(release, "go");
    query.join();
    EXPECT_EQ(holder.wait(kt::scaled_ms(30000)), 0);
    EXPECT_TRUE(followed) << "the watcher waited for the semaphore's holder";
    EXPECT_EQ(answered, 2);
}

// Several threads of one process query, as programs do (the search with its release among
// them), while the database is reloaded again and again: no answer fails, no search holds a
// record of a database other than the one mapped, and every thread sees the last one.
TEST_F(DbTest, ThreadsOfOneProcessQueryWhileReloadsHappen) {
    kt::KeltDb db(generation(1));
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    constexpr int kThreads = 4, kLast = 21;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, at_last{0};
    std::mutex first_lock;
    std::string first;  // the first failure's error
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            bool counted = false;
            _OdtTagPlant tp = tag("FIC100");
            _OdtStnNo me{OD_MY_STNNO};
            while (!stop) {
                const auto* rec = static_cast<const _OdtTagRec*>(OdiSearchTags(&tp));
                const int g = mapped_generation();
                const bool good = rec && std::strncmp(rec->TagName, "FIC100", 16) == 0 && g > 0;
                OdiSemFree();
                _OdtProjectInf pinf;
                _OdtStnInf sinf;
                if (!good || OdProject(od, &pinf) != 0 || pinf.Name[0] != 'G' || OdStnInf(od, &me, &sinf) != 0) {
                    if (failures++ == 0) {
                        std::lock_guard<std::mutex> lock(first_lock);
                        first = std::string(good ? "" : rec ? "a torn search: " : "search: ") + last_error().Text;
                    }
                }
                if (g == kLast && !counted) {
                    counted = true;
                    ++at_last;
                }
            }
        });
    }
    // The segments only: the station tag files on disk are the same in every generation, and
    // rewriting them under the readers would test the writer of the files, not the library.
    std::vector<kb::BuiltDb> built;
    for (int g = 2; g <= kLast; ++g) built.push_back(kb::build(generation(g)));
    for (const kb::BuiltDb& b : built) {
        plat::sleep_ms(5);
        if (!db.publisher().reload(b)) {
            ADD_FAILURE() << db.publisher().error();
            break;
        }
    }
    const uint64_t end = plat::tick_ms() + kt::scaled_ms(20000);
    while (at_last < kThreads && plat::tick_ms() < end) plat::sleep_ms(5);
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0) << first;
    EXPECT_EQ(at_last, kThreads) << "every thread answers from the last database";
}

// ---- a holder that dies ------------------------------------------------------------------------

struct Slot {
    const char* name;
    int (*lock)(const char*, unsigned);
    int (*release)();
    plat::Handle _Kelt::*handle;
    int entry;
};
const Slot kSlots[] = {
    {"system", _OdiSemSysLock, OdiSemSysFree, &_Kelt::hSemSys, 1},
    {"history", _OdiSemHisLock, OdiSemHisFree, &_Kelt::hSemHis, 2},
    {"general", _OdiSemLock, OdiSemFree, &_Kelt::hSemHash, 3},
};

// Looks at the holder often, so the test does not wait the default second per look.
void check_holders_often(kt::KeltDb& db) {
    auto path = db.path("config/zq.ini");
    std::string text = kt::read_file(path);
    const std::string section = "[KELT]\n";
    text.insert(text.find(section) + section.size(), "SemCheckMs = 20\n");
    kt::write_file(path, text);
}

// Takes semaphore args[0], says so with its process id in file args[1], and ends without
// releasing it once file args[2] exists.
KELT_CHILD(die_holding_semaphore) {
    OdiLibraryAttach(nullptr, false);
    const Slot& s = kSlots[std::stoi(args.at(0))];
    if (!OdOpen(nullptr, 15)) return 2;
    if (s.lock("D:\\plant\\src\\victim.cpp", 7) != 0) return 3;
    kt::write_file(args.at(1), std::to_string(plat::process_id()));
    for (int i = 0; i < 12000 && !std::filesystem::exists(args.at(2)); ++i) plat::sleep_ms(5);
    std::_Exit(0);
}

// Takes semaphore args[0], holds it a moment and releases it.
KELT_CHILD(take_semaphore) {
    OdiLibraryAttach(nullptr, false);
    const Slot& s = kSlots[std::stoi(args.at(0))];
    if (!OdOpen(nullptr, 15)) return 2;
    if (s.lock("waiter.cpp", 1) != 0) return 3;
    plat::sleep_ms(10);
    if (s.release() != 0) return 4;
    KeltClose(od);
    return 0;
}

TEST_F(DbTest, AProcessDyingWithASemaphoreDoesNotStopTheOthers) {
    for (int i = 0; i < 3; ++i) {
        const Slot& s = kSlots[i];
        SCOPED_TRACE(s.name);
        kt::KeltDb db;
        check_holders_often(db);
        auto held = db.path("held"), die = db.path("die");
        kt::Child victim("die_holding_semaphore", {std::to_string(i), held.string(), die.string()});
        const uint64_t end = plat::tick_ms() + kt::scaled_ms(30000);
        while (!std::filesystem::exists(held) && !victim.finished() && plat::tick_ms() < end) plat::sleep_ms(5);
        ASSERT_TRUE(std::filesystem::exists(held)) << "the holder ended with " << victim.wait(1) << " before taking the semaphore";
        plat::sleep_ms(20);  // the file is whole
        const std::string victim_pid = kt::read_file(held);

        std::vector<std::unique_ptr<kt::Child>> waiters;
        for (int w = 0; w < 3; ++w)
            waiters.push_back(std::make_unique<kt::Child>("take_semaphore", std::vector<std::string>{std::to_string(i)}));
        kt::write_file(die, "go");
        // The victim is not waited for before the others have recovered: on POSIX it stays a
        // zombie until then, which must count as dead.
        for (auto& w : waiters) EXPECT_EQ(w->wait(kt::scaled_ms(30000)), 0);
        EXPECT_EQ(victim.wait(kt::scaled_ms(30000)), 0);

        const std::string log = ft::log_text(db, "event.log");
        const std::string line = "taken over from dead process " + victim_pid + ", held from victim.cpp line 7";
        const size_t first = log.find(line);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "exactly one waiter takes it over\n" << log;

        // Released once by the waiter that took it over: free now, and only once.
        ASSERT_EQ(OdOpen(nullptr, 15), od);
        EXPECT_EQ(plat::wait_one(od->*s.handle, kt::scaled_ms(5000)), plat::kWaitObject0);
        EXPECT_TRUE(plat::semaphore_release(od->*s.handle));
        EXPECT_FALSE(plat::semaphore_release(od->*s.handle)) << "released twice";
        EXPECT_EQ(db.publisher().manager_table()[s.entry].SemHolder, 0u);
        KeltClose(od);
    }
}

}  // namespace
