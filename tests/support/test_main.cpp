// Entry point of every test program: runs a registered child function when started with
// --kelt-child, the GoogleTest suite otherwise.
#include <gtest/gtest.h>

#include "support.h"

int main(int argc, char** argv) {
    int code = 0;
    if (kt::run_as_child(argc, argv, &code)) return code;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
