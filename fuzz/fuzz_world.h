// Pieces every fuzz target of a published database shares: the world (a plant built, written
// and published once per process under a private prefix, the library opened on it) and the
// patches an input applies to it.
//
// Time: libFuzzer times each input as a whole, the harness's own work included. Whatever an
// input damages is therefore restored from copies kept in memory, and the few files a target
// must write per input (a station tag file) live in a memory-backed directory (/dev/shm) where
// the machine has one, so a loaded disk never makes a short input time out.
//
// Patch format, shared by the targets: a count byte (at most 8 patches), then per patch
// [place][offset: 3 bytes little-endian][length % 17][bytes]; `place` picks one of the target's
// places (modulo their number), the offset is taken modulo the place's size. What follows the
// patches is the target's own part of the input (names, numbers).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "builder.h"
#include "od_frame.h"
#include "publish.h"

namespace kfz {

namespace fs = std::filesystem;

// A place an input may damage.
struct Place {
    uint8_t* base = nullptr;
    size_t size = 0;
};

// Applies the patches at the start of `data` to `places`; returns where the rest begins.
inline size_t apply_patches(const uint8_t* data, size_t size, const std::vector<Place>& places) {
    size_t i = 0;
    const unsigned patches = size ? data[i++] % 9 : 0;
    for (unsigned p = 0; p < patches && i + 5 <= size; ++p) {
        const Place& at_place = places[data[i] % places.size()];
        const uint32_t off = data[i + 1] | (data[i + 2] << 8) | (data[i + 3] << 16);
        size_t len = data[i + 4] % 17;
        i += 5;
        len = std::min(len, size - i);
        if (at_place.base && at_place.size) {
            const size_t at = off % at_place.size;
            std::memcpy(at_place.base + at, data + i, std::min(len, at_place.size - at));
        }
        i += len;
    }
    return i;
}

// A directory for the world's files: memory-backed where the machine has /dev/shm.
inline fs::path scratch_dir(const std::string& name) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) base = "/dev/shm";
    return base / name;
}

// The published database of a target, with copies of what inputs may damage.
struct World {
    fs::path top;
    kb::BuiltDb built;
    kb::Publisher publisher;
    std::vector<uint8_t> saved[5];  // segments 1..4 as published
    bool ok = false;

    // Puts every segment back as published.
    void restore() {
        for (int k = 1; k <= 4; ++k)
            if (!saved[k].empty()) std::memcpy(publisher.segment(k), saved[k].data(), saved[k].size());
    }
    Place segment(int k) { return Place{publisher.segment(k), saved[k].size()}; }
};

// Builds `model`, writes its top directory, publishes it and opens the library on it, once per
// process; everything named or written is removed at exit. `world.ok` says whether it worked.
inline World* make_world(const kb::Model& model, const char* tag) {
    static World* w = nullptr;
    if (w) return w;
    w = new World;
    const std::string prefix = std::string("kfz") + tag + std::to_string(getpid()) + "_";
    w->top = scratch_dir("kelt-fuzz-" + prefix);
    fs::create_directories(w->top);
    setenv("ZQ_IPC_PREFIX", prefix.c_str(), 1);
    setenv("ZQ_TOP", w->top.c_str(), 1);
    setenv("ZQ_CONFIG", (w->top / "config" / "zq.ini").c_str(), 1);
    try {
        w->built = kb::build(model);
        kb::write_top_dir(w->built, w->top.string());
    } catch (const std::exception&) {
        return w;
    }
    if (!w->publisher.publish(w->built)) return w;
    OdiLibraryAttach(nullptr, false);
    if (!OdOpen(nullptr, 15)) return w;
    for (int k = 1; k <= 4; ++k)
        w->saved[k].assign(w->publisher.segment(k), w->publisher.segment(k) + w->publisher.segment_size(k));
    std::atexit([] {
        KeltClose(od);
        // The world is left to the end of the process; only its named objects and files go.
        w->publisher.remove();
        std::error_code ec;
        fs::remove_all(w->top, ec);
    });
    w->ok = true;
    return w;
}

// The text of `data` up to the next '\n' (at most `max` characters), advancing past it.
inline std::string next_line(const uint8_t*& data, size_t& left, size_t max) {
    const auto* p = reinterpret_cast<const char*>(data);
    const void* nl = std::memchr(p, '\n', left);
    const size_t len = nl ? static_cast<size_t>(static_cast<const char*>(nl) - p) : left;
    std::string s(p, std::min(len, max));
    const size_t used = nl ? len + 1 : len;
    data += used;
    left -= used;
    return s;
}

}  // namespace kfz
