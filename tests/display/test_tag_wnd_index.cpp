// The tag window index of segment 4: registration and look-up along shared chains, the first
// window numbers staying, a full table, clearing, and damaged tables that must give errors.
#include <functional>

#include "display_db.h"

namespace {

using dt::DisplayTest;
using dt::error_of;
using dt::error_text;

// A table of `capacity` entries whose entry array follows its head; content as left by a
// creator that has never cleared it (all 0xA5), so that only a clearing makes it usable.
kb::Model index_model(int16_t capacity) {
    kb::Model m = kb::sample_model();
    std::vector<uint8_t> area(sizeof(_OdtTagWndTable) + 24u * static_cast<uint32_t>(capacity > 0 ? capacity : 0), 0xA5);
    auto* t = reinterpret_cast<_OdtTagWndTable*>(area.data());
    t->Capacity = capacity;
    t->EntryOff = sizeof(_OdtTagWndTable);
    m.tag_window_index = area;
    return m;
}

_OdtTagWndIndex reg(const char* name, int16_t w1, int16_t w2) {
    _OdtTagWndIndex r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.TagName, name, strnlen(name, 16));
    r.WndIndex1 = w1;
    r.WndIndex2 = w2;
    r.NextIndex = 1234;  // ignored
    return r;
}

class TagWndIndexTest : public DisplayTest {
public:
    _OdtTagWndTable* table() { return reinterpret_cast<_OdtTagWndTable*>(seg(4) + shm4()->TagWinIdxOff); }
    _OdtTagWndIndex* entry(int i) {
        return reinterpret_cast<_OdtTagWndIndex*>(reinterpret_cast<uint8_t*>(table()) + table()->EntryOff) + i;
    }
    // OdGetTagWndIndex: rc, and the entry as "w1/w2" ("untouched" when not written).
    std::pair<int, std::string> get(const char* name) {
        _OdtTagPlant t = dt::tag(name);
        _OdtTagWndIndex out;
        std::memset(&out, 0x5A, sizeof out);
        int rc = OdGetTagWndIndex(od, &t, &out);
        if (out.WndIndex1 == 0x5A5A) return {rc, "untouched"};
        return {rc, st::text(out.TagName, 16) + " " + std::to_string(out.WndIndex1) + "/" + std::to_string(out.WndIndex2)};
    }
};

TEST_F(TagWndIndexTest, ChainsLongerThanOneAndTheFirstNumbersStay) {
    open(index_model(8));
    ASSERT_EQ(OdInitTagWndIndex(od), 0);
    // Names that agree up to a blank share a chain; names beginning with a byte of 0x80 or more
    // share chain 0. Element names need no tag search before the look-up.
    std::vector<_OdtTagWndIndex> batch = {
        reg("%PUMP", 1, 2), reg("%PUMP A", 3, 0), reg("%PUMP B", 5, 6), reg("%PUMP C", 7, 8),
        reg("%PUMP A", 30, 4),  // the second number was still unset
        reg("FIC100", 0, 9), reg("FIC100", 5, 10),  // 0 then 5: 5
    };
    ASSERT_EQ(OdSetTagWndIndex(od, static_cast<int>(batch.size()), batch.data()), 0);
    EXPECT_EQ(table()->Used, 5);
    using R = std::pair<int, std::string>;
    EXPECT_EQ(get("%PUMP"), R(0, "%PUMP 1/2"));
    EXPECT_EQ(get("%PUMP A"), R(0, "%PUMP A 3/4"));
    EXPECT_EQ(get("%PUMP C"), R(0, "%PUMP C 7/8"));
    EXPECT_EQ(get("FIC100"), R(0, "FIC100 5/9"));
    EXPECT_EQ(get("FIC100@"), R(0, "FIC100 5/9"));  // the name is made plain first
    EXPECT_EQ(get("%PUMP D"), R(-1, " 0/0"));       // same chain, no entry: zeroed
    EXPECT_EQ(get("XV400"), R(-1, " 0/0"));
    EXPECT_EQ(get("NOSUCH"), R(-1, "untouched"));   // no such tag at all
    // The chain of "%PUMP": four entries linked in registration order, the last ending it.
    EXPECT_EQ(entry(0)->NextIndex, 1);
    EXPECT_EQ(entry(1)->NextIndex, 2);
    EXPECT_EQ(entry(2)->NextIndex, 3);
    EXPECT_EQ(entry(3)->NextIndex, -1);

    const char high1[] = "\x80" "ONE", high2[] = "\xC1" "TWO";
    std::vector<_OdtTagWndIndex> more = {reg(high1, 11, 12), reg(high2, 13, 14)};
    ASSERT_EQ(OdSetTagWndIndex(od, 2, more.data()), 0);
    EXPECT_EQ(table()->Head[0], 5);
    EXPECT_EQ(entry(5)->NextIndex, 6);
}

TEST_F(TagWndIndexTest, AFullTableRegistersWhatFitsAndStillUpdates) {
    open(index_model(3));
    ASSERT_EQ(OdInitTagWndIndex(od), 0);
    std::vector<_OdtTagWndIndex> five = {reg("%A1", 1, 0), reg("%A2", 2, 0), reg("%A3", 3, 0), reg("%A4", 4, 0), reg("%A5", 5, 0)};
    ASSERT_EQ(OdSetTagWndIndex(od, 5, five.data()), 0);
    EXPECT_EQ(table()->Used, 3);
    using R = std::pair<int, std::string>;
    EXPECT_EQ(get("%A3"), R(0, "%A3 3/0"));
    EXPECT_EQ(get("%A4"), R(-1, " 0/0"));
    _OdtTagWndIndex fourth = reg("%A4", 4, 4), known = reg("%A2", 9, 7);
    EXPECT_EQ(OdSetTagWndIndex(od, 1, &fourth), 0);
    EXPECT_EQ(OdSetTagWndIndex(od, 1, &known), 0);
    EXPECT_EQ(table()->Used, 3);
    EXPECT_EQ(get("%A4"), R(-1, " 0/0"));
    EXPECT_EQ(get("%A2"), R(0, "%A2 2/7"));

    // Clearing empties it: the look-up leaves the caller's record alone.
    ASSERT_EQ(OdInitTagWndIndex(od), 0);
    EXPECT_EQ(table()->Used, 0);
    EXPECT_EQ(get("%A2"), R(-1, "untouched"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(entry(i)->NextIndex, -1);
    EXPECT_EQ(OdSetTagWndIndex(od, 1, &known), 0);
    EXPECT_EQ(get("%A2"), R(0, "%A2 9/7"));  // numbers set afresh after the clearing
}

TEST_F(TagWndIndexTest, BadArgumentsAndAnAbsentTable) {
    open(index_model(0));
    _OdtTagWndIndex r = reg("%A1", 1, 1);
    dt::mark_error();
    EXPECT_EQ(OdSetTagWndIndex(od, 0, &r), -1);
    EXPECT_EQ(OdSetTagWndIndex(od, 1, nullptr), -1);
    EXPECT_EQ(dt::last_error().Code, 0xDEADBEEFu);  // nothing recorded
    EXPECT_EQ(OdInitTagWndIndex(od), 0);
    EXPECT_EQ(OdSetTagWndIndex(od, 1, &r), 0);
    EXPECT_EQ(get("%A1"), (std::pair<int, std::string>(-1, "untouched")));
}

TEST_F(TagWndIndexTest, DamagedTablesGiveErrors) {
    open(index_model(8));
    ASSERT_EQ(OdInitTagWndIndex(od), 0);
    std::vector<_OdtTagWndIndex> batch = {reg("%PUMP", 1, 2), reg("%PUMP A", 3, 4), reg("%B", 5, 6)};
    ASSERT_EQ(OdSetTagWndIndex(od, 3, batch.data()), 0);
    struct Case {
        const char* what;
        std::function<void(TagWndIndexTest*)> damage;
        // What the caller's record holds after the look-up: a damaged chain ends the search
        // with "not found", which zeroes it; a table that cannot be read leaves it alone.
        const char* out;
    };
    const Case cases[] = {
        {"a chain that loops", [](TagWndIndexTest* t) { t->entry(1)->NextIndex = 0; }, " 0/0"},
        {"a link past the table", [](TagWndIndexTest* t) { t->entry(1)->NextIndex = 500; }, " 0/0"},
        {"a link to a slot not in use", [](TagWndIndexTest* t) { t->entry(1)->NextIndex = 5; }, " 0/0"},
        {"a negative count in use", [](TagWndIndexTest* t) { t->table()->Used = -4; }, "untouched"},
        {"a count in use above the capacity", [](TagWndIndexTest* t) { t->table()->Used = 9; }, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(OdInitTagWndIndex(od), 0);
        ASSERT_EQ(OdSetTagWndIndex(od, 3, batch.data()), 0);
        c.damage(this);
        const int16_t used = table()->Used;
        _OdtTagWndIndex another = reg("%PUMP B", 7, 8);
        EXPECT_EQ(OdSetTagWndIndex(od, 1, &another), -1);
        EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> TagWndIndex damaged"));
        EXPECT_EQ(table()->Used, used);  // nothing registered
        dt::mark_error();
        auto got = get("%PUMP B");
        EXPECT_EQ(got.first, -1);
        EXPECT_EQ(got.second, c.out);
        EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> TagWndIndex damaged"));
    }
    // An entry array that reaches past the segment: not even cleared.
    table()->EntryOff = 0x7FFFFF00u;
    EXPECT_EQ(OdInitTagWndIndex(od), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_NODATA, "<KELT> TagWndIndex damaged"));
    // A repaired table works again after a clearing.
    table()->EntryOff = sizeof(_OdtTagWndTable);
    ASSERT_EQ(OdInitTagWndIndex(od), 0);
    ASSERT_EQ(OdSetTagWndIndex(od, 3, batch.data()), 0);
    EXPECT_EQ(get("%PUMP A"), (std::pair<int, std::string>(0, "%PUMP A 3/4")));
}

}  // namespace
