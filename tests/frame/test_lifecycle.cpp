// The library's life inside real programs: loaded at run time and unloaded or left loaded at
// exit, beside a program's own globals, every failure with its own record, names that are
// fields, and a publication that is withdrawn and replaced under a running reader.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display.h"
#include "frame_db.h"
#include "items.h"
#include "security.h"

namespace {

namespace fs = std::filesystem;
using ft::DbTest;
using ft::eventually;
using ft::last_error;

fs::path bin_dir() { return fs::path(kt::self_path()).parent_path(); }
std::string exe_suffix() { return fs::path(kt::self_path()).extension().string(); }
fs::path shared_library() {
#if defined(_WIN32)
    return bin_dir() / "libzqhKelt.dll";
#else
    return bin_dir() / "libzqhKelt.so";
#endif
}

// ---- loading and unloading ------------------------------------------------------------------

// A scripting caller loads the library at run time. Leaving the program with it loaded runs the
// exit-time destructors and the unload handler in whichever order the system picks: neither may
// free what the other has freed. Unloading must unload: nothing of the library stays behind.
TEST_F(DbTest, ARunTimeLoadedLibraryExitsCleanlyAndUnloadsWhenAsked) {
    kt::KeltDb db;
    for (const char* mode : {"exit", "unload"}) {
        SCOPED_TRACE(mode);
        kt::Child probe(bin_dir() / ("kelt_dynamic_load_probe" + exe_suffix()), {shared_library().string(), mode});
        EXPECT_EQ(probe.wait(kt::scaled_ms(60000)), 0)
            << "3 not loaded, 4 a query failed, 5 still loaded, 6 a thread left; other: a crash";
    }
}

// A program that defines a global of the name of an exported one (an unrelated `int od`) gets its
// own, and the library goes on with its own.
TEST_F(DbTest, AProgramsOwnGlobalOfAnExportedNameDoesNotReplaceTheLibrarys) {
    kt::KeltDb db;
    kt::Child probe(bin_dir() / ("kelt_interpose_probe" + exe_suffix()), {});
    EXPECT_EQ(probe.wait(kt::scaled_ms(30000)), 0) << "1 the query failed, 2 the program's variable was written";
}

// A program linked with the library reads the exported globals the library writes, not copies.
TEST_F(DbTest, AProgramReadsTheExportedGlobalsTheLibraryWrites) {
    kt::KeltDb db;
    kt::TempDir dir;
    const fs::path out = dir.path() / "out.txt";
    kt::Child probe(bin_dir() / ("kelt_load_probe" + exe_suffix()), {out.string()});
    ASSERT_EQ(probe.wait(kt::scaled_ms(30000)), 0);
    const std::string text = kt::read_file(out);
    EXPECT_NE(text.find("flags=0x100F"), std::string::npos) << text;
    EXPECT_NE(text.find("shm3=same"), std::string::npos) << text;
}

// A query program started, answering and ending over and over: none may crash or hang at its
// exit, where the library unloads with its watcher waiting. KELT_EXIT_RUNS sets how many runs
// (the Windows build runs it a few thousand times as a test of its own).
TEST_F(DbTest, RepeatedRunsOfAQueryProgramEndCleanly) {
    kt::KeltDb db;
    const char* env = std::getenv("KELT_EXIT_RUNS");
    const int runs = env ? std::atoi(env) : 10;
    for (int i = 0; i < runs; ++i) {
        kt::Child kelt(bin_dir() / ("kelt" + exe_suffix()), {"units"});
        ASSERT_EQ(kelt.wait(kt::scaled_ms(60000)), 0) << "run " << i + 1 << " of " << runs;
    }
}

// ---- every failure has its own record --------------------------------------------------------

// Another project's queries for a project that no manager entry holds: the project error is
// recorded, not left as whatever the previous call recorded.
TEST_F(DbTest, AnotherProjectsQueriesRecordAnUnknownProject) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    const char unterminated[2] = {'Z', 'Z'};
    char zz[] = "ZZ", z[] = "Z";
    const char* ids[] = {zz, z, unterminated};
    for (const char* id : ids) {
        char* pjt = const_cast<char*>(id);
        const std::string shown(id, strnlen(id, 2));
        struct Call {
            const char* name;
            std::function<int()> run;
            uint32_t want = OD_ERR_PROJECT;
        };
        _OdtPlantClass cls{};
        _OdtEngUnit unit{};
        _OdtInstLabel label{};
        const Call calls[] = {
            {"OdMpColor1", [&] { return OdMpColor1(od, pjt, 1); }},
            {"OdMpColor2", [&] { return OdMpColor2(od, pjt, 1); }},
            {"OdMpColor3", [&] { return OdMpColor3(od, pjt, 1); }},
            {"OdMpEngUnit", [&] { return OdMpEngUnit(od, pjt, 1, &unit); }},
            {"OdMpInstLabel", [&] { return OdMpInstLabel(od, pjt, 1, &label); }},
            {"OdMpClassInf", [&] { return OdMpClassInf(od, pjt, 1, &cls, sizeof cls); }},
            {"OdMpClassNo", [&] { return OdMpClassNo(od, pjt, "CLASS1", &cls); }},
            // The access check reports the plants it could not read as its own error.
            {"OdMpClassGroup", [&] { return OdMpClassGroup(od, pjt, 0, 0, 0, 1); }, OD_ERR_NODATA},
            {"OdMpAccessConfirm", [&] { return OdMpAccessConfirm(od, pjt, 1); }},
            {"OdMpAccessRcp1", [&] { return OdMpAccessRcp1(od, pjt, 1, 1); }},
        };
        for (const Call& c : calls) {
            SCOPED_TRACE(std::string(c.name) + " " + shown);
            kt::mark_error();
            EXPECT_EQ(c.run(), -1);
            EXPECT_EQ(last_error().Code, c.want) << kt::error_text();
        }
    }
}

// Names that callers pass are fields of their records, filled to the end without a terminator:
// the "not found" message holds the field and nothing that follows it.
TEST_F(DbTest, NotFoundMessagesHoldAFieldNameAndNothingAfterIt) {
    kt::KeltDb db;
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    // Each name is followed by more characters, as the next field of a record would be.
    char id[32];
    std::memset(id, 0, sizeof id);
    std::memcpy(id, "NOSUCHFILE12MORE", 16);
    kt::mark_error();
    EXPECT_EQ(OdiFindHeader(1, id), nullptr);
    EXPECT_EQ(kt::error_text(), kt::error_of(OD_ERR_NODATA, "<KELT> not found NOSUCHFILE12"));
    kt::mark_error();
    uintptr_t base = 0;
    EXPECT_EQ(OdShmData(od, id, &base), nullptr);
    EXPECT_EQ(kt::error_text(), kt::error_of(OD_ERR_NODATA, "<KELT> not found NOSUCHFILE12"));
    char path[260];
    kt::mark_error();
    EXPECT_EQ(OdiGetFilePath(path, id, ""), -1);
    EXPECT_EQ(kt::error_text(), kt::error_of(OD_ERR_NODATA, "<KELT> not foundNOSUCHFILE12"));
    // A class name of 16 characters ends where its allocation ends.
    std::unique_ptr<char[]> cls(new char[16]);
    std::memcpy(cls.get(), "NOSUCHCLASS45678", 16);
    _OdtPlantClass out{};
    kt::mark_error();
    EXPECT_EQ(OdClassNo(od, cls.get(), &out), -1);
    EXPECT_EQ(kt::error_text(), kt::error_of(OD_ERR_PARAM, "<KELT> missing NOSUCHCLASS45678"));
}

// ---- a publication withdrawn and replaced under a running reader -----------------------------

std::string project_of_handle() { return std::string(od->ProjectID, strnlen(od->ProjectID, 8)); }

kb::Model named(const std::string& project) {
    kb::Model m = kb::sample_model();
    m.projects[0].name = project;
    return m;
}

// The equalizer stops (its objects removed) and starts again with a new build: the reader in
// between answers "no database" with that reason, and after it answers from the new build.
TEST_F(DbTest, AReaderFollowsAPublicationWithdrawnAndPublishedAgain) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows keeps a named object while a reader holds it: a restarted equalizer gets the same objects";
#endif
    kt::KeltDb db(named("OLD1"));
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    ASSERT_EQ(project_of_handle(), "OLD1");
    db.publisher().remove();
    ASSERT_TRUE(eventually([] { return !od_project_open(); }, 20000)) << "the withdrawal was never noticed";
    _OdtStnNo stn{0x0101};
    unsigned char out[4096];
    kt::mark_error();
    EXPECT_EQ(OdStnInf(od, &stn, reinterpret_cast<_OdtStnInf*>(out)), -1);
    EXPECT_EQ(kt::error_text(), kt::error_of(OD_ERR_NODATA, "<KELT> no database published"));
    uintptr_t base = 0;
    kt::mark_error();
    EXPECT_EQ(OdShmData(od, "SYCFG", &base), nullptr);
    EXPECT_EQ(last_error().Code, OD_ERR_NODATA);

    const kb::BuiltDb next = kb::build(named("NEW2"));
    ASSERT_TRUE(db.publisher().publish(next)) << db.publisher().error();
    ASSERT_TRUE(eventually([] { return od_project_open() && project_of_handle() == "NEW2"; }, 20000))
        << "the new publication was never opened";
    EXPECT_EQ(OdStnInf(od, &stn, reinterpret_cast<_OdtStnInf*>(out)), 0) << kt::error_text();
    EXPECT_NE(OdShmData(od, "SYCFG", &base), nullptr) << kt::error_text();
    EXPECT_EQ(od->Flags, 0x100Fu);
}

// Replaced in one step (removed and published again at once, faster than the reader looks): the
// reader still finds that its publication is another one and follows it.
TEST_F(DbTest, AReaderFollowsAPublicationReplacedAtOnce) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows keeps a named object while a reader holds it: a restarted equalizer gets the same objects";
#endif
    kt::KeltDb db(named("OLD1"));
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    db.publisher().remove();
    ASSERT_TRUE(db.publisher().publish(kb::build(named("NEW3")))) << db.publisher().error();
    EXPECT_TRUE(eventually([] { return od_project_open() && project_of_handle() == "NEW3"; }, 20000));
    // A close ends the watcher of the new publication at once, and the library opens again.
    EXPECT_EQ(KeltClose(od), 0);
    EXPECT_EQ(OdOpen(nullptr, 15), od) << kt::error_text();
}

// The same with the equalizer as a service: `ZQHVarp serve` stopped (its objects removed) and
// started again with another build, while this process keeps the library open.
TEST_F(DbTest, AReaderFollowsARestartedServer) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows keeps a named object while a reader holds it: a restarted equalizer gets the same objects";
#endif
    kt::TempDir work;
    const fs::path varp = bin_dir() / ("ZQHVarp" + exe_suffix());
    const fs::path source = fs::path(KELT_EXAMPLES_DIR) / "sample-plant";
    // Two builds of the sample plant under two project names.
    fs::copy(source, work.path() / "src-b", fs::copy_options::recursive);
    std::string plant = kt::read_file(work.path() / "src-b" / "plant.json");
    const std::string::size_type at = plant.find("\"REFINERY\"");
    ASSERT_NE(at, std::string::npos) << "the sample plant no longer names REFINERY";
    plant.replace(at, 10, "\"REFINERB\"");
    kt::write_file(work.path() / "src-b" / "plant.json", plant);
    const fs::path a = work.path() / "a", b = work.path() / "b", top = work.path() / "top";
    ASSERT_EQ(kt::Child(varp, {"build", (source / "plant.json").string(), a.string()}).wait(kt::scaled_ms(60000)), 0);
    ASSERT_EQ(kt::Child(varp, {"build", (work.path() / "src-b" / "plant.json").string(), b.string()})
                  .wait(kt::scaled_ms(60000)),
              0);
    fs::copy(a, top, fs::copy_options::recursive);
    kt::ScopedEnv prefix("ZQ_IPC_PREFIX", kt::unique_prefix().c_str());
    kt::ScopedEnv top_env("ZQ_TOP", top.string().c_str());
    kt::ScopedEnv config("ZQ_CONFIG", (top / "config" / "zq.ini").string().c_str());
    auto remove = [&] { return kt::Child(varp, {"remove", top.string()}).wait(kt::scaled_ms(60000)); };

    auto server = std::make_unique<kt::Child>(varp, std::vector<std::string>{"serve", top.string()});
    ASSERT_TRUE(eventually([] { return OdOpen(nullptr, 15) == od; }, 30000)) << kt::error_text();
    EXPECT_EQ(project_of_handle(), "REFINERY");

    ASSERT_EQ(remove(), 0);
    EXPECT_EQ(server->wait(kt::scaled_ms(30000)), 0);
    ASSERT_TRUE(eventually([] { return !od_project_open(); }, 20000)) << "the stop was never noticed";
    uintptr_t base = 0;
    kt::mark_error();
    EXPECT_EQ(OdShmData(od, "SYCFG", &base), nullptr);
    EXPECT_EQ(kt::error_text(), kt::error_of(OD_ERR_NODATA, "<KELT> no database published"));

    fs::remove_all(top / "images");
    fs::copy(b / "images", top / "images", fs::copy_options::recursive);
    server = std::make_unique<kt::Child>(varp, std::vector<std::string>{"serve", top.string()});
    EXPECT_TRUE(eventually([] { return od_project_open() && project_of_handle() == "REFINERB"; }, 30000))
        << "the restarted server's build was never opened";
    EXPECT_NE(OdShmData(od, "SYCFG", &base), nullptr) << kt::error_text();
    EXPECT_EQ(KeltClose(od), 0);
    EXPECT_EQ(remove(), 0);
    EXPECT_EQ(server->wait(kt::scaled_ms(30000)), 0);
}

}  // namespace

// ---- database files by identifier across a reload ---------------------------------------------

// The identifiers of segment k's headers in directory order, and the first header of each.
std::vector<std::pair<std::string, const _OdtFileHeader*>> directory_of(int k) {
    std::vector<std::pair<std::string, const _OdtFileHeader*>> v;
    const auto* base = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(od->Shm[k].Base));
    for (uint32_t i = 0; base && i < od->Shm[k].HeaderCount; ++i) {
        const auto* h = reinterpret_cast<const _OdtFileHeader*>(base + 512ull * i);
        std::string id(h->FileID, strnlen(h->FileID, sizeof h->FileID));
        bool seen = false;
        for (const auto& e : v) seen = seen || e.first == id;
        if (!seen) v.emplace_back(id, h);
    }
    return v;
}

// Where a file was found is kept between look-ups: after a reload that gives the directory
// another order (and new files ahead of the old ones), every identifier finds its first header of
// the new directory, and identifiers that are prefixes of others, or fill all 12 characters, find
// their own.
TEST_F(DbTest, FilesFoundByIdentifierFollowAReloadThatReordersTheDirectory) {
    kb::Model m = kb::sample_model();
    kb::Project& pj = m.projects[0];
    pj.files.push_back({"SYCF", {}, {}});          // a prefix of "SYCFG"
    pj.files.push_back({"ABCDEFGHIJKL", {}, {}});  // all twelve characters
    kt::KeltDb db(m);
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    auto check_all = [](const char* when) {
        const auto dir = directory_of(1);
        ASSERT_GE(dir.size(), 4u) << when;
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& [id, first] : dir) EXPECT_EQ(OdiFindHeader(1, id.c_str()), first) << when << ": " << id;
    };
    check_all("before");
    const uint32_t before = od->Shm[1].HeaderCount;
    std::reverse(pj.files.begin(), pj.files.end());
    pj.files.insert(pj.files.begin(), {"XTRA1", {}, {}});
    pj.files.insert(pj.files.begin(), {"XTRA2", {}, {}});
    db.reload(m);
    ASSERT_TRUE(eventually([&] { return od->Shm[1].HeaderCount == before + 2 && OdiFindHeader(1, "XTRA2") != nullptr; }, 20000));
    check_all("after");
    kt::mark_error();
    EXPECT_EQ(OdiFindHeader(1, "SYC"), nullptr);
    EXPECT_EQ(last_error().Code, OD_ERR_NODATA);
}
