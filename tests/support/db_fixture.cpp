// The test database: build, write, publish; remove in reverse.
#include "db_fixture.h"

#include <stdexcept>

namespace kt {

// The three environment variables are set before the build and publish steps, which run with this
// database's prefix and paths in place. Each ScopedEnv restores its old value when the members are
// destroyed.
KeltDb::KeltDb(kb::Model model) : prefix_(unique_prefix()), model_(std::move(model)) {
    env_prefix_ = std::make_unique<ScopedEnv>("ZQ_IPC_PREFIX", prefix_.c_str());
    env_top_ = std::make_unique<ScopedEnv>("ZQ_TOP", top_.str().c_str());
    std::string config = (top_.path() / "config" / "zq.ini").string();
    env_config_ = std::make_unique<ScopedEnv>("ZQ_CONFIG", config.c_str());
    built_ = kb::build(model_);
    kb::write_top_dir(built_, top_.str());
    if (!publisher_.publish(built_)) throw std::runtime_error("publishing the test database: " + publisher_.error());
}

KeltDb::~KeltDb() { publisher_.remove(); }

void KeltDb::reload(kb::Model model) {
    // Whatever name set the caller's model asks for is overwritten: 0 becomes 1 and 1 becomes 0.
    model.name_set = 1 - publisher_.name_set();
    kb::BuiltDb built = kb::build(model);
    // As ZQHVarp does: the station's password changes survive the reload.
    last_keep_ = kb::keep_passwords(&built, top_.str(), reset_passwords_);
    // Until this write the directory holds the previous build's files, so keep_passwords has to
    // run first.
    kb::write_top_dir(built, top_.str());
    if (!publisher_.reload(built)) throw std::runtime_error("reloading the test database: " + publisher_.error());
    // Replaced after the reload succeeded, so on a throw model() and built() still describe the
    // previous database.
    model_ = std::move(model);
    built_ = std::move(built);
}

std::filesystem::path KeltDb::db_path() const { return top_.path() / model_.config.dbpath; }

// With project "P1" and unit "FCS0101" the path is DBPATH/@P1/<tag_file_dir>/TFFCS0101.odb; an
// empty project id drops the "@" level.
std::filesystem::path KeltDb::tag_file(const std::string& unit_name, const std::string& project_id) const {
    std::filesystem::path p = db_path();
    if (!project_id.empty()) p /= "@" + project_id;
    return p / model_.tag_file_dir / ("TF" + unit_name + ".odb");
}

}  // namespace kt
