// The tag lists and the batch item reads against what they are built on, in one run so the
// ratios compare like with like: OdTagList3 through a generated station of 10 000 tags of one
// type (one page holding the whole list, and pages of 16 and 256 entries continued from the
// number returned, each reading only what it lists) against reading the station's tag file once
// with plain read(); OdTagList2
// answering a page from its copy; OdItemAll of a PID controller's 15 items against
// OdiSearchTags alone, on the items test plant.
//
// OdTagList2 from its copy costs no system call: `bench_lists --kelt-child list2 N` runs N
// cached pages after one warm-up, for `strace -c -f` (compare with N = 0).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "items_db.h"
#include "tag_list.h"
#include "tag_list_db.h"

namespace {

constexpr int kTags = 10000;

struct Plant {
    std::unique_ptr<kt::KeltDb> db;
    _OdtTagPlant pid;
};

Plant& plant() {
    static Plant p;
    if (p.db) return p;
    kb::Model m = it::plant();
    m.elem_types.push_back({64, "LP", 2, 0, true, {}});
    m.stations.push_back(tl::list_station(kTags, false));
    p.db = std::make_unique<kt::KeltDb>(m);
    OdOpen(nullptr, 15);
    p.pid = it::tp("FIC100");
    return p;
}

_OdtStnArea list_stn() { return {tl::kListStn, 0, 0}; }

// The whole tag file read once with plain read(): the floor of any list read from disk.
void BM_TagFilePlainRead(benchmark::State& state) {
    Plant& p = plant();
    const std::string path = p.db->tag_file("FCS0103").string();
    std::vector<char> buf(2 << 20);
    size_t total = 0;
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        total = 0;
        ssize_t n;
        while ((n = ::read(fd, buf.data() + total, buf.size() - total)) > 0) total += static_cast<size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(buf.data());
    }
    state.counters["entries"] = kTags;
    state.counters["ns_per_entry"] = benchmark::Counter(static_cast<double>(kTags), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes"] = static_cast<double>(total);
}
BENCHMARK(BM_TagFilePlainRead);

// The whole list with pages of `range(0)` entries, each page continued from the number the
// last one returned. Every call reads the tag file's header and the records its page lists (the
// index of element numbers that finds a page's start is made once per file); `per_call` is the
// time of one call, a 16-entry page for range 16.
void BM_TagList3(benchmark::State& state) {
    plant();
    const int per_page = static_cast<int>(state.range(0));
    std::vector<_OdtTagList2> page(static_cast<size_t>(per_page));
    _OdtStnArea sa = list_stn();
    _OdtElemInf type = tl::type_of("AI", 20);
    int listed = 0;
    for (auto _ : state) {
        listed = 0;
        int sno = 0;
        while (sno >= 0) {
            if (OdTagList3(od, &sa, &type, page.data(), &sno, per_page * 56) != 0) {
                state.SkipWithError("OdTagList3 failed");
                return;
            }
            listed += per_page;
        }
    }
    state.counters["ns_per_entry"] = benchmark::Counter(static_cast<double>(kTags), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    const int calls = (listed + per_page - 1) / per_page;
    state.counters["calls"] = calls;
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TagList3)->Arg(kTags)->Arg(256)->Arg(16)->Unit(benchmark::kMicrosecond);

// One page of 16 from OdTagList2's copy (read once, on the first call).
void BM_TagList2CachedPage(benchmark::State& state) {
    plant();
    _OdtTagList2 page[16];
    _OdtStnArea sa = list_stn();
    _OdtElemInf type = tl::type_of("AI", 20);
    OdTagList2(od, &sa, &type, page, 0, sizeof page);
    const uint32_t loads = od_item_list_loads();
    int start = 0;
    for (auto _ : state) {
        OdTagList2(od, &sa, &type, page, start, sizeof page);
        start = (start + 16) % kTags;
        benchmark::DoNotOptimize(page);
    }
    state.counters["file_reads"] = static_cast<double>(od_item_list_loads() - loads);
}
BENCHMARK(BM_TagList2CachedPage);

void BM_SearchAlone(benchmark::State& state) {
    Plant& p = plant();
    uint8_t rec[OD_TAG_REC_SIZE];
    for (auto _ : state) {
        OdCsGuard cs;
        void* r = OdiSearchTags(&p.pid);
        if (r) std::memcpy(rec, r, sizeof rec);
        OdiSemFree();
        benchmark::DoNotOptimize(rec);
    }
}
BENCHMARK(BM_SearchAlone);

// Every item of the PID controller (15), against the search that starts it.
void BM_ItemAllPid(benchmark::State& state) {
    Plant& p = plant();
    _OdtItemAll out[32];
    for (auto _ : state) {
        OdItemAll(od, 1, &p.pid, 32, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    if (out[0].ItemName[0] != 'P') state.SkipWithError("OdItemAll found no item");
}
BENCHMARK(BM_ItemAllPid);

void BM_TuningPid(benchmark::State& state) {
    Plant& p = plant();
    _OdtItemTune out[32];
    for (auto _ : state) {
        OdTuning(od, 1, &p.pid, 32, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    if (out[0].ItemName[0] != 'P') state.SkipWithError("OdTuning found no item");
}
BENCHMARK(BM_TuningPid);

// For strace: N cached OdTagList2 pages after a warm-up that reads the copy.
int list2_child(const std::vector<std::string>& args) {
    const long n = args.empty() ? 0 : std::strtol(args[0].c_str(), nullptr, 10);
    plant();
    _OdtTagList2 page[16];
    _OdtStnArea sa = list_stn();
    _OdtElemInf type = tl::type_of("AI", 20);
    int rc = OdTagList2(od, &sa, &type, page, 0, sizeof page);
    std::fputs("warm\n", stderr);
    for (long i = 0; i < n; ++i) rc |= OdTagList2(od, &sa, &type, page, static_cast<int>(16 * (i % 600)), sizeof page);
    std::fputs("done\n", stderr);
    return rc ? 1 : 0;
}
const bool kChild = kt::register_child("list2", list2_child);

}  // namespace
