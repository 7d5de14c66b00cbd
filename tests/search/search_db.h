// Shared pieces of the search tests: a database of the test's own, opened; one search with
// everything it left copied out while the semaphore was held; small model builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame_db.h"
#include "search_internal.h"

namespace st {

using ft::last_error;
using ft::mark_error;

// What one search left, copied before the general semaphore was released.
struct Found {
    bool found = false;
    int segment = 0;              // the segment the record lies in (1, 2 or 4)
    uint32_t rec_off = 0;         // its offset there
    alignas(8) uint8_t rec[128] = {};  // the record (72 bytes of an operator-display record)
    bool type_record = false;     // the record is the element-type record of the search
    alignas(8) _OdtBinElem elem{};  // Od_BinElem (aligned: tests compare its fields by reference)
    int32_t page_mode = 0;
    uint32_t code = 0;            // the last error, when not found
    std::string text;
    char tag_field[16] = {};      // the caller's TagName after the search
    uint32_t stat[4] = {};        // deltas of the shared statistics counters
    bool sem_released = false;    // the semaphore was free again after the guard

    std::string name() const { return std::string(reinterpret_cast<const char*>(rec), strnlen(reinterpret_cast<const char*>(rec), 16)); }
    const _OdtTagRec& tag() const { return *reinterpret_cast<const _OdtTagRec*>(rec); }
    // How the search was answered, from the counter deltas.
    bool first_phase() const { return stat[1] == 1 && stat[2] == 0 && stat[3] == 0; }
    bool from_pool() const { return stat[1] == 0 && stat[2] == 1 && stat[3] == 0; }
    bool loaded() const { return stat[3] == 1; }
};

inline int segment_of(const void* p, uint32_t* off) {
    for (int k : {4, 1, 2}) {
        OdSegView v = od_segment(k);
        auto a = reinterpret_cast<uintptr_t>(p);
        if (v && a >= v.base && a < v.base + v.size) {
            *off = static_cast<uint32_t>(a - v.base);
            return k;
        }
    }
    return 0;
}

// Runs `fn(record)` inside the critical section with the search's semaphore held.
template <class Fn>
Found search_with(const char* name, Fn&& fn) {
    Found f;
    OdCsGuard cs;
    _OdtTagPlant tp;
    std::memset(&tp, 0x55, sizeof tp);  // the bytes after the name are not the search's to trust
    const size_t len = std::min<size_t>(16, std::strlen(name));
    std::memcpy(tp.TagName, name, len);
    if (len < 16) tp.TagName[len] = '\0';
    uint32_t before[4] = {};
    if (Od_Shm3Ptr) std::memcpy(before, Od_Shm3Ptr->Stat, sizeof before);
    mark_error();
    {
        OdSearchGuard g(&tp);
        void* r = g.record();
        f.found = r != nullptr;
        if (r) {
            f.segment = segment_of(r, &f.rec_off);
            std::memcpy(f.rec, r, f.segment == 2 ? 72 : 128);
            f.type_record = r == od_search_state().LastElemTypeRec;
        } else {
            _ZQCErrorInfo e = last_error();
            f.code = e.Code;
            f.text = e.Text;
        }
        f.elem = Od_BinElem;
        f.page_mode = od_search_state().PageMode;
        std::memcpy(f.tag_field, tp.TagName, 16);
        fn(r, tp);
    }
    // Released exactly once: the semaphore can be taken again at once.
    if (od->hSemHash) {
        f.sem_released = plat::wait_one(od->hSemHash, 0) == plat::kWaitObject0;
        if (f.sem_released) plat::semaphore_release(od->hSemHash);
    }
    if (Od_Shm3Ptr)
        for (int i = 0; i < 4; ++i) f.stat[i] = Od_Shm3Ptr->Stat[i] - before[i];
    return f;
}

inline Found search(const char* name) {
    return search_with(name, [](void*, const _OdtTagPlant&) {});
}

// OdiSysElemName right after a search of `name`.
inline std::string sys_elem_name(const char* name) {
    char buf[17] = {};
    search_with(name, [&](void*, const _OdtTagPlant&) { OdiSysElemName(buf); });
    return std::string(buf, strnlen(buf, 16));
}

// OdiCompleteTagName on a copy of the found record, right after a search of `name`.
inline std::string complete_name(const char* name, std::string* raw24 = nullptr) {
    std::string out;
    search_with(name, [&](void* r, const _OdtTagPlant& tp) {
        if (!r) return;
        uint8_t copy[128] = {};
        uint32_t off = 0;
        std::memcpy(copy, r, segment_of(r, &off) == 2 ? 72 : 128);
        OdiCompleteTagName(copy, &tp);
        out.assign(reinterpret_cast<char*>(copy), strnlen(reinterpret_cast<char*>(copy), 16));
        if (raw24) raw24->assign(reinterpret_cast<char*>(copy), 24);
    });
    return out;
}

// ---- model builders -------------------------------------------------------------------------

// `prefix` followed by the decimal `n` ("TG1001").
inline std::string numbered(const char* prefix, int n) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%d", prefix, n);
    return b;
}

inline kb::TagRecord tag(const std::string& name, uint16_t elem_no, uint16_t plant_no = 0) {
    kb::TagRecord t;
    t.name = name;
    t.elem_no = elem_no;
    t.plant_no = plant_no;
    return t;
}

inline kb::TagItem item(const std::string& type, kb::ItemLayout layout, std::vector<kb::TagRecord> records) {
    kb::TagItem it;
    it.type = type;
    it.layout = layout;
    it.records = std::move(records);
    return it;
}

inline kb::Station station(const std::string& name, uint16_t stn_no) {
    kb::Station s;
    s.name = name;
    s.stn_no = stn_no;
    s.stn_code = 0x00020000;
    return s;
}

// A test with a database of its own, opened; the library is closed after every test.
class SearchTest : public ft::DbTest {
protected:
    void open(kb::Model m = kb::sample_model()) {
        db_.reset();  // one database at a time: the environment names it
        db_ = std::make_unique<kt::KeltDb>(std::move(m));
        ASSERT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
        // The manager keeps another project's segment mapped across a close; a database of the
        // same project identifier published since is not that one.
        g_ShmMng->ResetOtherSys();
    }
    void TearDown() override {
        ft::DbTest::TearDown();
        db_.reset();
    }
    kt::KeltDb& db() { return *db_; }
    // The live segments of the published database.
    uint8_t* seg(int k) { return db_->publisher().segment(k); }
    _OdtShm3PtrBlk* blk3() { return reinterpret_cast<_OdtShm3PtrBlk*>(seg(3)); }
    _OdtShm4PtrBlk* blk4() { return reinterpret_cast<_OdtShm4PtrBlk*>(seg(4)); }
    _OdtBuffDesc* desc(uint32_t off) { return reinterpret_cast<_OdtBuffDesc*>(seg(4) + off); }
    _OdtBuffDesc* desc_no(uint32_t k) { return desc(blk4()->BufDescOff + 32 * k); }
    // The hash slot the builder gave `name`.
    const kb::TagPlacement* placement(const std::string& name) const {
        for (const kb::TagPlacement& p : db_->built().tag_slots)
            if (p.name == name) return &p;
        return nullptr;
    }
    _OdtTagHashSlot* slot_of(const std::string& name) {
        const kb::TagPlacement* p = placement(name);
        return p ? reinterpret_cast<_OdtTagHashSlot*>(seg(3) + p->offset) : nullptr;
    }

    std::unique_ptr<kt::KeltDb> db_;
};

}  // namespace st
