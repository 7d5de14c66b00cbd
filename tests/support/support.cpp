// Test-program support; the only test code that speaks to the operating system directly
// (process start and wait), because the library's OS layer has no business starting processes.
#include "support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kt {

// A function-local static is built on first use, so register_child can run from a static
// initializer in another source file, whatever the initialization order.
std::map<std::string, ChildMain>& child_table() {
    static std::map<std::string, ChildMain> table;
    return table;
}

// The constant true lets a call initialize a namespace-scope variable. Registering a name again
// replaces the earlier function.
bool register_child(const char* name, ChildMain main) {
    child_table()[name] = main;
    return true;
}

// False means an ordinary start, with exit_code untouched. True means the child's work is over and
// exit_code is set. For "prog --kelt-child hold 5" the function registered as "hold" gets {"5"}.
bool run_as_child(int argc, char** argv, int* exit_code) {
    if (argc < 3 || std::string(argv[1]) != "--kelt-child") return false;
    auto it = child_table().find(argv[2]);
    if (it == child_table().end()) {
        std::fprintf(stderr, "no child function %s\n", argv[2]);
        *exit_code = 125;
        // An unknown name still counts as handled, so the caller does not take this process for an
        // ordinary start.
        return true;
    }
    *exit_code = it->second(std::vector<std::string>(argv + 3, argv + argc));
    return true;
}

std::string self_path() {
#if defined(_WIN32)
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return std::string(buf, n);
#else
    char buf[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) throw std::runtime_error("readlink /proc/self/exe");
    return std::string(buf, static_cast<size_t>(n));
#endif
}

#if defined(_WIN32)
static std::string quote(const std::string& s) {
    // Windows passes one command line, not an array. An empty argument must become "" or it would
    // vanish, and one with blanks would split in two.
    if (!s.empty() && s.find_first_of(" \t\"") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}
#endif

// Starts this same executable again; run_as_child in the new process finds the function by name.
Child::Child(const char* name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {self_path(), "--kelt-child", name};
    argv.insert(argv.end(), args.begin(), args.end());
    start(argv);
}

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    start(argv);
}

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::filesystem::path& input, const std::filesystem::path& output) {
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    start(argv, &input, &output);
}

// Redirection takes both paths; with either one null the child keeps the parent's standard
// streams. Failure to start throws. On success process_ holds the process handle or pid that
// finished() and wait() use.
void Child::start(const std::vector<std::string>& argv_in, const std::filesystem::path* input,
                  const std::filesystem::path* output) {
    std::vector<std::string> argv = argv_in;
#if defined(_WIN32)
    std::string cmd;
    for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + quote(a);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
    if (input && output) {
        // TRUE makes the handles inheritable, without which the child could not use them as its
        // standard streams.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        in = CreateFileA(input->string().c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
        out = CreateFileA(output->string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
        if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) throw std::runtime_error("redirection failed");
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = out;
    }
    const BOOL ok = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, input && output ? TRUE : FALSE, 0, nullptr,
                                   nullptr, &si, &pi);
    // The child has its own inherited copies by now; the parent's would otherwise keep the files
    // open.
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (!ok) throw std::runtime_error("CreateProcess failed");
    CloseHandle(pi.hThread);
    process_ = reinterpret_cast<uintptr_t>(pi.hProcess);
#else
    // The pointers refer to the strings in the local argv, which must stay unchanged until the
    // spawn. The list has to end in a null pointer.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input && output) {
        posix_spawn_file_actions_addopen(&actions, 0, input->c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // File actions run in order: standard output must already be the file when it is
        // duplicated, or errors would go to the parent's output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid;
    const int r = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) throw std::runtime_error("posix_spawn failed");
    process_ = static_cast<uintptr_t>(pid);
#endif
}

// Polls without blocking. On POSIX a successful waitpid also reaps the child, so its code must be
// stored here for a later wait().
bool Child::finished() {
    if (done_) return true;
#if defined(_WIN32)
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(process_), 0) != WAIT_OBJECT_0) return false;
#else
    int status = 0;
    pid_t r = waitpid(static_cast<pid_t>(process_), &status, WNOHANG);
    if (r == 0) return false;
    done_ = true;
    if (r < 0) code_ = -1;
    else if (WIFEXITED(status)) code_ = WEXITSTATUS(status);
    else code_ = 128 + WTERMSIG(status);
    return true;
#endif
    // 1 and not 0, because wait() takes 0 as a request for the default timeout.
    wait(1);  // ended: collects the code
    return true;
}

// Returns the exit code, or -1 if the child had to be killed at the timeout. The result is kept,
// so further calls return at once. A timeout of 0 means 60 seconds, scaled; other values are used
// as given.
int Child::wait(uint32_t timeout_ms) {
    if (done_) return code_;
    if (timeout_ms == 0) timeout_ms = scaled_ms(60000);
#if defined(_WIN32)
    HANDLE h = reinterpret_cast<HANDLE>(process_);
    if (WaitForSingleObject(h, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(h, 124);
        // Termination is asynchronous, so this waits until the process is really gone.
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
        done_ = true;
        return code_ = -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    CloseHandle(h);
    done_ = true;
    return code_ = static_cast<int>(code);
#else
    pid_t pid = static_cast<pid_t>(process_);
    int status = 0;
    // waitpid has no timeout, hence polling in 2 ms steps. Just the sleeps are counted: a timeout
    // of 5 ms expires after three of them, at 6 ms.
    const uint64_t step_us = 2000;
    uint64_t waited_us = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) {
            done_ = true;
            return code_ = -1;
        }
        if (waited_us / 1000 >= timeout_ms) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise remain a zombie.
            waitpid(pid, &status, 0);
            done_ = true;
            return code_ = -1;
        }
        usleep(step_us);
        waited_us += step_us;
    }
    done_ = true;
    if (WIFEXITED(status)) return code_ = WEXITSTATUS(status);
    // Death by signal follows the shell's convention: SIGKILL, 9, gives 137.
    return code_ = 128 + WTERMSIG(status);
#endif
}

// Blocks until the child ends or is killed at the timeout, so a started child does not outlive its
// object.
Child::~Child() {
    if (!done_) wait(scaled_ms(60000));
}

int run_child(const char* name, const std::vector<std::string>& args, uint32_t timeout_ms) {
    Child c(name, args);
    return c.wait(timeout_ms);
}

// The process id separates programs running at the same time, the counter calls within one:
// process 812 gets "kt812x0_", then "kt812x1_".
std::string unique_prefix() {
    static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
    unsigned pid = GetCurrentProcessId();
#else
    unsigned pid = static_cast<unsigned>(getpid());
#endif
    return "kt" + std::to_string(pid) + "x" + std::to_string(counter++) + "_";
}

TempDir::TempDir() {
    namespace fs = std::filesystem;
    static std::atomic<unsigned> counter{0};
    fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path p = base / ("kelt-test-" + unique_prefix() + std::to_string(counter++));
        std::error_code ec;
        // False without an error means the directory already exists, perhaps left by an earlier
        // process with the same id; the loop then tries the next name.
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
        if (ec) throw std::runtime_error("cannot create " + p.string() + ": " + ec.message());
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, as a destructor must not; what could
    // not be deleted stays behind.
    std::filesystem::remove_all(path_, ec);
}

void set_env(const char* name, const char* value) {
#if defined(_WIN32)
    // Windows keeps two environments: child processes inherit this one, while getenv reads the C
    // runtime's, set by the next call. An empty value there removes the variable.
    SetEnvironmentVariableA(name, value);
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before set_env, which may invalidate getenv's pointer. had_ tells a
    // variable that was unset from one that was empty.
    if (const char* v = std::getenv(name)) {
        had_ = true;
        old_ = v;
    }
    set_env(name, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_.c_str(), had_ ? old_.c_str() : nullptr); }

bool under_wine() {
#if defined(_WIN32)
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// The factor is worked out once per process, so later changes to the variable have no effect. With
// a factor of 3, 60000 becomes 180000. A value that is 0 or not a number counts as 1.
uint32_t scaled_ms(uint32_t ms) {
    static const uint32_t scale = [] {
        if (const char* s = std::getenv("KELT_TEST_TIME_SCALE")) return static_cast<uint32_t>(std::atoi(s));
        return under_wine() ? 6u : 1u;
    }();
    return ms * (scale ? scale : 1u);
}

#if defined(_WIN32)
bool make_fifo(const std::filesystem::path&) { return false; }
void release_fifo_reader(const std::filesystem::path&) {}
const char* null_device() { return "NUL"; }
#else
bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }
void release_fifo_reader(const std::filesystem::path& path) {
    // Opening the write end releases a reader blocked in open, and closing it gives that reader
    // end of file. With no reader the non-blocking open fails at once instead of hanging, and
    // nothing is done.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
}
const char* null_device() { return "/dev/null"; }
#endif

void write_file(const std::filesystem::path& path, const std::string& text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps line ends as given; text mode on Windows would turn "\n" into "\r\n".
    std::ofstream f(path, std::ios::binary);
    f << text;
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened yields an empty string, not an exception, so callers cannot tell it
// from an empty file.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace kt
