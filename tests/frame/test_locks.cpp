// The semaphores as threads of one process use them: a release only of what the releasing
// thread took, made inside the critical section; a search that cannot take its lock touches
// nothing; the holder record shows exactly the module of the last take.
#include <atomic>
#include <cstring>
#include <thread>

#include "frame_db.h"
#include "search.h"

namespace {

using ft::DbTest;
using ft::last_error;

struct Slot {
    const char* name;
    int (*lock)(const char*, unsigned);
    int (*release)();
    plat::Handle _Kelt::*handle;
    int entry;
    const char* release_message;
};
const Slot kSlots[] = {
    {"system", _OdiSemSysLock, OdiSemSysFree, &_Kelt::hSemSys, 1, "<KELT> Release Sys Semaphore"},
    {"history", _OdiSemHisLock, OdiSemHisFree, &_Kelt::hSemHis, 2, "<KELT> Release His Semaphore"},
    {"general", _OdiSemLock, OdiSemFree, &_Kelt::hSemHash, 3, "<KELT> ReleaseSemaphore"},
};

// Runs `body` in a thread of its own and waits for it.
template <class F>
void in_thread(F body) {
    std::thread t(body);
    t.join();
}

TEST_F(DbTest, AThreadReleasesOnlyWhatItTook) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    for (const Slot& s : kSlots) {
        SCOPED_TRACE(s.name);
        const _OdtShmMngTbl& e = db.publisher().manager_table()[s.entry];
        std::atomic<int> stage{0};
        std::thread holder([&] {
            EXPECT_EQ(s.lock("holder.cpp", 5), 0);
            stage = 1;
            while (stage != 2) plat::sleep_ms(1);
            EXPECT_EQ(s.release(), 0) << "the taker's own release";
        });
        ASSERT_TRUE(ft::eventually([&] { return stage == 1; }, 30000));

        // Another thread, which holds nothing, may not release the holder's count.
        EXPECT_EQ(s.release(), -1);
        EXPECT_EQ(last_error().Code, plat::kErrTooManyPosts);
        EXPECT_STREQ(last_error().Text, s.release_message);
        EXPECT_EQ(plat::wait_one(od->*s.handle, 0), plat::kWaitTimeout) << "still held";
        EXPECT_EQ(e.SemHolder, plat::process_id()) << "the holder's record stands";
        EXPECT_EQ(e.SemLine, 5u);

        stage = 2;
        holder.join();
        EXPECT_EQ(e.SemHolder, 0u);
        ASSERT_EQ(plat::wait_one(od->*s.handle, 0), plat::kWaitObject0) << "released once";
        EXPECT_TRUE(plat::semaphore_release(od->*s.handle));
    }
}

// A release of the general semaphore reads the manager table and the handle that OdOpen and
// KeltClose write: it waits while another thread is inside the section.
TEST_F(DbTest, TheGeneralReleaseWaitsForTheSection) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    std::atomic<int> stage{0};
    std::atomic<int> freed{-2};
    std::thread holder([&] {
        EXPECT_EQ(_OdiSemLock("holder.cpp", 9), 0);
        stage = 1;
        while (stage != 2) plat::sleep_ms(1);
        freed = OdiSemFree();
    });
    ASSERT_TRUE(ft::eventually([&] { return stage == 1; }, 30000));
    {
        OdCsGuard cs;
        stage = 2;
        plat::sleep_ms(kt::scaled_ms(100));
        EXPECT_EQ(freed, -2) << "released while another thread was inside the section";
    }
    holder.join();
    EXPECT_EQ(freed, 0);
}

// A search of a closed library cannot take its lock: it fails with a record and leaves the
// search state, the section and the semaphore as they were.
TEST_F(DbTest, ASearchThatCannotLockTouchesNothing) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    _OdtTagPlant tp{};
    std::strcpy(tp.TagName, "FIC100");
    ASSERT_NE(OdiSearchTags(&tp), nullptr);
    ASSERT_EQ(OdiSemFree(), 0);
    KeltClose(od);

    in_thread([&] {
        _OdtBinElem before;
        std::memset(&before, 0x5A, sizeof before);
        Od_BinElem = before;
        ft::mark_error();
        EXPECT_EQ(OdiSearchTags(&tp), nullptr);
        EXPECT_EQ(last_error().Code, OD_ERR_NODATA);
        EXPECT_EQ(std::memcmp(&Od_BinElem, &before, sizeof before), 0) << "the search state was written";
        EXPECT_EQ(od_search_holds(), 0u);
        EXPECT_FALSE(plat::cs_held(od_cs())) << "the section was kept";
        EXPECT_EQ(OdiSemFree(), -1) << "nothing to release";
    });
}

// Every take rewrites the whole module field: a shorter name after a longer one (from the same
// buffer, as a caller reusing it passes) shows nothing of the longer one.
TEST_F(DbTest, TheHolderRecordShowsExactlyTheLastModule) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    const _OdtShmMngTbl& e = db.publisher().manager_table()[3];
    char module[64];
    const char* const kNames[] = {"D:\\src\\a_module_of_a_long_name_too.cpp", "b.cpp", "C:\\x\\cc.cpp", "cc.cpp"};
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        std::strcpy(module, name);
        ASSERT_EQ(_OdiSemLock(module, 3), 0);
        char expected[sizeof e.SemModule] = {};
        const char* base = std::strrchr(name, '\\') ? std::strrchr(name, '\\') + 1 : name;
        std::memcpy(expected, base, std::min(std::strlen(base), sizeof expected));
        EXPECT_EQ(std::memcmp(e.SemModule, expected, sizeof expected), 0)
            << std::string(e.SemModule, sizeof e.SemModule);
        ASSERT_EQ(OdiSemFree(), 0);
    }
}

}  // namespace
