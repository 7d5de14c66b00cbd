// The library's code linked into a benchmark program: attached once, unopened, at start.
#include "od_frame.h"

namespace {
struct Attach {
    Attach() { OdiLibraryAttach(nullptr, false); }
} const kAttach;
}  // namespace
