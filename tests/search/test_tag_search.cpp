// Plain tag names: project suffixes, the two phases and the shared statistics, hash-slot caching
// and its withdrawal, the failures of the tag hash tables.
#include "search_db.h"
#include "tag_list_db.h"

namespace {

using st::Found;
using st::item;
using st::last_error;
using st::mark_error;
using st::SearchTest;
using st::tag;

// Two projects: FCS0101 of the current project (mark "PA"), FCS0201 of the other ("Pb"),
// both with a tag FIC100; TAGB only on the other project's station.
kb::Model two_projects() {
    kb::Model m = kb::sample_model();
    m.projects[0].id = "PA";
    kb::Project other;
    other.id = "PB";
    other.name = "PJ02";
    m.projects.push_back(other);
    m.stations[0].pjt_mark = "PA";
    kb::Station b = st::station("FCS0201", 0x0201);
    b.pjt_id = "PB";
    b.pjt_mark = "Pb";
    b.other_pjt = 1;
    b.tags.items = {item("AI", kb::ItemLayout::Direct, {tag("FIC100", 1), tag("TAGB", 2)})};
    m.stations.push_back(b);
    return m;
}

TEST_F(SearchTest, ProjectSuffixesChooseTheStation) {
    open(two_projects());
    struct Case {
        const char* name;
        uint16_t station;      // 0: not found
        const char* field_after;  // the caller's TagName after the search
    };
    const Case cases[] = {
        {"FIC100", 0x0101, "FIC100"},
        {"FIC100@PA", 0x0101, "FIC100@PA"},
        {"FIC100@pa", 0x0101, "FIC100@pa"},
        {"FIC100@PB", 0x0201, "FIC100@PB"},
        {"FIC100@pb", 0x0201, "FIC100@pb"},
        {"FIC100@PC", 0, "FIC100@PC"},
        {"FIC100@", 0x0101, "FIC100@"},   // like no suffix, but not rewritten
        {"TAGB", 0, "TAGB"},              // another project's station needs its mark
        {"TAGB@PB", 0x0201, "TAGB@PB"},
        {"TAGB@", 0, "TAGB@"},
        {"TAGB@PA", 0, "TAGB@PA"},
        {"TAGB", 0, "TAGB"},              // again, now that the slot caches the record
        {"FIC100@PB", 0x0201, "FIC100@PB"},  // both answered from the slots now
        {"FIC100", 0x0101, "FIC100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Found f = st::search(c.name);
        EXPECT_TRUE(f.sem_released);
        ASSERT_EQ(f.found, c.station != 0) << f.text;
        if (c.station) {
            EXPECT_EQ(f.elem.StnNo, c.station);
            EXPECT_EQ(f.segment, 4);
            std::string n = c.name;
            EXPECT_EQ(f.name(), n.substr(0, n.find('@')));
        }
        char want[16] = {};
        std::memcpy(want, c.field_after, std::strlen(c.field_after));
        if (std::strchr(c.name, '@')) {
            // Not rewritten: the bytes after the name are still the caller's.
            std::memset(want + std::strlen(c.field_after) + 1, 0x55, 15 - std::strlen(c.field_after));
        }
        EXPECT_EQ(std::memcmp(f.tag_field, want, 16), 0);
    }
}

// A name without "@" comes back zero-filled to 16 bytes; the plant name after it is untouched.
TEST_F(SearchTest, PlainNameIsWrittenBackZeroFilled) {
    open();
    OdCsGuard cs;
    _OdtTagPlant tp;
    std::memset(&tp, 0x55, sizeof tp);
    std::memcpy(tp.TagName, "FIC100\0junk", 11);
    {
        OdSearchGuard g(&tp);
        ASSERT_TRUE(g);
    }
    const char want[16] = {'F', 'I', 'C', '1', '0', '0'};
    EXPECT_EQ(std::memcmp(tp.TagName, want, 16), 0);
    for (char c : tp.PlantName) EXPECT_EQ(static_cast<uint8_t>(c), 0x55u);
}

// The tag's block is loaded once; then the slot answers in the first phase; a tag of the same
// block is found in the pool by the second phase.
TEST_F(SearchTest, CachedInItsSlotThenAnsweredInTheFirstPhase) {
    open();
    for (const char* n : {"FIC100", "FIC101"}) ASSERT_EQ(placement(n)->table, 1) << n;
    struct Step {
        const char* name;
        const char* how;  // "loaded", "pool", "first"
    };
    const Step steps[] = {
        {"FIC101", "loaded"}, {"FIC101", "first"}, {"FIC100", "pool"}, {"FIC100", "first"}, {"FIC101", "first"},
    };
    uint32_t searches = blk3()->Stat[0];
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.name) + " " + s.how);
        Found f = st::search(s.name);
        ASSERT_TRUE(f.found) << f.text;
        EXPECT_TRUE(f.sem_released);
        EXPECT_EQ(blk3()->Stat[0], ++searches);
        const std::string how = s.how;
        if (how == "loaded") {
            EXPECT_TRUE(f.loaded()) << f.stat[1] << f.stat[2] << f.stat[3];
            EXPECT_GE(od_search_state().ListProbes, 10000);
        }
        if (how == "pool") {
            EXPECT_TRUE(f.from_pool()) << f.stat[1] << f.stat[2] << f.stat[3];
        }
        if (how == "first") {
            EXPECT_TRUE(f.first_phase()) << f.stat[1] << f.stat[2] << f.stat[3];
            EXPECT_EQ(od_search_state().HashProbes, 1);
            EXPECT_EQ(od_search_state().ListProbes, 0);
        } else {
            EXPECT_GT(od_search_state().HashProbes, 1000);
        }
        // The slot and the record point at each other.
        _OdtTagHashSlot* slot = slot_of(s.name);
        EXPECT_EQ(slot->RecOff, f.rec_off);
        EXPECT_EQ(f.tag().HashSlot, placement(s.name)->offset);
        EXPECT_EQ(std::memcmp(&f.elem, &slot->Elem, 8), 0);
    }
}

// A buffer refilled with another block while a slot still pointed into it (its record's back
// reference was lost): the next search withdraws the slot's reference and loads the tag again.
TEST_F(SearchTest, ReusedBufferClearsTheStaleSlot) {
    kb::Model m = kb::sample_model();
    m.buffers = 3;  // one free buffer, then the two on the used list take turns
    open(m);
    Found fic = st::search("FIC100");
    ASSERT_TRUE(fic.loaded());
    _OdtTagHashSlot* slot = slot_of("FIC100");
    const uint32_t first_place = slot->RecOff;
    reinterpret_cast<_OdtTagRec*>(seg(4) + first_place)->HashSlot = 0;
    ASSERT_TRUE(st::search("PI011").loaded());
    ASSERT_TRUE(st::search("XV400").loaded());  // reuses FIC100's buffer
    EXPECT_EQ(slot->RecOff, first_place) << "nothing withdrew the slot's reference at the reuse";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(seg(4) + first_place)), "XV400");

    Found again = st::search("FIC100");
    ASSERT_TRUE(again.found) << again.text;
    EXPECT_TRUE(again.loaded());
    EXPECT_EQ(again.name(), "FIC100");
    EXPECT_NE(slot->RecOff, first_place);
    EXPECT_EQ(slot->RecOff, again.rec_off);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(seg(4) + first_place)), "XV400") << "the other block is intact";
    EXPECT_TRUE(st::search("FIC100").first_phase());
}

// A reuse through the records' back references withdraws the slots at once.
TEST_F(SearchTest, ReuseWithdrawsTheSlotsOfTheOverwrittenRecords) {
    kb::Model m = kb::sample_model();
    m.buffers = 3;
    open(m);
    ASSERT_TRUE(st::search("FIC100").loaded());
    _OdtTagHashSlot* slot = slot_of("FIC100");
    ASSERT_NE(slot->RecOff, 0u);
    ASSERT_TRUE(st::search("PI011").loaded());
    ASSERT_TRUE(st::search("XV400").loaded());
    EXPECT_EQ(slot->RecOff, 0u);
    EXPECT_TRUE(st::search("FIC100").loaded());
}

// A model big enough for names that share a slot of table 1.
kb::Model crowded() {
    kb::Model m = kb::sample_model();
    std::vector<kb::TagRecord> recs;
    for (uint16_t e = 1; e <= 300; ++e) recs.push_back(tag(st::numbered("TG", 1000 + e), e));
    m.stations[1].tags.items[0].records = recs;
    m.buffers = 32;
    return m;
}

// The slot of table 1 caches another tag that shares the hash: it is left alone, and the search
// goes on to the name's own slot.
TEST_F(SearchTest, SlotOfAnotherTagThatSharesTheHashIsKept) {
    open(crowded());
    const kb::TagPlacement* x = nullptr;
    for (const kb::TagPlacement& p : db().built().tag_slots)
        if (p.table == 2) {
            x = &p;
            break;
        }
    ASSERT_NE(x, nullptr) << "no name of the crowded model went to table 2";
    const uint32_t h1 = OdiTagHash1(x->name.c_str(), Od_Prime[1]);
    const kb::TagPlacement* y = nullptr;
    for (const kb::TagPlacement& p : db().built().tag_slots)
        if (p.table == 1 && p.slot == h1) y = &p;
    ASSERT_NE(y, nullptr);
    SCOPED_TRACE(x->name + " shares its slot of table 1 with " + y->name);

    ASSERT_TRUE(st::search(y->name.c_str()).found);
    auto* slot1 = reinterpret_cast<_OdtTagHashSlot*>(seg(3) + y->offset);
    const uint32_t cached = slot1->RecOff;
    ASSERT_NE(cached, 0u);
    Found f = st::search(x->name.c_str());
    ASSERT_TRUE(f.found) << f.text;
    EXPECT_EQ(f.name(), x->name);
    EXPECT_EQ(slot1->RecOff, cached);
    EXPECT_EQ(reinterpret_cast<_OdtTagHashSlot*>(seg(3) + x->offset)->RecOff, f.rec_off);
    Found again = st::search(x->name.c_str());
    EXPECT_TRUE(again.first_phase());
    EXPECT_EQ(od_search_state().HashProbes, 2) << "table 1, then table 2";
    EXPECT_TRUE(st::search(y->name.c_str()).first_phase());
}

// Every tag of the crowded model is found, wherever the builder placed it, and answered in the
// first phase the second time.
TEST_F(SearchTest, EveryPlacementIsFound) {
    open(crowded());
    int tables[4] = {};
    for (int round = 0; round < 2; ++round) {
        for (const kb::TagPlacement& p : db().built().tag_slots) {
            SCOPED_TRACE(p.name);
            Found f = st::search(p.name.c_str());
            ASSERT_TRUE(f.found) << f.text;
            EXPECT_EQ(f.name(), p.name);
            if (round == 1) {
                EXPECT_EQ(f.stat[1], 1u) << "table " << p.table;
                ++tables[p.table];
            }
        }
    }
    EXPECT_GT(tables[2] + tables[3], 0) << "the model should have collisions";
}

TEST_F(SearchTest, HashTableFailures) {
    kb::Model m = kb::sample_model();
    kb::TagRecord gone = tag("GONE01", 10);
    gone.hash_deleted = true;
    m.stations[0].tags.items[0].records.push_back(gone);
    open(m);
    // Both names sit in table 1 with an empty slot of table 2 after them.
    for (const char* n : {"GONE01", "FIC101"}) {
        ASSERT_EQ(placement(n)->table, 1) << n;
        char field[16] = {};
        std::memcpy(field, n, std::strlen(n));
        auto* t2 = reinterpret_cast<_OdtTagHashSlot*>(seg(3) + blk3()->TagHash2Off + 12 * OdiTagHash2(field, Od_Prime[2]));
        ASSERT_EQ(t2->Elem.E2, 0) << n;
    }
    // The slot of FIC101 names FIC100's element: found by identity, but named otherwise.
    _OdtTagHashSlot* s = slot_of("FIC101");
    s->Elem.ElemNo = 1;

    struct Case {
        const char* name;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"NOSUCH", OD_ERR_ELEMENT, "<KELT> ElemType == 0 "},
        // The deleted tag's slot, then the empty slot of table 2: the last candidate's error.
        {"GONE01", OD_ERR_ELEMENT, "<KELT> ElemType == 0 "},
        {"FIC101", OD_ERR_ELEMENT, "<KELT> ElemType == 0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Found f = st::search(c.name);
        EXPECT_FALSE(f.found);
        EXPECT_TRUE(f.sem_released);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.text, c.text);
    }
    // What the search met on the way: the deleted tag and the record of another name.
    mark_error();
    {
        OdCsGuard cs;
        Od_BinElem = slot_of("GONE01")->Elem;
        EXPECT_EQ(OdiBSearchTag("GONE01", ""), nullptr);
        EXPECT_STREQ(last_error().Text, "<KELT> tag was already deleted");
        Od_BinElem = s->Elem;
        EXPECT_EQ(OdiBSearchTag("FIC101", ""), nullptr);
        EXPECT_STREQ(last_error().Text, "<KELT> tag not found.");
        Od_BinElem = s->Elem;
        EXPECT_NE(OdiBSearchTag(nullptr, ""), nullptr) << "without a name the element is enough";
    }
}

// The search is the same with the library's guard or the exported pair, and the guard
// releases exactly once, also when it releases early.
TEST_F(SearchTest, GuardReleasesOnce) {
    open();
    OdCsGuard cs;
    _OdtTagPlant tp{};
    std::strcpy(tp.TagName, "FIC100");
    {
        OdSearchGuard g(&tp);
        ASSERT_TRUE(g);
        EXPECT_EQ(plat::wait_one(od->hSemHash, 0), plat::kWaitTimeout) << "held while the guard lives";
        g.release();
        EXPECT_FALSE(g);
        EXPECT_EQ(plat::wait_one(od->hSemHash, 0), plat::kWaitObject0);
        plat::semaphore_release(od->hSemHash);
    }
    EXPECT_EQ(plat::wait_one(od->hSemHash, 0), plat::kWaitObject0) << "not released twice";
    plat::semaphore_release(od->hSemHash);
    EXPECT_NE(OdiSearchTags(&tp), nullptr);
    EXPECT_EQ(OdiSemFree(), 0);
    EXPECT_EQ(OdiSemFree(), -1) << "a second release is refused";
}

// Before the library is open the search finds nothing, reads nothing, and has nothing to release.
TEST_F(SearchTest, SearchBeforeOpen) {
    OdCsGuard cs;
    _OdtTagPlant tp{};
    std::strcpy(tp.TagName, "FIC100");
    mark_error();
    OdSearchGuard g(&tp);
    EXPECT_FALSE(g);
    EXPECT_EQ(last_error().Code, OD_ERR_NODATA);
    EXPECT_EQ(od_search_holds(), 0u);
}

}  // namespace

namespace {

// A reload replaces every table: the search state is cleared, nothing kept from the old
// mapping is used, and the new database answers (its stations, its pool, its slots).
TEST_F(SearchTest, ReloadStartsFromTheNewDatabase) {
    open();
    ASSERT_TRUE(st::search("FIC100").found);
    ASSERT_TRUE(st::search("FIC100").first_phase());
    ASSERT_TRUE(st::search("%AI0001S0101").found);
    ASSERT_NE(od_search_state().LastElemTypeRec, nullptr);
    ASSERT_TRUE(st::search("PIC500").found);  // FCS0102's record is looked at (and kept)

    // In the new database FCS0102 belongs to another project, and FIC100 is element 7 of a
    // renumbered station with a project mark, FCS0101 being gone.
    kb::Model m = kb::sample_model();
    m.stations[0].stn_no = 0x0109;
    m.stations[0].pjt_mark = "ZZ";
    m.stations[0].tags.items[0].records = {tag("FIC100", 7)};
    m.stations[1].other_pjt = 1;
    m.stations[1].pjt_mark = "PB";
    db().reload(m);
    ASSERT_TRUE(ft::eventually([] { return od_search_state().LastElemTypeRec == nullptr && od->Flags == 0x100F; }));
    EXPECT_EQ(od_search_state().HashProbes, 0);
    EXPECT_EQ(od_search_state().ListProbes, 0);
    {
        OdCsGuard cs;
        EXPECT_EQ(Od_BinElem.StnNo, 0);
    }
    Found f = st::search("FIC100@zz");
    ASSERT_TRUE(f.found) << f.text;
    EXPECT_EQ(f.elem.StnNo, 0x0109);
    EXPECT_EQ(f.elem.ElemNo, 7);
    EXPECT_TRUE(f.loaded()) << "the new pool starts empty";
    EXPECT_FALSE(st::search("%AI0001S0101").found);
    EXPECT_TRUE(st::search("%AI0007S0109").found);
    EXPECT_FALSE(st::search("PIC500").found) << "the station's new record decides";
    EXPECT_TRUE(st::search("PIC500@PB").found);
}

// A null argument is a failure the caller can read, never a crash: the search returns no record
// (the semaphore it took is released as after any search), the tag-file stamp query -1.
TEST_F(SearchTest, NullArgumentsFailWithTheirRecords) {
    open(tl::list_model());
    mark_error();
    EXPECT_EQ(OdiSearchTags(nullptr), nullptr);
    const std::string search_error = kt::error_text();
    EXPECT_EQ(OdiSemFree(), 0);
    EXPECT_NE(search_error, kt::error_of(0xDEADBEEF, "mark")) << "the search records why";
    mark_error();
    EXPECT_EQ(OdiGetTagImp(nullptr), -1);
    EXPECT_NE(kt::error_text(), kt::error_of(0xDEADBEEF, "mark")) << "the stamp query records why";
    // The library answers as before.
    _OdtVapZolvTagImp imp{};
    imp.StnNo = tl::kListStn;
    EXPECT_EQ(OdiGetTagImp(&imp), 0) << last_error().Text;
    EXPECT_NE(imp.TFStamp, 0u);
    st::Found f = st::search("FIC100");
    EXPECT_TRUE(f.found) << f.text;
}

// Names of full width: a station of 8 characters (its tag file's path is made from the whole,
// unterminated name field) and tag names of 16 characters are found, whole; a 17th character
// is not part of any name.
TEST_F(SearchTest, FullWidthStationAndTagNames) {
    kb::Model m = kb::sample_model();
    kb::Station s = st::station("FCSWIDE8", 0x0203);
    s.plant = "PLANT1";
    s.tags.items = {st::item("AI", kb::ItemLayout::Direct, {st::tag("WIDE-TAG-16CHARS", 0x0102), st::tag("W2", 0x0201)})};
    m.stations.push_back(s);
    open(m);
    ASSERT_TRUE(std::filesystem::exists(db().tag_file("FCSWIDE8")));
    struct Case {
        const char* name;
        uint16_t stn;
        uint16_t elem;
    };
    const Case cases[] = {{"WIDE-TAG-16CHARS", 0x0203, 0x0102}, {"W2", 0x0203, 0x0201}, {"XV401-BYPASS-VLV", 0x0101, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Found f = st::search(c.name);
        ASSERT_TRUE(f.found) << f.text;
        EXPECT_EQ(f.name(), c.name);
        EXPECT_EQ(f.elem.StnNo, c.stn);
        EXPECT_EQ(f.tag().ElemNo, c.elem);
        if (&c == &cases[0]) {
            EXPECT_TRUE(f.loaded()) << "read from the station's tag file";
        }
    }
    EXPECT_FALSE(st::search("WIDE-TAG-16CHARX").found);
    _OdtStnNo stn{0x0203};
    _OdtStnInf inf;
    ASSERT_EQ(OdStnInf(od, &stn, &inf), 0) << last_error().Text;
    EXPECT_EQ(std::string(inf.StnName, 8), "FCSWIDE8");
}

}  // namespace
