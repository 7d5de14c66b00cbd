// Station search: the station tag-file list of segment 4 by station and area number, and the
// station hash table of segment 3 by station name.
//
// Both look-ups are called with the general semaphore held by their caller and keep no state.
// Everything they read was written by the equalizer and may be damaged: the list and the hash
// table are used only when they lie wholly inside their segments, so a bad offset or count
// makes the look-up report "not found" instead of reading outside the mapping.
#include <cstdio>
#include <cstring>

#include "od_frame.h"
#include "shm_access.h"
#include "station_internal.h"

namespace {

// The station hash table (segment-3 control block bytes 260 and 264).
struct StnHashTable {
    const _OdtStnArea* slot = nullptr;
    uint32_t count = 0;
};

StnHashTable station_hash_table() {
    OdSegView seg = od_segment(3);
    const _OdtShm3PtrBlk* blk = seg.at<_OdtShm3PtrBlk>(0);
    if (!blk) return {};
    const _OdtStnArea* slots = seg.at<_OdtStnArea>(blk->StnHashOff, blk->StnHashNum);
    if (!slots) return {};
    return {slots, blk->StnHashNum};
}

}  // namespace

OdStnList od_station_list() {
    OdSegView seg = od_segment(4);
    const _OdtShm4PtrBlk* blk = seg.at<_OdtShm4PtrBlk>(0);
    if (!blk || blk->TFMngNum <= 0) return {};
    auto n = static_cast<uint32_t>(blk->TFMngNum);
    _OdtTFMngList* list = seg.at<_OdtTFMngList>(blk->TFMngOff, n);
    if (!list) return {};
    return {list, n};
}

const _OdtFileHeader* od_station_header(const _OdtTFMngList* e) {
    if (!e) return nullptr;
    return od_segment(4).at<_OdtFileHeader>(e->TFHeaderPtr);
}

static _OdtTFMngList* bsearch_stn_unguarded(const _OdtStnArea* sa) {
    if (!sa) return od_fail_null(OD_ERR_STATION, "<KELT> StnNo= 0, AreaNo= 0");
    // The byte after AreaNo is not compared: the tag search passes an element identity here.
    OdStnList list = od_station_list();
    for (uint32_t i = 0; i < list.count; ++i) {
        _OdtTFMngList& e = list.rec[i];
        if (e.StnNo == sa->StnNo && e.AreaNo == sa->AreaNo) return &e;
    }
    char msg[64];
    std::snprintf(msg, sizeof msg, "<KELT> StnNo=%2d, AreaNo=%2d", static_cast<int>(sa->StnNo),
                  static_cast<int>(sa->AreaNo));
    return od_fail_null(OD_ERR_STATION, msg);
}

OD_EXTERN_C OD_API _OdtTFMngList* OdiBSearchStn(const _OdtStnArea* sa) {
    return od_guarded([&] { return bsearch_stn_unguarded(sa); });
}

static _OdtTFMngList* hsearch_stn_unguarded(const char* name) {
    StnHashTable table = station_hash_table();
    uint32_t i = static_cast<uint32_t>(OdiStnHashVal(name));
    // Slot 0 is never used, and an empty home slot means the name was never entered: the
    // equalizer places a name at its home slot or, when that is taken, at a later one, so a
    // run of candidates always starts at a filled home slot. Past the home slot every slot is
    // looked up until the table ends; the probe never wraps around.
    if (i != 0 && i < table.count && table.slot[i].StnNo != 0) {
        for (; i < table.count; ++i) {
            _OdtStnArea sa = table.slot[i];
            _OdtTFMngList* e = OdiBSearchStn(&sa);
            if (e && std::strncmp(e->StnName, name, 8) == 0) return e;
        }
    }
    char msg[32];
    OdiMakeErrMsg(msg, "<KELT> StnName = ", name);
    return od_fail_null(OD_ERR_STATION, msg);
}

OD_EXTERN_C OD_API _OdtTFMngList* OdiHSearchStn(const char* name) {
    return od_guarded([&] { return hsearch_stn_unguarded(name); });
}
