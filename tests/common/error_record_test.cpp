// The per-thread last error record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "zqc.h"

namespace {

// Reads the record of the thread that calls it, so it has to run on the thread whose record is
// wanted.
_ZQCErrorInfo last_error() {
    _ZQCErrorInfo info;
    std::memset(&info, 0x5A, sizeof info);  // every byte must be written
    EXPECT_EQ(ZQCGetError(&info), 0u);
    return info;
}

TEST(ErrorRecord, KeepsModuleCodeLineAndText) {
    // 63 characters are the most that Text keeps, with a NUL behind them. The 64th character "b"
    // is cut off, and of 200 only the first 63 remain.
    const std::string k63(63, 'a');
    struct Case {
        const char* name;
        std::string text;   // given
        const char* none;   // non-null: pass a null text instead
        std::string want;
    };
    const Case kCases[] = {
        {"short", "<KELT> OpenFileMapping(Shm1)", nullptr, "<KELT> OpenFileMapping(Shm1)"},
        {"63 characters", k63, nullptr, k63},
        {"64 characters", k63 + "b", nullptr, k63},
        {"200 characters", std::string(200, 'c'), nullptr, std::string(63, 'c')},
        {"empty", "", nullptr, ""},
        {"null", "", "null", ""},
    };
    // Goes up by one per case, so a record left over from the case before cannot pass.
    uint32_t code = 0x20100001;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        _ZQCSetError(0x101F, "errors.cpp", 321, code, c.none ? nullptr : c.text.c_str());
        _ZQCErrorInfo info = last_error();
        EXPECT_EQ(info.Module, 0x101F);
        EXPECT_EQ(info.Code, code);
        EXPECT_EQ(info.Line, 321u);
        EXPECT_EQ(info._r2[0], 0);
        EXPECT_EQ(info._r2[1], 0);
        EXPECT_EQ(std::string(info.Text), c.want);
        // The rest of the field has to be zero, not just the byte after the text; the 0x5A fill in
        // last_error would show through otherwise.
        for (size_t i = c.want.size(); i < sizeof info.Text; ++i) ASSERT_EQ(info.Text[i], '\0') << i;
        EXPECT_EQ(ZQHGetError(), code);
        ++code;
    }
}

TEST(ErrorRecord, BelongsToItsThread) {
    _ZQCSetError(0x101F, "main.cpp", 10, 111, "main thread");
    _ZQCErrorInfo in_thread{};
    _ZQCErrorInfo fresh_thread{};
    // Joined before the next thread starts, so the captured records are written one after the
    // other. This thread sets nothing and must not see the record 111 of the main thread.
    std::thread([&] { fresh_thread = last_error(); }).join();
    std::thread([&] {
        _ZQCSetError(0x1120, "other.cpp", 20, 222, "other thread");
        in_thread = last_error();
    }).join();

    EXPECT_EQ(fresh_thread.Code, 0u) << "a thread starts without a record";
    EXPECT_EQ(fresh_thread.Module, 0);
    EXPECT_EQ(fresh_thread.Text[0], '\0');
    EXPECT_EQ(in_thread.Code, 222u);
    EXPECT_STREQ(in_thread.Text, "other thread");
    // Read after the other thread has set 222, to show that the main thread's record was not
    // overwritten.
    _ZQCErrorInfo mine = last_error();
    EXPECT_EQ(mine.Code, 111u);
    EXPECT_EQ(mine.Line, 10u);
    EXPECT_STREQ(mine.Text, "main thread");
}

TEST(ErrorRecord, NullRecordIsRefused) { EXPECT_NE(ZQCGetError(nullptr), 0u); }

}  // namespace
