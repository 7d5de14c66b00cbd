// Processes share the tag cache and the hash slots: what one loads and caches the others answer
// in the first phase, and searches of several processes at once keep the pool and the slots
// consistent.
#include "search_db.h"

namespace {

using st::Found;
using st::SearchTest;

// The names of the crowded plant: 300 tags on FCS0102, a pool too small to hold them all.
kb::Model crowded(uint32_t buffers) {
    kb::Model m = kb::sample_model();
    std::vector<kb::TagRecord> recs;
    for (uint16_t e = 1; e <= 300; ++e) recs.push_back(st::tag(st::numbered("TG", 1000 + e), e));
    m.stations[1].tags.items[0].records = recs;
    m.buffers = buffers;
    return m;
}

// Searches `args[0]`: exit 0 when it is answered in the first phase, then loads `args[1]`.
KELT_CHILD(search_cached_then_load) {
    OdiLibraryAttach(nullptr, false);
    if (!OdOpen(nullptr, 15)) return 2;
    Found cached = st::search(args.at(0).c_str());
    if (!cached.found) return 3;
    if (!cached.first_phase()) return 4;
    Found loaded = st::search(args.at(1).c_str());
    if (!loaded.found || !loaded.loaded()) return 5;
    KeltClose(od);
    return 0;
}

TEST_F(SearchTest, AnotherProcessUsesWhatThisOneCached) {
    open();
    ASSERT_TRUE(st::search("FIC100").loaded());
    EXPECT_EQ(kt::run_child("search_cached_then_load", {"FIC100", "PI011"}, kt::scaled_ms(30000)), 0);
    // The other process's block and slot serve this one.
    Found f = st::search("PI011");
    ASSERT_TRUE(f.found) << f.text;
    EXPECT_TRUE(f.first_phase());
    EXPECT_EQ(slot_of("PI011")->RecOff, f.rec_off);
    EXPECT_TRUE(st::search("PI010").from_pool()) << "the same block, loaded by the other process";
}

// Searches every name of the crowded plant `args[0]` times in a pseudo-random order; the exit
// code counts the answers that were wrong.
int search_all(int rounds, uint32_t seed) {
    int wrong = 0;
    uint32_t x = seed;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 300; ++i) {
            x = x * 1103515245u + 12345u;
            const int e = 1 + static_cast<int>((x >> 8) % 300);
            const std::string name = st::numbered("TG", 1000 + e);
            Found f = st::search(name.c_str());
            // (Whether the semaphore is free right after is no question here: others take it.)
            if (!f.found || f.name() != name || f.elem.ElemNo != e || f.tag().ElemNo != e) ++wrong;
        }
    }
    return wrong;
}

KELT_CHILD(search_crowd) {
    OdiLibraryAttach(nullptr, false);
    if (!OdOpen(nullptr, 15)) return 200;
    int wrong = search_all(std::stoi(args.at(0)), static_cast<uint32_t>(std::stoul(args.at(1))));
    KeltClose(od);
    return std::min(wrong, 199);
}

TEST_F(SearchTest, ProcessesSearchingAtOnceKeepThePoolConsistent) {
    open(crowded(6));
    const int rounds = kt::under_wine() ? 2 : 6;
    kt::Child a("search_crowd", {std::to_string(rounds), "17"});
    kt::Child b("search_crowd", {std::to_string(rounds), "4242"});
    EXPECT_EQ(search_all(rounds, 99), 0);
    EXPECT_EQ(a.wait(kt::scaled_ms(120000)), 0);
    EXPECT_EQ(b.wait(kt::scaled_ms(120000)), 0);

    // The lists: every buffer on one of them, linked both ways, counted.
    const uint32_t n = 6;
    std::vector<int> seen(n, 0);
    uint32_t used = 0, prev = 0;
    for (uint32_t off = blk4()->ListHead[0]; off; off = desc(off)->NextPtr) {
        ASSERT_LT(used, n);
        EXPECT_EQ(desc(off)->PrevPtr, prev);
        ++seen[(off - blk4()->BufDescOff) / 32];
        prev = off;
        ++used;
    }
    EXPECT_EQ(blk4()->ListHead[1], prev);
    EXPECT_EQ(blk4()->UsedNum, used);
    uint32_t free_count = 0;
    for (uint32_t off = blk4()->ListHead[2]; off; off = desc(off)->NextPtr) {
        ASSERT_LT(free_count, n);
        ++seen[(off - blk4()->BufDescOff) / 32];
        ++free_count;
    }
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(seen[k], 1) << "buffer " << k;
    // The slots: each cached reference names a record of its tag that points back at it.
    int cached = 0;
    for (const kb::TagPlacement& p : db().built().tag_slots) {
        const _OdtTagHashSlot* s = slot_of(p.name);
        if (!s->RecOff) continue;
        ++cached;
        const auto* r = reinterpret_cast<const _OdtTagRec*>(seg(4) + s->RecOff);
        EXPECT_EQ(std::string(r->TagName, strnlen(r->TagName, 16)), p.name);
        EXPECT_EQ(r->HashSlot, p.offset) << p.name;
    }
    EXPECT_GT(cached, 0);
}

}  // namespace

namespace {

// The hashes of a 16-byte field as their definition states them, byte by byte.
uint32_t forward_sum(const char* f) {
    uint32_t h = 0;
    for (int i = 0; i < 16; ++i) {
        const int32_t c = static_cast<signed char>(f[i]);
        if (c <= 32) break;
        h = h * 41u + static_cast<uint32_t>(c);
    }
    return h;
}
uint32_t backward_sum(const char* f) {
    uint32_t h = 0;
    for (int i = 15; i >= 0; --i) {
        const int32_t c = static_cast<signed char>(f[i]);
        if (c < 32) h = 0;
        h = h * 41u + static_cast<uint32_t>(c);
    }
    return h;
}

}  // namespace

// The search hashes its work name a word at a time: every byte that ends or restarts a sum (the
// bounds 31, 32, 33, 127, 128, 255, a zero) at every place of the field, after every kind of
// byte, gives the sums of the definition.
TEST(NameHashFields, WordAtATimeEqualsByteByByte) {
    constexpr uint32_t kBig = 4294967291u;
    const unsigned char specials[] = {0, 1, 31, 32, 33, 64, 126, 127, 128, 200, 255};
    for (unsigned char fill : {static_cast<unsigned char>('A'), static_cast<unsigned char>(0x7F), static_cast<unsigned char>(33)}) {
        for (int at = 0; at < 16; ++at) {
            for (unsigned char b : specials) {
                for (int second = -1; second < 16; second += 5) {
                    char f[17] = {};
                    std::memset(f, static_cast<char>(fill), 16);
                    f[at] = static_cast<char>(b);
                    if (second >= 0) f[second] = '\0';
                    SCOPED_TRACE(::testing::Message() << "fill " << int(fill) << " byte " << int(b) << " at " << at << " zero at " << second);
                    EXPECT_EQ(OdiTagHash1Field(f, kBig), forward_sum(f) % kBig);
                    EXPECT_EQ(OdiTagHash1Field(f, kBig), OdiTagHash1(f, kBig));
                    EXPECT_EQ(OdiTagHash2(f, kBig), backward_sum(f) % kBig);
                }
            }
        }
    }
}
