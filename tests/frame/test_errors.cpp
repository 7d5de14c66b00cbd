// The frame: the error recorder, the not-found messages, the error-history ring, the calling
// frame's serialisation and the closed library's answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>
#include <stdexcept>

#include "od_frame.h"
#include "security.h"
#include "zqc.h"

namespace {

// Reads back the error recorded last. The structure is cleared first, so fields that ZQCGetError
// might not fill read as zero.
_ZQCErrorInfo last_error() {
    _ZQCErrorInfo e;
    std::memset(&e, 0, sizeof e);
    ZQCGetError(&e);
    return e;
}

// The message buffer has 32 bytes, 31 characters and the terminator. "<KELT> not found " takes 17
// of them, which leaves 14 for the name, so the alphabet stops at N. A prefix that is too long by
// itself is cut as well, and a null name counts as empty.
TEST(ErrMsg, CutsPrefixPlusNameAt31Characters) {
    struct Case {
        const char* prefix;
        const char* name;
        const char* want;
    };
    const Case cases[] = {
        {"<KELT> not found ", "SYCFG", "<KELT> not found SYCFG"},
        {"<KELT> not found ", "ABCDEFGHIJKLMNOPQRST", "<KELT> not found ABCDEFGHIJKLMN"},
        {"<KELT> StnName = ", "", "<KELT> StnName = "},
        {"<KELT> Tag: ", nullptr, "<KELT> Tag: "},
        {"0123456789012345678901234567890123456789", "X", "0123456789012345678901234567890"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        char buf[40];
        // The buffer is larger than the limit and filled with 'x', so a write past byte 31 shows
        // up.
        std::memset(buf, 'x', sizeof buf);
        OdiMakeErrMsg(buf, c.prefix, c.name);
        EXPECT_STREQ(buf, c.want);
        EXPECT_EQ(buf[32], 'x') << "wrote beyond the 32-byte buffer";
    }
}

TEST(Recorder, RecordsModuleFileLineCodeAndText) {
    // The recorded line must be that of the od_fail call, so the call has to stay on the very next
    // line; anything put between the two breaks the comparison.
    int line = __LINE__ + 1;
    EXPECT_EQ(od_fail(OD_ERR_STATION, "<KELT> StnNo == 0"), -1);
    _ZQCErrorInfo e = last_error();
    EXPECT_EQ(e.Module, OD_MODULE_ID);
    EXPECT_EQ(e.Code, OD_ERR_STATION);
    EXPECT_STREQ(e.Text, "<KELT> StnNo == 0");
    EXPECT_EQ(e.Line, static_cast<uint32_t>(line));
}

// The ring is a global that outlives each test, so it is cleared before every one and the first
// save lands in entry 0.
class ErrHist : public testing::Test {
protected:
    void SetUp() override { std::memset(&Od_ErrHist, 0, sizeof Od_ErrHist); }
    // Works in two steps: the error is first recorded as the last one, then OdiSaveErr copies that
    // record into the ring. The line number 9 given here is what arrives as the entry's Value.
    static void save(uint32_t code, const std::string& text) {
        _ZQCSetError(0x77, "test.cpp", 9, code, text.c_str());
        OdiSaveErr(const_cast<char*>("TFSTN01"));
    }
};

TEST_F(ErrHist, EntryHoldsCodeValueModuleAndFirst16Characters) {
    save(0x1234, "<KELT> _open failed for a long name");
    const _OdtErrHistEnt& e = Od_ErrHist.Ent[0];
    EXPECT_EQ(e.Code, 0x1234u);
    EXPECT_EQ(e.Module, 0x77);
    EXPECT_EQ(e.Value, 9u);
    EXPECT_EQ(std::string(e.Text, 16), "<KELT> _open fai");
    EXPECT_EQ(Od_ErrHist.Next, 1);
}

// Saves 1 to 112 fill entries 0 to 111. Save 113 goes back to entry 0 and replaces the oldest, so
// entry 1 still holds code 2 and Next is 1 again.
TEST_F(ErrHist, WrapsAfter112Entries) {
    for (uint32_t i = 1; i <= 113; ++i) save(i, "e" + std::to_string(i));
    EXPECT_EQ(Od_ErrHist.Ent[0].Code, 113u);
    EXPECT_EQ(Od_ErrHist.Ent[1].Code, 2u);
    EXPECT_EQ(Od_ErrHist.Ent[111].Code, 112u);
    EXPECT_EQ(Od_ErrHist.Next, 1);
}

// An index of 500 lies far outside the 112 entries. It must be reset before it is used, or the
// save would write beyond the ring.
TEST_F(ErrHist, CorruptIndexRestartsAtZero) {
    Od_ErrHist.Next = 500;
    save(42, "x");
    EXPECT_EQ(Od_ErrHist.Ent[0].Code, 42u);
    EXPECT_EQ(Od_ErrHist.Next, 1);
}

TEST(Frame, SerialisesConcurrentCallers) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                od_frame([&] {
                    // fetch_add returns the count before the increment, so anything but 0 means
                    // that another thread is inside the body. The yield gives the others a chance
                    // to get in while this one is there.
                    if (inside.fetch_add(1) != 0) overlap = true;
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                    return 0;
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap);
}

TEST(Frame, WaitsForAnotherHolderOfTheCriticalSection) {
    plat::cs_enter(od_cs());
    std::atomic<bool> ran{false};
    std::thread t([&] { od_frame([&] { return ran = true; }); });
    // Gives the thread time to reach the section. A thread that starts late cannot fail the test,
    // as ran is false then too.
    plat::sleep_ms(50);
    EXPECT_FALSE(ran);
    // The section must be left before the join, since the thread cannot end until it has entered.
    plat::cs_leave(od_cs());
    t.join();
    EXPECT_TRUE(ran);
}

TEST(ClosedLibrary, QueriesFailWithProjectError) {
    // The answers below hold only while no project is open, so the test stops here if one is.
    ASSERT_EQ(od->Flags & OD_PROJECT_OPEN, 0u);
    // An arbitrary value that shows whether the refused call wrote to its output.
    uintptr_t base = 7;
    EXPECT_EQ(OdShmData(od, "SYCFG", &base), nullptr);
    EXPECT_EQ(last_error().Code, OD_ERR_PROJECT);
    EXPECT_EQ(base, 7u);
    _OdtProjectInf inf;
    EXPECT_EQ(OdProject(od, &inf), -1);
    EXPECT_EQ(last_error().Code, OD_ERR_PROJECT);
    _OdtMultiProject mp;
    std::memset(&mp, 0x5A, sizeof mp);
    EXPECT_EQ(OdMultiProject(od, nullptr, &mp, &inf), -1);
    EXPECT_EQ(last_error().Code, OD_ERR_PROJECT) << last_error().Text;
    EXPECT_EQ(OdEnumMultiProject(od, 0, &mp, &inf), -1);
    EXPECT_EQ(last_error().Code, OD_ERR_PROJECT) << last_error().Text;
    EXPECT_EQ(mp.ProjectID[0], 0x5A) << "a refused query leaves the caller's record";
    EXPECT_EQ(OdClose(od), 0);
    EXPECT_EQ(KeltClose(od), 0) << "closing an unopened library does nothing";
}

// Covers a handle that is null from the start and one that is open; the caller's variable must be
// null afterwards in both cases, so it cannot be closed twice.
TEST(CloseHandle, NullsTheHandleInEveryCase) {
    void* h = nullptr;
    OdiCloseHandle(&h);
    EXPECT_EQ(h, nullptr);
    plat::Handle ev = plat::event_create(nullptr, true, false);
    ASSERT_NE(ev, 0u);
    h = reinterpret_cast<void*>(static_cast<uintptr_t>(ev));
    OdiCloseHandle(&h);
    EXPECT_EQ(h, nullptr);
}

// Nothing thrown inside the library reaches its C callers: the frame records the failure and
// returns the failure value of the function's type, with the section and the semaphore released.
TEST(Frame, AnExceptionOfTheBodyBecomesAFailureWithItsRecord) {
    // The mark replaces the last error before each throw, so the code read afterwards must come
    // from the frame.
    _ZQCSetError(1, "mark", 1, 0xDEADBEEF, "mark");
    EXPECT_EQ(od_frame([]() -> int { throw std::bad_alloc(); }), -1);
    EXPECT_EQ(last_error().Code, 8u);
    _ZQCSetError(1, "mark", 1, 0xDEADBEEF, "mark");
    // The failure value follows the return type: -1 for int, a null pointer here. The text of a
    // standard exception is kept behind the "<KELT> " prefix.
    EXPECT_EQ(od_frame<OdSem::System>([]() -> const char* { throw std::runtime_error("broken"); }), nullptr);
    EXPECT_EQ(last_error().Code, OD_ERR_PARAM);
    EXPECT_STREQ(last_error().Text, "<KELT> broken");
    _ZQCSetError(1, "mark", 1, 0xDEADBEEF, "mark");
    // A body without a result has no failure value to return, so the record is the only sign of
    // the failure.
    od_frame([] { throw 42; });
    EXPECT_EQ(last_error().Code, OD_ERR_PARAM);
    // od_guarded_as returns the value it is given, here 0, for functions where -1 would not mean
    // failure.
    EXPECT_EQ(od_guarded_as(0, []() -> int { throw std::bad_alloc(); }), 0);
    // The section was left: another thread enters it at once.
    std::atomic<bool> entered{false};
    // Another thread has to try, since the one that ran the bodies might be let in again even
    // while holding the section. If it were still held, the join would not return.
    std::thread t([&] {
        OdCsGuard cs;
        entered = true;
    });
    t.join();
    EXPECT_TRUE(entered);
}

// The file utilities with a missing path fail (0) with a record of their own, neither claiming
// success nor ending the process.
TEST(FileUtilities, AMissingPathFailsWithItsRecord) {
    // A path that is not expected to exist. It serves as the source in one case and as the
    // destination in another, so the null argument is what has to be refused.
    const std::string src = (std::filesystem::temp_directory_path() / "kelt_no_such_source").string();
    struct Case {
        const char* what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"OdiCreateDirectory(NULL)", [] { return OdiCreateDirectory(nullptr); }},
        {"OdiCopyFile(src, NULL)", [&] { return OdiCopyFile(src.c_str(), nullptr); }},
        {"OdiCopyFile(NULL, dst)", [&] { return OdiCopyFile(nullptr, src.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _ZQCSetError(1, "mark", 1, 0xDEADBEEF, "mark");
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(last_error().Code, OD_ERR_PARAM);
        // These utilities record their errors under a module number of their own, not the
        // OD_MODULE_ID that od_fail uses.
        EXPECT_EQ(last_error().Module, OD_VARP_MODULE_ID);
    }
}

// The address column of a dump near the top of the int range goes on as an unsigned count,
// without signed overflow (the sanitizer build checks the arithmetic).
TEST(MemDump, AddressesNearTheTopOfTheRangeContinue) {
    // 20 bytes make one full row of 16 and a second of 4. Starting at 0x7FFFFFF8, the second row
    // is at 0x80000008, just past the largest int.
    unsigned char data[20];
    for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>('a' + i);
    testing::internal::CaptureStdout();
    OdiMemDump(data, 0x7FFFFFF8, 20);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("7ffffff8 : "), std::string::npos) << out;
    EXPECT_NE(out.find("80000008 : "), std::string::npos) << out;
}

}  // namespace
