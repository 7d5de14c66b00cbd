// The two name comparisons of the security subsystem (names of users and groups without regard
// to case; plant, project and window names against the patterns of the access lists) and the
// diagnostic hex dump.
//
// OdiStrCmp reads [KELT] CmpRoutine once per process: every program of a station must compare
// the lists the same way for as long as it runs.
#include <cstdio>
#include <cstring>

#include "security_internal.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool blank_or_high(char c) { return static_cast<signed char>(c) <= 32; }

// The "CmpRoutine" value, read at the first comparison (0: not read yet).
uint32_t g_cmp_routine = 0;

uint32_t cmp_routine() {
    if (g_cmp_routine == 0) {
        uint32_t v = 1;
        ZQCGetCommonRegistryU32(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "KELT", "CmpRoutine", 1, &v);
        g_cmp_routine = v ? v : 0xFFFFFFFFu;  // 0 is a value too: any but 2 compares simply
    }
    return g_cmp_routine;
}

// One set "[...]" at p (just after "["): whether c is in it, and where the pattern goes on.
// A set not closed by "]", or a "-" right before "]" or at the end, never matches.
bool match_set(const char*& p, char c) {
    bool negate = *p == '!';
    if (negate) ++p;
    bool hit = false;
    char prev = 0;
    bool have_prev = false;
    for (;;) {
        char m = *p;
        if (m == '\0') return false;  // not closed
        if (m == ']') {
            ++p;
            break;
        }
        if (m == '-') {
            char hi = p[1];
            if (hi == ']' || hi == '\0' || !have_prev) return false;
            if (upper(c) >= upper(prev) && upper(c) <= upper(hi)) hit = true;
            p += 2;
            have_prev = false;
            continue;
        }
        if (upper(m) == upper(c)) hit = true;
        prev = m;
        have_prev = true;
        ++p;
    }
    return hit != negate;
}

// Pattern match of text t against pattern p, letters without regard to case.
bool match(const char* t, const char* p) {
    for (;;) {
        char m = *p;
        if (m == '\0') return *t == '\0';
        if (m == '*') {
            while (*p == '*') ++p;
            if (*p == '\0') return true;
            for (const char* s = t; ; ++s) {
                if (match(s, p)) return true;
                if (*s == '\0') return false;
            }
        }
        if (*t == '\0') return false;
        if (m == '?') {
            ++p;
        } else if (m == '#') {
            if (*t < '0' || *t > '9') return false;
            ++p;
        } else if (m == '[') {
            ++p;
            if (!match_set(p, *t)) return false;
        } else {
            if (upper(m) != upper(*t)) return false;
            ++p;
        }
        ++t;
    }
}

bool simple_match(const char* a, const char* b) {
    if (blank_or_high(a[0]) || blank_or_high(b[0])) return false;
    for (int i = 0;; ++i) {
        if (a[i] == '*' || b[i] == '*') return true;
        if (a[i] != b[i]) return false;
        if (a[i] == '\0') return true;
    }
}

}  // namespace

OD_EXTERN_C OD_API int OdiStrnCmp(const char* a, const char* b, int n) {
    if (!a || !b) return -1;
    if (blank_or_high(a[0]) || blank_or_high(b[0])) return -1;
    for (int i = 0; i < n; ++i) {
        if (a[i] == '\0' && b[i] == '\0') return 0;
        if (upper(a[i]) != upper(b[i])) return -1;
    }
    return 0;
}

OD_EXTERN_C OD_API int OdiStrCmp(const char* a, const char* b) {
    if (!a || !b) return -1;
    char ta[17] = {}, tb[17] = {};
    std::memcpy(ta, a, strnlen(a, 16));
    std::memcpy(tb, b, strnlen(b, 16));
    if (cmp_routine() == 2) return match(ta, tb) ? 0 : -1;
    return simple_match(ta, tb) ? 0 : -1;
}

OD_EXTERN_C OD_API void OdiMemDump(const unsigned char* data, int addr, int size) {
    if (!data || size <= 0) return;
    // Offsets and the printed address in 64 bits: a size near the top of int, or an address
    // near it, would overflow int arithmetic. The address column wraps as an unsigned value.
    const int64_t lines = (static_cast<int64_t>(size) + 15) / 16;
    for (int64_t line = 0; line < lines; ++line) {
        char out[128];
        int n = std::snprintf(out, sizeof out, "%8x : ",
                              static_cast<unsigned>(static_cast<uint64_t>(static_cast<uint32_t>(addr)) + 16 * line));
        char chars[17] = {};
        for (int i = 0; i < 16; ++i) {
            const int64_t at = 16 * line + i;
            if (at < size) {
                n += std::snprintf(out + n, sizeof out - n, "%02x", data[at]);
                chars[i] = data[at] >= 0x20 && data[at] <= 0x7E ? static_cast<char>(data[at]) : '.';
            } else {
                n += std::snprintf(out + n, sizeof out - n, "  ");
            }
            if (i % 2 == 1) out[n++] = ' ';
            if (i == 7 || i == 15) out[n++] = ' ';
            out[n] = '\0';
        }
        std::printf("%s    %s\n", out, chars);
    }
    std::fflush(stdout);
}
