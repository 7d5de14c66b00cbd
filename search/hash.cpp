// The name hashes shared with the equalizer, and the prime search it sizes its tables with.
//
// Every detail here is part of the interface between the program that builds the hash tables
// and the library that probes them: characters are taken as signed bytes, sums wrap in 32 bits
// and the modulus is unsigned. Nothing here locks, allocates or records an error; a prime of 0
// (segment 3 not filled in yet) gives 0 instead of dividing by zero, and 0 is never a valid slot
// of the station and element tables, so such a look-up finds nothing.
#include <bit>
#include <cstring>

#include "search.h"
#include "tag_hash.h"

namespace {

uint32_t reduce(uint32_t h, uint32_t prime) noexcept { return prime ? h % prime : 0; }

// The forward walk of the station and tag hashes: at most `limit` characters, stopping before
// the first whose signed value is 32 or less (terminator, blank, control characters and every
// byte of 128 and above).
uint32_t forward_walk(const char* name, int limit) noexcept {
    uint32_t h = 0;
    if (!name) return 0;
    for (int i = 0; i < limit; ++i) {
        int32_t c = static_cast<signed char>(name[i]);
        if (c <= 32) break;
        h = h * 41u + static_cast<uint32_t>(c);
    }
    return h;
}

using od_hash::signed_below;

// Index (0..16) of the first byte of a 16-byte field whose signed value is below `n`; 16 if none.
int first_below(const char* field16, uint32_t n) noexcept {
    uint64_t w[2];
    std::memcpy(w, field16, sizeof w);
    for (int k = 0; k < 2; ++k) {
        const uint64_t f = signed_below(w[k], n);
        if (f) return 8 * k + std::countr_zero(f) / 8;
    }
    return 16;
}

}  // namespace

uint32_t OdiTagHash1Raw(const char* field16) noexcept {
    uint64_t w[2];
    std::memcpy(w, field16, sizeof w);
    return od_hash::tag_hash1_words(w[0], w[1]);
}

uint32_t OdiTagHash1Field(const char* field16, uint32_t prime) noexcept { return reduce(OdiTagHash1Raw(field16), prime); }

uint32_t OdiStnHash(const char* name, uint32_t prime) noexcept { return reduce(forward_walk(name, 8), prime); }

uint32_t OdiTagHash1(const char* name, uint32_t prime) noexcept { return reduce(forward_walk(name, 16), prime); }

namespace {

// The byte-by-byte form of tag hash 2, for fields with a control character or a byte of 128 and
// above before their zero fill.
uint32_t tag_hash2_bytes(const char* field16, int first) noexcept {
    uint32_t h = 0;
    for (int i = first < 16 ? first : 15; i >= 0; --i)
        h = h * 41u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(field16[i])));
    return h;
}

}  // namespace

uint32_t OdiTagHash2(const char* field16, uint32_t prime) noexcept {
    if (!field16) return 0;
    // From the last byte of the field to the first; a byte below 32 (a zero, a control
    // character, a byte of 128 or more) restarts the sum and then enters it itself, negative
    // ones as negative numbers. So only the last restart counts, at the field's first such
    // byte: the sum runs from there (or from the field's end, without one) to the first byte.
    const int first = first_below(field16, 32);
    uint64_t w[2];
    std::memcpy(w, field16, sizeof w);
    // A name zero-filled from its first byte below 32: every byte of the sum is 32..127 or zero.
    const uint64_t tail0 = first >= 8 ? 0 : w[0] & ~od_hash::low_bytes_of(first);
    const uint64_t tail1 = first >= 16 ? 0 : w[1] & ~od_hash::low_bytes_of(first > 8 ? first - 8 : 0);
    if ((tail0 | tail1) != 0) return reduce(tag_hash2_bytes(field16, first), prime);
    return reduce(od_hash::fold_backward(w[0]) + od_hash::fold_backward(w[1]) * od_hash::kPow41_8, prime);
}

uint32_t OdiElmHash(const char* name, uint32_t prime) noexcept {
    if (!name || (name[0] != '%' && name[0] != '.')) return 0;
    int32_t second = static_cast<signed char>(name[1]);
    uint32_t h = static_cast<uint32_t>(second) * 256u;
    // Types named with "Y" or "Z" are one letter long: what follows is already the number.
    // A name that ends after its first character has no third one to read.
    if (name[1] != 'Y' && name[1] != 'Z' && name[1] != '\0') h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name[2])));
    return reduce(h, prime);
}

uint32_t OdiBinHash(const void* elem8, uint32_t prime) noexcept {
    if (!elem8) return 0;
    // Read as four little-endian words, whatever the declaration of the record says about its
    // fields: the words are the interface.
    const auto* b = static_cast<const uint8_t*>(elem8);
    uint32_t sum = 0;
    for (int i = 0; i < 4; ++i) sum += static_cast<uint32_t>(b[2 * i]) | (static_cast<uint32_t>(b[2 * i + 1]) << 8);
    return reduce(sum, prime);
}

OD_EXTERN_C OD_API int OdiStnHashVal(const char* name) noexcept { return static_cast<int>(OdiStnHash(name, Od_PrimeStn)); }

OD_EXTERN_C OD_API int OdiElmHashVal(const char* name) noexcept { return static_cast<int>(OdiElmHash(name, Od_Prime[0])); }

OD_EXTERN_C OD_API int OdiTagHashVal1(const char* name) noexcept { return static_cast<int>(OdiTagHash1(name, Od_Prime[1])); }

OD_EXTERN_C OD_API int OdiTagHashVal2(const char* name) noexcept { return static_cast<int>(OdiTagHash2(name, Od_Prime[2])); }

OD_EXTERN_C OD_API int OdiTagHashVal3(const char* name) noexcept { return static_cast<int>(OdiTagHash1(name, Od_Prime[3])); }

OD_EXTERN_C OD_API int OdiBinHashVal(const _OdtBinElem* elem) noexcept { return static_cast<int>(OdiBinHash(elem, Od_PrimeBin)); }

OD_EXTERN_C OD_API int OdiGetPrime(int n) noexcept {
    if (n < 3) return n;
    // Trial division up to the square root finds the same numbers as division by every
    // integer below m, in far fewer steps for large n.
    for (int m = n;; --m) {
        bool prime = true;
        for (int64_t d = 2; d * d <= m; ++d) {
            if (m % d == 0) {
                prime = false;
                break;
            }
        }
        if (prime) return m;
    }
}
