// Entry point of the benchmark programs: runs a registered child function when started with
// --kelt-child (the cross-process benchmarks start copies of themselves), the benchmarks
// otherwise.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace kt {
std::map<std::string, ChildMain>& child_table();
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--kelt-child") == 0) {
        auto& table = kt::child_table();
        auto it = table.find(argv[2]);
        if (it == table.end()) return 125;
        return it->second(std::vector<std::string>(argv + 3, argv + argc));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
