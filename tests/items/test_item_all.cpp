// Items of an instrument's dictionary group beyond the attributes: the plant's comment, menu and
// status tables (the builder's), and one item of an instrument number with its marker
// characters, menu fields and refusals.
#include "items_db.h"

namespace {

using it::nm;
using it::tp;
using st::last_error;
using st::mark_error;

constexpr uint16_t kTyped = 3;  // group 1: PV and its typed variants
constexpr uint16_t kEmpty = 4;  // group 1: no data items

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

kb::Model plant(bool with_sysec = true) {
    kb::Model m = it::plant();
    kb::Project& cur = m.projects[0];
    if (with_sysec) cur.files.push_back(sysec());
    kb::InstGroup& g1 = cur.inst_groups[0];
    g1.comments = {"PROCESS VALUE", "SETPOINT", "OUTPUT"};
    g1.menus = {menu_block("A"), menu_block("B"), menu_block("C")};
    g1.aux = {std::vector<uint8_t>(80, 0x11), std::vector<uint8_t>{'P', 'I', 'D', ' ', 'S', 'T', 'A', 'T'}};
    g1.attrs.push_back(it::attr(65535, 0, {}));  // 10: marks an item the operator may not change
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
    for (const char* n : {"PV", "PVI16", "PVU16", "MODE", "P"}) {
        kb::DataItem d = it::item(n, 28);
        d.extra = {kb::patch_u8(28, 0x28), kb::patch_u8(29, 0x29)};
        typed.items.push_back(d);
    }
    kb::Instrument empty;
    empty.name = "EMPTY";
    empty.number = kEmpty;
    g1.instruments.push_back(typed);
    g1.instruments.push_back(empty);
    it::TagFields kind1 = it::with_inst(kTyped);
    kind1.pv_kind = 1;
    m.stations[0].tags.items[1].records.push_back(it::tag("WB-KIND1", 4, kind1));
    m.stations[0].tags.items[0].records.push_back(it::tag("NOITEMS", 8, it::with_inst(kEmpty)));
    return m;
}

class ItemAllTest : public it::ItemsTest {};

TEST_F(ItemAllTest, OneItemOfAnInstrumentNumber) {
    open_plant(plant());
    _OdtItemZolv plain;
    _OdtNames n = nm("RNG");
    ASSERT_EQ(OdItemZolv(od, it::kPid, &n, &plain), 0);
    EXPECT_EQ(plain.Item12[0], 20);  // data type
    EXPECT_EQ(plain.ItemCode[0], 0x04);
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
    n = nm("PV");
    EXPECT_EQ(OdItemZolv(od, it::kUncovered, &n, &menu), -1);
}

}  // namespace
