// Many processes searching at once: every search takes the station's general semaphore, so the
// processes take turns on it and the most they can do together is what the bare semaphore's
// hand-over allows. Measured at 1, 2, 4, 8 and 16 processes, each worker pinned to a CPU of its
// own (wrapping round when there are fewer), for a second per run, five runs each; the figures
// to read are the medians:
//   ops_per_s      all processes' operations per second of wall time
//   cpu_ns_per_op  the CPU time the processes spent (user and system) per operation
//   least_share / most_share  the least and the most busy process's part of an even split
// beside:
//   BareSemaphore  sem_wait + sem_post of the same named semaphore (the ceiling)
//   Semaphore      _OdiSemLock + OdiSemFree (the library's lock path alone)
//   Search         OdiSearchTags + record copy + OdiSemFree, answered in the first phase
//   Lmdb           mdb_get in a renewed read transaction on the same names (readers never wait)
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "od_frame.h"
#include "search_internal.h"
#include "zqc.h"

namespace {

constexpr uint32_t kStations = 20;
constexpr uint32_t kTags = 10000;
constexpr uint32_t kWorkingSet = 1024;
constexpr int kMaxProcs = 16;
constexpr uint32_t kWindowMs = 1000;

std::string tag_name(uint32_t station, uint32_t elem) {
    char b[17];
    std::snprintf(b, sizeof b, "T%02u%06u", station, elem);
    return b;
}

kb::Model plant() {
    kb::Model m = kb::sample_model();
    m.stations.clear();
    for (uint32_t s = 0; s < kStations; ++s) {
        kb::Station st;
        char name[16];
        std::snprintf(name, sizeof name, "BS%u", 10 + s);
        st.name = name;
        st.stn_no = static_cast<uint16_t>(0x0201 + s);
        st.stn_code = 0x00020000;
        kb::TagItem it;
        it.type = "AI";
        it.layout = kb::ItemLayout::Direct;
        for (uint32_t e = 1; e <= kTags / kStations; ++e) {
            kb::TagRecord t;
            t.name = tag_name(s, e);
            t.elem_no = static_cast<uint16_t>(e);
            it.records.push_back(std::move(t));
        }
        st.tags.items.push_back(std::move(it));
        m.stations.push_back(std::move(st));
    }
    m.my_stn_no = 0x0201;
    m.buffers = 1024;
    return m;
}

std::vector<std::string> working_set() {
    std::vector<std::string> names;
    for (uint32_t i = 0; names.size() < kWorkingSet; ++i) names.push_back(tag_name(i % kStations, 1 + i / kStations));
    return names;
}

std::vector<_OdtTagPlant> plants_of(const std::vector<std::string>& names) {
    std::vector<_OdtTagPlant> v(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        std::memset(&v[i], 0, sizeof v[i]);
        std::memcpy(v[i].TagName, names[i].data(), std::min<size_t>(16, names[i].size()));
    }
    return v;
}

inline void search_copy(_OdtTagPlant* tp, uint8_t* out) {
    if (void* r = OdiSearchTags(tp)) std::memcpy(out, r, OD_TAG_REC_SIZE);
    OdiSemFree();
}

// The database and the LMDB copy of the same records, made once for all runs.
struct Fixture {
    std::unique_ptr<kt::KeltDb> db;
    kt::TempDir lmdb_dir;
    Fixture() {
        db = std::make_unique<kt::KeltDb>(plant());
        MDB_env* env = nullptr;
        mdb_env_create(&env);
        mdb_env_set_mapsize(env, 64u << 20);
        mdb_env_open(env, lmdb_dir.str().c_str(), MDB_NOSYNC | MDB_NOMETASYNC | MDB_WRITEMAP, 0644);
        MDB_txn* txn = nullptr;
        MDB_dbi dbi = 0;
        mdb_txn_begin(env, nullptr, 0, &txn);
        mdb_dbi_open(txn, nullptr, 0, &dbi);
        std::vector<std::string> names;
        for (uint32_t s = 0; s < kStations; ++s)
            for (uint32_t e = 1; e <= kTags / kStations; ++e) names.push_back(tag_name(s, e));
        std::sort(names.begin(), names.end());
        uint8_t rec[OD_TAG_REC_SIZE] = {};
        for (const std::string& n : names) {
            std::memcpy(rec, n.data(), n.size());
            MDB_val k{n.size(), const_cast<char*>(n.data())}, v{sizeof rec, rec};
            mdb_put(txn, dbi, &k, &v, MDB_APPEND);
        }
        mdb_txn_commit(txn);
        mdb_env_close(env);
    }
};
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The parent's control block, shared with the workers.
struct Race {
    std::atomic<int> ready;
    std::atomic<int> go;
    std::atomic<int> stop;
    std::atomic<uint64_t> done[kMaxProcs];
    std::atomic<uint64_t> cpu_ns[kMaxProcs];
};
constexpr const char* kRaceName = "bench_processes_race.shm";

enum class Work { BareSemaphore, Semaphore, Search, Lmdb };

uint64_t cpu_ns() {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Worker i takes the i-th CPU of those the bench was started on (taskset -c ... keeps the
// workers off CPUs that other work uses), wrapping round when there are fewer.
void pin(int index) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int n = CPU_COUNT(&allowed);
    if (n <= 0) return;
    int k = index % n;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed) || k-- != 0) continue;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
        return;
    }
}

// args: index, work, LMDB directory.
KELT_CHILD(process_worker) {
    const int index = std::stoi(args.at(0));
    const auto work = static_cast<Work>(std::stoi(args.at(1)));
    pin(index);
    plat::Handle m = plat::mapping_open(kRaceName);
    auto* race = m ? static_cast<Race*>(plat::mapping_view(m)) : nullptr;
    if (!race || !OdOpen(nullptr, 15)) return 2;
    sem_t* bare = sem_open(plat::object_name(kb::Config{}.sem_hash.c_str()).c_str(), 0);
    if (bare == SEM_FAILED) return 3;
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
    MDB_txn* txn = nullptr;
    if (work == Work::Lmdb) {
        mdb_env_create(&env);
        mdb_env_set_mapsize(env, 64u << 20);
        if (mdb_env_open(env, args.at(2).c_str(), MDB_RDONLY | MDB_NOSYNC, 0644) != 0) return 4;
        mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
        mdb_dbi_open(txn, nullptr, 0, &dbi);
        mdb_txn_reset(txn);
    }
    const std::vector<std::string> names = working_set();
    std::vector<_OdtTagPlant> plants = plants_of(names);
    uint8_t rec[OD_TAG_REC_SIZE];
    for (auto& tp : plants) search_copy(&tp, rec);  // warm: every record cached in its slot
    race->ready.fetch_add(1);
    while (!race->go.load(std::memory_order_acquire)) {
    }
    const uint64_t cpu0 = cpu_ns();
    uint64_t n = 0;
    size_t i = static_cast<size_t>(index) * 131;
    while (!race->stop.load(std::memory_order_relaxed)) {
        for (int k = 0; k < 64; ++k, ++n, ++i) {
            switch (work) {
            case Work::BareSemaphore:
                sem_wait(bare);
                sem_post(bare);
                break;
            case Work::Semaphore:
                _OdiSemLock("bench_processes.cpp", __LINE__);
                OdiSemFree();
                break;
            case Work::Search: search_copy(&plants[i & (kWorkingSet - 1)], rec); break;
            case Work::Lmdb: {
                const std::string& key = names[i & (kWorkingSet - 1)];
                mdb_txn_renew(txn);
                MDB_val kv{key.size(), const_cast<char*>(key.data())}, v;
                if (mdb_get(txn, dbi, &kv, &v) == 0) std::memcpy(rec, v.mv_data, sizeof rec);
                mdb_txn_reset(txn);
                break;
            }
            }
        }
    }
    race->cpu_ns[index].store(cpu_ns() - cpu0);
    race->done[index].store(n);
    if (txn) mdb_txn_abort(txn);
    if (env) mdb_env_close(env);
    sem_close(bare);
    KeltClose(od);
    return 0;
}

void race(benchmark::State& state, Work work) {
    const int procs = static_cast<int>(state.range(0));
    Fixture& f = fixture();
    plat::Handle m = plat::mapping_create(kRaceName, sizeof(Race));
    auto* r = static_cast<Race*>(plat::mapping_view(m));
    double ops = 0, wall_s = 0, cpu = 0, lo = 1e300, hi = 0;
    for (auto _ : state) {
        r->ready = 0;
        r->go = 0;
        r->stop = 0;
        for (auto& d : r->done) d = 0;
        for (auto& c : r->cpu_ns) c = 0;
        std::vector<std::unique_ptr<kt::Child>> children;
        for (int i = 0; i < procs; ++i)
            children.push_back(std::make_unique<kt::Child>(
                "process_worker", std::vector<std::string>{std::to_string(i), std::to_string(static_cast<int>(work)), f.lmdb_dir.str()}));
        while (r->ready.load() < procs) plat::sleep_ms(1);
        const auto t0 = std::chrono::steady_clock::now();
        r->go.store(1, std::memory_order_release);
        plat::sleep_ms(kWindowMs);
        r->stop.store(1);
        const auto t1 = std::chrono::steady_clock::now();
        for (auto& c : children) {
            if (c->wait(kt::scaled_ms(30000)) != 0) state.SkipWithError("a worker failed");
        }
        const double s = std::chrono::duration<double>(t1 - t0).count();
        for (int i = 0; i < procs; ++i) {
            const double d = static_cast<double>(r->done[i].load());
            ops += d;
            cpu += static_cast<double>(r->cpu_ns[i].load());
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        wall_s += s;
        state.SetIterationTime(s);
    }
    state.counters["ops_per_s"] = ops / wall_s;
    state.counters["cpu_ns_per_op"] = cpu / std::max(1.0, ops);
    state.counters["least_share"] = lo * procs / std::max(1.0, ops);
    state.counters["most_share"] = hi * procs / std::max(1.0, ops);
    plat::mapping_unview(r);
    plat::close_handle(m);
    plat::mapping_remove(kRaceName);
}

void BM_Processes_BareSemaphore(benchmark::State& state) { race(state, Work::BareSemaphore); }
void BM_Processes_Semaphore(benchmark::State& state) { race(state, Work::Semaphore); }
void BM_Processes_Search(benchmark::State& state) { race(state, Work::Search); }
void BM_Processes_Lmdb(benchmark::State& state) { race(state, Work::Lmdb); }

void counts(benchmark::internal::Benchmark* b) {
    for (int n : {1, 2, 4, 8, 16}) b->Arg(n);
    b->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Processes_BareSemaphore)->Apply(counts);
BENCHMARK(BM_Processes_Semaphore)->Apply(counts);
BENCHMARK(BM_Processes_Search)->Apply(counts);
BENCHMARK(BM_Processes_Lmdb)->Apply(counts);

}  // namespace
