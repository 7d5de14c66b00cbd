// Shared pieces of the station tests: opening a database of the test's own, reading the last
// error, and reaching into the live segments to damage them the way a half-written or corrupt
// database would be.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db_fixture.h"
#include "od_frame.h"
#include "search.h"
#include "station.h"
#include "zqc.h"

namespace st {

using kt::last_error;
using kt::mark_error;

using kt::error_of;
using kt::error_text;

// A test with its own database; the library is closed after every test.
class StationTest : public testing::Test {
protected:
    void TearDown() override { KeltClose(od); }
    // Builds and publishes `m` and opens the library on it.
    kt::KeltDb& open(kb::Model m = kb::sample_model()) {
        db_ = std::make_unique<kt::KeltDb>(std::move(m));
        EXPECT_EQ(OdOpen(nullptr, 15), od) << last_error().Text;
        return *db_;
    }
    kt::KeltDb& db() { return *db_; }

    // Live views of the published segments: what is written here the library reads.
    uint8_t* seg(int k) { return db_->publisher().segment(k); }
    _OdtShm3PtrBlk* shm3() { return reinterpret_cast<_OdtShm3PtrBlk*>(seg(3)); }
    _OdtShm4PtrBlk* shm4() { return reinterpret_cast<_OdtShm4PtrBlk*>(seg(4)); }
    _OdtFileHeader* header(int k, const char* id) {
        for (uint32_t i = 0; i < db_->built().header_count[k]; ++i) {
            auto* h = reinterpret_cast<_OdtFileHeader*>(seg(k) + 512 * i);
            if (std::strncmp(h->FileID, id, 12) == 0) return h;
        }
        ADD_FAILURE() << "no file " << id << " in segment " << k;
        return nullptr;
    }
    _OdtStnInf* station_rec(uint32_t i) {
        return reinterpret_cast<_OdtStnInf*>(seg(1) + header(1, "SYCFG")->Item[0].Offset + 256 * i);
    }
    _OdtTFMngList* list_entry(uint32_t i) {
        return reinterpret_cast<_OdtTFMngList*>(seg(4) + shm4()->TFMngOff) + i;
    }
    _OdtStnArea* hash_slot(uint32_t i) { return reinterpret_cast<_OdtStnArea*>(seg(3) + shm3()->StnHashOff) + i; }

private:
    std::unique_ptr<kt::KeltDb> db_;
};

inline _OdtNames names(const char* s) {
    _OdtNames n;
    std::memset(&n, 0, sizeof n);
    std::memcpy(n.Name, s, strnlen(s, sizeof n.Name));
    return n;
}

inline std::string text(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// An offset no segment of a test database reaches.
constexpr uint32_t kFarAway = 0x7FFFFF00u;

}  // namespace st
