// Writers of the operator-display files: the colours of each project ("SYCOL"), the operation
// marks ("OUMRK", segment 1), the station-wide definitions and consoles ("OPSTN"), panel sets
// ("ZQPNL"), window static records ("OPGS"), trend groups, displays and definitions ("OUTG",
// "OUTD", "OPTRD"), function keys ("OUFNC"), the graphic files of the windows, and the tag
// window index area of segment 4.
//
// The records' inner bytes are the engineering tools' own; the library copies them. Only the
// fields the library reads are named here. A file without records is not written.
#include <map>

#include "builder_internal.h"
#include "display.h"

namespace kb {

namespace {

// Records of `size` bytes from byte strings of at most that size, zero-padded.
Bytes fixed_records(const std::vector<Bytes>& recs, uint32_t size, const std::string& what) {
    Bytes data;
    // An oversize record is refused rather than cut, while a short or empty one is filled out with
    // zeros. With size 48, inputs of 10 and 0 bytes give 96 bytes, so record i is at i * size and
    // the caller's count has to be the number of inputs.
    for (const Bytes& r : recs) {
        if (r.size() > size) fail(what + ": a record longer than " + std::to_string(size) + " bytes");
        Bytes rec(size, 0);
        copy_bytes(rec.data(), r.data(), r.size());
        data.insert(data.end(), rec.begin(), rec.end());
    }
    return data;
}

// For files whose records all sit in item 0. The id also serves as the label in the error for an
// oversize record.
DbFile one_item_file(const std::string& id, const std::vector<Bytes>& recs, uint32_t size) {
    DbFile f;
    f.id = id;
    f.items.push_back(make_item(0, size, static_cast<uint32_t>(recs.size()), fixed_records(recs, size, id)));
    return f;
}

// Items 0 and 3 hold exactly one record each whatever the model gives: an empty definition becomes
// one zeroed record. The consoles in item 1 may number zero.
DbFile write_opstn(const Display& d) {
    DbFile f;
    f.id = "OPSTN";
    f.items.push_back(make_item(0, sizeof(_OdtOpeconDef), 1, fixed_records({d.opecon_def}, sizeof(_OdtOpeconDef), "OPSTN")));
    f.items.push_back(make_item(1, sizeof(_OdtCRTInf), static_cast<uint32_t>(d.consoles.size()),
                                fixed_records(d.consoles, sizeof(_OdtCRTInf), "OPSTN consoles")));
    // No records and no data, so lay_out leaves offset and count at 0 for this index.
    f.items.push_back(make_item(2, 0, 0, {}));
    f.items.push_back(make_item(3, sizeof(_OdtHisDef), 1, fixed_records({d.his_def}, sizeof(_OdtHisDef), "OPSTN")));
    return f;
}

DbFile write_zqpnl(const Display& d) {
    Bytes data;
    for (const PanelSet& p : d.panel_sets) {
        _OdtZqPnlRec r;
        // append_record copies the struct's raw bytes, so whatever is not assigned below must
        // already be zero for the image to be reproducible.
        std::memset(&r, 0, sizeof r);
        r.Attr0 = p.attr[0];
        r.Attr1 = p.attr[1];
        r.Attr3 = p.attr[2];
        // put_text cuts a name or tag that is too long without an error, and one that fills its
        // field has no closing NUL. Oversize panel data, in contrast, stops the build.
        put_text(r.PanelName, sizeof r.PanelName, p.name);
        put_text(r.PanelTag, sizeof r.PanelTag, p.tag);
        if (p.data.size() > sizeof r.PanelData) fail("panel set " + p.name + ": more than 240 bytes of data");
        copy_bytes(r.PanelData, p.data.data(), p.data.size());
        append_record(&data, r);
    }
    DbFile f;
    f.id = "ZQPNL";
    f.items.push_back(make_item(0, sizeof(_OdtZqPnlRec), static_cast<uint32_t>(d.panel_sets.size()), std::move(data)));
    return f;
}

DbFile write_opgs(const Display& d) {
    Bytes data;
    for (size_t i = 0; i < d.windows.size(); ++i) {
        const Window& w = d.windows[i];
        _OdtWndStatic r;
        std::memset(&r, 0, sizeof r);
        // Patches go in before the named fields, so where a patch overlaps one of them the model's
        // own value wins. The window number in an error counts from 1.
        apply_patches(&r, sizeof r, w.extra, "window " + std::to_string(i + 1));
        r.WndFlags = w.flags;
        r.ParentWndIndex = w.parent;
        r.TrendIndex = w.trend_group;
        r.WndAclMask = w.acl_mask;
        append_record(&data, r);
    }
    DbFile f;
    f.id = "OPGS";
    f.items.push_back(make_item(0, sizeof(_OdtWndStatic), static_cast<uint32_t>(d.windows.size()), std::move(data)));
    return f;
}

// Eight 48-byte entries a group; the count is a count of entries.
DbFile write_outg(const Display& d) {
    Bytes data;
    for (size_t g = 0; g < d.trend_groups.size(); ++g) {
        const auto& entries = d.trend_groups[g];
        if (entries.size() > OD_TREND_ENTRIES) fail("trend group " + std::to_string(g + 1) + ": more than 8 entries");
        std::vector<Bytes> eight(entries.begin(), entries.end());
        // Padding with empty entries, which fixed_records turns into zeros, keeps each group at a
        // fixed place: group g, counted from 0, starts at entry 8 * g. Three groups give 24
        // entries, and the last begins at byte 16 * 48 = 768 of the item, even if the groups
        // before it are empty.
        eight.resize(OD_TREND_ENTRIES);
        Bytes b = fixed_records(eight, 48, "trend group " + std::to_string(g + 1));
        data.insert(data.end(), b.begin(), b.end());
    }
    DbFile f;
    f.id = "OUTG";
    f.items.push_back(make_item(0, 48, static_cast<uint32_t>(d.trend_groups.size() * OD_TREND_ENTRIES), std::move(data)));
    return f;
}

// Each of the three key tables fills two parallel items, keys in item k and assignments in item k
// + 3. Both come from one loop and share one count, so record i of one belongs to record i of the
// other. An empty table still yields its two items, with count 0.
DbFile write_oufnc(const Display& d) {
    DbFile f;
    f.id = "OUFNC";
    for (int k = 0; k < 3; ++k) {
        std::vector<Bytes> keys, assigns;
        for (const FuncKey& fk : d.func_keys[k]) {
            keys.push_back(fk.key);
            assigns.push_back(fk.assign);
        }
        const auto n = static_cast<uint32_t>(keys.size());
        f.items.push_back(make_item(k, 32, n, fixed_records(keys, 32, "function key")));
        f.items.push_back(make_item(k + 3, 52, n, fixed_records(assigns, 52, "function key")));
    }
    // The loop pushed indices 0, 3, 1, 4, 2, 5. lay_out files descriptors by index but places
    // records in list order, so the sort makes the records follow the index order too.
    std::stable_sort(f.items.begin(), f.items.end(), [](const FileItem& a, const FileItem& b) { return a.index < b.index; });
    return f;
}

}  // namespace

DbFile write_sycol(const Project& p) {
    DbFile f;
    f.id = "SYCOL";
    for (int k = 0; k < 3; ++k) {
        Bytes data;
        // Each colour is written low byte first, independent of the host: 0x00112233 becomes 33 22
        // 11 00.
        for (uint32_t v : p.colors[k])
            for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
        f.items.push_back(make_item(k, 4, static_cast<uint32_t>(p.colors[k].size()), std::move(data)));
    }
    return f;
}

// One filled table is enough; write_sycol then emits all three items, the empty ones with count 0.
bool has_colors(const Project& p) { return !p.colors[0].empty() || !p.colors[1].empty() || !p.colors[2].empty(); }

std::vector<DbFile> display_segment1_files(const Model& m) {
    std::vector<DbFile> files;
    if (!m.display.ope_marks.empty()) files.push_back(one_item_file("OUMRK", m.display.ope_marks, sizeof(_OdtOpeMark)));
    return files;
}

std::vector<DbFile> display_segment2_files(const Model& m) {
    const Display& d = m.display;
    std::vector<DbFile> files;
    // Any one of the three parts brings in the file, and write_opstn zero-fills the definitions
    // that are absent.
    if (!d.opecon_def.empty() || !d.consoles.empty() || !d.his_def.empty()) files.push_back(write_opstn(d));
    if (!d.panel_sets.empty()) files.push_back(write_zqpnl(d));
    if (!d.windows.empty()) files.push_back(write_opgs(d));
    if (!d.trend_groups.empty()) files.push_back(write_outg(d));
    if (!d.trend_displays.empty()) files.push_back(one_item_file("OUTD", d.trend_displays, sizeof(_OdtTrDspAssign)));
    if (!d.trend_defs.empty()) files.push_back(one_item_file("OPTRD", d.trend_defs, sizeof(_OdtTrDef)));
    if (!d.func_keys[0].empty() || !d.func_keys[1].empty() || !d.func_keys[2].empty()) files.push_back(write_oufnc(d));
    return files;
}

Bytes tag_window_area(const Model& m) {
    // A raw area from the model takes precedence over the capacity and is returned as it stands,
    // with no check of its size or contents.
    if (!m.tag_window_index.empty()) return m.tag_window_index;
    const int16_t cap = m.display.tag_window_capacity;
    if (cap <= 0) return {};
    // A cleared table: every chain empty, every entry zero with no next entry.
    Bytes area(sizeof(_OdtTagWndTable) + sizeof(_OdtTagWndIndex) * static_cast<uint32_t>(cap), 0);
    auto* t = reinterpret_cast<_OdtTagWndTable*>(area.data());
    t->Capacity = cap;
    t->Used = 0;
    // A byte offset from the start of the area; the entries follow the table directly.
    t->EntryOff = sizeof(_OdtTagWndTable);
    // Zero is a valid entry index, so the zero fill alone would make every chain start at entry 0;
    // the same holds for the NextIndex links below.
    for (int16_t& h : t->Head) h = -1;
    auto* e = reinterpret_cast<_OdtTagWndIndex*>(area.data() + sizeof(_OdtTagWndTable));
    for (int16_t i = 0; i < cap; ++i) e[i].NextIndex = -1;
    return area;
}

void build_graphic_files(const Model& m, BuiltDb* db) {
    const std::string dir = join(dos_to_slash(m.config.dbpath), "graphic");
    bool any = false;
    for (const Window& w : m.display.windows) {
        // A window that names no graphic gets no file.
        if (w.graphic.empty()) continue;
        if (w.param.size() > sizeof(_OdtWndParam)) fail("window " + w.graphic + ": more than 48 parameter bytes");
        // A 512-byte header the library does not read, then the parameter block.
        Bytes file(512 + sizeof(_OdtWndParam), 0);
        // Seven characters without a terminator; the rest of the header stays zero.
        std::memcpy(file.data(), "KELTGRS", 7);
        copy_bytes(file.data() + 512, w.param.data(), w.param.size());
        db->files.push_back({join(dir, w.graphic + ".grs"), std::move(file)});
        any = true;
    }
    // The directory is listed only when at least one graphic file was added.
    if (any) db->dirs.push_back(dir);
}

}  // namespace kb
