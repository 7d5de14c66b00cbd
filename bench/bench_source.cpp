// The plant source reader on inputs of many keys and columns: the repeat checks of object keys
// and CSV column names are linear, so reading time grows with the input, not with its square.
#include <benchmark/benchmark.h>

#include <string>

#include "csv_table.h"
#include "source.h"

namespace {

// A plant description whose top object holds `n` keys, the last repeating the first; the reader
// stops at the repeat, after checking every key against the ones before it.
void BM_JsonKeysOfOneObject(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::string plant = "{\n";
    for (int i = 0; i < n; ++i) plant += "\"k" + std::to_string(i) + "\": 0,\n";
    plant += "\"k0\": 1\n}\n";
    ks::MemoryFiles f;
    f.put("plant.json", plant);
    for (auto _ : state) {
        try {
            ks::load_source(f, "plant.json");
        } catch (const ks::SourceError& e) {
            benchmark::DoNotOptimize(e.problems().size());
        }
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_JsonKeysOfOneObject)->RangeMultiplier(2)->Range(12500, 200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// A tag table header of `n` columns.
void BM_CsvColumnsOfOneHeader(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::string header = "name,type,element";
    for (int i = 0; i < n; ++i) header += ",c" + std::to_string(i);
    header += "\n";
    for (auto _ : state) {
        ks::Problems problems;
        ks::CsvTable t = ks::parse_csv(header, "t.csv", problems);
        benchmark::DoNotOptimize(t.column("c1"));
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_CsvColumnsOfOneHeader)->RangeMultiplier(2)->Range(12500, 100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
