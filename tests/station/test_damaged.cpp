// Damaged station tables: an offset or count that reaches outside its segment makes the
// queries answer with their not-found or no-data error, never read outside the mapping (the
// sanitizer build would report such a read).
#include <vector>

#include "station_db.h"

namespace {

using st::error_of;
using st::error_text;
using st::StationTest;

// Writes bad offsets and counts into the live segments of an opened database and checks how the
// station and element queries react. A query is paired with the error code and text it must leave,
// and a list of such pairs is run after each damage, so that one fault is tried on several
// functions. A test opens its database first, because the segment helpers read from it. It keeps a
// copy of the good value and puts it back between damages, so that they do not add up.
struct Query {
    const char* what;
    std::function<int()> call;
    uint32_t code;
    const char* error;
};

void expect_failures(const std::vector<Query>& queries) {
    for (const Query& q : queries) {
        SCOPED_TRACE(q.what);
        EXPECT_EQ(q.call(), -1);
        EXPECT_EQ(error_text(), error_of(q.code, q.error));
    }
}

// The query lambdas capture nothing, so their arguments and result buffers live at namespace
// scope. A later call overwrites an earlier result, so a test that reads one does it right after
// the call.
_OdtStnNo g_stn{0x0101};
_OdtStnInf g_inf;
_OdtStnArea g_area1{0x0101, 1, 0};
_OdtAreaInf g_area;
_OdtStnConf g_conf[3];
_OdtElemInf g_elem[16];
_OdtElemInf g_op[128];
int32_t g_gen;

// The station and area found are dropped: the callers here look at the return code and the
// recorded error.
int stn_no(const char* name) {
    _OdtNames n = st::names(name);
    _OdtStnArea out;
    return OdStnNo(od, &n, &out);
}

// Every query over "SYCFG" when its station records do not lie inside segment 1.
std::vector<Query> sycfg_queries() {
    // Number 0x0101, address 0x0A000101 and name FCS0101 belong to the first sample station, so
    // those look-ups fail because of the table and not because of an unknown key.
    return {
        {"OdStnInf", [] { return OdStnInf(od, &g_stn, &g_inf); }, OD_ERR_NODATA, "<KELT> not found SYCFG"},
        {"OdStnInf2", [] { return OdStnInf2(od, &g_stn, &g_inf); }, OD_ERR_NODATA, "<KELT> StnConf.odb not found"},
        {"OdGetStnInfByAddr", [] { return OdGetStnInfByAddr(od, 0x0A000101, &g_inf); }, OD_ERR_NODATA,
         "<KELT> not found SYCFG"},
        {"OdStnNo", [] { return stn_no("FCS0101"); }, OD_ERR_NODATA, "<KELT> not found SYCFG"},
        {"OdAreaInf", [] { return OdAreaInf(od, &g_area1, &g_area); }, OD_ERR_NODATA, "<KELT> not found SYCFG"},
        {"OdFCSGenTime", [] { return OdFCSGenTime(od, 0, &g_gen); }, OD_ERR_NODATA, "<KELT> StnConf is not found"},
        {"OdSetFCSGenTime", [] { return OdSetFCSGenTime(od); }, OD_ERR_NODATA, "<KELT> StnConf is not found"},
        {"OdStnConf", [] { return OdStnConf(od, 0, g_conf, sizeof g_conf); }, OD_ERR_NODATA, "<KELT> not found SYCFG"},
        {"OdMpStnConf", [] { return OdMpStnConf(od, nullptr, 0, g_conf, sizeof g_conf); }, OD_ERR_NODATA,
         "<KELT> not found SYCFG"},
        {"OdStnPlant", [] { return OdStnPlant(od, ".PLPLANT1"); }, OD_ERR_NODATA, "<KELT> not found SYCFG"},
    };
}

TEST_F(StationTest, StationRecordsOutsideTheSegmentAreAsMissing) {
    open();
    _OdtFileHeader* h = header(1, "SYCFG");
    const _OdtItemDesc good = h->Item[0];
    const uint32_t size = db().publisher().segment_size(1);
    struct Damage {
        const char* what;
        _OdtItemDesc item;
    };
    // A station record takes 256 bytes. The third case ends at size + 8, so just the last record
    // is cut. In the fourth the length 0x01000001 * 256 is 0x100 in 32 bits, and 0xFFFFFF00 +
    // 0x100 gives 0, so a range check done in 32 bits would accept it. The count 0x01000000
    // likewise gives a 32-bit length of 0.
    const Damage damages[] = {
        {"offset beyond the segment", {{}, st::kFarAway, good.Count, {}}},
        {"count too large", {{}, good.Offset, 0x01000000, {}}},
        {"last record cut by the segment end", {{}, size - 256 * good.Count + 8, good.Count, {}}},
        {"offset and count wrap around", {{}, 0xFFFFFF00u, 0x01000001, {}}},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        h->Item[0] = d.item;
        expect_failures(sycfg_queries());
        h->Item[0] = good;
        // A query that works again shows that the errors came from the damage and that no failed
        // state was kept.
        EXPECT_EQ(OdStnInf(od, &g_stn, &g_inf), 0) << "restored";
    }
    // A damaged file answers as a missing one.
    SCOPED_TRACE("no SYCFG");
    // The identifier becomes SYCFX. The pointer h stays usable, but header() could not find the
    // file from here on.
    h->FileID[4] = 'X';
    expect_failures(sycfg_queries());
}

TEST_F(StationTest, AreaTablesOutsideTheSegment) {
    open();
    _OdtStnInf* rec = station_rec(0);
    const _OdtStnInf good = *rec;
    struct Damage {
        const char* what;
        uint32_t offset;
        int32_t count;
    };
    // An area record takes 32 bytes: 0x10000000 of them have a 32-bit length of 0, and 0xFFFFFFF0
    // + 2 * 32 wraps to 0x30.
    const Damage damages[] = {
        {"offset beyond the segment", st::kFarAway, 2},
        {"count too large", good.AreaTblOff, 0x10000000},
        {"count negative", good.AreaTblOff, -2},
        {"offset wraps", 0xFFFFFFF0u, 2},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        rec->AreaTblOff = d.offset;
        rec->AreaCount = d.count;
        expect_failures({
            {"OdAreaInf", [] { return OdAreaInf(od, &g_area1, &g_area); }, OD_ERR_AREA, "<KELT> bad AreaNo"},
            {"OdStnNo of an area", [] { return stn_no("AREA1"); }, OD_ERR_STATION, "<KELT> ns > Number"},
        });
        // The station itself still answers.
        _OdtStnArea whole{0x0101, 0, 0};
        // Area 0 asks for the summary of the station, which is answered without the area table.
        EXPECT_EQ(OdAreaInf(od, &whole, &g_area), 0);
        EXPECT_EQ(stn_no("FCS0101"), 0);
        EXPECT_EQ(stn_no("HIS0164"), 0) << "later stations are still searched";
        *rec = good;
    }
    EXPECT_EQ(OdAreaInf(od, &g_area1, &g_area), 0) << "restored";
}

TEST_F(StationTest, ElementTablesOutsideTheirSegments) {
    open();
    _OdtTFMngList* entry = list_entry(0);
    const uint32_t good_hdr = entry->TFHeaderPtr;
    const uint32_t size4 = db().publisher().segment_size(4);
    // The second value starts inside the segment but leaves 100 bytes for a header of 512; the
    // third plus 512 wraps to 0x100.
    for (uint32_t bad : {st::kFarAway, size4 - 100, 0xFFFFFF00u}) {
        SCOPED_TRACE(bad);
        entry->TFHeaderPtr = bad;
        _OdtStnArea whole{0x0101, 0, 0};
        EXPECT_EQ(OdElemInf(od, &whole, g_elem, sizeof g_elem), -1);
        EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> bad TFHeaderPtr"));
        entry->TFHeaderPtr = good_hdr;
    }

    // "OPOP" whose records leave segment 2.
    _OdtFileHeader* opop = header(2, "OPOP");
    const _OdtItemDesc good_op = opop->Item[0];
    for (const _OdtItemDesc& d : {_OdtItemDesc{{}, st::kFarAway, good_op.Count, {}},
                                  _OdtItemDesc{{}, good_op.Offset, 0x02000000, {}}}) {
        opop->Item[0] = d;
        EXPECT_EQ(OdElemInf(od, nullptr, g_op, sizeof g_op), -1);
        EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> not found OPOP"));
    }
    opop->Item[0] = good_op;
    EXPECT_EQ(OdElemInf(od, nullptr, g_op, sizeof g_op), 0);

    // "SYTAG" whose records leave segment 1: the types are answered without their E2, so no
    // paged count is made either.
    _OdtFileHeader* sytag = header(1, "SYTAG");
    sytag->Item[0].Count = 0x01000000;
    _OdtStnArea whole{0x0101, 0, 0};
    st::mark_error();
    ASSERT_EQ(OdElemInf(od, &whole, g_elem, sizeof g_elem), 0);
    EXPECT_EQ(st::last_error().Code, 0xDEADBEEFu) << "a success records nothing";
    EXPECT_EQ(st::text(g_elem[2].Name, 2), "WB");
    EXPECT_EQ(g_elem[2].E2, 0);
    EXPECT_EQ(g_elem[2].E1, 2);
    // The paged count is made for E2 5 and E2 is 0 here, so WB keeps its paging mark and its
    // item's own count of 3.
    EXPECT_EQ(g_elem[2].Paged, 1);
    EXPECT_EQ(g_elem[2].Count, 3);
}

}  // namespace
