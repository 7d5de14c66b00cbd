// The frame's costs: an OdOpen that finds everything in place (what every station program's
// own open costs after the library opened itself), and how long a reload takes to reach every
// process: from the equalizer's reload until each of N processes answers from the new database,
// with processes that query now and then, and with busy ones that search as fast as they can
// (each search holds the critical section until its release, so a busy process's watcher
// depends on the entries yielding to it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "od_frame.h"
#include "search.h"

namespace {

void BM_OdOpenInPlace(benchmark::State& state) {
    kt::KeltDb db;
    if (!OdOpen(nullptr, 15)) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(OdOpen(nullptr, 15));
    KeltClose(od);
}
BENCHMARK(BM_OdOpenInPlace);

// Acknowledgements of the reader processes: slot i holds the generation reader i last saw.
struct Acks {
    std::atomic<uint32_t> gen[64];
};
constexpr const char* kAckName = "bench_acks.shm";

// A reader: opens the database and queries it in a loop; whenever the project name shows a new
// generation ("G" + digits), it acknowledges that generation.
KELT_CHILD(reader) {
    int index = std::stoi(args.at(0));
    plat::Handle m = plat::mapping_open(kAckName);
    auto* acks = m ? static_cast<Acks*>(plat::mapping_view(m)) : nullptr;
    if (!acks || !OdOpen(nullptr, 15)) return 2;
    for (;;) {
        _OdtProjectInf inf;
        if (OdProject(od, &inf) == 0 && inf.Name[0] == 'G') {
            char digits[8] = {};
            std::memcpy(digits, inf.Name + 1, 7);
            uint32_t gen = static_cast<uint32_t>(std::atoi(digits));
            if (gen == 9999999) break;
            acks->gen[index].store(gen, std::memory_order_release);
        }
        plat::sleep_ms(0);
    }
    KeltClose(od);
    return 0;
}

kb::Model generation(uint32_t g) {
    kb::Model m = kb::sample_model();
    m.projects[0].name = "G" + std::to_string(g);
    return m;
}

// A busy reader: searches a tag as fast as it can, as programs do (search, read, release), and
// acknowledges the generation it finds mapped inside the search's hold. With "framed" it runs
// each search inside the critical section, as the library's own queries do (a program that
// calls the search directly crashes at the first reload where the search does not keep the
// section).
KELT_CHILD(busy_reader) {
    int index = std::stoi(args.at(0));
    const bool framed = args.size() > 1 && args[1] == "framed";
    plat::Handle m = plat::mapping_open(kAckName);
    auto* acks = m ? static_cast<Acks*>(plat::mapping_view(m)) : nullptr;
    if (!acks || !OdOpen(nullptr, 15)) return 2;
    _OdtTagPlant tp{};
    std::memcpy(tp.TagName, "FIC100", 6);
    uint32_t last = 0;
    auto search = [&tp] {
        void* rec = OdiSearchTags(&tp);
        uint32_t gen = 0;
        if (rec && od->ProjectID[0] == 'G') {
            char digits[8] = {};
            std::memcpy(digits, od->ProjectID + 1, 7);
            gen = static_cast<uint32_t>(std::atoi(digits));
        }
        OdiSemFree();
        return gen;
    };
    for (;;) {
        const uint32_t gen = framed ? od_frame(search) : search();
        if (gen == 9999999) break;
        if (gen != 0 && gen != last) {
            last = gen;
            acks->gen[index].store(gen, std::memory_order_release);
        }
    }
    KeltClose(od);
    return 0;
}

void reload_reaches(benchmark::State& state, const char* child, const char* how = "") {
    const int readers = static_cast<int>(state.range(0));
    kt::KeltDb db(generation(1));
    plat::Handle ack_map = plat::mapping_create(kAckName, sizeof(Acks));
    auto* acks = static_cast<Acks*>(plat::mapping_view(ack_map));
    // The databases alternate between two generations; both are built before timing starts.
    kb::BuiltDb built[2] = {kb::build(generation(2)), kb::build(generation(3))};
    std::vector<std::unique_ptr<kt::Child>> children;
    for (int i = 0; i < readers; ++i)
        children.push_back(std::make_unique<kt::Child>(child, std::vector<std::string>{std::to_string(i), how}));
    auto all_at = [&](uint32_t g) {
        for (int i = 0; i < readers; ++i)
            if (acks->gen[i].load(std::memory_order_acquire) != g) return false;
        return true;
    };
    while (!all_at(1)) plat::sleep_ms(1);
    uint32_t next = 0;
    for (auto _ : state) {
        const uint32_t g = 2 + next;
        if (!db.publisher().reload(built[next])) {
            state.SkipWithError(db.publisher().error().c_str());
            break;
        }
        while (!all_at(g)) {
        }
        next ^= 1;
    }
    // Stop the readers with a last generation.
    db.publisher().reload(kb::build(generation(9999999)));
    for (auto& c : children) c->wait(kt::scaled_ms(30000));
    plat::mapping_unview(acks);
    plat::close_handle(ack_map);
    plat::mapping_remove(kAckName);
}

void BM_ReloadReachesEveryProcess(benchmark::State& state) { reload_reaches(state, "reader"); }
BENCHMARK(BM_ReloadReachesEveryProcess)->Arg(0)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReloadReachesBusyReaders(benchmark::State& state) { reload_reaches(state, "busy_reader"); }
BENCHMARK(BM_ReloadReachesBusyReaders)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReloadReachesBusyFramedReaders(benchmark::State& state) { reload_reaches(state, "busy_reader", "framed"); }
BENCHMARK(BM_ReloadReachesBusyFramedReaders)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
