// Writers of the station model's files: the station configuration "SYCFG", the element types
// "SYTAG", the plants "SYPLT" (segment 1) and the operator-display types "OPOP" with their
// element files (segment 2).
#include <set>

#include "builder_internal.h"
#include "frame.h"
#include "search.h"
#include "station.h"

namespace kb {

// "SYCFG": item 0 the station records, item 1 every station's area table one after another;
// each station record points at its own areas by segment offset (byte 96) and count (100).
DbFile write_sycfg(const Model& m) {
    DbFile f;
    f.id = "SYCFG";
    Bytes stations, areas;
    // For each station, the index of its first area in the joined table: stations with 2, 0 and 3
    // areas give 0, 2 and 2.
    std::vector<uint32_t> first_area;
    for (const Station& s : m.stations) {
        _OdtStnInf r;
        std::memset(&r, 0, sizeof r);
        // Patches come before the named fields, so a patch on a byte that a field below also sets
        // has no effect.
        apply_patches(&r, sizeof r, s.extra, "station " + s.name);
        put_text(r.StnName, 8, s.name);
        put_text(r.PlantName, 8, s.plant);
        for (int i = 0; i < 3; ++i) r.Addr[i] = s.addr[i];
        r.StnCode = s.stn_code;
        r.AreaTblOff = 0;  // fixed up below
        r.AreaCount = static_cast<int32_t>(s.areas.size());
        r.StnNo = s.stn_no;
        r.StnAttr[0] = s.b114;
        r.StnAttr[1] = s.b115;
        r.StnAttr132 = s.b132;
        r.PageFlag = s.page_flag;
        r.TypeMapMode = s.type_map_mode;
        r.AltStnNo = s.alt_stn_no;
        r.AltAttr[0] = s.b168;
        r.AltAttr[1] = s.b169;
        r.GenNo = s.gen_no;
        put_text(r.StnName2, 8, s.name2);
        put_text(r.PjtID, 2, s.pjt_id);
        put_text(r.PjtMark, 2, s.pjt_mark);
        r.OtherPjt = s.other_pjt;
        append_record(&stations, r);
        first_area.push_back(static_cast<uint32_t>(areas.size() / sizeof(_OdtAreaInf)));
        for (const Area& a : s.areas) {
            _OdtAreaInf ar;
            std::memset(&ar, 0, sizeof ar);
            apply_patches(&ar, sizeof ar, a.extra, "area " + a.name);
            put_text(ar.AreaName, 8, a.name);
            // An area takes its station number from the owning station, which keeps the two tables
            // in agreement.
            ar.StnNo = s.stn_no;
            ar.AreaNo = a.area_no;
            append_record(&areas, ar);
        }
    }
    // Counted here because areas is moved into the item two lines further down and cannot be
    // measured afterwards.
    uint32_t n_areas = static_cast<uint32_t>(areas.size() / sizeof(_OdtAreaInf));
    f.items.push_back(make_item(0, sizeof(_OdtStnInf), static_cast<uint32_t>(m.stations.size()), std::move(stations)));
    f.items.push_back(make_item(1, sizeof(_OdtAreaInf), n_areas, std::move(areas)));
    // The areas' position in the segment is not known yet, so the pointers are filled in by a
    // callback that must run after items[1].offset has been set. It holds first_area by value,
    // since that vector ends with this function, but m by reference, so the model has to live
    // until the callback has run.
    f.fixup = [first_area, &m](DbFile& self) {
        for (size_t i = 0; i < first_area.size(); ++i) {
            // A station without areas keeps offset 0 rather than pointing at the next station's
            // areas.
            if (m.stations[i].areas.empty()) continue;
            // first_area counts records, not bytes: index 2 lands two area records past the start
            // of item 1.
            uint32_t off = self.items[1].offset + first_area[i] * static_cast<uint32_t>(sizeof(_OdtAreaInf));
            put_u32(&self.items[0].data, static_cast<uint32_t>(i * sizeof(_OdtStnInf) + offsetof(_OdtStnInf, AreaTblOff)), off);
        }
    };
    return f;
}


// "SYTAG": record i describes station element type i; unused numbers stay zero.
DbFile write_sytag(const Model& m) {
    // The table reaches up to the highest number used, with record 0 included: types 1 and 5 give
    // six records, and a model without types gives one zero record.
    int top = 0;
    for (const ElemType& t : m.elem_types) top = std::max<int>(top, t.e2);
    std::vector<_OdtSyTagRec> recs(static_cast<size_t>(top) + 1);
    std::memset(recs.data(), 0, recs.size() * sizeof recs[0]);
    std::set<int> seen;
    for (const ElemType& t : m.elem_types) {
        if (t.e2 == 0 || t.e2 == OD_E2_DELETED) fail("element type " + t.name + ": number 0 or 255");
        // insert reports false in second when the number is already present; without this test the
        // later type would overwrite the earlier one's record.
        if (!seen.insert(t.e2).second) fail("element type number used twice: " + std::to_string(t.e2));
        if (t.name.empty() || t.name.size() > 2) fail("element type name of 1 or 2 letters: " + t.name);
        _OdtSyTagRec& r = recs[t.e2];
        apply_patches(&r, sizeof r, t.extra, "element type " + t.name);
        put_text(r.Name, sizeof r.Name, "%" + t.name);
        r.Access = t.access;
    }
    Bytes data;
    for (const auto& r : recs) append_record(&data, r);
    DbFile f;
    f.id = "SYTAG";
    f.items.push_back(make_item(0, sizeof(_OdtSyTagRec), static_cast<uint32_t>(recs.size()), std::move(data)));
    return f;
}

// Record n - 1 holds plant number n, so a plant's number finds its class; numbers without a
// plant leave empty records (plant number 0). Plants numbered 0 follow, in model order.
DbFile write_syplt(const Project& p) {
    // Finds the size of the numbered part. Plants numbered 3, 0 and 1 give plant 1, an empty
    // record, plant 3 and then the plant numbered 0. If there is no numbered plant, this part is
    // empty.
    uint32_t top = 0;
    for (const Plant& pl : p.plants) top = std::max<uint32_t>(top, pl.number);
    std::vector<_OdtSyPltRec> recs(top);
    std::memset(recs.data(), 0, recs.size() * sizeof(_OdtSyPltRec));
    std::vector<bool> used(top);
    for (const Plant& pl : p.plants) {
        _OdtSyPltRec r;
        std::memset(&r, 0, sizeof r);
        apply_patches(&r, sizeof r, pl.extra, "plant " + pl.name);
        put_text(r.PlantName, sizeof r.PlantName, pl.name);
        r.PlantNo = pl.number;
        // Written after the patches, so the parent given in the model wins over a patch on these
        // two bytes.
        std::memcpy(r._r18, &pl.parent, sizeof pl.parent);  // the parent class (bytes 18-19)
        // This case has to leave the loop before the lines below, where number - 1 would index
        // outside used. Appending moves none of the numbered records to another index.
        if (pl.number == 0) {
            recs.push_back(r);
            continue;
        }
        if (used[pl.number - 1u]) fail("plant number used twice: " + std::to_string(pl.number));
        used[pl.number - 1u] = true;
        recs[pl.number - 1u] = r;
    }
    Bytes data;
    for (const auto& r : recs) append_record(&data, r);
    DbFile f;
    f.id = "SYPLT";
    f.items.push_back(make_item(0, sizeof(_OdtSyPltRec), static_cast<uint32_t>(recs.size()), std::move(data)));
    return f;
}

// "OPOP" (record i = operator-display type i) and, for each type with elements, "OP" + name.
std::vector<DbFile> write_opop(const Model& m) {
    int top = 0;
    for (const OpType& t : m.op_types) top = std::max<int>(top, t.e2);
    std::vector<_OdtOpOpRec> recs(static_cast<size_t>(top) + 1);
    std::memset(recs.data(), 0, recs.size() * sizeof recs[0]);
    std::vector<DbFile> files;
    std::set<int> seen;
    for (const OpType& t : m.op_types) {
        if (t.e2 == 0 || t.e2 == OD_E2_DELETED) fail("operator-display type " + t.name + ": number 0 or 255");
        if (!seen.insert(t.e2).second) fail("operator-display type number used twice: " + std::to_string(t.e2));
        if (t.name.size() != 2) fail("operator-display type name of 2 letters: " + t.name);
        // The reference stays valid through the loop body because recs is not resized after this
        // point.
        _OdtOpOpRec& r = recs[t.e2];
        apply_patches(&r, sizeof r, t.extra, "operator-display type " + t.name);
        put_text(r.Name, sizeof r.Name, "%" + t.name);
        r.E1 = t.b58;
        // A negative b59 means that the type's own number is stored; zero or more is stored in its
        // place.
        r.E2 = static_cast<uint8_t>(t.b59 >= 0 ? t.b59 : t.e2);
        // A negative elem_count means counting the elements: two elements with -1 store 2. A given
        // count is stored as it is, even if it differs from the number of elements.
        r.ElemCount = static_cast<uint16_t>(t.elem_count >= 0 ? t.elem_count : static_cast<int>(t.elements.size()));
        if (!t.elements.empty()) {
            Bytes data;
            for (const OpElement& e : t.elements) {
                _OdtOpOpRec er;
                std::memset(&er, 0, sizeof er);
                apply_patches(&er, sizeof er, e.extra, "operator-display element " + e.name);
                // Element names are stored as given, without the "%" that type names receive.
                put_text(er.Name, sizeof er.Name, e.name);
                append_record(&data, er);
            }
            DbFile ef;
            ef.id = "OP" + t.name;
            // The file's record count comes from the elements themselves, not from the ElemCount
            // stored above.
            ef.items.push_back(make_item(0, sizeof(_OdtOpOpRec), static_cast<uint32_t>(t.elements.size()), std::move(data)));
            files.push_back(std::move(ef));
        }
    }
    Bytes data;
    for (const auto& r : recs) append_record(&data, r);
    DbFile f;
    f.id = "OPOP";
    f.items.push_back(make_item(0, sizeof(_OdtOpOpRec), static_cast<uint32_t>(recs.size()), std::move(data)));
    // "OPOP" is finished last but placed first, ahead of the element files, which keep the model's
    // order.
    files.insert(files.begin(), std::move(f));
    return files;
}

}  // namespace kb
