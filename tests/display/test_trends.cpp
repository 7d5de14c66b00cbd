// Trend groups by number, by trend-group element and by trend window; display assignments and
// trend definitions; the group count read in either unit at the very end of the segment; and
// the function keys of "OUFNC".
#include <cstdlib>
#include <functional>

#include "display_db.h"

namespace {

using dt::Bytes;
using dt::DisplayTest;
using dt::error_of;
using dt::error_text;

// Group n of the display model: entries 8(n-1)+1 .. 8n.
bool is_group(const _OdtTrAssign& g, uint32_t n) {
    for (uint32_t e = 0; e < 8; ++e)
        if (!dt::same_bytes(g.Entry[e], dt::numbered(48, 8 * (n - 1) + e + 1), 48)) return false;
    return true;
}

TEST_F(DisplayTest, TrendGroupsByNumberElementAndWindow) {
    open(dt::display_model());
    struct Case {
        const char* what;  // a tag, or "#n" for OdTrAcqAssign(n)
        uint32_t group;    // 0: refused
        uint32_t code;
        const char* error;
    };
    const Case cases[] = {
        {"#1", 1, 0, nullptr},
        {"#2", 2, 0, nullptr},
        {"#0", 0, OD_ERR_PARAM, "<KELT> ElemNo > Number"},  // 0 - 1 is never below the count
        {"#3", 0, OD_ERR_PARAM, "<KELT> ElemNo > Number"},
        {"%TR0001", 1, 0, nullptr},  // trend-group elements name their group
        {"%TR0002", 2, 0, nullptr},
        {"%TR0003", 0, OD_ERR_PARAM, "<KELT> ElemNo > Number"},
        {"%GR0003", 2, 0, nullptr},  // a trend window of group 2
        {"%GR0002", 0, OD_ERR_PARAM, "<KELT> TrendIndex > Number"},
        {"%GR0004", 0, OD_ERR_TREND, "<KELT> not Trend Group"},
        {"FIC100", 0, OD_ERR_PARAM, "<KELT> E1 != PNL"},
        {"NOSUCH", 0, OD_ERR_ELEMENT, "<EKLT> p_list == NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _OdtTrAssign out;
        std::memset(&out, 0x5A, sizeof out);
        int rc;
        if (c.what[0] == '#') {
            rc = OdTrAcqAssign(od, static_cast<unsigned>(std::atoi(c.what + 1)), &out);
        } else {
            _OdtTagPlant t = dt::tag(c.what);
            rc = OdTrAssign(od, &t, &out);
        }
        ASSERT_EQ(rc, c.group ? 0 : -1);
        if (c.group) {
            EXPECT_TRUE(is_group(out, c.group));
        } else {
            EXPECT_EQ(error_text(), error_of(c.code, c.error));
            EXPECT_EQ(out.Entry[0][0], 0x5A);
        }
    }
}

TEST_F(DisplayTest, TrendDisplayAssignmentsAndDefinitions) {
    open(dt::display_model());
    _OdtTrDspAssign dsp;
    _OdtTagPlant t = dt::tag("%GR0003");
    ASSERT_EQ(OdTrDspAssign(od, &t, &dsp), 0);
    EXPECT_TRUE(dt::same_bytes(&dsp, dt::numbered(592, 2), 592));
    t = dt::tag("%GR0004");
    EXPECT_EQ(OdTrDspAssign(od, &t, &dsp), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_TREND, "<KELT> not Trend Group"));
    t = dt::tag("%GR0002");
    EXPECT_EQ(OdTrDspAssign(od, &t, &dsp), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> TrendIndex > Number"));

    ASSERT_EQ(OdTrDspAssignIdx(od, 1, &dsp), 0);
    EXPECT_TRUE(dt::same_bytes(&dsp, dt::numbered(592, 1), 592));
    for (unsigned n : {0u, 3u}) {
        EXPECT_EQ(OdTrDspAssignIdx(od, n, &dsp), -1);
        EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> ElemNo > Number"));
    }

    _OdtTrDef def;
    ASSERT_EQ(OdTrDef(od, 3, &def), 0);
    EXPECT_TRUE(dt::same_bytes(&def, dt::numbered(32, 3), 32));
    EXPECT_EQ(OdTrDef(od, 4, &def), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> 4(=bno) > 3"));
    EXPECT_EQ(OdTrDef(od, -2147483647, &def), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> -2147483647(=bno) > 3"));
}

TEST_F(DisplayTest, MissingTrendFiles) {
    kb::Model m = dt::display_model();
    m.shm2_files.erase(m.shm2_files.begin() + 1, m.shm2_files.end());  // "OPGS" only
    open(m);
    _OdtTrDef def;
    EXPECT_EQ(OdTrDef(od, 1, &def), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> not found OPTRD"));
    _OdtTrAssign g;
    EXPECT_EQ(OdTrAcqAssign(od, 1, &g), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> not found OUTG"));
    _OdtTagPlant t = dt::tag("%GR0003");
    EXPECT_EQ(OdTrAssign(od, &t, &g), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> not found OUTG"));
}

// "OUTG" ends where segment 2's image ends (natively also its mapping; Windows maps whole
// pages). Its count is read as 48-byte entries, and no group is served unless all its entries
// lie within that count: a count written in groups gives refusals, never a read past the data.
TEST_F(DisplayTest, TrendGroupCountInEitherUnitAtTheSegmentEnd) {
    open(dt::display_model());
    _OdtFileHeader* outg = header(2, "OUTG");
    ASSERT_EQ(outg->Item[0].Offset + 16 * 48, db().built().shm[2].size());
    _OdtTagPlant elem = dt::tag("%TR0002");
    _OdtTagPlant window = dt::tag("%GR0003");
    _OdtTrAssign g;
    // In entries: both groups, the last one ending on the segment's last byte.
    ASSERT_EQ(OdTrAcqAssign(od, 2, &g), 0);
    EXPECT_TRUE(is_group(g, 2));
    ASSERT_EQ(OdTrAssign(od, &elem, &g), 0);
    EXPECT_TRUE(is_group(g, 2));
    // The same data with its count in groups: group 2 would lie in bytes 384-767 of a file
    // that says it has 2 x 48.
    outg->Item[0].Count = 2;
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* error;
    };
    const Case cases[] = {
        {"by number", [&] { return OdTrAcqAssign(od, 2, &g); }, "<KELT> ElemNo > Number"},
        {"by number 1", [&] { return OdTrAcqAssign(od, 1, &g); }, "<KELT> ElemNo > Number"},
        {"by element", [&] { return OdTrAssign(od, &elem, &g); }, "<KELT> ElemNo > Number"},
        {"by window", [&] { return OdTrAssign(od, &window, &g); }, "<KELT> TrendIndex > Number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, c.error));
    }
    // A count that is no whole number of groups serves the whole groups only.
    outg->Item[0].Count = 15;
    EXPECT_EQ(OdTrAcqAssign(od, 1, &g), 0);
    EXPECT_EQ(OdTrAcqAssign(od, 2, &g), -1);
    // A count past the segment's end: the file is damaged.
    outg->Item[0].Count = (db().publisher().segment_size(2) - outg->Item[0].Offset) / 48 + 1;
    EXPECT_EQ(OdTrAcqAssign(od, 1, &g), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> not found OUTG"));
}

TEST_F(DisplayTest, FunctionKeysPerType) {
    open(dt::display_model());
    struct Case {
        int type, no;
        uint32_t key, assign;  // record numbers in items type-1 and type+2; 0: refused
    };
    const Case cases[] = {
        {1, 1, 1, 1}, {1, 2, 2, 2}, {2, 1, 1, 1}, {3, 3, 3, 3},
        {0, 1, 0, 0}, {4, 1, 0, 0}, {1, 0, 0, 0}, {1, 3, 0, 0}, {2, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.no));
        _OdtFuncKey k;
        std::memset(&k, 0x5A, sizeof k);
        ASSERT_EQ(OdFuncKey(od, c.type, c.no, &k), c.key ? 0 : -1);
        if (c.key) {
            EXPECT_TRUE(dt::same_bytes(k.Key, dt::numbered(32, c.key), 32));
            EXPECT_TRUE(dt::same_bytes(k.Assign, dt::numbered(52, c.assign), 52));
        } else {
            EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> bad key type"));
            EXPECT_EQ(k.Key[0], 0x5A);
        }
    }
    // The assignment record is numbered by the key item alone, yet must lie in the segment.
    header(2, "OUFNC")->Item[5].Offset = db().publisher().segment_size(2) - 60;
    _OdtFuncKey k;
    EXPECT_EQ(OdFuncKey(od, 3, 2, &k), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> not found OUFNC"));
    EXPECT_EQ(OdFuncKey(od, 3, 1, &k), 0);
}

}  // namespace
