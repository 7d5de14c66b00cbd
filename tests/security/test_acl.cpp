// Groups and access lists: the plant and window lists turned into bits (as one table in both
// comparison modes), the slots and their source groups, and the group queries.
#include "security_db.h"

namespace {

using sec::error_of;
using sec::error_text;
using sec::last_error;
using sec::SecurityTest;

// Which plants carry `bit` in mask `mask` (1..5), as "P1:0 P1:2 P2:0" (project: record index).
std::string plants_with(int bit, int mask) {
    std::string out;
    for (const char* pjt : {"P1", "P2"}) {
        OdSecPlants p = od_sec_plants(pjt);
        for (uint32_t i = 0; i < p.count; ++i)
            if (p.rec[i].AclMask[mask - 1] & (1u << bit)) out += std::string(out.empty() ? "" : " ") + pjt + ":" + std::to_string(i);
    }
    return out;
}
void clear_plants() {
    for (const char* pjt : {"P1", "P2"}) {
        OdSecPlants p = od_sec_plants(pjt);
        for (uint32_t i = 0; i < p.count; ++i)
            for (int m = 0; m < 5; ++m) p.rec[i].AclMask[m] = 0;
    }
}
std::string windows_with(int bit) {
    std::string out;
    OdSecWindows w = od_sec_windows();
    for (uint32_t i = 0; i < w.stat_count; ++i)
        if (w.stat[i].WndAclMask & (1u << bit)) out += std::string(out.empty() ? "" : " ") + std::to_string(i);
    return out;
}
void clear_windows() {
    OdSecWindows w = od_sec_windows();
    for (uint32_t i = 0; i < w.stat_count; ++i) w.stat[i].WndAclMask = 0;
}

// Plants of P1: 0 PLANT1, 1 PLANT2, 2 FIC100, 3 FIC200, 4 FIC100 (a second of that name);
// of P2: 0 PLANT1, 1 OTHER. Windows: 0 W-MAIN, 1 W-SUB, 2 X-ONE.
struct ListCase {
    const char* list;
    int type;          // 1..10; the mask is type, or type - 5
    bool window;       // a window list (type unused)
    const char* mode1;
    const char* mode2;
};
const ListCase kLists[] = {
    {"ALL", 2, false, "P1:0 P1:1 P1:2 P1:3 P1:4 P2:0 P2:1", "P1:0 P1:1 P1:2 P1:3 P1:4 P2:0 P2:1"},
    {"ALL@P1", 1, false, "P1:0 P1:1 P1:2 P1:3 P1:4", "P1:0 P1:1 P1:2 P1:3 P1:4"},
    {"ALLES@P2", 1, false, "P2:0 P2:1", "P2:0 P2:1"},
    {"FIC100,NONE,FIC200", 1, false, "P1:2", "P1:2"},
    {"NONE,FIC100", 1, false, "", ""},
    {"FIC*", 1, false, "P1:2 P1:3 P1:4", "P1:2 P1:3 P1:4"},
    {"FIC100", 1, false, "P1:2", "P1:2"},
    {"PLANT1", 1, false, "P1:0", "P1:0"},
    {"PLANT1@P2", 1, false, "P2:0", "P2:0"},
    {"PLANT1@P?", 1, false, "", "P1:0 P2:0"},
    {",,;PLANT2;", 1, false, "P1:1", "P1:1"},
    {"fic*", 1, false, "", "P1:2 P1:3 P1:4"},
    {"FIC1??", 1, false, "", "P1:2"},
    {"FIC#00", 1, false, "", "P1:2"},  // without "*" only the first match
    {"[!F]*", 1, false, "", "P1:0 P1:1"},
    {"[F-G]IC*", 1, false, "", "P1:2 P1:3 P1:4"},
    {"[FIC*", 1, false, "", ""},  // a set not closed never matches
    {"PLANT2", 8, false, "P1:1", "P1:1"},  // a deny list of check type 3 writes the third mask
    {"ALL,NONE", 0, true, "0 1 2", "0 1 2"},
    {"NONE,ALL", 0, true, "", ""},
    {"W-*", 0, true, "0 1", "0 1"},
    {"W-MAIN", 0, true, "0", "0"},
    {"w-main", 0, true, "", "0"},
    {"X-ONE;W-SUB", 0, true, "1 2", "1 2"},
};

// Applies every list of the table in the current comparison mode; the index + 1 of the first
// case that gives another answer than `mode`'s column, else 0. `why` gets what it gave.
int run_lists(int mode, std::string* why) {
    OdCsGuard cs;
    int i = 0;
    for (const ListCase& c : kLists) {
        ++i;
        std::string got;
        if (c.window) {
            clear_windows();
            OdiApplyWndList(6, c.list);
            got = windows_with(6);
        } else {
            clear_plants();
            OdiApplyPlantList(6, c.type, c.list);
            got = plants_with(6, c.type > 5 ? c.type - 5 : c.type);
        }
        if (got != (mode == 2 ? c.mode2 : c.mode1)) {
            *why = got;
            return i;
        }
    }
    return 0;
}

KELT_CHILD(acl_lists_child) {
    OdiLibraryAttach(nullptr, false);
    if (OdOpen(nullptr, 15) != od) return 100;
    std::string why;
    int r = run_lists(2, &why);
    if (r) std::printf("case %d gave \"%s\"\n", r, why.c_str());
    KeltClose(od);
    OdiLibraryDetach();
    return r;
}

class Acl : public SecurityTest {
protected:
    void SetUp() override { open(); }
};

TEST_F(Acl, ListsInBothComparisonModes) {
    // This process compares simply (it reads "CmpRoutine" now, before the setting changes); a
    // child started after the change compares with patterns.
    ASSERT_EQ(OdiStrCmp("A", "A"), 0);
    std::string why;
    int r = run_lists(1, &why);
    EXPECT_EQ(r, 0) << "mode 1, " << (r ? kLists[r - 1].list : "") << " gave \"" << why << "\"";
    sec::set_kelt_value(db(), "CmpRoutine", "2");
    int r2 = kt::run_child("acl_lists_child", {}, kt::scaled_ms(30000));
    EXPECT_EQ(r2, 0) << "mode 2, " << (r2 > 0 && r2 <= int(std::size(kLists)) ? kLists[r2 - 1].list : "?");
}

TEST_F(Acl, SlotsAndTheirSourceGroups) {
    // Slot 2: group ENG (named in OPSTN at 16), slot 3: OPER (at 192), slot 4: the additional one.
    ASSERT_EQ(OdiSetACL(1, 2, 0), 0);
    ASSERT_EQ(OdiSetACL(1, 3, 0), 0);
    ASSERT_EQ(OdiSetACL(1, 4, 0), 0);
    {
        OdCsGuard cs;
        EXPECT_EQ(plants_with(2, 1), "P1:0 P1:1 P1:2 P1:3 P1:4 P2:0 P2:1");
        EXPECT_EQ(plants_with(3, 2), "P1:1") << "ENG denies PLANT2 for type 2";
        EXPECT_EQ(plants_with(4, 1), "P1:0");
        EXPECT_EQ(plants_with(6, 1), "P1:2 P1:3 P1:4");
        EXPECT_EQ(windows_with(6), "2") << "X-*";
        EXPECT_EQ(windows_with(0), "");
    }
    // Rebuilding slot 1 leaves the other slots; rebuilding it for another user clears the old bits.
    ASSERT_EQ(OdiSetACL(1, 1, 2), 0);  // BOB, group ENG
    {
        OdCsGuard cs;
        EXPECT_EQ(plants_with(0, 1), "P1:0 P1:1 P1:2 P1:3 P1:4 P2:0 P2:1");
        EXPECT_EQ(windows_with(0), "0 1 2");
    }
    ASSERT_EQ(OdiSetACL(1, 1, 1), 0);  // Alice, group OPER
    {
        OdCsGuard cs;
        EXPECT_EQ(plants_with(0, 1), "P1:0");
        EXPECT_EQ(plants_with(1, 2), "");
        EXPECT_EQ(windows_with(0), "0");
        EXPECT_EQ(plants_with(2, 1), "P1:0 P1:1 P1:2 P1:3 P1:4 P2:0 P2:1") << "slot 2 untouched";
        EXPECT_EQ(plants_with(6, 1), "P1:2 P1:3 P1:4") << "slot 4 untouched";
    }
}

TEST_F(Acl, MissingSourcesChangeNothing) {
    ASSERT_EQ(OdiSetACL(1, 1, 1), 0);
    auto snapshot = [] {
        OdCsGuard cs;
        return plants_with(0, 1) + "|" + plants_with(2, 1) + "|" + windows_with(0);
    };
    const std::string before = snapshot();
    sec::mark_error();
    struct Case {
        const char* what;
        int check_id, id;
    };
    const Case kCases[] = {{"check ID 0", 0, 1}, {"check ID 5", 5, 1}, {"user 0", 1, 0}, {"user 5", 1, 5}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OdiSetACL(1, c.check_id, c.id), -1);
        EXPECT_EQ(snapshot(), before);
    }
    // A user whose group number lies outside the table, and a slot-2 group that does not exist.
    user(1)->GroupNo = 9;
    EXPECT_EQ(OdiSetACL(1, 1, 1), -1);
    _OdtFileHeader* h = nullptr;
    for (uint32_t i = 0; i < db().built().header_count[2]; ++i) {
        auto* f = reinterpret_cast<_OdtFileHeader*>(seg(2) + 512 * i);
        if (std::strncmp(f->FileID, "OPSTN", 12) == 0) h = f;
    }
    ASSERT_NE(h, nullptr);
    std::memcpy(seg(2) + h->Item[3].Offset + OD_OPSTN_GROUP2, "eng", 3);  // exact case is needed
    EXPECT_EQ(OdiSetACL(1, 2, 0), -1);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(last_error().Code, 0xDEADBEEFu) << "OdiSetACL records nothing";
}

TEST_F(Acl, GroupQueries) {
    _OdtSecACL g;
    std::string eng = "eng", none = "NOSUCH", empty;
    EXPECT_EQ(OdGroupInf(od, 1, eng.data(), &g), 2) << "the group number, not 0";
    EXPECT_EQ(std::string(g.GroupName, 3), "ENG");
    EXPECT_EQ(OdGroupInf(od, 1, nullptr, &g), 3) << "DEFUSER's group";
    EXPECT_EQ(OdGroupInf(od, 1, none.data(), &g), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_GROUP, "<KELT> sec:invalid group name)"));
    EXPECT_EQ(OdGroupInf(od, 1, empty.data(), &g), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_USER, "<KELT> sec:invalid name"));
    EXPECT_EQ(OdGroupInf(od, 1, eng.data(), nullptr), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> sec:invalid pointer(sec)"));
    user(4)->GroupNo = 4;  // the additional record is no numbered group
    EXPECT_EQ(OdGroupInf(od, 1, nullptr, &g), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_USER, "<KELT> sec:invalid current user)"));

    EXPECT_EQ(OdGroupNumber(od, 1, &g), 0);
    EXPECT_EQ(std::string(g.GroupName, 4), "OPER");
    for (int bad : {0, 4}) {
        EXPECT_EQ(OdGroupNumber(od, bad, &g), -1);
        EXPECT_EQ(error_text(), error_of(OD_ERR_GROUP, "<KELT> sec:invalid group"));
    }
}

TEST(AclBits, CheckIdsToBits) {
    const int kPlant[] = {-1, 0, 2, 4, 6, -1};
    const int kWindow[] = {-1, 0, -1, -1, 6, -1};
    for (int id = 0; id <= 5; ++id) {
        EXPECT_EQ(OdiAclBit(id), kPlant[id]) << id;
        EXPECT_EQ(OdiWndAclBit(id), kWindow[id]) << id;
    }
}

}  // namespace
