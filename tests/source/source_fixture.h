// A small, valid plant source held in memory, and the means to spoil one line of it: the source
// tests start from it, change exactly one line of the JSON or of a CSV table, and check the
// problem reported (file, line, field and message).
#pragma once

#include <string>
#include <vector>

#include "source.h"

namespace st {

// Line numbers are the comments' numbers; tests refer to them.
inline std::vector<std::string> plant_lines() {
    return {
        /* 1 */ "{",
        /* 2 */ "  \"format\": 1,",
        /* 3 */ "  \"projects\": [",
        /* 4 */ "    { \"id\": \"P1\", \"name\": \"MAIN\", \"current\": true,",
        /* 5 */ "      \"plants\": [ { \"name\": \"PL1\", \"number\": 1 } ], \"units\": [\"\", \"%\", \"m3/h\"] },",
        /* 6 */ "    { \"id\": \"P2\", \"name\": \"OTHER\", \"plants\": [ { \"name\": \"PL2\", \"number\": 7 } ] }",
        /* 7 */ "  ],",
        /* 8 */ "  \"my_station\": \"OPS\",",
        /* 9 */ "  \"element_types\": [",
        /* 10 */ "    { \"number\": 1, \"name\": \"Z\" },",
        /* 11 */ "    { \"number\": 3, \"name\": \"RC\" },",
        /* 12 */ "    { \"number\": 5, \"name\": \"WB\" },",
        /* 13 */ "    { \"number\": 11, \"name\": \"AN\" }",
        /* 14 */ "  ],",
        /* 15 */ "  \"display_types\": [ { \"number\": 11, \"name\": \"GR\", \"elements\": [\"W1\", \"W2\"] } ],",
        /* 16 */ "  \"stations\": [",
        /* 17 */ "    { \"name\": \"FCS1\", \"domain\": 1, \"station\": 1, \"areas\": [ { \"number\": 1, \"name\": \"A1\" } ],",
        /* 18 */ "      \"tags\": \"tags/fcs1.csv\", \"items\": [ { \"type\": \"WB\", \"layout\": \"paged\", \"pages\": 2 } ] },",
        /* 19 */ "    { \"name\": \"FCS2\", \"domain\": 1, \"station\": 2, \"project\": \"P2\", \"tags\": \"tags/fcs2.csv\" },",
        /* 20 */ "    { \"name\": \"OPS\", \"domain\": 1, \"station\": 64 }",
        /* 21 */ "  ]",
        /* 22 */ "}",
    };
}

inline std::vector<std::string> fcs1_lines() {
    return {
        /* 1 */ "name,type,element,plant,comment,unit,pv_dp,sh,sl",
        /* 2 */ "FIC100,RC,1,PL1,FEED FLOW,m3/h,1,250.5,0",
        /* 3 */ "FT100,Z,011101,,,,,,",
        /* 4 */ "SEQ1,WB,000102,,,,,,",
        /* 5 */ "ANN1,AN,00101,,,,,,",
    };
}

inline std::vector<std::string> fcs2_lines() {
    return {
        /* 1 */ "name,type,element,plant",
        /* 2 */ "FIC100,RC,1,PL2",
    };
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// The source with line `line` (1-based) of file `file` replaced by `text` (no change when
// `file` is empty).
inline ks::MemoryFiles source_with(const std::string& file = "", int line = 0, const std::string& text = "") {
    auto plant = plant_lines(), fcs1 = fcs1_lines(), fcs2 = fcs2_lines();
    auto patch = [&](std::vector<std::string>& lines) {
        if (line < 1) return;
        if (static_cast<size_t>(line) > lines.size()) lines.resize(line);
        lines[line - 1] = text;
    };
    if (file == "plant.json") patch(plant);
    if (file == "tags/fcs1.csv") patch(fcs1);
    if (file == "tags/fcs2.csv") patch(fcs2);
    ks::MemoryFiles f;
    f.put("plant.json", joined(plant));
    f.put("tags/fcs1.csv", joined(fcs1));
    f.put("tags/fcs2.csv", joined(fcs2));
    return f;
}

// The problems of a source, as "file:line: field: message" texts (empty when it loads).
inline std::vector<std::string> problems_of(const ks::SourceFiles& files, const std::string& main = "plant.json") {
    try {
        ks::load_source(files, main);
    } catch (const ks::SourceError& e) {
        std::vector<std::string> all;
        for (const ks::Problem& p : e.problems()) all.push_back(p.text());
        return all;
    }
    return {};
}

}  // namespace st
