// Writers of the data-item and instrument files: the instrument groups "INSGRP" with every
// group's dictionary header and tables behind the group records, the dictionary files of large
// groups, the engineering units "SYUNT", the status names "SYBIT" and the instrument labels
// "SYSWT" (system files of each project), and the UAID link area of segment 4.
#include <map>
#include <set>

#include "builder_internal.h"
#include "items.h"

namespace kb {

namespace {

// Record size of table k, indexed like the arrays of GroupTables. The plain numbers repeat the
// widths to which group_tables pads its records (32, 32, 320, 512, 16, 80, 8), so a width changed
// in one place must be changed in the other, or the descriptors will state a wrong record length.
constexpr uint32_t kRecSize[OD_INST_TABLES] = {sizeof(_OdtInstData), sizeof(_OdtDataItem), 32, 32, 320,
                                               sizeof(_OdtAttrEntry), 512, 16, 80, 8};

// The records of every table of a group, as they are written.
struct GroupTables {
    // data[k] holds count[k] records back to back, with no gap between them; alignment is added
    // later, by append_table.
    Bytes data[OD_INST_TABLES];
    uint32_t count[OD_INST_TABLES] = {};
};

// Turns texts into records of `size` bytes: a shorter text is padded with zeros, a longer one is
// cut without an error. With size 8, a text of 5 characters gets 3 zeros, and a text of 8 or more
// fills the record and leaves no terminating zero.
Bytes text_records(const std::vector<std::string>& texts, uint32_t size) {
    Bytes b;
    for (const std::string& t : texts) {
        Bytes r(size, 0);
        std::copy_n(t.begin(), std::min<size_t>(t.size(), size), r.begin());
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// Builds the ten tables of a group in memory. Both write_insgrp and dictionary_file call it, so
// the segment and the dictionary file get their records from the same source and agree in order
// and count.
GroupTables group_tables(const InstGroup& g, const std::string& what) {
    GroupTables t;
    std::vector<const Instrument*> order;
    for (const Instrument& i : g.instruments) order.push_back(&i);
    // Instruments are written in ascending number whatever their order in the model. Sorting also
    // brings equal numbers next to each other, which the duplicate test below relies on. Pointers
    // are sorted, so the model itself is unchanged.
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->number < b->number; });
    // Data items are numbered from 1 across the whole group, because a DataItemPointer of 0 stands
    // for an instrument without items.
    uint32_t next_item = 1;
    for (size_t k = 0; k < order.size(); ++k) {
        const Instrument& in = *order[k];
        if (k && order[k - 1]->number == in.number) fail(what + ": instrument " + std::to_string(in.number) + " defined twice");
        _OdtInstData r;
        std::memset(&r, 0, sizeof r);
        // The extra bytes go in before the named fields, so a field assigned below wins where the
        // two overlap.
        apply_patches(&r, sizeof r, in.extra, what + " instrument " + in.name);
        put_text(r.Name, sizeof r.Name, in.name);
        r.InstNo = in.number;
        // A negative item_count or item_pointer means that the value is derived; any other value
        // is taken as given, even if it disagrees with the items. Derived example: instruments
        // with 3, 0 and 2 items get the pointers 1, 0 and 4, and next_item ends at 6.
        r.ItemCount = static_cast<uint16_t>(in.item_count >= 0 ? in.item_count : static_cast<int>(in.items.size()));
        r.DataItemPointer = in.item_pointer >= 0 ? static_cast<uint32_t>(in.item_pointer) : in.items.empty() ? 0 : next_item;
        r.PanelText1 = in.panel_text1;
        r.PanelText2 = in.panel_text2;
        // Written only when nonzero, so that a value patched in through `extra` at offset 44
        // survives a zero `aux`.
        if (in.aux) std::memcpy(reinterpret_cast<uint8_t*>(&r) + 44, &in.aux, 2);
        append_record(&t.data[0], r);
        for (const DataItem& d : in.items) {
            _OdtDataItem it;
            std::memset(&it, 0, sizeof it);
            apply_patches(&it, sizeof it, d.extra, what + " item " + d.name);
            put_text(it.Name, sizeof it.Name, d.name);
            // The code is stored low byte first, whatever the byte order of the builder's machine:
            // 0x11223344 becomes 44 33 22 11.
            for (int b = 0; b < 4; ++b) it.ItemCode[b] = static_cast<uint8_t>(d.code >> (8 * b));
            it.DataType = d.data_type;
            it.TypeAttr = d.type_attr;
            it.RawType = d.raw_type;
            it.RawSize = d.raw_size;
            std::memcpy(it.AttrNo, d.attr, 4);
            it.UnitKind = d.unit_kind;
            it.UnitIndex = d.unit_index;
            it.Digits = d.digits;
            it.DecSource = d.dec_source;
            it.FixedDec = d.fixed_dec;
            it.SecClass = d.sec_class;
            it.ItemFlags = d.flags;
            auto* raw = reinterpret_cast<uint8_t*>(&it);
            // As with `aux` above, a zero leaves whatever the patches put at these offsets.
            if (d.menu) std::memcpy(raw + 40, &d.menu, 2);
            if (d.menu_blocks) std::memcpy(raw + 42, &d.menu_blocks, 2);
            if (d.comment) std::memcpy(raw + 44, &d.comment, 2);
            append_record(&t.data[1], it);
            ++next_item;
        }
    }
    t.count[0] = static_cast<uint32_t>(order.size());
    // next_item is the number the following item would get, so the count is one less: 5 items
    // leave it at 6.
    t.count[1] = next_item - 1;
    t.data[2] = text_records(g.panel_texts1, 32);
    t.count[2] = static_cast<uint32_t>(g.panel_texts1.size());
    t.data[3] = text_records(g.panel_texts2, 32);
    t.count[3] = static_cast<uint32_t>(g.panel_texts2.size());
    for (const AttrEntry& a : g.attrs) {
        _OdtAttrEntry e;
        std::memset(&e, 0, sizeof e);
        e.Code = a.code;
        e.Kind = a.kind;
        e.Type1 = a.type1;
        e.Type2 = a.type2;
        // Values that are too long are refused before the copy, which would otherwise run past the
        // 8-byte limit. Shorter values keep the zeros of the memset behind them.
        if (a.value1.size() > 8 || a.value2.size() > 8) fail(what + ": an attribute value has more than 8 bytes");
        copy_bytes(e.Value1, a.value1.data(), a.value1.size());
        copy_bytes(e.Value2, a.value2.data(), a.value2.size());
        append_record(&t.data[5], e);
    }
    t.count[5] = static_cast<uint32_t>(g.attrs.size());
    for (const Bytes& k : g.soft_keys) {  // table 4: the soft-key sets, 320 bytes each
        // Binary records that are too long stop the build, here and for the menu blocks and status
        // records below, whereas text_records cuts its texts.
        if (k.size() > 320) fail(what + ": a soft-key set of more than 320 bytes");
        Bytes r(320, 0);
        copy_bytes(r.data(), k.data(), k.size());
        t.data[4].insert(t.data[4].end(), r.begin(), r.end());
    }
    t.count[4] = static_cast<uint32_t>(g.soft_keys.size());
    for (const auto& b : g.menus) {
        if (b.size() > 512) fail(what + ": a menu block has more than 512 bytes");
        Bytes r(512, 0);
        std::copy(b.begin(), b.end(), r.begin());
        t.data[6].insert(t.data[6].end(), r.begin(), r.end());
    }
    t.count[6] = static_cast<uint32_t>(g.menus.size());
    t.data[7] = text_records(g.comments, 16);
    t.count[7] = static_cast<uint32_t>(g.comments.size());
    for (const auto& a : g.aux) {
        if (a.size() > 80) fail(what + ": a status record has more than 80 bytes");
        Bytes r(80, 0);
        std::copy(a.begin(), a.end(), r.begin());
        t.data[8].insert(t.data[8].end(), r.begin(), r.end());
    }
    t.count[8] = static_cast<uint32_t>(g.aux.size());
    t.data[9] = text_records(g.labels, 8);
    t.count[9] = static_cast<uint32_t>(g.labels.size());
    return t;
}

// Fills the part of the header that does not depend on the tables; the callers add counts, record
// sizes and offsets. The segment's header and the file's header take the same DictStamp from the
// group.
_OdtInstDictHeader dict_header(const InstGroup& g, const std::string& id) {
    _OdtInstDictHeader h;
    std::memset(&h, 0, sizeof h);
    put_text(h.FileID, sizeof h.FileID, id);
    h.ItemNumber = OD_INST_TABLES;
    h.DictStamp = g.stamp;
    return h;
}

// Decides where tables 2-9 live: in the dictionary file for a large group, in the segment for the
// others. Tables 0 and 1 are in the segment in both cases.
bool large(const InstGroup& g) { return g.kind >= OD_INST_LARGE_GROUP; }

// Appends table k at an 8-byte boundary of `blob`; its offset from the blob's start.
uint32_t append_table(Bytes* blob, const Bytes& data) {
    // A blob of 70 bytes is padded with zeros to 72, and 72 is returned. An empty table gets an
    // offset too, which the next table then shares.
    blob->resize(align_up(static_cast<uint32_t>(blob->size()), 8), 0);
    const auto off = static_cast<uint32_t>(blob->size());
    blob->insert(blob->end(), data.begin(), data.end());
    return off;
}

std::string group_what(const Project& p, size_t i) { return "instrument group " + std::to_string(i + 1) + " of " + p.name; }

// The directory of a project's dictionary files: DBPATH, or DBPATH/@ID for another project.
std::string project_dir(const Model& m, const Project& p, const Project& cur) {
    // The current project is recognised by its address, so `p` and `cur` must both refer to
    // elements of the same project list; a copy of the current project would be sent to an "@"
    // directory.
    std::string dir = dos_to_slash(m.config.dbpath);
    if (&p != &cur) dir = join(dir, "@" + p.id.substr(0, 2));
    return dir;
}

DbFile records_file(const std::string& id, uint32_t size, const Bytes& data, uint32_t count) {
    DbFile f;
    f.id = id;
    f.items.push_back(make_item(0, size, count, data));
    return f;
}

}  // namespace

// "INSGRP": item 0 the group records, item 1 every group's dictionary header and the tables
// that lie in the segment. Headers and tables are placed once the item's offset is known.
DbFile write_insgrp(const Project& p) {
    DbFile f;
    f.id = "INSGRP";
    Bytes groups, blob;
    // Offsets are kept instead of pointers because the blob grows with each table and may move in
    // memory.
    struct Place {
        uint32_t head = 0;                    // offset of the header in the blob
        uint32_t table[OD_INST_TABLES] = {};  // offsets of the segment's tables in the blob
    };
    std::vector<Place> places;
    for (size_t i = 0; i < p.inst_groups.size(); ++i) {
        const InstGroup& g = p.inst_groups[i];
        const std::string what = group_what(p, i);
        if (g.first > g.last) fail(what + ": first instrument above the last");
        // Without a file name nothing would lead to tables 2-9 of a large group, as the segment
        // holds just their descriptors.
        if (large(g) && g.file.empty()) fail(what + ": a large group needs its dictionary file");
        for (const Instrument& in : g.instruments)
            if (in.number < g.first || in.number > g.last) fail(what + ": instrument " + std::to_string(in.number) + " outside the group");
        _OdtInsGrpRec r;
        std::memset(&r, 0, sizeof r);
        r.GroupKind = g.kind;
        r.FirstInst = g.first;
        r.LastInst = g.last;
        put_text(r.FileName, sizeof r.FileName, g.file);
        append_record(&groups, r);

        Place pl;
        // A group without a header keeps its group record with a headPtr of 0, and the fixup
        // passes over it.
        if (g.header) {
            GroupTables t = group_tables(g, what);
            _OdtInstDictHeader h = dict_header(g, "INSDIC");
            // Room for the header is reserved ahead of its tables. The header is copied in further
            // down, once its descriptors are filled.
            pl.head = append_table(&blob, Bytes(sizeof h, 0));
            for (int k = 0; k < OD_INST_TABLES; ++k) {
                h.Table[k].Count = t.count[k];
                h.Table[k].RecSize = kRecSize[k];
                // A large group's tables 2-9 are in its file, at the offsets its image gives.
                if (large(g) && k >= 2) continue;
                pl.table[k] = append_table(&blob, t.data[k]);
            }
            if (large(g)) {
                // Works out the offsets dictionary_file will give these tables, without building
                // the file: start behind the header, align to 8, add the table's size. If table 2
                // starts at 104 and has 70 bytes, table 3 starts at 176. A change of order or
                // alignment there must be repeated here.
                uint32_t off = sizeof h;
                for (int k = 2; k < OD_INST_TABLES; ++k) {
                    off = align_up(off, 8);
                    h.Table[k].Offset = off;
                    off += static_cast<uint32_t>(t.data[k].size());
                }
            }
            std::memcpy(blob.data() + pl.head, &h, sizeof h);
        }
        // Groups without a header get an entry as well, so that places[i], group record i and
        // inst_groups[i] stay in step.
        places.push_back(pl);
    }
    f.items.push_back(make_item(0, sizeof(_OdtInsGrpRec), static_cast<uint32_t>(p.inst_groups.size()), std::move(groups)));
    f.items.push_back(make_item(1, 1, static_cast<uint32_t>(blob.size()), std::move(blob)));
    // The fixup keeps a pointer to the project's groups, so the project must stay alive and its
    // group list unchanged until the file is laid out. The places are copied into it.
    const std::vector<InstGroup>* gs = &p.inst_groups;
    // Works on the file passed in, not on `f`: add_images lays out a copy of the file by itself
    // before the whole segment is laid out, and item 1 can have another offset each time.
    f.fixup = [places, gs](DbFile& self) {
        const uint32_t base = self.items[1].offset;
        for (size_t i = 0; i < places.size(); ++i) {
            if (!(*gs)[i].header) continue;
            // Header and tables are both counted from item 1's offset, not from each other. With a
            // base of 1000, a header at 200 and a table at 360 in the blob, headPtr becomes 1200
            // and the table's Offset 1360.
            put_u32(&self.items[0].data, static_cast<uint32_t>(i * sizeof(_OdtInsGrpRec) + offsetof(_OdtInsGrpRec, headPtr)),
                    base + places[i].head);
            for (int k = 0; k < OD_INST_TABLES; ++k) {
                // These descriptors already hold offsets within the dictionary file; patching them
                // would replace them with the bare base.
                if (large((*gs)[i]) && k >= 2) continue;
                put_u32(&self.items[1].data,
                        places[i].head + static_cast<uint32_t>(offsetof(_OdtInstDictHeader, Table) + k * sizeof(_OdtInstDictDesc) +
                                                               offsetof(_OdtInstDictDesc, Offset)),
                        base + places[i].table[k]);
            }
        }
    };
    return f;
}

// The dictionary file of a large group: its header (offsets from the file start) and all ten
// tables, so that the file describes the whole group.
Bytes dictionary_file(const InstGroup& g, const std::string& what) {
    GroupTables t = group_tables(g, what);
    _OdtInstDictHeader h = dict_header(g, "INSDIC");
    Bytes img(sizeof h, 0);
    uint32_t offs[OD_INST_TABLES] = {};
    // Tables 2-9 come straight behind the header, in the layout write_insgrp computed for the
    // segment's descriptors. Tables 0 and 1 follow last, so their size cannot shift the others.
    for (int k = 2; k < OD_INST_TABLES; ++k) offs[k] = append_table(&img, t.data[k]);
    for (int k = 0; k < 2; ++k) offs[k] = append_table(&img, t.data[k]);
    for (int k = 0; k < OD_INST_TABLES; ++k) {
        h.Table[k].Offset = offs[k];
        h.Table[k].Count = t.count[k];
        h.Table[k].RecSize = kRecSize[k];
    }
    std::memcpy(img.data(), &h, sizeof h);
    return img;
}

DbFile write_syunt(const Project& p) {
    std::vector<std::string> texts = p.units;
    // A unit text of more than 8 bytes is cut here, not refused.
    return records_file("SYUNT", 8, text_records(texts, 8), static_cast<uint32_t>(texts.size()));
}

// "SYBIT": one item per status table.
DbFile write_sybit(const Project& p) {
    DbFile f;
    f.id = "SYBIT";
    if (p.status_tables.size() > OD_FHCONN) fail("SYBIT of " + p.name + ": more than 28 status tables");
    for (size_t t = 0; t < p.status_tables.size(); ++t) {
        Bytes data;
        for (const StatusName& s : p.status_tables[t]) {
            _OdtSyBitRec r;
            std::memset(&r, 0, sizeof r);
            put_text(r.StatusName, sizeof r.StatusName, s.name);
            r.Bits = s.bits;
            append_record(&data, r);
        }
        // The item number is the table's index, so an empty status table still takes up an item
        // and the tables after it keep their numbers.
        f.items.push_back(make_item(static_cast<int>(t), sizeof(_OdtSyBitRec), static_cast<uint32_t>(p.status_tables[t].size()), std::move(data)));
    }
    return f;
}

DbFile write_syswt(const Project& p) {
    Bytes data;
    for (const auto& l : p.inst_labels) {
        // Unlike the units, a label that does not fit stops the build.
        if (l.size() > sizeof(_OdtInstLabel)) fail("SYSWT of " + p.name + ": a label longer than 32 bytes");
        Bytes r(sizeof(_OdtInstLabel), 0);
        std::copy(l.begin(), l.end(), r.begin());
        data.insert(data.end(), r.begin(), r.end());
    }
    return records_file("SYSWT", sizeof(_OdtInstLabel), data, static_cast<uint32_t>(p.inst_labels.size()));
}

// Adds a file for each kind of data the project has and nothing for an empty one. The order of
// these lines is the order of the files in the header, for the current project and the others
// alike.
void item_system_files(const Project& p, std::vector<DbFile>* files) {
    if (!p.inst_groups.empty()) files->push_back(write_insgrp(p));
    if (!p.units.empty()) files->push_back(write_syunt(p));
    if (!p.status_tables.empty()) files->push_back(write_sybit(p));
    if (!p.inst_labels.empty()) files->push_back(write_syswt(p));
}

void build_dictionary_files(const Model& m, const Project& cur, BuiltDb* db) {
    for (const Project& p : m.projects) {
        for (size_t i = 0; i < p.inst_groups.size(); ++i) {
            const InstGroup& g = p.inst_groups[i];
            // Small groups have their tables in the segment, and a group without a header has no
            // descriptors that lead to a file. With write_file off, INSGRP still states offsets
            // into the file, so a file provided in another way must have the same layout.
            if (!large(g) || !g.write_file || !g.header) continue;
            db->files.push_back({join(project_dir(m, p, cur), dos_to_slash(g.file)), dictionary_file(g, group_what(p, i))});
        }
    }
}

// Builds the area in its starting state, with the entries on the free list and the used list
// empty. Links are entry indexes, and -1 means none. A capacity of zero or less gives a header
// without entries and a FreeHead of -1.
Bytes uaid_area(int16_t capacity) {
    const uint32_t n = capacity > 0 ? static_cast<uint32_t>(capacity) : 0;
    Bytes b(sizeof(_OdtUAIDHead) + n * sizeof(_OdtUAIDEntry), 0);
    auto* h = reinterpret_cast<_OdtUAIDHead*>(b.data());
    h->FreeHead = n ? 0 : -1;
    h->UsedHead = h->UsedTail = -1;
    h->Capacity = capacity;
    h->EntryOffset = sizeof(_OdtUAIDHead);
    for (int16_t& head : h->Bucket) head = -1;
    auto* e = reinterpret_cast<_OdtUAIDEntry*>(b.data() + sizeof(_OdtUAIDHead));
    // Chains the entries in index order, both ways. For a capacity of 3, Next is 1, 2, -1 and Prev
    // is -1, 0, 1. The indexes fit in 16 bits because the capacity does.
    for (uint32_t i = 0; i < n; ++i) {
        e[i].Next = static_cast<int16_t>(i + 1 < n ? i + 1 : -1);
        e[i].Prev = static_cast<int16_t>(i ? static_cast<int>(i) - 1 : -1);
        e[i].ChainNext = e[i].ChainPrev = -1;
    }
    return b;
}

}  // namespace kb
