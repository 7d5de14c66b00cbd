// The commands of kelt. Each subsystem's commands live in a file of their own and are added to
// the command line by one function; a command fills a Report and returns the exit code.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "report.h"

namespace kelt {

struct Cli {
    CLI::App& app;
    bool& as_json;
    int& exit_code;

    // Adds a subcommand whose action fills a report that is then printed.
    CLI::App* add(const std::string& name, const std::string& help, std::function<int(Report&)> action);
};

// Records the library's last error into the report and returns the exit code 1.
int fail_with_last_error(Report& r, const std::string& what);
// Makes sure the database is open (the library opened itself at load; this retries and
// explains a failure).
bool ensure_open(Report& r);

// Each commands_*.cpp file adds its commands through one registered function:
//     KELT_COMMANDS(add_station_commands) { cli.add("stations", ..., ...); }
using CommandAdder = void (*)(Cli& cli);
bool register_commands(CommandAdder adder);
void add_registered_commands(Cli& cli);

#define KELT_COMMANDS(fn)                                                   \
    static void fn(Cli& cli);                                               \
    static const bool fn##_registered = ::kelt::register_commands(fn);      \
    static void fn(Cli& cli)

}  // namespace kelt
