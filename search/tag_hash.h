// The tag hashes over a 16-byte name field a word at a time, shared by the hash functions and
// the tag search, which has the name's words in registers already.
#pragma once

#include <cstdint>

namespace od_hash {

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
inline uint64_t low_bytes_of(int n) noexcept { return n >= 8 ? ~0ull : (1ull << (8 * n)) - 1; }


// For each byte of the little-endian word `v`, 0x80 where the byte, taken as signed, is below
// `n` (0 < n <= 64): below n unsigned (top bits of the sum clear, exact for the lowest such byte,
// which is all that is asked of it) or 128 and above.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;
inline uint64_t signed_below(uint64_t v, uint32_t n) noexcept { return ((v - kOnes * n) & ~v & kHigh) | (v & kHigh); }

// The bytes of a word below its lowest flagged byte (`flags` as signed_below gives them): all
// of them when none is flagged.
inline uint64_t bytes_before(uint64_t flags) noexcept { return ((flags & (0 - flags)) >> 7) - 1; }

// Tag hash 1 before its reduction, of the name held in the words w0, w1 of a 16-byte field: the
// name ends before its first byte of 32 or less (signed), and every byte before it is 33..127.
inline uint32_t tag_hash1_words(uint64_t w0, uint64_t w1) noexcept {
    const uint64_t b0 = signed_below(w0, 33), b1 = signed_below(w1, 33);
    const uint64_t m0 = bytes_before(b0);
    const uint64_t m1 = b0 ? 0 : bytes_before(b1);
    const int len = b0 ? __builtin_ctzll(b0) / 8 : b1 ? 8 + __builtin_ctzll(b1) / 8 : 16;
    const uint32_t whole = fold_forward(w0 & m0) * kPow41_8 + fold_forward(w1 & m1);
    return whole * kInvPow41.v[16 - len];
}

}  // namespace od_hash
