// Entry point of every test program: runs a registered child function when started with
// --kelt-child, the GoogleTest suite otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support.h"

namespace {

// Every object a test publishes carries a prefix made of this process's id (unique_prefix), and
// every test removes what it published. Whatever of those prefixes is still in /dev/shm when the
// suite ends was leaked by a publisher's remove and would stay on a station for ever.
class NoObjectLeftBehind : public testing::Environment {
public:
    void SetUp() override { before_ = names(); }
    void TearDown() override {
        std::string left;
        for (const std::string& name : names())
            if (!before_.count(name)) left += "\n  /dev/shm/" + name;
        if (!left.empty()) ADD_FAILURE() << "objects of this suite's prefixes are left behind:" << left;
    }

private:
    // The objects of this process's prefixes ("kt<pid>x..."); a process of the same id long
    // gone may have left some before this one started, which are not this suite's.
    static std::set<std::string> names() {
        std::set<std::string> out;
#if !defined(_WIN32)  // Windows objects end with their last handle
        const std::string mine = kt::unique_prefix();
        const std::string stem = mine.substr(0, mine.find('x') + 1);
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(stem, 0) == 0 || name.rfind("sem." + stem, 0) == 0) out.insert(name);
        }
#endif
        return out;
    }
    std::set<std::string> before_;
};

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (kt::run_as_child(argc, argv, &code)) return code;
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new NoObjectLeftBehind);
    return RUN_ALL_TESTS();
}
