// The hashes shared with the equalizer and the prime search, against worked values computed by
// hand. Each case runs through the exported function (prime from the library's globals) and
// through the builder's helper with the prime given, which must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "search.h"

namespace {

// Tag1 and Tag3 go through one helper formula but two exported functions, so a passing Tag1 case
// says nothing about the export behind Tag3.
enum class Fn { Stn, Elm, Tag1, Tag2, Tag3 };

constexpr uint32_t kBig = 4294967291u;  // the largest 32-bit prime: shows the value before reduction

struct Case {
    const char* what;
    Fn fn;
    std::string name;  // may hold any byte; Tag2 gets it as a zero-filled 16-byte field
    uint32_t prime;
    uint32_t want;
};

// Sets the library's primes for one call and restores them afterwards.
class PrimeScope {
public:
    // The old values must be saved before the loop overwrites them. Giving one prime to all of
    // these globals means a case need not say which of them its function reads.
    explicit PrimeScope(uint32_t p) {
        std::memcpy(saved_, Od_Prime, sizeof saved_);
        saved_stn_ = Od_PrimeStn;
        saved_bin_ = Od_PrimeBin;
        for (uint32_t& x : Od_Prime) x = p;
        Od_PrimeStn = Od_PrimeBin = p;
    }
    ~PrimeScope() {
        std::memcpy(Od_Prime, saved_, sizeof saved_);
        Od_PrimeStn = saved_stn_;
        Od_PrimeBin = saved_bin_;
    }

private:
    // The size of this array is also the length of both copies, so it has to span the whole of
    // Od_Prime: the constructor's loop overwrites every element of it.
    uint32_t saved_[4];
    uint32_t saved_stn_, saved_bin_;
};

uint32_t exported(Fn fn, const char* s) {
    switch (fn) {
    case Fn::Stn: return static_cast<uint32_t>(OdiStnHashVal(s));
    case Fn::Elm: return static_cast<uint32_t>(OdiElmHashVal(s));
    case Fn::Tag1: return static_cast<uint32_t>(OdiTagHashVal1(s));
    case Fn::Tag2: return static_cast<uint32_t>(OdiTagHashVal2(s));
    case Fn::Tag3: return static_cast<uint32_t>(OdiTagHashVal3(s));
    }
    return 0;
}

uint32_t helper(Fn fn, const char* s, uint32_t p) {
    switch (fn) {
    case Fn::Stn: return OdiStnHash(s, p);
    case Fn::Elm: return OdiElmHash(s, p);
    // Tags 1 and 3 differ only in the prime, which the caller passes here; the exported side needs
    // two functions because each takes its prime from a global.
    case Fn::Tag1:
    case Fn::Tag3: return OdiTagHash1(s, p);
    case Fn::Tag2: return OdiTagHash2(s, p);
    }
    return 0;
}

// Forward names multiply by 41 and add the next character: abc gives (97 * 41 + 98) * 41 + 99 =
// 167174, and 167174 % 97 = 43. Tag 2 starts at the other end: (99 * 41 + 98) * 41 + 97 = 170534.
// An element name takes its second character times 256 plus its third, so %AB gives 65 * 256 + 66
// = 16706.
TEST(NameHashes, WorkedValuesAndEdgeCases) {
    // In the tag 2 case with byte 0xC8, the d and c already walked are dropped and the sum
    // restarts at -56: (-56 * 41 + 98) * 41 + 97 = -90021, which is 4294877275 in 32 bits. That is
    // below kBig, so the reduction leaves it unchanged.
    const Case kCases[] = {
        {"abc, station", Fn::Stn, "abc", kBig, 167174},
        {"abc, tag 1", Fn::Tag1, "abc", kBig, 167174},
        {"abc, tag 3", Fn::Tag3, "abc", kBig, 167174},
        {"abc, tag 2 folds from the last character", Fn::Tag2, "abc", kBig, 170534},
        {"abc reduced, station", Fn::Stn, "abc", 97, 43},
        {"abc reduced, tag 2", Fn::Tag2, "abc", 101, 46},
        {"%AB", Fn::Elm, "%AB", kBig, 16706},
        {".AB starts like %AB", Fn::Elm, ".AB", kBig, 16706},
        {"%AB reduced", Fn::Elm, "%AB", 13, 1},
        {"%YA: the third character does not count after Y", Fn::Elm, "%YA", kBig, 22784},
        {"%Y1", Fn::Elm, "%Y1", kBig, 22784},
        {"%Y0102 like every %Y name", Fn::Elm, "%Y0102", kBig, 22784},
        {"%ZQ: nor after Z", Fn::Elm, "%ZQ", kBig, 90 * 256},
        {"AB is no element name", Fn::Elm, "AB", 7, 0},
        {"a lone percent sign", Fn::Elm, "%", kBig, 0},
        {"empty, station", Fn::Stn, "", 97, 0},
        {"empty, element", Fn::Elm, "", 97, 0},
        {"empty, tag 1", Fn::Tag1, "", 97, 0},
        {"empty, tag 2", Fn::Tag2, "", 97, 0},
        {"empty, tag 3", Fn::Tag3, "", 97, 0},
        {"a blank ends the forward walk, station", Fn::Stn, "abc def", kBig, 167174},
        {"a blank ends the forward walk, tag 1", Fn::Tag1, "abc def", kBig, 167174},
        {"a control character ends it", Fn::Tag3, std::string("abc\x01xyz"), kBig, 167174},
        {"8 capitals wrap in 32 bits", Fn::Stn, "ABCDEFGH", kBig, 1102907076},
        {"a station name counts 8 characters", Fn::Stn, "ABCDEFGHIJ", kBig, 1102907076},
        {"a tag name counts 16 characters", Fn::Tag1, "ABCDEFGHIJKLMNOPQRST", kBig, 3570184648u},
        {"16 capitals, tag 2", Fn::Tag2, "ABCDEFGHIJKLMNOP", kBig, 3312728584u},
        {"a byte of 128 or more stops the forward walk", Fn::Tag1, std::string("ab\xC8" "cd"), kBig, 97 * 41 + 98},
        {"tag 2 restarts at it and adds it as negative", Fn::Tag2, std::string("ab\xC8" "cd"), kBig, 4294877275u},
        {"FIC100, tag 1", Fn::Tag1, "FIC100", kBig, 4025949419u},
        {"FIC100, tag 2", Fn::Tag2, "FIC100", kBig, 1405259699},
        {"a blank inside enters tag 2", Fn::Tag2, "A B", kBig, 112323},
        {"prime 0, station", Fn::Stn, "abc", 0, 0},
        {"prime 0, element", Fn::Elm, "%AB", 0, 0},
        {"prime 0, tag 1", Fn::Tag1, "abc", 0, 0},
        {"prime 0, tag 2", Fn::Tag2, "abc", 0, 0},
        {"prime 0, tag 3", Fn::Tag3, "abc", 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Sixteen bytes of name and one that stays zero, so a full 16-character name is still
        // terminated. Shorter names leave zeros behind them, which the walk from the end has to
        // pass over.
        char field[17] = {};
        std::memcpy(field, c.name.data(), std::min<size_t>(16, c.name.size()));
        // The forward hashes take the name as given (up to its terminator); tag 2 the field.
        std::string longname = c.name;
        const char* arg = c.fn == Fn::Tag2 ? field : longname.c_str();
        // Built anew in each round, so the globals are back to their old values before the next
        // case, also when an expectation fails.
        PrimeScope primes(c.prime);
        EXPECT_EQ(exported(c.fn, arg), c.want);
        EXPECT_EQ(helper(c.fn, arg, c.prime), c.want);
    }
}

TEST(NameHashes, BinaryElementIdentity) {
    struct BinCase {
        const char* what;
        // The bytes are read as little-endian 16-bit words: 2, 20 is 0x1402 = 5122. The first case
        // sums to 258 + 3 + 5122 + 7 = 5390, and 5390 % 97 = 55.
        uint8_t bytes[8];
        uint32_t prime;
        uint32_t want;
    };
    const BinCase kCases[] = {
        // StnNo 0x0102, AreaNo 3, E1 2, E2 20, ElemNo 7: the four words 0x0102, 3, 0x1402, 7.
        {"four words summed", {0x02, 0x01, 3, 0, 2, 20, 7, 0}, kBig, 0x0102 + 3 + 0x1402 + 7},
        {"reduced", {0x02, 0x01, 3, 0, 2, 20, 7, 0}, 97, (0x0102 + 3 + 0x1402 + 7) % 97},
        {"words are zero-extended, no overflow", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kBig, 4 * 65535},
        {"prime 0", {0x02, 0x01, 3, 0, 2, 20, 7, 0}, 0, 0},
    };
    for (const BinCase& c : kCases) {
        SCOPED_TRACE(c.what);
        // The exported function takes the record and the helper takes raw bytes; copying the same
        // eight bytes into the record gives both the same input.
        _OdtBinElem e;
        std::memcpy(&e, c.bytes, 8);
        PrimeScope primes(c.prime);
        EXPECT_EQ(static_cast<uint32_t>(OdiBinHashVal(&e)), c.want);
        EXPECT_EQ(OdiBinHash(c.bytes, c.prime), c.want);
    }
}

TEST(NameHashes, LargestPrimeNotAbove) {
    // A prime is returned as it is and other numbers from 4 up go down to the next prime, as 98 to
    // 97. The cases below 2 hold no prime to find and come back unchanged, negative numbers
    // included.
    const struct {
        int n, want;
    } kCases[] = {
        {100, 97}, {97, 97}, {98, 97}, {4, 3}, {3, 3}, {5, 5}, {6, 5},
        {2, 2}, {1, 1}, {0, 0}, {-7, -7}, {1000, 997}, {7920, 7919}, {65536, 65521},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(OdiGetPrime(c.n), c.want);
    }
}

}  // namespace
