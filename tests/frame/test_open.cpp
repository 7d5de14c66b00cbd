// Opening, closing and following reloads, against real published databases.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "frame_db.h"
#include "frame_state.h"
#include "reset_hooks.h"

namespace {

using ft::DbTest;
using ft::eventually;
using ft::last_error;

// Every reset slot gets a test hook that notes its slot, so a change can be checked to run all
// of them, in their order, once.
std::mutex g_hook_lock;
std::vector<int> g_hooks_run;
template <int Slot>
void note_hook() {
    std::lock_guard<std::mutex> g(g_hook_lock);
    g_hooks_run.push_back(Slot);
}
template <int... Slots>
struct HookSet {
    HookSet() { (void)std::initializer_list<int>{(register_one<Slots>(), 0)...}; }
    template <int S>
    static void register_one() {
        static const OdResetHook hook(static_cast<OdHook>(S), note_hook<S>);
    }
};
const HookSet<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16> kAllHooks;
static_assert(static_cast<int>(OdHook::Count) == 17);

std::vector<int> hooks_run() {
    // The list is copied under the lock, so the caller can examine it while further hooks run.
    std::lock_guard<std::mutex> g(g_hook_lock);
    return g_hooks_run;
}
void clear_hooks() {
    std::lock_guard<std::mutex> g(g_hook_lock);
    g_hooks_run.clear();
}

// A change has been handled completely once the after-remap hook ran.
bool change_handled() {
    // An AfterRemap left over from an earlier change would satisfy this at once, so a test calls
    // clear_hooks before it sets off the change it waits for.
    auto h = hooks_run();
    return !h.empty() && h.back() == static_cast<int>(OdHook::AfterRemap);
}

// Gives a reference into the publisher's live manager table, not a copy: what a test writes here
// is what the library reads at its next open or change.
_OdtShmMngTbl& table_entry(kt::KeltDb& db, int k) { return db.publisher().manager_table()[k]; }
// Each entry holds two mapping names, and Selector says which one is in use: A for zero, B
// otherwise. Spoiling the other name would have no effect on an open.
char* selected_name(_OdtShmMngTbl& e) { return e.Selector ? e.MapNameB : e.MapNameA; }

TEST_F(DbTest, OpenFillsTheHandleRecord) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
    // The mask 15 asks for segments 1 to 4 and shows up as the low four bits; a successful open
    // adds 0x1000.
    EXPECT_EQ(od->Flags, 0x100Fu);
    EXPECT_EQ(std::string(od->ProjectID, 4), "PJ01");
    EXPECT_EQ(od->ProcessID, plat::process_id());
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NE(od->Shm[k].Base, 0u);
        EXPECT_NE(od->Shm[k].hMap, 0u);
    }
    // The globals repeat addresses and values from the handle and from segment 3's control block,
    // so both have to agree after an open.
    EXPECT_EQ(Od_Shm1Top, static_cast<uintptr_t>(od->Shm[1].Base));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Od_Shm3Ptr), Od_Shm3Top);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Od_Shm4Ptr), Od_Shm4Top);
    EXPECT_GT(od->Shm[1].HeaderCount, 0u);
    EXPECT_EQ(od->Shm[1].HeaderCount, Od_Shm3Ptr->Shm[1].HeaderCount);
    EXPECT_EQ(Od_PrimeStn, Od_Shm3Ptr->PrimeStn);
    EXPECT_EQ(Od_PrimeBin, Od_Shm3Ptr->PrimeBin);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Od_Prime[i], Od_Shm3Ptr->Prime[i]);
    EXPECT_NE(Od_Prime[1], 0u);
    EXPECT_NE(Od_DBFiles[0].FileID[0], 0) << "the file directory was not copied";
    EXPECT_NE(od->hSemSys, 0u);
    EXPECT_NE(od->hSemHis, 0u);
    EXPECT_NE(od->hSemHash, 0u);

    // A second open only checks and adds; OdClose does nothing.
    _OdtNames same{{'P', 'J', '0', '1'}};
    // A mask of 0 asks for no further segment, so this open only compares the project name and
    // returns the same handle.
    EXPECT_EQ(OdOpen(&same, 0), od);
    EXPECT_EQ(OdClose(od), 0);
    // SYCFG is still found, which shows that OdClose left the segments mapped; KeltClose below is
    // the call that unmaps them.
    EXPECT_NE(OdiFindHeader(1, "SYCFG"), nullptr);

    EXPECT_EQ(KeltClose(od), 0);
    EXPECT_EQ(od->Flags, 0u);
    EXPECT_EQ(od->Shm[1].Base, 0u);
    EXPECT_EQ(KeltClose(od), 0) << "a second close does nothing";
}

TEST_F(DbTest, SegmentFlagsAccumulateOverOpens) {
    kt::KeltDb db;
    // Bit n-1 would be the wrong reading for segment 2: the mask 3 leaves it unmapped, and the
    // later open with 4 maps it. The bits add up over the opens, 0x1003 and then 0x1007.
    ASSERT_EQ(OdOpen(nullptr, 3), od);
    EXPECT_EQ(od->Flags, 0x1003u);
    EXPECT_EQ(od->Shm[2].Base, 0u);
    EXPECT_EQ(OdiFindHeader(2, "OPOP"), nullptr);
    // A lookup in a segment that was not asked for fails with an error instead of following a null
    // base.
    EXPECT_STREQ(last_error().Text, "<KELT> ShmPtr == NULL");
    ASSERT_EQ(OdOpen(nullptr, 4), od);
    EXPECT_EQ(od->Flags, 0x1007u);
    EXPECT_NE(od->Shm[2].Base, 0u);
    EXPECT_NE(OdiFindHeader(2, "OPOP"), nullptr);
}

TEST_F(DbTest, OpenChecksTheProjectName) {
    kt::KeltDb db;
    struct Case {
        const char* name;  // null: no record
        bool ok;
    };
    // A missing or empty name accepts the published project. Otherwise the whole field counts:
    // "PJ01" padded with zeros matches, but "PJ01xxxx" does not, though it begins alike. The first
    // case opens the library and nothing closes it, so the later ones also show that the name is
    // checked on a library already open.
    const Case cases[] = {{nullptr, true}, {"", true}, {"PJ01", true}, {"PJ01xxxx", false}, {"PJ02", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        _OdtNames n{};
        // The copy is limited to the field, and n starts as zeros, so a shorter name is padded as
        // the comparison needs.
        if (c.name) std::memcpy(n.Name, c.name, std::min(std::strlen(c.name), sizeof n.Name));
        _Kelt* h = OdOpen(c.name ? &n : nullptr, 15);
        if (c.ok) {
            EXPECT_EQ(h, od);
        } else {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(last_error().Code, OD_ERR_PROJECT);
            EXPECT_STREQ(last_error().Text, "<KELT> Project not found.\n");
        }
    }
}

// Each failing step of the open records its one error and gives null.
TEST_F(DbTest, EachOpenFailureRecordsItsError) {
    struct Case {
        const char* what;
        // Damages the published database or its settings before the open. Environment changes go
        // into the vector, which keeps them in force until the case ends.
        std::function<void(kt::KeltDb&, std::vector<std::unique_ptr<kt::ScopedEnv>>&)> spoil;
        uint32_t code;
        const char* text;
    };
    // A prefix under which nothing was published. One of the cases captures it by reference, so it
    // has to outlive the table.
    const std::string other_prefix = kt::unique_prefix();
    const Case cases[] = {
        {"configuration file missing",
         [](kt::KeltDb& db, auto& env) {
             env.push_back(std::make_unique<kt::ScopedEnv>("ZQ_CONFIG", db.path("config/none.ini").string().c_str()));
         },
         2, "<ZQC> configuration file not found"},
        {"configuration file larger than 1 MB",
         [](kt::KeltDb& db, auto&) {
             const auto path = db.path("config/zq.ini");
             // The file is already larger than zero, so adding 1,048,576 bytes takes it past 1 MB.
             // The added bytes are semicolons, and the error is about the size, not about the
             // content.
             kt::write_file(path, kt::read_file(path) + std::string(1 << 20, ';'));
         },
         223, "<ZQC> configuration file larger than 1 MB"},
        {"configuration file a directory",
         [](kt::KeltDb& db, auto& env) {
             env.push_back(std::make_unique<kt::ScopedEnv>("ZQ_CONFIG", db.path("config").string().c_str()));
         },
         5, "<ZQC> configuration file is not a regular file"},
        {"top directory longer than the path limit",
         [](kt::KeltDb& db, auto& env) {
             const std::string top = (db.top() / std::string(300, 'x')).string();
             env.push_back(std::make_unique<kt::ScopedEnv>("ZQ_TOP", top.c_str()));
         },
         122, "<ZQH> directory SYDATA: top directory too long"},
        {"no change event",
         [&](kt::KeltDb&, auto& env) { env.push_back(std::make_unique<kt::ScopedEnv>("ZQ_IPC_PREFIX", other_prefix.c_str())); },
         2, "<KELT> OpenEvent()"},
        {"history semaphore missing", [](kt::KeltDb& db, auto&) { ft::set_ini_value(db, "SEMHIS", "NoSuch.sem"); }, 2,
         "<KELT> OpenSemaphore"},
        {"segment 3 missing",
         [](kt::KeltDb& db, auto&) { std::strcpy(selected_name(table_entry(db, 3)), "NoSuch3.shm"); }, 2,
         "<KELT> OpenFileMapping(shm3)"},
        {"segment 1 missing",
         [](kt::KeltDb& db, auto&) { std::strcpy(selected_name(table_entry(db, 1)), "NoSuch1.shm"); }, 2,
         "<KELT> OpenFileMapping(Shm1)"},
        {"segment 4 missing",
         [](kt::KeltDb& db, auto&) { std::strcpy(selected_name(table_entry(db, 4)), "NoSuch4.shm"); }, 2,
         "<KELT> OpenFileMapping(Shm4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an undamaged database. It is declared before env, so the
        // environment changes are undone first, in the reverse of the order in which they were
        // made.
        kt::KeltDb db;
        std::vector<std::unique_ptr<kt::ScopedEnv>> env;
        c.spoil(db, env);
        // Without the marker, the error left by the previous case could pass for the one expected
        // here; several cases share the code 2.
        ft::mark_error();
        EXPECT_EQ(OdOpen(nullptr, 15), nullptr);
        EXPECT_EQ(last_error().Code, c.code);
        EXPECT_STREQ(last_error().Text, c.text);
        // A failed open can leave semaphores or mappings obtained before the failing step. Closing
        // gives them back, so the next case does not start half prepared.
        KeltClose(od);
    }
}

// A segment smaller than the tables its control block describes (cut short by another process,
// or damaged) is not mapped at all: the open fails with the segment's error instead of going on
// with tables that end before they should.
TEST_F(DbTest, SegmentsSmallerThanTheirTablesAreNotMapped) {
    struct Case {
        const char* what;
        // The segment whose base must be zero after the failed open.
        int segment;
        // Spoils the published segment; false: the case does not exist on this system.
        bool (*spoil)(kt::KeltDb& db);
        const char* text;
    };
    const Case cases[] = {
        {"a tag hash table beyond the end", 3,
         [](kt::KeltDb& db) {
             // The offset itself is still inside the segment, 64 bytes before its end, but the
             // table that starts there runs past it. A check of the start alone would let this
             // through, so the table's length has to be counted in.
             reinterpret_cast<_OdtShm3PtrBlk*>(db.publisher().segment(3))->TagHash3Off = db.publisher().segment_size(3) - 64;
             return true;
         },
         "<KELT> MapViewOfFile(Shm3)"},
        {"the file directory beyond the end", 3,
         [](kt::KeltDb& db) {
             // The same idea for the file directory: its start is valid, and only its end lies
             // outside.
             reinterpret_cast<_OdtShm3PtrBlk*>(db.publisher().segment(3))->DBFilesOff = db.publisher().segment_size(3) - 80;
             return true;
         },
         "<KELT> MapViewOfFile(Shm3)"},
        {"more buffers than the pool holds", 4,
         [](kt::KeltDb& db) {
             // Here the segment keeps its size and the count grows, so the buffers described no
             // longer fit in it.
             reinterpret_cast<_OdtShm4PtrBlk*>(db.publisher().segment(4))->FreeNum += 1000;
             return true;
         },
         "<KELT> MapViewOfFile(Shm4)"},
        {"more stations than the list holds", 4,
         [](kt::KeltDb& db) {
             // 1 << 24 is 16,777,216 stations, far more than the published segment has room for.
             reinterpret_cast<_OdtShm4PtrBlk*>(db.publisher().segment(4))->TFMngNum = 1 << 24;
             return true;
         },
         "<KELT> MapViewOfFile(Shm4)"},
        // The object itself cut to half its size (only POSIX shared memory can shrink).
        {"segment 4 truncated", 4,
         [](kt::KeltDb& db) {
             // The shared memory object is reached as a file under /dev/shm. Where no such file
             // exists the case returns false and is passed over.
             const std::filesystem::path object =
                 "/dev/shm" + plat::object_name(db.publisher().segment_name(4).c_str());
             std::error_code ec;
             if (!std::filesystem::is_regular_file(object, ec)) return false;
             std::filesystem::resize_file(object, db.publisher().segment_size(4) / 2, ec);
             return !ec;
         },
         "<KELT> MapViewOfFile(Shm4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kt::KeltDb db;
        if (!c.spoil(db)) continue;
        ft::mark_error();
        EXPECT_EQ(OdOpen(nullptr, 15), nullptr);
        // The same code comes back for each kind of damage; the text tells which segment was
        // refused.
        EXPECT_EQ(last_error().Code, plat::kErrInvalidHandle);
        EXPECT_STREQ(last_error().Text, c.text);
        EXPECT_EQ(od->Shm[c.segment].Base, 0u) << "nothing of it is kept mapped";
        KeltClose(od);
    }
}

// A change meets a segment 4 smaller than its pool: the library stays half-open (queries fail
// with the project error) rather than read past the segment's end, until a change finds a
// whole one.
TEST_F(DbTest, AChangeToASegmentSmallerThanItsTablesLeavesTheLibraryHalfOpen) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    auto* blk4 = reinterpret_cast<_OdtShm4PtrBlk*>(db.publisher().segment(4));
    // The count is changed inside a frame, so it cannot change while another caller in this
    // process is in the middle of a frame.
    od_frame([&] {
        blk4->UsedNum += 1000;
        return 0;
    });
    // The hooks are cleared before the signal, never after it, or a change that is handled quickly
    // could be lost from the list.
    clear_hooks();
    // Nothing is republished: the signal alone makes the library map the segments again, and it
    // then meets the enlarged count.
    ASSERT_TRUE(db.publisher().signal());
    // The failed change is recognised by its line in the error log, since change_handled looks for
    // the hook at the end of a complete change.
    ASSERT_TRUE(eventually([&] { return ft::log_text(db, "error.log").find("KeltThreadMain") != std::string::npos; }));
    EXPECT_EQ(od->Flags & OD_PROJECT_OPEN, 0u);
    EXPECT_EQ(od->Shm[4].Base, 0u);
    _OdtProjectInf inf;
    EXPECT_EQ(OdProject(od, &inf), -1);
    EXPECT_EQ(last_error().Code, OD_ERR_PROJECT);

    od_frame([&] {
        blk4->UsedNum -= 1000;
        return 0;
    });
    clear_hooks();
    ASSERT_TRUE(db.publisher().signal());
    // No OdOpen is needed to recover. The next signal maps everything again, and the flags return
    // to 0x100F.
    ASSERT_TRUE(eventually([] { return change_handled(); }));
    EXPECT_EQ(od->Flags, 0x100Fu);
    EXPECT_EQ(OdProject(od, &inf), 0);
}

TEST_F(DbTest, ZeroStationNumberFailsEveryOpen) {
    kt::KeltDb db;
    // The builder refuses to make such a database; a damaged one is made by hand.
    reinterpret_cast<_OdtShm3PtrBlk*>(db.publisher().segment(3))->MyStnNo = 0;
    // The second round shows that the first failure leaves nothing behind that would let a later
    // open skip the check.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(OdOpen(nullptr, 15), nullptr);
        EXPECT_EQ(last_error().Code, OD_ERR_PARAM);
        EXPECT_STREQ(last_error().Text, "<KELT> MyStnNo == 0");
    }
}

TEST_F(DbTest, OpenAfterAFailureObtainsOnlyWhatIsMissing) {
    kt::KeltDb db;
    ft::set_ini_value(db, "SEMHIS", "NoSuch.sem");
    ASSERT_EQ(OdOpen(nullptr, 15), nullptr);
    // The handle is kept to compare after the next open: the same value means the semaphore was
    // kept and not opened a second time.
    const uint32_t sys = od->hSemSys;
    EXPECT_NE(sys, 0u) << "the system semaphore, opened before the failure, stays";
    EXPECT_EQ(od->hSemHis, 0u);
    // Nothing was opened yet, so the next open reads the configuration again and obtains only
    // the missing semaphore.
    ft::set_ini_value(db, "SEMHIS", "ZQHOdHis.sem");
    ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
    EXPECT_EQ(od->hSemSys, sys);
    EXPECT_NE(od->hSemHis, 0u);
}

TEST_F(DbTest, CloseThenOpenRereadsConfigurationAndWatchesAgain) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    ASSERT_EQ(KeltClose(od), 0);
    ft::set_ini_value(db, "SEM", "Renamed.sem");
    // The new name can only lead to a failure if the close made the library forget its
    // configuration; with the old settings this open would succeed. The key read back below
    // confirms it.
    EXPECT_EQ(OdOpen(nullptr, 15), nullptr);
    EXPECT_STREQ(last_error().Text, "<KELT> OpenSemaphore");
    EXPECT_STREQ(OdiGetIpcKey("SEM", 0), "Renamed.sem");
    // The failed open is closed as well, so the last open starts from nothing and has to set up
    // its watching of changes again.
    ASSERT_EQ(KeltClose(od), 0);
    ft::set_ini_value(db, "SEM", "ZQHOdHash.sem");
    ASSERT_EQ(OdOpen(nullptr, 15), od);

    // The new watcher follows a reload.
    clear_hooks();
    kb::Model m = kb::sample_model();
    m.projects[0].name = "PJ02";
    db.reload(m);
    ASSERT_TRUE(eventually([] { return change_handled(); }));
    EXPECT_EQ(std::string(od->ProjectID, 4), "PJ02");
}

TEST_F(DbTest, ReloadRemapsRunsEveryHookInOrderAndLogs) {
    kt::KeltDb db;
    // Only segments 1 and 3 are opened, because the bit 4 for segment 2 and 8 for segment 4 decide
    // about the rest at this point. The change below is expected to map all four.
    ASSERT_EQ(OdOpen(nullptr, 3), od);
    EXPECT_EQ(od->Flags, 0x1003u);
    clear_hooks();
    kb::Model m = kb::sample_model();
    m.projects[0].name = "PJ02";
    // The last station is copied and then given its own name and number, which makes four stations
    // in place of three.
    m.stations.push_back(m.stations.back());
    m.stations.back().name = "HIS0165";
    m.stations.back().stn_no = 0x0141;
    db.reload(m);
    ASSERT_TRUE(eventually([] { return change_handled(); }));

    // Comparing with the full list 0 to 15 covers three things at once: no hook is missing, none
    // runs twice, and the order is that of the slots.
    std::vector<int> want;
    for (int i = 0; i < static_cast<int>(OdHook::Count); ++i) want.push_back(i);
    EXPECT_EQ(hooks_run(), want);
    EXPECT_EQ(od->Flags, 0x100Fu) << "a change maps every segment";
    EXPECT_NE(od->Shm[2].Base, 0u);
    EXPECT_EQ(std::string(od->ProjectID, 4), "PJ02");
    // The bases may move in a remap, so the globals are compared with the handle again; one left
    // at its old value would point into a mapping that is gone.
    EXPECT_EQ(Od_Shm1Top, static_cast<uintptr_t>(od->Shm[1].Base));
    EXPECT_EQ(Od_Prime[1], Od_Shm3Ptr->Prime[1]);
    const _OdtFileHeader* cfg = OdiFindHeader(1, "SYCFG");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->Item[0].Count, 4u) << "the reloaded segment is the one read";
    std::string events = ft::log_text(db, "event.log");
    EXPECT_NE(events.find("Change Shared Memroy PID = " + std::to_string(plat::process_id())), std::string::npos)
        << events;
}

TEST_F(DbTest, AFailedChangeLeavesTheLibraryHalfOpenUntilTheNextChange) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    _OdtShmMngTbl& e3 = table_entry(db, 3);
    // The valid name is saved before it is overwritten, because the test needs it to make the next
    // change succeed.
    std::string good = selected_name(e3);
    // The published segment stays as it is; only the name that leads to it is wrong, so the change
    // fails when it tries to open the mapping.
    std::strcpy(selected_name(e3), "Gone3.shm");
    clear_hooks();
    ASSERT_TRUE(db.publisher().signal());
    ASSERT_TRUE(eventually([&] { return ft::log_text(db, "error.log").find("KeltThreadMain") != std::string::npos; }));

    std::string log = ft::log_text(db, "error.log");
    EXPECT_NE(log.find("<VARP> Error:  OdbChangeShm: ShmName = Gone3.shm"), std::string::npos) << log;
    EXPECT_EQ(od->Flags & OD_PROJECT_OPEN, 0u);
    _OdtProjectInf inf;
    EXPECT_EQ(OdProject(od, &inf), -1);
    EXPECT_EQ(last_error().Code, OD_ERR_PROJECT);
    // After a failed change the open returns null even though it is called with the full mask; the
    // library waits for the next signal.
    EXPECT_EQ(OdOpen(nullptr, 15), nullptr) << "an open does not mend a failed change";

    // The name is put back within a frame, and the signal follows only afterwards, so the change
    // reads the whole name.
    od_frame([&] {
        std::strcpy(selected_name(e3), good.c_str());
        return 0;
    });
    clear_hooks();
    ASSERT_TRUE(db.publisher().signal());
    ASSERT_TRUE(eventually([] { return change_handled(); }));
    EXPECT_EQ(od->Flags, 0x100Fu);
    EXPECT_EQ(OdProject(od, &inf), 0);
}

// ---- semaphores -----------------------------------------------------------------------------

TEST_F(DbTest, SemaphoreHolderRecordAndReleaseErrors) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    struct Case {
        int (*lock)(const char*, unsigned);
        int (*release)();
        int entry;
        const char* release_message;
    };
    // The three semaphores behave alike and differ only in their table entry and in the text of
    // the release error.
    const Case cases[] = {
        {_OdiSemSysLock, OdiSemSysFree, 1, "<KELT> Release Sys Semaphore"},
        {_OdiSemHisLock, OdiSemHisFree, 2, "<KELT> Release His Semaphore"},
        {_OdiSemLock, OdiSemFree, 3, "<KELT> ReleaseSemaphore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        _OdtShmMngTbl& e = table_entry(db, c.entry);
        // The holder's record keeps only the last part of the source path, here "station.cpp",
        // with the backslashes taken as separators.
        ASSERT_EQ(c.lock("C:\\work\\src\\station.cpp", 77), 0);
        EXPECT_EQ(e.SemHolder, plat::process_id());
        EXPECT_EQ(e.SemLine, 77u);
        EXPECT_STREQ(e.SemModule, "station.cpp");
        ASSERT_EQ(c.release(), 0);
        // A release clears the holder and notes who released, so the entry still tells the last
        // user while nobody holds the semaphore.
        EXPECT_EQ(e.SemHolder, 0u);
        EXPECT_EQ(e.SemReleaser, plat::process_id());
        // The count is already at its maximum of one, so a further release is refused and not
        // added up. Otherwise two processes could get in together later.
        EXPECT_EQ(c.release(), -1) << "a binary semaphore cannot be released twice";
        EXPECT_EQ(last_error().Code, plat::kErrTooManyPosts);
        EXPECT_STREQ(last_error().Text, c.release_message);
    }
}

// Runs as a separate process that holds the general semaphore until the test allows it to go on.
// The exit codes tell the step that failed: 2 the open, 3 the lock, 4 the release.
KELT_CHILD(hold_general_semaphore) {
    OdiLibraryAttach(nullptr, false);
    if (!OdOpen(nullptr, 15)) return 2;
    if (_OdiSemLock("tests\\holder.cpp", 42) != 0) return 3;
    // The first file is written only once the lock is held, so its presence tells the parent that
    // waiting can be tested.
    kt::write_file(args.at(0), "held");
    // The wait is bounded: 6000 rounds of 5 ms are about 30 seconds, after which the child
    // releases and ends even if the parent never writes the second file.
    for (int i = 0; i < 6000 && !std::filesystem::exists(args.at(1)); ++i) plat::sleep_ms(5);
    if (OdiSemFree() != 0) return 4;
    KeltClose(od);
    return 0;
}

TEST_F(DbTest, AnotherProcessHoldingTheSemaphoreMakesThisOneWait) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    auto held = db.path("held"), release = db.path("release");
    kt::Child child("hold_general_semaphore", {held.string(), release.string()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(held); }, 30000));

    const _OdtShmMngTbl& e = table_entry(db, 3);
    EXPECT_NE(e.SemHolder, 0u);
    EXPECT_NE(e.SemHolder, plat::process_id());
    EXPECT_STREQ(e.SemModule, "holder.cpp");
    EXPECT_EQ(e.SemLine, 42u);

    std::atomic<bool> got{false};
    uint32_t holder_then = 0;
    int freed = -2;
    std::thread waiter([&] {
        _OdiSemLock("waiter.cpp", 1);
        got = true;
        holder_then = e.SemHolder;
        freed = OdiSemFree();  // the thread that took it releases it
    });
    plat::sleep_ms(kt::scaled_ms(100));
    EXPECT_FALSE(got) << "the semaphore is held by the child";
    kt::write_file(release, "go");
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(holder_then, plat::process_id());
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(child.wait(kt::scaled_ms(30000)), 0);
}

}  // namespace

namespace {

// The load handler opens the database in every program but the equalizer.
TEST_F(DbTest, LoadingOpensTheDatabaseExceptInTheEqualizer) {
    namespace fs = std::filesystem;
    kt::KeltDb db;
    const fs::path bin = fs::path(kt::self_path()).parent_path();
    const std::string exe = fs::path(kt::self_path()).extension().string();  // ".exe" or ""
    struct Case {
        const char* program;
        const char* want;
    };
    // Both cases run the same probe under different file names. The library's load handler goes by
    // the program's name: under ZQHVarp it opens nothing, so the flags are zero and the project is
    // empty.
    const Case cases[] = {
        {"kelt_load_probe", "flags=0x100F project=PJ01"},
        {"ZQHVarp", "flags=0x0 project="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        kt::TempDir dir;
        // The libraries are copied next to the renamed program, so it can find them in its own
        // directory.
        for (const auto& f : fs::directory_iterator(bin)) {
            // The shared libraries with their versioned names (libzqhKelt.so.0, ...) and DLLs.
            const std::string name = f.path().filename().string();
            if (name.find(".so") != std::string::npos || f.path().extension() == ".dll")
                fs::copy_file(f.path(), dir.path() / f.path().filename());
        }
        fs::copy_file(bin / ("kelt_load_probe" + exe), dir.path() / (std::string(c.program) + exe));
        fs::path out = dir.path() / "out.txt";
        kt::Child probe(dir.path() / (std::string(c.program) + exe), {out.string()});
        ASSERT_EQ(probe.wait(kt::scaled_ms(30000)), 0);
        std::string text = kt::read_file(out);
        // Only the first line is compared, without its line break.
        EXPECT_EQ(text.substr(0, text.find('\n')), c.want);
    }
}

}  // namespace

namespace {

// Generation g of a database: the project is named "G<g>" and SYCFG holds 3 + g % 2 stations, so
// a query that read the project name of one database and the station file of another would see
// a pair that belongs to no generation.
kb::Model generation(int g) {
    kb::Model m = kb::sample_model();
    m.projects[0].name = "G" + std::to_string(g);
    // Odd generations get a fourth station, so two neighbouring generations always differ in both
    // name and count: G2 has 3 stations and G3 has 4.
    if (g % 2) {
        m.stations.push_back(m.stations.back());
        m.stations.back().name = "HIS0165";
        m.stations.back().stn_no = 0x0141;
    }
    return m;
}

// A querying process: reads name and station count together, as one query does, until it has
// seen the last generation; fails on any pair from two databases.
KELT_CHILD(query_through_reloads) {
    OdiLibraryAttach(nullptr, false);
    const int last = std::stoi(args.at(0));
    if (!OdOpen(nullptr, 15)) return 2;
    // The result starts as 3 and stays so if the last generation is not seen in time. The others
    // are 2 for a failed open, 4 for a mixed pair and 5 for wrong flags at the end.
    int seen = 0, rc = 3;
    const uint64_t end = plat::tick_ms() + kt::scaled_ms(60000);
    while (plat::tick_ms() < end) {
        // Both values are read within one frame that also holds the system semaphore. Two separate
        // frames would allow a change between them, and then a mixed pair would prove nothing.
        int r = od_frame<OdSem::System>([&] {
            const _OdtFileHeader* cfg = OdiFindHeader(1, "SYCFG");
            // A missing header or a name without G gives -1, which is not counted as an error: the
            // loop simply asks again until the time is up.
            if (!cfg || od->ProjectID[0] != 'G') return -1;
            char digits[8] = {};
            // At most 7 characters follow the G, and the eighth byte of digits stays zero, so atoi
            // finds an end even when the name fills its field.
            std::memcpy(digits, od->ProjectID + 1, 7);
            int g = std::atoi(digits);
            // For G5 the count must be 3 + 1 = 4; finding 3 would mean that the name and the
            // station file came from different generations.
            if (cfg->Item[0].Count != static_cast<uint32_t>(3 + g % 2)) return -2;
            if (g > seen) seen = g;
            return 0;
        });
        if (r == -2) return 4;  // a torn read
        if (seen == last) {
            rc = od->Flags == 0x100Fu ? 0 : 5;
            break;
        }
    }
    KeltClose(od);
    return rc;
}

TEST_F(DbTest, ProcessesQueryingThroughReloadsNeverSeeTwoDatabasesAtOnce) {
    kt::KeltDb db(generation(1));
    const int kLast = 6;
    std::vector<std::unique_ptr<kt::Child>> children;
    for (int i = 0; i < 4; ++i)
        children.push_back(std::make_unique<kt::Child>("query_through_reloads", std::vector<std::string>{std::to_string(kLast)}));
    // Gives the children time to start and open generation 1, so that the reloads happen while
    // they are querying.
    plat::sleep_ms(kt::scaled_ms(200));
    for (int g = 2; g <= kLast; ++g) {
        db.reload(generation(g));
        // A child may miss a generation between two of its queries. That does no harm, because it
        // only has to see the last one, which stays published.
        plat::sleep_ms(kt::scaled_ms(50));
    }
    // The parent waits 90 seconds and a child gives up after 60, both scaled, so a child that
    // never sees the last generation can still report its own exit code.
    for (auto& c : children) EXPECT_EQ(c->wait(kt::scaled_ms(90000)), 0);
}

// A reload whose change event this process never sees (another process's watcher reset it while
// this one was still busy): the watcher finds the manager table switched at its next look and
// remaps all the same.
TEST_F(DbTest, AReloadWhoseChangeEventWasMissedIsFollowed) {
    kt::KeltDb db(generation(1));
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    ASSERT_EQ(od->ProjectID[1], '1');
    ASSERT_TRUE(db.publisher().reload(kb::build(generation(2)), false)) << db.publisher().error();
    EXPECT_TRUE(eventually([] { return od->ProjectID[1] == '2'; }, 20000)) << "the switched table was never noticed";
    const _OdtFileHeader* cfg = OdiFindHeader(1, "SYCFG");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->Item[0].Count, 3u);
}

// A semaphore the OS refuses fails the open with its record instead of an open library without
// it; the next open, the OS willing, succeeds. The OS layer fails the n-th system call of this
// thread, so every step of the open is refused in turn.
TEST_F(DbTest, ARefusedSemaphoreFailsTheOpenAndTheNextOpenSucceeds) {
    kt::KeltDb db;
    constexpr uint32_t kInjected = 1359;  // a number no real failure gives
    bool semaphore_refused = false, opened = false;
    for (uint32_t n = 1; n <= 80 && !opened; ++n) {
        SCOPED_TRACE(n);
        KeltClose(od);
        kt::mark_error();
        plat::fail_nth_call(n, kInjected);
        _Kelt* h = OdOpen(nullptr, 15);
        plat::fail_nth_call(0, 0);
        if (h) {
            opened = true;
            break;
        }
        const _ZQCErrorInfo e = last_error();
        EXPECT_STRNE(e.Text, "mark") << "a failed open records why";
        if (std::string(e.Text) == "<KELT> OpenSemaphore") {
            semaphore_refused = true;
            EXPECT_EQ(e.Code, kInjected);
        }
    }
    EXPECT_TRUE(semaphore_refused) << "no step of the open opened a semaphore";
    ASSERT_TRUE(opened);
    _OdtProjectInf inf;
    EXPECT_EQ(OdProject(od, &inf), 0) << last_error().Text;

    // The library's own creation of the semaphores: each refusal is reported; what was made
    // before it is kept, and the call after it completes the set.
    KeltClose(od);
    bool refused = false;
    int rc = -1;
    for (uint32_t n = 1; n <= 30 && rc != 0; ++n) {
        SCOPED_TRACE(n);
        plat::fail_nth_call(n, kInjected);
        rc = OdiGetSem(0);
        plat::fail_nth_call(0, 0);
        if (rc == 0) break;
        refused = true;
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(kt::error_text(), kt::error_of(kInjected, "<KELT> CreateSemaphore(hSem)"));
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(od->hSemSys, 0u);
    EXPECT_NE(od->hSemHis, 0u);
    EXPECT_NE(od->hSemHash, 0u);
    OdiIpcRm();
}

}  // namespace
