// kelt on the command line as its users and scripts meet it: what goes to standard output and
// what to standard error, the exit status, the nearest command or option for a slip, numbers
// refused outside their range, a database that cannot be opened explained, and every command's
// JSON against the guide (docs/kelt.md). The program runs as a child against the sample plant.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "db_fixture.h"
#include "frame.h"
#include "report.h"
#include "shm_access.h"
#include "source.h"

#if !defined(_WIN32)
#  include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A program beside this test program.
fs::path program(const char* name) {
    fs::path self = kt::self_path();
    return self.parent_path() / (std::string(name) + (self.extension() == ".exe" ? ".exe" : ""));
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quoted(const std::string& s) {
#if defined(_WIN32)
    return "\"" + s + "\"";
#else
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
#endif
}

struct Answer {
    int code = -1;
    std::string out, err;
};

// Runs `name` with `args` (and `input` on its standard input), keeping what it writes to each
// stream apart.
Answer run(const char* name, const std::vector<std::string>& args, const std::string& input = "") {
    kt::TempDir dir;
    const fs::path in = dir.path() / "in", out = dir.path() / "out", err = dir.path() / "err";
    { std::ofstream(in, std::ios::binary) << input; }
    std::string cmd = quoted(program(name).string());
    for (const std::string& a : args) cmd += " " + quoted(a);
    cmd += " < " + quoted(in.string()) + " > " + quoted(out.string()) + " 2> " + quoted(err.string());
#if defined(_WIN32)
    cmd = "\"" + cmd + "\"";  // cmd.exe takes off the outer quotes
#endif
    Answer r;
    const int status = std::system(cmd.c_str());
#if defined(_WIN32)
    r.code = status;
#else
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
#endif
    // Windows writes text lines ending in CR LF.
    auto lines = [](std::string s) {
        for (size_t p; (p = s.find("\r\n")) != std::string::npos;) s.erase(p, 1);
        return s;
    };
    r.out = lines(slurp(out));
    r.err = lines(slurp(err));
    return r;
}

Answer kelt(const std::vector<std::string>& args, const std::string& input = "") { return run("kelt", args, input); }

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += a + " ";
    return s;
}

class KeltCli : public testing::Test {
protected:
    static void SetUpTestSuite() { db_ = new kt::KeltDb(ks::sample_plant()); }
    static void TearDownTestSuite() {
        delete db_;
        db_ = nullptr;
    }
    static kt::KeltDb* db_;
};
kt::KeltDb* KeltCli::db_ = nullptr;

// Usage errors exit 2 (never the parser's own codes), name what is wrong and its nearest
// correct form, and write only to standard error; failed queries exit 1 and say what a user
// can act on.
TEST_F(KeltCli, ErrorsGoToStandardErrorWithTheirExitStatus) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* said;  // on standard error
    };
    const Case kCases[] = {
        {{"stauts"}, 2, "unknown command stauts; did you mean status?"},
        {{"--jsn", "status"}, 2, "unknown option --jsn; did you mean --json?"},
        {{"list", "FCS0101", "RC", "--pgae", "2"}, 2, "unknown option --pgae; did you mean --page?"},
        {{}, 2, "a command is required"},
        {{"area", "FCS0101"}, 2, "AREA"},
        {{"access", "console", "65537"}, 2, "1..65535"},
        {{"access", "opmk", "-1"}, 2, "1..32767"},
        {{"wndindex-set", "FIC101", "1", "70000"}, 2, "0 to 32767"},
        {{"list", "FCS0101", "RC", "--from", "70000"}, 2, "0 to 65535"},
        {{"area", "FCS0101", "256"}, 2, "0 to 255"},
        {{"console", "0"}, 2, "1 to 65535"},
        {{"login", "65536", "OPER1"}, 2, "1 to 65535"},
        {{"label", "300"}, 2, "0 to 255"},
        {{"faceplate", "FIC101", "--aid", "16"}, 2, "0 to 15"},
        {{"station", "70000"}, 2, "0..65535"},
        {{"list", "70000", "RC"}, 2, "1..65535"},
        {{"window", "65536"}, 2, "1..65535"},
        {{"class", "40000"}, 2, "1..32767"},
        {{"trend", "99999999999999999999"}, 2, "1..65535"},
        {{"uaid", "set", "40000", "0x0101", "FIC101"}, 2, "-32768..32767"},
        {{"uaid", "set", "1", "0x10000", "FIC101"}, 2, "0..65535"},
        {{"pwfile", "seal"}, 2, "pwfile check"},
        {{"access", "tga", "FIC101"}, 2, "unknown kind tga; did you mean tag?"},
        {{"tag", "NOSUCHTAG"}, 1, "no tag named NOSUCHTAG exists"},
        {{"tag", "FIC101", "NOSUCH1", "NOSUCH2"}, 1, "no tags named NOSUCH1, NOSUCH2 exist"},
        {{"items", "FIC101", "PV", "NOPE"}, 1, "tag FIC101 has no data item NOPE"},
        {{"user", "NOBODY"}, 1, "no user NOBODY"},
        {{"inst", "NOSUCHTAG"}, 1, "no tag named NOSUCHTAG exists"},
        {{"access", "tag", "NOSUCHTAG"}, 1, "no tag named NOSUCHTAG exists"},
        {{"path", "NOFID"}, 1, "no database file NOFID"},
        {{"find", "%Z011101"}, 1, "%Z011101S0101"},
        {{"station", "NOSTATION"}, 1, "no station or area NOSTATION"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(joined(c.args));
        const Answer r = kelt(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("kelt: ", 0), 0u) << r.err;
        if (c.code == 2) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.out.find("kelt:"), std::string::npos) << r.out;
    }
}

// --json stands before or after the command; a failed query's error object is on standard
// output with an exit status that says so.
TEST_F(KeltCli, JsonOptionAnywhereAndErrorsInTheObject) {
    for (const auto& args : {std::vector<std::string>{"--json", "tag", "FIC101"}, {"tag", "FIC101", "--json"}}) {
        SCOPED_TRACE(joined(args));
        const Answer r = kelt(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(j["tags"][0]["name"], "FIC101");
        EXPECT_EQ(j["tags"][0]["station"], 0x0101);  // a number, not "0x0101"
    }
    const Answer r = kelt({"tag", "NOSUCHTAG", "--json"});
    EXPECT_EQ(r.code, 1);
    const json j = json::parse(r.out);
    EXPECT_EQ(j["error"], "no tag named NOSUCHTAG exists");
    EXPECT_TRUE(j.contains("detail"));
}

// ZQHVarp names the nearest command or option too, and tells its version.
TEST(VarpCli, SlipsAndVersion) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* said;
    };
    const Case kCases[] = {
        {{"pubish", "/nonexistent"}, 2, "unknown command pubish; did you mean publish?"},
        {{"build", "--sampel", "/nonexistent"}, 2, "unknown option --sampel; did you mean --sample?"},
        {{"reload", "/nonexistent", "--swich"}, 2, "unknown option --swich; did you mean --switch?"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(joined(c.args));
        const Answer r = run("ZQHVarp", c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const Answer v = run("ZQHVarp", {"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out, std::string("ZQHVarp ") + KELT_PROJECT_VERSION + "\n");
}

TEST_F(KeltCli, VersionOfTheToolAndOfTheLibrary) {
    EXPECT_STREQ(KeltVersion(), KELT_VERSION);
    EXPECT_STREQ(KELT_VERSION, KELT_PROJECT_VERSION);
    const Answer r = kelt({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("kelt ") + KELT_PROJECT_VERSION + " (libzqhKelt " + KELT_PROJECT_VERSION + ")\n");
}

// A database that is not there says where kelt looked and what to do.
TEST_F(KeltCli, NoDatabaseSaysWhatWasTriedAndWhatToDo) {
    {
        kt::ScopedEnv prefix("ZQ_IPC_PREFIX", "kelt_nothing_here_");
        const Answer r = kelt({"status"});
        EXPECT_EQ(r.code, 3);
        EXPECT_NE(r.err.find("none is published under the object prefix \"kelt_nothing_here_\""), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("ZQHVarp publish"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("configuration: " + db_->top().string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("zq.ini"), std::string::npos) << r.err;
    }
    {
        const std::string missing = (db_->top() / "no-such.ini").string();
        kt::ScopedEnv config("ZQ_CONFIG", missing.c_str());
        const Answer r = kelt({"--json", "tag", "FIC101"});
        EXPECT_EQ(r.code, 3);
        const json j = json::parse(r.out);
        EXPECT_NE(j["error"].get<std::string>().find(missing), std::string::npos) << r.out;
        EXPECT_TRUE(j.contains("object_prefix"));
        EXPECT_TRUE(j.contains("hint"));
    }
}

// A security table, the console file's records or an operation-mark count that points outside
// its segment: kelt access reads them through the checked views and answers, or refuses.
TEST_F(KeltCli, AccessSurvivesTablesOutsideTheirSegment) {
    ASSERT_NE(OdOpen(nullptr, 15), nullptr);
    uintptr_t base = 0;
    _OdtFileHeader* sysec = OdShmData(od, "SYSEC", &base);
    _OdtFileHeader* hissec = OdShmData(od, "HISSEC", &base);
    _OdtFileHeader* oumrk = OdShmData(od, "OUMRK", &base);
    ASSERT_TRUE(sysec && hissec && oumrk);
    struct Case {
        const char* what;
        uint32_t* at;
        uint32_t value;
        std::vector<std::string> args;
    };
    const Case kCases[] = {
        {"the column map far beyond segment 1", &sysec->Item[4].Offset, 0xFFFFFF00u, {"access", "item", "FIC101", "PV"}},
        {"the column map at the end of segment 1", &sysec->Item[4].Offset, od_segment(1).size - 16,
         {"access", "item", "FIC101", "PV"}},
        {"the console records beyond segment 2", &hissec->Item[0].Offset, 0xFFFFFFF0u, {"access", "console", "1"}},
        {"thousands of millions of operation marks", &oumrk->Item[0].Count, 0x7FFFFFFFu, {"access", "opmk", "32767"}},
        {"marks beyond segment 1", &oumrk->Item[0].Offset, 0xFFFFFF00u, {"access", "opmk", "1", "--set"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const uint32_t good = *c.at;
        *c.at = c.value;
        const Answer r = kelt(c.args);
        *c.at = good;
        EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code << " " << r.err;
    }
    KeltClose(od);
}

// Refused objects name the station group to join; missing ones say to publish; a missing
// configuration names the file. (A refusal cannot be staged for an account that may open
// everything, so the explanation is tried on its own.)
TEST(KeltOpenFailure, ExplainsWhatToDo) {
    struct Case {
        kelt::OpenFailure f;
        std::vector<std::pair<const char*, const char*>> said;  // key, part of its text
    };
    const Case kCases[] = {
        {{5, "<KELT> OpenEvent()", "/top/config/zq.ini", true, "p1_", "station"},
         {{"error", "refuse this account"}, {"station_group", "station"}, {"hint", "not in the station group station"},
          {"object_prefix", "p1_"}}},
        {{2, "<KELT> OpenEvent()", "/top/config/zq.ini", true, "p1_", ""},
         {{"error", "object prefix \"p1_\""}, {"hint", "ZQHVarp publish"}, {"hint", "ZQ_IPC_PREFIX"},
          {"configuration", "/top/config/zq.ini"}}},
        {{2, "", "/elsewhere/zq.ini", false, "", ""},
         {{"error", "no configuration file /elsewhere/zq.ini"}, {"configuration", "(missing)"}, {"hint", "ZQ_TOP"},
          {"object_prefix", "not set"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.f.config + " " + std::to_string(c.f.code));
        kelt::Report r;
        kelt::explain_open_failure(r, c.f);
        EXPECT_EQ(r.status, kelt::kExitNoDatabase);
        const json j = r.to_json();
        for (const auto& [key, part] : c.said) {
            ASSERT_TRUE(j.contains(key)) << key;
            EXPECT_NE(j[key].get<std::string>().find(part), std::string::npos) << key << ": " << j[key];
        }
        EXPECT_EQ(j["code"], c.f.code);
    }
}

// ---- the guide ------------------------------------------------------------------------------

// Every key path of a JSON value: "a", "a.b", "rows[].c".
void key_paths(const json& v, const std::string& prefix, std::set<std::string>* out) {
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            out->insert(prefix + it.key());
            key_paths(it.value(), prefix + it.key() + ".", out);
        }
    } else if (v.is_array()) {
        for (const json& e : v)
            if (e.is_object()) key_paths(e, prefix.substr(0, prefix.size() - 1) + "[].", out);
    }
}

struct Example {
    std::string command;  // the line after "$ "
    std::vector<std::string> args;
    std::string input;
    json shown;
    std::set<std::string> documented;  // the "Keys:" line
};

// Splits "echo X | kelt --json A B" or "printf 'X\nY\n' | kelt --json A B" into its input and
// the arguments after "kelt".
bool parse_command(const std::string& line, Example* e) {
    std::string rest = line;
    if (size_t bar = rest.find(" | "); bar != std::string::npos) {
        std::string feed = rest.substr(0, bar);
        rest = rest.substr(bar + 3);
        if (feed.rfind("echo ", 0) == 0) {
            e->input = feed.substr(5) + "\n";
        } else if (feed.rfind("printf '", 0) == 0 && feed.back() == '\'') {
            std::string t = feed.substr(8, feed.size() - 9);
            for (size_t p; (p = t.find("\\n")) != std::string::npos;) t.replace(p, 2, "\n");
            e->input = t;
        } else {
            return false;
        }
    }
    std::istringstream words(rest);
    std::string w;
    if (!(words >> w) || w != "kelt") return false;
    while (words >> w) e->args.push_back(w);
    return !e->args.empty();
}

std::vector<Example> guide_examples(const std::string& text, std::set<std::string>* sections) {
    std::vector<Example> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0) sections->insert(line.substr(4));
        if (line != "```console") continue;
        Example e;
        std::getline(in, line);
        EXPECT_EQ(line.rfind("$ ", 0), 0u) << line;
        e.command = line.substr(2);
        EXPECT_TRUE(parse_command(e.command, &e)) << line;
        while (std::getline(in, line) && line != "```json") {
        }
        std::string body;
        while (std::getline(in, line) && line != "```") body += line + "\n";
        e.shown = json::parse(body, nullptr, false);
        EXPECT_FALSE(e.shown.is_discarded()) << e.command;
        while (std::getline(in, line) && line.rfind("Keys: ", 0) != 0) {
        }
        for (size_t p = 0; (p = line.find('`', p)) != std::string::npos;) {
            const size_t q = line.find('`', p + 1);
            if (q == std::string::npos) break;
            e.documented.insert(line.substr(p + 1, q - p - 1));
            p = q + 1;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// The commands kelt lists in its help.
std::vector<std::string> help_commands() {
    const Answer r = kelt({"--help"});
    std::vector<std::string> names;
    std::istringstream in(r.out.substr(std::min(r.out.size(), r.out.find("Subcommands:"))));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
        std::istringstream w(line);
        std::string name;
        w >> name;
        names.push_back(name);
    }
    return names;
}

// The labels of the fields a text answer prints first ("label  value" lines up to the first
// table).
std::vector<std::string> text_field_labels(const std::string& text) {
    std::vector<std::string> labels;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        const size_t gap = line.find("  ");
        labels.push_back(line.substr(0, gap));
    }
    return labels;
}

// Each example of the guide, run in its order on a database of its own: its JSON has the keys
// the example shows, every key it has is documented, and every field of its text form
// reaches the JSON.
TEST(KeltGuide, EveryCommandAnswersAsTheGuideSays) {
    kt::KeltDb db(ks::sample_plant());
    const std::string text = slurp(fs::path(KELT_SOURCE_DIR) / "docs" / "kelt.md");
    ASSERT_FALSE(text.empty());
    std::set<std::string> sections;
    const std::vector<Example> examples = guide_examples(text, &sections);
    std::set<std::string> run;
    for (const Example& e : examples) {
        SCOPED_TRACE(e.command);
        const Answer r = kelt(e.args, e.input);
        ASSERT_EQ(r.code, 0) << r.err;
        const json got = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(got.is_discarded()) << r.out;
        std::set<std::string> got_keys, shown_keys;
        key_paths(got, "", &got_keys);
        key_paths(e.shown, "", &shown_keys);
        EXPECT_EQ(got_keys, shown_keys) << r.out << "(scripts/kelt-guide rewrites the guide's examples)";
        for (const std::string& k : got_keys) EXPECT_TRUE(e.documented.count(k)) << "undocumented key " << k;
        run.insert(e.args[1]);

        // The text form of the same question (commands that change state are not asked again).
        static const std::set<std::string> kChanging = {"login", "logout", "passwd", "uaid", "wndindex-set"};
        if (kChanging.count(e.args[1])) continue;
        std::vector<std::string> plain(e.args.begin() + 1, e.args.end());
        const Answer t = kelt(plain, e.input);
        ASSERT_EQ(t.code, 0) << t.err;
        for (const std::string& label : text_field_labels(t.out)) {
            const std::string key = kelt::json_key(label);
            ASSERT_TRUE(got.contains(key)) << "the field \"" << label << "\" is not in the JSON";
            // A field, not a table that took its key.
            const json& v = got[key];
            EXPECT_FALSE(v.is_array() && !v.empty() && v[0].is_object()) << "the field \"" << label << "\" became a table";
        }
    }
    for (const std::string& c : help_commands()) {
        EXPECT_TRUE(sections.count(c)) << "the guide has no section for " << c;
        EXPECT_TRUE(run.count(c)) << "the guide has no example of " << c;
    }
}

// ---- the report's keys ------------------------------------------------------------------------

TEST(KeltReportKeys, LabelsBecomeStableKeysThatNeverCollide) {
    struct Case {
        const char* label;
        const char* key;
    };
    const Case kCases[] = {
        {"access ID", "access_id"},
        {"identity (stn/area/E1/E2/elem)", "identity"},
        {"used buffers, most recently loaded first", "used_buffers"},
        {"log-in time", "log_in_time"},
        {"decimals PV/digit-limited/SV/MV", "decimals_pv_digit_limited_sv_mv"},
        {"PV unit", "pv_unit"},
    };
    for (const Case& c : kCases) EXPECT_EQ(kelt::json_key(c.label), c.key) << c.label;

    // A count and a table of the same name: the count must not be lost to the table.
    kelt::Report r;
    r.fields["free buffers"] = 27;
    r.table("free buffers", {"buffer"}).rows.push_back({1});
    EXPECT_THROW(r.to_json(), std::logic_error);
    r.tables.back().key = "free_list";
    kelt::Report columns;
    columns.table("pairs", {"window 1", "window-1"}).rows.push_back({1, 2});
    EXPECT_THROW(columns.to_json(), std::logic_error);
    const json j = r.to_json();
    EXPECT_EQ(j["free_buffers"], 27);
    EXPECT_EQ(j["free_list"][0]["buffer"], 1);

    // Numbers shown in hexadecimal to people are numbers to scripts; times are ISO 8601.
    kelt::Report h;
    h.fields["station"] = kelt::hexnum(0x0101, 4);
    h.fields["changed"] = kelt::iso_time(1735000000);
    h.fields["never"] = kelt::iso_time(0);
    const json hj = h.to_json();
    EXPECT_EQ(hj["station"], 257);
    EXPECT_EQ(hj["changed"], "2024-12-24T00:26:40Z");
    EXPECT_TRUE(hj["never"].is_null());
}

}  // namespace
