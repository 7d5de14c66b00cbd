// A private product top directory per test: ZQ_TOP points at a new temporary directory and
// ZQ_CONFIG is unset, so the configuration file is <top>/config/zq.ini unless a test says
// otherwise, and the logs land in <top>/log.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support.h"

class ZqTopTest : public ::testing::Test {
protected:
    std::string top() const { return top_.str(); }
    std::filesystem::path top_path() const { return top_.path(); }
    void write_config(const std::string& text) const { kt::write_file(top_.path() / "config" / "zq.ini", text); }
    // `path` + `sub` joined with the separator `path` itself uses, as the stand-ins join.
    static std::string joined(const std::string& path, const std::string& sub) {
        size_t last = path.find_last_of("/\\");
        char sep = last == std::string::npos ? '/' : path[last];
        return path + sep + sub;
    }

private:
    kt::TempDir top_;
    kt::ScopedEnv env_top_{"ZQ_TOP", top_.str().c_str()};
    kt::ScopedEnv env_config_{"ZQ_CONFIG", nullptr};
};
