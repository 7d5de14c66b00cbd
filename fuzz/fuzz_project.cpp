// Fuzz target: the project queries and the multi-project manager reading a damaged manager
// table, "MULTIPJT", "SYCST" and other projects' system segments.
//
// Once per process a plant of three projects is published and the library opened
// (fuzz_world.h). Each input restores what the last one damaged, forgets the other project the
// manager mapped, applies its patches (fuzz_world.h's format) to one of: segment 1, the manager
// table, or one of the other projects' system segments; then runs up to 16 queries, each one
// byte choosing the query, one a number and two the project identifier asked for. A crash, a
// sanitizer report, a hang or an access outside the mapped segments is a finding. Native only.
#include <cstdint>
#include <cstring>

#include "frame.h"
#include "fuzz_world.h"
#include "station.h"

namespace {

kb::Model fuzz_model() {
    kb::Model m = kb::sample_model();
    m.buffers = 6;
    for (const char* id : {"P3", "P4"}) {
        kb::Project p;
        p.id = id;
        p.name = std::string("PJ-") + id;
        p.plants = {{"PLANT" + std::string(id), 9, {}}};
        m.projects.push_back(p);
    }
    return m;
}

struct Saved {
    kfz::Place place;
    std::vector<uint8_t> bytes;
};
std::vector<Saved>* g_saved = nullptr;

void query(uint8_t op, uint8_t n, const char id[2]) {
    const char pjt[3] = {id[0], id[1], 0};
    _OdtProjectInf inf;
    _OdtMultiProject mp;
    switch (op % 9) {
    case 0: OdProject(od, &inf); break;
    case 1: OdMultiProject(od, pjt, &mp, &inf); break;
    case 2: OdEnumMultiProject(od, n % 40, &mp, &inf); break;
    case 3: {
        _OdtStnConf conf[16];
        OdMpStnConf(od, pjt, n % 4, conf, static_cast<int>(sizeof conf));
        break;
    }
    case 4: {
        OdCsGuard cs;
        OdSemGuard sem(OdSem::System);
        if (g_ShmMng) g_ShmMng->FindMpSysDBHeader(n % 2 ? "SYCST" : "SYCOL", pjt);
        break;
    }
    case 5: {
        OdCsGuard cs;
        OdSemGuard sem(OdSem::System);
        if (g_ShmMng) g_ShmMng->GetMpSysTop(pjt);
        break;
    }
    case 6: {
        OdCsGuard cs;
        char name[32] = {};
        if (g_ShmMng) {
            g_ShmMng->GetShmName(n % 7, pjt, name);
            g_ShmMng->GetShmFileName(n % 7, pjt, name);
            g_ShmMng->GetNumFile(5, pjt);
        }
        break;
    }
    case 7: {
        OdCsGuard cs;
        OdSemGuard sem(OdSem::System);
        if (g_ShmMng) g_ShmMng->SetCurrentProjectID();
        break;
    }
    default: {
        OdCsGuard cs;
        if (g_ShmMng) g_ShmMng->IsCurrentProjectID(pjt);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfz::World& w = *kfz::make_world(fuzz_model(), "pj");
    if (!w.ok) return 0;
    if (!g_saved) {
        // The manager table and the other projects' system segments, as published.
        g_saved = new std::vector<Saved>;
        const size_t table = OD_SHMMNG_ENTRIES * sizeof(_OdtShmMngTbl);
        auto* t = reinterpret_cast<uint8_t*>(w.publisher.manager_table());
        g_saved->push_back({kfz::Place{t, table}, std::vector<uint8_t>(t, t + table)});
        for (const kb::OtherSystem& o : w.built.others) {
            uint8_t* base = w.publisher.other_system(o.project_id);
            g_saved->push_back({kfz::Place{base, o.image.size()}, std::vector<uint8_t>(base, base + o.image.size())});
        }
    }
    w.restore();
    for (Saved& s : *g_saved) std::memcpy(s.place.base, s.bytes.data(), s.bytes.size());
    {
        // Each input starts from no other project mapped and the current project of the
        // published database, whatever the last one left.
        OdCsGuard cs;
        if (g_ShmMng) {
            g_ShmMng->ResetOtherSys();
            g_ShmMng->SetCurrentProjectID();
        }
    }
    std::vector<kfz::Place> places = {w.segment(1)};
    for (const Saved& s : *g_saved) places.push_back(s.place);
    size_t i = kfz::apply_patches(data, size, places);
    const unsigned n = i < size ? data[i++] % 17 : 0;
    for (unsigned q = 0; q < n && i + 4 <= size; ++q, i += 4) {
        const char id[2] = {static_cast<char>(data[i + 2]), static_cast<char>(data[i + 3])};
        query(data[i], data[i + 1], id);
    }
    return 0;
}
