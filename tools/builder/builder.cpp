// The database builder: every layout the library reads, produced from the plant model.
//
// Each database file has one writer that turns the model into a DbFile (identifier, items of
// records); the segment assembler lays any list of DbFiles out behind their header table, so
// adding a file is adding one writer. The tables of segments 3 and 4 are assembled here too,
// with the slots of every hash table placed by the library's own hash functions and the primes
// that are written into segment 3.
//
// This file never touches a kernel object and never reads the images back: tests do that with
// a reader of their own.
#include "builder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "frame.h"
#include "search.h"
#include "station.h"

namespace kb {

namespace {

// ---- small helpers --------------------------------------------------------------------------

[[noreturn]] void fail(const std::string& what) { throw BuildError(what); }

uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// memcpy that accepts the null data of an empty vector.
void copy_bytes(void* dst, const void* src, size_t n) {
    if (n) std::memcpy(dst, src, n);
}

// A name into a fixed field: its first `n` characters, the rest zero.
void put_text(char* dst, size_t n, const std::string& s) {
    std::memset(dst, 0, n);
    std::memcpy(dst, s.data(), std::min(n, s.size()));
}

void apply_patches(void* rec, size_t size, const std::vector<Patch>& patches, const std::string& what) {
    auto* b = static_cast<uint8_t*>(rec);
    for (const Patch& p : patches) {
        if (p.offset > size || p.bytes.size() > size - p.offset)
            fail(what + ": patch at " + std::to_string(p.offset) + " beyond the record");
        copy_bytes(b + p.offset, p.bytes.data(), p.bytes.size());
    }
}

template <class T>
void append_record(Bytes* out, const T& rec) {
    const auto* b = reinterpret_cast<const uint8_t*>(&rec);
    out->insert(out->end(), b, b + sizeof rec);
}

void put_u32(Bytes* img, uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*img)[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An element identity, written as its documented bytes: StnNo (16 bits), AreaNo, reserved,
// E1, E2, ElemNo (16 bits).
void put_elem(void* dst8, uint16_t stn, uint8_t area, uint8_t e1, uint8_t e2, uint16_t elem) {
    auto* b = static_cast<uint8_t*>(dst8);
    b[0] = static_cast<uint8_t>(stn);
    b[1] = static_cast<uint8_t>(stn >> 8);
    b[2] = area;
    b[3] = 0;
    b[4] = e1;
    b[5] = e2;
    b[6] = static_cast<uint8_t>(elem);
    b[7] = static_cast<uint8_t>(elem >> 8);
}

bool same_id_nocase(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < 2; ++i) {
        char x = i < a.size() ? a[i] : '\0', y = i < b.size() ? b[i] : '\0';
        if (std::toupper(static_cast<unsigned char>(x)) != std::toupper(static_cast<unsigned char>(y))) return false;
        if (!x) break;
    }
    return true;
}

// FNV-1a over a file: the stamp that changes whenever a tag file's content does.
uint32_t stamp_of(const Bytes& b) {
    uint32_t h = 2166136261u;
    for (uint8_t c : b) h = (h ^ c) * 16777619u;
    return h ? h : 1;
}

std::string dos_to_slash(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool is_absolute(const std::string& p) {
    return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() >= 2 && p[1] == ':');
}

std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    return a.back() == '/' ? a + b : a + "/" + b;
}

// ---- database files and segments -----------------------------------------------------------

struct FileItem {
    int index = 0;
    uint8_t ident[4] = {0, 0, 0, 0};
    uint32_t rec_size = 0;
    uint32_t count = 0;
    Bytes data;
    uint32_t offset = 0;  // assigned by the layout
};

struct DbFile {
    std::string id;
    std::vector<FileItem> items;
    std::vector<Patch> extra;
    // Runs once the items' offsets are known (records that point at other records).
    std::function<void(DbFile&)> fixup;
};

FileItem make_item(int index, uint32_t rec_size, uint32_t count, Bytes data) {
    FileItem it;
    it.index = index;
    it.rec_size = rec_size;
    it.count = count;
    it.data = std::move(data);
    return it;
}

// Lays files out as a segment (or, for one file, as its disk image): the 512-byte headers back
// to back, then every item's records, each item 8-byte aligned. Offsets count from the start.
Bytes lay_out(std::vector<DbFile> files) {
    uint32_t cursor = static_cast<uint32_t>(files.size()) * 512u;
    for (DbFile& f : files)
        for (FileItem& it : f.items) {
            cursor = align_up(cursor, 8);
            it.offset = it.count || !it.data.empty() ? cursor : 0;
            cursor += static_cast<uint32_t>(it.data.size());
        }
    for (DbFile& f : files)
        if (f.fixup) f.fixup(f);
    Bytes img(align_up(std::max<uint32_t>(cursor, 512), 8), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        const DbFile& f = files[i];
        _OdtFileHeader h;
        std::memset(&h, 0, sizeof h);
        apply_patches(&h, sizeof h, f.extra, f.id + " header");
        put_text(h.FileID, sizeof h.FileID, f.id);
        uint32_t n = 0;
        for (const FileItem& it : f.items) {
            if (it.index < 0 || it.index >= OD_FHCONN) fail(f.id + ": item index out of range");
            _OdtItemDesc& d = h.Item[it.index];
            std::memcpy(d.Ident, it.ident, 4);
            d.Offset = it.offset;
            d.Count = it.count;
            n = std::max<uint32_t>(n, static_cast<uint32_t>(it.index) + 1);
            copy_bytes(img.data() + it.offset, it.data.data(), it.data.size());
        }
        h.ItemNumber = n;
        std::memcpy(img.data() + 512 * i, &h, sizeof h);
    }
    return img;
}

// Raw files of the model: their items follow each other unless they name their index.
DbFile raw_file(const RawFile& rf) {
    DbFile f;
    f.id = rf.id;
    f.extra = rf.extra;
    int next = 0;
    for (const RawItem& ri : rf.items) {
        int index = ri.index >= 0 ? ri.index : next;
        next = index + 1;
        if (ri.record_size == 0 && !ri.records.empty()) fail(rf.id + ": record size 0");
        Bytes data;
        for (const auto& r : ri.records) {
            if (r.size() > ri.record_size) fail(rf.id + ": record longer than its size");
            Bytes rec(ri.record_size, 0);
            std::copy(r.begin(), r.end(), rec.begin());
            data.insert(data.end(), rec.begin(), rec.end());
        }
        FileItem it = make_item(index, ri.record_size, static_cast<uint32_t>(ri.records.size()), std::move(data));
        std::memcpy(it.ident, ri.ident, 4);
        f.items.push_back(std::move(it));
    }
    return f;
}

// ---- writers of segment 1 -------------------------------------------------------------------

// "SYCFG": item 0 the station records, item 1 every station's area table one after another;
// each station record points at its own areas by segment offset (byte 96) and count (100).
DbFile write_sycfg(const Model& m) {
    DbFile f;
    f.id = "SYCFG";
    Bytes stations, areas;
    std::vector<uint32_t> first_area;
    for (const Station& s : m.stations) {
        _OdtStnInf r;
        std::memset(&r, 0, sizeof r);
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
            ar.StnNo = s.stn_no;
            ar.AreaNo = a.area_no;
            append_record(&areas, ar);
        }
    }
    uint32_t n_areas = static_cast<uint32_t>(areas.size() / sizeof(_OdtAreaInf));
    f.items.push_back(make_item(0, sizeof(_OdtStnInf), static_cast<uint32_t>(m.stations.size()), std::move(stations)));
    f.items.push_back(make_item(1, sizeof(_OdtAreaInf), n_areas, std::move(areas)));
    f.fixup = [first_area, &m](DbFile& self) {
        for (size_t i = 0; i < first_area.size(); ++i) {
            if (m.stations[i].areas.empty()) continue;
            uint32_t off = self.items[1].offset + first_area[i] * static_cast<uint32_t>(sizeof(_OdtAreaInf));
            put_u32(&self.items[0].data, static_cast<uint32_t>(i * sizeof(_OdtStnInf) + offsetof(_OdtStnInf, AreaTblOff)), off);
        }
    };
    return f;
}

// "SYTAG": record i describes station element type i; unused numbers stay zero.
DbFile write_sytag(const Model& m) {
    int top = 0;
    for (const ElemType& t : m.elem_types) top = std::max<int>(top, t.e2);
    std::vector<_OdtSyTagRec> recs(static_cast<size_t>(top) + 1);
    std::memset(recs.data(), 0, recs.size() * sizeof recs[0]);
    std::set<int> seen;
    for (const ElemType& t : m.elem_types) {
        if (t.e2 == 0 || t.e2 == OD_E2_DELETED) fail("element type " + t.name + ": number 0 or 255");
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

DbFile write_sycst(const Project& p) {
    _OdtProjectInf r;
    std::memset(&r, 0, sizeof r);
    apply_patches(&r, sizeof r, p.sycst_extra, "SYCST of " + p.name);
    put_text(r.Name, sizeof r.Name, p.name);
    r.StnCount = p.station_count;
    Bytes data;
    append_record(&data, r);
    DbFile f;
    f.id = "SYCST";
    f.items.push_back(make_item(0, sizeof r, 1, std::move(data)));
    return f;
}

DbFile write_syplt(const Project& p) {
    Bytes data;
    for (const Plant& pl : p.plants) {
        _OdtSyPltRec r;
        std::memset(&r, 0, sizeof r);
        apply_patches(&r, sizeof r, pl.extra, "plant " + pl.name);
        put_text(r.PlantName, sizeof r.PlantName, pl.name);
        r.PlantNo = pl.number;
        append_record(&data, r);
    }
    DbFile f;
    f.id = "SYPLT";
    f.items.push_back(make_item(0, sizeof(_OdtSyPltRec), static_cast<uint32_t>(p.plants.size()), std::move(data)));
    return f;
}

// "MULTIPJT": the project list is item 1; item 0 stays empty.
DbFile write_multipjt(const Model& m) {
    Bytes data;
    for (const Project& p : m.projects) {
        _OdtMultiProject r;
        std::memset(&r, 0, sizeof r);
        apply_patches(&r, sizeof r, p.multipjt_extra, "MULTIPJT of " + p.name);
        r.Kind = p.kind;
        put_text(r.ProjectID, 2, p.id);
        r.Current = p.current ? 1 : 0;
        put_text(r.Name, sizeof r.Name, p.name);
        // The engineering computer of the whole configuration, as the station is set up to
        // name it; the library copies these records as they stand.
        if (!m.config.editor_comp_name.empty()) put_text(r.EditorComp, sizeof r.EditorComp, m.config.editor_comp_name);
        if (!m.config.editor_comp_name_vr.empty()) put_text(r.EditorVR, sizeof r.EditorVR, m.config.editor_comp_name_vr);
        append_record(&data, r);
    }
    DbFile f;
    f.id = "MULTIPJT";
    f.items.push_back(make_item(0, sizeof(_OdtMultiProject), 0, {}));
    f.items.push_back(make_item(1, sizeof(_OdtMultiProject), static_cast<uint32_t>(m.projects.size()), std::move(data)));
    return f;
}

bool multi_project(const Model& m) { return m.force_multipjt || m.projects.size() > 1; }

std::vector<DbFile> segment1_files(const Model& m, const Project& cur) {
    std::vector<DbFile> files;
    files.push_back(write_sycfg(m));
    files.push_back(write_sytag(m));
    files.push_back(write_sycst(cur));
    if (!cur.plants.empty()) files.push_back(write_syplt(cur));
    if (multi_project(m)) files.push_back(write_multipjt(m));
    for (const RawFile& rf : cur.files) files.push_back(raw_file(rf));
    return files;
}

std::vector<DbFile> other_system_files(const Project& p) {
    std::vector<DbFile> files;
    files.push_back(write_sycst(p));
    if (!p.plants.empty()) files.push_back(write_syplt(p));
    for (const RawFile& rf : p.files) files.push_back(raw_file(rf));
    return files;
}

// ---- writers of segment 2 -------------------------------------------------------------------

// "OPOP" (record i = operator-display type i) and, for each type with elements, "OP" + name.
std::vector<DbFile> segment2_files(const Model& m) {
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
        _OdtOpOpRec& r = recs[t.e2];
        apply_patches(&r, sizeof r, t.extra, "operator-display type " + t.name);
        put_text(r.Name, sizeof r.Name, "%" + t.name);
        r.E1 = t.b58;
        r.E2 = static_cast<uint8_t>(t.b59 >= 0 ? t.b59 : t.e2);
        r.ElemCount = static_cast<uint16_t>(t.elem_count >= 0 ? t.elem_count : static_cast<int>(t.elements.size()));
        if (!t.elements.empty()) {
            Bytes data;
            for (const OpElement& e : t.elements) {
                _OdtOpOpRec er;
                std::memset(&er, 0, sizeof er);
                apply_patches(&er, sizeof er, e.extra, "operator-display element " + e.name);
                put_text(er.Name, sizeof er.Name, e.name);
                append_record(&data, er);
            }
            DbFile ef;
            ef.id = "OP" + t.name;
            ef.items.push_back(make_item(0, sizeof(_OdtOpOpRec), static_cast<uint32_t>(t.elements.size()), std::move(data)));
            files.push_back(std::move(ef));
        }
    }
    Bytes data;
    for (const auto& r : recs) append_record(&data, r);
    DbFile f;
    f.id = "OPOP";
    f.items.push_back(make_item(0, sizeof(_OdtOpOpRec), static_cast<uint32_t>(recs.size()), std::move(data)));
    files.insert(files.begin(), std::move(f));
    for (const RawFile& rf : m.shm2_files) files.push_back(raw_file(rf));
    return files;
}

// ---- tag files ------------------------------------------------------------------------------

// A station or area that has a tag file.
struct Unit {
    const Station* stn = nullptr;
    const Area* area = nullptr;
    std::string name() const { return area ? area->name : stn->name; }
    const TagFile& tags() const { return area ? area->tags : stn->tags; }
    uint8_t area_no() const { return area ? area->area_no : 0; }
};

// A tag that goes into the tag hash tables.
struct HashedTag {
    char field[16];  // the name as a zero-filled 16-byte field
    uint8_t elem[8];
    bool deleted = false;
};

struct BuiltTagFile {
    Bytes file;
    uint32_t records = 0;
    std::vector<HashedTag> hashed;
};

bool hashable_name(const std::string& n) { return !n.empty() && n[0] != '%' && n[0] != '.'; }

_OdtTagRec tag_record(const TagRecord& t, uint8_t e1, uint8_t e2) {
    _OdtTagRec r;
    std::memset(&r, 0, sizeof r);
    apply_patches(&r, sizeof r, t.extra, "tag " + t.name);
    put_text(r.TagName, sizeof r.TagName, t.name);
    r.E1 = t.e1 >= 0 ? static_cast<uint8_t>(t.e1) : e1;
    r.E2 = t.e2 >= 0 ? static_cast<uint8_t>(t.e2) : e2;
    r.ElemNo = t.elem_no;
    r.PlantNo = t.plant_no;
    r.HashSlot = 0;
    return r;
}

BuiltTagFile build_tag_file(const Model& m, const Unit& u) {
    const TagFile& tf = u.tags();
    if (tf.items.size() > OD_FHCONN) fail("tag file of " + u.name() + ": more than 28 items");
    uint8_t e1 = u.stn->e1 ? u.stn->e1 : 2;
    BuiltTagFile out;
    _OdtFileHeader h;
    std::memset(&h, 0, sizeof h);
    put_text(h.FileID, sizeof h.FileID, "TF" + u.name());
    h.ItemNumber = static_cast<uint32_t>(tf.items.size());
    Bytes body;
    uint32_t cursor = 512;
    for (size_t i = 0; i < tf.items.size(); ++i) {
        const TagItem& it = tf.items[i];
        const ElemType* et = find_elem_type(m, it.type);
        if (!et) fail("tag file of " + u.name() + ": unknown element type " + it.type);
        uint8_t e2 = et->e2;
        std::vector<_OdtTagRec> recs;
        int b2 = it.byte2, b3 = it.byte3;
        auto hash_it = [&](const TagRecord& t, const _OdtTagRec& r) {
            if (!t.in_hash || !hashable_name(t.name)) return;
            HashedTag ht;
            std::memcpy(ht.field, r.TagName, 16);
            put_elem(ht.elem, u.stn->stn_no, u.area_no(), r.E1, r.E2, r.ElemNo);
            ht.deleted = t.hash_deleted;
            out.hashed.push_back(ht);
        };
        switch (it.layout) {
        case ItemLayout::Direct: {
            int lowest = 1;
            if (!it.records.empty()) {
                lowest = it.records[0].elem_no;
                for (const TagRecord& t : it.records) lowest = std::min<int>(lowest, t.elem_no);
                lowest = std::min(lowest, 127);
            }
            if (b2 < 0) b2 = 0;
            if (b3 < 0) b3 = lowest + b2;
            int first = direct_first(e2, static_cast<int8_t>(b2), static_cast<int8_t>(b3));
            int count = 0;
            for (const TagRecord& t : it.records) {
                if (t.elem_no < first) fail("tag " + t.name + ": element number below the item's first");
                count = std::max(count, t.elem_no - first + 1);
            }
            recs.resize(static_cast<size_t>(count));
            std::memset(recs.data(), 0, recs.size() * sizeof(_OdtTagRec));
            std::vector<bool> used(static_cast<size_t>(count));
            for (const TagRecord& t : it.records) {
                size_t k = static_cast<size_t>(t.elem_no - first);
                if (used[k]) fail("tag " + t.name + ": element number " + std::to_string(t.elem_no) + " used twice");
                used[k] = true;
                recs[k] = tag_record(t, e1, e2);
                hash_it(t, recs[k]);
            }
            break;
        }
        case ItemLayout::Sorted: {
            if (b2 < 0) b2 = 0;
            if (b3 < 0) b3 = 0;
            std::vector<const TagRecord*> order;
            for (const TagRecord& t : it.records) order.push_back(&t);
            std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->elem_no < b->elem_no; });
            for (size_t k = 1; k < order.size(); ++k)
                if (order[k]->elem_no == order[k - 1]->elem_no) fail("tag " + order[k]->name + ": element number used twice");
            for (const TagRecord* t : order) {
                recs.push_back(tag_record(*t, e1, e2));
                hash_it(*t, recs.back());
            }
            _OdtTagRec empty;
            std::memset(&empty, 0, sizeof empty);
            for (uint32_t k = 0; k < it.empty_tail; ++k) recs.push_back(empty);
            break;
        }
        case ItemLayout::Paged: {
            if (b2 < 0) b2 = 1;
            if (b3 < 0) b3 = 0;
            TagRecord tpl = it.page_template;
            if (tpl.name.empty()) tpl.name = "%" + it.type + "0000";
            tpl.elem_no = it.pages;
            tpl.in_hash = false;
            recs.push_back(tag_record(tpl, e1, e2));
            std::vector<const TagRecord*> order;
            for (const TagRecord& t : it.records) order.push_back(&t);
            std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->elem_no < b->elem_no; });
            for (size_t k = 1; k < order.size(); ++k)
                if (order[k]->elem_no == order[k - 1]->elem_no) fail("tag " + order[k]->name + ": element number used twice");
            for (const TagRecord* t : order) {
                recs.push_back(tag_record(*t, e1, e2));
                hash_it(*t, recs.back());
            }
            break;
        }
        }
        _OdtItemDesc& d = h.Item[i];
        d.Ident[0] = static_cast<uint8_t>(it.type.size() > 0 ? it.type[0] : 0);
        d.Ident[1] = static_cast<uint8_t>(it.type.size() > 1 ? it.type[1] : 0);
        d.Ident[2] = static_cast<uint8_t>(b2);
        d.Ident[3] = static_cast<uint8_t>(b3);
        d.Offset = cursor;
        d.Count = static_cast<uint32_t>(recs.size());
        for (const auto& r : recs) append_record(&body, r);
        cursor += static_cast<uint32_t>(recs.size() * sizeof(_OdtTagRec));
        out.records += static_cast<uint32_t>(recs.size());
    }
    append_record(&out.file, h);
    out.file.insert(out.file.end(), body.begin(), body.end());
    return out;
}

// ---- hash tables ----------------------------------------------------------------------------

using HashFn = uint32_t (*)(const char*, uint32_t);

// The prime of a table: the model's, or the smallest prime from `start` upward for which no
// key falls on slot 0 (when slot 0 is not a valid slot of the table).
uint32_t choose_prime(uint32_t given, uint32_t start, const std::vector<std::string>& keys, HashFn hash, bool slot0_invalid) {
    if (given) return given;
    start = std::max<uint32_t>(start, 3);
    uint32_t last = 0;
    for (uint32_t target = start; target < start + (1u << 20); ++target) {
        uint32_t p = static_cast<uint32_t>(OdiGetPrime(static_cast<int>(target)));
        if (p == last) continue;
        last = p;
        bool ok = true;
        if (slot0_invalid)
            for (const std::string& k : keys)
                if (hash(k.c_str(), p) == 0) {
                    ok = false;
                    break;
                }
        if (ok) return p;
    }
    fail("no prime found for a hash table");
}

// The station hash table: slot i holds the station (and area) whose name hashes to i, or, when
// that slot was taken, the next free slot after it. The probe never wraps, so the table has
// room for every key after the last home slot; slot 0 is never used.
struct StnKey {
    std::string name;
    uint16_t stn;
    uint8_t area;
};

// The element hash table: like the station table, a run of slots from the home slot on, ended
// by a slot whose E2 is 0.
struct ElmKey {
    std::string name;  // "%" + type name (+ a digit for one-letter types other than Y and Z)
    uint8_t e1, e2;
};

std::vector<ElmKey> element_keys(const Model& m) {
    std::vector<ElmKey> keys;
    for (const ElemType& t : m.elem_types) {
        if (!t.in_elem_hash) continue;
        uint8_t e1 = t.e1 ? t.e1 : 2;
        if (t.name.size() == 1 && t.name != "Y" && t.name != "Z") {
            // The third character of a one-letter type's name is already a digit of its
            // number, and it takes part in the hash: enter the type under each of them.
            for (char d = '0'; d <= '9'; ++d) keys.push_back({"%" + t.name + d, e1, t.e2});
        } else {
            keys.push_back({"%" + t.name, e1, t.e2});
        }
    }
    for (const OpType& t : m.op_types)
        if (t.in_elem_hash) keys.push_back({"%" + t.name, 0, t.e2});
    return keys;
}

// ---- the manager table ----------------------------------------------------------------------

void fill_names(SegmentNames* n, const std::string& stem) {
    n->map[0] = stem + "A.shm";
    n->map[1] = stem + "B.shm";
    n->file[0] = stem + "A.odm";
    n->file[1] = stem + "B.odm";
}

// ---- configuration --------------------------------------------------------------------------

std::string ini_text(const Config& c) {
    std::string s;
    s += "; Written by the database builder.\n[KELT]\n";
    s += "SEMSYS = " + c.sem_sys + "\n";
    s += "SEMHIS = " + c.sem_his + "\n";
    s += "SEM = " + c.sem_hash + "\n";
    if (!c.mem_size.empty()) s += "MR_MEMSIZE = " + c.mem_size + "\n";
    if (!c.ops_type.empty()) s += "MR_TYPE = " + c.ops_type + "\n";
    s += "\n[COMMON]\n";
    if (!c.editor_comp_name.empty()) s += "EditorCompName = " + c.editor_comp_name + "\n";
    if (!c.editor_comp_name_vr.empty()) s += "EditorCompNameVR = " + c.editor_comp_name_vr + "\n";
    s += "\n[DIRS]\n";
    s += "SYDATA = " + c.sydata + "\n";
    s += "DBPATH = " + c.dbpath + "\n";
    s += "SPCONF = " + c.spconf + "\n";
    s += "RESOURCE = " + c.resource + "\n";
    if (!c.extra_ini.empty()) s += "\n" + c.extra_ini + (c.extra_ini.back() == '\n' ? "" : "\n");
    return s;
}

}  // namespace

// ---- the whole database ---------------------------------------------------------------------

BuiltDb build(const Model& m) {
    BuiltDb db;
    const Project* cur = current_project(m);
    if (!cur) fail("exactly one project must be current");
    if (m.my_stn_no == 0) fail("MyStnNo must be nonzero");
    if (m.buffers < 3) fail("the tag-cache pool needs at least 3 buffers");
    if (m.projects.size() > 32) fail("at most 31 other projects");
    db.name_set = m.name_set ? 1 : 0;
    db.sem_names[0] = m.config.sem_sys;
    db.sem_names[1] = m.config.sem_his;
    db.sem_names[2] = m.config.sem_hash;

    // Segments 1 and 2, and the other projects' system segments.
    auto add_images = [&db](int seg, const std::vector<DbFile>& files) {
        for (const DbFile& f : files) db.images.push_back({seg, f.id, lay_out({f})});
    };
    {
        std::vector<DbFile> f1 = segment1_files(m, *cur);
        db.header_count[1] = static_cast<uint32_t>(f1.size());
        add_images(1, f1);
        db.shm[1] = lay_out(std::move(f1));
        std::vector<DbFile> f2 = segment2_files(m);
        db.header_count[2] = static_cast<uint32_t>(f2.size());
        add_images(2, f2);
        db.shm[2] = lay_out(std::move(f2));
    }
    for (const Project& p : m.projects) {
        if (&p == cur) continue;
        if (p.id.empty()) fail("another project needs a project ID: " + p.name);
        std::vector<DbFile> files = other_system_files(p);
        OtherSystem o;
        o.project_id = p.id.substr(0, 2);
        o.file_count = static_cast<uint32_t>(files.size());
        o.image = lay_out(std::move(files));
        db.others.push_back(std::move(o));
        SegmentNames n;
        fill_names(&n, "ZQHOdSys" + p.id.substr(0, 2));
        db.other_names.push_back(n);
    }
    for (int k = 1; k <= 4; ++k) fill_names(&db.names[k], "ZQHOdShm" + std::to_string(k));

    // Tag files and the units that have them.
    std::vector<Unit> units;
    for (const Station& s : m.stations) {
        if (s.tags.present) units.push_back({&s, nullptr});
        for (const Area& a : s.areas)
            if (a.tags.present) units.push_back({&s, &a});
    }
    std::vector<BuiltTagFile> tag_files;
    for (const Unit& u : units) tag_files.push_back(build_tag_file(m, u));

    // ---- segment 3 ----
    std::vector<StnKey> stn_keys;
    for (const Unit& u : units)
        if (u.tags().in_stn_hash) stn_keys.push_back({u.name().substr(0, 8), u.stn->stn_no, u.area_no()});
    std::vector<ElmKey> elm_keys = element_keys(m);
    std::vector<const HashedTag*> tags;
    for (const BuiltTagFile& t : tag_files)
        for (const HashedTag& h : t.hashed) tags.push_back(&h);

    std::vector<std::string> names;
    for (const StnKey& k : stn_keys) names.push_back(k.name);
    db.primes.stn = choose_prime(m.primes.stn, 2 * static_cast<uint32_t>(stn_keys.size()) + 7, names, OdiStnHash, true);
    names.clear();
    for (const ElmKey& k : elm_keys) names.push_back(k.name);
    db.primes.elm = choose_prime(m.primes.elm, 2 * static_cast<uint32_t>(elm_keys.size()) + 7, names, OdiElmHash, true);
    uint32_t ntags = static_cast<uint32_t>(tags.size());
    db.primes.tag1 = choose_prime(m.primes.tag1, 2 * ntags + 11, {}, OdiTagHash1, false);
    db.primes.tag2 = choose_prime(m.primes.tag2, db.primes.tag1 > 3 ? db.primes.tag1 - 1 : 3, {}, OdiTagHash1, false);
    db.primes.tag3 = choose_prime(m.primes.tag3, db.primes.tag2 > 3 ? db.primes.tag2 - 1 : 3, {}, OdiTagHash1, false);
    db.primes.bin = choose_prime(m.primes.bin, 2 * ntags + 11, {}, OdiTagHash1, false);

    // Station hash table.
    uint32_t stn_slots = db.primes.stn + static_cast<uint32_t>(stn_keys.size()) + 1;
    std::vector<_OdtStnArea> stn_table(stn_slots);
    std::memset(stn_table.data(), 0, stn_table.size() * sizeof(_OdtStnArea));
    for (const StnKey& k : stn_keys) {
        uint32_t i = OdiStnHash(k.name.c_str(), db.primes.stn);
        if (i == 0 || k.stn == 0) continue;  // never findable: slot 0 is not a slot, StnNo 0 is empty
        while (i < stn_slots && stn_table[i].StnNo != 0) ++i;
        if (i >= stn_slots) fail("station hash table full");
        stn_table[i].StnNo = k.stn;
        stn_table[i].AreaNo = k.area;
    }
    db.stn_hash_slots = stn_slots;

    // Element hash table.
    uint32_t elm_slots = db.primes.elm + static_cast<uint32_t>(elm_keys.size()) + 1;
    std::vector<_OdtElemHashSlot> elm_table(elm_slots);
    std::memset(elm_table.data(), 0, elm_table.size() * sizeof(_OdtElemHashSlot));
    for (const ElmKey& k : elm_keys) {
        uint32_t i = OdiElmHash(k.name.c_str(), db.primes.elm);
        if (i == 0) continue;
        bool dup = false;
        for (; i < elm_slots && elm_table[i].E2 != 0; ++i)
            if (elm_table[i].E1 == k.e1 && elm_table[i].E2 == k.e2) dup = true;
        if (dup) continue;
        if (i + 1 >= elm_slots) fail("element hash table full");  // keep the run's end mark
        elm_table[i].E1 = k.e1;
        elm_table[i].E2 = k.e2;
    }
    db.elm_hash_slots = elm_slots;

    // Tag hash tables: a name goes to its slot of table 1, else of table 2, else of table 3,
    // else to the end of the overflow chain of its table-3 slot. A name that is not in table 1
    // therefore always finds its table-1 slot taken (by the name that made it move on), and the
    // reader's search, which walks exactly this order, meets it.
    uint32_t t1n = std::max<uint32_t>(db.primes.tag1, 1), t2n = std::max<uint32_t>(db.primes.tag2, 1);
    uint32_t t3n = std::max<uint32_t>(db.primes.tag3, 1);
    std::vector<_OdtTagHashSlot> t1(t1n), t2(t2n);
    std::vector<_OdtTagHashSlot3> t3(t3n);
    std::memset(t1.data(), 0, t1.size() * sizeof t1[0]);
    std::memset(t2.data(), 0, t2.size() * sizeof t2[0]);
    std::memset(t3.data(), 0, t3.size() * sizeof t3[0]);
    std::vector<uint32_t> next3(t3n, 0);  // chain links as slot indices + 1, resolved below
    struct Placed {
        const HashedTag* tag;
        int table;
        uint32_t slot;
    };
    std::vector<Placed> placed;
    auto is_empty = [](const _OdtBinElem& e) { return reinterpret_cast<const uint8_t*>(&e)[5] == 0; };
    auto fill = [](_OdtBinElem* dst, const HashedTag* t) {
        std::memcpy(dst, t->elem, 8);
        if (t->deleted) reinterpret_cast<uint8_t*>(dst)[5] = OD_E2_DELETED;
    };
    for (const HashedTag* t : tags) {
        char cname[17] = {};
        std::memcpy(cname, t->field, 16);
        uint32_t h1 = OdiTagHash1(cname, db.primes.tag1);
        if (is_empty(t1[h1].Elem)) {
            fill(&t1[h1].Elem, t);
            placed.push_back({t, 1, h1});
            continue;
        }
        uint32_t h2 = OdiTagHash2(t->field, db.primes.tag2);
        if (is_empty(t2[h2].Elem)) {
            fill(&t2[h2].Elem, t);
            placed.push_back({t, 2, h2});
            continue;
        }
        uint32_t h3 = OdiTagHash1(cname, db.primes.tag3);
        if (is_empty(t3[h3].Elem)) {
            fill(&t3[h3].Elem, t);
            placed.push_back({t, 3, h3});
            continue;
        }
        uint32_t i = h3;
        while (next3[i]) i = next3[i] - 1;
        _OdtTagHashSlot3 s;
        std::memset(&s, 0, sizeof s);
        fill(&s.Elem, t);
        t3.push_back(s);
        next3.push_back(0);
        next3[i] = static_cast<uint32_t>(t3.size());
        placed.push_back({t, 3, static_cast<uint32_t>(t3.size() - 1)});
    }
    db.tag_overflow_slots = static_cast<uint32_t>(t3.size()) - t3n;

    // Layout of segment 3.
    uint32_t off = sizeof(_OdtShm3PtrBlk);
    const uint32_t dir_off = off;
    off += OD_DBFILES * sizeof(_OdtDBFiles);
    const uint32_t stn_off = off;
    off = align_up(off + stn_slots * 4, 16);
    const uint32_t elm_off = off;
    off = align_up(off + elm_slots * 2, 16);
    const uint32_t t1_off = off;
    off = align_up(off + t1n * 12, 16);
    const uint32_t t2_off = off;
    off = align_up(off + t2n * 12, 16);
    const uint32_t t3_off = off;
    off = align_up(off + static_cast<uint32_t>(t3.size()) * 16, 16);
    const uint32_t user_off = m.user_table.empty() ? 0 : off;
    off = align_up(off + static_cast<uint32_t>(m.user_table.size()), 16);
    const uint32_t group_off = m.group_table.empty() ? 0 : off;
    off = align_up(off + static_cast<uint32_t>(m.group_table.size()), 16);
    const uint32_t console_off = m.console_record.empty() ? 0 : off;
    off = align_up(off + static_cast<uint32_t>(m.console_record.size()), 16);

    for (size_t i = 0; i < t3.size(); ++i) t3[i].Next = next3[i] ? t3_off + (next3[i] - 1) * 16 : 0;
    for (const Placed& p : placed) {
        TagPlacement tp;
        tp.name.assign(p.tag->field, strnlen(p.tag->field, 16));
        tp.table = p.table;
        tp.slot = p.slot;
        tp.overflow = p.table == 3 && p.slot >= t3n;
        tp.offset = (p.table == 1 ? t1_off : p.table == 2 ? t2_off : t3_off) + p.slot * (p.table == 3 ? 16 : 12);
        db.tag_slots.push_back(tp);
    }

    // The database-file directory: the tag-file family first, then the model's entries.
    std::vector<_OdtDBFiles> dir(OD_DBFILES);
    std::memset(dir.data(), 0, dir.size() * sizeof dir[0]);
    {
        std::vector<DbFileEntry> entries;
        DbFileEntry tf;
        tf.path = (m.tag_file_dir.empty() ? std::string(".") : m.tag_file_dir) + "\\TF";
        tf.kind = 5;
        tf.file_id = "TFSTN";
        tf.alt_name = "TFSTN";
        entries.push_back(tf);
        entries.insert(entries.end(), m.db_files.begin(), m.db_files.end());
        if (entries.size() > OD_DBFILES) fail("more than 256 database-file entries");
        for (size_t i = 0; i < entries.size(); ++i) {
            const DbFileEntry& e = entries[i];
            if (e.file_id.empty()) fail("a database-file entry needs an identifier (an empty one ends the directory)");
            put_text(dir[i].Path, sizeof dir[i].Path, e.path);
            put_text(dir[i].AltName, sizeof dir[i].AltName, e.alt_name);
            dir[i].Kind = e.kind;
            put_text(dir[i].FileID, sizeof dir[i].FileID, e.file_id);
        }
    }

    Bytes& s3 = db.shm[3];
    s3.assign(off, 0);
    {
        _OdtShm3PtrBlk b;
        std::memset(&b, 0, sizeof b);
        std::memcpy(b._r0, "KELTSHM3", 8);
        b.MyStnNo = m.my_stn_no;
        b.MasterPswd = m.master_pswd;
        put_text(b.ProjectID, sizeof b.ProjectID, cur->name);
        b.PrimeBin = db.primes.bin;
        b.PrimeStn = db.primes.stn;
        b.Prime[0] = db.primes.elm;
        b.Prime[1] = db.primes.tag1;
        b.Prime[2] = db.primes.tag2;
        b.Prime[3] = db.primes.tag3;
        b.StnHashOff = stn_off;
        b.StnHashNum = stn_slots;
        b.ElemHashOff = elm_off;
        b.TagHash1Off = t1_off;
        b.TagHash2Off = t2_off;
        b.TagHash3Off = t3_off;
        b.UserOff = user_off;
        b.UserNum = m.user_count;
        b.GroupOff = group_off;
        b.GroupNum = m.group_count;
        b.ConsoleOff = console_off;
        b.DBFilesOff = dir_off;
        std::memcpy(s3.data(), &b, sizeof b);
        std::memcpy(s3.data() + dir_off, dir.data(), dir.size() * sizeof dir[0]);
        std::memcpy(s3.data() + stn_off, stn_table.data(), stn_table.size() * 4);
        std::memcpy(s3.data() + elm_off, elm_table.data(), elm_table.size() * 2);
        std::memcpy(s3.data() + t1_off, t1.data(), t1.size() * 12);
        std::memcpy(s3.data() + t2_off, t2.data(), t2.size() * 12);
        std::memcpy(s3.data() + t3_off, t3.data(), t3.size() * 16);
        if (user_off) std::memcpy(s3.data() + user_off, m.user_table.data(), m.user_table.size());
        if (group_off) std::memcpy(s3.data() + group_off, m.group_table.data(), m.group_table.size());
        if (console_off) std::memcpy(s3.data() + console_off, m.console_record.data(), m.console_record.size());
    }

    // ---- segment 4 ----
    uint32_t n_units = static_cast<uint32_t>(units.size());
    off = sizeof(_OdtShm4PtrBlk);
    const uint32_t mng_off = off;
    off += n_units * sizeof(_OdtTFMngList);
    const uint32_t hdr_off = off;
    off += n_units * 512;
    const uint32_t desc_off = off;
    off = align_up(off + m.buffers * sizeof(_OdtBuffDesc), 64);
    const uint32_t data_off = off;
    off += m.buffers * OD_BUFF_SIZE;
    const uint32_t link_off = m.tag_link_area.empty() ? 0 : off;
    off = align_up(off + static_cast<uint32_t>(m.tag_link_area.size()), 16);
    const uint32_t win_off = m.tag_window_index.empty() ? 0 : off;
    off = align_up(off + static_cast<uint32_t>(m.tag_window_index.size()), 16);

    Bytes& s4 = db.shm[4];
    s4.assign(off, 0);
    {
        _OdtShm4PtrBlk b;
        std::memset(&b, 0, sizeof b);
        std::memcpy(b._r0, "KELTSHM4", 8);
        b.TFMngOff = mng_off;
        b.TFMngNum = static_cast<int32_t>(n_units);
        b.BufDescOff = desc_off;
        b.BufDataOff = data_off;
        // Buffer 0 starts on the used list, empty and of no station, so the list is never
        // empty and its descriptor never matches a search. The others form the free list; its
        // count leaves out the list's last buffer, which the library cannot move to the used
        // list (it moves a free buffer only when another follows it), so loads turn to the
        // least recently loaded buffer once the others are in use.
        b.UsedNum = 1;
        b.FreeNum = m.buffers - 2;
        b.ListHead[0] = desc_off;                          // UsedBuffTopPtr
        b.ListHead[1] = desc_off;                          // UsedFileRevPtr
        b.ListHead[2] = desc_off + sizeof(_OdtBuffDesc);   // FreeBuffTopPtr
        b.FileListHead = n_units ? mng_off : 0;            // UsedFileTopPtr
        b.TagLinkOff = link_off;
        b.TagWinIdxOff = win_off;
        std::memcpy(s4.data(), &b, sizeof b);
    }
    for (uint32_t i = 0; i < n_units; ++i) {
        const Unit& u = units[i];
        const BuiltTagFile& tf = tag_files[i];
        _OdtTFMngList e;
        std::memset(&e, 0, sizeof e);
        e.Val[0] = i + 1;
        e.Val[1] = tf.records;
        put_text(e.PjtID, sizeof e.PjtID, u.stn->pjt_id.substr(0, std::min<size_t>(2, u.stn->pjt_id.size())));
        put_text(e.StnName, sizeof e.StnName, u.name());
        e.TFStamp = stamp_of(tf.file);
        e.TFState = u.tags().tf_state;
        e.E1 = u.stn->e1;
        e.StnNo = u.stn->stn_no;
        e.AreaNo = u.area_no();
        e.NextPtr = i + 1 < n_units ? mng_off + (i + 1) * static_cast<uint32_t>(sizeof e) : 0;
        e.TFHeaderPtr = hdr_off + i * 512;
        std::memcpy(s4.data() + mng_off + i * sizeof e, &e, sizeof e);
        std::memcpy(s4.data() + hdr_off + i * 512, tf.file.data(), 512);
    }
    for (uint32_t k = 0; k < m.buffers; ++k) {
        _OdtBuffDesc d;
        std::memset(&d, 0, sizeof d);
        d.BuffPtr = data_off + k * OD_BUFF_SIZE;
        if (k >= 1) {
            d.PrevPtr = k >= 2 ? desc_off + (k - 1) * static_cast<uint32_t>(sizeof d) : 0;
            d.NextPtr = k + 1 < m.buffers ? desc_off + (k + 1) * static_cast<uint32_t>(sizeof d) : 0;
        }
        std::memcpy(s4.data() + desc_off + k * sizeof d, &d, sizeof d);
    }
    if (link_off) std::memcpy(s4.data() + link_off, m.tag_link_area.data(), m.tag_link_area.size());
    if (win_off) std::memcpy(s4.data() + win_off, m.tag_window_index.data(), m.tag_window_index.size());

    // The descriptors of segment 3: the size and number of each segment (bytes 0-7, which the
    // library copies without reading) and the header counts of segments 1 and 2.
    for (int k = 1; k <= 4; ++k) {
        uint32_t d = 64 + 32 * k;
        put_u32(&s3, d + 0, static_cast<uint32_t>(db.shm[k].size()));
        put_u32(&s3, d + 4, static_cast<uint32_t>(k));
        put_u32(&s3, d + 24, k <= 2 ? db.header_count[k] : 0);
    }

    db.manager_table = manager_table(db, db.name_set);

    // ---- the top directory ----
    const Config& c = m.config;
    std::string ini = ini_text(c);
    db.files.push_back({"config/zq.ini", Bytes(ini.begin(), ini.end())});
    for (const std::string& d : {std::string("config"), std::string("log"), c.sydata, c.dbpath, c.spconf, c.resource})
        db.dirs.push_back(dos_to_slash(d));
    std::string tf_dir = dos_to_slash(m.tag_file_dir.empty() ? std::string(".") : m.tag_file_dir);
    db.dirs.push_back(join(dos_to_slash(c.dbpath), tf_dir));
    for (uint32_t i = 0; i < n_units; ++i) {
        const Unit& u = units[i];
        if (!u.tags().write_file) continue;
        std::string dir = dos_to_slash(c.dbpath);
        const std::string& pid = u.stn->pjt_id;
        if (!pid.empty() && !same_id_nocase(pid, cur->id)) dir = join(dir, "@" + pid.substr(0, 2));
        std::string name = u.name().substr(0, 8);
        db.files.push_back({join(join(dir, tf_dir), "TF" + name + ".odb"), tag_files[i].file});
    }
    for (const DbFileEntry& e : m.db_files) {
        if (!e.write_image) continue;
        Bytes img = file_image(db, 1, e.file_id);
        if (img.empty()) img = file_image(db, 2, e.file_id);
        if (img.empty()) fail("no file " + e.file_id + " to write at " + e.path);
        db.files.push_back({join(dos_to_slash(c.dbpath), dos_to_slash(e.path)), std::move(img)});
    }
    for (const auto& [path, bytes] : m.top_files) db.files.push_back({path, bytes});
    return db;
}

SegmentNames segment_names(int k) {
    SegmentNames n;
    fill_names(&n, "ZQHOdShm" + std::to_string(k));
    return n;
}

SegmentNames other_system_names(const std::string& project_id) {
    SegmentNames n;
    fill_names(&n, "ZQHOdSys" + project_id.substr(0, 2));
    return n;
}

Bytes manager_table(const BuiltDb& db, int set) {
    Bytes img(OD_SHMMNG_ENTRIES * sizeof(_OdtShmMngTbl), 0);
    auto entry = [&img](int i) { return reinterpret_cast<_OdtShmMngTbl*>(img.data() + i * sizeof(_OdtShmMngTbl)); };
    auto names = [set](_OdtShmMngTbl* e, const SegmentNames& n) {
        e->Selector = set ? 1 : 0;
        put_text(e->FileNameA, sizeof e->FileNameA, n.file[0]);
        put_text(e->FileNameB, sizeof e->FileNameB, n.file[1]);
        put_text(e->MapNameA, sizeof e->MapNameA, n.map[0]);
        put_text(e->MapNameB, sizeof e->MapNameB, n.map[1]);
    };
    for (int k = 1; k <= 4; ++k) {
        _OdtShmMngTbl* e = entry(k);
        e->InUse = 1;
        e->FileCount = k <= 2 ? db.header_count[k] : 0;
        names(e, db.names[k]);
    }
    for (size_t i = 0; i < db.others.size(); ++i) {
        _OdtShmMngTbl* e = entry(5 + static_cast<int>(i));
        e->InUse = 1;
        put_text(e->ProjectID, 2, db.others[i].project_id);
        e->FileCount = db.others[i].file_count;
        names(e, db.other_names[i]);
    }
    return img;
}

Bytes file_image(const BuiltDb& db, int segment, const std::string& id) {
    for (const BuiltDb::Image& im : db.images)
        if (im.segment == segment && im.id == id) return im.bytes;
    return {};
}

void write_top_dir(const BuiltDb& db, const std::string& top) {
    namespace fs = std::filesystem;
    auto place = [&top](const std::string& rel) { return is_absolute(rel) ? fs::path(rel) : fs::path(top) / rel; };
    std::error_code ec;
    fs::create_directories(top, ec);
    for (const std::string& d : db.dirs) {
        fs::create_directories(place(d), ec);
        if (ec) fail("cannot create directory " + place(d).string() + ": " + ec.message());
    }
    for (const auto& [rel, bytes] : db.files) {
        fs::path p = place(rel);
        fs::create_directories(p.parent_path(), ec);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) fail("cannot write " + p.string());
    }
}

}  // namespace kb
