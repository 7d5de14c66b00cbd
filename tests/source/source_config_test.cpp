// The station configuration a build writes (config/zq.ini): every setting of [KELT] and [COMMON]
// the source's `config` names reaches the file; a rebuild keeps what the source says and, for
// every setting the source is silent on, the value the station's file already holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "image_store.h"
#include "source_fixture.h"
#include "support.h"
#include "varp.h"

namespace {

namespace fs = std::filesystem;

int varp(std::vector<std::string> args) {
    args.insert(args.begin(), "ZQHVarp");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return kv::varp_main(static_cast<int>(args.size()), argv.data());
}

// The value of `key` in `section` of an ini text as the library reads it (names without regard
// to case, the first occurrence wins); "<none>" when the file has none.
std::string ini_value(const std::string& text, const std::string& section, const std::string& key) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    auto trim = [](const std::string& s) {
        const size_t b = s.find_first_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
    };
    bool inside = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = trim(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            inside = lower(line) == "[" + lower(section) + "]";
            continue;
        }
        const size_t eq = line.find('=');
        if (inside && eq != std::string::npos && lower(trim(line.substr(0, eq))) == lower(key)) return trim(line.substr(eq + 1));
    }
    return "<none>";
}

// The fixture source with `config` (a JSON object's members) in its plant description.
ks::MemoryFiles with_config(const std::string& members) {
    return st::source_with("plant.json", 8, "  \"my_station\": \"OPS\", \"config\": { " + members + " },");
}

fs::path write_source(const fs::path& dir, const ks::MemoryFiles& files) {
    for (const auto& [name, text] : files.all()) kt::write_file(dir / name, text);
    return dir / "plant.json";
}

class StationConfig : public testing::Test {
protected:
    // Builds `files` into the top directory; its zq.ini.
    std::string build(const ks::MemoryFiles& files) {
        fs::path src = write_source(tmp_.path() / ("src" + std::to_string(++builds_)), files);
        EXPECT_EQ(varp({"build", src.string(), top().string()}), kv::kExitOk);
        return kt::read_file(top() / "config" / "zq.ini");
    }
    fs::path top() const { return tmp_.path() / "top"; }
    kt::ScopedEnv prefix_{"ZQ_IPC_PREFIX", kt::unique_prefix().c_str()};
    kt::TempDir tmp_;
    int builds_ = 0;
};

TEST_F(StationConfig, EverySettingTheSourceNamesReachesTheFile) {
    const std::string ini = build(with_config(
        "\"ipc_group\": \"station\", \"ipc_mode\": \"0640\", \"editor_computer\": \"ENG01\", \"editor_computer_vr\": \"VRHOST\","
        " \"mr_memsize\": \"64M\", \"mr_type\": \"2\", \"semsys\": \"PlantSys.sem\", \"semhis\": \"PlantHis.sem\","
        " \"sem\": \"PlantHash.sem\", \"retry\": 25, \"retry_wait\": 500, \"sem_check_ms\": 40, \"cmp_routine\": 2,"
        " \"pswd_digest_key\": \"PLANTKEYABCD\""));
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"COMMON", "IpcGroup", "station"},     {"COMMON", "IpcMode", "0640"},       {"COMMON", "EditorCompName", "ENG01"},
        {"COMMON", "EditorCompNameVR", "VRHOST"}, {"KELT", "MR_MEMSIZE", "64M"},    {"KELT", "MR_TYPE", "2"},
        {"KELT", "SEMSYS", "PlantSys.sem"},    {"KELT", "SEMHIS", "PlantHis.sem"},  {"KELT", "SEM", "PlantHash.sem"},
        {"KELT", "Retry", "25"},               {"KELT", "RetryWait", "500"},        {"KELT", "SemCheckMs", "40"},
        {"KELT", "CmpRoutine", "2"},           {"KELT", "PswdDigestKey", "PLANTKEYABCD"},
    };
    for (const Case& c : cases) EXPECT_EQ(ini_value(ini, c.section, c.key), c.value) << c.section << " " << c.key << "\n" << ini;
    // The publication creates the semaphores the file names.
    kb::BuiltDb db;
    std::string why;
    ASSERT_TRUE(kv::load_images(top().string(), &db, &why)) << why;
    EXPECT_EQ(db.sem_names[0], "PlantSys.sem");
    EXPECT_EQ(db.sem_names[2], "PlantHash.sem");
}

TEST_F(StationConfig, ARebuildKeepsTheStationsSettingsTheSourceIsSilentOn) {
    std::string ini = build(with_config("\"editor_computer\": \"ENG01\""));
    ASSERT_EQ(ini_value(ini, "COMMON", "IpcGroup"), "<none>");
    ASSERT_EQ(ini_value(ini, "KELT", "SEMSYS"), "ZQHOdSys.sem");
    // Set on the station by hand: the group, a timing, a semaphore name, a setting the builder
    // knows nothing of, and the engineering computer the source names.
    std::string edited = ini;
    edited.replace(edited.find("SEMSYS = ZQHOdSys.sem"), 21, "semsys = StationSys.sem");
    edited.replace(edited.find("[COMMON]\n"), 9, "[COMMON]\nIpcGroup = station\nEditorCompName = OTHER\n");
    edited.replace(edited.find("[KELT]\n"), 7, "[KELT]\nSemCheckMs = 40\nPswdRemote = 1\n");
    kt::write_file(top() / "config" / "zq.ini", edited);

    ini = build(with_config("\"editor_computer\": \"ENG01\""));
    EXPECT_EQ(ini_value(ini, "COMMON", "IpcGroup"), "station") << ini;
    EXPECT_EQ(ini_value(ini, "KELT", "SemCheckMs"), "40");
    EXPECT_EQ(ini_value(ini, "KELT", "PswdRemote"), "1");
    EXPECT_EQ(ini_value(ini, "KELT", "SEMSYS"), "StationSys.sem");
    EXPECT_EQ(ini_value(ini, "COMMON", "EditorCompName"), "ENG01") << "what the source names is the source's";
    kb::BuiltDb db;
    std::string why;
    ASSERT_TRUE(kv::load_images(top().string(), &db, &why)) << why;
    EXPECT_EQ(db.sem_names[0], "StationSys.sem") << "the semaphore published is the one the file names";

    // A source that names the group now decides it; the other kept values stay.
    ini = build(with_config("\"editor_computer\": \"ENG01\", \"ipc_group\": \"operators\", \"ipc_mode\": \"0660\""));
    EXPECT_EQ(ini_value(ini, "COMMON", "IpcGroup"), "operators") << ini;
    EXPECT_EQ(ini_value(ini, "COMMON", "IpcMode"), "0660");
    EXPECT_EQ(ini_value(ini, "KELT", "SemCheckMs"), "40");
    EXPECT_EQ(ini_value(ini, "KELT", "PswdRemote"), "1");
    // And a build into a new directory starts from the source alone.
    fs::path src = write_source(tmp_.path() / "fresh", with_config("\"editor_computer\": \"ENG01\""));
    ASSERT_EQ(varp({"build", src.string(), (tmp_.path() / "new").string()}), kv::kExitOk);
    EXPECT_EQ(ini_value(kt::read_file(tmp_.path() / "new" / "config" / "zq.ini"), "COMMON", "IpcGroup"), "<none>");
}

TEST(StationConfigValues, BadValuesAreRefusedWithWhatTheyMustBe) {
    struct Case {
        const char* members;
        const char* problem;
    };
    const Case cases[] = {
        {"\"ipc_mode\": \"0460\"", "plant.json:8: config.ipc_mode: must give the owner read and write (such as \"0660\"), not \"0460\""},
        {"\"ipc_mode\": \"rw-rw----\"", "plant.json:8: config.ipc_mode: must be an octal mode such as \"0660\", not \"rw-rw----\""},
        {"\"ipc_mode\": \"01777\"", "plant.json:8: config.ipc_mode: must be an octal mode such as \"0660\", not \"01777\""},
        {"\"ipc_group\": \"plant operators\"", "plant.json:8: config.ipc_group: must be a group name (up to 32 letters, digits, '.', '_', '-'), not \"plant operators\""},
        {"\"retry\": 19", "plant.json:8: config.retry: must be from 20 to 1000000, not 19"},
        {"\"cmp_routine\": 3", "plant.json:8: config.cmp_routine: must be from 1 to 2, not 3"},
        {"\"pswd_digest_key\": \"PLANTKEYABC\"", "plant.json:8: config.pswd_digest_key: must be 12 capital letters A-Z"},
        {"\"semsys\": \"a/b\"", "plant.json:8: config.semsys: must be an object name of up to 31 letters, digits, '.', '_', '-'"},
        {"\"ipc_groop\": \"station\"", "plant.json:8: config.ipc_groop: unknown field; did you mean \"ipc_group\"?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        std::vector<std::string> problems = st::problems_of(with_config(c.members));
        ASSERT_EQ(problems.size(), 1u) << (problems.empty() ? "" : problems[0]);
        EXPECT_EQ(problems[0], c.problem);
    }
    // The last good value of each range passes.
    EXPECT_TRUE(st::problems_of(with_config("\"retry\": 20, \"cmp_routine\": 2, \"ipc_mode\": \"0600\"")).empty());
}

}  // namespace
