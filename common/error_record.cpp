// The calling thread's last error record: what _ZQCSetError stores and ZQCGetError hands back.
// Recording must never fail, allocate or block: it runs on every failure path of the library.
#include <cstring>

#include "zqc.h"

namespace {

// One record per thread, so a failure in one thread never shows up as another thread's error.
thread_local _ZQCErrorInfo t_last_error;

}  // namespace

extern "C" ZQC_COMMON_API void _ZQCSetError(uint16_t module, const char* /*source*/, uint32_t line,
                                            uint32_t code, const char* text) {
    // The source module name has no field in the record; callers that need it log it.
    _ZQCErrorInfo& e = t_last_error;
    std::memset(&e, 0, sizeof e);
    e.Module = module;
    e.Code = code;
    e.Line = line;
    if (text) {
        // At most 63 characters, so the text is always terminated inside its 64 bytes.
        size_t n = 0;
        while (n < sizeof e.Text - 1 && text[n]) ++n;
        std::memcpy(e.Text, text, n);
    }
}

extern "C" ZQC_COMMON_API uint32_t ZQCGetError(_ZQCErrorInfo* info) {
    if (!info) return 87;  // ERROR_INVALID_PARAMETER
    *info = t_last_error;
    return 0;
}
