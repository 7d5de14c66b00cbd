// The error and event logs: one line per entry with time, process, source and line, appended
// by several processes at once without mixing.
#include <regex>
#include <sstream>
#include <vector>

#include "common_fixture.h"
#include "platform.h"
#include "zqc.h"

namespace {

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(kt::read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::string kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";

class Logs : public ZqTopTest {
protected:
    std::filesystem::path error_log() const { return top_path() / "log" / "error.log"; }
    std::filesystem::path event_log() const { return top_path() / "log" / "event.log"; }
    std::string pid() const { return std::to_string(plat::process_id()); }
};

TEST_F(Logs, ErrorLogLinesHoldProcessSourceLineAndText) {
    struct Case {
        const char* text;
        const char* source;
        uint32_t line;
        std::string want;  // the line after the time
    };
    const Case kCases[] = {
        {"KeltThreadMain", "watcher.cpp", 88, "watcher.cpp:88 KeltThreadMain"},
        {"<VARP> Error:  EngFile (src) = C:\\ZQ\\a b.odb", "file_utils.cpp", 7,
         "file_utils.cpp:7 <VARP> Error:  EngFile (src) = C:\\ZQ\\a b.odb"},
        {"two\nlines\r\n", "x.cpp", 1, "x.cpp:1 two lines  "},  // a text cannot start a new entry
        // Nor move a terminal's cursor, clear its screen or hide what it wrote before.
        {"tab\there\x1b[2Jbell\a del\x7f back\bspace\x01", "x.cpp", 2, "x.cpp:2 tab here [2Jbell  del  back space "},
        {"t", "sr\x1b" "c.cpp", 3, "sr c.cpp:3 t"},
        {"Temp\xc3\xa9rature", "x.cpp", 4, "x.cpp:4 Temp\xc3\xa9rature"},  // UTF-8 stays as written
        {"", nullptr, 0, "?:0 "},
    };
    ASSERT_FALSE(std::filesystem::exists(top_path() / "log"));
    for (const Case& c : kCases) EXPECT_EQ(_ZQCPutErrorLog(c.text, c.source, c.line), 0u);
    std::vector<std::string> lines = lines_of(error_log());
    ASSERT_EQ(lines.size(), std::size(kCases)) << "the log directory is made when missing";
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(kCases[i].want);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, std::regex(kTime + " pid=(\\d+) (.*)"))) << lines[i];
        EXPECT_EQ(m[1].str(), pid());
        EXPECT_EQ(m[2].str(), kCases[i].want);
    }
}

// A log file that is a symbolic link is not followed: whoever may write the log directory would
// otherwise pick the file that every program of the station appends to. Nor is a directory in
// its place written.
TEST_F(Logs, LinksAndDirectoriesInPlaceOfTheLogAreNotWritten) {
    const std::filesystem::path elsewhere = top_path() / "elsewhere.txt";
    struct Case {
        const char* what;
        bool (*make)(const std::filesystem::path& log, const std::filesystem::path& target);
    };
    const Case kCases[] = {
        {"a link to another file",
         [](const std::filesystem::path& log, const std::filesystem::path& target) {
             kt::write_file(target, "kept\n");
             std::error_code ec;
             std::filesystem::create_symlink(target, log, ec);
             return !ec;
         }},
        {"a link to a file not there yet",
         [](const std::filesystem::path& log, const std::filesystem::path& target) {
             std::error_code ec;
             std::filesystem::create_symlink(target, log, ec);
             return !ec;
         }},
        {"a directory",
         [](const std::filesystem::path& log, const std::filesystem::path&) {
             return std::filesystem::create_directory(log);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(top_path() / "log");
        std::filesystem::remove(error_log());
        std::filesystem::remove(elsewhere);
        if (!c.make(error_log(), elsewhere)) continue;  // no symbolic links here
        const std::string before = std::filesystem::exists(elsewhere) ? kt::read_file(elsewhere) : "";
        EXPECT_NE(_ZQCPutErrorLog("forged", "x.cpp", 1), 0u);
        EXPECT_EQ(std::filesystem::exists(elsewhere) ? kt::read_file(elsewhere) : "", before);
        std::filesystem::remove(error_log());
    }
    EXPECT_EQ(_ZQCPutErrorLog("real", "x.cpp", 1), 0u);
    EXPECT_EQ(lines_of(error_log()).size(), 1u);
}

TEST_F(Logs, EventLogLinesHoldLabelAndModule) {
    EXPECT_EQ(_ZQCPutEventLog("<KELT Work>", "watcher.cpp", 120, 0x101F, "Change Shared Memroy PID = 42"), 0u);
    std::vector<std::string> lines = lines_of(event_log());
    ASSERT_EQ(lines.size(), 1u);
    const std::string want = " pid=" + pid() + " watcher\\.cpp:120 <KELT Work> 0x101F Change Shared Memroy PID = 42";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kTime + want))) << lines[0];
    EXPECT_FALSE(std::filesystem::exists(error_log()));
}

// Appends args[1] entries "<args[0]> <n>" to the error log.
KELT_CHILD(log_writer) {
    int count = std::stoi(args.at(1));
    for (int i = 0; i < count; ++i) {
        std::string text = args[0] + " " + std::to_string(i) + " " + std::string(100, 'x');
        if (_ZQCPutErrorLog(text.c_str(), "writer.cpp", static_cast<uint32_t>(i)) != 0) return 1;
    }
    return 0;
}

TEST_F(Logs, ProcessesAppendingAtOnceNeverMixLines) {
    const int kWriters = 3, kEntries = 100;
    {
        std::vector<std::unique_ptr<kt::Child>> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.push_back(std::make_unique<kt::Child>(
                "log_writer", std::vector<std::string>{"w" + std::to_string(w), std::to_string(kEntries)}));
        for (auto& w : writers) EXPECT_EQ(w->wait(kt::scaled_ms(60000)), 0);
    }
    std::vector<std::string> lines = lines_of(error_log());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kEntries));
    const std::regex entry(kTime + " pid=\\d+ writer\\.cpp:(\\d+) w(\\d) (\\d+) x{100}");
    std::vector<int> next(kWriters, 0);
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
        int w = std::stoi(m[2].str());
        ASSERT_LT(w, kWriters);
        // Each writer's entries stay whole and in its own order.
        EXPECT_EQ(std::stoi(m[3].str()), next[w]);
        EXPECT_EQ(m[1].str(), m[3].str());
        ++next[w];
    }
}

}  // namespace
