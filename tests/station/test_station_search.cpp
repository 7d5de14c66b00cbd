// Station search: the station tag-file list by number and area, the station hash table by name
// with collisions, empty slots, long names and damaged tables.
#include <vector>

#include "station_db.h"
#include "station_internal.h"

namespace {

using st::error_of;
using st::error_text;
using st::StationTest;

kb::Station unit(const std::string& name, uint16_t stn_no) {
    kb::Station s;
    s.name = name;
    s.stn_no = stn_no;
    return s;
}

kb::Area area_with_tags(const std::string& name, uint8_t no) {
    kb::Area a;
    a.name = name;
    a.area_no = no;
    a.tags = kb::TagFile{};
    return a;
}

_OdtTFMngList* bsearch(uint16_t stn, uint8_t area, uint8_t r3 = 0) {
    _OdtStnArea sa{stn, area, r3};
    return od_frame<OdSem::General>([&] { return OdiBSearchStn(&sa); });
}

_OdtTFMngList* hsearch(const char* name) {
    return od_frame<OdSem::General>([&] { return OdiHSearchStn(name); });
}

TEST_F(StationTest, SearchByNumberMatchesStationAndAreaExactly) {
    kb::Model m = kb::sample_model();
    kb::Station s = unit("FCS0102B", 0x0102);  // domain 1, station 2 = 258
    s.areas = {area_with_tags("AREA21", 1), area_with_tags("AREA22", 2)};
    m.stations = {s, unit("DUP1", 0x0303), unit("DUP2", 0x0303), m.stations[2]};
    open(m);

    struct Case {
        uint16_t stn;
        uint8_t area;
        uint8_t r3;
        const char* want;  // entry name, or null
        const char* error;
    };
    const Case cases[] = {
        {258, 0, 0, "FCS0102B", nullptr},  // the station as a whole, not one of its areas
        {258, 1, 0, "AREA21", nullptr},
        {258, 2, 0, "AREA22", nullptr},
        {258, 2, 0x7F, "AREA22", nullptr},  // byte 3 is not compared
        {0x0303, 0, 0, "DUP1", nullptr},  // two equal entries: the first in array order
        {258, 3, 0, nullptr, "<KELT> StnNo=258, AreaNo= 3"},
        {5, 0, 0, nullptr, "<KELT> StnNo= 5, AreaNo= 0"},
        {0x0140, 0, 0, nullptr, "<KELT> StnNo=320, AreaNo= 0"},  // a station without a tag file
        {0, 0, 0, nullptr, "<KELT> StnNo= 0, AreaNo= 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stn) + "/" + std::to_string(c.area));
        _OdtTFMngList* e = bsearch(c.stn, c.area, c.r3);
        if (c.want) {
            ASSERT_NE(e, nullptr) << error_text();
            EXPECT_EQ(st::text(e->StnName, 8), c.want);
            EXPECT_EQ(e->StnNo, c.stn);
            EXPECT_EQ(e->AreaNo, c.area);
        } else {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(error_text(), error_of(OD_ERR_STATION, c.error));
        }
    }
}

// Names that share a home slot, found by computing the hash the equalizer places them with.
struct Collision {
    uint32_t prime = 0;
    uint32_t home = 0;
    std::vector<std::string> same;  // three names of home slot `home`
    std::string other;              // a name whose home is far from `home`
    std::string absent;             // a fourth name of home slot `home`, not entered
};

Collision find_collision() {
    Collision c;
    c.prime = 29;
    std::vector<std::string> by_slot[29];
    for (int i = 0; i < 2000; ++i) {
        std::string n = "ST" + std::to_string(i);
        by_slot[OdiStnHash(n.c_str(), c.prime)].push_back(n);
    }
    for (uint32_t h = 2; h < 20; ++h) {
        if (by_slot[h].size() < 4) continue;
        c.home = h;
        c.same = {by_slot[h][0], by_slot[h][1], by_slot[h][2]};
        c.absent = by_slot[h][3];
        c.other = by_slot[h + 6].at(0);
        return c;
    }
    ADD_FAILURE() << "no collision";
    return c;
}

class NameSearch : public StationTest {
protected:
    void SetUp() override {
        col_ = find_collision();
        kb::Model m = kb::sample_model();
        m.primes.stn = col_.prime;
        m.stations.clear();
        uint16_t no = 0x0201;
        for (const std::string& n : col_.same) m.stations.push_back(unit(n, no++));
        m.stations.push_back(unit(col_.other, no++));
        m.stations.push_back(unit("LONGNAME9", no++));  // kept as its first 8 characters
        m.stations.push_back(unit("HIS0164", 0x0140));
        m.stations.back().tags.present = false;
        open(m);
    }
    Collision col_;
};

TEST_F(NameSearch, CollidingNamesAreFoundAlongTheProbe) {
    // The builder put them at the home slot and the two after it: the search has to probe.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(hash_slot(col_.home + i)->StnNo, 0x0201 + i);
    struct Case {
        std::string name;
        const char* want;  // entry name, or null
    };
    const std::vector<Case> cases = {
        {col_.same[0], col_.same[0].c_str()},
        {col_.same[1], col_.same[1].c_str()},
        {col_.same[2], col_.same[2].c_str()},
        {col_.other, col_.other.c_str()},
        {"LONGNAME9", "LONGNAME"},  // a 9-character name is found by its first 8
        {"LONGNAME", "LONGNAME"},
        {"LONGNAMX", nullptr},
        {col_.absent, nullptr},  // its home slot is taken by others: probed to the end
        {"", nullptr},           // hashes to 0, which is never a slot
        {"HIS0164", nullptr},    // no tag file, so not in the table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st::mark_error();
        _OdtTFMngList* e = hsearch(c.name.c_str());
        if (c.want) {
            ASSERT_NE(e, nullptr) << error_text();
            EXPECT_EQ(st::text(e->StnName, 8), c.want);
        } else {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(error_text(), error_of(OD_ERR_STATION, "<KELT> StnName = " + c.name));
        }
    }
    // The message is cut at 31 characters: the 17 of the prefix and 14 of the name.
    EXPECT_EQ(hsearch("ABCDEFGHIJKLMNOPQRST"), nullptr);
    EXPECT_EQ(error_text(), error_of(OD_ERR_STATION, "<KELT> StnName = ABCDEFGHIJKLMN"));
}

TEST_F(NameSearch, EmptySlotsAndTheTableEndRuleTheProbe) {
    const uint32_t h = col_.home;
    const _OdtStnArea first = *hash_slot(h), second = *hash_slot(h + 1);
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::vector<bool> found;  // for the three colliding names
    };
    const std::vector<Case> cases = {
        // An empty home slot ends the search at once, even with the name in a later slot.
        {"home slot emptied", [&] { hash_slot(h)->StnNo = 0; }, {false, false, false}},
        // Slots after the home slot are looked up whether empty or not.
        {"second slot emptied", [&] { hash_slot(h + 1)->StnNo = 0; }, {true, false, true}},
        // The probe stops at the slot count and never wraps.
        {"table ends after the second", [&] { shm3()->StnHashNum = h + 2; }, {true, true, false}},
        {"table ends before the home slot", [&] { shm3()->StnHashNum = h; }, {false, false, false}},
    };
    const uint32_t slots = shm3()->StnHashNum;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(col_.same[i]);
            EXPECT_EQ(hsearch(col_.same[i].c_str()) != nullptr, c.found[i]) << error_text();
        }
        *hash_slot(h) = first;
        *hash_slot(h + 1) = second;
        shm3()->StnHashNum = slots;
    }
}

TEST_F(NameSearch, APrimeOfZeroFindsNothing) {
    const uint32_t prime = Od_PrimeStn;
    Od_PrimeStn = 0;
    EXPECT_EQ(hsearch(col_.same[0].c_str()), nullptr);
    EXPECT_EQ(error_text(), error_of(OD_ERR_STATION, "<KELT> StnName = " + col_.same[0]));
    Od_PrimeStn = prime;
    EXPECT_NE(hsearch(col_.same[0].c_str()), nullptr);
}

// Tables whose offset or count reach outside their segment are not there: the search reports
// not found and reads nothing outside the mapping.
TEST_F(StationTest, DamagedSearchTablesFindNothing) {
    open();
    struct Case {
        const char* what;
        std::function<void(_OdtShm3PtrBlk*, _OdtShm4PtrBlk*)> damage;
        bool by_number;  // else by name
    };
    const Case cases[] = {
        {"list offset beyond the segment", [](auto*, auto* b4) { b4->TFMngOff = st::kFarAway; }, true},
        {"list count too large", [](auto*, auto* b4) { b4->TFMngNum = 0x01000000; }, true},
        {"list count negative", [](auto*, auto* b4) { b4->TFMngNum = -1; }, true},
        {"list offset wraps", [](auto*, auto* b4) { b4->TFMngOff = 0xFFFFFFF0u; }, true},
        {"hash table beyond the segment", [](auto* b3, auto*) { b3->StnHashOff = st::kFarAway; }, false},
        {"hash slot count too large", [](auto* b3, auto*) { b3->StnHashNum = 0x40000000; }, false},
        {"hash slot count 0", [](auto* b3, auto*) { b3->StnHashNum = 0; }, false},
    };
    const _OdtShm3PtrBlk good3 = *shm3();
    const _OdtShm4PtrBlk good4 = *shm4();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage(shm3(), shm4());
        if (c.by_number) {
            EXPECT_EQ(bsearch(0x0101, 0), nullptr);
            EXPECT_EQ(error_text(), error_of(OD_ERR_STATION, "<KELT> StnNo=257, AreaNo= 0"));
        } else {
            EXPECT_EQ(hsearch("FCS0101"), nullptr);
            EXPECT_EQ(error_text(), error_of(OD_ERR_STATION, "<KELT> StnName = FCS0101"));
        }
        *shm3() = good3;
        *shm4() = good4;
        EXPECT_NE(hsearch("FCS0101"), nullptr) << "restored";
    }
}

}  // namespace
