// The tag and item queries against the tag search they start with: OdTagInf of 1 and of 16
// tags, OdItemInf of "PV" and "MV" on one tag, OdItemAtr2 of 4 items, and the first-phase
// OdiSearchTags plus OdiSemFree alone, on one published plant (the test plant of
// tests/items/items_db.h, with 16 controllers), in one run so the ratios compare like with like.
//
// A dictionary already cached costs no system call: `bench_items --kelt-child items N` runs N
// OdItemInf calls after one warm-up, for `strace -c -f` (compare with N = 0). A large group's
// first use reads its file once: BM_LargeGroupTable reports the file reads per iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "inst_search.h"
#include "items_db.h"

namespace {

constexpr int kTags = 16;

std::string tag_name(int i) {
    char b[17];
    std::snprintf(b, sizeof b, "FIC%03d", 100 + i);
    return b;
}

kb::Model bench_model() {
    kb::Model m = it::plant();
    std::vector<kb::TagRecord> recs;
    for (int i = 0; i < kTags; ++i) recs.push_back(it::tag(tag_name(i), static_cast<uint16_t>(10 + i), it::with_inst(it::kPid)));
    m.stations[0].tags.items.push_back(st::item("DO", kb::ItemLayout::Direct, recs));
    return m;
}

struct Plant {
    std::unique_ptr<kt::KeltDb> db;
    std::vector<_OdtTagPlant> names;
};

Plant& plant() {
    static Plant p;
    if (p.db) return p;
    p.db = std::make_unique<kt::KeltDb>(bench_model());
    OdOpen(nullptr, 15);
    for (int i = 0; i < kTags; ++i) p.names.push_back(it::tp(tag_name(i).c_str()));
    // Every tag's record cached in its hash slot: the first phase answers.
    std::vector<_OdtTagInf> out(kTags);
    OdTagInf(od, kTags, p.names.data(), out.data(), kTags * 80);
    return p;
}

void BM_SearchAlone(benchmark::State& state) {
    Plant& p = plant();
    uint8_t rec[OD_TAG_REC_SIZE];
    for (auto _ : state) {
        OdCsGuard cs;
        void* r = OdiSearchTags(&p.names[0]);
        if (r) std::memcpy(rec, r, sizeof rec);
        OdiSemFree();
        benchmark::DoNotOptimize(rec);
    }
}
BENCHMARK(BM_SearchAlone);

void BM_TagInf(benchmark::State& state) {
    Plant& p = plant();
    const int n = static_cast<int>(state.range(0));
    std::vector<_OdtTagInf> out(static_cast<size_t>(n));
    for (auto _ : state) {
        OdTagInf(od, n, p.names.data(), out.data(), n * 80);
        benchmark::DoNotOptimize(out.data());
    }
    if (out[0].ErrCode) state.SkipWithError("OdTagInf found no tag");
}
BENCHMARK(BM_TagInf)->Arg(1)->Arg(16);

void BM_ItemInf_PV_MV(benchmark::State& state) {
    Plant& p = plant();
    _OdtNames names[2] = {it::nm("PV"), it::nm("MV")};
    _OdtItemInf out[2];
    for (auto _ : state) {
        OdItemInf(od, &p.names[0], 2, names, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    if (out[0].ErrCode || out[1].ErrCode) state.SkipWithError("OdItemInf found no item");
}
BENCHMARK(BM_ItemInf_PV_MV);

void BM_ItemAtr2_4(benchmark::State& state) {
    Plant& p = plant();
    _OdtNames names[4] = {it::nm("PV"), it::nm("SV"), it::nm("RNG"), it::nm("LBL")};
    _OdtItemAtr out[4];
    for (auto _ : state) {
        OdItemAtr2(od, &p.names[0], 4, names, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    if (out[3].ErrCode) state.SkipWithError("OdItemAtr2 found no item");
}
BENCHMARK(BM_ItemAtr2_4);

// A large group's table made available: the first use reads the file, the others do not.
void BM_LargeGroupTable(benchmark::State& state) {
    plant();
    for (auto _ : state) {
        OdCsGuard cs;
        OdiSearchInst(it::kMotor, nullptr);
        benchmark::DoNotOptimize(OdiInstTable(5, nullptr));
    }
    // Reads of dictionary files in the whole process: only this benchmark uses the large group.
    state.counters["file_reads"] = static_cast<double>(od_inst_file_reads());
}
BENCHMARK(BM_LargeGroupTable);

// For strace: N OdItemInf calls after a warm-up that fills the caches.
int items_child(const std::vector<std::string>& args) {
    const long n = args.empty() ? 0 : std::strtol(args[0].c_str(), nullptr, 10);
    Plant& p = plant();
    _OdtNames names[2] = {it::nm("PV"), it::nm("MV")};
    _OdtItemInf out[2];
    OdItemInf(od, &p.names[0], 2, names, out, sizeof out);
    std::fputs("warm\n", stderr);
    for (long i = 0; i < n; ++i) OdItemInf(od, &p.names[0], 2, names, out, sizeof out);
    std::fputs("done\n", stderr);
    return out[0].ErrCode ? 1 : 0;
}
const bool kChild = kt::register_child("items", items_child);

}  // namespace

// ---- for callgrind ----------------------------------------------------------------------------
//     valgrind --tool=callgrind --toggle-collect=kelt_probe_item_inf bench_items --kelt-child probe 10000
// and --toggle-collect=kelt_probe_item_search for the tag search alone (OdiSearchTags + OdiSemFree
// in the same calling frame), so the difference is what the query adds to its search.

extern "C" __attribute__((noinline)) void kelt_probe_item_inf(_OdtTagPlant* tag, uint32_t n, _OdtItemInf* out) {
    _OdtNames names[2] = {it::nm("PV"), it::nm("MV")};
    for (uint32_t i = 0; i < n; ++i) OdItemInf(od, tag, 2, names, out, 2 * sizeof *out);
}

extern "C" __attribute__((noinline)) void kelt_probe_item_search(_OdtTagPlant* tag, uint32_t n, uint8_t* rec) {
    for (uint32_t i = 0; i < n; ++i) {
        od_frame([&] {
            void* r = OdiSearchTags(tag);
            if (r) std::memcpy(rec, r, OD_TAG_REC_SIZE);
            OdiSemFree();
            return 0;
        });
    }
}

// args: calls of each probe (10000).
KELT_CHILD(probe) {
    const uint32_t n = args.empty() ? 10000 : static_cast<uint32_t>(std::stoul(args[0]));
    Plant& p = plant();
    _OdtItemInf out[2];
    uint8_t rec[OD_TAG_REC_SIZE];
    kelt_probe_item_search(&p.names[0], n, rec);
    kelt_probe_item_inf(&p.names[0], n, out);
    std::printf("%u calls, error codes %d %d\n", n, static_cast<int>(out[0].ErrCode), static_cast<int>(out[1].ErrCode));
    return out[0].ErrCode || out[1].ErrCode ? 1 : 0;
}
