// Stations kept equal to the database machine: `ZQHVarp follow MASTER [DIR]` watches a build
// directory that the database machine's `ZQHVarp build` writes (reached through a mounted share)
// and brings each new build to the station's top directory DIR:
//
//   1. the master's manifest (ZQHVarp.build, written last by the build) names a build the
//      station does not serve yet;
//   2. every file it lists is copied to DIR/follow/staging and checked against its size and
//      SHA-256 while it is copied;
//   3. the master's manifest is read again: a master that changed or went away during the copy
//      gives no build;
//   4. the copy's images must load, the station's operators' password lines are carried over;
//   5. the build's entries of DIR move to DIR/follow/previous and the copy's take their place;
//   6. the new version is published as a reload (of the server that serves DIR, or of the
//      persistent objects); a refused reload puts the previous build back.
// Where no equalizer serves DIR when it starts, the follower serves it itself (as `ZQHVarp
// serve` does: stopped by a signal or `ZQHVarp remove`) and reloads its own publication.
// Any failure leaves the station serving its last good build; the reason is logged and kept in
// DIR/follow/state, which `ZQHVarp stations` and `kelt status` show.
//
// `ZQHVarp rollback DIR` swaps the served and the previous build and publishes it; the build
// rolled back from is not taken again from the master until the master has a newer one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct FollowOptions {
    std::string master;        // the master's build directory
    std::string top;           // the station's top directory
    uint64_t max_rate = 0;     // bytes per second read from the master; 0: no limit
    std::string refused_manifest;  // a manifest refused for good: not copied again while the master shows it
};

enum class FollowResult { UpToDate, Installed, Refused, RefusedBefore };

struct FollowStep {
    FollowResult result = FollowResult::Refused;
    std::string message;  // what happened, for the log
    std::string build;    // the build served afterwards ("" when none)
    // A refusal for what the build holds (a file not matching its digest, images that do not
    // load): the same manifest gives the same answer, so it is not copied again.
    bool permanent = false;
    std::string manifest;  // the master's manifest text the refusal is about
};

// One check of the master, and the copy and publication of a new build.
FollowStep follow_once(const FollowOptions& options);

// The commands (their exit codes are those of varp.h).
int cmd_follow(const FollowOptions& options, double interval_s, bool once);
int cmd_rollback(const std::string& dir);
int cmd_stations(const std::vector<std::string>& tops, bool as_json);

// Carries what belongs to the station from `station_top` into the build copied to `fresh_top`:
// the operators' password lines of the users the new build still has (a new user gets the
// build's line, a removed one loses it; the file is sealed again), and the station's settings of
// config/zq.ini that the new build's does not name. `kept_summary` says what was
// kept ("" when nothing). False with the reason.
bool carry_station_state(const std::string& station_top, const std::string& fresh_top, std::string* kept_summary,
                         std::string* why);

// Publishes the version now in DIR as `ZQHVarp reload DIR` does, and serves DIR as
// `ZQHVarp serve DIR` does until stopped (varp.cpp).
int reload_dir(const std::string& dir);
int serve_dir(const std::string& dir);

}  // namespace kv
