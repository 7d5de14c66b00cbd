// Tag information: the batch queries with found and missing names (per-entry codes) and their
// count and size rules, project-qualified names both ways, the scale fields of one tag, the tag's
// project, and the UAID link table (full, replaced, removed, after a reload, damaged).
#include "items_db.h"
#include "tag_info.h"

namespace {

using it::ItemsTest;
using it::tp;
using st::last_error;
using st::mark_error;

std::string name_of(const _OdtTagInf& e) { return it::field(reinterpret_cast<const char*>(e.Rec), 16); }
const _OdtTagRec& rec_of(const _OdtTagInf& e) { return *reinterpret_cast<const _OdtTagRec*>(&e); }

TEST_F(ItemsTest, TagInfAnswersEveryNameWithItsOwnCode) {
    open_plant();
    _OdtTagPlant names[4] = {tp("FIC100"), tp("NOSUCH"), tp("TIC200"), tp("FIC100@PB")};
    _OdtTagInf out[4];
    std::memset(out, 0xAB, sizeof out);
    ASSERT_EQ(OdTagInf(od, 4, names, out, sizeof out), 0);
    EXPECT_EQ(out[0].ErrCode, 0u);
    EXPECT_EQ(name_of(out[0]), "FIC100");
    EXPECT_EQ(rec_of(out[0]).InstNo, it::kPid);
    EXPECT_EQ(rec_of(out[0]).SecGroup, 7);
    EXPECT_EQ(out[0].StnNo, 0x0101);
    EXPECT_EQ(rec_of(out[0]).ElemNo, 1);
    EXPECT_EQ(out[1].ErrCode, OD_ERR_ELEMENT);
    // The rest of a missing name's entry is left as it was.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&out[1]);
    for (int i = 0; i < 76; ++i) ASSERT_EQ(raw[i], 0xAB) << i;
    EXPECT_EQ(out[2].ErrCode, 0u);
    EXPECT_EQ(rec_of(out[2]).InstNo, it::kMotor);
    // A name given with "@" comes back as given.
    EXPECT_EQ(out[3].ErrCode, 0u);
    EXPECT_EQ(name_of(out[3]), "FIC100@PB");
    EXPECT_EQ(out[3].StnNo, 0x0201);
}

TEST_F(ItemsTest, BatchCountAndSizeRules) {
    open_plant();
    std::vector<_OdtTagPlant> names(513, tp("FIC100"));
    std::vector<_OdtTagInf> out(513);
    struct Case {
        int n;
        int size;
        int want;
    };
    const Case cases[] = {{513, 513 * 80, -1}, {2, 159, -1}, {2, 160, 0}, {512, 512 * 80, 0}, {0, 0, 0}, {-1, 0, 0}};
    for (auto fn : {OdTagInf, OdTagInf1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.n) + " names, " + std::to_string(c.size) + " bytes");
            std::memset(out.data(), 0xCD, out.size() * sizeof out[0]);
            mark_error();
            EXPECT_EQ(fn(od, c.n, names.data(), out.data(), c.size), c.want);
            if (c.want < 0) {
                EXPECT_EQ(last_error().Code, OD_ERR_PARAM);
                EXPECT_STREQ(last_error().Text, "<KELT> bad ndt or nbyte");
            }
            if (c.n <= 0) {
                EXPECT_EQ(out[0].ErrCode, 0xCDCDCDCDu);
            }
        }
    }
}

TEST_F(ItemsTest, ProjectQualifiedNamesBothWays) {
    open_plant();
    struct Case {
        const char* asked;
        const char* inf;   // OdTagInf's name
        const char* inf1;  // OdTagInf1's name
    };
    const Case cases[] = {
        {"FIC100", "FIC100", "FIC100"},
        {"FIC100@PA", "FIC100@PA", "FIC100"},
        {"FIC100@PB", "FIC100@PB", "FIC100@Pb"},
        {"TAGB@PB", "TAGB@PB", "TAGB@Pb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        _OdtTagPlant n = tp(c.asked);
        _OdtTagInf a, b;
        ASSERT_EQ(OdTagInf(od, 1, &n, &a, sizeof a), 0);
        n = tp(c.asked);
        ASSERT_EQ(OdTagInf1(od, 1, &n, &b, sizeof b), 0);
        ASSERT_EQ(a.ErrCode, 0u);
        ASSERT_EQ(b.ErrCode, 0u);
        EXPECT_EQ(name_of(a), c.inf);
        EXPECT_EQ(name_of(b), c.inf1);
    }
    // OdMpTagStn: qualifies for another project's station, unqualifies for the current one.
    struct Stn {
        uint16_t stn;
        const char* name;
        int want;
        const char* after;
    };
    const Stn stns[] = {
        {0x0201, "TAGB", 0, "TAGB@Pb"},
        {0x0201, "TAGB@Pb", 0, "TAGB@Pb"},
        {0x0101, "FIC100@PA", 0, "FIC100"},
        {0x0101, "FIC100", 0, "FIC100"},
        {0x0201, "ABCDEFGHIJKLMNO", -1, "ABCDEFGHIJKLMNO"},  // 18 characters qualified
        {0x0201, "%AI0001", 0, "%AI0001"},
        {0x0999, "FIC100", -1, "FIC100"},
        {0x0101, "", -1, ""},
    };
    for (const Stn& s : stns) {
        SCOPED_TRACE(s.name);
        _OdtStnNo no{s.stn};
        _OdtTagPlant n = tp(s.name);
        mark_error();
        EXPECT_EQ(OdMpTagStn(od, &no, &n), s.want);
        EXPECT_EQ(it::field(n.TagName, 16), s.after);
        if (s.want) {
            EXPECT_STREQ(last_error().Text, "<KELT> OdMpTagStn");
        }
    }
    // OdMpTagName cuts a current-project name at its mark; OdMpTagPjtID names the project.
    _OdtTagPlant n = tp("FIC100@PA");
    EXPECT_EQ(OdMpTagName(od, &n), 0);
    EXPECT_EQ(it::field(n.TagName, 16), "FIC100");
    n = tp("TAGB@PB");
    EXPECT_EQ(OdMpTagName(od, &n), 0);
    EXPECT_EQ(it::field(n.TagName, 16), "TAGB@PB");
    char pjt[2] = {};
    n = tp("TAGB@PB");
    ASSERT_EQ(OdMpTagPjtID(od, &n, pjt), 0);
    EXPECT_EQ(std::string(pjt, 2), "PB");
    n = tp("%GR0001");
    ASSERT_EQ(OdMpTagPjtID(od, &n, pjt), 0);
    EXPECT_EQ(std::string(pjt, 2), "PA");
}

TEST_F(ItemsTest, TagZolvCopiesTheScaleFieldsAndNeverReadsPastAPanelRecord) {
    open_plant();
    _OdtTagPlant n = tp("FIC100");
    _OdtTagZolv z;
    ASSERT_EQ(OdTagZolv(od, &n, &z), 0);
    EXPECT_EQ(it::field(z.TagName, 16), "FIC100");
    EXPECT_EQ(z.InstNo, it::kPid);
    EXPECT_EQ(z.StnNo, 0x0101);
    EXPECT_EQ(z.Dec[0], 2);
    EXPECT_EQ(z.Dec[1], 3);
    EXPECT_EQ(z.Scale[0], 15000);
    EXPECT_EQ(z.Scale[1], 5000);
    // An operator-display element: its 72-byte record has no scale fields; they read as zero.
    n = tp("%GR0002");
    std::memset(&z, 0xEE, sizeof z);
    ASSERT_EQ(OdTagZolv(od, &n, &z), 0);
    EXPECT_EQ(z.Scale[0], 0);
    EXPECT_EQ(z.Rec116[11], 0);
    n = tp("NOSUCH");
    EXPECT_EQ(OdTagZolv(od, &n, &z), -1);
}

TEST_F(ItemsTest, TagInstFillsTheInstrumentHalf) {
    open_plant();
    _OdtTagPlant names[3] = {tp("FIC100"), tp("LIC300"), tp("WB-TYPED")};
    _OdtTagInf out[3];
    _OdtInstInf inst[3];
    std::memset(inst, 0x5A, sizeof inst);
    ASSERT_EQ(OdTagInst(od, 3, names, out, inst), 0);
    EXPECT_EQ(out[0].ErrCode, 0u);
    EXPECT_EQ(it::field(inst[0].InstName, 8), "PID");
    EXPECT_EQ(inst[0].InstNo, it::kPid);
    EXPECT_EQ(inst[0].TagScale[6], 2);  // PV decimal places
    EXPECT_EQ(inst[0].TagScale[3], 0x75);  // bytes 1 and 3 are not adjusted here
    // No instrument: the entry is answered, its _OdtInstInf left alone.
    EXPECT_EQ(out[1].ErrCode, 0u);
    EXPECT_EQ(inst[1].InstNo, 0x5A5A);
    // A typed-PV tag (E2 5, PV kind 3) has its instrument bytes 60-71 and 73-78 cleared.
    ASSERT_EQ(out[2].ErrCode, 0u);
    const auto* b = reinterpret_cast<const uint8_t*>(&inst[2]);
    for (int i = 60; i < 72; ++i) EXPECT_EQ(b[i], 0) << i;
    for (int i = 73; i < 79; ++i) EXPECT_EQ(b[i], 0) << i;
}

// ---- the UAID link --------------------------------------------------------------------------

short get(const char* name, uint16_t stn) { return OdGetTagUAID(od, const_cast<char*>(name), stn); }
void set(const char* name, uint16_t stn, short uaid) { ASSERT_EQ(OdSetTagUAID(od, const_cast<char*>(name), stn, uaid), 0); }

TEST_F(ItemsTest, UaidLinksAreSetReplacedRemovedAndDroppedOldestFirst) {
    open_plant();  // capacity 4
    EXPECT_EQ(get("FIC100", 0x0101), 0);
    set("FIC100", 0x0101, 7);
    set("FIC101", 0x0101, 8);
    EXPECT_EQ(get("FIC100", 0x0101), 7);
    EXPECT_EQ(get("FIC100", 0x0102), 0);  // another station's tag of that name
    set("FIC100", 0x0101, 9);             // replaced: one entry with the newer UAID
    EXPECT_EQ(get("FIC100", 0x0101), 9);
    set("FIC101", 0x0101, 0);             // removed
    EXPECT_EQ(get("FIC101", 0x0101), 0);
    // Full: the least recently set link goes.
    set("T1", 0x0101, 1);
    set("T2", 0x0101, 2);
    set("T3", 0x0101, 3);
    set("T4", 0x0101, 4);
    EXPECT_EQ(get("FIC100", 0x0101), 0);
    for (short u = 1; u <= 4; ++u) EXPECT_EQ(get(("T" + std::to_string(u)).c_str(), 0x0101), u);
    // The tag queries report the link in place of the plant number.
    set("FIC100", 0x0101, 77);
    _OdtTagPlant n = tp("FIC100");
    _OdtTagInf e;
    ASSERT_EQ(OdTagInf(od, 1, &n, &e, sizeof e), 0);
    EXPECT_EQ(rec_of(e).PlantNo, 77);
    n = tp("FIC101");
    ASSERT_EQ(OdTagInf(od, 1, &n, &e, sizeof e), 0);
    EXPECT_NE(rec_of(e).PlantNo, 77);
    // A reload brings a new segment 4 whose table is empty again, and usable.
    db().reload(it::plant());
    ASSERT_TRUE(ft::eventually([] { return get("FIC100", 0x0101) == 0; }));
    set("FIC100", 0x0101, 5);
    EXPECT_EQ(get("FIC100", 0x0101), 5);
}

TEST_F(ItemsTest, UaidKeysOfElementNamesCarryTheStation) {
    open_plant();
    struct Case {
        const char* rec_name;
        _OdtBinElem elem;
        const char* key;
    };
    const Case cases[] = {
        {"FIC100", {0x0101, 0, 0, 2, 20, 1}, "FIC100"},
        {"%AI0001", {0x0102, 0, 0, 2, 20, 1}, "%AI0001S0102"},
        {".AI0001", {0x0102, 3, 0, 2, 20, 1}, "%AI0001S010203"},
        {"%AI00012345", {0x0102, 0, 0, 2, 20, 1}, "%AI00012345"},  // 9 characters: no suffix
        {"%WB000103", {0x0101, 0, 0, 2, 5, 3}, "%WB000103S0101"},  // E2 5 allows 9
        {"%GR0001", {0x0101, 0, 0, 0, 3, 1}, "%GR0001"},             // an operator-display element
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rec_name);
        OdCsGuard cs;
        Od_BinElem = c.elem;
        char rec[128] = {};
        std::memcpy(rec, c.rec_name, std::strlen(c.rec_name));
        char key[17];
        OdiUAIDKey(rec, key);
        EXPECT_EQ(std::string(key), c.key);
    }
}

TEST_F(ItemsTest, ADamagedUaidAreaIsNeverFollowed) {
    open_plant();
    set("FIC100", 0x0101, 7);
    set("FIC101", 0x0101, 8);
    auto* head = reinterpret_cast<_OdtUAIDHead*>(seg(4) + blk4()->TagLinkOff);
    auto* ent = reinterpret_cast<_OdtUAIDEntry*>(reinterpret_cast<uint8_t*>(head) + head->EntryOffset);
    struct Case {
        const char* what;
        void (*damage)(_OdtUAIDHead*, _OdtUAIDEntry*);
        short found;  // what FIC100 reads as afterwards
    };
    const Case cases[] = {
        {"bucket head past the entries", [](_OdtUAIDHead* h, _OdtUAIDEntry*) { for (int16_t& b : h->Bucket) if (b >= 0) b = 1000; }, 0},
        {"chain looping on itself", [](_OdtUAIDHead* h, _OdtUAIDEntry* e) {
             for (int16_t b : h->Bucket) if (b >= 0) e[b].ChainNext = b;
             for (int i = 0; i < h->Capacity; ++i) e[i].StnNo = 0x0999;
         }, 0},
        {"entries past the segment", [](_OdtUAIDHead* h, _OdtUAIDEntry*) { h->EntryOffset = 0x7FFFFFF0u; }, 0},
        {"free and used lists pointing away", [](_OdtUAIDHead* h, _OdtUAIDEntry*) { h->FreeHead = h->UsedTail = 500; }, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> keep(reinterpret_cast<uint8_t*>(head), reinterpret_cast<uint8_t*>(ent + head->Capacity));
        c.damage(head, ent);
        EXPECT_EQ(get("FIC100", 0x0101), c.found);
        set("NEW", 0x0101, 3);  // must not write outside the area
        std::memcpy(head, keep.data(), keep.size());
    }
    EXPECT_EQ(get("FIC100", 0x0101), 7);
}

// Every tag query refuses a closed library with the project error and leaves the caller's
// output as it was. (The name conversions and the UAID link do not look at the project: they
// work on the name and the link table alone.)
TEST_F(ItemsTest, EveryTagQueryRefusesAClosedProject) {
    open_plant();
    KeltClose(od);
    _OdtTagPlant n = tp("FIC100");
    std::vector<uint8_t> buf(4096, 0x5A);
    void* p = buf.data();
    _OdtStnArea sa{};
    sa.StnNo = 0x0101;
    _OdtElemInf type{};
    std::memcpy(type.Name, "AI", 2);
    type.E1 = 2;
    type.E2 = 20;
    int start = 0;
    const int size = static_cast<int>(buf.size());
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* error;
    };
    const Case kCases[] = {
        {"OdTagInf", [&] { return OdTagInf(od, 1, &n, static_cast<_OdtTagInf*>(p), sizeof(_OdtTagInf)); }, "<KELT> Non-current project"},
        {"OdTagInf1", [&] { return OdTagInf1(od, 1, &n, static_cast<_OdtTagInf*>(p), sizeof(_OdtTagInf)); }, "<KELT> Non-current project"},
        {"OdTagInst", [&] { return OdTagInst(od, 1, &n, static_cast<_OdtTagInf*>(p), static_cast<_OdtInstInf*>(p)); }, "<KELT> not project"},
        {"OdTagZolv", [&] { return OdTagZolv(od, &n, static_cast<_OdtTagZolv*>(p)); }, "<KELT> Non-current project"},
        {"OdMpTagPjtID", [&] { return OdMpTagPjtID(od, &n, static_cast<char*>(p)); }, "<KELT> Not project"},
        {"OdTagList", [&] { return OdTagList(od, &n, static_cast<_OdtTagList*>(p)); }, "<KELT> Not project"},
        {"OdTagList1", [&] { return OdTagList1(od, &n, static_cast<_OdtTagList*>(p)); }, "<KELT> Non-current project"},
        {"OdTagList2", [&] { return OdTagList2(od, &sa, &type, static_cast<_OdtTagList2*>(p), 0, size); }, "<KELT> Non-current project"},
        {"OdTagList3", [&] { return OdTagList3(od, &sa, &type, static_cast<_OdtTagList2*>(p), &start, size); }, "<KELT> not\tproject"},
        {"OdTagList4", [&] { return OdTagList4(od, &sa, &type, static_cast<_OdtTagList2*>(p), &start, size); }, "<KELT> not\tproject"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        mark_error();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(kt::error_text(), kt::error_of(OD_ERR_PROJECT, c.error));
        EXPECT_EQ(buf[0], 0x5A) << "the output is left as it was";
    }
}

}  // namespace
