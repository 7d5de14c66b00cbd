// Plant classes: class paths by number and for a tag in both projects, classes by name, and
// pseudo class names qualified with the project of the station they spell.
#include "display_db.h"

namespace {

using dt::DisplayTest;
using dt::error_of;
using dt::error_text;

kb::Plant plant(const std::string& name, uint16_t no, uint16_t parent) {
    kb::Plant p;
    p.name = name;
    p.number = no;
    p.parent = parent;
    return p;
}

// Current project P1: CRUDE > CRUDE1 > CRUDE1A, no plant 4, GHOST 5, a parent loop LOOPA <->
// LOOPB, and an empty record named GHOST (plant number 0: written after the numbered ones). Project P2 (station FCS0201): TANKS > TANK1.
kb::Model two_projects() {
    kb::Model m = kb::sample_model();
    m.projects[0].id = "P1";
    m.projects[0].plants = {plant("CRUDE", 1, 0),   plant("CRUDE1", 2, 1), plant("CRUDE1A", 3, 2),
                            plant("GHOST", 0, 0),   plant("GHOST", 5, 0),  plant("LOOPA", 6, 7),
                            plant("LOOPB", 7, 6)};
    kb::Project other;
    other.id = "P2";
    other.name = "PJ02";
    other.plants = {plant("TANKS", 1, 0), plant("TANK1", 2, 1)};
    m.projects.push_back(other);
    for (kb::Station& s : m.stations) s.pjt_id = "P1";
    kb::Station b;
    b.name = "FCS0201";
    b.stn_no = 0x0201;
    b.pjt_id = "P2";
    b.pjt_mark = "P2";
    b.other_pjt = 1;
    kb::TagRecord t;
    t.name = "LI700";
    t.elem_no = 1;
    t.plant_no = 2;
    kb::TagItem it;
    it.type = "AI";
    it.records = {t};
    b.tags.items = {it};
    m.stations.push_back(b);
    return m;
}

std::vector<std::string> names(const _OdtPlantClass* out, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(st::text(out[i].ClassName, 16) + "/" + std::to_string(out[i].PlantNo));
    return v;
}

TEST_F(DisplayTest, ClassPathsByNumber) {
    open(two_projects());
    using V = std::vector<std::string>;
    struct Case {
        const char* pjt;  // "-": OdClassInf
        short plant;
        int nbyte, rc;
        V want;
        const char* error;
    };
    const Case cases[] = {
        {"-", 3, 96, 3, {"CRUDE1A/3", "CRUDE1/2", "CRUDE/1"}, nullptr},
        {"-", 3, 64, 2, {"CRUDE1A/3", "CRUDE1/2"}, nullptr},  // as many as the buffer holds
        {"-", 2, 320, 2, {"CRUDE1/2", "CRUDE/1"}, nullptr},   // parent at the top
        {"-", 5, 95, 1, {"GHOST/5"}, nullptr},
        {"-", 3, 31, -1, {}, "<KELT> UserBuffer not enough"},
        {"-", 0, 64, -1, {}, "<KELT> Invalid PlantNo"},
        {"-", 4, 64, 1, {"/0"}, nullptr},  // no plant 4: its record is empty
        {"-", 9, 64, -1, {}, "<KELT> Invalid PlantNo"},
        {"-", -1, 64, -1, {}, "<KELT> Invalid PlantNo"},
        // A parent loop with the buffer taken as unsigned: never more records than the file has.
        {"-", 6, -1, 8, {"LOOPA/6", "LOOPB/7", "LOOPA/6", "LOOPB/7", "LOOPA/6", "LOOPB/7", "LOOPA/6", "LOOPB/7"}, nullptr},
        {"", 3, 64, 2, {"CRUDE1A/3", "CRUDE1/2"}, nullptr},
        {"P1", 2, 64, 2, {"CRUDE1/2", "CRUDE/1"}, nullptr},
        {"P2", 2, 320, 2, {"TANK1/2", "TANKS/1"}, nullptr},
        {"P2", 3, 320, -1, {}, "<KELT> Invalid PlantNo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pjt) + "/" + std::to_string(c.plant) + "/" + std::to_string(c.nbyte));
        std::vector<_OdtPlantClass> out(10);
        const int rc = std::string(c.pjt) == "-" ? OdClassInf(od, c.plant, out.data(), c.nbyte)
                                                 : OdMpClassInf(od, c.pjt, c.plant, out.data(), c.nbyte);
        ASSERT_EQ(rc, c.rc);
        if (rc > 0) {
            EXPECT_EQ(names(out.data(), rc), c.want);
        }
        if (c.error) {
            EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, c.error));
        }
    }
    _OdtPlantClass out[2];
    EXPECT_EQ(OdMpClassInf(od, "ZZ", 1, out, sizeof out), -1);
    EXPECT_NE(dt::last_error().Code, 0u);
}

TEST_F(DisplayTest, ClassPathOfATagInItsProject) {
    kb::Model m = two_projects();
    m.stations[0].tags.items[0].records[2].plant_no = 3;  // TIC200
    m.uaid_capacity = 4;
    open(m);
    struct Case {
        const char* tag;
        int rc;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"TIC200", 3, {"CRUDE1A/3", "CRUDE1/2", "CRUDE/1"}},
        {"LI700@P2", 2, {"TANK1/2", "TANKS/1"}},  // the other project's classes
        {"NOSUCH", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        _OdtTagPlant t = dt::tag(c.tag);
        _OdtPlantClass out[4];
        const int rc = OdClassTag(od, &t, out, sizeof out);
        ASSERT_EQ(rc, c.rc);
        if (rc > 0) {
            EXPECT_EQ(names(out, rc), c.want);
        }
    }
    // A linked UAID stands for the tag's plant number. The search left the general semaphore
    // free: the link, which needs it, is made between two class queries.
    char name[] = "TIC200";
    ASSERT_EQ(OdSetTagUAID(od, name, 0x0101, 2), 0);
    _OdtTagPlant t = dt::tag("TIC200");
    _OdtPlantClass out[4];
    ASSERT_EQ(OdClassTag(od, &t, out, sizeof out), 2);
    EXPECT_EQ(names(out, 2), (std::vector<std::string>{"CRUDE1/2", "CRUDE/1"}));
}

TEST_F(DisplayTest, ClassesByName) {
    open(two_projects());
    struct Case {
        const char* pjt;  // "-": OdClassNo
        const char* name;
        int plant;        // 0: refused
        const char* error;
    };
    const Case cases[] = {
        {"-", "CRUDE1", 2, nullptr},
        {"-", "GHOST", 5, nullptr},  // the empty record of that name is skipped
        {"-", "CRUDE1AB", 0, "<KELT> missing CRUDE1AB"},
        {"-", "TANKS", 0, "<KELT> missing TANKS"},
        {"-", "AVERYLONGCLASSNAMEXYZ", 0, "<KELT> missing AVERYLONGCLASSNA"},  // cut to 31
        {"P2", "TANKS", 1, nullptr},
        {"", "CRUDE", 1, nullptr},
        {"P2", "CRUDE", 0, "<KELT> missing CRUDE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pjt) + "/" + c.name);
        _OdtPlantClass out;
        std::memset(&out, 0, sizeof out);
        const int rc = std::string(c.pjt) == "-" ? OdClassNo(od, c.name, &out) : OdMpClassNo(od, c.pjt, c.name, &out);
        ASSERT_EQ(rc, c.plant ? 0 : -1);
        if (c.plant) {
            EXPECT_EQ(out.PlantNo, c.plant);
            EXPECT_EQ(st::text(out.ClassName, 16), c.name);
        } else {
            EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, c.error));
        }
    }
}

TEST_F(DisplayTest, PseudoClassNamesAreQualified) {
    open(two_projects());
    struct Case {
        const char* name;
        const char* want;   // null: refused
        const char* error;
    };
    const Case cases[] = {
        {"CRUDE", "CRUDE", nullptr},        // not a pseudo name
        {"%PL@P2", "%PL@P2", nullptr},      // already qualified
        {"%PLS0101", "%PLS0101@P1", nullptr},
        {".TANKS0201", ".TANKS0201@P2", nullptr},   // the last "S" counts
        {"%SXS0102", "%SXS0102@P1", nullptr},
        {"%ABCDEFGHIJS0101", "%ABCDEFGHIJS0101@P1", nullptr},  // 16 characters
        {"%ABCDEFGHIJKS0101", nullptr, "<KELT> Too Long ClassName"},
        {"%ABC", nullptr, "<KELT> Bad ClassName"},
        {"%ABS9999", nullptr, "<KELT> Station not found"},
        {"", nullptr, "<KELT> ClassName == NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buf[20] = {};
        std::memcpy(buf, c.name, std::strlen(c.name));
        ASSERT_EQ(OdMpClassName(od, buf), c.want ? 0 : -1);
        if (c.want) {
            EXPECT_STREQ(buf, c.want);
        } else {
            EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, c.error));
        }
    }
    EXPECT_EQ(OdMpClassName(od, nullptr), -1);
    // The worker itself, as the security queries call it: no frame, the same answer.
    char buf[20] = "%PLS0101";
    EXPECT_EQ(OdiQualifyClassName(buf), 0);
    EXPECT_STREQ(buf, "%PLS0101@P1");
}

}  // namespace
