// Password changes killed at random moments: processes that change passwords in a loop are killed
// (SIGKILL, TerminateProcess) round after round, some of them inside the change, holding the
// password mutex or halfway through replacing the file. Afterwards the file is still sealed, it
// holds every change a killed process saw committed (or the one it was making when it died), the
// next ordinary change leaves no temporary copy behind, and the committed passwords log in.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "security_db.h"

namespace {

using sec::SecurityTest;

// The password a changer sets in round `round` at step `step`.
std::string password_of(int round, int step) { return "r" + std::to_string(round) + "-" + std::to_string(step); }

// Changes the password of user args[0] in round args[1] again and again, through the operation
// of `kelt passwd` (args[3] "kelt") or the bare file operation, and after each change has
// returned appends its step to file args[2]: what is written there was committed.
KELT_CHILD(change_passwords) {
    OdiLibraryAttach(nullptr, false);
    if (!OdOpen(nullptr, 15)) return 2;
    const std::string& user = args.at(0);
    const int round = std::stoi(args.at(1));
    const bool through_kelt = args.at(3) == "kelt";
    std::FILE* out = std::fopen(args.at(2).c_str(), "ab");
    if (!out) return 3;
    for (int step = 0; step < 1000000; ++step) {
        std::string name = user, pw = password_of(round, step);
        const int r = through_kelt ? OdPasswd(od, 1, name.data(), pw.data()) : OdiSetUserPasswd(name.c_str(), pw.c_str());
        if (r != 0) return 4;
        // One write per line: a kill leaves whole lines, or a last line without its end.
        std::fprintf(out, "%d\n", step);
        std::fflush(out);
    }
    return 0;
}

// The steps a changer recorded: whole lines only.
std::vector<int> recorded_steps(const std::filesystem::path& path) {
    std::vector<int> steps;
    const std::string text = kt::read_file(path);
    size_t pos = 0;
    for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        steps.push_back(std::stoi(text.substr(pos, end - pos)));
    return steps;
}

// The digest of the first line of `user` in a password file text, or "" without one.
std::string digest_in(const std::string& file, const std::string& user) {
    const std::string key = user + ":";
    size_t pos = file.compare(0, key.size(), key) == 0 ? 0 : file.find("\n" + key);
    if (pos == std::string::npos) return "";
    if (file[pos] == '\n') ++pos;
    pos += key.size();
    return file.substr(pos, file.find(':', pos) - pos);
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

class PasswdKill : public SecurityTest {
protected:
    void SetUp() override {
        open();
        // Looks at holders often, so a killed holder of the password mutex is found quickly.
        sec::set_kelt_value(db(), "SemCheckMs", "20");
        KeltClose(od);
        ASSERT_EQ(OdOpen(nullptr, 15), od);
    }
};

TEST_F(PasswdKill, KilledChangesLoseNothingAndLeaveNothing) {
    struct Changer {
        const char* user;
        const char* how;
        std::string committed;  // the password last seen committed
        std::string dying;      // the one being set when it was killed
    };
    std::vector<Changer> changers = {{"Alice", "kelt", sec::kAlicePw, ""}, {"BOB", "file", sec::kBobPw, ""}};

    // One ordinary change first, so whatever a change leaves by design (a lock file) is there
    // before the directories are looked at.
    ASSERT_EQ(OdiSetUserPasswd("DEFUSER", "def-0"), 0) << sec::error_text();
    const std::filesystem::path dir = pw_path().parent_path(), tmp = db().path("db/tmp");
    const std::set<std::string> dir_before = names_in(dir), tmp_before = names_in(tmp);

    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // From 1: a wait of 0 would be the default minute.
    std::uniform_int_distribution<uint32_t> delay(1, 25);

    const int rounds = kt::under_wine() ? 4 : 20;
    std::string pw_path_text = pw_path().string();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<kt::Child>> children;
        std::vector<std::filesystem::path> records;
        for (Changer& c : changers) {
            records.push_back(db().path("changes-" + std::string(c.user) + "-" + std::to_string(round)));
            children.push_back(std::make_unique<kt::Child>(
                "change_passwords", std::vector<std::string>{c.user, std::to_string(round), records.back().string(), c.how}));
        }
        // Every changer has committed a change of this round (so a dead holder of the mutex
        // left by the last round was recovered), then each is killed at its own moment.
        for (size_t i = 0; i < children.size(); ++i)
            ASSERT_TRUE(ft::eventually([&] { return !recorded_steps(records[i]).empty() || children[i]->finished(); }, 30000));
        for (size_t i = 0; i < children.size(); ++i) {
            EXPECT_EQ(children[i]->wait(delay(rng)), -1) << changers[i].user << ": the changer ended by itself";
            const std::vector<int> steps = recorded_steps(records[i]);
            ASSERT_FALSE(steps.empty());
            changers[i].committed = password_of(round, steps.back());
            changers[i].dying = password_of(round, steps.back() + 1);
        }

        ASSERT_EQ(OdiCheckMD5(pw_path_text.data()), 0) << sec::error_text();
        const std::string file = pw_file();
        for (Changer& c : changers) {
            SCOPED_TRACE(c.user);
            const std::string digest = digest_in(file, c.user);
            if (digest == sec::user_digest(c.user, c.dying)) c.committed = c.dying;  // it died after the commit
            EXPECT_EQ(digest, sec::user_digest(c.user, c.committed)) << "a committed change was lost\n" << file;
        }
        EXPECT_EQ(digest_in(file, "carol"), sec::user_digest("carol", sec::kCarolPw)) << file;
    }

    // The next ordinary writer removes what killed ones left.
    ASSERT_EQ(OdiSetUserPasswd("DEFUSER", "def-1"), 0) << sec::error_text();
    EXPECT_EQ(names_in(dir), dir_before) << "a temporary copy is left beside the password file";
    EXPECT_EQ(names_in(tmp), tmp_before) << "a staging copy is left in db/tmp";
    ASSERT_EQ(OdiCheckMD5(pw_path_text.data()), 0) << sec::error_text();
    EXPECT_EQ(OdiCheckUserPasswd("DEFUSER", "def-1"), 0);
    for (Changer& c : changers) {
        std::string name = c.user, pw = c.committed;
        EXPECT_EQ(OdUserIn(od, 1, name.data(), pw.data()), 0) << c.user << ": " << sec::error_text();
    }
}

}  // namespace
