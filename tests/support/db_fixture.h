// A database of the test's own: KeltDb builds a plant model (the sample plant unless the test
// gives one), writes the product's top directory into a temporary directory, publishes the
// segments, the manager table, the semaphores and the change event under a unique object
// prefix, and removes all of it again when it goes.
//
// While a KeltDb lives, ZQ_IPC_PREFIX, ZQ_TOP and ZQ_CONFIG name its objects and files, so the
// library opened in this process, and every kt::Child started meanwhile (which inherits the
// environment), reads this database. One KeltDb at a time per process: the environment is
// process-wide.
//
// Built by the kelt_test_db library (tests/tools/CMakeLists.txt), which links the builder.
// Failures throw std::runtime_error with what went wrong.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "builder.h"
#include "model.h"
#include "publish.h"
#include "support.h"
#include "zqc.h"

namespace kt {

// The calling thread's last error record.
inline _ZQCErrorInfo last_error() {
    _ZQCErrorInfo e;
    std::memset(&e, 0, sizeof e);
    ZQCGetError(&e);
    return e;
}

// The code and text of the last error, and of an expected one, for one comparison.
inline std::string error_text() {
    _ZQCErrorInfo e = last_error();
    char code[16];
    std::snprintf(code, sizeof code, "%08X ", e.Code);
    return code + std::string(e.Text, strnlen(e.Text, sizeof e.Text));
}
inline std::string error_of(uint32_t code, const std::string& text) {
    char c[16];
    std::snprintf(c, sizeof c, "%08X ", code);
    return c + text;
}

// Marks the error record, so a test can tell that a call recorded nothing.
inline void mark_error() { _ZQCSetError(1, "mark", 1, 0xDEADBEEF, "mark"); }

class KeltDb {
public:
    explicit KeltDb(kb::Model model = kb::sample_model());
    KeltDb(const KeltDb&) = delete;
    KeltDb& operator=(const KeltDb&) = delete;
    ~KeltDb();

    // Rebuilds from `model`, rewrites the top directory's files and reloads: the segments go
    // under the other name set, the manager table switches to it, the change event is set.
    void reload(kb::Model model);
    // The station's password lines at a reload: who is reset to the source's line, and what the
    // last reload kept, added and removed.
    void reset_passwords(std::vector<std::string> users) { reset_passwords_ = std::move(users); }
    const kb::PasswdKeep& last_keep() const { return last_keep_; }

    const kb::Model& model() const { return model_; }
    const kb::BuiltDb& built() const { return built_; }
    kb::Publisher& publisher() { return publisher_; }

    const std::string& prefix() const { return prefix_; }
    // The top directory (ZQ_TOP) and paths in it; `rel` uses "/" separators.
    std::filesystem::path top() const { return top_.path(); }
    std::filesystem::path path(const std::string& rel) const { return top_.path() / rel; }
    // DBPATH, and the disk path of a station's (or area's) tag file.
    std::filesystem::path db_path() const;
    std::filesystem::path tag_file(const std::string& unit_name, const std::string& project_id = "") const;

private:
    std::string prefix_;
    TempDir top_;
    std::unique_ptr<ScopedEnv> env_prefix_, env_top_, env_config_;
    kb::Model model_;
    kb::BuiltDb built_;
    std::vector<std::string> reset_passwords_;
    kb::PasswdKeep last_keep_;
    kb::Publisher publisher_;  // declared last: removed before the environment is restored
};

}  // namespace kt
