// The contract suite of the OS layer (platform.h). The same tests run natively against the POSIX
// backend and under wine against the Win32 backend, so they use nothing but platform.h and the
// test support; the few cases where the systems differ on purpose (platform.h says which) check
// plat::backend_name() at run time.
//
// Every test runs under its own ZQ_IPC_PREFIX, so the suite can run in parallel with itself, and
// removes the named objects it made. Cross-process cases start this program again as a child
// (KELT_CHILD) and meet it through named events.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "shared/host_names.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using plat::Handle;
using plat::kWaitObject0;
using plat::kWaitTimeout;

// Every later branch on the backend goes through this comparison. Any name other than "posix"
// takes the Windows branch, which holds because PlatformBackend.NamesItself accepts "posix" and
// "win32" and nothing else.
bool posix_backend() { return std::strcmp(plat::backend_name(), "posix") == 0; }

// Long enough for anything that should happen; short for a wait that must time out.
uint32_t long_ms() { return kt::scaled_ms(10000); }
// Tests that expect a timeout spend this whole time on each passing run, so it has to stay far
// below long_ms(). Both go through the same scaling, so they keep their ratio of 200 to 1 before
// rounding.
uint32_t short_ms() { return kt::scaled_ms(50); }

// Closes a handle at the end of its scope.
class Owned {
public:
    // Zero means "no handle", which is also what a failed create or open returns. A failed call
    // can therefore be wrapped directly: the object tests as false and its destructor closes
    // nothing.
    explicit Owned(Handle h = 0) : h_(h) {}
    // Two copies would close the same handle number twice, and the second close could hit an
    // unrelated handle that has since been given the same number.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }
    // Closes what is held before taking over the new handle; without an argument it leaves the
    // object empty. Do not pass the handle already held: it would be closed and then kept as if it
    // were still open.
    void reset(Handle h = 0) {
        if (h_) plat::close_handle(h_);
        h_ = h;
    }
    Handle get() const { return h_; }
    // The conversion lets an Owned be passed straight to the plat functions and be tested as in
    // ASSERT_TRUE(a && b). Ownership stays here, so whoever receives the value must not close it.
    operator Handle() const { return h_; }

private:
    Handle h_;
};

// Unmaps a view at the end of its scope.
class View {
public:
    // The base is kept as bytes so that tests can index the view directly. Null, the result of a
    // failed mapping_view, gives an empty View that unmaps nothing.
    explicit View(void* base = nullptr) : base_(static_cast<unsigned char*>(base)) {}
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ~View() {
        if (base_) plat::mapping_unview(base_);
    }
    unsigned char* get() const { return base_; }
    // Hands the address to the caller and makes the destructor do nothing. A test that unmaps by
    // hand needs this, or the same address would be unmapped again at the end of the scope.
    unsigned char* release() {
        unsigned char* b = base_;
        base_ = nullptr;
        return b;
    }

private:
    unsigned char* base_;
};

// Runs `f` on a thread of the layer; the handle is the thread's.
uint32_t run_function(void* arg) {
    // Takes ownership of the function object allocated by start_thread, so it is deleted on this
    // thread once the call has returned, together with whatever it captured.
    std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
    (*f)();
    return 0;
}

// Carries a C++ callable through the plain function pointer and void pointer that thread_start
// takes. Lambdas passed here mostly capture locals by reference, so the caller must wait for the
// thread before those locals go out of scope.
Handle start_thread(std::function<void()> f, uint32_t* thread_id = nullptr) {
    auto* p = new std::function<void()>(std::move(f));
    Handle h = plat::thread_start(run_function, p, thread_id);
    // When the start fails, run_function does not run and cannot free the object, so it is freed
    // here. After a successful start the thread owns it and may already have deleted it, so it
    // must not be touched.
    if (!h) delete p;
    return h;
}

// Each test's own object prefix; the named objects it used are removed at its end.
class Plat : public ::testing::Test {
protected:
    // Sets the prefix variable before the test body makes its first object. Otherwise names would
    // land under whatever prefix the surrounding environment has, and parallel runs would meet in
    // the same objects.
    Plat() : prefix_(kt::unique_prefix()), env_("ZQ_IPC_PREFIX", prefix_.c_str()) {}
    ~Plat() override {
        // The kind of object behind a name is not recorded, so all four removals are tried and
        // their results ignored. This body runs before env_ is destroyed, so the names still
        // resolve under this test's prefix. Locals of the test body, and so its handles, are gone
        // by then.
        for (const std::string& n : names_) {
            plat::mapping_remove(n.c_str());
            plat::semaphore_remove(n.c_str());
            plat::mutex_remove(n.c_str());
            plat::event_remove(n.c_str());
        }
    }
    // A name (without the prefix, which the layer adds) to remove at the end of the test; the
    // pointer stays valid for the whole test.
    const char* name(const std::string& base) {
        // The name is registered before the object is made, so the clean-up also covers a test
        // that leaves early through a failed ASSERT, and objects that a child process makes under
        // a name it was given.
        names_.push_back(base);
        return names_.back().c_str();
    }

    const std::string prefix_;

private:
    // Must stay declared after prefix_, because members are initialised in declaration order and
    // this constructor reads prefix_.c_str(). For the same reason it is destroyed first.
    kt::ScopedEnv env_;
    // A growing vector would move its strings, and a short string usually keeps its characters
    // inside the object, so pointers handed out earlier would dangle. push_back on a deque leaves
    // existing elements where they are.
    std::deque<std::string> names_;  // deque: the pointers name() gave out stay valid
};

// ---- children ----------------------------------------------------------------------------------

// Child exit codes: 0 is success, each failing step has its own number.
enum ChildCode { kOk = 0, kOpenFailed = 2, kWaitFailedCode = 3, kWrongResult = 4, kSetFailed = 5 };

// Waits until the parent sets the named event `name` (a manual-reset one of the test's).
bool wait_named(const std::string& name) {
    Owned e(plat::event_open(name.c_str()));
    return e && plat::wait_one(e, long_ms()) == kWaitObject0;
}

// Gives false both when the event cannot be opened and when it cannot be set. The handle is closed
// on return, which is fine because the parent holds its own handle to the same event.
bool set_named(const std::string& name) {
    Owned e(plat::event_open(name.c_str()));
    return e && plat::event_set(e);
}

// args: semaphore, held event, go event. Takes the semaphore, says so, holds it until told.
KELT_CHILD(child_hold_semaphore) {
    Owned sem(plat::semaphore_open(args[0].c_str()));
    if (!sem) return kOpenFailed;
    // The event in args[1] is set after this wait has succeeded, so a parent that sees it knows
    // that the count is down to 0 and its own wait must time out.
    if (plat::wait_one(sem, long_ms()) != kWaitObject0) return kWaitFailedCode;
    if (!set_named(args[1])) return kSetFailed;
    // The result is kept instead of returned at once, so that the semaphore is given back even
    // when the go event does not come. The missing signal is then reported through the exit code.
    const bool told = wait_named(args[2]);
    if (!plat::semaphore_release(sem)) return kSetFailed;
    return told ? kOk : kWaitFailedCode;
}

// args: mutex, "held" or "free". Checks that the mutex is held by another process, or takes it.
KELT_CHILD(child_probe_mutex) {
    Owned m(plat::mutex_open(args[0].c_str()));
    if (!m) return kOpenFailed;
    // In "held" mode a timeout is the success: the parent owns the mutex for as long as this child
    // runs. The short wait keeps the passing case quick.
    if (args[1] == "held") return plat::wait_one(m, short_ms()) == kWaitTimeout ? kOk : kWrongResult;
    // In "free" mode the mutex is taken and given back before the exit, so the parent can take it
    // again afterwards.
    if (plat::wait_one(m, long_ms()) != kWaitObject0) return kWaitFailedCode;
    return plat::mutex_release(m) ? kOk : kSetFailed;
}

// args: event, ready event. Says it is ready, then waits for the event.
KELT_CHILD(child_wait_event) {
    // The event is opened before the ready signal. From then on the parent may set it at any
    // moment, even before the wait below begins, because the set state remains until a wait or a
    // reset clears it.
    Owned e(plat::event_open(args[0].c_str()));
    if (!e) return kOpenFailed;
    if (!set_named(args[1])) return kSetFailed;
    return plat::wait_one(e, long_ms()) == kWaitObject0 ? kOk : kWaitFailedCode;
}

// args: event, ready event[, first]. The library's watcher: waits for a private stop event (or
// the named event `first`, which nobody sets) and the named event, and must be woken by the
// second.
KELT_CHILD(child_watch_event) {
    // Without a third argument the null name gives a private event. With one the event is created
    // here, not opened, so the parent supplies just the name and removes it later.
    Owned stop(plat::event_create(args.size() > 2 ? args[2].c_str() : nullptr, false, false));
    Owned e(plat::event_open(args[0].c_str()));
    if (!stop || !e) return kOpenFailed;
    if (!set_named(args[1])) return kSetFailed;
    // The order matters: the expected result is index 1. A return of kWaitObject0 would mean that
    // the wait was woken for the first event, which stays clear, and it counts as a failure.
    const Handle both[] = {stop, e};
    return plat::wait_any(both, 2, long_ms()) == kWaitObject0 + 1 ? kOk : kWaitFailedCode;
}

// args: event. Sets and resets it at once, as the first process to handle a reload does.
KELT_CHILD(child_pulse_event) {
    Owned e(plat::event_open(args[0].c_str()));
    if (!e) return kOpenFailed;
    // There is no wait between the two calls, so once this child has exited the event's state is
    // clear again. Whether a handle that was already open still notices the set is what the parent
    // checks.
    return plat::event_set(e) && plat::event_reset(e) ? kOk : kSetFailed;
}

constexpr uint32_t kMapSize = 8192;
// Wraps at 256: pattern(0) is 1, pattern(1) is 8, pattern(36) is 253 and pattern(37) is 260 - 256
// = 4. Neighbouring bytes differ and none of the first 256 values repeats, so shifted or missing
// data shows up.
unsigned char pattern(uint32_t i) { return static_cast<unsigned char>(i * 7 + 1); }

// args: mapping, ready event, done event. Creates and fills the mapping, keeps it until told,
// then checks the byte the parent wrote.
KELT_CHILD(child_fill_mapping) {
    Owned m(plat::mapping_create(args[0].c_str(), kMapSize));
    if (!m) return kOpenFailed;
    View v(plat::mapping_view(m));
    if (!v.get()) return kOpenFailed;
    // The whole mapping is filled before the ready event is set, so the parent cannot read a
    // half-written pattern.
    for (uint32_t i = 0; i < kMapSize; ++i) v.get()[i] = pattern(i);
    if (!set_named(args[1])) return kSetFailed;
    // The handle and the view stay open during this wait. A Windows mapping disappears with its
    // last reference, so leaving earlier could take the object away before the parent has opened
    // it.
    if (!wait_named(args[2])) return kWaitFailedCode;
    // pattern(100) is 701 mod 256 = 189, which is 0xBD, so 0xAB can be there only through the
    // parent's write.
    return v.get()[100] == 0xAB ? kOk : kWrongResult;
}

// ---- backend, names, environment, errors -------------------------------------------------------

// First, so that the first line of the suite's output says which backend is under test.
TEST(PlatformBackend, NamesItself) {
    std::printf("OS-layer backend: %s\n", plat::backend_name());
    ::testing::Test::RecordProperty("backend", plat::backend_name());
    const std::string b = plat::backend_name();
    // posix_backend() relies on this: a third name would silently be tested against the Windows
    // expectations.
    EXPECT_TRUE(b == "posix" || b == "win32") << b;
}

TEST_F(Plat, ObjectNamesCarryThePrefix) {
    struct Case {
        const char* name;
        const char* posix;  // the name part as POSIX spells it
    };
    // A POSIX object name has one leading slash and no others, so both kinds of slash become "_"
    // there. Windows keeps the name as given, since "Global\" selects a namespace.
    const Case kCases[] = {
        {"ZQHOdSys.sem", "ZQHOdSys.sem"},
        {"Global\\ZQHKeltEqlz.evt", "Global_ZQHKeltEqlz.evt"},
        {"a/b\\c/", "a_b_c_"},
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // With a prefix "p_", the second case becomes "/p_Global_ZQHKeltEqlz.evt" on POSIX and
        // "p_Global\ZQHKeltEqlz.evt" on Windows. The leading slash goes before the prefix, not
        // between prefix and name.
        const std::string want = posix_backend() ? "/" + prefix_ + c.posix : prefix_ + c.name;
        EXPECT_EQ(plat::object_name(c.name), want);
    }
}

TEST_F(Plat, ObjectNamesFollowThePrefixOfTheMoment) {
    {
        // A null value unsets the variable, so this covers a process that runs without any prefix.
        kt::ScopedEnv none("ZQ_IPC_PREFIX", nullptr);
        EXPECT_EQ(plat::object_name("x"), posix_backend() ? "/x" : "x");
    }
    {
        kt::ScopedEnv other("ZQ_IPC_PREFIX", "other_");
        EXPECT_EQ(plat::object_name("x"), posix_backend() ? "/other_x" : "other_x");
    }
    // Both inner scopes have ended, so the fixture's prefix is in force again. An object_name()
    // that remembered the first or the latest prefix it saw would fail in one of these three
    // checks.
    EXPECT_EQ(plat::object_name("x"), (posix_backend() ? "/" : "") + prefix_ + "x");
}

TEST_F(Plat, EnvironmentWithFallback) {
    // The unique prefix is part of the variable's name, so the test cannot meet a variable that
    // the environment already has.
    const std::string var = prefix_ + "VAR";
    struct Case {
        const char* value;  // null: unset
        const char* fallback;
        const char* want;
    };
    const Case kCases[] = {
        {"set value", "fallback", "set value"},
        {nullptr, "fallback", "fallback"},
        {nullptr, "", ""},
        {"C:\\ZQ", "", "C:\\ZQ"},
    };
    for (const Case& c : kCases) {
        // Traced by the wanted text because value can be null, which must not be printed as a C
        // string.
        SCOPED_TRACE(c.want);
        kt::ScopedEnv e(var.c_str(), c.value);
        EXPECT_EQ(plat::env(var.c_str(), c.fallback), c.want);
    }
    EXPECT_EQ(plat::env(var.c_str()), "");
}

TEST_F(Plat, NativePaths) {
    struct Case {
        const char* top;  // ZQ_TOP, null: unset
        const char* in;
        const char* posix;
    };
    // With ZQ_TOP "/top/zq", the two leading backslashes of "\\host\share" become "/top/zq/net/"
    // and the remaining ones become slashes. A trailing slash on the top directory is not doubled,
    // an unset one falls back to /var/opt/zq, and a single leading backslash does not make a share
    // path.
    const Case kCases[] = {
        {"/top/zq", "C:\\ZQ\\config\\zq.ini", "C:/ZQ/config/zq.ini"},
        {"/top/zq", "\\\\host\\share\\db\\SYPSW.odb", "/top/zq/net/host/share/db/SYPSW.odb"},
        {"/top/zq/", "\\\\host\\share", "/top/zq/net/host/share"},
        {nullptr, "\\\\plant1\\zq\\f", "/var/opt/zq/net/plant1/zq/f"},
        {"/top/zq", "/already/posix", "/already/posix"},
        {"/top/zq", "rel\\dir/mixed", "rel/dir/mixed"},
        {"/top/zq", "\\single", "/single"},
        {"/top/zq", "", ""},
        // A share path must not climb out of net/ through a "." or ".." part.
        {"/top/zq", "\\\\..\\..\\etc\\passwd", "/top/zq/net/%invalid%/%invalid%/etc/passwd"},
        {"/top/zq", "\\\\host\\.\\x", "/top/zq/net/host/%invalid%/x"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.in);
        kt::ScopedEnv top("ZQ_TOP", c.top);
        // The Win32 backend must hand the path back unchanged, so there each case checks its own
        // input.
        EXPECT_EQ(plat::native_path(c.in), posix_backend() ? c.posix : c.in);
    }
}

TEST(PlatformErrors, LastErrorIsPerThreadAndKeepsWhatWasSet) {
    // The last value is no named code of the layer; it shows that a number is stored as it is,
    // without being mapped to a known error.
    const uint32_t kCodes[] = {0, plat::kErrFileNotFound, plat::kErrTooManyPosts, 0x12345678u};
    for (uint32_t code : kCodes) {
        plat::set_last_error(code);
        EXPECT_EQ(plat::last_error(), code);
    }
    // Set before the thread is started and checked after it has been waited for. A successful
    // thread_start and wait_one must therefore leave the caller's last error alone too.
    plat::set_last_error(plat::kErrAccessDenied);
    // Starts at 1 so that the 0 expected below can only have been stored by the thread, whose own
    // last error starts out clear.
    uint32_t seen_by_thread = 1;
    Owned t(start_thread([&] {
        seen_by_thread = plat::last_error();
        plat::set_last_error(plat::kErrDiskFull);
    }));
    ASSERT_TRUE(t);
    ASSERT_EQ(plat::wait_one(t, long_ms()), kWaitObject0);
    EXPECT_EQ(seen_by_thread, 0u);
    EXPECT_EQ(plat::last_error(), plat::kErrAccessDenied);
}

// ---- named objects of every kind ---------------------------------------------------------------

struct NamedKind {
    const char* label;
    Handle (*create)(const char*);
    Handle (*open)(const char*);
};
const NamedKind kKinds[] = {
    {"mapping", [](const char* n) { return plat::mapping_create(n, 4096); }, plat::mapping_open},
    {"semaphore", [](const char* n) { return plat::semaphore_create(n, 1, 1); }, plat::semaphore_open},
    {"mutex", [](const char* n) { return plat::mutex_create(n); }, plat::mutex_open},
    {"event", [](const char* n) { return plat::event_create(n, true, false); }, plat::event_open},
};

TEST_F(Plat, OpeningAMissingObjectFailsWithFileNotFound) {
    for (const NamedKind& k : kKinds) {
        SCOPED_TRACE(k.label);
        // Cleared first, so that the code checked below must come from this open and not from an
        // earlier kind in the loop.
        plat::set_last_error(0);
        EXPECT_EQ(k.open(name(k.label)), 0u);
        EXPECT_EQ(plat::last_error(), plat::kErrFileNotFound);
    }
}

TEST_F(Plat, CreatingAnExistingObjectOpensItWithAlreadyExists) {
    for (const NamedKind& k : kKinds) {
        SCOPED_TRACE(k.label);
        const char* n = name(k.label);  // one name per kind: Windows has one namespace for all
        // A stale value that a fresh create has to overwrite with 0. Callers tell "made" from
        // "already there" by the last error alone, because both return a valid handle.
        plat::set_last_error(999);
        Owned first(k.create(n));
        ASSERT_TRUE(first);
        EXPECT_EQ(plat::last_error(), 0u);
        Owned second(k.create(n));
        ASSERT_TRUE(second);
        EXPECT_EQ(plat::last_error(), plat::kErrAlreadyExists);
        // Each create gives a handle of its own, even for the same object, so each needs its own
        // close. Owned relies on that.
        EXPECT_NE(first.get(), second.get());
        Owned opened(k.open(n));
        EXPECT_TRUE(opened);
    }
}

TEST_F(Plat, ClosingUnknownHandlesFails) {
    // Zero and a large number that no create in this test has returned stand for handles nobody
    // owns.
    const Handle kBad[] = {0, 0x7FFFFFF0u};
    for (Handle h : kBad) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(plat::close_handle(h));
        // An invalid handle must be reported as a failure and not as a timeout, although the wait
        // time is 0.
        EXPECT_EQ(plat::wait_one(h, 0), plat::kWaitFailed);
        EXPECT_FALSE(plat::event_set(h));
        EXPECT_FALSE(plat::semaphore_release(h));
    }
    Owned e(plat::event_create(nullptr, true, false));
    // reset() clears the Owned, so the number is saved first. Nothing may be created between the
    // reset and the second close, because the number could then belong to a new handle and the
    // close would succeed.
    const Handle raw = e.get();
    e.reset();
    EXPECT_FALSE(plat::close_handle(raw));
}

// ---- semaphores --------------------------------------------------------------------------------

TEST_F(Plat, SemaphoreReleasedWhenNotHeldFailsWithTooManyPosts) {
    const char* n = name("ZQHOdSys.sem");
    Owned created(plat::semaphore_create(n, 1, 1));
    ASSERT_TRUE(created);
    Owned opened(plat::semaphore_open(n));
    ASSERT_TRUE(opened);
    // Both handles lead to one count, so each is used in turn to release and take while the other
    // looks on. A pass ends with the count back at 1, which gives the second pass the same start.
    for (Handle h : {created.get(), opened.get()}) {
        SCOPED_TRACE(h == created ? "created handle" : "opened handle");
        plat::set_last_error(0);
        // The count is already at its maximum of 1, so the release is refused. The failure must
        // leave the count at 1, which the two waits below confirm: one gets through and the other
        // times out.
        EXPECT_FALSE(plat::semaphore_release(h));
        EXPECT_EQ(plat::last_error(), plat::kErrTooManyPosts);
        ASSERT_EQ(plat::wait_one(h, 0), kWaitObject0);
        EXPECT_EQ(plat::wait_one(h == created ? opened : created, 0), kWaitTimeout) << "binary: one holder";
        EXPECT_TRUE(plat::semaphore_release(h));
        EXPECT_FALSE(plat::semaphore_release(h));
        EXPECT_EQ(plat::last_error(), plat::kErrTooManyPosts);
    }
}

TEST_F(Plat, SemaphoreCountsUpToItsMaximum) {
    struct Case {
        int32_t initial;
        int32_t maximum;
    };
    const Case kCases[] = {{0, 1}, {1, 1}, {0, 3}, {2, 3}, {3, 3}};
    int i = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
        // The running number gives each case a new object. Reusing a name would open the earlier
        // semaphore and keep its counts instead of the ones passed here.
        Owned s(plat::semaphore_create(name("count" + std::to_string(i++)), c.initial, c.maximum));
        ASSERT_TRUE(s);
        // For 2/3 one release brings the count to 3 and the next one fails. After that three waits
        // succeed and a fourth times out, so the refused release has added nothing.
        for (int32_t k = c.initial; k < c.maximum; ++k) EXPECT_TRUE(plat::semaphore_release(s));
        EXPECT_FALSE(plat::semaphore_release(s));
        EXPECT_EQ(plat::last_error(), plat::kErrTooManyPosts);
        for (int32_t k = 0; k < c.maximum; ++k) EXPECT_EQ(plat::wait_one(s, 0), kWaitObject0);
        EXPECT_EQ(plat::wait_one(s, short_ms()), kWaitTimeout);
    }
}

// Releases that race on a binary semaphore's count of 0: exactly one of them posts, however they
// interleave (a check of the count apart from the post would let two through now and then, and
// a second holder in).
TEST_F(Plat, RacingReleasesOfABinarySemaphorePostOnce) {
    Owned s(plat::semaphore_create(name("race.sem"), 0, 1));
    ASSERT_TRUE(s);
    constexpr int kThreads = 4;
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> started{0}, posted{0};
        std::vector<std::unique_ptr<Owned>> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.push_back(std::make_unique<Owned>(start_thread([&] {
                started.fetch_add(1);
                while (started.load() < kThreads) {
                }
                if (plat::semaphore_release(s)) posted.fetch_add(1);
            })));
        for (auto& t : threads) ASSERT_EQ(plat::wait_one(t->get(), long_ms()), kWaitObject0);
        ASSERT_EQ(posted.load(), 1) << "round " << round;
        ASSERT_EQ(plat::wait_one(s, 0), kWaitObject0);
        ASSERT_EQ(plat::wait_one(s, 0), kWaitTimeout) << "round " << round << ": a count of 2";
    }
}

TEST_F(Plat, SemaphoreCreateRejectsBadCounts) {
    struct Case {
        int32_t initial;
        int32_t maximum;
    };
    // A maximum must be at least 1 and the initial count must lie between 0 and the maximum. {0,
    // 0} and {1, -1} break the first rule, {2, 1} and {-1, 1} the second.
    const Case kCases[] = {{0, 0}, {2, 1}, {-1, 1}, {1, -1}};
    int i = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
        EXPECT_EQ(plat::semaphore_create(name("bad" + std::to_string(i++)), c.initial, c.maximum), 0u);
        EXPECT_EQ(plat::last_error(), plat::kErrInvalidParameter);
    }
}

TEST_F(Plat, SemaphoreHeldByAnotherProcessTimesOutUntilReleased) {
    const char* sem = name("ZQHOdHash.sem");
    const char* held = name("held.evt");
    const char* go = name("go.evt");
    Owned s(plat::semaphore_create(sem, 1, 1));
    Owned held_e(plat::event_create(held, true, false));
    Owned go_e(plat::event_create(go, true, false));
    ASSERT_TRUE(s && held_e && go_e);
    // All three objects exist before the child starts, because the child opens them and fails on a
    // missing one.
    kt::Child child("child_hold_semaphore", {sem, held, go});
    // From here on the child is known to hold the semaphore. Without this meeting point the wait
    // below could take it first and the test would race.
    ASSERT_EQ(plat::wait_one(held_e, long_ms()), kWaitObject0);
    EXPECT_EQ(plat::wait_one(s, short_ms()), kWaitTimeout);
    EXPECT_EQ(plat::last_error(), plat::kErrWaitTimeout);
    ASSERT_TRUE(plat::event_set(go_e));
    // Nothing of this process is told of the child's release: wait_any must find it itself.
    Owned never(plat::event_create(nullptr, true, false));
    // The first event is never set, so index 1 is the one right answer.
    const Handle objects[] = {never, s};
    EXPECT_EQ(plat::wait_any(objects, 2, long_ms()), kWaitObject0 + 1);
    EXPECT_EQ(child.wait(long_ms()), kOk);
    // The release succeeds only because wait_any has really taken the semaphore; had it merely
    // reported it, the count would still be at its maximum and the release would be refused.
    EXPECT_TRUE(plat::semaphore_release(s));
}

TEST_F(Plat, SemaphoreWaitIsWokenByAReleaseOfAnotherThread) {
    Owned s(plat::semaphore_create(name("wake.sem"), 0, 1));
    ASSERT_TRUE(s);
    // Starts at a value that is not success. The thread writes it, and it is read after the wait
    // for the thread's end.
    std::atomic<uint32_t> result{1};
    Owned waiter(start_thread([&] { result = plat::wait_one(s, long_ms()); }));
    ASSERT_TRUE(waiter);
    // Gives the waiter time to fall asleep, so that the release normally has to wake it. If the
    // thread is slower, the count stays at 1 and its wait succeeds all the same.
    plat::sleep_ms(20);
    EXPECT_TRUE(plat::semaphore_release(s));
    ASSERT_EQ(plat::wait_one(waiter, long_ms()), kWaitObject0);
    EXPECT_EQ(result.load(), kWaitObject0);
}

// Threads hand one binary semaphore round as the station's processes do, holding it a moment
// each time: nobody is ever inside with another, no release is lost (a lost one leaves a waiter
// asleep with the count there, and its wait fails), and the count ends as it began.
TEST_F(Plat, SemaphoreHandedRoundByManyWaitersKeepsOneHolderAndLosesNoRelease) {
    Owned s(plat::semaphore_create(name("round.sem"), 1, 1));
    ASSERT_TRUE(s);
    constexpr int kThreads = 6;
    const int rounds = kt::under_wine() ? 300 : 3000;
    std::atomic<int> inside{0}, overlaps{0}, failures{0};
    std::vector<Handle> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(start_thread([&, t] {
            for (int i = 0; i < rounds; ++i) {
                if (plat::wait_one(s, long_ms()) != kWaitObject0) {
                    ++failures;
                    return;
                }
                if (inside.fetch_add(1) != 0) ++overlaps;
                if ((i + t) % 64 == 0) plat::sleep_ms(0);  // now and then a holder that sleeps
                inside.fetch_sub(1);
                if (!plat::semaphore_release(s)) ++failures;
            }
        }));
        ASSERT_TRUE(threads.back());
    }
    for (Handle h : threads) {
        EXPECT_EQ(plat::wait_one(h, kt::scaled_ms(120000)), kWaitObject0);
        plat::close_handle(h);
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(plat::wait_one(s, 0), kWaitObject0) << "the count is back";
    EXPECT_EQ(plat::wait_one(s, 0), kWaitTimeout) << "and only one";
    EXPECT_TRUE(plat::semaphore_release(s));
}

// A flagged wait ends, as timed out, once its flag is raised, even without a time limit; the
// semaphore stays as it was.
TEST_F(Plat, FlaggedSemaphoreWaitEndsWhenItsFlagIsRaised) {
    Owned s(plat::semaphore_create(name("flag.sem"), 0, 1));
    ASSERT_TRUE(s);
    std::atomic<uint32_t> flag{0};
    std::atomic<uint32_t> result{1};
    Owned waiter(start_thread([&] { result = plat::semaphore_wait_unless(s, plat::kInfinite, &flag); }));
    ASSERT_TRUE(waiter);
    plat::sleep_ms(20);  // most often asleep by now; looking still, it sees the flag as well
    flag = 1;
    plat::semaphore_wake_flag_waiters();
    ASSERT_EQ(plat::wait_one(waiter, long_ms()), kWaitObject0) << "the flagged wait went on";
    EXPECT_EQ(result.load(), kWaitTimeout);
    EXPECT_TRUE(plat::semaphore_release(s)) << "the count was not taken";
    EXPECT_EQ(plat::semaphore_wait_unless(s, 0, &flag), kWaitObject0) << "a free count is taken whatever the flag";
}

// ---- mutexes -----------------------------------------------------------------------------------

TEST_F(Plat, MutexIsRecursiveForItsOwner) {
    const char* n = name("ZQHOdShmMngTbl.mtx");
    Owned m(plat::mutex_create(n));
    Owned other_handle(plat::mutex_open(n));
    ASSERT_TRUE(m && other_handle);
    // Ownership belongs to the mutex, not to the handle it was taken through.
    const Handle order[] = {m, other_handle, m};
    // Three waits by the same thread raise the depth to 3, and it takes three releases to free the
    // mutex. The fourth release, below, finds no owner and fails with kErrNotOwner.
    for (Handle h : order) EXPECT_EQ(plat::wait_one(h, 0), kWaitObject0);
    for (Handle h : order) EXPECT_TRUE(plat::mutex_release(h));
    plat::set_last_error(0);
    EXPECT_FALSE(plat::mutex_release(m));
    EXPECT_EQ(plat::last_error(), plat::kErrNotOwner);
}

TEST_F(Plat, MutexIsReleasedByItsOwnerOnly) {
    Owned m(plat::mutex_create(name("ZQHOdPasswd.mtx")));
    ASSERT_TRUE(m);
    ASSERT_EQ(plat::wait_one(m, 0), kWaitObject0);
    // These start with the opposite of what is expected, so a thread that stored nothing would be
    // noticed.
    bool released = true;
    uint32_t release_error = 0, wait_result = 0;
    Owned t(start_thread([&] {
        released = plat::mutex_release(m);
        release_error = plat::last_error();
        // The main thread holds the mutex for the thread's whole life, so this must time out. It
        // also shows that the refused release did not free the mutex.
        wait_result = plat::wait_one(m, short_ms());
    }));
    ASSERT_TRUE(t);
    ASSERT_EQ(plat::wait_one(t, long_ms()), kWaitObject0);
    EXPECT_FALSE(released);
    EXPECT_EQ(release_error, plat::kErrNotOwner);
    EXPECT_EQ(wait_result, kWaitTimeout);
    // The owner can still release, so the other thread's attempt has not taken the ownership away.
    EXPECT_TRUE(plat::mutex_release(m));

    uint32_t after_release = 1;
    bool released_by_new_owner = false;
    Owned t2(start_thread([&] {
        after_release = plat::wait_one(m, long_ms());
        // Released inside the same thread that took it, because ownership belongs to a thread: the
        // main thread could not give it back.
        released_by_new_owner = plat::mutex_release(m);
    }));
    ASSERT_TRUE(t2);
    ASSERT_EQ(plat::wait_one(t2, long_ms()), kWaitObject0);
    EXPECT_EQ(after_release, kWaitObject0);
    EXPECT_TRUE(released_by_new_owner);
}

TEST_F(Plat, MutexExcludesOtherProcesses) {
    const char* n = name("cross.mtx");
    Owned m(plat::mutex_create(n));
    ASSERT_TRUE(m);
    ASSERT_EQ(plat::wait_one(m, 0), kWaitObject0);
    // run_child returns after the child has ended, so the mutex is held here during the whole
    // probe.
    EXPECT_EQ(kt::run_child("child_probe_mutex", {n, "held"}, long_ms()), kOk);
    ASSERT_TRUE(plat::mutex_release(m));
    EXPECT_EQ(kt::run_child("child_probe_mutex", {n, "free"}, long_ms()), kOk);
    // Succeeds without waiting only if the child has given the mutex back before it exited.
    EXPECT_EQ(plat::wait_one(m, 0), kWaitObject0);
    EXPECT_TRUE(plat::mutex_release(m));
}

// ---- events ------------------------------------------------------------------------------------

TEST_F(Plat, EventResetModes) {
    // Steps: 'w' a wait of 0 ms that must succeed, 't' one that must time out, 's' set, 'r' reset.
    // (No set and reset without a wait between: there the systems differ, see the test of a
    // set and reset made by another process.)
    struct Case {
        bool manual;
        bool initially_set;
        const char* steps;
    };
    // In "tswwrt" a manual-reset event starts clear, lets two waits through after one set and
    // times out again after the reset. In "sswt" the auto-reset event is set twice but lets a
    // single wait through: sets do not add up.
    const Case kCases[] = {
        {true, true, "wwwrt"},
        {true, false, "tswwrt"},
        {false, true, "wt"},
        {false, false, "tswtsrt"},
        {true, false, "sswwrt"},
        {false, false, "sswt"},
    };
    int i = 0;
    for (bool named : {false, true}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << (named ? "named " : "unnamed ") << (c.manual ? "manual " : "auto ")
                                            << (c.initially_set ? "set " : "clear ") << c.steps);
            // The number grows only in the named pass, which is enough to give each case its own
            // event. A shared name would open the previous case's event with its mode and state.
            const char* n = named ? name("mode" + std::to_string(i++)) : nullptr;
            Owned e(plat::event_create(n, c.manual, c.initially_set));
            ASSERT_TRUE(e);
            for (const char* s = c.steps; *s; ++s) {
                // Adds the position within steps to a failure message, since the same letter
                // occurs several times.
                SCOPED_TRACE(s - c.steps);
                switch (*s) {
                    case 'w': EXPECT_EQ(plat::wait_one(e, 0), kWaitObject0); break;
                    case 't': EXPECT_EQ(plat::wait_one(e, 0), kWaitTimeout); break;
                    case 's': EXPECT_TRUE(plat::event_set(e)); break;
                    case 'r': EXPECT_TRUE(plat::event_reset(e)); break;
                }
            }
        }
    }
}

TEST_F(Plat, UnnamedEventsAreIndependent) {
    Owned a(plat::event_create(nullptr, true, false));
    Owned b(plat::event_create("", true, false));
    ASSERT_TRUE(a && b);
    // Two creates under one real name would give the same event, so setting one would show in the
    // other. Unnamed ones must stay apart.
    ASSERT_TRUE(plat::event_set(a));
    EXPECT_EQ(plat::wait_one(b, 0), kWaitTimeout);
    EXPECT_EQ(plat::wait_one(a, 0), kWaitObject0);
}

TEST_F(Plat, EventSetWakesWaitingThreads) {
    struct Case {
        bool manual;
        int waiters;
        int want_woken;  // an auto-reset event lets one waiter through per set
    };
    const Case kCases[] = {{true, 1, 1}, {true, 3, 3}, {false, 1, 1}, {false, 3, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << (c.manual ? "manual " : "auto ") << c.waiters);
        Owned e(plat::event_create(nullptr, c.manual, false));
        ASSERT_TRUE(e);
        // The losers of an auto-reset event wait long enough to have been waiting at the set.
        const uint32_t wait = c.want_woken == c.waiters ? long_ms() : kt::scaled_ms(300);
        std::atomic<int> woken{0}, timed_out{0};
        // Owned can be neither copied nor moved, so the vector holds pointers to be able to grow.
        std::vector<std::unique_ptr<Owned>> threads;
        for (int k = 0; k < c.waiters; ++k) {
            threads.push_back(std::make_unique<Owned>(start_thread([&] {
                const uint32_t r = plat::wait_one(e, wait);
                if (r == kWaitObject0) ++woken;
                if (r == kWaitTimeout) ++timed_out;
            })));
            ASSERT_TRUE(*threads.back());
        }
        plat::sleep_ms(20);
        // One set for all the waiters. On the auto-reset event it is used up by the first waiter
        // let through.
        ASSERT_TRUE(plat::event_set(e));
        // The threads use e, wait and the counters by reference, so all of them must have ended
        // before this round's locals go away and before the counters are read.
        for (auto& t : threads) ASSERT_EQ(plat::wait_one(*t, long_ms()), kWaitObject0);
        EXPECT_EQ(woken.load(), c.want_woken);
        // Together the two counts must add up to the number of waiters: for three on an auto-reset
        // event, 1 woken and 2 timed out. A wait that failed would be in neither and break the
        // sum.
        EXPECT_EQ(timed_out.load(), c.waiters - c.want_woken);
    }
}

TEST_F(Plat, EventSetInOneProcessWakesAWaiterInAnother) {
    struct Case {
        const char* child;
        bool manual;
        bool named_first;  // child_watch_event: its first event is named too
    };
    const Case kCases[] = {
        {"child_wait_event", true, false},
        {"child_wait_event", false, false},
        {"child_watch_event", true, false},
        {"child_watch_event", true, true},
    };
    int i = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.child << (c.manual ? " manual" : " auto") << (c.named_first ? " named first" : ""));
        const char* ev = name("ZQHKeltEqlz" + std::to_string(i) + ".evt");
        const char* ready = name("ready" + std::to_string(i) + ".evt");
        std::vector<std::string> args = {ev, ready};
        // The child sees the third argument through args.size() and creates that event itself.
        // Passing it through name() here makes the fixture remove it.
        if (c.named_first) args.push_back(name("first" + std::to_string(i) + ".evt"));
        ++i;
        Owned e(plat::event_create(ev, c.manual, false));
        Owned ready_e(plat::event_create(ready, true, false));
        ASSERT_TRUE(e && ready_e);
        kt::Child child(c.child, args);
        // Once ready is set the child has its handle to the event open, so the set below cannot
        // come before the open.
        ASSERT_EQ(plat::wait_one(ready_e, long_ms()), kWaitObject0);
        plat::sleep_ms(20);  // most likely asleep by now; the result must not depend on it
        ASSERT_TRUE(plat::event_set(e));
        EXPECT_EQ(child.wait(long_ms()), kOk);
    }
}

TEST_F(Plat, ManualEventSetAndResetByAnotherProcessBeforeTheWaiterLooks) {
    const char* ev = name("ZQHKeltEqlz.evt");
    Owned e(plat::event_create(ev, true, false));
    // The handles differ on purpose: e and other are open during the pulse, while opened_after
    // comes later. Each of the first two has to keep its own record of which sets it has seen.
    Owned other(plat::event_open(ev));
    Owned stop(plat::event_create(nullptr, false, false));
    ASSERT_TRUE(e && other && stop);
    // run_child returns once the child has exited, so the set and the reset are both over before
    // any handle here is looked at.
    ASSERT_EQ(kt::run_child("child_pulse_event", {ev}, long_ms()), kOk);
    Owned opened_after(plat::event_open(ev));
    ASSERT_TRUE(opened_after);
    EXPECT_EQ(plat::wait_one(opened_after, 0), kWaitTimeout) << "a handle opened later has seen nothing";
    if (posix_backend()) {
        // Each handle that was open sees the set once.
        EXPECT_EQ(plat::wait_one(e, 0), kWaitObject0);
        // The first wait has used up the one set that this handle could still see; the event's
        // state itself is clear.
        EXPECT_EQ(plat::wait_one(e, 0), kWaitTimeout);
        // The same rule seen through wait_any. stop stays clear in first place, so the pulse must
        // be reported as index 1, once, and the second call times out.
        const Handle both[] = {stop, other};
        EXPECT_EQ(plat::wait_any(both, 2, 0), kWaitObject0 + 1);
        EXPECT_EQ(plat::wait_any(both, 2, 0), kWaitTimeout);
    } else {
        // A Windows event has only its state: the pulse is gone.
        EXPECT_EQ(plat::wait_one(e, 0), kWaitTimeout);
        EXPECT_EQ(plat::wait_one(other, 0), kWaitTimeout);
    }
}

TEST_F(Plat, EventOpenNeedsAName) {
    // The cast gives both list elements the type const char*; a bare nullptr has a type of its
    // own, and the list's element type could not be deduced.
    for (const char* n : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(plat::event_open(n), 0u);
        // Checks that some error is set and leaves open which one.
        EXPECT_NE(plat::last_error(), 0u);
    }
}

// ---- wait_any ----------------------------------------------------------------------------------

TEST_F(Plat, WaitAnyTakesTheFirstSignalledObjectOnly) {
    struct Case {
        unsigned set;  // bit i: event i is set before the wait
        uint32_t want;
    };
    // For 0b110 events 1 and 2 are set. The lowest index wins, so the result is 1, event 1 is then
    // clear and event 2 is still set.
    const Case kCases[] = {
        {0b000, kWaitTimeout}, {0b001, 0}, {0b010, 1}, {0b100, 2}, {0b110, 1}, {0b101, 0}, {0b111, 0},
    };
    for (bool named : {false, true}) {
        int i = 0;
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << (named ? "named " : "unnamed ") << c.set);
            Owned e[3];
            Handle hs[3];
            for (int k = 0; k < 3; ++k) {
                const char* n = named ? name("any" + std::to_string(i++)) : nullptr;
                // Bit k of the mask becomes the initial state of event k. The events are
                // auto-reset, so a wait that consumed more than the one it reports would be caught
                // below.
                e[k].reset(plat::event_create(n, false, (c.set >> k) & 1));
                ASSERT_TRUE(e[k]);
                hs[k] = e[k];
            }
            EXPECT_EQ(plat::wait_any(hs, 3, c.want == kWaitTimeout ? short_ms() : 0), c.want);
            // Auto-reset: the one returned was consumed, the others are still set.
            for (uint32_t k = 0; k < 3; ++k) {
                // With kWaitTimeout as the wanted result k != c.want is true for all three, but no
                // bit is set then, so all three are expected to be clear.
                const bool still_set = ((c.set >> k) & 1) && k != c.want;
                EXPECT_EQ(plat::wait_one(hs[k], 0), still_set ? kWaitObject0 : kWaitTimeout) << k;
            }
        }
    }
}

TEST_F(Plat, WaitAnyOverMixedKinds) {
    Owned free_sem(plat::semaphore_create(name("free.sem"), 1, 1));
    Owned empty_sem(plat::semaphore_create(name("empty.sem"), 0, 1));
    Owned mutex(plat::mutex_create(name("any.mtx")));
    Owned set_event(plat::event_create(nullptr, true, true));
    Owned clear_event(plat::event_create(nullptr, true, false));
    ASSERT_TRUE(free_sem && empty_sem && mutex && set_event && clear_event);
    struct Case {
        const char* label;
        std::vector<Handle> objects;
        uint32_t want;
    };
    // The objects are made once and used by several cases, so the table depends on each case
    // leaving them as it found them. A free mutex counts as signalled, and waiting for it takes
    // it.
    const Case kCases[] = {
        {"empty semaphore, set event", {empty_sem, set_event}, 1},
        {"free semaphore first", {free_sem, set_event}, 0},
        {"clear event, free mutex", {clear_event, mutex}, 1},
        {"nothing signalled", {clear_event, empty_sem}, kWaitTimeout},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const uint32_t r = plat::wait_any(c.objects.data(), static_cast<uint32_t>(c.objects.size()), c.want == kWaitTimeout ? short_ms() : 0);
        // An ASSERT, because r is used as an index into c.objects below and a wrong value such as
        // kWaitFailed would read outside it.
        ASSERT_EQ(r, c.want);
        if (r == kWaitTimeout) continue;
        // What was taken is given back, so the next case starts from the same state.
        const Handle taken = c.objects[r];
        // The semaphore's count and the mutex's ownership were changed by the wait and must be
        // restored. The manual-reset event was not changed, so it needs nothing.
        if (taken == free_sem) {
            EXPECT_TRUE(plat::semaphore_release(free_sem));
        }
        if (taken == mutex) {
            EXPECT_TRUE(plat::mutex_release(mutex));
        }
    }
    EXPECT_EQ(plat::wait_one(set_event, 0), kWaitObject0) << "a manual-reset event stays set";
}

TEST_F(Plat, WaitAnyIsWokenBySignalsOfAnotherThread) {
    struct Case {
        const char* label;
        bool named_first;      // a named event first, so the wait sleeps on its word
        char second;           // what becomes signalled: 'e' event, 's' semaphore, 't' thread end
    };
    const Case kCases[] = {
        {"unnamed + event", false, 'e'}, {"named + event", true, 'e'},   {"unnamed + semaphore", false, 's'},
        {"named + semaphore", true, 's'}, {"unnamed + thread", false, 't'}, {"named + thread", true, 't'},
    };
    int i = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // This event is not set in any case, so index 1 is the only success. Its name decides
        // whether the wait begins with a named or an unnamed event.
        Owned first(plat::event_create(c.named_first ? name("first" + std::to_string(i++)) : nullptr, true, false));
        Owned event(plat::event_create(nullptr, false, false));
        Owned sem(plat::semaphore_create(name("woken" + std::to_string(i++)), 0, 1));
        ASSERT_TRUE(first && event && sem);
        // A thread's end is its signal.
        Owned signaller(start_thread([&] {
            // Lets the main thread reach its wait first in the usual case. A signal that comes
            // earlier is not lost, since the event, the semaphore count and the thread's end all
            // stay until a wait sees them.
            plat::sleep_ms(20);
            if (c.second == 'e') plat::event_set(event);
            if (c.second == 's') plat::semaphore_release(sem);
        }));
        ASSERT_TRUE(signaller);
        // In the 't' case neither branch of the thread signals anything, and the thread's own
        // handle is what gets waited for.
        const Handle second = c.second == 'e' ? event.get() : c.second == 's' ? sem.get() : signaller.get();
        const Handle both[] = {first, second};
        EXPECT_EQ(plat::wait_any(both, 2, long_ms()), kWaitObject0 + 1);
        // Waits for the thread before event and sem are closed, since it uses both by reference.
        // In the 't' case this is a second wait on the same ended thread, which still succeeds.
        ASSERT_EQ(plat::wait_one(signaller, long_ms()), kWaitObject0);
    }
}

TEST_F(Plat, WaitAnyRejectsBadArguments) {
    Owned e(plat::event_create(nullptr, true, true));
    ASSERT_TRUE(e);
    // The first event is set, so a wait that looked at the handles one by one would return index
    // 0. One bad handle anywhere must fail the whole call instead.
    const Handle with_bad[] = {e, 0x7FFFFFF0u};
    EXPECT_EQ(plat::wait_any(with_bad, 2, 0), plat::kWaitFailed);
    EXPECT_EQ(plat::last_error(), plat::kErrInvalidHandle);
    // The same array with a count of 0: there is nothing to wait for, and that is a failure, not a
    // timeout.
    EXPECT_EQ(plat::wait_any(with_bad, 0, 0), plat::kWaitFailed);
}

// ---- mappings ----------------------------------------------------------------------------------

TEST_F(Plat, MappingIsZeroFilledAndSharedBetweenViews) {
    const char* n = name("ZQHOdShm3.shm");
    Owned created(plat::mapping_create(n, kMapSize));
    ASSERT_TRUE(created);
    Owned opened(plat::mapping_open(n));
    ASSERT_TRUE(opened);
    uint32_t size1 = 0, size2 = 0;
    View a(plat::mapping_view(created, &size1));
    // One view comes from the handle that created the mapping and one from a handle opened by
    // name. They have different addresses but must show the same memory.
    View b(plat::mapping_view(opened, &size2));
    ASSERT_TRUE(a.get() && b.get());
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(size1, kMapSize);
    EXPECT_EQ(size2, kMapSize);
    // The size can also be found from the address alone, without the handle the view came from.
    EXPECT_EQ(plat::view_size(a.get()), kMapSize);
    // ASSERT stops at the first byte that is wrong; EXPECT could print thousands of failures.
    for (uint32_t i = 0; i < kMapSize; ++i) ASSERT_EQ(a.get()[i], 0) << i;
    a.get()[0] = 0x11;
    // The first and the last byte are written, so that both ends of the range are known to be
    // shared.
    a.get()[kMapSize - 1] = 0x22;
    EXPECT_EQ(b.get()[0], 0x11);
    EXPECT_EQ(b.get()[kMapSize - 1], 0x22);
    // A view outlives the handle it came from.
    created.reset();
    a.get()[1] = 0x33;
    EXPECT_EQ(b.get()[1], 0x33);
    // Taken out of the View so that its destructor does not unmap again. Afterwards base is used
    // purely as a key for the lookups below and must not be read through.
    unsigned char* base = a.release();
    EXPECT_TRUE(plat::mapping_unview(base));
    EXPECT_EQ(plat::view_size(base), 0u);
    EXPECT_FALSE(plat::mapping_unview(base));
}

TEST_F(Plat, ViewFunctionsRejectWhatIsNoView) {
    // A valid address that simply is not the base of a view: the functions have to recognise their
    // own views and not just reject null.
    int local = 0;
    EXPECT_EQ(plat::view_size(&local), 0u);
    EXPECT_EQ(plat::view_size(nullptr), 0u);
    EXPECT_FALSE(plat::mapping_unview(&local));
    EXPECT_EQ(plat::mapping_view(0x7FFFFFF0u), nullptr);
    Owned e(plat::event_create(nullptr, true, false));
    EXPECT_EQ(plat::mapping_view(e), nullptr) << "an event is no mapping";
}

TEST_F(Plat, MappingOfZeroBytesIsRefused) {
    // Zero is refused by the layer itself, with the same error that bad semaphore counts give.
    EXPECT_EQ(plat::mapping_create(name("empty.shm"), 0), 0u);
    EXPECT_EQ(plat::last_error(), plat::kErrInvalidParameter);
}

TEST_F(Plat, MappingCreatedInOneProcessIsSeenByAnother) {
    const char* map = name("ZQHOdShm1.shm");
    const char* ready = name("ready.evt");
    const char* done = name("done.evt");
    Owned ready_e(plat::event_create(ready, true, false));
    Owned done_e(plat::event_create(done, true, false));
    ASSERT_TRUE(ready_e && done_e);
    // Here the child is the one that creates the mapping; the parent makes just the two events and
    // passes the name on.
    kt::Child child("child_fill_mapping", {map, ready, done});
    ASSERT_EQ(plat::wait_one(ready_e, long_ms()), kWaitObject0);
    Owned m(plat::mapping_open(map));
    ASSERT_TRUE(m);
    uint32_t size = 0;
    View v(plat::mapping_view(m, &size));
    ASSERT_TRUE(v.get());
    EXPECT_EQ(size, kMapSize);
    for (uint32_t i = 0; i < kMapSize; ++i) ASSERT_EQ(v.get()[i], pattern(i)) << i;
    // Written before the done event is set, so the child cannot look too early. Its exit code then
    // tells whether the byte arrived, which covers the direction from parent to child.
    v.get()[100] = 0xAB;
    ASSERT_TRUE(plat::event_set(done_e));
    EXPECT_EQ(child.wait(long_ms()), kOk);
}

TEST_F(Plat, RemovingAMappingKeepsItsViews) {
    const char* n = name("removed.shm");
    Owned m(plat::mapping_create(n, 4096));
    ASSERT_TRUE(m);
    View v(plat::mapping_view(m));
    ASSERT_TRUE(v.get());
    // The name goes while a handle and a view are still open. The view must stay usable, so the
    // memory has to live on without its name.
    EXPECT_TRUE(plat::mapping_remove(n));
    v.get()[0] = 1;
    EXPECT_EQ(v.get()[0], 1);
    if (posix_backend()) {
        // POSIX names persist until removed, and removing is what ends them.
        EXPECT_EQ(plat::mapping_open(n), 0u);
        EXPECT_EQ(plat::last_error(), plat::kErrFileNotFound);
    }
}

// ---- threads, the critical section, heaps ------------------------------------------------------

TEST_F(Plat, ThreadsAreWaitableUntilTheyEnd) {
    Owned go(plat::event_create(nullptr, true, false));
    ASSERT_TRUE(go);
    std::atomic<uint32_t> tid_inside{0};
    uint32_t tid = 0;
    Owned t(start_thread(
        [&] {
            tid_inside = plat::current_thread_id();
            // Keeps the thread alive until the main thread has seen it unsignalled. Otherwise it
            // could end first and the wait of 0 ms would succeed.
            plat::wait_one(go, long_ms());
        },
        &tid));
    ASSERT_TRUE(t);
    EXPECT_EQ(plat::wait_one(t, 0), kWaitTimeout);
    ASSERT_TRUE(plat::event_set(go));
    ASSERT_EQ(plat::wait_one(t, long_ms()), kWaitObject0);
    EXPECT_EQ(plat::wait_one(t, 0), kWaitObject0) << "an ended thread stays signalled";
    EXPECT_NE(tid, 0u);
    // The id from thread_start must be the one the thread sees for itself. tid_inside is read
    // after the thread has ended, so it is certain to be stored.
    EXPECT_EQ(tid_inside.load(), tid);
    EXPECT_NE(tid, plat::current_thread_id());
    // A null function is refused with a zero handle, so no thread is started that would call it.
    EXPECT_EQ(plat::thread_start(nullptr, nullptr), 0u);
}

TEST_F(Plat, ManyThreadsShareTheCriticalSection) {
    plat::CriticalSection cs;
    plat::cs_init(&cs);
    constexpr int kThreads = 4, kRounds = 2000;
    // A plain long on purpose: if the section let two threads in at once, increments could be lost
    // and the total would fall short.
    long counter = 0;  // guarded by cs only
    std::vector<std::unique_ptr<Owned>> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.push_back(std::make_unique<Owned>(start_thread([&] {
            plat::thread_raise_priority();
            for (int r = 0; r < kRounds; ++r) {
                plat::cs_enter(&cs);
                // Entering twice needs two leaves. If the second leave were missing, the first
                // thread would keep the section and the others would wait in vain.
                plat::cs_enter(&cs);  // recursive for the holder
                ++counter;
                plat::cs_leave(&cs);
                plat::cs_leave(&cs);
            }
        })));
        ASSERT_TRUE(*threads.back());
    }
    for (auto& t : threads) ASSERT_EQ(plat::wait_one(*t, long_ms()), kWaitObject0);
    // 4 threads with 2000 rounds each give 8000, counted once per round although the section is
    // entered twice.
    EXPECT_EQ(counter, kThreads * kRounds);
    // Comes after the wait for all threads: the section must not be deleted while one of them
    // could still be inside.
    plat::cs_delete(&cs);
}

TEST_F(Plat, CriticalSectionTryEnter) {
    plat::CriticalSection cs;
    plat::cs_init(&cs);
    // From another thread: taken while free, refused while this thread holds it.
    auto try_from_thread = [&cs] {
        bool entered = false;
        Owned t(start_thread([&] {
            // Has to run on another thread, since the section is recursive and the holder itself
            // would always get in. A successful entry is undone on that same thread, which leaves
            // the section as it was.
            entered = plat::cs_try_enter(&cs);
            if (entered) plat::cs_leave(&cs);
        }));
        // entered is looked at after the wait has succeeded, so the thread's write is complete.
        return t && plat::wait_one(t, long_ms()) == kWaitObject0 && entered;
    };
    EXPECT_TRUE(try_from_thread());
    plat::cs_enter(&cs);
    EXPECT_FALSE(try_from_thread());
    // The depth is now 2. One leave brings it to 1 and other threads are still refused; the second
    // leave frees the section.
    EXPECT_TRUE(plat::cs_try_enter(&cs)) << "the holder enters again";
    plat::cs_leave(&cs);
    EXPECT_FALSE(try_from_thread()) << "still held once";
    plat::cs_leave(&cs);
    EXPECT_TRUE(try_from_thread());
    plat::cs_delete(&cs);
}

TEST_F(Plat, HeapBlocksAreZeroedAndFreedWithTheHeap) {
    Handle heap = plat::heap_create();
    ASSERT_NE(heap, 0u);
    // A size of 0 must still give a usable, non-null pointer, so callers can take null as failure
    // for all sizes.
    const std::size_t kSizes[] = {0, 1, 100, 65536};
    std::vector<unsigned char*> blocks;
    for (std::size_t size : kSizes) {
        SCOPED_TRACE(size);
        auto* b = static_cast<unsigned char*>(plat::heap_alloc(heap, size));
        ASSERT_NE(b, nullptr);
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(b[i], 0) << i;
        // Fills the whole block with a non-zero byte. If a later block overlapped this one, its
        // check for zeros would fail.
        std::memset(b, 0x5A, size);
        blocks.push_back(b);
    }
    // Frees the 100-byte block by itself; the other three are left for heap_destroy.
    EXPECT_TRUE(plat::heap_free(heap, blocks[2]));
    if (posix_backend()) {
        // Asked of the POSIX backend alone: on Windows freeing a block twice is undefined and
        // could bring the process down.
        EXPECT_FALSE(plat::heap_free(heap, blocks[2])) << "freed twice";
    }
    EXPECT_TRUE(plat::heap_destroy(heap));  // frees the blocks still held
    if (posix_backend()) {
        // (Windows does not check a destroyed heap's handle.)
        EXPECT_EQ(plat::heap_alloc(heap, 8), nullptr);
        EXPECT_EQ(plat::last_error(), plat::kErrInvalidHandle);
    }
}

// ---- failure injection -------------------------------------------------------------------------

// A number no real failure gives, so a failure with it is known to be the injected one.
constexpr uint32_t kInjected = 1359;  // ERROR_INTERNAL_ERROR

// Fails the first inner call of an operation, then the second, and so on until the operation gets
// through. Each failed attempt must report the injected error and leave nothing behind, so each
// point where the operation can stop is visited in turn.
TEST_F(Plat, EveryStepOfACreateFailsCleanly) {
    kt::TempDir dir;
    const std::string src = dir.str() + "\\src.txt";
    kt::write_file(dir.path() / "src.txt", "content");
    struct Step {
        std::string label;
        std::function<bool()> run;     // the operation; true on success
        std::function<void()> undo;    // after a success
        std::function<bool()> clean;   // after a failure: nothing was left behind
    };
    std::vector<Step> steps;
    // Shared by the steps that produce a handle. This works because a step's run and undo finish
    // before the next step starts.
    Handle made = 0;
    for (const NamedKind& k : kKinds) {
        const char* n = name(std::string("inject.") + k.label);
        // The lambdas outlive this loop. k refers to an element of the namespace-scope kKinds and
        // n points to a string that the fixture keeps, so both are still valid when the steps run.
        steps.push_back({k.label, [&made, &k, n] { return (made = k.create(n)) != 0; },
                         [&made, n] {
                             plat::close_handle(made);
                             plat::mapping_remove(n);
                             plat::semaphore_remove(n);
                             plat::mutex_remove(n);
                             plat::event_remove(n);
                         },
                         [&k, n] {
                             // Tries to open the name again: kErrFileNotFound proves that the
                             // failed create left no object. A handle, or any other error, means
                             // that something is still there.
                             Owned h(k.open(n));
                             return !h && plat::last_error() == plat::kErrFileNotFound;
                         }});
    }
    const std::string dst = dir.str() + "\\dst.txt";
    steps.push_back({"file_copy", [&] { return plat::file_copy(src.c_str(), dst.c_str()); },
                     [&] { plat::file_delete(dst.c_str()); }, [&] { return !plat::file_exists(dst.c_str()); }});
    const std::string tmp_dir = dir.str() + "\\tmp";
    fs::create_directory(dir.path() / "tmp");
    // The name produced is thrown away, so undo empties the directory and clean checks that it is
    // empty. It has a directory of its own because src.txt would otherwise get in the way.
    steps.push_back({"temp_file_name", [&] {
                         std::string p;
                         return plat::temp_file_name(tmp_dir.c_str(), "kt", &p);
                     },
                     [&] {
                         for (const auto& f : fs::directory_iterator(dir.path() / "tmp")) fs::remove(f.path());
                     },
                     [&] { return fs::is_empty(dir.path() / "tmp"); }});
    steps.push_back({"thread_start", [&] { return (made = start_thread([] {})) != 0; },
                     [&] {
                         plat::wait_one(made, long_ms());
                         plat::close_handle(made);
                     },
                     [] { return true; }});

    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        uint32_t failed_steps = 0;
        bool succeeded = false;
        // If an operation has two calls that can fail, n = 1 and n = 2 fail, n = 3 succeeds and
        // failed_steps is 2. The limit of 40 ends the loop for an operation that would not succeed
        // at all.
        for (uint32_t n = 1; n <= 40 && !succeeded; ++n) {
            SCOPED_TRACE(n);
            plat::fail_nth_call(n, kInjected);
            const bool ok = s.run();
            // Read directly after the operation, before switching the injection off or cleaning up
            // can change it.
            const uint32_t error = plat::last_error();
            // Must come before undo and clean, which call the layer themselves and could otherwise
            // be hit by the injected failure.
            plat::fail_nth_call(0, 0);
            if (ok) {
                succeeded = true;
                s.undo();
                continue;
            }
            ++failed_steps;
            EXPECT_EQ(error, kInjected);
            EXPECT_TRUE(s.clean()) << "a failed step left something behind";
        }
        EXPECT_TRUE(succeeded);
        // At least one attempt must have failed; otherwise the injection did not reach this
        // operation and the checks above have tested nothing.
        EXPECT_GE(failed_steps, 1u);
    }
}

TEST_F(Plat, FailureInjectionCanBeTurnedOffAndIsPerThread) {
    const char* n = name("inject.sem");
    // Armed and switched off again before any other call. If the second line had no effect, the
    // create below would be the call that fails.
    plat::fail_nth_call(1, kInjected);
    plat::fail_nth_call(0, 0);
    Owned first(plat::semaphore_create(n, 1, 1));
    EXPECT_TRUE(first);

    // Starts as a non-zero value, so the zero expected below must have come from the failed open.
    Handle in_thread = 1;
    uint32_t thread_error = 0;
    Owned t(start_thread([&] {
        // Armed inside the thread, for that thread's next call. The semaphore exists, so the
        // injection is the one reason for that open to fail.
        plat::fail_nth_call(1, kInjected);
        in_thread = plat::semaphore_open(n);
        thread_error = plat::last_error();
        plat::fail_nth_call(0, 0);
    }));
    ASSERT_TRUE(t);
    ASSERT_EQ(plat::wait_one(t, long_ms()), kWaitObject0);
    EXPECT_EQ(in_thread, 0u);
    EXPECT_EQ(thread_error, kInjected);
    Owned second(plat::semaphore_open(n));
    EXPECT_TRUE(second) << "the thread's injection must not reach this thread";
}

TEST_F(Plat, FailureInjectionCanFailSeveralCallsInARow) {
    const char* n = name("inject3.sem");
    Owned sem(plat::semaphore_create(n, 1, 1));
    ASSERT_TRUE(sem);
    // Starts at call 2 and fails 3 calls in a row. Each open below counts as one call, so opens 2,
    // 3 and 4 fail while 1 and 5 succeed.
    plat::fail_nth_call(2, kInjected, 3);
    std::vector<bool> opened;
    for (int i = 0; i < 5; ++i) {
        Owned h(plat::semaphore_open(n));
        // The conversion to bool goes through Handle, so a zero handle is recorded as false. The
        // handle is closed at the end of each round.
        opened.push_back(static_cast<bool>(h));
    }
    plat::fail_nth_call(0, 0);
    EXPECT_EQ(opened, (std::vector<bool>{true, false, false, false, true}));
}

// ---- files -------------------------------------------------------------------------------------

TEST_F(Plat, FileCopy) {
    kt::TempDir dir;
    kt::write_file(dir.path() / "src.txt", "new content\n");
    // Longer than the new content on purpose: a copy that overwrote without cutting the file short
    // would leave the old tail, and the comparison would fail.
    kt::write_file(dir.path() / "old.txt", "old content that is longer than the new\n");
    struct Case {
        const char* label;
        const char* src;
        const char* dst;
        uint32_t error;  // 0: the copy succeeds
    };
    const Case kCases[] = {
        {"new file", "src.txt", "copy.txt", 0},
        {"overwrites", "src.txt", "old.txt", 0},
        {"source missing", "missing.txt", "copy2.txt", plat::kErrFileNotFound},
        {"destination directory missing", "src.txt", "nodir\\copy.txt", plat::kErrPathNotFound},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Built with "\" as the library builds them; the POSIX backend reads them as "/".
        const std::string src = dir.str() + "\\" + c.src;
        const std::string dst = dir.str() + "\\" + c.dst;
        plat::set_last_error(0);
        const bool ok = plat::file_copy(src.c_str(), dst.c_str());
        if (c.error == 0) {
            EXPECT_TRUE(ok);
            // Read back through the test support and std::filesystem paths, so that a path mistake
            // in the layer cannot hide itself.
            EXPECT_EQ(kt::read_file(dir.path() / c.dst), "new content\n");
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(plat::last_error(), c.error);
            // A failed copy must not leave an empty or partial destination behind.
            EXPECT_FALSE(plat::file_exists(dst.c_str()));
        }
    }
}

TEST_F(Plat, FileQueriesAndDeletion) {
    kt::TempDir dir;
    kt::write_file(dir.path() / "five.txt", "12345");
    const std::string five = dir.str() + "\\five.txt";
    const std::string missing = dir.str() + "\\missing.txt";
    EXPECT_TRUE(plat::file_exists(five.c_str()));
    EXPECT_FALSE(plat::file_exists(missing.c_str()));
    EXPECT_EQ(plat::file_size(five.c_str()), 5);
    // A missing file gives -1, which keeps it apart from an existing empty file of size 0.
    EXPECT_EQ(plat::file_size(missing.c_str()), -1);

    // Takes the write permission from all three classes, so that the owner bit checked below must
    // have been put back by file_make_writable.
    fs::permissions(dir.path() / "five.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_TRUE(plat::file_make_writable(five.c_str()));
    EXPECT_NE(fs::status(dir.path() / "five.txt").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_FALSE(plat::file_make_writable(missing.c_str()));
    EXPECT_EQ(plat::last_error(), plat::kErrFileNotFound);

    // Runs after the file was made writable, which matters on Windows, where a read-only file
    // cannot normally be deleted.
    EXPECT_TRUE(plat::file_delete(five.c_str()));
    EXPECT_FALSE(fs::exists(dir.path() / "five.txt"));
    EXPECT_FALSE(plat::file_delete(five.c_str()));
    EXPECT_EQ(plat::last_error(), plat::kErrFileNotFound);
}

TEST_F(Plat, FileOpenReadsAndWrites) {
    kt::TempDir dir;
    const std::string p = dir.str() + "\\f.bin";
    std::FILE* w = plat::file_open(p.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    std::fputs("abc", w);
    std::fclose(w);
    std::FILE* r = plat::file_open(p.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    // Filled with zeros, so the three bytes read are followed by a terminator and can be compared
    // as a string.
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, r), 3u);
    std::fclose(r);
    EXPECT_STREQ(buf, "abc");
    // Cleared because errno keeps its value from earlier calls. file_open reports through errno,
    // as fopen does on POSIX.
    errno = 0;
    EXPECT_EQ(plat::file_open((dir.str() + "\\missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// Reading opens only a regular file, and never waits for a writer: a FIFO or a device in place of
// a file read under a station-wide semaphore would stop every process of the station.
TEST_F(Plat, FileOpenForReadingTakesOnlyRegularFiles) {
    kt::TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    struct Case {
        const char* what;
        std::string path;
    };
    std::vector<Case> cases = {{"a directory", dir.str()}, {"the null device", kt::null_device()}};
    // The FIFO case is added where one can be made; elsewhere the directory and the null device
    // remain.
    if (kt::make_fifo(fifo)) cases.push_back({"a FIFO without a writer", fifo.string()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* mode : {"rb", "r"}) {
            // Opened on another thread, because a plain open of a FIFO for reading blocks until a
            // writer comes, and the test itself would hang.
            auto opening = std::async(std::launch::async, [&] {
                errno = 0;
                std::FILE* f = plat::file_open(c.path.c_str(), mode);
                // errno and the last error belong to the thread, so they are read here and not by
                // the waiting test, and before fclose can change them.
                const int err = errno;
                const uint32_t code = plat::last_error();
                if (f) std::fclose(f);
                return std::make_tuple(f != nullptr, err, code);
            });
            // A hang is recorded as a failure without leaving the test. The blocked reader is then
            // let go, since opening.get() below waits for the thread to finish.
            if (opening.wait_for(std::chrono::milliseconds(kt::scaled_ms(5000))) != std::future_status::ready) {
                ADD_FAILURE() << "the open waits for a writer";
                kt::release_fifo_reader(fifo);
            }
            const auto [opened, err, code] = opening.get();
            EXPECT_FALSE(opened);
            // All cases give the same answer, access denied, both in errno and as the layer's last
            // error.
            EXPECT_EQ(err, EACCES);
            EXPECT_EQ(code, plat::kErrAccessDenied);
        }
    }
    // A regular file is still read, and written files are not affected.
    const std::string p = dir.str() + "\\f.bin";
    kt::write_file(dir.path() / "f.bin", "abc");
    std::FILE* r = plat::file_open(p.c_str(), "r");
    ASSERT_NE(r, nullptr);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, r), 3u);
    std::fclose(r);
    EXPECT_STREQ(buf, "abc");
}

// A log is appended to only as the file it names: a symbolic link planted under its name (to a
// file of the planter's choice) is refused, and the link's target is left as it was.
TEST_F(Plat, AppendNeverFollowsASymbolicLink) {
    kt::TempDir dir;
    const fs::path target = dir.path() / "target.txt";
    const fs::path log = dir.path() / "event.log";
    kt::write_file(target, "kept\n");
    std::error_code ec;
    // The overload with an error code does not throw. Where links are not supported or need a
    // privilege, as on Windows, the test is skipped.
    fs::create_symlink(target, log, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    // The length of 2 covers "x" and the newline. The refusal alone would not be enough, so the
    // target's content is compared as well.
    EXPECT_FALSE(plat::file_append(log.string().c_str(), "x\n", 2));
    EXPECT_EQ(kt::read_file(target), "kept\n");
    const fs::path plain = dir.path() / "plain.log";
    // Shows that the refusal is about the link: the same call on a name that does not exist yet
    // creates the file.
    EXPECT_TRUE(plat::file_append(plain.string().c_str(), "x\n", 2));
    EXPECT_EQ(kt::read_file(plain), "x\n");
}

TEST_F(Plat, DirectoryCreate) {
    kt::TempDir dir;
    const std::string d = dir.str() + "\\sub";
    EXPECT_TRUE(plat::directory_create(d.c_str()));
    EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
    struct Case {
        const char* label;
        std::string path;
        uint32_t error;
    };
    // Both cases fail but with different codes, so a caller can accept an existing directory and
    // still notice a missing parent. Just one level is created, not the whole path.
    const Case kCases[] = {
        {"exists", d, plat::kErrAlreadyExists},
        {"parent missing", dir.str() + "\\no\\sub", plat::kErrPathNotFound},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(plat::directory_create(c.path.c_str()));
        EXPECT_EQ(plat::last_error(), c.error);
    }
}

TEST_F(Plat, TempFileNamesAreNewEmptyFiles) {
    kt::TempDir dir;
    std::string a, b;
    ASSERT_TRUE(plat::temp_file_name(dir.str().c_str(), "kt", &a));
    // The same directory and prefix again. The names must differ because the first call has
    // already created its file, which reserves the name.
    ASSERT_TRUE(plat::temp_file_name(dir.str().c_str(), "kt", &b));
    EXPECT_NE(a, b);
    for (const std::string& p : {a, b}) {
        SCOPED_TRACE(p);
        const fs::path path(p);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::file_size(path), 0u);
        // Compares the directories themselves and not their spelling, since the returned path may
        // use other separators than dir.path().
        EXPECT_TRUE(fs::equivalent(path.parent_path(), dir.path()));
        // rfind with position 0 can match only at the start, so a result of 0 means that the file
        // name begins with "kt".
        EXPECT_EQ(path.filename().string().rfind("kt", 0), 0u);
        EXPECT_EQ(path.extension().string(), ".tmp");
    }
    std::string none;
    // A missing directory is a failure; the call does not create it or move to another place.
    EXPECT_FALSE(plat::temp_file_name((dir.str() + "\\missing").c_str(), "kt", &none));
}

TEST_F(Plat, UncPathsReachTheSharesUnderTheTopDirectory) {
    if (!posix_backend()) GTEST_SKIP() << "Windows opens UNC paths itself";
    kt::TempDir top;
    kt::ScopedEnv env("ZQ_TOP", top.str().c_str());
    kt::write_file(top.path() / "net" / "host" / "share" / "db" / "f.odb", "1234567");
    // Leads to net/host/share/db/f.odb under the temporary top directory, which is the file
    // written just above with 7 bytes.
    const char* unc = "\\\\host\\share\\db\\f.odb";
    EXPECT_TRUE(plat::file_exists(unc));
    EXPECT_EQ(plat::file_size(unc), 7);
    // Both the source and the destination are share paths, so the copy has to translate each of
    // them.
    EXPECT_TRUE(plat::file_copy(unc, "\\\\host\\share\\db\\g.odb"));
    EXPECT_EQ(kt::read_file(top.path() / "net" / "host" / "share" / "db" / "g.odb"), "1234567");
}

// ---- process identity and clocks ---------------------------------------------------------------

TEST(PlatformProcess, IdentityOfThisProcess) {
    char name[256] = {};
    ASSERT_TRUE(plat::computer_name(name, sizeof name));
    EXPECT_GT(std::strlen(name), 0u);
    // One byte has room for the terminator alone, so the name cannot fit and the call must fail
    // instead of cutting it short.
    char tiny[1];
    EXPECT_FALSE(plat::computer_name(tiny, sizeof tiny));

    EXPECT_EQ(plat::executable_name(), fs::path(kt::self_path()).filename().string());
    // This test program is not the equalizer, so the answer here must be no.
    EXPECT_FALSE(plat::is_equalizer_process());
    EXPECT_NE(plat::process_id(), 0u);
    EXPECT_NE(plat::current_thread_id(), 0u);
    // The id must be the same from call to call within one thread, as tests compare ids taken at
    // different moments.
    EXPECT_EQ(plat::current_thread_id(), plat::current_thread_id());
}

// A file is never a terminal: tools show progress only where nothing records it.
TEST(PlatformProcess, FilesAreNoTerminals) {
    kt::TempDir dir;
    const std::string path = (dir.path() / "out.txt").string();
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(plat::is_terminal(f));
    std::fclose(f);
    // A null stream must give false and not be looked into.
    EXPECT_FALSE(plat::is_terminal(nullptr));
}

TEST(PlatformProcess, TickAdvancesWithSleep) {
    const uint64_t before = plat::tick_ms();
    // 50 ms are asked for and at least 30 required, which leaves 20 ms for a clock that moves in
    // coarse steps.
    plat::sleep_ms(50);
    const uint64_t after = plat::tick_ms();
    // A lower bound only (a coarse tick may lose up to one period); no upper bound is a fact.
    EXPECT_GE(after - before, 30u);
}

// Computer names at the edges of the letter ranges: "Z" and "z" are letters (a bound moved by one
// would refuse a station named ZONE or fold "[" into "{"), the characters just outside them are not.
TEST(HostNames, LettersUpToZAreLettersAndNothingBeyond) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case kEqual[] = {{"ZONE7", "zone7", true}, {"HOSTZ", "hostz", true}, {"AZ", "az", true},
                           {"A[", "a{", false},     {"A@", "a`", false},     {"Z", "Y", false}};
    for (const Case& c : kEqual) EXPECT_EQ(plat::shared::equal_nocase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    struct Name {
        const char* host;
        bool plausible;
    };
    const Name kNames[] = {{"ZONE-Z9", true}, {"zulu.z", true}, {"a", true}, {"A", true},
                           {"ZONE[1", false}, {"ZONE{1", false}, {"@HOST", false}, {"`HOST", false}, {"", false}};
    for (const Name& n : kNames) EXPECT_EQ(plat::shared::plausible_host_name(n.host), n.plausible) << n.host;
}

}  // namespace
