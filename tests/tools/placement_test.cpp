// Hash placement: every name the builder enters is found by a straightforward re-implementation
// of the library's probes (probe.h), also when tiny primes crowd the tables into collisions,
// table 2, table 3 and its overflow chain.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "builder.h"
#include "probe.h"

namespace {

using raw::Bytes;

// Works out from the model alone which names the tag tables must hold, so the expectation does not
// depend on the builder. A record counts if its tag file is present, it is marked for the hash,
// and its name is non-empty and does not start with '%' or '.'. Repeated names stay repeated,
// because a caller compares the size of this list with the number of placements.
std::vector<std::string> hashed_tag_names(const kb::Model& m) {
    std::vector<std::string> names;
    auto add = [&names](const kb::TagFile& tf) {
        if (!tf.present) return;
        for (const kb::TagItem& it : tf.items)
            for (const kb::TagRecord& t : it.records)
                if (t.in_hash && !t.name.empty() && t.name[0] != '%' && t.name[0] != '.') names.push_back(t.name);
    };
    for (const kb::Station& s : m.stations) {
        add(s.tags);
        for (const kb::Area& a : s.areas) add(a.tags);
    }
    return names;
}

// A station with `n` tags in a direct item and a sorted item, and a second one with an area
// that has a tag file of its own.
kb::Model crowded_model(int n) {
    kb::Model m = kb::sample_model();
    kb::Station& s = m.stations[0];
    s.tags.items[0].records.clear();
    s.tags.items[1].records.clear();
    // Even i goes to item 0 and odd i to item 1, so element numbers rise within each item: 1, 3, 5
    // in the first and 2, 4, 6 in the second. The probe's binary search by element number relies
    // on that rising order.
    for (int i = 0; i < n; ++i) {
        char name[17];
        // Every third name takes the other pattern: i = 0, 1, 2, 3 gives TAG-0-X, FIC001, FIC002,
        // TAG-3-X. The index is part of each name, so no two are equal. The buffer holds the 16
        // characters of a name field plus the terminator.
        std::snprintf(name, sizeof name, i % 3 ? "FIC%03d" : "TAG-%d-X", i);
        kb::TagRecord t;
        t.name = name;
        t.elem_no = static_cast<uint16_t>(i + 1);
        s.tags.items[i % 2].records.push_back(t);
    }
    kb::Area& a = m.stations[1].areas.emplace_back();
    a.name = "AREA21";
    a.area_no = 1;
    a.tags.present = true;
    kb::TagItem ai;
    ai.type = "AI";
    for (int i = 0; i < 5; ++i) {
        kb::TagRecord t;
        t.name = "AR" + std::to_string(i);
        t.elem_no = static_cast<uint16_t>(10 + i);
        ai.records.push_back(t);
    }
    a.tags.items = {ai};
    return m;
}

// Looks up each expected name with the test's own probe and checks that the slot which led to the
// record is the one the builder reported. A failed ASSERT returns from this helper only: the
// remaining names are skipped, but the calling test goes on.
void expect_all_found(const kb::BuiltDb& db, const kb::Model& m) {
    std::map<std::string, kb::TagPlacement> where;
    for (const kb::TagPlacement& p : db.tag_slots) where[p.name] = p;
    for (const std::string& name : hashed_tag_names(m)) {
        SCOPED_TRACE(name);
        bool ended_empty = false;
        std::vector<probe::Slot> slots = probe::tag_slots(db.shm[3], name, &ended_empty);
        ASSERT_FALSE(slots.empty()) << "the name's table-1 slot must never be empty";
        probe::Slot found{};
        auto rec = probe::find_tag(db, name, &found);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->name, name);
        EXPECT_EQ(found.offset, where[name].offset) << "found in the slot the builder reports";
        EXPECT_EQ(rec->slot, 0u);
    }
}

TEST(HashPlacement, EveryTagOfTheSampleIsFound) {
    kb::Model m = kb::sample_model();
    kb::BuiltDb db = kb::build(m);
    expect_all_found(db, m);
    // The look-ups above show that no expected name is missing; equal counts show that nothing
    // extra was entered.
    EXPECT_EQ(db.tag_slots.size(), hashed_tag_names(m).size());
    // Element names and templates stay out of the tag tables.
    for (const kb::TagPlacement& p : db.tag_slots) EXPECT_NE(p.name[0], '%');
    // The walk for an absent name may still meet occupied slots through collisions. It is the
    // comparison with the record's own name that rejects them.
    EXPECT_FALSE(probe::find_tag(db, "%WB0000"));
    EXPECT_FALSE(probe::find_tag(db, "NOSUCHTAG"));
}

TEST(HashPlacement, CrowdedTablesOverflowIntoTheChain) {
    struct PrimeCase {
        const char* what;
        uint32_t p1, p2, p3;
        int tags;
    };
    const PrimeCase kCases[] = {
        {"three slots each, long chains", 3, 3, 3, 60},
        {"one slot in table 3: everything beyond chains on it", 5, 7, 1, 40},
        {"distinct small primes", 7, 5, 2, 80},
        {"prime 1 everywhere: all in slot 0", 1, 1, 1, 12},
    };
    for (const PrimeCase& c : kCases) {
        SCOPED_TRACE(c.what);
        kb::Model m = crowded_model(c.tags);
        m.primes.tag1 = c.p1;
        m.primes.tag2 = c.p2;
        m.primes.tag3 = c.p3;
        kb::BuiltDb db = kb::build(m);
        EXPECT_EQ(db.primes.tag1, c.p1);
        std::set<int> tables;
        // A chain entry counts as 4 whatever its table number is, so the set tells a home slot in
        // table 3 from an overflow slot.
        for (const kb::TagPlacement& p : db.tag_slots) tables.insert(p.overflow ? 4 : p.table);
        EXPECT_EQ(tables, (std::set<int>{1, 2, 3, 4})) << "every table and the chain in use";
        // This holds only if every home slot is taken before the rest overflow. With primes 3, 3,
        // 3 the tables take nine names, and N placements leave N - 9 in the chain.
        EXPECT_EQ(db.tag_overflow_slots, static_cast<uint32_t>(db.tag_slots.size()) - c.p1 - c.p2 - c.p3);
        expect_all_found(db, m);
        // The chain is a list of segment-3 offsets inside table 3 that ends.
        const Bytes& s3 = db.shm[3];
        uint32_t t3 = raw::u32(s3, raw::shm3::kTag3);
        // Goes through the slots in memory order, home slots first and overflow slots right behind
        // them, instead of following the links. With p3 = 3 the overflow slots start at t3 + 48,
        // so a link may be t3 + 48, t3 + 64 and so on. Zero marks the end of a chain.
        for (uint32_t i = 0; i < c.p3 + db.tag_overflow_slots; ++i) {
            uint32_t next = raw::u32(s3, t3 + 16 * i + 12);
            if (!next) continue;
            EXPECT_GE(next, t3 + 16 * c.p3);
            EXPECT_EQ((next - t3) % 16, 0u);
            EXPECT_LT(next, t3 + 16 * (c.p3 + db.tag_overflow_slots));
        }
    }
}

TEST(HashPlacement, TablesHoldTheirPrimesSlots) {
    kb::Model m = crowded_model(50);
    kb::BuiltDb db = kb::build(m);
    const Bytes& s3 = db.shm[3];
    uint32_t t1 = raw::u32(s3, raw::shm3::kTag1), t2 = raw::u32(s3, raw::shm3::kTag2), t3 = raw::u32(s3, raw::shm3::kTag3);
    // Slots in tables 1 and 2 take 12 bytes; those in table 3 take 16, as they also carry the
    // link. The bounds are minimums, so padding between the tables is allowed.
    EXPECT_GE(t2 - t1, 12 * db.primes.tag1);
    EXPECT_GE(t3 - t2, 12 * db.primes.tag2);
    EXPECT_LE(t3 + 16 * db.primes.tag3, s3.size());
    for (uint32_t p : {db.primes.stn, db.primes.elm, db.primes.tag1, db.primes.tag2, db.primes.tag3, db.primes.bin}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(static_cast<uint32_t>(OdiGetPrime(static_cast<int>(p))), p) << "a prime";
    }
}

TEST(HashPlacement, DeletedTagsCarryE2_255) {
    kb::Model m = kb::sample_model();
    m.stations[0].tags.items[0].records[1].hash_deleted = true;  // FIC101
    kb::BuiltDb db = kb::build(m);
    std::vector<probe::Slot> slots = probe::tag_slots(db.shm[3], "FIC101");
    bool deleted = false;
    // E2 is byte 5 of the identity. A deleted tag keeps a nonzero value there, because zero would
    // mean an empty slot and end the walk before names placed further along.
    for (const probe::Slot& s : slots) deleted |= s.elem[5] == 255;
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(probe::find_tag(db, "FIC101"));
}

TEST(HashPlacement, StationNamesAreFoundFromTheirHomeSlot) {
    struct StnCase {
        const char* what;
        uint32_t prime;  // 0: the builder's choice
        int stations;
    };
    const StnCase kCases[] = {
        {"builder's prime", 0, 12},
        {"prime 5: long runs", 5, 12},
        {"prime 2", 2, 6},
    };
    for (const StnCase& c : kCases) {
        SCOPED_TRACE(c.what);
        kb::Model m = kb::sample_model();
        // A small prime gives many names the same home slot, so the probe has to run forward
        // through its neighbours.
        m.primes.stn = c.prime;
        for (int i = 0; i < c.stations; ++i) {
            kb::Station s;
            s.name = "S" + std::to_string(100 + i);
            s.stn_no = static_cast<uint16_t>(0x0200 + i + 1);
            m.stations.push_back(s);
        }
        m.stations[0].areas[1].tags.present = true;  // AREA2 has a tag file of its own
        kb::BuiltDb db = kb::build(m);
        const Bytes& s3 = db.shm[3];
        EXPECT_EQ(raw::u32(s3, raw::shm3::kStnHashNum), db.stn_hash_slots);
        EXPECT_EQ(raw::u16(s3, raw::u32(s3, raw::shm3::kStnHash)), 0) << "slot 0 is never used";
        // Must stay alive for the rest of this pass: the direct OdiStnHashVal calls below read the
        // global primes. The probe loads the same values again and puts them back, so nesting is
        // harmless.
        probe::Primes primes(s3);
        for (const kb::Station& s : m.stations) {
            if (!s.tags.present) continue;
            SCOPED_TRACE(s.name);
            auto e = probe::find_station(s3, db.shm[4], s.name);
            // Home slot 0 is reserved, so the probe gives up on it at once. That outcome is
            // accepted only for a prime forced by the test.
            if (OdiStnHashVal(s.name.c_str()) == 0) {
                EXPECT_FALSE(e) << "a name on slot 0 cannot be found";
                EXPECT_NE(c.prime, 0u) << "the builder's own prime never puts a name on slot 0";
                continue;
            }
            ASSERT_TRUE(e);
            EXPECT_EQ(e->stn, s.stn_no);
            EXPECT_EQ(e->area, 0);
        }
        auto area = probe::find_station(s3, db.shm[4], "AREA2");
        // A forced prime may also send AREA2 to slot 0, so a miss is allowed in that case alone.
        ASSERT_TRUE(area || OdiStnHashVal("AREA2") == 0);
        if (area) {
            EXPECT_EQ(area->stn, 0x0101);
            EXPECT_EQ(area->area, 2);
        }
        EXPECT_FALSE(probe::find_station(s3, db.shm[4], "HIS0164")) << "no tag file, no entry";
        EXPECT_FALSE(probe::find_station(s3, db.shm[4], ""));
    }
}

TEST(HashPlacement, ElementNamesFindTheirTypes) {
    struct ElmCase {
        const char* name;
        int e1, e2;  // -1: not found
    };
    // The probe compares from the second character on, so %AI0001 and .AI0001 both look for "AI",
    // while AI0001 looks for "I0" and matches nothing. An E1 of 0 means the type is checked
    // against "OPOP", any other value against "SYTAG".
    const ElmCase kNames[] = {
        {"%AI0001", 2, 20},   {".AI0001", 2, 20},  {"%DO0002S0101", 2, 21}, {"%Y010101", 2, 1},
        {"%WB000102", 2, 5},  {"%KN00101", 2, 11}, {"%X011101", 2, 2},      {"%X321864", 2, 2},
        {"%GR0001", 0, 3},    {"%TG", 0, 4},       {"%QQ0001", -1, -1},     {"AI0001", -1, -1},
    };
    for (uint32_t prime : {0u, 3u, 5u}) {
        SCOPED_TRACE(prime);
        kb::Model m = kb::sample_model();
        m.primes.elm = prime;
        // E2 values 1 and 2 are compared by one letter only, which lets %X011101 and %X321864
        // match although digits follow the X.
        m.elem_types.push_back({2, "X", 2, 0, true, {}});  // a one-letter type other than Y and Z
        kb::BuiltDb db = kb::build(m);
        const Bytes& s3 = db.shm[3];
        // A slot is two bytes, E1 then E2, and the probe stops at an E2 of zero.
        EXPECT_EQ(raw::u8(s3, raw::u32(s3, raw::shm3::kElmHash) + 1), 0) << "slot 0 is never used";
        for (const ElmCase& c : kNames) {
            SCOPED_TRACE(c.name);
            auto got = probe::find_elem_type(db, c.name);
            // Needed for the OdiElmHashVal call on the next line, which must hash with this
            // image's primes.
            probe::Primes primes(s3);
            // With primes as small as 3 or 5 a valid name can land on the reserved slot 0, and
            // then finding nothing is the right answer.
            if (c.e2 < 0 || OdiElmHashVal(c.name) == 0) {
                EXPECT_FALSE(got);
                continue;
            }
            ASSERT_TRUE(got);
            EXPECT_EQ(got->first, c.e1);
            EXPECT_EQ(got->second, c.e2);
        }
    }
}

}  // namespace
