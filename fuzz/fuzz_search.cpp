// Fuzz target: the tag search and the tag cache reading damaged tables.
//
// Once per process the sample plant is built and published under a private prefix and the
// library opened on it. Each input then:
//   1. restores segments 3 and 4 and FCS0101's tag file to what was published;
//   2. applies up to 8 patches, each [where][offset: 3 bytes little-endian][length][bytes]:
//      where % 4 = 0: segment 3's control block, 1: anywhere in segment 3, 2: segment 4,
//      3: the tag file on disk (offsets are taken modulo the size of the place);
//   3. searches the names that follow ('\n'-separated, at most 16 characters, at most 8 names)
//      as the queries do, and writes their element names back (OdiSysElemName,
//      OdiCompleteTagName), releasing the semaphore after each.
// A crash, a sanitizer report, a hang (libFuzzer's -timeout) or an access outside the mapped
// segments is a finding. Native only; what is published is removed at exit.
// Seeds: fuzz/corpus/search.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder.h"
#include "fuzz_world.h"
#include "od_frame.h"
#include "publish.h"
#include "search_internal.h"

namespace {

namespace fs = std::filesystem;

struct World {
    fs::path top;
    kb::BuiltDb built;
    kb::Publisher publisher;
    std::vector<uint8_t> seg3, seg4;
    fs::path tag_file;
    std::vector<uint8_t> tag_bytes;
    bool tag_file_dirty = false;
    bool ok = false;
};

kb::Model fuzz_model() {
    kb::Model m = kb::sample_model();
    m.buffers = 6;  // small: loads soon reuse buffers and withdraw slots
    m.elem_types.push_back({12, "RT", 2, 0, true, {}});
    m.elem_types.push_back({75, "TE", 2, 0, true, {}});
    m.elem_types.push_back({79, "CL", 2, 0, true, {}});
    m.elem_types.push_back({83, "XA", 2, 0, true, {}});
    m.stations[0].page_flag = 1;
    m.stations[0].type_map_mode = 2;
    return m;
}

World* g_world = nullptr;

void write_tag_file(const World& w, const std::vector<uint8_t>& bytes) {
    std::ofstream out(w.tag_file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

World* make_world() {
    auto* w = new World;
    const std::string prefix = "kfz" + std::to_string(getpid()) + "_";
    // Memory-backed where possible: the tag file is rewritten inside timed inputs.
    w->top = kfz::scratch_dir("kelt-fuzz-" + prefix);
    fs::create_directories(w->top);
    setenv("ZQ_IPC_PREFIX", prefix.c_str(), 1);
    setenv("ZQ_TOP", w->top.c_str(), 1);
    setenv("ZQ_CONFIG", (w->top / "config" / "zq.ini").c_str(), 1);
    try {
        w->built = kb::build(fuzz_model());
        kb::write_top_dir(w->built, w->top.string());
    } catch (const std::exception&) {
        return w;
    }
    if (!w->publisher.publish(w->built)) return w;
    OdiLibraryAttach(nullptr, false);
    if (!OdOpen(nullptr, 15)) return w;
    w->seg3.assign(w->publisher.segment(3), w->publisher.segment(3) + w->publisher.segment_size(3));
    w->seg4.assign(w->publisher.segment(4), w->publisher.segment(4) + w->publisher.segment_size(4));
    for (const auto& [rel, bytes] : w->built.files)
        if (rel.find("TFFCS0101.odb") != std::string::npos) {
            w->tag_file = w->top / rel;
            w->tag_bytes = bytes;
        }
    w->ok = !w->tag_file.empty();
    std::atexit([] {
        KeltClose(od);
        // The world is left to the end of the process; only its named objects and files go.
        g_world->publisher.remove();
        std::error_code ec;
        fs::remove_all(g_world->top, ec);
    });
    return w;
}

void search_one(const char* name, size_t len) {
    OdCsGuard cs;
    _OdtTagPlant tp;
    std::memset(&tp, 0, sizeof tp);
    std::memcpy(tp.TagName, name, len);
    OdSearchGuard found(&tp);
    char sys_name[16];
    OdiSysElemName(sys_name);
    if (void* rec = found.record()) {
        // A copy of what a query copies: 72 bytes of an operator-display record, else 128.
        alignas(8) uint8_t copy[128] = {};
        OdSegView s2 = od_segment(2);
        const auto a = reinterpret_cast<uintptr_t>(rec);
        const bool in2 = s2 && a >= s2.base && a < s2.base + s2.size;
        std::memcpy(copy, rec, in2 ? 72 : 128);
        OdiCompleteTagName(copy, &tp);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_world) g_world = make_world();
    World& w = *g_world;
    if (!w.ok) return 0;
    std::memcpy(w.publisher.segment(3), w.seg3.data(), w.seg3.size());
    std::memcpy(w.publisher.segment(4), w.seg4.data(), w.seg4.size());
    if (w.tag_file_dirty) {
        write_tag_file(w, w.tag_bytes);
        w.tag_file_dirty = false;
    }

    size_t i = 0;
    const unsigned patches = size ? data[i++] % 9 : 0;
    std::vector<uint8_t> tag_bytes;
    for (unsigned p = 0; p < patches && i + 5 <= size; ++p) {
        const unsigned where = data[i] % 4;
        const uint32_t off = data[i + 1] | (data[i + 2] << 8) | (data[i + 3] << 16);
        size_t len = data[i + 4] % 17;
        i += 5;
        len = std::min(len, size - i);
        uint8_t* base = nullptr;
        size_t room = 0;
        switch (where) {
        case 0: base = w.publisher.segment(3), room = sizeof(_OdtShm3PtrBlk); break;
        case 1: base = w.publisher.segment(3), room = w.seg3.size(); break;
        case 2: base = w.publisher.segment(4), room = w.seg4.size(); break;
        default:
            if (tag_bytes.empty()) tag_bytes = w.tag_bytes;
            base = tag_bytes.data(), room = tag_bytes.size();
            break;
        }
        const size_t at = off % room;
        std::memcpy(base + at, data + i, std::min(len, room - at));
        i += len;
    }
    if (!tag_bytes.empty()) {
        write_tag_file(w, tag_bytes);
        w.tag_file_dirty = true;
    }

    const char* names = reinterpret_cast<const char*>(data + i);
    size_t left = size - i;
    for (int n = 0; n < 8 && left; ++n) {
        const char* end = static_cast<const char*>(std::memchr(names, '\n', left));
        const size_t len = end ? static_cast<size_t>(end - names) : left;
        search_one(names, std::min<size_t>(len, 16));
        if (!end) break;
        left -= len + 1;
        names = end + 1;
    }
    return 0;
}
