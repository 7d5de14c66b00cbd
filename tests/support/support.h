// Shared pieces of the test programs: child processes of the test program itself (for the
// cross-process cases), unique object prefixes and temporary directories (so tests run in
// parallel and leave nothing behind), scoped environment variables and the one time scale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kt {

// A function the test program runs instead of its tests when started as
// `prog --kelt-child NAME ARGS...`; its result is the process's exit code.
using ChildMain = int (*)(const std::vector<std::string>& args);
bool register_child(const char* name, ChildMain main);

#define KELT_CHILD(name)                                                        \
    static int name(const std::vector<std::string>& args);                      \
    static const bool name##_registered = ::kt::register_child(#name, name);    \
    static int name([[maybe_unused]] const std::vector<std::string>& args)

// When the program was started as `prog --kelt-child NAME ARGS...`, runs that child function and
// stores its exit code: true. Otherwise false (the program runs its tests or benchmarks).
bool run_as_child(int argc, char** argv, int* exit_code);

// A running child: this test program started with --kelt-child. It inherits the environment,
// so ZQ_IPC_PREFIX and ZQ_TOP set by the parent reach it.
class Child {
public:
    Child(const char* name, const std::vector<std::string>& args = {});
    // Another program, started with `args`.
    Child(const std::filesystem::path& program, const std::vector<std::string>& args);
    // Another program reading its standard input from the file `input` and writing its standard
    // output and error into the file `output`.
    Child(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::filesystem::path& input, const std::filesystem::path& output);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();
    // The exit code, or -1 when it did not end within the time (it is then killed). A time of
    // 0 waits the default minute (scaled): no wait of a test is unbounded.
    int wait(uint32_t timeout_ms);
    // True once the child has ended (its code is then what wait returns); does not wait. A test
    // waiting for a sign from a child stops waiting when the child can no longer give it.
    bool finished();

private:
    void start(const std::vector<std::string>& argv, const std::filesystem::path* input = nullptr,
               const std::filesystem::path* output = nullptr);
    uintptr_t process_ = 0;
    bool done_ = false;
    int code_ = -1;
};

// Runs a child to its end.
int run_child(const char* name, const std::vector<std::string>& args = {}, uint32_t timeout_ms = 0);

// A ZQ_IPC_PREFIX no other test (of this or another process) uses: "kt<pid>x<n>_".
std::string unique_prefix();

// A new empty directory under the system's temporary directory, removed with all its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Sets (or with null, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};
void set_env(const char* name, const char* value);

// Time limits of tests: `ms` scaled by KELT_TEST_TIME_SCALE, which defaults to 1 natively and to
// 6 under wine, where every process start and kernel call is slower.
uint32_t scaled_ms(uint32_t ms);
bool under_wine();

// The path of this test program.
std::string self_path();

// Makes a FIFO at `path` (true); false where the file system has none (Windows).
bool make_fifo(const std::filesystem::path& path);
// Opens the FIFO at `path` for writing without waiting and closes it again, so that a reader
// stuck in its open goes on (and reads end of file). Nothing when no reader waits.
void release_fifo_reader(const std::filesystem::path& path);
// The system's null device ("/dev/null", "NUL"): a name that opens a device, not a file.
const char* null_device();

// Writes a text file, creating its directories.
void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

}  // namespace kt
