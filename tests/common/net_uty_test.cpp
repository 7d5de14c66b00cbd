// The reachability test: names of this machine answer, unknown names do not, and both are
// answers of a test that ran.
#include <gtest/gtest.h>

#include "platform.h"
#include "zqc.h"

namespace {

TEST(NetUty, AnswersForThisMachineAndNotForUnknownNames) {
    char self[256] = {};
    ASSERT_TRUE(plat::computer_name(self, sizeof self));
    struct Case {
        const char* name;
        int answered;
    };
    const Case kCases[] = {
        {"localhost", 1},
        {"LocalHost", 1},
        {"127.0.0.1", 1},
        {self, 1},
        {"kelt-no-such-host.invalid", 0},  // does not resolve
        {"bad name!", 0},                   // cannot be a host name at all
        {"", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int answered = 1;  // as the library presets it
        EXPECT_EQ(ZQCPing(c.name, &answered), 0u);
        EXPECT_EQ(answered, c.answered);
    }
}

TEST(NetUty, NullArgumentsFail) {
    int answered = 1;
    EXPECT_NE(ZQCPing(nullptr, &answered), 0u);
    EXPECT_NE(ZQCPing("localhost", nullptr), 0u);
}

}  // namespace
