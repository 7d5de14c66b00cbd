// Stations following a database machine: the time from the master's `ZQHVarp build` to every
// one of eight stations answering from the new build. Each station has its own top, object
// prefix, server and follower (checking the master every 50 ms) and a running reader that
// reports the project name it answers; an iteration rebuilds the master under the other
// project name and ends when all eight readers answer it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "frame.h"
#include "od_frame.h"
#include "platform.h"
#include "source.h"
#include "support.h"
#include "varp.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStations = 8;

int varp(std::vector<std::string> args) {
    args.insert(args.begin(), "ZQHVarp");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return kv::varp_main(static_cast<int>(args.size()), argv.data());
}

fs::path varp_program() { return fs::path(kt::self_path()).parent_path() / "ZQHVarp"; }

fs::path plant_named(const fs::path& dir, const std::string& name) {
    ks::MemoryFiles files = ks::sample_plant_files();
    std::string plant, why;
    files.read("plant.json", &plant, &why);
    const size_t at = plant.find("\"REFINERY\"");
    if (at != std::string::npos) plant.replace(at, 10, "\"" + name + "\"");
    files.put("plant.json", plant);
    for (const auto& [n, text] : files.all()) kt::write_file(dir / n, text);
    return dir / "plant.json";
}

// A reader of one station: writes the project name it answers to args[0] whenever it changes,
// until args[1] exists.
KELT_CHILD(report_project) {
    OdiLibraryAttach(nullptr, false);
    const uint64_t until = plat::tick_ms() + 60000;
    while (!OdOpen(nullptr, 15))
        if (plat::tick_ms() > until) return 2;
        else plat::sleep_ms(20);
    std::string last;
    std::error_code ec;
    while (!fs::exists(args.at(1), ec)) {
        _OdtProjectInf inf;
        std::memset(&inf, 0, sizeof inf);
        if (OdProject(od, &inf) == 0) {
            const std::string name(inf.Name, strnlen(inf.Name, sizeof inf.Name));
            if (name != last && plat::file_replace(args.at(0).c_str(), name.data(), name.size())) last = name;
        }
        plat::sleep_ms(2);
    }
    KeltClose(od);
    return 0;
}

std::string read_small(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? kt::read_file(p) : std::string();
}

void BM_BuildToAllStationsAnswering(benchmark::State& state) {
    kt::TempDir tmp;
    const fs::path master = tmp.path() / "share" / "master";
    const fs::path src[2] = {plant_named(tmp.path() / "src-a", "PLANTA"), plant_named(tmp.path() / "src-b", "PLANTB")};
    const fs::path stop = tmp.path() / "stop";
    if (varp({"build", src[0].string(), master.string()}) != kv::kExitOk) {
        state.SkipWithError("cannot build the master");
        return;
    }
    std::string prefix[kStations];
    std::unique_ptr<kt::Child> server[kStations], follower[kStations], reader[kStations];
    auto top = [&](int i) { return tmp.path() / ("station" + std::to_string(i)); };
    auto answer = [&](int i) { return tmp.path() / ("answer" + std::to_string(i)); };
    for (int i = 0; i < kStations; ++i) {
        prefix[i] = kt::unique_prefix();
        kt::ScopedEnv p("ZQ_IPC_PREFIX", prefix[i].c_str());
        kt::ScopedEnv t("ZQ_TOP", top(i).string().c_str());
        kt::ScopedEnv c("ZQ_CONFIG", nullptr);
        varp({"follow", "--once", master.string(), top(i).string()});
        server[i] = std::make_unique<kt::Child>(varp_program(), std::vector<std::string>{"serve", top(i).string()});
        follower[i] = std::make_unique<kt::Child>(
            varp_program(), std::vector<std::string>{"follow", master.string(), top(i).string(), "--interval", "0.05"});
        reader[i] = std::make_unique<kt::Child>("report_project", std::vector<std::string>{answer(i).string(), stop.string()});
    }
    auto all_answer = [&](const std::string& name, uint64_t limit_ms) {
        const uint64_t until = plat::tick_ms() + limit_ms;
        for (int i = 0; i < kStations; ++i)
            while (read_small(answer(i)) != name) {
                if (plat::tick_ms() > until) return false;
                plat::sleep_ms(1);
            }
        return true;
    };
    if (!all_answer("PLANTA", 60000)) state.SkipWithError("the stations did not start");
    int next = 1;
    uint64_t build_ms = 0;
    for (auto _ : state) {
        const uint64_t start = plat::tick_ms();
        if (varp({"build", src[next].string(), master.string()}) != kv::kExitOk) {
            state.SkipWithError("cannot rebuild the master");
            break;
        }
        build_ms += plat::tick_ms() - start;
        if (!all_answer(next ? "PLANTB" : "PLANTA", 60000)) {
            state.SkipWithError("not every station took the new build");
            break;
        }
        state.SetIterationTime(double(plat::tick_ms() - start) / 1000.0);
        next ^= 1;
    }
    // Of the time measured, how much the master's build itself took (the rest is the stations').
    state.counters["build_ms"] = benchmark::Counter(double(build_ms), benchmark::Counter::kAvgIterations);
    kt::write_file(stop, "stop");
    for (int i = 0; i < kStations; ++i) {
        reader[i]->wait(10000);
        follower[i]->wait(1);
        kt::ScopedEnv p("ZQ_IPC_PREFIX", prefix[i].c_str());
        varp({"remove"});
        server[i]->wait(10000);
    }
}
BENCHMARK(BM_BuildToAllStationsAnswering)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
