// Colours and units of both projects, operation marks, console records and the station-wide
// definition blocks; and every display query refusing a closed project.
#include <functional>

#include "display_db.h"

namespace {

using dt::Bytes;
using dt::DisplayTest;
using dt::error_of;
using dt::error_text;

// Least significant byte first, the order in which the colour queries read an entry back as an
// int: u32(0x20101) gives the bytes 01 01 02 00.
Bytes u32(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)}; }
// No terminator is added, so a unit record built from this can be shorter than the 8 bytes its
// item declares.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Colours: table k of project P1 holds 0x00k0nn for entry nn, P2's 0x02k0nn; table 2 of P1 has
// three entries, the others two. Units "", "%", "m3/h" and P2's "", "degC".
kb::Model colour_model() {
    kb::Model m = kb::sample_model();
    m.projects[0].id = "P1";
    // One item per count. Items are numbered from 0 but tables from 1, hence k + 1: with base
    // 0x20000, entry 1 of the second item is 0x20000 + 0x200 + 1 = 0x20201, which the cases expect
    // from OdMpColor2. Project, table and entry all show in the value, so a read from the wrong
    // place cannot match.
    auto colours = [](uint32_t base, std::vector<uint32_t> counts) {
        std::vector<kb::RawItem> items;
        for (size_t k = 0; k < counts.size(); ++k) {
            std::vector<Bytes> recs;
            for (uint32_t i = 0; i < counts[k]; ++i) recs.push_back(u32(base + static_cast<uint32_t>(k + 1) * 0x100 + i));
            items.push_back(dt::item(static_cast<int>(k), 4, recs));
        }
        return dt::file("SYCOL", items);
    };
    // OUMRK has to stay the last file of P1: MissingAndDamagedFiles drops it with pop_back.
    m.projects[0].files = {colours(0, {2, 3, 2}), dt::file("SYUNT", {dt::item(0, 8, {text(""), text("%"), text("m3/h")})}),
                           dt::file("OUMRK", {dt::item(0, 16, dt::numbered_records(16, 3))})};
    kb::Project other;
    other.id = "P2";
    other.name = "PJ02";
    other.files = {colours(0x20000, {2, 2, 2}), dt::file("SYUNT", {dt::item(0, 8, {text(""), text("degC")})})};
    m.projects.push_back(other);
    // The items are told apart by index, and index 2 is absent: OdOpeconDef is checked against
    // item 0, OdCRTInf against item 1 and OdHisDef against item 3.
    m.shm2_files = {dt::file("OPSTN", {dt::item(0, 768, {dt::numbered(768, 100)}), dt::item(1, 128, dt::numbered_records(128, 2)),
                                       dt::item(3, 256, {dt::numbered(256, 300)})})};
    return m;
}

TEST_F(DisplayTest, ColoursOfBothProjects) {
    open(colour_model());
    struct Case {
        int table;
        const char* pjt;  // "-": the OdColor form
        short swcr;
        int want;  // -1: refused
    };
    // Entries count from 0. Only table 2 of P1 has an entry 2, so the same swcr is refused for
    // table 1 and for P2's table 2, which shows that the limit comes from the table asked for. An
    // empty project id gives P1's colours.
    const Case cases[] = {
        {1, "-", 0, 0x100}, {1, "-", 1, 0x101}, {1, "-", 2, -1},
        {2, "-", -1, -1},   {2, "-", 2, 0x202}, {2, "-", 3, -1},  // the last entry, then the count
        {3, "-", 1, 0x301},
        {1, "", 1, 0x101},  {2, "P1", 2, 0x202},
        {1, "P2", 1, 0x20101}, {2, "P2", 1, 0x20201}, {3, "P2", 0, 0x20300}, {2, "P2", 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.table) + "/" + c.pjt + "/" + std::to_string(c.swcr));
        // Compared as text, because "" is a project argument in its own right and must still go
        // through the OdMp form.
        const bool mp = std::string(c.pjt) != "-";
        int rc = 0;
        switch (c.table) {
        case 1: rc = mp ? OdMpColor1(od, c.pjt, c.swcr) : OdColor1(od, c.swcr); break;
        case 2: rc = mp ? OdMpColor2(od, c.pjt, c.swcr) : OdColor2(od, c.swcr); break;
        default: rc = mp ? OdMpColor3(od, c.pjt, c.swcr) : OdColor3(od, c.swcr); break;
        }
        EXPECT_EQ(rc, c.want);
        if (c.want == -1) {
            EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> Invalid swcr"));
        }
    }
}

TEST_F(DisplayTest, UnitsOfBothProjects) {
    open(colour_model());
    struct Case {
        const char* pjt;
        unsigned short no;
        const char* want;  // null: refused
    };
    // Unit numbers start at 0: P1 has three, so 2 is its last and 3 is refused, while P2 with two
    // already refuses 2. A null pjt selects OdEngUnit, an empty one OdMpEngUnit.
    const Case cases[] = {
        {nullptr, 2, "m3/h"}, {"", 1, "%"}, {"P1", 0, ""}, {"P2", 1, "degC"}, {nullptr, 3, nullptr}, {"P2", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pjt ? c.pjt : "(null)") + "/" + std::to_string(c.no));
        _OdtEngUnit u;
        // The filler is neither zero nor blank, so P1's empty unit cannot pass by the call leaving
        // the buffer alone, and a write by a refused call shows.
        std::memset(&u, 0x5A, sizeof u);
        const int rc = c.pjt ? OdMpEngUnit(od, c.pjt, c.no, &u) : OdEngUnit(od, c.no, &u);
        ASSERT_EQ(rc, c.want ? 0 : -1);
        if (c.want) {
            EXPECT_EQ(st::text(u.Unit, 8), c.want);
        } else {
            EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> bad Eng unit No"));
            EXPECT_EQ(u.Unit[0], 0x5A);  // untouched
        }
    }
}

TEST_F(DisplayTest, MarksConsolesAndDefinitionBlocks) {
    open(colour_model());
    _OdtOpeMark mark;
    EXPECT_EQ(OdOpeMark(od, 0, &mark), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> bad ope-mark No."));
    EXPECT_EQ(OdOpeMark(od, 4, &mark), -1);
    // Marks count from 1, unlike colours and units: with three records 0 and 4 are refused and 3
    // is the last. Its first byte is 3 * 37 = 111, where record 2 would start with 74.
    ASSERT_EQ(OdOpeMark(od, 3, &mark), 0);
    EXPECT_TRUE(dt::same_bytes(&mark, dt::numbered(16, 3), 16));

    _OdtCRTInf crt;
    EXPECT_EQ(OdCRTInf(od, 0, &crt), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_CRT, "<KELT> CRT No. not matched"));
    EXPECT_EQ(OdCRTInf(od, 3, &crt), -1);
    // Consoles count from 1 as well, and there are two records, so 0 and 3 lie just outside.
    ASSERT_EQ(OdCRTInf(od, 1, &crt), 0);
    EXPECT_TRUE(dt::same_bytes(&crt, dt::numbered(128, 1), 128));

    // Exactly the block's size, whatever the item's count says.
    std::vector<uint8_t> buf(1024, 0xEE);
    ASSERT_EQ(OdOpeconDef(od, reinterpret_cast<_OdtOpeconDef*>(buf.data())), 0);
    EXPECT_TRUE(dt::same_bytes(buf.data(), dt::numbered(768, 100), 768));
    EXPECT_EQ(buf[768], 0xEE);
    // Without this refill the check of byte 256 would fail even on a correct copy: the previous
    // block left (100 * 37 + 256) % 251 = 191 there.
    std::fill(buf.begin(), buf.end(), 0xEE);
    ASSERT_EQ(OdHisDef(od, reinterpret_cast<_OdtHisDef*>(buf.data())), 0);
    EXPECT_TRUE(dt::same_bytes(buf.data(), dt::numbered(256, 300), 256));
    EXPECT_EQ(buf[256], 0xEE);
}

TEST_F(DisplayTest, MissingAndDamagedFiles) {
    kb::Model m = colour_model();
    m.projects[0].files.pop_back();  // no OUMRK
    m.shm2_files.clear();            // no OPSTN
    open(m);
    _OdtOpeMark mark;
    // Mark 1 and console 1 exist in the full model, so the error must name the missing file and
    // not a bad number.
    EXPECT_EQ(OdOpeMark(od, 1, &mark), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> not found OUMRK"));
    _OdtHisDef his;
    EXPECT_EQ(OdHisDef(od, &his), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> not found OPSTN"));
    _OdtCRTInf crt;
    EXPECT_EQ(OdCRTInf(od, 1, &crt), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> not found OPSTN"));

    // A colour table whose count reaches past the segment is as good as missing.
    header(1, "SYCOL")->Item[1].Count = 0x10000000;
    EXPECT_EQ(OdColor2(od, 0), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> not found SYCOL"));
    // Table 1 lies in the same file and still answers: the damage costs only the item it is in.
    EXPECT_EQ(OdColor1(od, 0), 0x100);
}

TEST_F(DisplayTest, DefinitionBlockPastTheSegmentIsRefused) {
    open(colour_model());
    _OdtFileHeader* h = header(2, "OPSTN");
    // The block starts inside the segment but only 100 of its 256 bytes fit, so a check of the
    // start alone would let it through.
    h->Item[3].Offset = db().publisher().segment_size(2) - 100;
    _OdtHisDef his;
    EXPECT_EQ(OdHisDef(od, &his), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> not found OPSTN"));
}

TEST_F(DisplayTest, EveryQueryRefusesAClosedProject) {
    open(colour_model());
    KeltClose(od);
    _OdtTagPlant t = dt::tag("FIC100");
    std::vector<uint8_t> buf(1024);
    auto* p = buf.data();
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* error;
    };
    const Case cases[] = {
        {"OdClassInf", [&] { return OdClassInf(od, 1, reinterpret_cast<_OdtPlantClass*>(p), 64); }, "<KELT> not project"},
        {"OdClassNo", [&] { return OdClassNo(od, "X", reinterpret_cast<_OdtPlantClass*>(p)); }, "<KELT> Non project"},
        {"OdColor1", [&] { return OdColor1(od, 0); }, "<KELT> not project"},
        {"OdMpEngUnit", [&] { return OdMpEngUnit(od, "", 0, reinterpret_cast<_OdtEngUnit*>(p)); }, "<KELT> not project"},
        {"OdOpeMark", [&] { return OdOpeMark(od, 1, reinterpret_cast<_OdtOpeMark*>(p)); }, "<KELT> Non-current project"},
        {"OdCRTInf", [&] { return OdCRTInf(od, 1, reinterpret_cast<_OdtCRTInf*>(p)); }, "<KELT> Non-current project"},
        {"OdHisDef", [&] { return OdHisDef(od, reinterpret_cast<_OdtHisDef*>(p)); }, "<KELT> Non-current project"},
        {"OdFuncKey", [&] { return OdFuncKey(od, 1, 1, reinterpret_cast<_OdtFuncKey*>(p)); }, "<KELT> Non-current project"},
        {"OdPanelSet2", [&] { return OdPanelSet2(od, &t, reinterpret_cast<_OdtPanelSet*>(p)); }, "<KELT> Non-current project"},
        {"OdWndFullInfIdx", [&] { return OdWndFullInfIdx(od, 1, reinterpret_cast<_OdtWndFullInf*>(p)); }, "<KELT> Non-current project"},
        {"OdTrAcqAssign", [&] { return OdTrAcqAssign(od, 1, reinterpret_cast<_OdtTrAssign*>(p)); }, "<KELT> Non-current project"},
        {"OdTrDef", [&] { return OdTrDef(od, 1, reinterpret_cast<_OdtTrDef*>(p)); }, "<KELT> Non-current project"},
        {"OdSoftKey", [&] { _OdtSoftKey k{1, 1, 0}; return OdSoftKey(od, &k, reinterpret_cast<_OdtSoftKeyInf*>(p)); }, "<KELT> not project"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(error_text(), error_of(OD_ERR_PROJECT, c.error));
    }
}

}  // namespace
