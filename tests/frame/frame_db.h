// Shared pieces of the frame tests that run against a published database.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "db_fixture.h"
#include "od_frame.h"
#include "support.h"
#include "zqc.h"

namespace ft {

using kt::last_error;
using kt::mark_error;

// Waits (polling, within the scaled time) until `done` holds, reading inside the critical
// section so the watcher is never caught half-way.
inline bool eventually(const std::function<bool()>& done, uint32_t ms = 10000) {
    uint64_t end = plat::tick_ms() + kt::scaled_ms(ms);
    for (;;) {
        if (od_frame([&] { return done(); })) return true;
        if (plat::tick_ms() > end) return false;
        plat::sleep_ms(5);
    }
}

// Replaces the value of `name` in the configuration file of `db`.
inline void set_ini_value(kt::KeltDb& db, const std::string& name, const std::string& value) {
    auto path = db.path("config/zq.ini");
    std::string text = kt::read_file(path);
    std::regex line("(^|\\n)" + name + " = [^\\n]*");
    ASSERT_TRUE(std::regex_search(text, line)) << name << " not in " << text;
    text = std::regex_replace(text, line, "$1" + name + " = " + value);
    kt::write_file(path, text);
}

inline std::string log_text(kt::KeltDb& db, const char* which) {
    return kt::read_file(db.path(std::string("log/") + which));
}

// A test with its own database; the library is closed after every test.
class DbTest : public testing::Test {
protected:
    void TearDown() override { KeltClose(od); }
};

}  // namespace ft
