// Publishing: the objects exist under the names the manager table gives (opened here through
// the OS layer, not through the Publisher), hold the built images, vanish on removal, are never
// left half-made when a step fails, and a reload moves to the other name set. A database
// published here is read by the library in a child process, before and during a reload.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "db_fixture.h"
#include "frame.h"
#include "od_frame.h"
#include "platform.h"
#include "raw_reader.h"

namespace {

using raw::Bytes;

// A named mapping opened and viewed independently of the Publisher.
struct View {
    plat::Handle h = 0;
    uint8_t* p = nullptr;
    uint32_t size = 0;
    explicit View(const std::string& name) {
        h = plat::mapping_open(name.c_str());
        if (h) p = static_cast<uint8_t*>(plat::mapping_view(h, &size));
    }
    ~View() {
        if (p) plat::mapping_unview(p);
        if (h) plat::close_handle(h);
    }
    Bytes bytes() const { return p ? Bytes(p, p + size) : Bytes(); }
    // The view as the published image: Windows rounds a mapping up to whole pages, so the view
    // may be longer than the image; what follows the image must be zero.
    Bytes image(size_t n) const {
        if (!p || size < n) return bytes();
        for (size_t i = n; i < size; ++i)
            if (p[i]) return bytes();
        return Bytes(p, p + n);
    }
};

bool mapping_exists(const std::string& name) {
    plat::Handle h = plat::mapping_open(name.c_str());
    if (h) plat::close_handle(h);
    return h != 0;
}

bool semaphore_exists(const std::string& name) {
    plat::Handle h = plat::semaphore_open(name.c_str());
    if (h) plat::close_handle(h);
    return h != 0;
}

bool event_exists(const std::string& name) {
    plat::Handle h = plat::event_open(name.c_str());
    if (h) plat::close_handle(h);
    return h != 0;
}

// Every name a published sample database uses.
std::vector<std::string> mapping_names(const kb::BuiltDb& db) {
    std::vector<std::string> names = {OD_SHMMNG_NAME};
    for (int k = 1; k <= 4; ++k)
        for (int s = 0; s < 2; ++s) names.push_back(db.names[k].map[s]);
    for (const kb::SegmentNames& n : db.other_names)
        for (int s = 0; s < 2; ++s) names.push_back(n.map[s]);
    return names;
}

void expect_nothing_left(const kb::BuiltDb& db) {
    for (const std::string& n : mapping_names(db)) EXPECT_FALSE(mapping_exists(n)) << n;
    for (const std::string& n : db.sem_names) EXPECT_FALSE(semaphore_exists(n)) << n;
    EXPECT_FALSE(semaphore_exists(OD_SHMMNG_MUTEX));
    EXPECT_FALSE(event_exists(OD_EQLZ_EVENT));
}

std::string selected_name(const Bytes& table, int k) {
    size_t e = 208u * static_cast<size_t>(k);
    return raw::text(table, e + (raw::u8(table, e + 1) ? 128 : 96), 32);
}

kb::Model multi_project_model() {
    kb::Model m = kb::sample_model();
    m.projects[0].id = "AB";
    kb::Project b;
    b.id = "BA";
    b.name = "PJ-B";
    b.plants = {{"BPLANT", 9, {}}};
    m.projects.push_back(b);
    return m;
}

TEST(Publish, ObjectsHoldTheImagesUnderTheTablesNames) {
    kt::KeltDb db(multi_project_model());
    const kb::BuiltDb& built = db.built();
    View table(OD_SHMMNG_NAME);
    ASSERT_TRUE(table.p);
    Bytes tbl = table.bytes();
    EXPECT_EQ(table.image(built.manager_table.size()), built.manager_table);
    tbl.resize(built.manager_table.size());
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        std::string name = selected_name(tbl, k);
        EXPECT_EQ(name, "ZQHOdShm" + std::to_string(k) + "A.shm");
        View seg(name);
        ASSERT_TRUE(seg.p);
        EXPECT_EQ(seg.image(built.shm[k].size()), built.shm[k]);
        EXPECT_FALSE(mapping_exists(built.names[k].map[1])) << "set B is made by the first reload";
    }
    View other(selected_name(tbl, 5));
    ASSERT_TRUE(other.p);
    EXPECT_EQ(other.image(built.others[0].image.size()), built.others[0].image);

    // Binary semaphores, free; the mutex; the manual-reset event, not set.
    for (const std::string& n : built.sem_names) {
        SCOPED_TRACE(n);
        plat::Handle s = plat::semaphore_open(n.c_str());
        ASSERT_NE(s, 0u);
        EXPECT_EQ(plat::wait_one(s, 0), plat::kWaitObject0);
        EXPECT_EQ(plat::wait_one(s, 0), plat::kWaitTimeout);
        EXPECT_TRUE(plat::semaphore_release(s));
        EXPECT_FALSE(plat::semaphore_release(s));
        EXPECT_EQ(plat::last_error(), plat::kErrTooManyPosts);
        plat::close_handle(s);
    }
    plat::Handle mtx = plat::mutex_open(OD_SHMMNG_MUTEX);
    EXPECT_NE(mtx, 0u);
    plat::close_handle(mtx);
    plat::Handle ev = plat::event_open(OD_EQLZ_EVENT);
    ASSERT_NE(ev, 0u);
    EXPECT_EQ(plat::wait_one(ev, 0), plat::kWaitTimeout);
    plat::close_handle(ev);

    // The fixture's environment and files.
    EXPECT_EQ(plat::env("ZQ_IPC_PREFIX"), db.prefix());
    EXPECT_EQ(plat::env("ZQ_TOP"), db.top().string());
    EXPECT_TRUE(std::filesystem::exists(db.path("config/zq.ini")));
    EXPECT_TRUE(std::filesystem::exists(db.tag_file("FCS0101")));
}

TEST(Publish, RemovalLeavesNothing) {
    kb::BuiltDb built;
    std::string old_prefix = plat::env("ZQ_IPC_PREFIX");
    std::filesystem::path top;
    {
        kt::KeltDb db(multi_project_model());
        built = db.built();
        top = db.top();
        kb::Model m = db.model();
        db.reload(m);  // both name sets exist now
        for (const std::string& n : mapping_names(built)) EXPECT_TRUE(mapping_exists(n)) << n;
        db.publisher().remove();
        expect_nothing_left(built);
    }
    EXPECT_EQ(plat::env("ZQ_IPC_PREFIX"), old_prefix) << "the environment is restored";
    EXPECT_FALSE(std::filesystem::exists(top)) << "the top directory is removed";
}

TEST(Publish, AFailedStepLeavesNothingBehind) {
    kt::ScopedEnv prefix("ZQ_IPC_PREFIX", kt::unique_prefix().c_str());
    kb::BuiltDb built = kb::build(multi_project_model());
    int failures = 0;
    for (uint32_t n = 1; n < 400; ++n) {
        SCOPED_TRACE(n);
        kb::Publisher p;
        plat::fail_nth_call(n, plat::kErrAccessDenied);
        bool ok = p.publish(built);
        plat::fail_nth_call(0, 0);
        if (ok) {
            EXPECT_GT(failures, 10) << "every step before success was made to fail once";
            p.remove();
            expect_nothing_left(built);
            return;
        }
        ++failures;
        EXPECT_FALSE(p.error().empty());
        EXPECT_FALSE(p.published());
        expect_nothing_left(built);
    }
    FAIL() << "publishing never succeeded";
}

TEST(Publish, AFailedReloadKeepsThePublishedDatabase) {
    kt::KeltDb db;
    kb::Model m2 = db.model();
    m2.projects[0].name = "PJ02";
    m2.name_set = 1;
    kb::BuiltDb built2 = kb::build(m2);
    const Bytes shm3 = db.built().shm[3];
    for (uint32_t n = 1; n < 100; ++n) {
        SCOPED_TRACE(n);
        plat::fail_nth_call(n, plat::kErrNotEnoughMemory);
        bool ok = db.publisher().reload(built2);
        plat::fail_nth_call(0, 0);
        if (ok) return;
        View table(OD_SHMMNG_NAME);
        ASSERT_TRUE(table.p);
        EXPECT_EQ(raw::u8(table.bytes(), 208 + 1), 0) << "still name set A";
        EXPECT_EQ(View(selected_name(table.bytes(), 3)).image(shm3.size()), shm3);
        for (int k = 1; k <= 4; ++k) EXPECT_FALSE(mapping_exists(built2.names[k].map[1]));
    }
    FAIL() << "reloading never succeeded";
}

// A station program may be reading a tag file while a reload writes the new one: it must go on
// reading the whole old file, never a file truncated and half rewritten under it.
TEST(Publish, AReloadNeverRewritesATagFileUnderItsReader) {
#if defined(_WIN32)
    // Windows refuses to replace a file that a reader holds open: the writer retries until the
    // library's short read is over, and an open reader is never rewritten either.
    GTEST_SKIP() << "a file held open cannot be replaced on Windows";
#endif
    kt::KeltDb db;
    const std::string path = db.tag_file("FCS0101").string();
    auto read_all = [](std::FILE* f) {
        Bytes b;
        uint8_t buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
        return b;
    };
    std::FILE* before = plat::file_open(path.c_str(), "rb");
    ASSERT_NE(before, nullptr);
    const Bytes old_bytes = read_all(before);
    ASSERT_FALSE(old_bytes.empty());
    std::rewind(before);
    std::FILE* reader = plat::file_open(path.c_str(), "rb");  // open across the reload
    ASSERT_NE(reader, nullptr);
    std::fclose(before);

    kb::Model m = db.model();
    bool renamed = false;
    for (kb::Station& s : m.stations)
        if (s.name == "FCS0101")
            for (kb::TagItem& item : s.tags.items)
                for (kb::TagRecord& r : item.records)
                    if (!renamed && !r.name.empty() && r.name[0] != '%') {
                        r.name = "RELOADED1";
                        renamed = true;
                    }
    ASSERT_TRUE(renamed);
    db.reload(m);

    EXPECT_EQ(read_all(reader), old_bytes) << "the open file still holds the whole old database";
    std::fclose(reader);
    std::FILE* after = plat::file_open(path.c_str(), "rb");
    ASSERT_NE(after, nullptr);
    EXPECT_NE(read_all(after), old_bytes);
    std::fclose(after);
    EXPECT_FALSE(plat::file_exists((path + ".new~").c_str())) << "nothing is left beside it";
}

TEST(Publish, ReloadFlipsTheNameSet) {
    kt::KeltDb db(multi_project_model());
    const kb::BuiltDb first = db.built();
    View table(OD_SHMMNG_NAME);
    ASSERT_TRUE(table.p);
    // A holder record the library wrote while holding the general semaphore survives reloads.
    std::memcpy(table.p + 208 * 3 + 160, "search.cpp", 10);
    uint32_t holder = 4321;
    std::memcpy(table.p + 208 * 3 + 200, &holder, 4);

    struct Step {
        const char* project;
        int set;
    };
    const Step kSteps[] = {{"PJ02", 1}, {"PJ03", 0}, {"PJ04", 1}};
    Bytes previous = first.shm[3];
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.project);
        plat::Handle ev = plat::event_open(OD_EQLZ_EVENT);
        ASSERT_NE(ev, 0u);
        plat::event_reset(ev);
        kb::Model m = db.model();
        m.projects[0].name = s.project;
        db.reload(m);
        EXPECT_EQ(db.publisher().name_set(), s.set);
        EXPECT_EQ(plat::wait_one(ev, 0), plat::kWaitObject0) << "the change event is set";
        plat::close_handle(ev);
        Bytes tbl = table.bytes();
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(raw::u8(tbl, 208u * k + 1), s.set) << k;
        for (int k = 1; k <= 4; ++k) {
            View seg(selected_name(tbl, k));
            ASSERT_TRUE(seg.p);
            EXPECT_EQ(seg.image(db.built().shm[k].size()), db.built().shm[k]);
        }
        EXPECT_EQ(raw::text(View(selected_name(tbl, 3)).bytes(), raw::shm3::kProject, 8), s.project);
        // The set left behind still holds the previous database.
        EXPECT_EQ(View(db.built().names[3].map[1 - s.set]).image(previous.size()), previous);
        previous = db.built().shm[3];
        EXPECT_EQ(raw::text(tbl, 208 * 3 + 160, 36), "search.cpp");
        EXPECT_EQ(raw::u32(tbl, 208 * 3 + 200), holder);
    }
}

// ---- read by the library in another process -------------------------------------------------

// args: project name, SYCFG record count, a station with a tag file.
KELT_CHILD(child_reads_database) {
    OdiLibraryAttach(nullptr, false);
    int rc = 0;
    _Kelt* h = OdOpen(nullptr, 15);
    if (!h) {
        rc = 10;
    } else {
        // Read as a query would, inside the critical section: a change event left set by an
        // earlier reload makes this process's watcher remap once right after the open.
        OdCsGuard cs;
        if (std::string(h->ProjectID, strnlen(h->ProjectID, 8)) != args.at(0)) rc = 11;
        _OdtFileHeader* cfg = OdiFindHeader(1, "SYCFG");
        if (!cfg || cfg->Item[0].Count != static_cast<uint32_t>(std::stoi(args.at(1)))) rc = rc ? rc : 12;
        if (!OdiFindHeader(2, "OPOP")) rc = rc ? rc : 13;
        char path[260] = {};
        if (OdiGetFilePath(path, "TF", "") < 0) {
            rc = rc ? rc : 14;
        } else {
            std::string file = std::string(path) + args.at(2) + ".odb";
            if (!plat::file_exists(file.c_str())) rc = rc ? rc : 15;
        }
        if (!Od_Shm4Ptr || Od_Shm4Ptr->UsedNum != 1) rc = rc ? rc : 16;
    }
    if (h) KeltClose(h);
    OdiLibraryDetach();
    return rc;
}

// args: the name of the parent's "ready" event, the project name the reload brings.
KELT_CHILD(child_follows_reload) {
    OdiLibraryAttach(nullptr, false);
    int rc = 1;
    if (OdOpen(nullptr, 15)) {
        plat::Handle ready = plat::event_open(args.at(0).c_str());
        if (ready) plat::event_set(ready);
        const uint64_t end = plat::tick_ms() + kt::scaled_ms(30000);
        while (plat::tick_ms() < end) {
            _OdtProjectInf inf{};
            if (OdProject(od, &inf) == 0 && std::string(inf.Name, strnlen(inf.Name, 8)) == args.at(1)) {
                rc = 0;
                break;
            }
            plat::sleep_ms(10);
        }
        if (ready) plat::close_handle(ready);
        KeltClose(od);
    }
    OdiLibraryDetach();
    return rc;
}

TEST(Publish, ReadByTheLibraryInAnotherProcess) {
    kt::KeltDb db;
    EXPECT_EQ(kt::run_child("child_reads_database", {"PJ01", "3", "FCS0101"}), 0);
    kb::Model m = db.model();
    m.projects[0].name = "PJ02";
    m.stations.pop_back();
    db.reload(m);
    EXPECT_EQ(kt::run_child("child_reads_database", {"PJ02", "2", "FCS0102"}), 0) << "a new reader maps name set B";
}

TEST(Publish, ARunningReaderFollowsAReload) {
    kt::KeltDb db;
    const char* kReady = "kt-reader-ready.evt";
    plat::Handle ready = plat::event_create(kReady, true, false);
    ASSERT_NE(ready, 0u);
    kt::Child child("child_follows_reload", {kReady, "PJ02"});
    ASSERT_EQ(plat::wait_one(ready, kt::scaled_ms(60000)), plat::kWaitObject0);
    kb::Model m = db.model();
    m.projects[0].name = "PJ02";
    db.reload(m);
    EXPECT_EQ(child.wait(kt::scaled_ms(60000)), 0);
    plat::close_handle(ready);
    plat::event_remove(kReady);
}

}  // namespace
