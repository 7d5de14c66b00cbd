// The UAID link table: a small table in segment 4, shared by every process of the station, that
// links a 16-bit UAID to a (station, tag name) pair. Entries sit on a used list (most recently
// set first), a free list and one of 100 hash chains, all linked by entry index.
//
// The table is written by other processes too, and may be damaged: every index is checked
// against the capacity before it is followed and every walk stops after as many steps as there
// are entries. A damaged link ends the walk (nothing found) and is never written through.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "od_frame.h"
#include "search_internal.h"
#include "tag_info.h"

namespace {

struct Area {
    _OdtUAIDHead* head = nullptr;
    _OdtUAIDEntry* ent = nullptr;
    int cap = 0;
    bool valid(int i) const { return i >= 0 && i < cap; }
};

// The area as segment 4 gives it; false when there is none (or it does not fit the segment).
bool area(Area* a) {
    OdSegView s4 = od_segment(4);
    const _OdtShm4PtrBlk* blk = s4.at<_OdtShm4PtrBlk>(0);
    if (!blk || blk->TagLinkOff == 0) return false;
    auto* head = s4.at<_OdtUAIDHead>(blk->TagLinkOff);
    if (!head || head->Capacity <= 0) return false;
    auto* ent = s4.at<_OdtUAIDEntry>(static_cast<uint64_t>(blk->TagLinkOff) + head->EntryOffset, static_cast<uint64_t>(head->Capacity));
    if (!ent) return false;
    *a = Area{head, ent, head->Capacity};
    return true;
}

// A name compared over 16 characters, as a zero-filled field.
void name_field(char* dst16, const char* name) {
    std::memset(dst16, 0, 16);
    if (name) std::memcpy(dst16, name, strnlen(name, 16));
}

int16_t read16(const volatile int16_t& v) { return v; }

// The Busy mark of a writer that holds the general semaphore (other writers set 1).
constexpr int16_t kBusyUnderSemaphore = 2;

}  // namespace

int OdiUAIDHash(const char* name) {
    uint32_t h = 0;
    for (int i = 0; i < 16 && static_cast<signed char>(name[i]) > 32; ++i) h = h * 41u + static_cast<uint32_t>(static_cast<signed char>(name[i]));
    int r = static_cast<int32_t>(h) % OD_UAID_BUCKETS;
    return r < 0 ? r + OD_UAID_BUCKETS : r;
}

int OdiUAIDFind(uint16_t stnNo, const char* name) {
    Area a;
    if (!area(&a)) return -1;
    char key[16];
    name_field(key, name);
    int i = a.head->Bucket[OdiUAIDHash(key)];
    for (int steps = 0; i != -1; ++steps) {
        if (!a.valid(i)) return -1;
        if (steps >= a.cap) {
            std::fputs("<KELT> looping in UAID_Link\n", stderr);
            return -1;
        }
        const _OdtUAIDEntry& e = a.ent[i];
        if (e.StnNo == stnNo && std::memcmp(e.Name, key, 16) == 0) return i;
        i = e.ChainNext;
    }
    return -1;
}

void OdiUAIDRemove(int index) {
    Area a;
    if (!area(&a) || !a.valid(index)) return;
    _OdtUAIDHead& h = *a.head;
    _OdtUAIDEntry& e = a.ent[index];
    // The hash chain.
    if (a.valid(e.ChainPrev)) {
        a.ent[e.ChainPrev].ChainNext = e.ChainNext;
    } else {
        char key[16];
        std::memcpy(key, e.Name, 16);
        int b = OdiUAIDHash(key);
        if (h.Bucket[b] == index) h.Bucket[b] = e.ChainNext;
    }
    if (a.valid(e.ChainNext)) a.ent[e.ChainNext].ChainPrev = e.ChainPrev;
    e.ChainNext = e.ChainPrev = -1;
    // The used list.
    if (a.valid(e.Prev)) a.ent[e.Prev].Next = e.Next;
    if (a.valid(e.Next)) a.ent[e.Next].Prev = e.Prev;
    if (h.UsedHead == index) h.UsedHead = e.Next;
    if (h.UsedTail == index) h.UsedTail = e.Prev;
    // The front of the free list.
    e.Next = a.valid(h.FreeHead) ? h.FreeHead : -1;
    e.Prev = -1;
    if (a.valid(h.FreeHead)) a.ent[h.FreeHead].Prev = static_cast<int16_t>(index);
    h.FreeHead = static_cast<int16_t>(index);
    e.UAID = 0;
}

void OdiUAIDAdd(uint16_t stnNo, int16_t uaid, const char* name) {
    Area a;
    if (!area(&a)) return;
    _OdtUAIDHead& h = *a.head;
    if (!a.valid(h.FreeHead)) {
        if (!a.valid(h.UsedTail)) return;  // no free entry and no used one: a damaged area
        OdiUAIDRemove(h.UsedTail);
        if (!a.valid(h.FreeHead)) return;
    }
    const int i = h.FreeHead;
    _OdtUAIDEntry& e = a.ent[i];
    h.FreeHead = a.valid(e.Next) ? e.Next : -1;
    if (a.valid(h.FreeHead)) a.ent[h.FreeHead].Prev = -1;
    e.Prev = -1;
    e.Next = a.valid(h.UsedHead) ? h.UsedHead : -1;
    if (a.valid(h.UsedHead)) a.ent[h.UsedHead].Prev = static_cast<int16_t>(i);
    h.UsedHead = static_cast<int16_t>(i);
    if (!a.valid(h.UsedTail)) h.UsedTail = static_cast<int16_t>(i);
    name_field(e.Name, name);
    const int b = OdiUAIDHash(e.Name);
    e.ChainPrev = -1;
    e.ChainNext = a.valid(h.Bucket[b]) ? h.Bucket[b] : -1;
    if (a.valid(h.Bucket[b])) a.ent[h.Bucket[b]].ChainPrev = static_cast<int16_t>(i);
    h.Bucket[b] = static_cast<int16_t>(i);
    e.StnNo = stnNo;
    e.UAID = uaid;
}

short OdiGetTagUAID(const char* name, uint16_t stnNo) {
    Area a;
    if (!area(&a) || a.head->UsedHead == -1) return 0;
    volatile _OdtUAIDHead& h = *a.head;
    int sleeps = 0;
    // A writer that does not hold the semaphore marks its change with Busy and Sequence: an
    // answer counts only when neither moved while it was looked up.
    for (int attempts = 0; attempts < 1000; ++attempts) {
        while (int16_t busy = read16(h.Busy)) {
            if (busy == kBusyUnderSemaphore && od_sem_held(OdSem::General)) {
                // This library's writers mark their changes so, and they hold the general
                // semaphore while they write: seen by a holder of it, the mark was left by a
                // writer that died (and whose semaphore has been taken over). The entries
                // are followed with every link checked, so the area is read as it stands.
                h.Sequence = static_cast<int16_t>(static_cast<uint16_t>(h.Sequence) + 1u);
                h.Busy = 0;
                od_error_log("<KELT> UAID link left busy by a dead writer: cleared");
                break;
            }
            if (sleeps == 11) {
                // Left unanswered, not answered "none": the caller's decision is its own.
                od_record(OD_ERR_NODATA, "<KELT> UAID link busy");
                od_error_log("<KELT> UAID link busy");
                return 0;
            }
            plat::sleep_ms(100);
            ++sleeps;
        }
        const int16_t seq = read16(h.Sequence);
        const int i = OdiUAIDFind(stnNo, name);
        const short answer = i >= 0 ? a.ent[i].UAID : 0;
        if (!read16(h.Busy) && read16(h.Sequence) == seq) return answer;
    }
    return 0;
}

void OdiUAIDKey(const void* rec, char* key17) {
    const char* r = static_cast<const char*>(rec);
    std::memset(key17, 0, 17);
    std::memcpy(key17, r, 16);
    const _OdtBinElem& e = Od_BinElem;
    if ((key17[0] == '%' || key17[0] == '.') && e.E1 != OD_E1_PNL) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "S%02d%02d%02d", (e.StnNo >> 8) & 0xFF, e.StnNo & 0xFF, e.AreaNo);
        if (e.AreaNo == 0) suffix[5] = '\0';
        const size_t len = strnlen(key17, 16);
        if (len < (e.E2 == 5 ? 10u : 9u)) {
            size_t room = 16 - len;
            std::memcpy(key17 + len, suffix, std::min(room, std::strlen(suffix)));
        }
    }
    if (key17[0] == '.') key17[0] = '%';
}

// ---- exported -------------------------------------------------------------------------------

OD_EXTERN_C OD_API int OdSetTagUAID(_Kelt*, char* name, unsigned short stnNo, short uaid) {
    return od_frame<OdSem::General>([&] {
        Area a;
        if (!area(&a)) return 0;
        a.head->Busy = kBusyUnderSemaphore;
        const int i = OdiUAIDFind(stnNo, name);
        if (i >= 0) OdiUAIDRemove(i);
        if (uaid) OdiUAIDAdd(stnNo, uaid, name);
        a.head->Sequence = static_cast<int16_t>(static_cast<uint16_t>(a.head->Sequence) + 1u);
        a.head->Busy = 0;
        return 0;
    });
}

OD_EXTERN_C OD_API short OdGetTagUAID(_Kelt*, char* name, unsigned short stnNo) {
    return od_frame<OdSem::General>([&] { return OdiGetTagUAID(name, stnNo); });
}
