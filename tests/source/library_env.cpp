// The library's code is linked into the test program, not loaded: attach it once, unopened,
// as the loader would, and detach it at the end.
#include <gtest/gtest.h>

#include "od_frame.h"

namespace {
class LibraryEnvironment : public testing::Environment {
public:
    void SetUp() override { OdiLibraryAttach(nullptr, false); }
    void TearDown() override { OdiLibraryDetach(); }
};
const auto* const kEnv = testing::AddGlobalTestEnvironment(new LibraryEnvironment);
}  // namespace
