// A plant for the tag lists: the sample plant with station FCS0103, whose element type %AI has
// more tags than a list page holds (with "%" and empty names among them, never listed), and an
// "LP" type; and a generated station of many tags of one type for the benchmarks (not shipped).
#pragma once

#include <string>
#include <vector>

#include "search_db.h"

namespace tl {

constexpr uint16_t kListStn = 0x0103;

inline _OdtElemInf type_of(const char* name, uint8_t e2, uint8_t byte2 = 0, uint8_t e1 = 2) {
    _OdtElemInf t{};
    t.Name[0] = name[0];
    t.Name[1] = name[1];
    t.Paged = byte2;
    t.E1 = e1;
    t.E2 = e2;
    return t;
}

// The list tag names "TG0001".. of station FCS0103.
inline std::string list_tag(int i) {
    char b[17];
    std::snprintf(b, sizeof b, "TG%04d", i);
    return b;
}

// Station FCS0103 with `n` %AI tags numbered 1..n (plus a "%" name and an empty record among
// them when `odd` is set) and three %LP tags.
inline kb::Station list_station(int n, bool odd = true, const std::string& prefix = "") {
    kb::Station s = st::station("FCS0103", kListStn);
    s.plant = "PLANT1";
    std::vector<kb::TagRecord> recs;
    for (int i = 1; i <= n; ++i) {
        if (odd && i == 5) continue;  // an empty record (a gap)
        kb::TagRecord t = st::tag(prefix + list_tag(i), static_cast<uint16_t>(i));
        if (odd && i == 7) {
            t.name = "%AI0007";  // never listed
            t.in_hash = false;
        }
        recs.push_back(t);
    }
    s.tags.items = {st::item("AI", kb::ItemLayout::Direct, recs),
                    st::item("LP", kb::ItemLayout::Direct, {st::tag("LP-1", 1), st::tag("LP-2", 2), st::tag("LP-3", 3)})};
    return s;
}

inline kb::Model list_model(int n = 40, bool odd = true, const std::string& prefix = "") {
    kb::Model m = kb::sample_model();
    m.elem_types.push_back({64, "LP", 2, 0, true, {}});
    m.stations.push_back(list_station(n, odd, prefix));
    return m;
}

}  // namespace tl
