// Fuzz target: the UAID link area of segment 4 read and written damaged: its head (free, used
// and hash-chain heads, capacity, where the entries lie) and its entries (the links of the
// lists and chains), as OdSetTagUAID, OdGetTagUAID and the look-up behind them use it.
//
// Once per process the sample plant (examples/sample-plant, with its UAID links) is published
// and the library opened (fuzz_world.h). Each input restores segment 4, applies its patches
// (fuzz_world.h's format) to one of: the area's head, its entries, or the whole of segment 4;
// then runs up to 16 operations, each [op][name][station: 2 bytes][uaid: 2 bytes], with the
// name the input's last line gives as one more name. The Busy flag of the area (where the
// patched control block puts it) is cleared after the patches: a reader waits for a busy writer by design (about a second per look-up), which would
// only spend the input's time. A crash, a sanitizer report, a hang or an access outside the
// mapped segments is a finding. Native only.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "frame.h"
#include "fuzz_world.h"
#include "search.h"
#include "shm_access.h"
#include "source.h"
#include "tag_info.h"

namespace {

const char* const kNames[] = {"FIC101", "TIC102", "HS201", "%AN0101", "SEQ0101", "FIC101@P2", "", "ABCDEFGHIJKLMNOP"};

struct Link {
    std::vector<kfz::Place> places;
};

Link* make_link(kfz::World& w) {
    static Link* l = nullptr;
    if (l) return l;
    l = new Link;
    uint8_t* s4 = w.publisher.segment(4);
    const uint32_t size4 = w.publisher.segment_size(4);
    const auto* blk = reinterpret_cast<const _OdtShm4PtrBlk*>(s4);
    if (size4 >= sizeof *blk && blk->TagLinkOff && blk->TagLinkOff + sizeof(_OdtUAIDHead) <= size4) {
        const auto* head = reinterpret_cast<const _OdtUAIDHead*>(s4 + blk->TagLinkOff);
        l->places.push_back({s4 + blk->TagLinkOff, sizeof(_OdtUAIDHead)});
        const uint64_t at = static_cast<uint64_t>(blk->TagLinkOff) + head->EntryOffset;
        const uint64_t len = static_cast<uint64_t>(head->Capacity > 0 ? head->Capacity : 0) * sizeof(_OdtUAIDEntry);
        if (len && at + len <= size4) l->places.push_back({s4 + at, static_cast<size_t>(len)});
    }
    l->places.push_back(w.segment(4));
    return l;
}

void operate(uint8_t op, uint8_t which, uint16_t stn, int16_t uaid, const std::string& line) {
    char name[17] = {};
    const char* n = which % (std::size(kNames) + 1) == std::size(kNames) ? line.c_str() : kNames[which % (std::size(kNames) + 1)];
    std::memcpy(name, n, std::min<size_t>(16, std::strlen(n)));
    switch (op % 4) {
    case 0: OdSetTagUAID(od, name, stn, uaid); break;
    case 1: OdSetTagUAID(od, name, stn, 0); break;
    case 2: OdGetTagUAID(od, name, stn); break;
    default: {
        OdCsGuard cs;
        OdSemGuard sem(OdSem::General);
        OdiUAIDFind(stn, name);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const kb::Model model = ks::sample_plant();
    kfz::World& w = *kfz::make_world(model, "ua");
    if (!w.ok) return 0;
    Link& l = *make_link(w);
    w.restore();
    size_t i = kfz::apply_patches(data, size, l.places);
    // Wherever the patched control block now puts the area.
    uint8_t* s4 = w.publisher.segment(4);
    const uint32_t size4 = w.publisher.segment_size(4);
    const uint32_t link_off = reinterpret_cast<const _OdtShm4PtrBlk*>(s4)->TagLinkOff;
    if (link_off && static_cast<uint64_t>(link_off) + sizeof(_OdtUAIDHead) <= size4)
        reinterpret_cast<_OdtUAIDHead*>(s4 + link_off)->Busy = 0;
    // Operations: [op][name][station: 2 bytes][uaid: 2 bytes], up to 16, then the name line.
    const unsigned n = i < size ? data[i++] % 17 : 0;
    const size_t ops_at = i;
    const size_t ops_end = std::min(size, ops_at + 6 * static_cast<size_t>(n));
    const uint8_t* rest = data + ops_end;
    size_t left = size - ops_end;
    const std::string line = kfz::next_line(rest, left, 16);
    for (size_t q = ops_at; q + 6 <= ops_end; q += 6)
        operate(data[q], data[q + 1], static_cast<uint16_t>(data[q + 2] | data[q + 3] << 8),
                static_cast<int16_t>(data[q + 4] | data[q + 5] << 8), line);
    return 0;
}
