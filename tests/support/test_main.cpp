// Entry point of every test program: runs a registered child function when started with
// --kelt-child, the GoogleTest suite otherwise.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "support.h"

namespace kt {
std::map<std::string, ChildMain>& child_table();
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--kelt-child") == 0) {
        auto& table = kt::child_table();
        auto it = table.find(argv[2]);
        if (it == table.end()) {
            std::fprintf(stderr, "no child function %s\n", argv[2]);
            return 125;
        }
        std::vector<std::string> args(argv + 3, argv + argc);
        return it->second(args);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
