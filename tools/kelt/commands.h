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

// Records `what` as the report's problem, with the library's last error as its detail, and
// returns the exit code 1.
int fail_with_last_error(Report& r, const std::string& what);
// As fail_with_last_error, but a name that names no tag says so ("no tag named X exists").
int fail_for_tag(Report& r, const std::string& tag, const std::string& what);
// Makes sure the database is open (the library opened itself at load; this retries and
// explains a failure: the configuration tried, the object prefix, what to do; exit code 3).
bool ensure_open(Report& r);

// A whole-number argument of a command, refused with a usage error naming `what` and the
// range [lo, hi] unless it is one (decimal, or 0x hexadecimal).
bool number_arg(Report& r, const std::string& text, const char* what, long lo, long hi, long* out);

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
