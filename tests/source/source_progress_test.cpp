// The progress of a build: the reader tells how many tag tables it has read and the builder how
// many tags it has written, each ending at its total; the progress line of ZQHVarp shows them
// and erases itself, and says nothing at all when it is off (standard error not a terminal).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "builder.h"
#include "progress.h"
#include "source.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::pair<uint64_t, uint64_t>>;

// The sample plant written to disk, where the reader reports as it reads.
fs::path sample_on_disk(const fs::path& dir) {
    for (const auto& [name, text] : ks::sample_plant_files().all()) kt::write_file(dir / name, text);
    return dir / ks::sample_plant_main();
}

// Counts that only grow and end at their total, which stays the same throughout.
void expect_counts_up_to_total(const Calls& calls, uint64_t total) {
    ASSERT_FALSE(calls.empty());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].second, total);
        if (i > 0) {
            EXPECT_GT(calls[i].first, calls[i - 1].first);
        }
    }
    EXPECT_EQ(calls.back().first, total);
}

std::string read_all(std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
}

TEST(BuildProgress, ReaderAndBuilderCountToTheirTotals) {
    kt::TempDir dir;
    const fs::path main = sample_on_disk(dir.path());
    Calls read;
    kb::Model m = ks::load_source(main, [&](size_t done, size_t total) { read.emplace_back(done, total); });
    // The sample's four tag files read one CSV table each.
    expect_counts_up_to_total(read, 4);

    Calls written;
    kb::build(m, [&](uint64_t done, uint64_t total) { written.emplace_back(done, total); });
    uint64_t tags = 0;
    for (const kb::Station& s : m.stations) {
        for (const kb::TagItem& i : s.tags.items) tags += i.records.size();
        for (const kb::Area& a : s.areas)
            for (const kb::TagItem& i : a.tags.items) tags += i.records.size();
    }
    expect_counts_up_to_total(written, tags);
}

TEST(BuildProgress, LineShowsEachStepAndErasesItself) {
    kt::TempDir dir;
    std::FILE* out = std::fopen((dir.path() / "terminal.txt").string().c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    {
        kv::ProgressLine line(true, out);
        line.reading()(1, 4);
        line.building()(50, 200);
        line.building()(200, 200);
        line.writing();
    }
    const std::string text = read_all(out);
    std::fclose(out);
    for (const char* want : {"\rZQHVarp build: reading tag tables: 1 of 4 files, 15%",
                             "\rZQHVarp build: writing tag files: 50 of 200 tags, 63%",
                             "\rZQHVarp build: building the hash tables and segments, 75%",
                             "\rZQHVarp build: writing the top directory, 85%"}) {
        SCOPED_TRACE(want);
        EXPECT_NE(text.find(want), std::string::npos) << text;
    }
    // Erased at the end: the last line (padded over the longer one before it), then blanks over
    // it and the cursor back at its start.
    const std::string last = "\rZQHVarp build: writing the top directory, 85%";
    const size_t at = text.rfind(last);
    ASSERT_NE(at, std::string::npos);
    std::string tail = text.substr(at + last.size());
    tail.erase(0, tail.find_first_not_of(' '));
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail.front(), '\r');
    EXPECT_EQ(tail.back(), '\r');
    EXPECT_EQ(tail.find_first_not_of(' ', 1), tail.size() - 1) << "only blanks between";
}

TEST(BuildProgress, LineOffSaysNothing) {
    kt::TempDir dir;
    std::FILE* out = std::fopen((dir.path() / "log.txt").string().c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    {
        kv::ProgressLine line(false, out);
        EXPECT_FALSE(line.reading());
        EXPECT_FALSE(line.building());
        line.writing();
        line.clear();
    }
    EXPECT_EQ(read_all(out), "");
    std::fclose(out);
}

}  // namespace
