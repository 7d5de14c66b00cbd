// The product's clock: seconds since 1970 as a signed 32-bit number, the width the password
// file and the console record keep.
#include <ctime>

#include "zqc.h"

extern "C" ZQC_COMMON_API int32_t ZQCTime(int32_t* t) {
    int32_t now = static_cast<int32_t>(std::time(nullptr));
    if (t) *t = now;
    return now;
}
