// Stations that follow a database machine: a master build directory (a directory standing for
// the share) and stations of their own tops and object prefixes. A new build reaches every
// station, which then answers from it; a follower killed during a copy, a corrupted file, a
// master withdrawn mid-copy or a damaged manifest leave every station on its last good build;
// the operators' password changes survive a new build; a rollback serves the previous build.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "follow.h"
#include "frame.h"
#include "od_frame.h"
#include "security.h"
#include "manifest.h"
#include "platform.h"
#include "source.h"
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

fs::path varp_program() {
    fs::path self = kt::self_path();
    return self.parent_path() / (self.extension() == ".exe" ? "ZQHVarp.exe" : "ZQHVarp");
}

// The sample plant under another project name, written as a source under `dir`.
fs::path plant_named(const fs::path& dir, const std::string& name) {
    ks::MemoryFiles files = ks::sample_plant_files();
    std::string plant, why;
    files.read("plant.json", &plant, &why);
    const size_t at = plant.find("\"REFINERY\"");
    if (at != std::string::npos) plant.replace(at, 10, "\"" + name + "\"");
    files.put("plant.json", plant);
    for (const auto& [n, text] : files.all()) kt::write_file(dir / n, text);
    return dir / "plant.json";
}

std::string build_of(const fs::path& top) {
    kb::BuildManifest m;
    std::string why;
    return kb::read_manifest(top.string(), &m, &why) ? m.id : std::string();
}

std::string follow_state(const fs::path& top) {
    std::error_code ec;
    return fs::exists(top / "follow" / "state", ec) ? kt::read_file(top / "follow" / "state") : std::string();
}

template <typename F>
bool wait_for(F&& done, uint32_t ms) {
    const uint64_t until = plat::tick_ms() + kt::scaled_ms(ms);
    while (!done()) {
        if (plat::tick_ms() > until) return false;
        plat::sleep_ms(50);
    }
    return true;
}

// Opens the database of this process's prefix and top and waits until it answers the project
// name args[0]: 0, or 1 when it never does.
KELT_CHILD(answers_project) {
    OdiLibraryAttach(nullptr, false);
    const uint64_t until = plat::tick_ms() + kt::scaled_ms(30000);
    while (plat::tick_ms() < until) {
        if (OdOpen(nullptr, 15)) {
            _OdtProjectInf inf;
            std::memset(&inf, 0, sizeof inf);
            const bool same =
                OdProject(od, &inf) == 0 && std::string(inf.Name, strnlen(inf.Name, sizeof inf.Name)) == args.at(0);
            KeltClose(od);
            if (same) return 0;
        }
        plat::sleep_ms(100);
    }
    return 1;
}

// A plant of a master and its stations, each station with its own top, prefix and server.
class Plant : public testing::Test {
protected:
    static constexpr int kStations = 8;
    kt::TempDir tmp_;
    fs::path master_ = tmp_.path() / "share" / "master";
    std::string prefix_[kStations];
    std::unique_ptr<kt::Child> server_[kStations];
    std::unique_ptr<kt::Child> follower_[kStations];

    fs::path top(int i) const { return tmp_.path() / ("station" + std::to_string(i)); }

    // Runs `f` with station i's environment (its prefix, its top).
    template <typename F>
    auto as_station(int i, F&& f) {
        kt::ScopedEnv prefix("ZQ_IPC_PREFIX", prefix_[i].c_str());
        kt::ScopedEnv zq_top("ZQ_TOP", top(i).string().c_str());
        kt::ScopedEnv zq_config("ZQ_CONFIG", nullptr);
        return f();
    }

    void build_master(const std::string& name) {
        const fs::path src = plant_named(tmp_.path() / ("src-" + name), name);
        ASSERT_EQ(varp({"build", src.string(), master_.string()}), kv::kExitOk);
    }

    // Every station takes the master's first build and serves it.
    void start_stations() {
        for (int i = 0; i < kStations; ++i) {
            prefix_[i] = kt::unique_prefix();
            as_station(i, [&] {
                EXPECT_EQ(varp({"follow", "--once", master_.string(), top(i).string()}), kv::kExitOk);
                server_[i] =
                    std::make_unique<kt::Child>(varp_program(), std::vector<std::string>{"serve", top(i).string()});
                return 0;
            });
        }
    }

    void start_followers(const std::vector<std::string>& extra = {}) {
        for (int i = 0; i < kStations; ++i) {
            std::vector<std::string> args = {"follow", master_.string(), top(i).string(), "--interval", "0.2"};
            args.insert(args.end(), extra.begin(), extra.end());
            as_station(i, [&] {
                follower_[i] = std::make_unique<kt::Child>(varp_program(), args);
                return 0;
            });
        }
    }

    void stop_followers() {
        for (auto& f : follower_)
            if (f) {
                f->wait(1);
                f.reset();
            }
    }

    // Whether every station answers `name` (each asked by a process of its own).
    void expect_all_answer(const std::string& name) {
        std::unique_ptr<kt::Child> ask[kStations];
        for (int i = 0; i < kStations; ++i)
            as_station(i, [&] {
                ask[i] = std::make_unique<kt::Child>("answers_project", std::vector<std::string>{name});
                return 0;
            });
        for (int i = 0; i < kStations; ++i)
            EXPECT_EQ(ask[i]->wait(kt::scaled_ms(60000)), 0) << "station " << i << " " << name;
    }

    bool all_serve(const std::string& build) {
        for (int i = 0; i < kStations; ++i)
            if (build_of(top(i)) != build) return false;
        return true;
    }

    void TearDown() override {
        stop_followers();
        for (int i = 0; i < kStations; ++i) {
            if (!server_[i]) continue;
            as_station(i, [&] { return varp({"remove"}); });
            server_[i]->wait(kt::scaled_ms(20000));
        }
    }
};

TEST_F(Plant, EveryStationTakesTheNewBuildAndSurvivesTheFaults) {
    build_master("REFINERY");
    ASSERT_NO_FATAL_FAILURE(start_stations());
    const std::string first = build_of(master_);
    ASSERT_TRUE(all_serve(first));
    expect_all_answer("REFINERY");

    // A rebuild on the master reaches every station, each answering the new data.
    start_followers();
    build_master("REFINER2");
    const std::string second = build_of(master_);
    ASSERT_NE(second, first);
    EXPECT_TRUE(wait_for([&] { return all_serve(second); }, 60000)) << "not every station took " << second;
    expect_all_answer("REFINER2");
    for (int i = 0; i < kStations; ++i) EXPECT_EQ(build_of(top(i) / "follow" / "previous"), first);

    // A corrupted file on the master: no station takes the build, each says why.
    {
        const fs::path side = tmp_.path() / "share" / "side";
        ASSERT_EQ(varp({"build", plant_named(tmp_.path() / "src-3", "REFINER3").string(), side.string()}), kv::kExitOk);
        std::string image = kt::read_file(side / "images" / "shm1.img");
        image[image.size() / 2] = static_cast<char>(image[image.size() / 2] ^ 0x5A);
        kt::write_file(side / "images" / "shm1.img", image);
        fs::rename(master_, tmp_.path() / "share" / "master.2");
        fs::rename(side, master_);
        EXPECT_TRUE(wait_for(
            [&] {
                for (int i = 0; i < kStations; ++i)
                    if (follow_state(top(i)).find("does not match its digest") == std::string::npos) return false;
                return true;
            },
            60000));
        EXPECT_TRUE(all_serve(second));
        expect_all_answer("REFINER2");
    }

    // A good build, copied slowly: one follower is killed during its copy, then the master is
    // withdrawn while the others copy. Every station stays on its last good build.
    stop_followers();
    {
        // The stopped followers may have been in a copy: what they left is cleared, so that the
        // wait below sees the new copies only.
        for (int i = 0; i < kStations; ++i) fs::remove_all(top(i) / "follow" / "staging");
        fs::remove_all(master_);
        build_master("REFINER3");
        start_followers({"--max-rate", "16"});
        auto copying = [&](int i) {
            std::error_code ec;
            const fs::path staging = top(i) / "follow" / "staging";
            return fs::is_directory(staging, ec) && !fs::is_empty(staging, ec);
        };
        ASSERT_TRUE(wait_for(
            [&] {
                for (int i = 0; i < kStations; ++i)
                    if (!copying(i)) return false;
                return true;
            },
            20000))
            << "the followers did not start copying";
        follower_[0]->wait(1);
        follower_[0].reset();
        const fs::path gone = tmp_.path() / "share" / "withdrawn";
        fs::rename(master_, gone);
        EXPECT_TRUE(wait_for(
            [&] {
                for (int i = 1; i < kStations; ++i)
                    if (follow_state(top(i)).find("\"refused\"") == std::string::npos || copying(i)) return false;
                return true;
            },
            60000));
        EXPECT_TRUE(all_serve(second));
        expect_all_answer("REFINER2");

        // The master is back: every station, the killed one restarted, takes it whole.
        stop_followers();
        fs::rename(gone, master_);
        start_followers();
        const std::string third = build_of(master_);
        EXPECT_TRUE(wait_for([&] { return all_serve(third); }, 60000));
        expect_all_answer("REFINER3");
        std::error_code ec;
        EXPECT_FALSE(fs::exists(top(0) / "follow" / "staging", ec)) << "the cut copy was left behind";
    }

    // The plant at a glance.
    std::vector<std::string> args = {"stations"};
    for (int i = 0; i < kStations; ++i) args.push_back(top(i).string());
    EXPECT_EQ(varp(args), kv::kExitOk);
    args.push_back((tmp_.path() / "station-not-mounted").string());
    EXPECT_EQ(varp(args), kv::kExitDirectory);
}

// ---- the manifest -----------------------------------------------------------------------------

// Paths taken from a manifest stay inside the copy and out of the station's own folders.
TEST(BuildManifest, OnlyPlainPathsInsideTheBuildAreAccepted) {
    const struct {
        const char* path;
        bool ok;
    } kCases[] = {
        {"config/zq.ini", true},
        {"db/@P2/tagfile/TFFCS0201.odb", true},
        {"ZQHVarp.top", true},
        {"../zq.ini", false},
        {"db/../../etc/passwd", false},
        {"/etc/passwd", false},
        {"db//x.odb", false},
        {"db/./x.odb", false},
        {"db\\..\\x", false},
        {"C:/x", false},
        {"log/error.log", false},
        {"net/ENG01/x", false},
        {"follow/staging/x", false},
        {"ZQHVarp.build", false},
        {"", false},
        {"db/x\n.odb", false},
        {"a/b/c/d/e/f/g/h/i", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(kb::safe_relative_path(c.path), c.ok) << c.path;
}

// A build's manifest describes exactly the build: every file matches, the station's folders are
// not in it, and one changed byte is found.
TEST(BuildManifest, DescribesTheBuildAndFindsAChangedByte) {
    kt::TempDir tmp;
    const fs::path top = tmp.path() / "top";
    ASSERT_EQ(varp({"build", "--sample", top.string()}), kv::kExitOk);
    kt::write_file(top / "log" / "error.log", "station's own\n");
    kb::BuildManifest m;
    std::string why;
    ASSERT_TRUE(kb::read_manifest(top.string(), &m, &why)) << why;
    EXPECT_TRUE(kb::verify_build(top.string(), m, &why)) << why;
    for (const kb::ManifestFile& f : m.files) EXPECT_NE(f.path.rfind("log/", 0), 0u) << f.path;
    std::string ini = kt::read_file(top / "config" / "zq.ini");
    ini[0] = static_cast<char>(ini[0] ^ 0x20);
    kt::write_file(top / "config" / "zq.ini", ini);
    EXPECT_FALSE(kb::verify_build(top.string(), m, &why));
    EXPECT_NE(why.find("config/zq.ini"), std::string::npos) << why;
}

// ---- one station, in-process ----------------------------------------------------------------

class Station : public testing::Test {
protected:
    kt::TempDir tmp_;
    kt::ScopedEnv prefix_{"ZQ_IPC_PREFIX", kt::unique_prefix().c_str()};
    fs::path master_ = tmp_.path() / "master";
    fs::path top_ = tmp_.path() / "top";

    std::string build_master(const std::string& name) {
        const fs::path src = plant_named(tmp_.path() / ("src-" + name), name);
        EXPECT_EQ(varp({"build", src.string(), master_.string()}), kv::kExitOk);
        return build_of(master_);
    }
    kv::FollowOptions options(uint64_t max_rate = 0) const {
        kv::FollowOptions o;
        o.master = master_.string();
        o.top = top_.string();
        o.max_rate = max_rate;
        return o;
    }
    kv::FollowStep follow() { return kv::follow_once(options()); }
    void TearDown() override { varp({"remove"}); }
};

// Every damage of the master leaves the station's build exactly as it was.
TEST_F(Station, ADamagedMasterIsNeverTaken) {
    const std::string good = build_master("REFINERY");
    ASSERT_EQ(follow().result, kv::FollowResult::Installed);
    const std::string image_before = kt::read_file(top_ / "images" / "shm1.img");

    struct Case {
        const char* what;
        void (*spoil)(const fs::path& master);
        const char* says;
        bool for_good;  // the build itself is at fault: the same manifest is not copied again
    };
    const Case kCases[] = {
        {"no manifest (a build being written)", [](const fs::path& m) { fs::remove(m / kb::kBuildManifestName); },
         "no whole build", false},
        {"a file changed after the build",
         [](const fs::path& m) {
             std::string t = kt::read_file(m / "images" / "shm3.img");
             t[t.size() / 3] = static_cast<char>(t[t.size() / 3] ^ 1);
             kt::write_file(m / "images" / "shm3.img", t);
         },
         "does not match its digest", true},
        {"a file grown on the share",
         [](const fs::path& m) {
             kt::write_file(m / "config" / "zq.ini", kt::read_file(m / "config" / "zq.ini") + ";\n");
         },
         "larger than its manifest", true},
        {"a file missing", [](const fs::path& m) { fs::remove(m / "images" / "shm2.img"); }, "missing on the master",
         false},
        {"the master not there", [](const fs::path& m) { fs::remove_all(m); }, "cannot be reached", false},
        {"a manifest naming a file outside the build",
         [](const fs::path& m) {
             std::string t = kt::read_file(m / kb::kBuildManifestName);
             t.replace(t.find("\"config/zq.ini\""), 15, "\"../../zq.ini\"");
             kt::write_file(m / kb::kBuildManifestName, t);
         },
         "outside the build", true},
        {"a manifest writing into the station's own folders",
         [](const fs::path& m) {
             std::string t = kt::read_file(m / kb::kBuildManifestName);
             t.replace(t.find("\"config/zq.ini\""), 15, "\"log/error.log\"");
             kt::write_file(m / kb::kBuildManifestName, t);
         },
         "outside the build", true},
        {"a manifest that is not JSON", [](const fs::path& m) { kt::write_file(m / kb::kBuildManifestName, "{\"fo"); },
         "not JSON", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        build_master(std::string("REFINER") + std::to_string(&c - kCases));
        c.spoil(master_);
        const kv::FollowStep s = follow();
        EXPECT_EQ(s.result, kv::FollowResult::Refused);
        EXPECT_NE(s.message.find(c.says), std::string::npos) << s.message;
        EXPECT_NE(s.message.find("still serving " + good), std::string::npos) << s.message;
        EXPECT_EQ(s.permanent, c.for_good) << s.message;
        if (c.for_good) {
            // Shown again, the same manifest is not copied again.
            kv::FollowOptions again = options();
            again.refused_manifest = s.manifest;
            EXPECT_EQ(kv::follow_once(again).result, kv::FollowResult::RefusedBefore);
        }
        EXPECT_EQ(build_of(top_), good);
        EXPECT_EQ(kt::read_file(top_ / "images" / "shm1.img"), image_before);
        std::error_code ec;
        EXPECT_FALSE(fs::exists(top_ / "follow" / "staging", ec));
        EXPECT_FALSE(fs::exists(top_.parent_path() / "zq.ini", ec));
    }
}

// A folder of the share that is a link to files elsewhere is not followed, even when the files
// there are the build's own (their digests match, the place does not).
TEST_F(Station, ALinkOutOfTheMasterIsNotFollowed) {
    const std::string good = build_master("REFINERY");
    ASSERT_EQ(follow().result, kv::FollowResult::Installed);
    build_master("REFINER2");
    const fs::path outside = tmp_.path() / "elsewhere";
    fs::create_directories(outside);
    fs::rename(master_ / "db" / "tagfile", outside / "tagfile");
    std::error_code ec;
    fs::create_directory_symlink(outside / "tagfile", master_ / "db" / "tagfile", ec);
    if (ec) GTEST_SKIP() << "no directory links here: " << ec.message();
    const kv::FollowStep s = follow();
    EXPECT_EQ(s.result, kv::FollowResult::Refused);
    EXPECT_NE(s.message.find("leads outside its folder"), std::string::npos) << s.message;
    EXPECT_EQ(build_of(top_), good);
}

// A rebuild on the master while a station copies: the files copied match the first manifest,
// but the master no longer holds that build, so it is not taken.
TEST_F(Station, ABuildReplacedDuringTheCopyIsNotTaken) {
    const std::string good = build_master("REFINERY");
    ASSERT_EQ(follow().result, kv::FollowResult::Installed);
    const std::string second = build_master("REFINER2");
    // The same source built again, in a later second: the same files under another manifest.
    const fs::path side = tmp_.path() / "side";
    const fs::path src = tmp_.path() / "src-REFINER2" / "plant.json";
    const std::string time_of_second = second.substr(0, 16);
    ASSERT_TRUE(wait_for(
        [&] {
            EXPECT_EQ(varp({"build", src.string(), side.string()}), kv::kExitOk);
            return build_of(side).substr(0, 16) != time_of_second;
        },
        10000));

    kv::FollowStep step;
    // Paced so that the copy lasts seconds: the swap below comes well before its end.
    std::thread copier([&] { step = kv::follow_once(options(64 * 1024)); });
    const fs::path staging = top_ / "follow" / "staging";
    const bool copying = wait_for(
        [&] {
            std::error_code ec;
            return fs::is_directory(staging / "config", ec);
        },
        20000);
    fs::rename(master_, tmp_.path() / "master.old");
    fs::rename(side, master_);
    copier.join();
    ASSERT_TRUE(copying);
    EXPECT_EQ(step.result, kv::FollowResult::Refused);
    EXPECT_NE(step.message.find("changed during the copy"), std::string::npos) << step.message;
    EXPECT_EQ(build_of(top_), good);
    // The next check takes the build the master now holds.
    EXPECT_EQ(follow().result, kv::FollowResult::Installed);
    EXPECT_EQ(build_of(top_), build_of(master_));
}

// The seal of a password file's user lines, as the library writes it.
std::string seal_of(const std::vector<std::string>& lines) {
    std::string hashed = OD_DIGEST_KEY_DEFAULT;
    for (const std::string& l : lines) hashed += l + "\n";
    uint8_t d[16];
    EXPECT_TRUE(plat::md5(hashed.data(), hashed.size(), d));
    std::string seal;
    for (uint8_t b : d) {
        seal.push_back("0123456789abcdef"[b & 15]);
        seal.push_back("0123456789abcdef"[b >> 4]);
    }
    return seal;
}

const std::string kGuestLine = "GUEST:0a169834e8f5cf95d8a0cf537eb77864:1735000000";
const std::string kOper1Line = "OPER1:cc552c8eaf8ca05800ca53ab9c609642:1735000000";
const std::string kEng1Line = "ENG1:10c0557113d0784623b46bbeada688a1:1735000000";
const std::string kRetiredLine = "RETIRED:e1d85ae2a0ae45a9c51481286849576f:1700000000";

// An operator's new password outlives the next build; a user the build drops loses their line,
// a new one gets the build's; the file is sealed again. A station file whose seal fails (edited
// by hand) gives nothing to keep: sealing its lines again would make a forged line good.
class StationPasswords : public Station {
protected:
    // `sealed`: the station's changed file carries a good seal (an operator's change) or not.
    void across_a_new_build(bool sealed) {
        const std::string new_line = "OPER1:00112233445566778899aabbccddeeff:1767300000";
        const std::string newop = "NEWOP:ffeeddccbbaa99887766554433221100:1767300000";
        build_master("REFINERY");
        ASSERT_EQ(follow().result, kv::FollowResult::Installed);
        const fs::path pw = top_ / "db" / "SYPSW.odb";
        std::string text = kt::read_file(pw);
        ASSERT_NE(text.find(kOper1Line), std::string::npos);
        text.replace(text.find(kOper1Line), kOper1Line.size(), new_line);
        if (sealed) {
            const size_t at = text.rfind("#!");
            ASSERT_NE(at, std::string::npos);
            text = text.substr(0, at + 2) + seal_of({kGuestLine, new_line, kEng1Line, kRetiredLine});
        }
        kt::write_file(pw, text);

        // The next build drops RETIRED and brings NEWOP.
        const fs::path src = plant_named(tmp_.path() / "src-next", "REFINER2");
        std::string sec = kt::read_file(src.parent_path() / "security.json");
        ASSERT_NE(sec.find(kRetiredLine), std::string::npos);
        sec.replace(sec.find("\"RETIRED\""), 9, "\"NEWOP\"");
        sec.replace(sec.find(kRetiredLine), kRetiredLine.size(), newop);
        kt::write_file(src.parent_path() / "security.json", sec);
        ASSERT_EQ(varp({"build", src.string(), master_.string()}), kv::kExitOk);
        const kv::FollowStep s = follow();
        ASSERT_EQ(s.result, kv::FollowResult::Installed) << s.message;
        const std::string after = kt::read_file(pw);
        EXPECT_NE(after.find(newop), std::string::npos);
        EXPECT_EQ(after.find("RETIRED"), std::string::npos);
        const std::string oper1 = sealed ? new_line : kOper1Line;
        EXPECT_NE(after.find(oper1), std::string::npos);
        if (sealed) {
            EXPECT_NE(s.message.find("passwords: 3 kept, 1 new users, 1 removed users"), std::string::npos) << s.message;
        } else {
            EXPECT_EQ(after.find(new_line), std::string::npos);
            EXPECT_NE(s.message.find("failed its seal"), std::string::npos) << s.message;
        }
        // Sealed again: the seal covers the lines as the library checks them.
        EXPECT_EQ(after.substr(after.rfind("#!") + 2), seal_of({kGuestLine, oper1, kEng1Line, newop}));
    }
};

TEST_F(StationPasswords, OperatorsPasswordsSurviveANewBuild) { across_a_new_build(true); }
TEST_F(StationPasswords, AHandEditedPasswordFileKeepsNothing) { across_a_new_build(false); }

// A setting the station gave itself and the plant does not name stays; one the plant names is
// the plant's.
TEST_F(Station, TheStationsOwnSettingsSurviveANewBuild) {
    build_master("REFINERY");
    ASSERT_EQ(follow().result, kv::FollowResult::Installed);
    const fs::path ini = top_ / "config" / "zq.ini";
    std::string text = kt::read_file(ini);
    ASSERT_NE(text.find("EditorCompName = ENG01"), std::string::npos) << text;
    text.replace(text.find("EditorCompName = ENG01"), 22, "EditorCompName = MINE\nIpcMode = 0660");
    text += "\n[STATION]\nConsole = 3\n";
    kt::write_file(ini, text);

    build_master("REFINER2");
    const kv::FollowStep s = follow();
    ASSERT_EQ(s.result, kv::FollowResult::Installed) << s.message;
    EXPECT_NE(s.message.find("2 station settings"), std::string::npos) << s.message;
    const std::string after = kt::read_file(ini);
    EXPECT_NE(after.find("EditorCompName = ENG01"), std::string::npos) << after;
    EXPECT_EQ(after.find("MINE"), std::string::npos) << after;
    const size_t common = after.find("[COMMON]"), mode = after.find("IpcMode = 0660");
    ASSERT_NE(mode, std::string::npos) << after;
    EXPECT_GT(mode, common);
    EXPECT_LT(mode, after.find("[DIRS]")) << "the setting left its section:\n" << after;
    EXPECT_NE(after.find("[STATION]\nConsole = 3"), std::string::npos) << after;
}

// A rollback serves the previous build, and the follower does not take the build rolled back
// from again until the master has a newer one.
TEST_F(Station, RollbackServesThePreviousBuild) {
    kt::ScopedEnv zq_top("ZQ_TOP", top_.string().c_str());
    kt::ScopedEnv zq_config("ZQ_CONFIG", nullptr);
    const std::string first = build_master("REFINERY");
    ASSERT_EQ(follow().result, kv::FollowResult::Installed);
    kt::Child server(varp_program(), {"serve", top_.string()});
    ASSERT_TRUE(wait_for(
        [] {
            plat::Handle h = plat::mapping_open(OD_SHMMNG_NAME);
            if (h) plat::close_handle(h);
            return h != 0;
        },
        20000));
    const std::string second = build_master("REFINER2");
    ASSERT_EQ(follow().result, kv::FollowResult::Installed);
    EXPECT_EQ(build_of(top_), second);

    ASSERT_EQ(varp({"rollback", top_.string()}), kv::kExitOk);
    EXPECT_EQ(build_of(top_), first);
    EXPECT_EQ(build_of(top_ / "follow" / "previous"), second);
    EXPECT_EQ(kt::run_child("answers_project", {"REFINERY"}), 0);
    const kv::FollowStep held = follow();
    EXPECT_EQ(held.result, kv::FollowResult::UpToDate) << held.message;
    EXPECT_EQ(build_of(top_), first);

    const std::string third = build_master("REFINER3");
    ASSERT_EQ(follow().result, kv::FollowResult::Installed);
    EXPECT_EQ(build_of(top_), third);
    EXPECT_EQ(kt::run_child("answers_project", {"REFINER3"}), 0);
    EXPECT_EQ(varp({"remove"}), kv::kExitOk);
    EXPECT_EQ(server.wait(kt::scaled_ms(20000)), kv::kExitOk);
}

// Where no equalizer serves the station, the follower serves it and reloads each new build;
// ZQHVarp remove stops it as it stops a server.
TEST_F(Station, AFollowerAloneServesTheStation) {
    kt::ScopedEnv zq_top("ZQ_TOP", top_.string().c_str());
    kt::ScopedEnv zq_config("ZQ_CONFIG", nullptr);
    build_master("REFINERY");
    kt::Child follower(varp_program(), {"follow", master_.string(), top_.string(), "--interval", "0.2"});
    EXPECT_EQ(kt::run_child("answers_project", {"REFINERY"}), 0);
    build_master("REFINER2");
    EXPECT_EQ(kt::run_child("answers_project", {"REFINER2"}), 0);
    EXPECT_EQ(varp({"remove"}), kv::kExitOk);
    EXPECT_EQ(follower.wait(kt::scaled_ms(20000)), kv::kExitOk);
    EXPECT_NE(follow_state(top_).find("\"stopped\""), std::string::npos) << follow_state(top_);
}

// kelt status on a station tells the build it serves and the master it follows.
TEST_F(Station, KeltStatusShowsTheBuildAndTheMaster) {
#if defined(_WIN32)
    GTEST_SKIP() << "reads kelt's output through a POSIX pipe";
#else
    kt::ScopedEnv zq_top("ZQ_TOP", top_.string().c_str());
    kt::ScopedEnv zq_config("ZQ_CONFIG", nullptr);
    const std::string build = build_master("REFINERY");
    ASSERT_EQ(varp({"follow", "--once", master_.string(), top_.string()}), kv::kExitOk);
    kt::Child server(varp_program(), {"serve", top_.string()});
    ASSERT_TRUE(wait_for(
        [] {
            plat::Handle h = plat::mapping_open(OD_SHMMNG_NAME);
            if (h) plat::close_handle(h);
            return h != 0;
        },
        20000));
    const fs::path kelt = fs::path(kt::self_path()).parent_path() / "kelt";
    std::string out;
    if (FILE* p = popen(("'" + kelt.string() + "' --json status").c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    const auto j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << out;
    EXPECT_EQ(j.value("build", ""), build) << out;
    EXPECT_EQ(j.value("build_source", ""), fs::weakly_canonical(tmp_.path() / "src-REFINERY" / "plant.json").string())
        << out;
    EXPECT_EQ(j.value("follows", ""), master_.string()) << out;
    EXPECT_EQ(varp({"remove"}), kv::kExitOk);
    EXPECT_EQ(server.wait(kt::scaled_ms(20000)), kv::kExitOk);
#endif
}

// A follower refuses a top directory it did not build, rather than fill a directory of files,
// but takes one that holds only the station's own folders, and leaves them as they are.
TEST_F(Station, OnlyABuiltTopOrOneOfTheStationsOwnFoldersIsUsed) {
    build_master("REFINERY");
    kt::write_file(top_ / "notes.txt", "mine");
    EXPECT_EQ(varp({"follow", "--once", master_.string(), top_.string()}), kv::kExitDirectory);
    EXPECT_EQ(kt::read_file(top_ / "notes.txt"), "mine");
    // The station's own folders may be there first: the share mounted under net/, its logs.
    fs::remove(top_ / "notes.txt");
    kt::write_file(top_ / "net" / "ENG01" / "VR7700PJT" / "ETC" / "Password.odc", "master copy");
    kt::write_file(top_ / "log" / "error.log", "earlier\n");
    EXPECT_EQ(varp({"follow", "--once", master_.string(), top_.string()}), kv::kExitOk);
    EXPECT_EQ(build_of(top_), build_of(master_));
    EXPECT_EQ(kt::read_file(top_ / "net" / "ENG01" / "VR7700PJT" / "ETC" / "Password.odc"), "master copy");
    EXPECT_EQ(kt::read_file(top_ / "log" / "error.log"), "earlier\n");
}

}  // namespace
