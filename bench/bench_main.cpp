// Entry point of the benchmark programs: runs a registered child function when started with
// --kelt-child (the cross-process benchmarks start copies of themselves), the benchmarks
// otherwise.
#include <benchmark/benchmark.h>

#include "support.h"

int main(int argc, char** argv) {
    int code = 0;
    if (kt::run_as_child(argc, argv, &code)) return code;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
