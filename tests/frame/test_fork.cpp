// A process that forks while its threads query: the child answers at once (no section left
// held by a thread it does not have), follows the next reload with a watcher of its own, and
// closes without waiting for the parent's watcher.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame_db.h"
#include "station.h"

namespace {

using ft::DbTest;

kb::Model named(const std::string& project) {
    kb::Model m = kb::sample_model();
    m.projects[0].name = project;
    return m;
}

std::string project_of_handle() { return std::string(od->ProjectID, strnlen(od->ProjectID, 8)); }

bool station_answers() {
    _OdtStnNo stn{0x0101};
    unsigned char out[4096];
    return OdStnInf(od, &stn, reinterpret_cast<_OdtStnInf*>(out)) == 0;
}

// The child's part; its exit code tells what failed.
int child_main(const std::string& go_file) {
    if (!station_answers()) return 10;
    if (!od_frame([] { return project_of_handle() == "GEN1"; })) return 11;
    // Tell the parent to reload, then follow it.
    kt::write_file(go_file, "go");
    if (!ft::eventually([] { return project_of_handle() == "GEN2"; }, 30000)) return 12;
    if (!station_answers()) return 13;
    if (KeltClose(od) != 0) return 14;
    return 0;
}

TEST_F(DbTest, AForkedChildAnswersAndFollowsAReload) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer ends a child of a threaded fork that starts a thread";
#endif
#if defined(__SANITIZE_ADDRESS__)
    // This compiler's address sanitizer takes no lock of its allocator across a fork: a child
    // of a process whose other threads allocate may inherit it locked and hang at its first
    // allocation (seen here in the sanitizer's own allocator, not the library).
    GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe with running threads";
#endif
    kt::KeltDb db(named("GEN1"));
    ASSERT_EQ(OdOpen(nullptr, 15), od);
    kt::TempDir dir;
    const std::string go = (dir.path() / "go").string();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop)
                if (!station_answers()) ++wrong;
        });
    const pid_t pid = fork();
    if (pid == 0) _exit(child_main(go));
    ASSERT_GT(pid, 0);
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong, 0);

    const uint64_t end = plat::tick_ms() + kt::scaled_ms(60000);
    int status = 0;
    bool reloaded = false, ended = false;
    while (plat::tick_ms() < end) {
        if (!reloaded && plat::file_exists(go.c_str())) {
            db.reload(named("GEN2"));
            reloaded = true;
        }
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            ended = true;
            break;
        }
        plat::sleep_ms(10);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the child hung (reloaded: " << reloaded << ")";
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no answer, 11 wrong project, 12 no reload followed, 13, 14";
    // The parent follows the reload as well.
    EXPECT_TRUE(ft::eventually([] { return project_of_handle() == "GEN2"; }, 30000));
}

}  // namespace
