// The tag search's costs, and the peers a user would otherwise pick for the same look-up.
//
// OdiSearchTags plus its OdiSemFree for a plain name answered in the first phase (the record
// cached in its hash slot), in the second phase from the used list of the pool, and on a miss
// that reads the block from the station's tag file; an element name answered from the pool;
// databases of 10 000, 100 000 and 1 000 000 tags (processes searching at once: bench_processes).
// The peers look up the same names and copy the same 128-byte records: a
// std::unordered_map (the floor), LMDB's mdb_get in a read transaction and SQLite's prepared
// SELECT by name in an in-memory database.
//
// The first-phase cases cycle over a working set of 1024 names spread over 20 stations (their
// hash slots lie all over the tables); the pool has room for all their blocks. Every search
// copies the record it found, as the peers copy theirs.
//
// `bench_search --kelt-child probe N [TAGS] [table1]` runs N first-phase searches for callgrind
// (instructions per search = the count collected / N):
//     valgrind --tool=callgrind --toggle-collect=kelt_probe_first_phase bench_search --kelt-child probe 100000
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db_fixture.h"
#include "od_frame.h"
#include "search_internal.h"
#include "zqc.h"

namespace {

constexpr uint32_t kStations = 20;
constexpr uint32_t kWorkingSet = 1024;
constexpr uint32_t kPerStationSet = (kWorkingSet + kStations - 1) / kStations;  // 52: two blocks

std::string tag_name(uint32_t station, uint32_t elem) {
    char b[17];
    std::snprintf(b, sizeof b, "T%02u%06u", station, elem);
    return b;
}

// `tags` tags over 20 stations, one direct "AI" item each (element numbers are 16 bits).
kb::Model big_model(uint32_t tags, uint32_t buffers) {
    kb::Model m = kb::sample_model();
    m.stations.clear();
    const uint32_t per = tags / kStations;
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
        it.records.reserve(per);
        for (uint32_t e = 1; e <= per; ++e) {
            kb::TagRecord t;
            t.name = tag_name(s, e);
            t.elem_no = static_cast<uint16_t>(e);
            it.records.push_back(std::move(t));
        }
        st.tags.items.push_back(std::move(it));
        m.stations.push_back(std::move(st));
    }
    m.my_stn_no = 0x0201;
    m.buffers = buffers;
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

// One search of the kind being measured: the record copied, the semaphore released.
inline bool search_copy(_OdtTagPlant* tp, uint8_t* out) {
    void* r = OdiSearchTags(tp);
    if (r) std::memcpy(out, r, OD_TAG_REC_SIZE);
    OdiSemFree();
    return r != nullptr;
}

// The published database of the current size, opened, with the working set cached in its slots.
struct Published {
    uint32_t tags = 0;
    uint32_t buffers = 0;
    std::unique_ptr<kt::KeltDb> db;
    std::vector<std::string> names = working_set();
    std::vector<_OdtTagPlant> plants = plants_of(names);
};

// Names whose home slot of table 1 holds them: their second phase tries no other tag first.
bool in_table1(const Published& p, const std::string& name) {
    for (const kb::TagPlacement& t : p.db->built().tag_slots)
        if (t.name == name) return t.table == 1;
    return false;
}

// A name of table 1 from block `block` of station `station`.
std::string table1_name(const Published& p, uint32_t station, uint32_t block) {
    for (uint32_t e = 1; e <= 32; ++e) {
        std::string n = tag_name(station, e + 32 * block);
        if (in_table1(p, n)) return n;
    }
    return tag_name(station, 1 + 32 * block);
}

// Enough buffers for the working set's blocks and for the blocks of the tags that share their
// hash slots (a second phase tries those first, and loads their blocks to find out).
Published& published(uint32_t tags, uint32_t buffers = 1024) {
    static Published p;
    if (p.db && p.tags == tags && p.buffers == buffers) return p;
    if (p.db) KeltClose(od);
    p.db.reset();
    p.db = std::make_unique<kt::KeltDb>(big_model(tags, buffers));
    p.tags = tags;
    p.buffers = buffers;
    OdOpen(nullptr, 15);
    uint8_t rec[OD_TAG_REC_SIZE];
    for (auto& tp : p.plants) search_copy(&tp, rec);
    return p;
}

void BM_Search_FirstPhase(benchmark::State& state) {
    Published& p = published(static_cast<uint32_t>(state.range(0)));
    uint8_t rec[OD_TAG_REC_SIZE];
    const uint32_t hits0 = Od_Shm3Ptr->Stat[1];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(search_copy(&p.plants[i++ & (kWorkingSet - 1)], rec));
        benchmark::ClobberMemory();
    }
    if (Od_Shm3Ptr->Stat[1] - hits0 != static_cast<uint32_t>(state.iterations())) state.SkipWithError("not all answered in the first phase");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Search_FirstPhase)->Arg(10000)->Arg(100000)->Arg(1000000);

// The same inside the calling frame of an exported query (critical section entered and left).
void BM_Search_FirstPhaseInFrame(benchmark::State& state) {
    Published& p = published(static_cast<uint32_t>(state.range(0)));
    uint8_t rec[OD_TAG_REC_SIZE];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(od_frame([&] { return search_copy(&p.plants[i++ & (kWorkingSet - 1)], rec); }));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Search_FirstPhaseInFrame)->Arg(10000);

// Second phase from the used list: the slot's cached reference is withdrawn after each search,
// so the next one scans the pool's descriptors and finds the block there. The pool of 16
// buffers is full, and the names' blocks were loaded first: they lie at the far end of the list.
void BM_Search_UsedList(benchmark::State& state) {
    // Fill the pool: the names' blocks (never loaded before), then 13 others in front of them.
    uint8_t rec[OD_TAG_REC_SIZE];
    Published& p = published(static_cast<uint32_t>(state.range(0)), 16);
    std::vector<_OdtTagPlant> names = plants_of({table1_name(p, 0, 3), table1_name(p, 1, 3)});
    std::vector<std::string> fillers;
    for (uint32_t b = 0; b < 13; ++b) fillers.push_back(table1_name(p, 2 + b % 18, 2 + b / 18));
    std::vector<_OdtTagPlant> fill = plants_of(fillers);
    for (auto& tp : names) search_copy(&tp, rec);
    for (auto& tp : fill) search_copy(&tp, rec);
    const OdSegView s3 = od_segment(3);
    const uint32_t loads0 = Od_Shm3Ptr->Stat[3];
    size_t i = 0;
    for (auto _ : state) {
        _OdtTagPlant& tp = names[i++ & 1];
        void* r = OdiSearchTags(&tp);
        if (r) {
            std::memcpy(rec, r, OD_TAG_REC_SIZE);
            // Withdraw the slot's reference again, so the next search is a second phase.
            auto* t = static_cast<_OdtTagRec*>(r);
            if (t->HashSlot) {
                reinterpret_cast<_OdtTagHashSlot*>(s3.base + t->HashSlot)->RecOff = 0;
                t->HashSlot = 0;
            }
        }
        OdiSemFree();
        benchmark::DoNotOptimize(r);
    }
    if (Od_Shm3Ptr->Stat[3] != loads0) state.SkipWithError("blocks were loaded");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Search_UsedList)->Arg(10000);

// A miss: 64 names in 64 different blocks cycle through a pool of 16 buffers, so every search
// reuses the least recently loaded buffer and reads a block from the tag file.
void BM_Search_MissReadsFile(benchmark::State& state) {
    Published& p = published(static_cast<uint32_t>(state.range(0)), 16);
    std::vector<std::string> spread;
    for (uint32_t b = 0; b < 64; ++b) spread.push_back(table1_name(p, b % kStations, 4 + b / kStations));
    std::vector<_OdtTagPlant> names = plants_of(spread);
    uint8_t rec[OD_TAG_REC_SIZE];
    const uint32_t loads0 = Od_Shm3Ptr->Stat[3];
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(search_copy(&names[i++ & 63], rec));
    state.counters["loads_per_search"] = static_cast<double>(Od_Shm3Ptr->Stat[3] - loads0) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Search_MissReadsFile)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Uniform access over every tag of the database: names drawn uniformly (fixed seed) from all
// of them, against a pool of `range(1)` buffers (1024: what scripts/make-plant sets; 4096 and
// 16384: a quarter and a half of the plant; 32768: the builder's default cap, which holds every
// block of a plant of 1 000 000 tags). Most searches of the small pools are block loads from the
// tag files; compare with BM_Peer_LmdbUniform in the same run.
std::vector<std::string> all_names(uint32_t tags);

std::vector<uint32_t> uniform_indices(uint32_t tags) {
    std::vector<uint32_t> v(1u << 16);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint32_t& i : v) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        i = static_cast<uint32_t>(x % tags);
    }
    return v;
}

void BM_Search_Uniform(benchmark::State& state) {
    const auto tags = static_cast<uint32_t>(state.range(0));
    Published& p = published(tags, static_cast<uint32_t>(state.range(1)));
    const std::vector<std::string> all = all_names(tags);
    std::vector<std::string> picked;
    for (uint32_t i : uniform_indices(tags)) picked.push_back(all[i]);
    std::vector<_OdtTagPlant> names = plants_of(picked);
    uint8_t rec[OD_TAG_REC_SIZE];
    // One pass first: the pool as a long-running station has it.
    for (auto& tp : names) search_copy(&tp, rec);
    const uint32_t loads0 = Od_Shm3Ptr->Stat[3];
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(search_copy(&names[i++ & (names.size() - 1)], rec));
    state.counters["loads_per_search"] = static_cast<double>(Od_Shm3Ptr->Stat[3] - loads0) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    (void)p;
}

// A cold miss with the used list full: names of 2 x `range(0)` different blocks cycle through a
// pool of `range(0)` buffers, so every search scans every buffer in use before it loads its
// block. What a larger pool costs each miss: every miss compares the descriptors of the buffers
// in use with what the last walk kept (the builder caps a pool sized to the plant at 32768).
void BM_Search_ColdMissFullPool(benchmark::State& state) {
    const auto buffers = static_cast<uint32_t>(state.range(0));
    Published& p = published(1000000, buffers);
    std::vector<std::string> spread;
    for (uint32_t b = 0; b < 2 * buffers; ++b) spread.push_back(tag_name(b % kStations, 1 + 32 * (b / kStations)));
    std::vector<_OdtTagPlant> names = plants_of(spread);
    uint8_t rec[OD_TAG_REC_SIZE];
    for (auto& tp : names) search_copy(&tp, rec);
    const uint32_t loads0 = Od_Shm3Ptr->Stat[3];
    int64_t probes = 0;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(search_copy(&names[i++ % names.size()], rec));
        probes += od_search_state().ListProbes % 10000;
    }
    state.counters["loads_per_search"] = static_cast<double>(Od_Shm3Ptr->Stat[3] - loads0) / static_cast<double>(state.iterations());
    state.counters["buffers_scanned"] = static_cast<double>(probes) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    (void)p;
}

// Sixteen element names ("%AI" + number + station suffix), one per station of the database.
std::vector<std::string> element_names() {
    std::vector<std::string> els;
    for (uint32_t i = 0; i < 16; ++i) {
        char b[17];
        std::snprintf(b, sizeof b, "%%AI%04uS%02u%02u", 1 + i, 0x02, 0x01 + i);
        els.push_back(b);
    }
    return els;
}

// An element name ("%AI" + number + station suffix), answered from the pool.
void BM_Search_ElementName(benchmark::State& state) {
    published(static_cast<uint32_t>(state.range(0)));
    std::vector<_OdtTagPlant> names = plants_of(element_names());
    uint8_t rec[OD_TAG_REC_SIZE];
    for (auto& tp : names)
        if (!search_copy(&tp, rec)) state.SkipWithError("element name not found");
    const uint32_t loads0 = Od_Shm3Ptr->Stat[3];
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(search_copy(&names[i++ & 15], rec));
    if (Od_Shm3Ptr->Stat[3] != loads0) state.SkipWithError("blocks were loaded");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Search_ElementName)->Arg(10000);

// ---- the peers ------------------------------------------------------------------------------

struct Rec {
    uint8_t b[OD_TAG_REC_SIZE];
};

Rec record_of(const std::string& name) {
    Rec r;
    std::memset(r.b, 0, sizeof r.b);
    std::memcpy(r.b, name.data(), std::min<size_t>(16, name.size()));
    return r;
}

// Every tag name of a database of `tags` tags, in ascending order.
std::vector<std::string> all_names(uint32_t tags) {
    std::vector<std::string> v;
    v.reserve(tags);
    for (uint32_t s = 0; s < kStations; ++s)
        for (uint32_t e = 1; e <= tags / kStations; ++e) v.push_back(tag_name(s, e));
    return v;
}

void BM_Peer_UnorderedMap(benchmark::State& state) {
    const auto tags = static_cast<uint32_t>(state.range(0));
    std::unordered_map<std::string, Rec> map;
    map.reserve(tags);
    for (const std::string& n : all_names(tags)) map.emplace(n, record_of(n));
    const std::vector<std::string> keys = working_set();
    Rec out;
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(keys[i++ & (kWorkingSet - 1)]);
        if (it != map.end()) std::memcpy(&out, &it->second, sizeof out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Peer_UnorderedMap)->Arg(10000)->Arg(100000)->Arg(1000000);

// What the locking of every search costs by itself: the process's critical section entered and a
// machine-wide semaphore taken, both released, with nothing looked up: four atomic
// read-modify-writes, which no search that keeps the station's locking can do without. Then the
// same around the floor's look-up: the least a look-up that takes those locks can cost.
void BM_Floor_SectionAndSemaphore(benchmark::State& state) {
    char name[64];
    std::snprintf(name, sizeof name, "/kt%ldfloor", static_cast<long>(getpid()));
    sem_t* sem = sem_open(name, O_CREAT | O_EXCL, 0600, 1);
    if (sem == SEM_FAILED) return state.SkipWithError("sem_open");
    sem_unlink(name);
    const bool with_map = state.range(0) != 0;
    std::unordered_map<std::string, Rec> map;
    if (with_map) {
        map.reserve(10000);
        for (const std::string& n : all_names(10000)) map.emplace(n, record_of(n));
    }
    const std::vector<std::string> keys = working_set();
    Rec out{};
    size_t i = 0;
    for (auto _ : state) {
        od_cs_enter();
        sem_wait(sem);
        if (with_map) {
            auto it = map.find(keys[i++ & (kWorkingSet - 1)]);
            if (it != map.end()) std::memcpy(&out, &it->second, sizeof out);
        }
        sem_post(sem);
        od_cs_leave();
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    sem_close(sem);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Floor_SectionAndSemaphore)->ArgName("with_map")->Arg(0)->Arg(1);

struct Lmdb {
    kt::TempDir dir;
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
    explicit Lmdb(uint32_t tags) {
        mdb_env_create(&env);
        mdb_env_set_mapsize(env, static_cast<size_t>(tags) * 512 + (64u << 20));
        mdb_env_open(env, dir.str().c_str(), MDB_NOSYNC | MDB_NOMETASYNC | MDB_WRITEMAP, 0644);
        MDB_txn* txn = nullptr;
        mdb_txn_begin(env, nullptr, 0, &txn);
        mdb_dbi_open(txn, nullptr, 0, &dbi);
        for (const std::string& n : all_names(tags)) {
            Rec r = record_of(n);
            MDB_val k{n.size(), const_cast<char*>(n.data())}, v{sizeof r, &r};
            mdb_put(txn, dbi, &k, &v, MDB_APPEND);
        }
        mdb_txn_commit(txn);
    }
    ~Lmdb() { mdb_env_close(env); }
};

// One read transaction per look-up (renewed, as a reader that holds no snapshot between calls).
void BM_Peer_LmdbGet(benchmark::State& state) {
    Lmdb db(static_cast<uint32_t>(state.range(0)));
    const std::vector<std::string> keys = working_set();
    MDB_txn* txn = nullptr;
    mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn);
    mdb_txn_reset(txn);
    Rec out;
    size_t i = 0;
    for (auto _ : state) {
        const std::string& key = keys[i++ & (kWorkingSet - 1)];
        mdb_txn_renew(txn);
        MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
        if (mdb_get(txn, db.dbi, &k, &v) == 0) std::memcpy(&out, v.mv_data, sizeof out);
        mdb_txn_reset(txn);
        benchmark::DoNotOptimize(out);
    }
    mdb_txn_abort(txn);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Peer_LmdbGet)->Arg(10000)->Arg(100000)->Arg(1000000);

// mdb_get alone, all look-ups in one long read transaction.
void BM_Peer_LmdbGetOneTxn(benchmark::State& state) {
    Lmdb db(static_cast<uint32_t>(state.range(0)));
    const std::vector<std::string> keys = working_set();
    MDB_txn* txn = nullptr;
    mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn);
    Rec out;
    size_t i = 0;
    for (auto _ : state) {
        const std::string& key = keys[i++ & (kWorkingSet - 1)];
        MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
        if (mdb_get(txn, db.dbi, &k, &v) == 0) std::memcpy(&out, v.mv_data, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    mdb_txn_abort(txn);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Peer_LmdbGetOneTxn)->Arg(10000)->Arg(1000000);

// LMDB over the same uniformly drawn names, a read transaction per look-up.
void BM_Peer_LmdbUniform(benchmark::State& state) {
    const auto tags = static_cast<uint32_t>(state.range(0));
    Lmdb db(tags);
    const std::vector<std::string> all = all_names(tags);
    std::vector<std::string> keys;
    for (uint32_t i : uniform_indices(tags)) keys.push_back(all[i]);
    MDB_txn* txn = nullptr;
    mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn);
    mdb_txn_reset(txn);
    Rec out;
    size_t i = 0;
    for (auto _ : state) {
        const std::string& key = keys[i++ & (keys.size() - 1)];
        mdb_txn_renew(txn);
        MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
        if (mdb_get(txn, db.dbi, &k, &v) == 0) std::memcpy(&out, v.mv_data, sizeof out);
        mdb_txn_reset(txn);
        benchmark::DoNotOptimize(out);
    }
    mdb_txn_abort(txn);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Peer_LmdbUniform)->Arg(1000000);
BENCHMARK(BM_Search_Uniform)
    ->Args({1000000, 1024})
    ->Args({1000000, 4096})
    ->Args({1000000, 16384})
    ->Args({1000000, 32768})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search_ColdMissFullPool)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond);

void BM_Peer_SqliteSelect(benchmark::State& state) {
    const auto tags = static_cast<uint32_t>(state.range(0));
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE tags(name TEXT PRIMARY KEY, rec BLOB) WITHOUT ROWID", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tags VALUES(?, ?)", -1, &ins, nullptr);
    for (const std::string& n : all_names(tags)) {
        Rec r = record_of(n);
        sqlite3_bind_text(ins, 1, n.data(), static_cast<int>(n.size()), SQLITE_STATIC);
        sqlite3_bind_blob(ins, 2, &r, sizeof r, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "SELECT rec FROM tags WHERE name = ?", -1, &sel, nullptr);
    const std::vector<std::string> keys = working_set();
    Rec out;
    size_t i = 0;
    for (auto _ : state) {
        const std::string& key = keys[i++ & (kWorkingSet - 1)];
        sqlite3_bind_text(sel, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        if (sqlite3_step(sel) == SQLITE_ROW) std::memcpy(&out, sqlite3_column_blob(sel, 0), sizeof out);
        sqlite3_reset(sel);
        benchmark::DoNotOptimize(out);
    }
    sqlite3_finalize(sel);
    sqlite3_close(db);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Peer_SqliteSelect)->Arg(10000)->Arg(100000)->Arg(1000000);

}  // namespace

// ---- for callgrind ----------------------------------------------------------------------------

extern "C" __attribute__((noinline)) void kelt_probe_first_phase(_OdtTagPlant* plants, uint32_t n, uint8_t* rec) {
    for (uint32_t i = 0; i < n; ++i) search_copy(&plants[i & (kWorkingSet - 1)], rec);
}

extern "C" __attribute__((noinline)) void kelt_probe_element_names(_OdtTagPlant* plants, uint32_t n, uint8_t* rec) {
    for (uint32_t i = 0; i < n; ++i) search_copy(&plants[i & 15], rec);
}

// N searches of the sixteen element names of BM_Search_ElementName:
//     valgrind --tool=callgrind --toggle-collect=kelt_probe_element_names bench_search --kelt-child probe_element 10000
KELT_CHILD(probe_element) {
    const uint32_t n = args.empty() ? 10000 : static_cast<uint32_t>(std::stoul(args[0]));
    Published& p = published(10000);
    std::vector<_OdtTagPlant> plants = plants_of(element_names());
    uint8_t rec[OD_TAG_REC_SIZE];
    for (auto& tp : plants)
        if (!search_copy(&tp, rec)) return 1;
    kelt_probe_element_names(plants.data(), n, rec);
    KeltClose(od);
    p.db.reset();
    return 0;
}

// args: searches (100000), tags (10000), "table1" to search only names that their slot of
// table 1 answers (by default the working set, some of which lie in tables 2 and 3).
KELT_CHILD(probe) {
    const uint32_t n = args.empty() ? 100000 : static_cast<uint32_t>(std::stoul(args[0]));
    const uint32_t tags = args.size() > 1 ? static_cast<uint32_t>(std::stoul(args[1])) : 10000;
    Published& p = published(tags);
    std::vector<_OdtTagPlant> plants = p.plants;
    if (args.size() > 2 && args[2] == "table1") {
        std::vector<std::string> names;
        for (uint32_t i = 0; names.size() < kWorkingSet && i < tags; ++i) {
            std::string n = tag_name(i % kStations, 1 + i / kStations);
            if (in_table1(p, n)) names.push_back(n);
        }
        plants = plants_of(names);
    }
    uint8_t rec[OD_TAG_REC_SIZE];
    for (auto& tp : plants) search_copy(&tp, rec);
    const uint32_t hits0 = Od_Shm3Ptr->Stat[1];
    kelt_probe_first_phase(plants.data(), n, rec);
    const uint32_t hits = Od_Shm3Ptr->Stat[1] - hits0;
    std::printf("%u searches, %u answered in the first phase\n", n, hits);
    KeltClose(od);
    p.db.reset();
    return hits == n ? 0 : 1;
}
