// The costs of the security checks against the tag search they start with: OdAccessTag and
// OdTagGroup on a tag whose record is cached in its hash slot, beside the search alone in the
// same calling frame (target: within 2 times), and OdUserIn end to end (the password file read
// and checked, its digests, the mutex, the access bits of check ID 1 rebuilt).
#include <benchmark/benchmark.h>

#include <memory>

#include "search_internal.h"
#include "security_db.h"

namespace {

struct Db {
    std::unique_ptr<kt::KeltDb> db;
};

Db& database() {
    static Db d;
    if (d.db) return d;
    kb::Model m = sec::security_model();
    for (int k : {1, 2}) {
        std::vector<uint8_t> t(512, 0);
        for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i & 1);
        m.security.access_tables[k] = t;
    }
    d.db = std::make_unique<kt::KeltDb>(std::move(m));
    OdOpen(nullptr, 15);
    // TIC200 (plant 2) allowed for check ID 1, check type 1.
    OdCsGuard cs;
    OdSecPlants p = od_sec_plants("P1");
    if (p.count >= 2) p.rec[1].AclMask[0] = 1;
    return d;
}

_OdtTagPlant tag(const char* name) {
    _OdtTagPlant t;
    std::memset(&t, 0, sizeof t);
    std::memcpy(t.TagName, name, std::strlen(name));
    return t;
}

void BM_SearchAlone(benchmark::State& state) {
    database();
    _OdtTagPlant t = tag("TIC200");
    for (auto _ : state) {
        benchmark::DoNotOptimize(od_frame([&] {
            OdSearchGuard found(&t);
            return found ? static_cast<const uint8_t*>(found.record())[57] : -1;
        }));
    }
}
BENCHMARK(BM_SearchAlone);

void BM_AccessTag(benchmark::State& state) {
    database();
    _OdtTagPlant t = tag("TIC200");
    if (OdAccessTag(od, 3, &t) < 0) state.SkipWithError("OdAccessTag failed");
    for (auto _ : state) benchmark::DoNotOptimize(OdAccessTag(od, 3, &t));
}
BENCHMARK(BM_AccessTag);

void BM_TagGroup(benchmark::State& state) {
    database();
    _OdtTagPlant t = tag("TIC200");
    if (OdTagGroup(od, 1, 1, 1, &t) != 0) state.SkipWithError("OdTagGroup refused");
    for (auto _ : state) benchmark::DoNotOptimize(OdTagGroup(od, 1, 1, 1, &t));
}
BENCHMARK(BM_TagGroup);

void BM_UserIn(benchmark::State& state) {
    database();
    std::string name = "BOB", pw = sec::kBobPw;
    if (OdUserIn(od, 1, name.data(), pw.data()) != 0) state.SkipWithError("log-in refused");
    for (auto _ : state) benchmark::DoNotOptimize(OdUserIn(od, 1, name.data(), pw.data()));
}
BENCHMARK(BM_UserIn)->Unit(benchmark::kMicrosecond);

}  // namespace

// ---- for callgrind ----------------------------------------------------------------------------
//     valgrind --tool=callgrind --toggle-collect=kelt_probe_access_tag bench_security --kelt-child probe 10000
// and --toggle-collect=kelt_probe_access_search for the search alone in the same calling frame.

extern "C" __attribute__((noinline)) int kelt_probe_access_tag(_OdtTagPlant* t, uint32_t n) {
    int level = 0;
    for (uint32_t i = 0; i < n; ++i) level += OdAccessTag(od, 3, t);
    return level;
}

extern "C" __attribute__((noinline)) int kelt_probe_access_search(_OdtTagPlant* t, uint32_t n) {
    int sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sum += od_frame([&] {
            OdSearchGuard found(t);
            return found ? static_cast<const uint8_t*>(found.record())[57] : -1;
        });
    }
    return sum;
}

// args: calls of each probe (10000).
KELT_CHILD(probe) {
    const uint32_t n = args.empty() ? 10000 : static_cast<uint32_t>(std::stoul(args[0]));
    database();
    _OdtTagPlant t = tag("TIC200");
    const int first = OdAccessTag(od, 3, &t);
    kelt_probe_access_search(&t, n);
    const int sum = kelt_probe_access_tag(&t, n);
    std::printf("%u calls, level %d\n", n, first);
    return first < 0 || sum != first * static_cast<int>(n) ? 1 : 0;
}
