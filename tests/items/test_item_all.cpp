// Batch item reads and tuning items: every item of a tag in dictionary order with its access
// code, comments and their stand-ins, the count and size rules, the typed-PV rule, menus at the
// last block of their table and past it, status records, the tuning list against the first 30
// bytes of OdItemAll's, and one item of an instrument number.
#include "items_db.h"

namespace {

using it::nm;
using it::tp;
using st::last_error;
using st::mark_error;

// The numbers join group 1, which plant() extends with two instruments of its own: one for the
// typed-PV rule, one for a tag whose instrument has nothing to list.
constexpr uint16_t kTyped = 3;  // group 1: PV and its typed variants
constexpr uint16_t kEmpty = 4;  // group 1: no data items

// Record fields are fixed in width and may fill it with no NUL, so the length is capped at n
// instead of trusting a terminator.
std::string text(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// Builds one menu block of 16 entries, 32 bytes apart and zero-padded. menu_block("A") puts "A-0"
// at byte 0 and "A-15" at byte 480, so an entry's text tells which block and slot it was read
// from.
std::vector<uint8_t> menu_block(const std::string& first) {
    std::vector<uint8_t> b(512, 0);
    for (int k = 0; k < 16; ++k) {
        const std::string e = first + "-" + std::to_string(k);
        std::copy(e.begin(), e.end(), b.begin() + 32 * k);
    }
    return b;
}

// Level tables: row `aid` of table 3 holds level aid % 4 in every column; table 4 maps every
// group and class to column 0.
kb::RawFile sysec() {
    kb::RawFile f;
    f.id = "SYSEC";
    std::vector<uint8_t> levels(512, 0), map(256, 0);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            // A level is split over two halves of the record: its high bit in the first 256 bytes,
            // its low bit at the same offset in the second 256. Row 2 stores 1 and 0, row 3 stores
            // 1 and 1.
            levels[16 * r + c] = static_cast<uint8_t>((r % 4) >> 1);
            levels[256 + 16 * r + c] = static_cast<uint8_t>((r % 4) & 1);
        }
    kb::RawItem t3;
    t3.index = 3;
    t3.record_size = 512;
    t3.records = {levels};
    kb::RawItem t4;
    t4.index = 4;
    t4.record_size = 256;
    t4.records = {map};
    f.items = {t3, t4};
    return f;
}

// Extends the shared plant with the edge cases these tests count on. With with_sysec false the
// level tables are left out, which is the case where the access code becomes 255.
kb::Model plant(bool with_sysec = true) {
    kb::Model m = it::plant();
    kb::Project& cur = m.projects[0];
    if (with_sysec) cur.files.push_back(sysec());
    kb::InstGroup& g1 = cur.inst_groups[0];
    // Items refer to these tables by numbers counted from 1, so comment 2 is "SETPOINT" and 4 is
    // the first number past the end. Adding a fourth comment or menu block would turn the
    // past-the-table cases below into valid ones.
    g1.comments = {"PROCESS VALUE", "SETPOINT", "OUTPUT"};
    g1.menus = {menu_block("A"), menu_block("B"), menu_block("C")};
    // The first record is filled with 0x11 so that reading the wrong one shows. The second holds 8
    // bytes, fewer than the 80 of a status record.
    g1.aux = {std::vector<uint8_t>(80, 0x11), std::vector<uint8_t>{'P', 'I', 'D', ' ', 'S', 'T', 'A', 'T'}};
    // Its position matters, because attr[1] below refers to it by the number 10. An entry added
    // ahead of it would shift that number.
    g1.attrs.push_back(it::attr(65535, 0, {}));  // 10: marks an item the operator may not change
    // Runs before the two new instruments are added, so they keep their default settings. The
    // items are picked by position, which ties these indexes to the order of it::pid_items().
    for (kb::Instrument& in : g1.instruments) {
        if (in.number == it::kIndicator) in.aux = 3;  // past the table
        if (in.number != it::kPid) continue;
        in.aux = 2;
        in.items[0].comment = 1;                          // PV
        in.items[1].comment = 2;                          // SV
        in.items[2].comment = 4;                          // MV: past the table, its name stands in
        in.items[12].menu = 1, in.items[12].menu_blocks = 2;  // MODE: blocks 1-2
        in.items[13].menu = 3, in.items[13].menu_blocks = 1;  // ALRM: the table's last block
        in.items[14].menu = 3, in.items[14].menu_blocks = 2;  // CNT: runs past the table
        in.items[10].menu = 4, in.items[10].menu_blocks = 1;  // EXT: first block past the table
        in.items[3].attr[1] = 10;                         // PVS: second entry of code 65535
    }
    kb::Instrument typed;
    typed.name = "TYPED";
    typed.number = kTyped;
    // The names differ in how they relate to "PV": the bare name, two typed variants, the shorter
    // "P", and MODE as an unrelated control.
    for (const char* n : {"PV", "PVI16", "PVU16", "MODE", "P"}) {
        kb::DataItem d = it::item(n, 28);
        // Both bytes start non-zero and different from each other, so clearing them, or swapping
        // them, is visible.
        d.extra = {kb::patch_u8(28, 0x28), kb::patch_u8(29, 0x29)};
        typed.items.push_back(d);
    }
    kb::Instrument empty;
    empty.name = "EMPTY";
    empty.number = kEmpty;
    g1.instruments.push_back(typed);
    g1.instruments.push_back(empty);
    it::TagFields kind1 = it::with_inst(kTyped);
    // Kind 1 goes with PVI16, the one PV item whose bytes 28 and 29 are expected to survive.
    kind1.pv_kind = 1;
    m.stations[0].tags.items[1].records.push_back(it::tag("WB-KIND1", 4, kind1));
    // This tag exists but its instrument has no items, which must be told apart from NOSUCH, where
    // the tag itself is not found.
    m.stations[0].tags.items[0].records.push_back(it::tag("NOITEMS", 8, it::with_inst(kEmpty)));
    return m;
}

class ItemAllTest : public it::ItemsTest {};

TEST_F(ItemAllTest, EveryItemInDictionaryOrder) {
    open_plant(plant());
    const std::vector<kb::DataItem> want = it::pid_items();
    // Room for more records than the instrument has items. The 0xEE fill then shows where writing
    // stopped, so pid_items() must stay below 20 entries for the check after the loop to be in
    // bounds.
    std::vector<_OdtItemAll> out(20);
    std::memset(out.data(), 0xEE, out.size() * sizeof out[0]);
    _OdtTagPlant t = tp("FIC100");
    // Access ID 4 has level 0: only the item with an entry of code 65535 has bit 1.
    ASSERT_EQ(OdItemAll(od, 4, &t, 20, out.data(), 20 * 46), 0) << last_error().Text;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(text(out[i].ItemName, 8), want[i].name);
        // Access ID 4 reads row 4, level 4 % 4 = 0, so the plain items give 0. Item 3 is PVS,
        // whose entry of code 65535 adds 1.
        EXPECT_EQ(out[i].AccessCode, i == 3 ? 1 : 0);
    }
    // Exactly the item count written.
    EXPECT_EQ(out[want.size()].ItemName[0], static_cast<char>(0xEE));
    // Comments, a pointer past the table, none.
    EXPECT_EQ(text(out[0].ItemComment, 16), "PROCESS VALUE");
    EXPECT_EQ(text(out[1].ItemComment, 16), "SETPOINT");
    EXPECT_EQ(std::string(out[2].ItemComment, 16), std::string("MV\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(text(out[4].ItemComment, 16), "RNG");
    // The plain-integer rule on a tag with flags 1 and 8.
    EXPECT_EQ(out[14].DataType, OD_TYPE_I32);
    EXPECT_EQ(out[14].Decimals, 0);
    // Another access ID reads another row.
    ASSERT_EQ(OdItemAll(od, 2, &t, 20, out.data(), 20 * 46), 0);
    // Row 2 holds high bit 1 and low bit 0, giving 2; the 65535 entry on PVS raises it to 3.
    EXPECT_EQ(out[0].AccessCode, 2);
    EXPECT_EQ(out[3].AccessCode, 3);
}

TEST_F(ItemAllTest, WithoutTheSecurityFileTheCodeIs255) {
    open_plant(plant(false));
    _OdtItemAll out[2];
    _OdtTagPlant t = tp("FIC100");
    // Two records are fewer than the instrument has items, and the call still succeeds. Access ID
    // 5 would give level 1 if the tables were there, so 255 cannot come from them.
    ASSERT_EQ(OdItemAll(od, 5, &t, 2, out, sizeof out), 0);
    EXPECT_EQ(out[0].AccessCode, 255);
}

TEST_F(ItemAllTest, CountAndSizeRules) {
    open_plant(plant());
    // One record more than the accepted maximum of 512, so that the refused count of 513 still has
    // real memory behind it.
    std::vector<_OdtItemAll> all(513);
    std::vector<_OdtItemTune> tune(513);
    struct Case {
        const char* tag;
        int ndt;
        int nbyte_all;  // -1: ndt records exactly
        // The two calls part ways on NOITEMS: OdItemAll fails, while OdTuning succeeds with
        // nothing to list.
        int want_all, want_tune;
        uint32_t code;
    };
    const Case cases[] = {
        {"FIC100", 512, -1, 0, 0, 0},
        {"FIC100", 513, -1, -1, -1, OD_ERR_PARAM},
        {"FIC100", 3, 3 * 46 - 1, -1, -1, OD_ERR_PARAM},
        {"FIC100", 0, 0, 0, 0, 0},
        {"FIC100", -4, 0, 0, 0, 0},
        {"NOITEMS", 5, -1, -1, 0, 0},
        {"NOSUCH", 5, -1, -1, -1, OD_ERR_ELEMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.ndt));
        std::memset(all.data(), 0xEE, all.size() * sizeof all[0]);
        _OdtTagPlant t = tp(c.tag);
        mark_error();
        const int nbyte = c.nbyte_all >= 0 ? c.nbyte_all : c.ndt * 46;
        EXPECT_EQ(OdItemAll(od, 0, &t, c.ndt, all.data(), nbyte), c.want_all);
        // A code of 0 means the error is not checked. That includes NOITEMS, where OdItemAll
        // returns -1 but this table pins no code.
        if (c.code) {
            EXPECT_EQ(last_error().Code, c.code);
        }
        if (c.code == OD_ERR_PARAM) {
            EXPECT_STREQ(last_error().Text, "<KELT> small buffer size");
        }
        // A count of zero or less, or a failed call, must leave the caller's buffer as it was.
        if (c.ndt <= 0 || c.want_all < 0) {
            EXPECT_EQ(all[0].ItemName[0], static_cast<char>(0xEE));
        }
        t = tp(c.tag);
        mark_error();
        // Carries the size case over to 30-byte records. For 3 records, 137 is below 138, so the
        // tuning size becomes 90 - 1 = 89, again one byte short; a count of 0 gives 0 and -4 gives
        // -120.
        const int tbytes = c.nbyte_all >= 0 ? c.ndt * 30 - (c.nbyte_all < c.ndt * 46 ? 1 : 0) : c.ndt * 30;
        EXPECT_EQ(OdTuning(od, 0, &t, c.ndt, tune.data(), tbytes), c.want_tune);
        if (c.code == OD_ERR_PARAM) {
            EXPECT_STREQ(last_error().Text, "<KELT> UserBuffer not enough.");
        }
    }
}

TEST_F(ItemAllTest, TypedPvClearsBytes28And29OfOtherPvItems) {
    open_plant(plant());
    _OdtItemAll out[5];
    _OdtTagPlant t = tp("WB-KIND1");
    ASSERT_EQ(OdItemAll(od, 0, &t, 5, out, sizeof out), 0) << last_error().Text;
    struct Case {
        const char* name;
        bool cleared;
    };
    // For kind 1 the matching PVI16 keeps its bytes, while PV, PVU16 and even "P" lose theirs.
    // MODE is not touched by the rule.
    const Case cases[] = {{"PV", true}, {"PVI16", false}, {"PVU16", true}, {"MODE", false}, {"P", true}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(text(out[i].ItemName, 8), cases[i].name);
        EXPECT_EQ(out[i].Item28[0], cases[i].cleared ? 0 : 0x28);
        EXPECT_EQ(out[i].Item28[1], cases[i].cleared ? 0 : 0x29);
    }
}

TEST_F(ItemAllTest, TuningIsTheFirst30BytesOfEachRecord) {
    open_plant(plant());
    for (const char* tag : {"FIC100", "FIC101", "TIC200"}) {
        SCOPED_TRACE(tag);
        _OdtItemAll all[20];
        _OdtItemTune tune[20];
        // Both arrays start zeroed so that records past the end of a tag's item list compare equal
        // in the loop over all 20.
        std::memset(all, 0, sizeof all);
        std::memset(tune, 0, sizeof tune);
        _OdtTagPlant t = tp(tag);
        ASSERT_EQ(OdItemAll(od, 7, &t, 20, all, sizeof all), 0);
        t = tp(tag);
        ASSERT_EQ(OdTuning(od, 7, &t, 20, tune, sizeof tune), 0);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(std::memcmp(&all[i], &tune[i], 30), 0) << i;
    }
}

TEST_F(ItemAllTest, MenusInsideAndPastTheirTable) {
    open_plant(plant());
    struct Case {
        const char* item;
        // The expected return is the number of entries, 16 for each block: MODE's two blocks give
        // 32, ALRM's one gives 16.
        int want;
        uint32_t code;
        const char* text;
        const char* first;
    };
    // The last block asked for is first + blocks - 1. ALRM ends at 3 + 1 - 1 = 3, inside the table
    // of three; CNT ends at 3 + 2 - 1 = 4 and is refused whole although its first block exists.
    const Case cases[] = {
        {"MODE", 32, 0, nullptr, "A-0"},
        {"ALRM", 16, 0, nullptr, "C-0"},  // the table's last block
        {"CNT", -1, OD_ERR_PARAM, "<KELT> Address > number", nullptr},
        {"EXT", -1, OD_ERR_PARAM, "<KELT> Address > number", nullptr},
        {"PV", -1, OD_ERR_NODATA, "<KELT> Offset,Number,Addr == 0", nullptr},
        {"NOSUCH", -1, OD_ERR_INSTRUMENT, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // Three blocks of room, one more than the longest answer, so the entry just after 32 can
        // be inspected.
        std::vector<_OdtItemMenu> out(48);
        std::memset(out.data(), 0xEE, out.size() * sizeof out[0]);
        _OdtTagPlant t = tp("FIC100");
        _OdtNames n = nm(c.item);
        mark_error();
        EXPECT_EQ(OdItemMenu(od, &t, &n, out.data()), c.want);
        if (c.want > 0) {
            EXPECT_EQ(text(reinterpret_cast<const char*>(out[0].Entry), 32), c.first);
            EXPECT_EQ(out[static_cast<size_t>(c.want)].Entry[0], 0xEE);  // nothing past its blocks
            if (c.want == 32) {
                // Entry 16 opens the second block, which proves that the blocks are joined in
                // table order without a gap.
                EXPECT_EQ(text(reinterpret_cast<const char*>(out[16].Entry), 32), "B-0");
            }
        } else {
            EXPECT_EQ(last_error().Code, c.code);
            if (c.text) {
                EXPECT_STREQ(last_error().Text, c.text);
            }
            EXPECT_EQ(out[0].Entry[0], 0xEE);
        }
    }
}

TEST_F(ItemAllTest, CommentsAndStatusRecords) {
    open_plant(plant());
    struct CmntCase {
        const char* item;
        std::string want;
    };
    // MV's comment number is past the table and MODE has none, so both answer with their own
    // names. "#SV" finds the comment of SV despite the mark in front.
    const CmntCase cmnts[] = {{"PV", "PROCESS VALUE"}, {"MV", "MV"}, {"MODE", "MODE"}, {"#SV", "SETPOINT"}};
    for (const CmntCase& c : cmnts) {
        SCOPED_TRACE(c.item);
        _OdtTagPlant t = tp("FIC100");
        _OdtNames n = nm(c.item);
        _OdtItemCmnt out;
        ASSERT_EQ(OdItemCmnt(od, &t, &n, &out), 0);
        EXPECT_EQ(text(out.Comment, 16), c.want);
    }
    struct StatCase {
        const char* tag;
        int want;
        uint32_t code;
    };
    // The three outcomes follow the instrument's aux number: 2 is the last record, 3 is past the
    // table, and TIC200 has no status record to give.
    const StatCase stats[] = {{"FIC100", 0, 0}, {"FIC101", -1, OD_ERR_PARAM}, {"TIC200", -1, OD_ERR_NODATA}};
    for (const StatCase& c : stats) {
        SCOPED_TRACE(c.tag);
        _OdtTagPlant t = tp(c.tag);
        _OdtInstStat out;
        std::memset(&out, 0xEE, sizeof out);
        mark_error();
        EXPECT_EQ(OdInstStat(od, &t, &out), c.want);
        if (c.want == 0) {
            EXPECT_EQ(text(reinterpret_cast<const char*>(out.Bytes), 80), "PID STAT");
        } else {
            EXPECT_EQ(last_error().Code, c.code);
            // A failed status read clears the record, unlike OdItemMenu, which leaves its buffer
            // untouched on failure.
            for (uint8_t b : out.Bytes) ASSERT_EQ(b, 0);
        }
    }
}

TEST_F(ItemAllTest, OneItemOfAnInstrumentNumber) {
    open_plant(plant());
    _OdtItemZolv plain;
    _OdtNames n = nm("RNG");
    ASSERT_EQ(OdItemZolv(od, it::kPid, &n, &plain), 0);
    EXPECT_EQ(plain.Item12[0], 20);  // data type
    EXPECT_EQ(plain.ItemCode[0], 0x04);
    // A leading mark must not change the answer, so the whole record is compared with the one for
    // the unmarked name.
    for (const char* marked : {"!RNG", "#RNG", "%RNG", "&RNG", "@RNG"}) {
        SCOPED_TRACE(marked);
        _OdtItemZolv out;
        n = nm(marked);
        ASSERT_EQ(OdItemZolv(od, it::kPid, &n, &out), 0);
        EXPECT_EQ(std::memcmp(&out, &plain, sizeof out), 0);
    }
    n = nm("MODE");
    _OdtItemZolv menu;
    ASSERT_EQ(OdItemZolv(od, it::kPid, &n, &menu), 0);
    EXPECT_EQ(menu.Item40[0], 1);  // first menu block
    EXPECT_EQ(menu.Item40[2], 2);  // blocks
    n = nm("NOSUCH");
    EXPECT_EQ(OdItemZolv(od, it::kPid, &n, &menu), -1);
    EXPECT_EQ(last_error().Code, OD_ERR_INSTRUMENT);
    // PV is a valid item of the PID instrument, so this failure comes from the instrument number
    // and not from the name.
    n = nm("PV");
    EXPECT_EQ(OdItemZolv(od, it::kUncovered, &n, &menu), -1);
}

}  // namespace
