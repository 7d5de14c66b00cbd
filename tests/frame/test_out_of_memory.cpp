// An allocation that fails inside an exported function: the function returns its failure value
// with the "out of memory" record instead of letting std::bad_alloc unwind into its C caller
// (which would end the process). The program replaces the global operator new, so it is a test
// program of its own: armed, the next allocation of the calling thread throws, once.
#include <cstdlib>
#include <functional>
#include <new>

#include "display.h"
#include "frame_db.h"
#include "security.h"

namespace {

thread_local bool t_fail_next = false;

}  // namespace

// Out of line: inlined into a caller, the pairing of malloc and free is taken for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t n) {
    if (t_fail_next) {
        t_fail_next = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The no-throw form is freed by the same delete, so it comes from the same heap (a sanitizer's
// own allocator would otherwise see a mismatch).
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The POSIX configuration store and path translation work in std::string; the Windows build
// reads the registry and opens paths in fixed buffers, so there those calls allocate nothing.
#ifdef _WIN32
constexpr bool kPosix = false;
#else
constexpr bool kPosix = true;
#endif

using ft::DbTest;
using ft::last_error;

class OutOfMemoryTest : public DbTest {
protected:
    void SetUp() override {
        db_ = std::make_unique<kt::KeltDb>();
        ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
    }
    std::unique_ptr<kt::KeltDb> db_;
};

// Each of these allocates on its way (configuration strings, paths); the allocation that fails
// is the first one of the call. Afterwards the function works again: the failure left nothing
// half-done behind.
TEST_F(OutOfMemoryTest, AFailedAllocationIsAFailureWithItsRecord) {
    struct Case {
        const char* name;
        std::function<int()> call;
        int failure;
        bool allocates;  // on this build
    };
    char name[16] = {}, dir[260] = {}, key[16] = {};
    _OdtTagPlant tag{};
    std::strcpy(tag.TagName, "FIC100");
    _OdtWndParam param{};
    const Case cases[] = {
        {"OdiGetEnvPath", [] { return OdiGetEnvPath(); }, -1, kPosix},
        {"OdiGetEnvValue", [] { return OdiGetEnvValue(); }, -1, kPosix},
        {"OdiGetDbMachineName", [&] { return OdiGetDbMachineName(name, dir); }, -1, kPosix},
        {"OdiGetDigestKey", [&] { return OdiGetDigestKey(key); }, -1, kPosix},
        {"OdWndParam", [&] { return OdWndParam(od, &tag, &param); }, -1, kPosix},
        // The source path is built as a string on every build.
        {"OdiFetchPasswdFile", [&] { return OdiFetchPasswdFile(Od_DbPath) ? 1 : 0; }, 0, true},
    };
    for (const Case& c : cases) {
        if (!c.allocates) continue;
        SCOPED_TRACE(c.name);
        kt::mark_error();
        t_fail_next = true;
        const int armed = c.call();
        const bool allocated = !t_fail_next;
        t_fail_next = false;
        ASSERT_TRUE(allocated) << "the call no longer allocates: the case shows nothing";
        EXPECT_EQ(armed, c.failure);
        EXPECT_EQ(last_error().Code, 8u);
        EXPECT_STREQ(last_error().Text, "<KELT> out of memory");
        kt::mark_error();
        if (c.call() == c.failure) {
            EXPECT_NE(last_error().Code, 8u) << last_error().Text;
        }
    }
    // The configuration read again in full: the open database's directories and names are intact.
    EXPECT_EQ(OdiGetEnvPath(), 0) << last_error().Text;
    EXPECT_EQ(OdiGetEnvValue(), 0) << last_error().Text;
    EXPECT_NE(OdiGetIpcKey("SEM", 0), nullptr);
}

}  // namespace
