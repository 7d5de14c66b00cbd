// Fuzz target: the instrument dictionaries read damaged: the "INSGRP" groups, their dictionary
// headers and tables in the system segment, and the large group's dictionary file on disk, as
// the instrument search, the data-item search and the instrument and item queries read them.
//
// Once per process the sample plant (examples/sample-plant) is published and the library opened
// (fuzz_world.h). Each input restores segment 1, the other project's system segment and the
// dictionary file, drops the dictionary caches (so the file is read again), applies its patches
// (fuzz_world.h's format) to one of: the "INSGRP" header, its group records, a group's
// dictionary header, a group's table 0 or 1, the whole of segment 1, the other project's ("P2")
// system segment, or the dictionary file's bytes (written back only when changed); then runs up
// to 16 queries, each [op][tag][item][instrument number: 2 bytes, top bit: project "P2"], with
// the name the input's last line gives as one more item name. A crash, a sanitizer report, a
// hang or an access outside the mapped segments is a finding. Native only.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "frame.h"
#include "fuzz_world.h"
#include "inst_search.h"
#include "items.h"
#include "search.h"
#include "shm_access.h"
#include "source.h"

namespace {

namespace fs = std::filesystem;

const char* const kTags[] = {"FIC101", "TIC102", "FY101",   "FT101",     "SEQ0101",   "ANN0101", "HS201",
                             "HS216",  "LT101",  "NOSUCH",  "FIC101@P2", "CY101@P2", "HS301@P2", ""};
const char* const kItems[] = {"PV", "SV", "MV", "MODE", "ALRM", "SPEED", "POWER", "STEP",
                              "CNT", "PVI", "AIN", "P", "I", "D", "#PV", "!SV"};

struct Dict {
    std::vector<kfz::Place> places;
    fs::path file;                   // the large group's dictionary file
    std::vector<uint8_t> file_saved;  // its bytes as written
    std::vector<uint8_t> file_bytes;  // the bytes an input patches
    bool file_dirty = false;
    uint8_t* other = nullptr;           // the other project's system segment (its dictionary)
    std::vector<uint8_t> other_saved;   // as published
};

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The places of the current project's dictionary in segment 1, and the dictionary file.
Dict* make_dict(kfz::World& w) {
    static Dict* d = nullptr;
    if (d) return d;
    d = new Dict;
    uint8_t* s1 = w.publisher.segment(1);
    const uint32_t size1 = w.publisher.segment_size(1);
    {
        OdCsGuard cs;
        OdSemGuard sem(OdSem::General);
        const OdSegView seg = od_segment(1);
        const _OdtFileHeader* h = OdiFindHeader(1, "INSGRP");
        if (h) {
            const auto off = static_cast<size_t>(reinterpret_cast<const uint8_t*>(h) - reinterpret_cast<const uint8_t*>(seg.base));
            d->places.push_back({s1 + off, sizeof(_OdtFileHeader)});
            for (uint32_t i = 0;; ++i) {
                const auto* g = reinterpret_cast<const _OdtInsGrpRec*>(od_item_record(seg, h, 0, sizeof(_OdtInsGrpRec), i));
                if (!g) break;
                const auto goff = static_cast<size_t>(reinterpret_cast<const uint8_t*>(g) - reinterpret_cast<const uint8_t*>(seg.base));
                d->places.push_back({s1 + goff, sizeof(_OdtInsGrpRec)});
                const auto* head = g->headPtr ? seg.at<_OdtInstDictHeader>(g->headPtr) : nullptr;
                if (!head) continue;
                d->places.push_back({s1 + g->headPtr, sizeof(_OdtInstDictHeader)});
                for (int k = 0; k < 2; ++k) {
                    const _OdtInstDictDesc& t = head->Table[k];
                    const uint64_t len = static_cast<uint64_t>(t.Count) * t.RecSize;
                    if (len && t.Offset + len <= size1) d->places.push_back({s1 + t.Offset, static_cast<size_t>(len)});
                }
            }
        }
    }
    d->places.push_back(w.segment(1));
    for (const kb::OtherSystem& o : w.built.others) {
        if (o.project_id != "P2" || !(d->other = w.publisher.other_system(o.project_id))) continue;
        d->other_saved = o.image;
        d->places.push_back({d->other, d->other_saved.size()});
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(w.top, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().filename() == "SEQMOT.odb") d->file = it->path();
    }
    if (!d->file.empty()) {
        std::ifstream in(d->file, std::ios::binary);
        d->file_saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        d->file_bytes = d->file_saved;
    }
    d->places.push_back({d->file_bytes.data(), d->file_bytes.size()});
    return d;
}

_OdtTagPlant tag_of(const char* name) {
    _OdtTagPlant t;
    std::memset(&t, 0, sizeof t);
    std::memcpy(t.TagName, name, std::min<size_t>(sizeof t.TagName, std::strlen(name)));
    return t;
}

// Reads every byte of a table view, so that a view reaching outside what it points into shows.
unsigned touch(const OdInstTableView& v) {
    unsigned sum = 0;
    for (uint32_t i = 0; i < v.count; ++i)
        for (uint32_t b = 0; b < v.rec_size; ++b) sum += v.rec(i)[b];
    return sum;
}

volatile unsigned g_sink;

void query(uint8_t op, uint8_t tag, uint8_t item, uint16_t inst, const std::string& name) {
    _OdtTagPlant t = tag_of(kTags[tag % std::size(kTags)]);
    _OdtNames names[4];
    std::memset(names, 0, sizeof names);
    for (int k = 0; k < 4; ++k) {
        const char* n = k == 3 ? name.c_str() : kItems[(item + k * 5) % std::size(kItems)];
        std::memcpy(names[k].Name, n, std::min<size_t>(sizeof names[k].Name, std::strlen(n)));
    }
    const int ndt = 1 + item % 4;
    const char* pjt = inst & 0x8000 ? "P2" : "";
    const uint16_t no = inst & 0x7FFF;
    switch (op % 9) {
    case 0: {
        _OdtTagInf inf[2];
        _OdtTagPlant two[2] = {t, tag_of(kTags[(tag + 3) % std::size(kTags)])};
        OdTagInf(od, 2, two, inf, sizeof inf);
        break;
    }
    case 1: {
        _OdtTagInf inf[2];
        _OdtTagPlant two[2] = {t, tag_of(kTags[(tag + 5) % std::size(kTags)])};
        OdTagInf1(od, 2, two, inf, sizeof inf);
        break;
    }
    case 2: {
        _OdtInstInf inf;
        OdInstInf(od, &t, &inf);
        break;
    }
    case 3: {
        _OdtItemInf out[4];
        OdItemInf(od, &t, ndt, names, out, sizeof out);
        break;
    }
    case 4: {
        _OdtItemAtr out[4];
        OdItemAtr2(od, &t, ndt, names, out, sizeof out);
        break;
    }
    case 5: {
        _OdtItemAtr out[4];
        OdItemAtr(od, &t, ndt, names, out, sizeof out);
        break;
    }
    case 6: {
        _OdtNames list[64];
        OdiInstItemList(no, pjt, list, static_cast<int>(std::size(list)));
        break;
    }
    case 7: {
        _OdtTagInf inf;
        _OdtInstInf ii;
        OdTagInst(od, 1, &t, &inf, &ii);
        _OdtInstPanel panel;
        OdInstPanel(od, &t, &panel);
        break;
    }
    default: {
        // The searches as the queries use them: under the general semaphore.
        OdCsGuard cs;
        OdSemGuard sem(OdSem::General);
        const _OdtInstData* d = OdiSearchInst(no, pjt);
        if (!d) break;
        // As the queries hand names over: 8 characters, terminated.
        char key[9] = {};
        std::memcpy(key, names[item % 4].Name, 8);
        const _OdtDataItem* di = OdiSearchItem(key, d, pjt);
        unsigned sum = di ? static_cast<unsigned>(di->DataType) : 0;
        for (int k = 0; k < OD_INST_TABLES; ++k) {
            if (k >= 2 && OdiInstTable(k, pjt) != 0) continue;
            OdInstTableView v;
            if (od_inst_table(k, &v)) sum += touch(v);
        }
        if (const _OdtInstDictHeader* h = od_inst_current_header()) sum += h->DictStamp;
        g_sink = sum;
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const kb::Model model = ks::sample_plant();
    kfz::World& w = *kfz::make_world(model, "di");
    if (!w.ok) return 0;
    Dict& d = *make_dict(w);
    w.restore();
    if (d.other) std::memcpy(d.other, d.other_saved.data(), d.other_saved.size());
    if (d.file_dirty) {
        d.file_bytes = d.file_saved;
        write_bytes(d.file, d.file_bytes);
        d.file_dirty = false;
    }
    {
        // What the last input read from the file and the segment goes: this one reads afresh.
        OdCsGuard cs;
        OdiInstCacheReset();
    }
    size_t i = kfz::apply_patches(data, size, d.places);
    if (!d.file.empty() && d.file_bytes != d.file_saved) {
        write_bytes(d.file, d.file_bytes);
        d.file_dirty = true;
    }
    // Queries: [op][tag][item][instrument: 2 bytes], up to 16, then the name line.
    const unsigned n = i < size ? data[i++] % 17 : 0;
    const size_t ops_at = i;
    const size_t ops_end = std::min(size, ops_at + 5 * static_cast<size_t>(n));
    const uint8_t* rest = data + ops_end;
    size_t left = size - ops_end;
    const std::string name = kfz::next_line(rest, left, 8);
    for (size_t q = ops_at; q + 5 <= ops_end; q += 5)
        query(data[q], data[q + 1], data[q + 2], static_cast<uint16_t>(data[q + 3] | data[q + 4] << 8), name);
    return 0;
}
