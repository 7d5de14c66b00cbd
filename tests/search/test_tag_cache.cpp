// The tag cache: the pool's lists (loading order, reuse of the least recently loaded buffer, the
// empty used list and the last free buffer), the three item layouts of the tag files, and the
// plant numbers given at load.
#include "search_db.h"

namespace {

using kb::ItemLayout;
using st::Found;
using st::item;
using st::last_error;
using st::mark_error;
using st::SearchTest;
using st::tag;

class CacheTest : public SearchTest {
protected:
    // The used list from its most recently loaded end, as descriptor numbers.
    std::vector<int> used_list() {
        std::vector<int> v;
        for (uint32_t off = blk4()->ListHead[0]; off && v.size() < 64; off = desc(off)->NextPtr)
            v.push_back(static_cast<int>((off - blk4()->BufDescOff) / 32));
        return v;
    }
    std::vector<int> used_list_backwards() {
        std::vector<int> v;
        for (uint32_t off = blk4()->ListHead[1]; off && v.size() < 64; off = desc(off)->PrevPtr)
            v.push_back(static_cast<int>((off - blk4()->BufDescOff) / 32));
        return v;
    }
    int desc_of_record(uint32_t rec_off) { return static_cast<int>((rec_off - blk4()->BufDataOff) / OD_BUFF_SIZE); }
    const _OdtTFMngList* entry_of(uint16_t stn) {
        auto* list = reinterpret_cast<const _OdtTFMngList*>(seg(4) + blk4()->TFMngOff);
        for (int32_t i = 0; i < blk4()->TFMngNum; ++i)
            if (list[i].StnNo == stn && list[i].AreaNo == 0) return &list[i];
        return nullptr;
    }
};

// FCS0102 with 300 tags "B001".."B300" in a direct item: ten blocks.
kb::Model many_blocks(uint32_t buffers) {
    kb::Model m = kb::sample_model();
    std::vector<kb::TagRecord> recs;
    char n[8];
    for (uint16_t e = 1; e <= 300; ++e) {
        std::snprintf(n, sizeof n, "B%03u", e);
        recs.push_back(tag(n, e));
    }
    m.stations[1].tags.items[0].records = recs;
    m.buffers = buffers;
    return m;
}

std::string b_name(int block) {
    char n[16];
    std::snprintf(n, sizeof n, "B%03d", 1 + 32 * block);
    return n;
}

TEST_F(CacheTest, BuffersMoveFromTheFreeListThenTheOldestIsReused) {
    open(many_blocks(5));  // used: buffer 0; free: 1..4, of which 3 are counted
    ASSERT_EQ(used_list(), (std::vector<int>{0}));
    struct Step {
        int block;                 // searched: the first tag of this block
        std::vector<int> used;     // the used list afterwards, most recent first
        uint32_t free_count;
    };
    const Step steps[] = {
        {0, {1, 0}, 2},
        {1, {2, 1, 0}, 1},
        {2, {3, 2, 1, 0}, 0},
        {3, {0, 3, 2, 1}, 0},  // no buffer free: the least recently loaded one is reused
        {4, {1, 0, 3, 2}, 0},
        {5, {2, 1, 0, 3}, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.block);
        Found f = st::search(b_name(s.block).c_str());
        ASSERT_TRUE(f.found) << f.text;
        EXPECT_TRUE(f.loaded());
        EXPECT_EQ(used_list(), s.used);
        std::vector<int> back(s.used.rbegin(), s.used.rend());
        EXPECT_EQ(used_list_backwards(), back);
        EXPECT_EQ(blk4()->UsedNum, s.used.size());
        EXPECT_EQ(blk4()->FreeNum, s.free_count);
        EXPECT_EQ(desc_of_record(f.rec_off), s.used.front());
        _OdtBuffDesc* d = desc_no(static_cast<uint32_t>(s.used.front()));
        EXPECT_EQ(d->StnNo, 0x0102);
        EXPECT_EQ(d->E2, 20);
        EXPECT_EQ(d->FirstElemNo, 1 + 32 * s.block);
        EXPECT_EQ(d->RecCount, 32);
        const _OdtTFMngList* e = entry_of(0x0102);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::memcmp(d->TFVal, e->Val, 8), 0) << "copied from the station's entry";
    }
    // Reused buffers withdrew their tags' slots: block 0's tag is loaded again...
    EXPECT_EQ(slot_of(b_name(0))->RecOff, 0u);
    EXPECT_TRUE(st::search(b_name(0).c_str()).loaded());
    // ...while a hit in the pool does not move its buffer.
    std::vector<int> before = used_list();
    Found hit = st::search("B130");  // block 4
    EXPECT_TRUE(hit.from_pool());
    EXPECT_EQ(used_list(), before);
}

// A direct item of 40 records from element 3: element 38 is in the last block of 8 records.
TEST_F(CacheTest, DirectItemOfFortyRecords) {
    kb::Model m = kb::sample_model();
    std::vector<kb::TagRecord> recs;
    for (uint16_t e = 3; e <= 42; ++e) recs.push_back(tag(st::numbered("D", e), e));
    kb::TagItem it = item("DO", ItemLayout::Direct, recs);
    it.byte2 = 2;
    it.byte3 = 5;  // first element 5 - 2
    m.stations[1].tags.items.push_back(it);
    open(m);
    struct Case {
        const char* name;
        const char* record;
        uint16_t first;  // the block's first element
        int32_t count;
        int index;       // the record's place in the block
    };
    const Case cases[] = {
        {"%DO0038S0102", "D38", 35, 8, 3},
        {"%DO0042S0102", "D42", 35, 8, 7},
        {"%DO0003S0102", "D3", 3, 32, 0},
        {"%DO0034S0102", "D34", 3, 32, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Found f = st::search(c.name);
        ASSERT_TRUE(f.found) << f.text;
        EXPECT_EQ(f.name(), c.record);
        const _OdtBuffDesc* d = desc_no(static_cast<uint32_t>(desc_of_record(f.rec_off)));
        EXPECT_EQ(d->FirstElemNo, c.first);
        EXPECT_EQ(d->RecCount, c.count);
        EXPECT_EQ(f.rec_off, d->BuffPtr + 128u * c.index);
    }
    for (const char* beyond : {"%DO0043S0102", "%DO0002S0102"}) {
        SCOPED_TRACE(beyond);
        Found f = st::search(beyond);
        EXPECT_FALSE(f.found);
        EXPECT_EQ(f.text, "<KELT> ElemNo > Number");
    }
}

// A paged item of two pages: defined elements are copied, the others made from the template,
// and an element beyond the pages is refused with an error record of its own.
TEST_F(CacheTest, PagedItemWithATemplate) {
    open();
    // Beyond the two pages (and no page of the item in the pool yet, whose scan would say why).
    Found beyond = st::search("%WB000301S0101");
    EXPECT_FALSE(beyond.found);
    EXPECT_EQ(beyond.code, OD_ERR_ELEMENT);
    EXPECT_EQ(beyond.text, "<KELT> page beyond the item") << "not an earlier query's error";
    EXPECT_EQ(beyond.stat[3], 0u);

    Found present = st::search("%WB000204S0101");
    ASSERT_TRUE(present.found) << present.text;
    EXPECT_EQ(present.name(), "WB-PUMP2");
    const _OdtBuffDesc* d = desc_no(static_cast<uint32_t>(desc_of_record(present.rec_off)));
    EXPECT_EQ(d->RecCount, 16);
    EXPECT_EQ(d->FirstElemNo, 17);
    auto* page = reinterpret_cast<const _OdtTagRec*>(seg(4) + d->BuffPtr);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(page[i].ElemNo, 17 + i);
        char want[32];
        std::snprintf(want, sizeof want, "%%WB%04d%02d", 2, i + 1);
        EXPECT_EQ(std::string(page[i].TagName), i == 3 ? "WB-PUMP2" : want);
    }

    Found made = st::search("%WB000205S0101");
    ASSERT_TRUE(made.found) << made.text;
    EXPECT_EQ(made.stat[3], 0u) << "the page is in the pool already";
    EXPECT_EQ(made.name(), "%WB000205");
    EXPECT_EQ(made.tag().ElemNo, 21);
    EXPECT_EQ(made.elem.ElemNo, 21);
}

// The name of element `e` of the one-letter type "Y" with the suffix of FCS0101.
std::string y_name(uint16_t e) {
    char n[24];
    std::snprintf(n, sizeof n, "%%Y%02d%01d%01d%02dS0101", e / 2048 + 1, ((e / 256) & 7) + 1, ((e & 255) / 64) + 1, (e & 63) + 1);
    return n;
}

// A sorted item whose records end with empty names: every record is found, in both blocks, by
// element name and by tag name.
TEST_F(CacheTest, SortedItemEndingWithEmptyNames) {
    kb::Model m = kb::sample_model();
    kb::TagItem& y = m.stations[0].tags.items[1];
    y.records.clear();
    for (uint16_t k = 0; k < 40; ++k) y.records.push_back(tag(st::numbered("Y", k), static_cast<uint16_t>(3 * k + 1)));
    y.empty_tail = 5;
    m.buffers = 8;
    open(m);
    for (int round = 0; round < 2; ++round) {
        for (uint16_t k = 0; k < 40; ++k) {
            const uint16_t e = static_cast<uint16_t>(3 * k + 1);
            SCOPED_TRACE(y_name(e));
            Found f = st::search(y_name(e).c_str());
            ASSERT_TRUE(f.found) << f.text;
            EXPECT_EQ(f.name(), st::numbered("Y", k));
            const _OdtBuffDesc* d = desc_no(static_cast<uint32_t>(desc_of_record(f.rec_off)));
            EXPECT_EQ(d->RecCount, k < 32 ? 32 : 13);
            EXPECT_TRUE(st::search(st::numbered("Y", k).c_str()).found);
        }
    }
    EXPECT_EQ(st::search(y_name(2).c_str()).text, "<KELT> ElemNo not found.");
}

// A tag-file header copy with 29 item descriptors is refused.
TEST_F(CacheTest, TwentyNineItemDescriptorsAreRefused) {
    open();
    auto* entry = reinterpret_cast<_OdtTFMngList*>(seg(4) + blk4()->TFMngOff);
    ASSERT_EQ(std::string(entry->StnName, 7), "FCS0101");
    auto* h = reinterpret_cast<_OdtFileHeader*>(seg(4) + entry->TFHeaderPtr);
    struct Case {
        uint32_t items;
        const char* name;  // each in a block of its own
        const char* error;  // null: found
    };
    const Case cases[] = {
        {29, "%AI0001S0101", "<KELT> ItemNumber > OD_FHCONN"},
        {0x80000000u, "%DO0001S0101", "<KELT> element not found."},  // negative: no descriptor
        {28, "%AI0036S0101", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        h->ItemNumber = c.items;
        Found f = st::search(c.name);
        EXPECT_EQ(f.found, c.error == nullptr) << f.text;
        if (c.error) {
            EXPECT_EQ(f.text, c.error);
        }
    }
    h->ItemNumber = 4;
    EXPECT_TRUE(st::search("%AI0001S0101").found);
}

kb::Model plant_model() {
    kb::Model m = kb::sample_model();
    m.projects[0].id = "PA";
    m.projects[0].plants = {{"PLANT2", 2, {}}, {"STATION8X", 5, {}}, {"STATION8", 6, {}}, {"fcs0101", 7, {}}, {"AREA3", 0, {}}};
    kb::Area a3;
    a3.name = "AREA3";
    a3.area_no = 3;
    a3.tags.present = true;
    a3.tags.items = {item("AI", ItemLayout::Direct, {tag("A3-1", 1)})};
    m.stations[0].areas.push_back(a3);
    kb::Station s8 = st::station("STATION8", 0x0108);
    s8.tags.items = {item("AI", ItemLayout::Direct, {tag("S8-1", 1)})};
    m.stations.push_back(s8);
    kb::Project other;
    other.id = "PB";
    other.name = "PJ02";
    other.plants = {{"FCS0201", 9, {}}};
    m.projects.push_back(other);
    kb::Station b = st::station("FCS0201", 0x0201);
    b.pjt_id = "PB";
    b.pjt_mark = "PB";
    b.other_pjt = 1;
    b.tags.items = {item("AI", ItemLayout::Direct, {tag("PB-1", 1)})};
    m.stations.push_back(b);
    return m;
}

// Records loaded with plant number 0 get the plant named like their station (or area, or the
// area's station); the others keep theirs.
TEST_F(CacheTest, PlantNumbersAreFilledAtLoad) {
    open(plant_model());
    struct Case {
        const char* name;
        uint16_t plant;
    };
    const Case cases[] = {
        {"FIC100", 7},       // "fcs0101", ignoring case
        {"TIC200", 2},       // its own
        {"A3-1", 7},         // AREA3 has plant number 0: the station's name decides
        {"S8-1", 6},         // "STATION8X" is a longer name, not STATION8's
        {"PIC500", 0},       // no plant named FCS0102
        {"PB-1@PB", 9},      // the other project's plants
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Found f = st::search(c.name);
        ASSERT_TRUE(f.found) << f.text;
        EXPECT_EQ(f.tag().PlantNo, c.plant);
    }
}

// An empty used list (never written through a zero UsedBuffTopPtr): the buffer becomes its
// only element.
TEST_F(CacheTest, EmptyUsedListTakesTheBufferAsItsOnlyElement) {
    open(many_blocks(5));
    blk4()->ListHead[0] = blk4()->ListHead[1] = 0;
    blk4()->UsedNum = 0;
    mark_error();
    Found f = st::search(b_name(0).c_str());
    ASSERT_TRUE(f.found) << f.text;
    EXPECT_EQ(used_list(), (std::vector<int>{1}));
    EXPECT_EQ(used_list_backwards(), (std::vector<int>{1}));
    EXPECT_EQ(desc_no(1)->NextPtr, 0u);
    EXPECT_EQ(desc_no(1)->PrevPtr, 0u);
    EXPECT_EQ(blk4()->UsedNum, 1u);
    EXPECT_STREQ(last_error().Text, "mark");
    ASSERT_TRUE(st::search(b_name(1).c_str()).loaded());
    EXPECT_EQ(used_list(), (std::vector<int>{2, 1}));
    EXPECT_EQ(used_list_backwards(), (std::vector<int>{1, 2}));
}

// A free count that includes the list's last buffer: it joins the used list like the others,
// and then the oldest buffer is reused.
TEST_F(CacheTest, LastFreeBufferJoinsTheUsedList) {
    open(many_blocks(4));
    blk4()->FreeNum = 3;  // buffers 1, 2 and 3, all counted
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        mark_error();
        Found f = st::search(b_name(b).c_str());
        ASSERT_TRUE(f.loaded()) << f.text;
        EXPECT_STREQ(last_error().Text, "mark");
    }
    EXPECT_EQ(used_list(), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(blk4()->FreeNum, 0u);
    EXPECT_EQ(blk4()->ListHead[2], 0u);
    EXPECT_EQ(blk4()->UsedNum, 4u);
    ASSERT_TRUE(st::search(b_name(3).c_str()).loaded());
    EXPECT_EQ(used_list(), (std::vector<int>{0, 3, 2, 1}));
    for (int b = 0; b < 3; ++b) EXPECT_TRUE(st::search(b_name(b).c_str()).found) << b;
}

// A free count above what the free list holds: the load that empties the list says so, still
// answers, and the pool goes on with reuse.
TEST_F(CacheTest, FreeListShorterThanItsCount) {
    open(many_blocks(4));
    blk4()->FreeNum = 10;
    const uint8_t broken_links = od_tag_cache_counters().free_link;
    ASSERT_TRUE(st::search(b_name(0).c_str()).loaded());
    ASSERT_TRUE(st::search(b_name(1).c_str()).loaded());
    mark_error();
    Found third = st::search(b_name(2).c_str());
    ASSERT_TRUE(third.found);
    EXPECT_TRUE(third.loaded());
    EXPECT_STREQ(last_error().Text, "<KELT> NextPtr == 0");
    EXPECT_EQ(blk4()->FreeNum, 0u);
    EXPECT_EQ(used_list(), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(od_tag_cache_counters().free_link, broken_links + 1);
    ASSERT_TRUE(st::search(b_name(3).c_str()).loaded());
    EXPECT_EQ(used_list(), (std::vector<int>{0, 3, 2, 1}));
}

// Reuse with a used list of one buffer: the block is loaded and answered, the list stays.
TEST_F(CacheTest, OnlyUsedBufferWithoutPredecessor) {
    open(many_blocks(3));
    blk4()->FreeNum = 0;
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        mark_error();
        Found f = st::search(b_name(b).c_str());
        ASSERT_TRUE(f.found) << f.text;
        EXPECT_TRUE(f.loaded());
        EXPECT_EQ(desc_of_record(f.rec_off), 0);
        EXPECT_EQ(last_error().Code, OD_ERR_STATION);
        EXPECT_STREQ(last_error().Text, "<KELT> PrevPtr == 0");
        EXPECT_EQ(used_list(), (std::vector<int>{0}));
    }
}

}  // namespace

namespace {

// FCS0102's 300 tags renamed with another first letter.
kb::Model renamed_blocks(uint32_t buffers, char letter) {
    kb::Model m = many_blocks(buffers);
    for (kb::TagRecord& r : m.stations[1].tags.items[0].records) r.name[0] = letter;
    return m;
}

}  // namespace

// Blocks come from the station's tag file, which stays open between loads: after a reload has
// replaced the file (a new file renamed over the old one, a new stamp), every block is read from
// the new file, never from the one kept open; a close lets the kept file go as well.
TEST_F(CacheTest, AReloadReadsBlocksFromTheNewTagFile) {
    open(many_blocks(3));
    // Three buffers for ten blocks: every further block is a load from the file.
    for (int b = 0; b < 10; ++b) ASSERT_TRUE(st::search(b_name(b).c_str()).found) << b;
    const uint32_t stamp = entry_of(0x0102)->TFStamp;
    db().reload(renamed_blocks(3, 'C'));
    ASSERT_TRUE(ft::eventually([&] { return st::search("C001").found; }));
    EXPECT_NE(entry_of(0x0102)->TFStamp, stamp);
    for (int b = 0; b < 10; ++b) {
        std::string c = b_name(b);
        c[0] = 'C';
        Found f = st::search(c.c_str());
        EXPECT_TRUE(f.found) << c << " " << f.text;
        EXPECT_FALSE(st::search(b_name(b).c_str()).found) << b_name(b);
    }
    // By element: the records of the new file.
    Found e = st::search("%AI0200S0102");
    ASSERT_TRUE(e.found) << e.text;
    EXPECT_EQ(e.name(), "C200");
    // Closed and opened again on a third file under the same name.
    KeltClose(od);
    db().reload(renamed_blocks(3, 'D'));
    ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
    e = st::search("%AI0133S0102");
    ASSERT_TRUE(e.found) << e.text;
    EXPECT_EQ(e.name(), "D133");
}

namespace {

// Another process of the station: searches the element names it is given (each loads its block
// into the shared pool when it is not there), then closes. 0 when all were found.
KELT_CHILD(cache_child_search) {
    OdiLibraryAttach(nullptr, false);
    if (!OdOpen(nullptr, 15)) return 10;
    int rc = 0;
    for (const std::string& name : args) {
        _OdtTagPlant tp;
        std::memset(&tp, 0, sizeof tp);
        std::memcpy(tp.TagName, name.data(), std::min<size_t>(16, name.size()));
        void* r = OdiSearchTags(&tp);
        OdiSemFree();
        if (!r) rc = 1;
    }
    KeltClose(od);
    return rc;
}

std::string ai_of_fcs0102(int elem) {
    char n[17];
    std::snprintf(n, sizeof n, "%%AI%04dS0102", elem);
    return n;
}

}  // namespace

// A miss that finds nothing in the pool remembers the list it walked, so that the next miss can
// tell from the links alone that nothing changed. Blocks another process loads meanwhile change
// the links: they are found in the pool, not loaded again, and the blocks they pushed out are
// loaded again.
TEST_F(CacheTest, BlocksLoadedByAnotherProcessAreFoundInThePool) {
    open(many_blocks(5));
    // Blocks 0, 1 and 2 (elements 1, 33, 65), each a miss of a walk of the whole used list.
    for (int e : {1, 33, 65}) ASSERT_TRUE(st::search(ai_of_fcs0102(e).c_str()).found) << e;
    // Another process loads blocks 5 and 6.
    ASSERT_EQ(kt::run_child("cache_child_search", {ai_of_fcs0102(161), ai_of_fcs0102(193)}, kt::scaled_ms(30000)), 0);
    const uint32_t loads = blk3()->Stat[3];
    for (int e : {170, 200, 161}) {
        Found f = st::search(ai_of_fcs0102(e).c_str());
        ASSERT_TRUE(f.found) << e << " " << f.text;
        char want[8];
        std::snprintf(want, sizeof want, "B%03d", e);
        EXPECT_EQ(f.name(), want);
    }
    EXPECT_EQ(blk3()->Stat[3], loads) << "the other process's blocks were loaded again";
    // Block 3 was in no buffer: loaded now, then found without a load.
    Found b3 = st::search(ai_of_fcs0102(97).c_str());
    ASSERT_TRUE(b3.found);
    EXPECT_EQ(blk3()->Stat[3], loads + 1);
    EXPECT_TRUE(st::search(ai_of_fcs0102(98).c_str()).found);
    EXPECT_EQ(blk3()->Stat[3], loads + 1);
}

// Blocks found through what the last walk kept must still be in the buffers it kept them in:
// another process that reuses those buffers between two searches of this one (loads and evicts)
// leaves the element to be loaded again, never answered from a buffer that now holds another
// block; and a block this process loads itself is found where it went, without a walk.
TEST_F(CacheTest, BuffersReusedByAnotherProcessAreNotAnsweredFrom) {
    open(many_blocks(5));
    // Blocks 0, 1 and 2; the third and fourth buffers' misses keep the walk.
    for (int e : {1, 33, 65}) ASSERT_TRUE(st::search(ai_of_fcs0102(e).c_str()).found) << e;
    // Found in the pool as kept (this process's own loads), element by element and by name.
    for (int e : {2, 34, 66}) {
        Found f = st::search(ai_of_fcs0102(e).c_str());
        ASSERT_TRUE(f.found) << e << " " << f.text;
        EXPECT_EQ(f.stat[3], 0u) << e;
    }
    // Another process loads blocks 3 to 7: the two free buffers, then the three that held
    // blocks 0, 1 and 2 are reused.
    ASSERT_EQ(kt::run_child("cache_child_search",
                            {ai_of_fcs0102(97), ai_of_fcs0102(129), ai_of_fcs0102(161), ai_of_fcs0102(193), ai_of_fcs0102(225)},
                            kt::scaled_ms(30000)),
              0);
    for (int e : {3, 35, 67}) {
        const uint32_t loads = blk3()->Stat[3];
        Found f = st::search(ai_of_fcs0102(e).c_str());
        ASSERT_TRUE(f.found) << e << " " << f.text;
        char want[8];
        std::snprintf(want, sizeof want, "B%03d", e);
        EXPECT_EQ(f.name(), want);
        EXPECT_EQ(blk3()->Stat[3], loads + 1) << e << ": its block is in no buffer";
    }
}

// A descriptor changed behind the pool's back (here: the one of elements 33 to 64, which the used
// list holds before the one of elements 1 to 32) is met by the walk, which answers from it, and so must every search after
// a walk was kept: the record it claims is not the element, so the search fails without loading
// anything, whether the element's block is in no buffer or further down the list.
TEST_F(CacheTest, ADescriptorChangedBetweenTwoSearchesIsMetAsTheWalkMeetsIt) {
    struct Case {
        const char* what;
        uint16_t claimed_first;
        int elem;
    };
    const Case cases[] = {
        {"the block of an element in no buffer", 97, 100},
        {"the block of an element the next buffer holds", 1, 5},
    };
    open(many_blocks(5));
    // Blocks 0, 1 and 2, loaded in this order.
    for (int e : {1, 33, 65}) ASSERT_TRUE(st::search(ai_of_fcs0102(e).c_str()).found) << e;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Found where they were loaded: the kept walk answers.
        for (int e : {6, 40}) ASSERT_TRUE(st::search(ai_of_fcs0102(e).c_str()).found) << e;
        // The buffer of elements 33 to 64, met before the one of elements 1 to 32.
        _OdtBuffDesc* second = nullptr;
        for (int k : used_list()) {
            auto* d = reinterpret_cast<_OdtBuffDesc*>(seg(4) + blk4()->BufDescOff + 32u * static_cast<uint32_t>(k));
            if (d->FirstElemNo == 1 && d->RecCount > 0) break;
            if (d->FirstElemNo == 33) second = d;
        }
        ASSERT_NE(second, nullptr);
        second->FirstElemNo = c.claimed_first;
        const uint32_t loads = blk3()->Stat[3];
        mark_error();
        Found f = st::search(ai_of_fcs0102(c.elem).c_str());
        EXPECT_FALSE(f.found) << f.name();
        EXPECT_EQ(f.text, "<KELT> tag not found.");
        EXPECT_EQ(blk3()->Stat[3], loads);
        // Put back, the pool answers again as before.
        second->FirstElemNo = 33;
        Found g = st::search(ai_of_fcs0102(c.elem).c_str());
        ASSERT_TRUE(g.found) << g.text;
        char want[8];
        std::snprintf(want, sizeof want, "B%03d", c.elem);
        EXPECT_EQ(g.name(), want);
    }
}
