// The version the library reports. The build passes the package version (the project version
// of CMake); the headers carry the same version as KELT_VERSION, and the build stops when the
// two differ, so a release cannot ship headers and a library that disagree.
#include "frame.h"
#include "od_frame.h"

#ifndef KELT_PACKAGE_VERSION
#  error "KELT_PACKAGE_VERSION comes from the build (the CMake project version)"
#endif

namespace {

constexpr bool same(const char* a, const char* b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}
static_assert(same(KELT_VERSION, KELT_PACKAGE_VERSION),
              "KELT_VERSION in kelt_api.h must be the project version of CMakeLists.txt");

}  // namespace

OD_EXTERN_C OD_API const char* KeltVersion(void) {
    return od_frame([] { return KELT_PACKAGE_VERSION; });
}
