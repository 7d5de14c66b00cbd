// Plant and window access checks: the walks up the plant and window parents (allowed by one,
// denied by none, ten records at most), the tag, panel, class and station forms and their
// refusals.
#include <functional>

#include "security_db.h"

namespace {

using sec::error_of;
using sec::error_text;
using sec::SecurityTest;

// P1 plants 1-5 as in the security model, then CHAIN01..CHAIN12 (6..17; each the child of the
// next), FCS0101 (18) and AREA1 (19). Panels: %GR0001 W-MAIN and %GR0002 W-SUB are window
// panels (type 8) of windows 1 and 2, %GR0003 X-ONE a panel of another type.
kb::Model checks_model() {
    // Extends the shared model, whose first project holds plants 1 to 5. Plants must be added in
    // the order of their numbers, because the fixture finds the record of plant n at index n - 1.
    kb::Model m = sec::security_model();
    auto& plants = m.projects[0].plants;
    for (int i = 1; i <= 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "CHAIN%02d", i);
        // The number is 5 + i and the parent is the next number: CHAIN01 is plant 6 with parent 7.
        // CHAIN12 is plant 17 with parent 0, which ends the chain.
        plants.push_back({name, static_cast<uint16_t>(5 + i), {}, static_cast<uint16_t>(i < 12 ? 6 + i : 0)});
    }
    plants.push_back({"FCS0101", 18, {}});
    plants.push_back({"AREA1", 19, {}});
    auto& els = m.op_types[0].elements;
    // Byte 59 of an element holds the panel type and the two bytes from 60 on hold the window
    // number.
    els[0].extra = {kb::patch_u8(59, 8), kb::patch_u16(60, 1)};
    els[1].extra = {kb::patch_u8(59, 8), kb::patch_u16(60, 2)};
    els[2].extra = {kb::patch_u8(59, 3), kb::patch_u16(60, 3)};
    return m;
}

class PlantChecks : public SecurityTest {
protected:
    void SetUp() override { open(checks_model()); }
    // Sets the masks of check type `type` directly: `allow` and `deny` list plant numbers.
    void masks(const char* pjt, int type, int bit, std::initializer_list<int> allow, std::initializer_list<int> deny = {}) {
        // Holds the lock while the shared records are changed, and for as long as the pointer to
        // them is in use.
        OdCsGuard cs;
        OdSecPlants p = od_sec_plants(pjt);
        // Clears this check type on all plants first, so grants from an earlier case cannot help
        // the next one.
        for (uint32_t i = 0; i < p.count; ++i) p.rec[i].AclMask[type - 1] = 0;
        // The grant is at bit and the denial one above it: for bit 2 these are the values 4 and 8.
        // They are added to what is there, so a plant may be in both lists.
        for (int n : allow) p.rec[n - 1].AclMask[type - 1] = static_cast<uint16_t>(p.rec[n - 1].AclMask[type - 1] | (1u << bit));
        for (int n : deny) p.rec[n - 1].AclMask[type - 1] = static_cast<uint16_t>(p.rec[n - 1].AclMask[type - 1] | (2u << bit));
    }
    void windows(int bit, std::initializer_list<int> allow) {
        OdCsGuard cs;
        OdSecWindows w = od_sec_windows();
        // The whole mask is cleared, not just one bit, so after the call the listed windows hold a
        // single grant and the others nothing.
        for (uint32_t i = 0; i < w.stat_count; ++i) w.stat[i].WndAclMask = 0;
        for (int n : allow) w.stat[n - 1].WndAclMask = static_cast<uint16_t>(1u << bit);
    }
};

const std::string kRefusedClass = error_of(OD_ERR_ACCESS, "<KELT> sec:cannot access class");

// The walk starts at the plant itself and follows the parents. One grant on the way is enough, but
// one denial on the way outweighs it.
TEST_F(PlantChecks, WalksUpThePlants) {
    struct Case {
        const char* what;
        std::initializer_list<int> allow, deny;
        int plant;
        bool allowed;
    };
    // From plant 6 the ten records of the walk are 6 to 15. A grant on 15 therefore counts, while
    // a grant or a denial on 16 is not seen.
    const Case kCases[] = {
        {"own grant", {6}, {}, 6, true},
        {"own grant, grandparent denies", {6}, {8}, 6, false},
        {"parent grants", {7}, {}, 6, true},
        {"nothing grants", {}, {}, 6, false},
        {"10th record grants", {15}, {}, 6, true},
        {"only the 11th grants: the walk stops at 10", {16}, {}, 6, false},
        {"a deny beyond the walk does not count", {6}, {16}, 6, true},
        {"the top of a chain", {17}, {}, 17, true},
        {"another plant's grant", {2}, {}, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        masks("P1", 3, 0, c.allow, c.deny);
        // The arguments after the handle are console, check ID, check type and plant. Check ID n
        // reads the grant at bit 2(n - 1), so ID 1 goes with bit 0 used here.
        int r = OdClassGroup(od, 1, 1, 3, static_cast<unsigned short>(c.plant));
        EXPECT_EQ(r, c.allowed ? 0 : -1);
        if (!c.allowed) {
            EXPECT_EQ(error_text(), kRefusedClass);
        }
    }
    // The slot's bits only: check ID 2 reads bits 2 and 3.
    masks("P1", 3, 2, {6});
    EXPECT_EQ(OdClassGroup(od, 1, 2, 3, 6), 0);
    EXPECT_EQ(OdClassGroup(od, 1, 1, 3, 6), -1);
    // Another project's plants.
    masks("P2", 1, 0, {2});
    // The routine takes a writable pointer for the project name, hence an array and not a literal.
    char p2[] = "P2";
    EXPECT_EQ(OdMpClassGroup(od, p2, 1, 1, 1, 2), 0) << error_text();
    EXPECT_EQ(OdMpClassGroup(od, p2, 1, 1, 1, 1), -1);
    // A null project stands for the current one, P1, so the grant just given in P2 must not count.
    EXPECT_EQ(OdMpClassGroup(od, nullptr, 1, 1, 1, 2), -1) << "P1's plant 2 grants nothing";
}

TEST_F(PlantChecks, Refusals) {
    // Plant 1 is granted, so no refusal below can come from a missing grant. The call at the end
    // shows that the same request passes on console 2.
    masks("P1", 1, 0, {1});
    struct Case {
        const char* what;
        std::function<int()> call;
        std::string error;
    };
    // The calls are wrapped so that each runs inside the loop, right before its error text is
    // read. Plants run from 1 to 19, so 0 and 20 lie just outside at either end.
    const Case kCases[] = {
        {"plant 0", [] { return OdClassGroup(od, 1, 1, 1, 0); }, error_of(OD_ERR_PLANT, "<KELT> sec:invalid plant no.")},
        {"plant 20", [] { return OdClassGroup(od, 1, 1, 1, 20); }, error_of(OD_ERR_PLANT, "<KELT> sec:invalid plant no.")},
        {"check type 6", [] { return OdClassGroup(od, 1, 1, 6, 1); }, error_of(OD_ERR_PARAM, "<KELT> sec:invalid checkType")},
        {"check type 0", [] { return OdClassGroup(od, 1, 1, 0, 1); }, error_of(OD_ERR_PARAM, "<KELT> sec:invalid checkType")},
        {"check ID 5", [] { return OdClassGroup(od, 1, 5, 1, 1); }, error_of(OD_ERR_PARAM, "<KELT> sec:invalid checkID")},
        {"console 3", [] { return OdClassGroup(od, 3, 1, 1, 1); }, error_of(OD_ERR_CRT, "<KELT> sec:invalid crt")},
        {"station 0", [] { _OdtStnArea sa{0, 0, 0}; return OdStnGroup(od, 1, 1, 1, &sa); },
         error_of(OD_ERR_STATION, "<KELT> sec:invalid station no.")},
        {"no such station", [] { _OdtStnArea sa{0x0999, 0, 0}; return OdStnGroup(od, 1, 1, 1, &sa); },
         error_of(OD_ERR_STATION, "<KELT> sec:invalid station no.")},
        {"no plant like the station", [] { _OdtStnArea sa{0x0102, 0, 0}; return OdStnGroup(od, 1, 1, 1, &sa); },
         error_of(OD_ERR_PLANT, "<KELT> sec:invalid plant name.")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(error_text(), c.error);
    }
    EXPECT_EQ(OdClassGroup(od, 2, 1, 1, 1), 0);
}

// The bit range at its edges: 14 (the last pair's allow bit) is read, 15 and -1 are refused even
// where the mask has that bit set, so a bit out of range can never grant access.
TEST_F(PlantChecks, TheCheckBitIsRefusedOutsideItsRange) {
    struct Case {
        int bit;
        int want;
        std::string error;
    };
    const Case kCases[] = {
        {0, 0, ""},
        {14, 0, ""},
        {15, -1, error_of(OD_ERR_PARAM, "<KELT> sec:invalid checkID")},
        {-1, -1, error_of(OD_ERR_PARAM, "<KELT> sec:invalid checkID")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bit);
        if (c.bit >= 0) masks("P1", 3, c.bit, {6});
        else {
            OdCsGuard cs;
            od_sec_plants("P1").rec[5].AclMask[2] = 0xFFFF;
        }
        sec::mark_error();
        int r = 0;
        {
            OdCsGuard cs;
            r = OdiCheckClassAcl("P1", 6, 3, c.bit);
        }
        EXPECT_EQ(r, c.want);
        if (c.want != 0) {
            EXPECT_EQ(error_text(), c.error);
        }
    }
}

// A station request is turned into a plant by name: the area's plant if there is one, otherwise
// the station's. Only when neither exists is it an error.
TEST_F(PlantChecks, StationsAreasAndTags) {
    masks("P1", 1, 0, {19});  // AREA1 only
    _OdtStnArea area1{0x0101, 1, 0}, area2{0x0101, 2, 0}, area9{0x0101, 9, 0}, stn{0x0101, 0, 0};
    EXPECT_EQ(OdStnGroup(od, 1, 1, 1, &area1), 0) << error_text();
    EXPECT_EQ(OdStnGroup(od, 1, 1, 1, &area2), -1) << "AREA2 has no plant: the station's decides";
    EXPECT_EQ(error_text(), kRefusedClass);
    // This also takes the grant away from AREA1, because masks() clears the type before it sets
    // anything.
    masks("P1", 1, 0, {18});  // FCS0101 only
    EXPECT_EQ(OdStnGroup(od, 1, 1, 1, &area2), 0) << error_text();
    EXPECT_EQ(OdStnGroup(od, 1, 1, 1, &area9), 0) << "an area beyond the table: the station's";
    EXPECT_EQ(OdStnGroup(od, 1, 1, 1, &stn), 0);
    // Area 1 has a plant of its own, so that one decides and the station's grant is not used as a
    // fallback.
    EXPECT_EQ(OdStnGroup(od, 1, 1, 1, &area1), -1);

    auto tp = [](const char* name) {
        _OdtTagPlant t;
        // Clearing the record first leaves the name terminated and the plant number at 0, since
        // only the letters are copied in.
        std::memset(&t, 0, sizeof t);
        std::memcpy(t.TagName, name, std::strlen(name));
        return t;
    };
    // TIC200 has plant 2; FIC100 none of its own: the plant named like its station is filled in.
    _OdtTagPlant tic = tp("TIC200"), fic = tp("FIC100"), panel = tp("%GR0001"), none = tp("NOSUCH");
    masks("P1", 1, 0, {2});
    EXPECT_EQ(OdTagGroup(od, 1, 1, 1, &tic), 0) << error_text();
    // Refused because the plant filled in is 18, not 2. With the grant moved to 18 the same tag
    // passes below.
    EXPECT_EQ(OdTagGroup(od, 1, 1, 1, &fic), -1);
    EXPECT_EQ(error_text(), kRefusedClass);
    masks("P1", 1, 0, {18});
    EXPECT_EQ(OdTagGroup(od, 1, 1, 1, &fic), 0) << error_text();
    // Panels are refused as the wrong kind of element before access matters; they have their own
    // check.
    EXPECT_EQ(OdTagGroup(od, 1, 1, 1, &panel), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_ELEMENT, "<KELT> ElemType == OD_E1_PNL"));
    EXPECT_EQ(OdTagGroup(od, 1, 1, 1, &none), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_ELEMENT, "<KELT> sec: not find tag"));
    EXPECT_EQ(OdTagGroup(od, 1, 0, 1, &tic), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> sec:invalid checkID"));
}

// Panels that stand for windows are checked against the window masks, not the plant masks, with
// the same walk from child to parent.
TEST_F(PlantChecks, Panels) {
    auto tp = [](const char* name) {
        _OdtTagPlant t;
        std::memset(&t, 0, sizeof t);
        std::memcpy(t.TagName, name, std::strlen(name));
        return t;
    };
    _OdtTagPlant main = tp("%GR0001"), sub = tp("%GR0002"), other = tp("%GR0003"), fic = tp("FIC100");
    windows(0, {1});
    EXPECT_EQ(OdPanelGroup(od, 1, 1, 1, &main), 0) << error_text();
    // Window 2 has no grant, but the walk goes on to its parent, window 1, which has one.
    EXPECT_EQ(OdPanelGroup(od, 1, 1, 1, &sub), 0) << "its parent grants";
    // By the same rule as for plants, ID 4 reads bit 2 x 3 = 6. Only bit 0 is set so far.
    EXPECT_EQ(OdPanelGroup(od, 1, 4, 1, &sub), -1) << "check ID 4 reads bit 6";
    EXPECT_EQ(error_text(), error_of(OD_ERR_ACCESS, "<KELT> sec:cannot access window"));
    windows(6, {2});
    EXPECT_EQ(OdPanelGroup(od, 1, 4, 1, &sub), 0);
    EXPECT_EQ(OdPanelGroup(od, 1, 4, 1, &main), -1) << "a child's grant does not reach its parent";
    windows(0, {});
    // No window holds a grant at this point, so the panel passes only because its type is not 8
    // and the window check is left out.
    EXPECT_EQ(OdPanelGroup(od, 1, 1, 1, &other), 0) << "a panel of another type is allowed";
    struct Case {
        const char* what;
        int check_id, check_type;
        _OdtTagPlant* panel;
        std::string error;
    };
    // Of the check IDs tried here, panels take 1 and 4 but not 2 and 3, which the plant checks
    // have a use for. The errors name the parameter or the element, although no window is granted
    // either.
    const Case kCases[] = {
        {"check ID 2", 2, 1, &main, error_of(OD_ERR_PARAM, "<KELT> sec:invalid checkID")},
        {"check ID 3", 3, 1, &main, error_of(OD_ERR_PARAM, "<KELT> sec:invalid checkID")},
        {"check type 2", 1, 2, &main, error_of(OD_ERR_PARAM, "<KELT> sec:invalid checkType")},
        {"not a panel", 1, 1, &fic, error_of(OD_ERR_ELEMENT, "<KELT> ElemType != OD_E1_PNL")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OdPanelGroup(od, 1, c.check_id, c.check_type, c.panel), -1);
        EXPECT_EQ(error_text(), c.error);
    }
}

}  // namespace
