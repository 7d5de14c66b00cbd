// Writers of the name-search and tag-cache structures: the station tag files, the hash tables
// of segment 3 (slots placed by the library's own hash functions and the primes written beside
// them) and the tag-cache pool of segment 4.
#include "builder_internal.h"
#include "frame.h"
#include "search.h"
#include "search_internal.h"
#include "station.h"

namespace kb {

namespace {

// ---- tag files ------------------------------------------------------------------------------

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
            // An item without records has no storage to clear (data() may be null).
            if (!recs.empty()) std::memset(recs.data(), 0, recs.size() * sizeof(_OdtTagRec));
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
        // Bytes 12-15: the record size, which the list readers read records by.
        const uint32_t rec_size = sizeof(_OdtTagRec);
        std::memcpy(d._r12, &rec_size, sizeof rec_size);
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

// The keys of the three kinds of hash table.
struct HashKeys {
    std::vector<StnKey> stn;
    std::vector<ElmKey> elm;
    std::vector<const HashedTag*> tags;
};

HashKeys hash_keys(const Model& m, const TagFiles& tf) {
    HashKeys k;
    for (const Unit& u : tf.units)
        if (u.tags().in_stn_hash) k.stn.push_back({u.name().substr(0, 8), u.stn->stn_no, u.area_no()});
    k.elm = element_keys(m);
    for (const BuiltTagFile& t : tf.files)
        for (const HashedTag& h : t.hashed) k.tags.push_back(&h);
    return k;
}

// The prime of tag table 1, unless the model gives one: of the first primes from `start`
// upward, the one that gives the keys the most different home slots. Table 1 answers a search
// with one probe; every tag that finds its home slot taken is placed in table 2 or 3, and each of
// its searches hashes and probes again. Names of a plant are alike (a few letters and a running
// number), and how many of them collide differs much between neighbouring primes.
uint32_t choose_tag1_prime(uint32_t given, uint32_t start, const std::vector<const HashedTag*>& tags) {
    if (given) return given;
    // The walk once per name; each candidate only reduces it.
    std::vector<uint32_t> raw;
    raw.reserve(tags.size());
    for (const HashedTag* t : tags) raw.push_back(OdiTagHash1Raw(t->field));
    constexpr uint32_t kCandidates = 40;
    uint32_t best = 0, best_distinct = 0, p = 0, tried = 0;
    std::vector<uint8_t> used;
    for (uint32_t target = std::max<uint32_t>(start, 3); tried < kCandidates && target < start + (1u << 20); ++target) {
        const uint32_t q = static_cast<uint32_t>(OdiGetPrime(static_cast<int>(target)));
        if (q == p) continue;
        p = q;
        ++tried;
        used.assign(q, 0);
        uint32_t distinct = 0;
        for (const uint32_t h : raw) {
            uint8_t& u = used[h % q];
            distinct += u == 0;
            u = 1;
        }
        if (distinct > best_distinct || best == 0) {
            best = q;
            best_distinct = distinct;
        }
    }
    if (best == 0) fail("no prime found for a hash table");
    return best;
}

// The model's primes, or the smallest that suit the keys.
Primes choose_primes(const Model& m, const HashKeys& keys) {
    Primes p;
    std::vector<std::string> names;
    for (const StnKey& k : keys.stn) names.push_back(k.name);
    p.stn = choose_prime(m.primes.stn, 2 * static_cast<uint32_t>(keys.stn.size()) + 7, names, OdiStnHash, true);
    names.clear();
    for (const ElmKey& k : keys.elm) names.push_back(k.name);
    p.elm = choose_prime(m.primes.elm, 2 * static_cast<uint32_t>(keys.elm.size()) + 7, names, OdiElmHash, true);
    uint32_t ntags = static_cast<uint32_t>(keys.tags.size());
    p.tag1 = choose_tag1_prime(m.primes.tag1, 2 * ntags + 11, keys.tags);
    p.tag2 = choose_prime(m.primes.tag2, p.tag1 > 3 ? p.tag1 - 1 : 3, {}, OdiTagHash1, false);
    p.tag3 = choose_prime(m.primes.tag3, p.tag2 > 3 ? p.tag2 - 1 : 3, {}, OdiTagHash1, false);
    p.bin = choose_prime(m.primes.bin, 2 * ntags + 11, {}, OdiTagHash1, false);
    return p;
}

std::vector<_OdtStnArea> station_table(const std::vector<StnKey>& stn_keys, const Primes& primes) {
    uint32_t stn_slots = primes.stn + static_cast<uint32_t>(stn_keys.size()) + 1;
    std::vector<_OdtStnArea> stn_table(stn_slots);
    std::memset(stn_table.data(), 0, stn_table.size() * sizeof(_OdtStnArea));
    for (const StnKey& k : stn_keys) {
        uint32_t i = OdiStnHash(k.name.c_str(), primes.stn);
        if (i == 0 || k.stn == 0) continue;  // never findable: slot 0 is not a slot, StnNo 0 is empty
        while (i < stn_slots && stn_table[i].StnNo != 0) ++i;
        if (i >= stn_slots) fail("station hash table full");
        stn_table[i].StnNo = k.stn;
        stn_table[i].AreaNo = k.area;
    }
    return stn_table;
}

std::vector<_OdtElemHashSlot> element_table(const std::vector<ElmKey>& elm_keys, const Primes& primes) {
    uint32_t elm_slots = primes.elm + static_cast<uint32_t>(elm_keys.size()) + 1;
    std::vector<_OdtElemHashSlot> elm_table(elm_slots);
    std::memset(elm_table.data(), 0, elm_table.size() * sizeof(_OdtElemHashSlot));
    for (const ElmKey& k : elm_keys) {
        uint32_t i = OdiElmHash(k.name.c_str(), primes.elm);
        if (i == 0) continue;
        bool dup = false;
        for (; i < elm_slots && elm_table[i].E2 != 0; ++i)
            if (elm_table[i].E1 == k.e1 && elm_table[i].E2 == k.e2) dup = true;
        if (dup) continue;
        if (i + 1 >= elm_slots) fail("element hash table full");  // keep the run's end mark
        elm_table[i].E1 = k.e1;
        elm_table[i].E2 = k.e2;
    }
    return elm_table;
}

// Tag hash tables: a name goes to its slot of table 1, else of table 2, else of table 3,
// else to the end of the overflow chain of its table-3 slot. A name that is not in table 1
// therefore always finds its table-1 slot taken (by the name that made it move on), and the
// reader's search, which walks exactly this order, meets it.
struct TagTables {
    uint32_t t1n = 0, t2n = 0, t3n = 0;
    std::vector<_OdtTagHashSlot> t1, t2;
    std::vector<_OdtTagHashSlot3> t3;
    std::vector<uint32_t> next3;  // chain links as slot indices + 1, resolved at the layout
    struct Placed {
        const HashedTag* tag;
        int table;
        uint32_t slot;
    };
    std::vector<Placed> placed;
};

TagTables tag_tables(const std::vector<const HashedTag*>& tags, const Primes& primes) {
    TagTables tt;
    tt.t1n = std::max<uint32_t>(primes.tag1, 1);
    tt.t2n = std::max<uint32_t>(primes.tag2, 1);
    tt.t3n = std::max<uint32_t>(primes.tag3, 1);
    std::vector<_OdtTagHashSlot>& t1 = tt.t1;
    std::vector<_OdtTagHashSlot>& t2 = tt.t2;
    std::vector<_OdtTagHashSlot3>& t3 = tt.t3;
    t1.resize(tt.t1n);
    t2.resize(tt.t2n);
    t3.resize(tt.t3n);
    std::memset(t1.data(), 0, t1.size() * sizeof t1[0]);
    std::memset(t2.data(), 0, t2.size() * sizeof t2[0]);
    std::memset(t3.data(), 0, t3.size() * sizeof t3[0]);
    std::vector<uint32_t>& next3 = tt.next3;
    next3.assign(tt.t3n, 0);
    std::vector<TagTables::Placed>& placed = tt.placed;
    auto is_empty = [](const _OdtBinElem& e) { return reinterpret_cast<const uint8_t*>(&e)[5] == 0; };
    auto fill = [](_OdtBinElem* dst, const HashedTag* t) {
        std::memcpy(dst, t->elem, 8);
        if (t->deleted) reinterpret_cast<uint8_t*>(dst)[5] = OD_E2_DELETED;
    };
    for (const HashedTag* t : tags) {
        char cname[17] = {};
        std::memcpy(cname, t->field, 16);
        uint32_t h1 = OdiTagHash1(cname, primes.tag1);
        if (is_empty(t1[h1].Elem)) {
            fill(&t1[h1].Elem, t);
            placed.push_back({t, 1, h1});
            continue;
        }
        uint32_t h2 = OdiTagHash2(t->field, primes.tag2);
        if (is_empty(t2[h2].Elem)) {
            fill(&t2[h2].Elem, t);
            placed.push_back({t, 2, h2});
            continue;
        }
        uint32_t h3 = OdiTagHash1(cname, primes.tag3);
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
    return tt;
}

}  // namespace

// ---- the steps of build() -------------------------------------------------------------------

TagFiles build_tag_files(const Model& m, const BuildProgress& progress) {
    TagFiles tf;
    for (const Station& s : m.stations) {
        if (s.tags.present) tf.units.push_back({&s, nullptr});
        for (const Area& a : s.areas)
            if (a.tags.present) tf.units.push_back({&s, &a});
    }
    auto tags_of = [](const Unit& u) {
        uint64_t n = 0;
        for (const TagItem& i : u.tags().items) n += i.records.size();
        return n;
    };
    uint64_t total = 0, done = 0;
    for (const Unit& u : tf.units) total += tags_of(u);
    for (const Unit& u : tf.units) {
        tf.files.push_back(build_tag_file(m, u));
        done += tags_of(u);
        if (progress) progress(done, total);
    }
    return tf;
}

// Segment 3: control block, database-file directory, the station, element and tag hash tables,
// and the tables the model gives as bytes (users, groups, console).
void build_segment3(const Model& m, const Project& cur, const TagFiles& tf, BuiltDb* out) {
    BuiltDb& db = *out;
    HashKeys keys = hash_keys(m, tf);
    db.primes = choose_primes(m, keys);
    std::vector<_OdtStnArea> stn_table = station_table(keys.stn, db.primes);
    const uint32_t stn_slots = static_cast<uint32_t>(stn_table.size());
    db.stn_hash_slots = stn_slots;
    std::vector<_OdtElemHashSlot> elm_table = element_table(keys.elm, db.primes);
    const uint32_t elm_slots = static_cast<uint32_t>(elm_table.size());
    db.elm_hash_slots = elm_slots;
    TagTables tt = tag_tables(keys.tags, db.primes);
    const uint32_t t1n = tt.t1n, t2n = tt.t2n, t3n = tt.t3n;
    std::vector<_OdtTagHashSlot>& t1 = tt.t1;
    std::vector<_OdtTagHashSlot>& t2 = tt.t2;
    std::vector<_OdtTagHashSlot3>& t3 = tt.t3;
    const std::vector<uint32_t>& next3 = tt.next3;
    using Placed = TagTables::Placed;
    const std::vector<Placed>& placed = tt.placed;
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

    std::vector<_OdtDBFiles> dir = file_directory(m);

    Bytes& s3 = db.shm[3];
    s3.assign(off, 0);
    {
        _OdtShm3PtrBlk b;
        std::memset(&b, 0, sizeof b);
        std::memcpy(b._r0, "KELTSHM3", 8);
        b.MyStnNo = m.my_stn_no;
        b.MasterPswd = m.master_pswd;
        put_text(b.ProjectID, sizeof b.ProjectID, cur.name);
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
}

// The pool's size: the model's, or (sized to the plant) one buffer for each block the library
// can load from the tag files (32 records of a direct or sorted item, a page of a paged one),
// with the two the pool keeps aside, at least 3; a plant with more blocks than the cap gets the
// spill size (at most the cap), since every miss compares the descriptors of all buffers in use.
uint32_t pool_buffers(const Model& m, const TagFiles& tf) {
    if (!m.pool_to_plant) return m.buffers;
    uint64_t blocks = 2;
    for (size_t u = 0; u < tf.units.size(); ++u) {
        const Bytes& file = tf.files[u].file;
        if (file.size() < sizeof(_OdtFileHeader)) continue;
        _OdtFileHeader h;
        std::memcpy(&h, file.data(), sizeof h);
        const std::vector<TagItem>& items = tf.units[u].tags().items;
        const uint32_t n = std::min<uint32_t>(h.ItemNumber, OD_FHCONN);
        for (uint32_t i = 0; i < n; ++i) {
            const bool paged = i < items.size() && items[i].layout == ItemLayout::Paged;
            blocks += paged ? items[i].pages : (static_cast<uint64_t>(h.Item[i].Count) + OD_BUFF_RECORDS - 1) / OD_BUFF_RECORDS;
        }
    }
    const uint64_t cap = std::max<uint32_t>(3, std::min<uint32_t>(m.pool_cap, 65535));
    if (blocks > cap) return static_cast<uint32_t>(std::clamp<uint64_t>(m.pool_spill, 3, cap));
    return static_cast<uint32_t>(std::max<uint64_t>(blocks, 3));
}

// Segment 4: control block, the tag-file list with each file's header, the tag-cache pool
// (descriptors and buffers), and the tag-link and tag-window areas.
void build_segment4(const Model& m, const TagFiles& tf, BuiltDb* out) {
    const uint32_t buffers = pool_buffers(m, tf);
    BuiltDb& db = *out;
    const std::vector<Unit>& units = tf.units;
    const std::vector<BuiltTagFile>& tag_files = tf.files;
    // The tag-link area: the model's bytes, or an empty UAID link table of the given size.
    const Bytes link_area = !m.tag_link_area.empty() ? m.tag_link_area : m.uaid_capacity > 0 ? uaid_area(m.uaid_capacity) : Bytes{};
    uint32_t n_units = static_cast<uint32_t>(units.size());
    uint32_t off = sizeof(_OdtShm4PtrBlk);
    const uint32_t mng_off = off;
    off += n_units * sizeof(_OdtTFMngList);
    const uint32_t hdr_off = off;
    off += n_units * 512;
    const uint32_t desc_off = off;
    off = align_up(off + buffers * sizeof(_OdtBuffDesc), 64);
    const uint32_t data_off = off;
    off += buffers * OD_BUFF_SIZE;
    const uint32_t link_off = link_area.empty() ? 0 : off;
    off = align_up(off + static_cast<uint32_t>(link_area.size()), 16);
    const Bytes win_area = tag_window_area(m);
    const uint32_t win_off = win_area.empty() ? 0 : off;
    off = align_up(off + static_cast<uint32_t>(win_area.size()), 16);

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
        b.FreeNum = buffers - 2;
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
    for (uint32_t k = 0; k < buffers; ++k) {
        _OdtBuffDesc d;
        std::memset(&d, 0, sizeof d);
        d.BuffPtr = data_off + k * OD_BUFF_SIZE;
        if (k >= 1) {
            d.PrevPtr = k >= 2 ? desc_off + (k - 1) * static_cast<uint32_t>(sizeof d) : 0;
            d.NextPtr = k + 1 < buffers ? desc_off + (k + 1) * static_cast<uint32_t>(sizeof d) : 0;
        }
        std::memcpy(s4.data() + desc_off + k * sizeof d, &d, sizeof d);
    }
    if (link_off) std::memcpy(s4.data() + link_off, link_area.data(), link_area.size());
    if (win_off) std::memcpy(s4.data() + win_off, win_area.data(), win_area.size());
}

}  // namespace kb
