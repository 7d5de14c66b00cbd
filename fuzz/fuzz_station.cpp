// Fuzz target: the station queries and the station search reading damaged station tables.
//
// Once per process the sample plant is published and the library opened (fuzz_world.h). Each
// input restores the segments, applies its patches (fuzz_world.h's format) to one of: segment 1
// (the station records of "SYCFG", "SYTAG" and the other system files), segment 3's control
// block, the whole of segment 3 (station hash table, database-file directory), segment 2
// ("OPOP"), or segment 4 (the station tag-file manager list); then runs up to 16 queries, each
// one byte choosing the query and two more its station and area number, with the names the
// input's last line gives. A crash, a sanitizer report, a hang or an access outside the
// mapped segments is a finding. Native only.
#include <cstdint>
#include <cstring>

#include "frame.h"
#include "fuzz_world.h"
#include "search.h"
#include "station.h"

namespace {

kb::Model fuzz_model() {
    kb::Model m = kb::sample_model();
    m.buffers = 6;
    return m;
}

void query(uint8_t op, uint16_t stn, uint8_t area, const std::string& name) {
    _OdtStnNo no{stn};
    _OdtStnArea sa{stn, area, 0};
    _OdtStnInf inf;
    char name16[16] = {};
    std::memcpy(name16, name.data(), std::min<size_t>(name.size(), 15));
    _OdtNames names{};
    std::memcpy(names.Name, name.data(), std::min<size_t>(name.size(), sizeof names.Name));
    switch (op % 12) {
    case 0: OdStnInf(od, &no, &inf); break;
    case 1: OdStnInf2(od, &no, &inf); break;
    case 2: OdGetStnInfByAddr(od, static_cast<unsigned>(stn) << 16 | area, &inf); break;
    case 3: OdGetStnInfByAddr2(od, static_cast<unsigned>(stn) << 16 | area, name16, &inf); break;
    case 4: {
        _OdtStnArea out;
        OdStnNo(od, &names, &out);
        break;
    }
    case 5: {
        _OdtAreaInf ai;
        OdAreaInf(od, &sa, &ai);
        break;
    }
    case 6: {
        int32_t t = 0;
        OdFCSGenTime(od, stn, &t);
        break;
    }
    case 7: {
        _OdtStnConf conf[64];
        OdStnConf(od, area % 8, conf, static_cast<int>(sizeof conf[0]) * (1 + stn % 64));
        break;
    }
    case 8: {
        _OdtElemInf types[256];
        OdElemInf(od, area % 2 ? &sa : nullptr, types, static_cast<int>(sizeof types));
        break;
    }
    case 9: OdStnPlant(od, name16); break;
    case 10: {
        // The station search as the tag search uses it: under the general semaphore.
        OdCsGuard cs;
        OdSemGuard sem(OdSem::General);
        OdiBSearchStn(&sa);
        OdiHSearchStn(name16);
        break;
    }
    default: {
        OdCsGuard cs;
        OdSemGuard sem(OdSem::System);
        _OdtBinElem e{};
        std::memcpy(&e, &sa, sizeof sa);
        char id[3] = {};
        GetBinElemProjectID(&e, id);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfz::World& w = *kfz::make_world(fuzz_model(), "st");
    if (!w.ok) return 0;
    w.restore();
    const std::vector<kfz::Place> places = {
        w.segment(1),
        kfz::Place{w.publisher.segment(3), sizeof(_OdtShm3PtrBlk)},
        w.segment(3),
        w.segment(2),
        w.segment(4),
    };
    size_t i = kfz::apply_patches(data, size, places);
    // Queries: [op][station: 2 bytes][area], up to 16, then the names line.
    const unsigned n = i < size ? data[i++] % 17 : 0;
    const size_t ops_at = i;
    const size_t ops_end = std::min(size, ops_at + 4 * static_cast<size_t>(n));
    const uint8_t* rest = data + ops_end;
    size_t left = size - ops_end;
    const std::string name = kfz::next_line(rest, left, 16);
    for (size_t q = ops_at; q + 4 <= ops_end; q += 4)
        query(data[q], static_cast<uint16_t>(data[q + 1] | data[q + 2] << 8), data[q + 3], name);
    return 0;
}
