// Passwords as the tools read them from standard input: one holding a NUL byte would be digested
// as what comes before it (a line made or checked for "abc\0long-secret" is the line of "abc"),
// so every tool that reads one refuses it and changes nothing; the same input without the NUL
// goes through.
#include "security_db.h"

namespace {

using sec::SecurityTest;

std::filesystem::path tool(const char* name) {
    const std::filesystem::path self = kt::self_path();
    return self.parent_path() / (std::string(name) + (self.extension() == ".exe" ? ".exe" : ""));
}

class PasswordInput : public SecurityTest {
protected:
    void SetUp() override { open(); }
    // Runs `program` with `input` as its standard input; its output in *out.
    int run(const char* program, const std::vector<std::string>& args, const std::string& input, std::string* out) {
        const std::filesystem::path in = files_.path() / "in", said = files_.path() / "out";
        kt::write_file(in, input);
        kt::Child child(tool(program), args, in, said);
        const int rc = child.wait(kt::scaled_ms(60000));
        *out = kt::read_file(said);
        return rc;
    }
    std::string console_user() {
        _OdtConsInf c;
        return OdConsInf(od, 1, &c) == 0 ? std::string(c.UserName, strnlen(c.UserName, 16)) : "?";
    }
    kt::TempDir files_;
};

TEST_F(PasswordInput, APasswordWithANulByteIsRefusedByEveryTool) {
    const std::string nul_bob = std::string(sec::kBobPw) + std::string(1, '\0') + "long-secret\n";
    const std::string before = pw_file();
    const std::string user_before = console_user();
    struct Case {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        std::string input;
        int refused;  // the exit code of the refusal
    };
    const Case kCases[] = {
        {"kelt login", "kelt", {"login", "1", "BOB"}, nul_bob, 1},
        {"kelt passwd", "kelt", {"passwd", "BOB"}, nul_bob + nul_bob, 1},
        {"ZQHVarp passwd-line", "ZQHVarp", {"passwd-line", "BOB"}, nul_bob, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_EQ(run(c.program, c.args, c.input, &out), c.refused) << out;
        EXPECT_NE(out.find("cannot contain a NUL byte"), std::string::npos) << out;
        EXPECT_EQ(out.find("long-secret"), std::string::npos) << "the password is never repeated";
    }
    EXPECT_EQ(pw_file(), before);
    EXPECT_EQ(console_user(), user_before) << "nobody logged in";
    // Without the NUL the same input goes through.
    std::string out;
    EXPECT_EQ(run("kelt", {"login", "1", "BOB"}, std::string(sec::kBobPw) + "\n", &out), 0) << out;
    EXPECT_EQ(console_user(), "BOB");
    EXPECT_EQ(run("ZQHVarp", {"passwd-line", "BOB"}, std::string(sec::kBobPw) + "\n", &out), 0) << out;
    EXPECT_EQ(out.rfind("BOB:" + sec::user_digest("BOB", sec::kBobPw) + ":", 0), 0u) << out;
}

}  // namespace
