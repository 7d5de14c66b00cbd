// The multi-project manager and the project queries, in a multi-project configuration and in a
// single-project one.
#include "frame_db.h"
#include "reset_hooks.h"

namespace {

using ft::DbTest;
using ft::last_error;

// The counter runs on over the whole process, so a test notes its value first and compares
// differences.
int g_instrument_resets = 0;
const OdResetHook kInstrumentHook(OdHook::InstSearch1, [] { ++g_instrument_resets; });

kb::Project project(const char* id, const char* name, bool current, int32_t stations) {
    kb::Project p;
    p.id = id;
    p.name = name;
    p.current = current;
    p.station_count = stations;
    return p;
}

// Three projects; the current one is listed third.
kb::Model multi_model() {
    kb::Model m = kb::sample_model();
    kb::Project cur = m.projects[0];
    cur.id = "AB";
    cur.current = true;
    cur.station_count = 9;
    m.projects = {project("BA", "PJ02", false, 0), project("AC", "PJ03", false, 0), cur};
    m.stations[0].pjt_id = "AB";
    m.stations[1].pjt_id = "ba";
    m.stations[2].pjt_id = "BA";
    return m;
}

// Publishes the three-project database and opens the library with all four segment bits. The
// database has to exist before OdOpen, which attaches to its objects.
class MultiProject : public DbTest {
protected:
    void SetUp() override {
        db_ = std::make_unique<kt::KeltDb>(multi_model());
        ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
    }
    std::unique_ptr<kt::KeltDb> db_;
};

TEST_F(MultiProject, CurrentProjectComesFromTheFlaggedRecord) {
    char id[2] = {};
    g_ShmMng->GetCurrentProjectID(id);
    EXPECT_EQ(std::string(id, 2), "AB");
    struct Case {
        const char* id;
        int want;
    };
    const Case cases[] = {{nullptr, 1}, {"", 1}, {"AB", 1}, {"ab", 1}, {"aB", 1}, {"BA", 0}, {"AC", 0}, {"A", 0}};
    for (const Case& c : cases) EXPECT_EQ(g_ShmMng->IsCurrentProjectID(c.id), c.want) << (c.id ? c.id : "(null)");
}

TEST_F(MultiProject, NamesAndCounts) {
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(g_ShmMng->GetShmName(7, nullptr, buf), 0);
    EXPECT_EQ(buf[0], 'x') << "an unknown entry leaves the buffer";
    char name[32] = {};
    EXPECT_EQ(g_ShmMng->GetShmName(5, "AC", name), 0);
    EXPECT_STRNE(name, "");
    EXPECT_EQ(g_ShmMng->GetShmName(5, "ZZ", name), -1);
    EXPECT_GT(g_ShmMng->GetNumFile(5, "BA"), 0);
    EXPECT_EQ(g_ShmMng->GetNumFile(5, "ZZ"), -1);
    EXPECT_EQ(g_ShmMng->GetNumFile(1, nullptr), -1);
}

TEST_F(MultiProject, OtherProjectsAreMappedOneAtATime) {
    auto in_segment1 = [](const void* p) {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return a >= Od_Shm1Top && a < Od_Shm1Top + 512ull * od->Shm[1].HeaderCount;
    };
    _OdtFileHeader* own = g_ShmMng->FindMpSysDBHeader("SYCST", "");
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(in_segment1(own));

    int resets = g_instrument_resets;
    _OdtFileHeader* ab = g_ShmMng->FindMpSysDBHeader("SYCST", "BA");
    ASSERT_NE(ab, nullptr) << last_error().Text;
    EXPECT_FALSE(in_segment1(ab));
    EXPECT_EQ(std::string(COdShmMng::s_OtherProjectID, 2), "BA");
    void* top_ab = g_ShmMng->GetMpSysTop("ba");
    EXPECT_EQ(top_ab, COdShmMng::s_pOtherSysTop);
    EXPECT_EQ(g_ShmMng->GetMpSysTop("BA"), top_ab) << "a mapped project is not mapped again";
    EXPECT_EQ(g_instrument_resets, resets + 1);

    ASSERT_NE(g_ShmMng->FindMpSysDBHeader("SYCST", "AC"), nullptr);
    EXPECT_EQ(std::string(COdShmMng::s_OtherProjectID, 2), "AC");
    ASSERT_NE(g_ShmMng->FindMpSysDBHeader("SYCST", "BA"), nullptr);
    EXPECT_EQ(g_instrument_resets, resets + 3) << "each switch drops the instrument records";

    EXPECT_EQ(g_ShmMng->GetMpSysTop("ZZ"), nullptr);
    EXPECT_EQ(g_ShmMng->FindMpSysDBHeader("NOFILE", "BA"), nullptr);
    EXPECT_STREQ(last_error().Text, "<KELT> not found NOFILE");

    EXPECT_EQ(KeltClose(od), 0);
    EXPECT_EQ(COdShmMng::s_pOtherSysTop, nullptr) << "a closed library keeps no other project mapped";
    EXPECT_EQ(COdShmMng::s_OtherProjectID[0], 0);
}

TEST_F(MultiProject, ProjectQueries) {
    _OdtMultiProject mp;
    _OdtProjectInf inf;
    ASSERT_EQ(OdMultiProject(od, "ba", &mp, &inf), 0) << last_error().Text;
    EXPECT_EQ(std::string(mp.ProjectID, 2), "BA");
    EXPECT_EQ(std::string(inf.Name, 4), "PJ02");
    EXPECT_EQ(inf.StnCount, 2) << "stations of BA counted in SYCFG, without regard to case";

    ASSERT_EQ(OdMultiProject(od, nullptr, &mp, &inf), 0);
    EXPECT_EQ(std::string(mp.ProjectID, 2), "AB");
    EXPECT_EQ(mp.Current, 1);
    EXPECT_EQ(inf.StnCount, 1);
    ASSERT_EQ(OdProject(od, &inf), 0);
    EXPECT_EQ(inf.StnCount, 9) << "OdProject gives the count as the project record holds it";

    EXPECT_EQ(OdMultiProject(od, "ZZ", &mp, nullptr), -1);
    EXPECT_STREQ(last_error().Text, "<KELT> Bad ProjectID");
    EXPECT_EQ(OdMultiProject(od, "BA", nullptr, nullptr), -1);
    EXPECT_STREQ(last_error().Text, "<KELT> NULL == MultiProject");

    const char* ids[] = {"BA", "AC", "AB"};
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(OdEnumMultiProject(od, n, &mp, &inf), 0) << n;
        EXPECT_EQ(std::string(mp.ProjectID, 2), ids[n]);
    }
    EXPECT_EQ(OdEnumMultiProject(od, 3, &mp, nullptr), -1);
    EXPECT_STREQ(last_error().Text, "<KELT> StartNo too big");
    EXPECT_EQ(OdEnumMultiProject(od, -1, &mp, nullptr), -1);
}

// A single-project database opened after a multi-project one has no current project ID: the
// earlier database's current project is another project now, never this one.
TEST_F(DbTest, ASingleProjectDatabaseKeepsNoCurrentProjectOfAnEarlierOne) {
    {
        kt::KeltDb multi(multi_model());
        ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
        ASSERT_EQ(g_ShmMng->IsCurrentProjectID("AB"), 1);
        KeltClose(od);
    }
    kt::KeltDb single;
    ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
    EXPECT_EQ(g_ShmMng->IsCurrentProjectID("AB"), 0);
    char id[2] = {'x', 'x'};
    g_ShmMng->GetCurrentProjectID(id);
    EXPECT_EQ(id[0], 0);
    _OdtMultiProject mp;
    ASSERT_EQ(OdMultiProject(od, nullptr, &mp, nullptr), 0) << last_error().Text;
    EXPECT_EQ(mp.ProjectID[0], 0) << "the project of this database, which has no identifier";
}

// Without a project list the library makes up one record with an empty identifier, and only number
// 0 can be enumerated.
TEST_F(DbTest, SingleProjectBuildsItsOwnRecord) {
    struct Case {
        const char* ini;  // extra configuration
        bool own_name;    // the engineering computer is this computer
        const char* want;
    };
    char own[128] = {};
    ASSERT_TRUE(plat::computer_name(own, sizeof own));
    // The editor computer comes from EditorCompName. With nothing added it is localhost, a given
    // name is taken as it stands, and an empty entry gives this computer's own name, even though
    // EditorCompNameVR is set.
    const Case cases[] = {
        {"", false, "localhost"},
        {"[COMMON]\nEditorCompName =\nEditorCompNameVR = VRHOST\n", true, nullptr},
        {"[COMMON]\nEditorCompName = ENG01\n", false, "ENG01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        kb::Model m = kb::sample_model();
        m.config.extra_ini = c.ini;
        kt::KeltDb db(m);
        ASSERT_EQ(OdOpen(nullptr, 15), od);
        _OdtMultiProject mp;
        // The record is filled with 0x55 so that bytes the library does not write can be
        // recognised afterwards.
        std::memset(&mp, 0x55, sizeof mp);
        _OdtProjectInf inf;
        ASSERT_EQ(OdEnumMultiProject(od, 0, &mp, &inf), 0) << last_error().Text;
        EXPECT_EQ(mp.Kind, 1);
        EXPECT_EQ(mp.ProjectID[0], 0);
        EXPECT_EQ(mp.Current, 1);
        EXPECT_EQ(std::string(mp.Name, 4), "PJ01");
        EXPECT_STREQ(mp.EditorComp, c.own_name ? own : c.want);
        EXPECT_EQ(std::string(inf.Name, 4), "PJ01");
        EXPECT_EQ(inf.StnCount, 3) << "every station has an empty project identifier";
        EXPECT_EQ(mp._r16[0], 0x55) << "bytes the record does not name stay as the caller had them";

        EXPECT_EQ(OdEnumMultiProject(od, 1, &mp, nullptr), -1);
        EXPECT_STREQ(last_error().Text, "<KELT> StartNo too big");
        EXPECT_EQ(OdMultiProject(od, "AB", &mp, nullptr), -1);
        EXPECT_STREQ(last_error().Text, "<KELT> DB not found");
        // Closing at the end of each round lets the next OdOpen read the next case's configuration
        // instead of only checking an open library.
        KeltClose(od);
    }
}

}  // namespace
