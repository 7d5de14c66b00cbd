// Slips on a command line, for "did you mean ...?": the nearest of a list of names, and the
// unknown command or option of a command line. kelt and ZQHVarp both use it (header only, so
// neither links the other).
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kelt {

// The nearest of `names` to `given` when it is near enough to be a slip of the fingers (a
// letter wrong, missing, extra or swapped; a third of the letters at most), or "".
inline std::string nearest(const std::string& given, const std::vector<std::string>& names) {
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    const std::string g = lower(given);
    // Edit distance with transpositions: "stauts" is one slip from "status".
    auto distance = [](const std::string& a, const std::string& b) {
        std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
        for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
        for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
        for (size_t i = 1; i <= a.size(); ++i)
            for (size_t j = 1; j <= b.size(); ++j) {
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        return d[a.size()][b.size()];
    };
    std::string best;
    size_t best_d = SIZE_MAX;
    for (const std::string& n : names) {
        const std::string c = lower(n);
        size_t d = distance(g, c);
        // A prefix of a longer name ("stat" for "stations") is a near miss too.
        if (g.size() >= 3 && c.compare(0, g.size(), g) == 0) d = std::min<size_t>(d, 1);
        if (d < best_d) {
            best_d = d;
            best = n;
        }
    }
    const size_t allowed = std::max<size_t>(1, std::min<size_t>(3, g.size() / 3));
    return best_d <= allowed ? best : std::string();
}

// The command of a command line: the first argument that is not an option (the programs' own
// options take no value), or null. `*unknown` gets a word that names no command.
inline CLI::App* command_of(CLI::App& app, int argc, char** argv, std::string* unknown) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        if (!a.empty() && a[0] == '-') continue;
        try {
            return app.get_subcommand(a);
        } catch (const CLI::OptionNotFound&) {
            *unknown = a;
            return nullptr;
        }
    }
    return nullptr;
}

// "unknown command X[; did you mean Y?]" when the command line names no command of `app`.
inline std::string unknown_command(CLI::App& app, int argc, char** argv) {
    std::string word;
    command_of(app, argc, argv, &word);
    if (word.empty()) return "";
    std::vector<std::string> names;
    for (const CLI::App* s : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(s->get_name());
    const std::string near = nearest(word, names);
    return "unknown command " + word + (near.empty() ? "" : "; did you mean " + near + "?");
}

// "unknown option --x[; did you mean --y?]" for the first option that neither the command nor
// the program has, or "".
inline std::string unknown_option(CLI::App& app, int argc, char** argv) {
    std::string word;
    const CLI::App* sub = command_of(app, argc, argv, &word);
    std::vector<std::string> names;
    for (const CLI::App* a : {static_cast<const CLI::App*>(&app), sub}) {
        if (!a) continue;
        for (const CLI::Option* o : a->get_options()) {
            for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
            for (const std::string& n : o->get_snames()) names.push_back("-" + n);
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") break;
        // Negative numbers are values, not options.
        if (a.size() < 2 || a[0] != '-' || (a[1] >= '0' && a[1] <= '9')) continue;
        a = a.substr(0, a.find('='));
        if (std::find(names.begin(), names.end(), a) != names.end()) continue;
        const std::string near = nearest(a, names);
        return "unknown option " + a + (near.empty() ? "" : "; did you mean " + near + "?");
    }
    return "";
}

}  // namespace kelt
