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

// For each byte of the little-endian word `v`, 0x80 where the byte, taken as signed, is below
// `n` (0 < n <= 64): below n unsigned (top bits of the sum clear, exact for the lowest such byte,
// which is all that is asked of it) or 128 and above.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;
uint64_t signed_below(uint64_t v, uint32_t n) noexcept { return ((v - kOnes * n) & ~v & kHigh) | (v & kHigh); }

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

namespace {

// ---- the tag hashes over a 16-byte field, a word at a time ---------------------------------
//
// Both tag hashes are polynomials in 41 over the name's bytes: hash 1 folds them from the first
// (h = sum of c[i] * 41^(len-1-i)), hash 2 from the last (h = sum of c[i] * 41^i). For the bytes a
// name is made of (33..127) the terms of one 8-byte word are folded in three multiplications:
// pairs of bytes into 16-bit lanes, pairs of those into 32-bit lanes, then the two halves, with
// no lane overflowing into the next (127 * 42 < 2^16, 5334 * 1682 < 2^32). Every plain-name search
// hashes its name once or more, and a byte loop costs more than the rest of the slot look-up.

constexpr uint64_t kLanes8 = 0x00FF00FF00FF00FFull;
constexpr uint64_t kLanes16 = 0x0000FFFF0000FFFFull;
constexpr uint32_t kPow41_2 = 41u * 41u;
constexpr uint32_t kPow41_4 = kPow41_2 * kPow41_2;
constexpr uint32_t kPow41_8 = kPow41_4 * kPow41_4;  // wraps, as the hash does

// sum of b[i] * 41^(7-i) over the bytes of a little-endian word (b[0] the lowest byte).
inline uint32_t fold_forward(uint64_t w) noexcept {
    const uint64_t v1 = (w & kLanes8) * 41u + ((w >> 8) & kLanes8);
    const uint64_t v2 = (v1 & kLanes16) * kPow41_2 + ((v1 >> 16) & kLanes16);
    return static_cast<uint32_t>((v2 & 0xFFFFFFFFu) * kPow41_4 + (v2 >> 32));
}

// sum of b[i] * 41^i over the bytes of a little-endian word.
inline uint32_t fold_backward(uint64_t w) noexcept {
    const uint64_t v1 = (w & kLanes8) + ((w >> 8) & kLanes8) * 41u;
    const uint64_t v2 = (v1 & kLanes16) + ((v1 >> 16) & kLanes16) * kPow41_2;
    return static_cast<uint32_t>((v2 & 0xFFFFFFFFu) + (v2 >> 32) * kPow41_4);
}

// 41 is odd, so it has an inverse modulo 2^32 (Newton's iteration doubles the correct bits).
constexpr uint32_t inverse_mod_2_32(uint32_t a) {
    uint32_t x = a;  // right to 3 bits for any odd a
    for (int i = 0; i < 5; ++i) x *= 2u - a * x;
    return x;
}
constexpr uint32_t kInv41 = inverse_mod_2_32(41u);
static_assert(kInv41 * 41u == 1u);

// 41^-k modulo 2^32 for k = 0..16: a forward fold over the whole zero-filled field is the name's
// hash times 41^(16-len).
struct InversePowers {
    uint32_t v[17];
    constexpr InversePowers() : v{} {
        v[0] = 1;
        for (int k = 1; k <= 16; ++k) v[k] = v[k - 1] * kInv41;
    }
};
constexpr InversePowers kInvPow41;

// The bytes below byte `n` (0..8) of a word.
inline uint64_t low_bytes(int n) noexcept { return n >= 8 ? ~0ull : (1ull << (8 * n)) - 1; }

}  // namespace

uint32_t OdiTagHash1Raw(const char* field16) noexcept {
    // The name ends before its first byte of 32 or less (signed): below 33. Every byte before it
    // is 33..127.
    const int len = first_below(field16, 33);
    uint64_t w[2];
    std::memcpy(w, field16, sizeof w);
    const uint64_t w0 = w[0] & low_bytes(len);
    const uint64_t w1 = len > 8 ? w[1] & low_bytes(len - 8) : 0;
    const uint32_t whole = fold_forward(w0) * kPow41_8 + fold_forward(w1);
    return whole * kInvPow41.v[16 - len];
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
    const uint64_t tail0 = first >= 8 ? 0 : w[0] & ~low_bytes(first);
    const uint64_t tail1 = first >= 16 ? 0 : w[1] & ~low_bytes(first > 8 ? first - 8 : 0);
    if ((tail0 | tail1) != 0) return reduce(tag_hash2_bytes(field16, first), prime);
    return reduce(fold_backward(w[0]) + fold_backward(w[1]) * kPow41_8, prime);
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
