// Named mutexes with a holder record in shared memory: how a waiter finds and recovers a holder
// that died, and how it says that a living one keeps it waiting. The same on both systems but
// for the recovery itself, which Windows does on its own (an abandoned mutex).
#include <algorithm>

#include "platform.h"

namespace plat {

namespace {

uint32_t load(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

}  // namespace

uint32_t mutex_wait_recorded(Handle mutex, uint32_t* holder, uint32_t timeout_ms, const HolderWait& how) {
    const uint32_t me = process_id();
    const uint32_t check = how.check_ms == 0 || how.check_ms == kInfinite ? 1000 : how.check_ms;
    // Nearly every take succeeds at once: the clock only once the first try has failed.
    uint32_t r = wait_one(mutex, 0);
    if (r == kWaitTimeout && timeout_ms != 0) {
        const uint64_t start = tick_ms();
        bool reported = false;
        uint64_t unrecorded_since = 0;  // since when every look found the record empty (0: not)
        for (;;) {
            uint32_t slice = check;
            if (timeout_ms != kInfinite) {
                const uint64_t waited = tick_ms() - start;
                if (waited >= timeout_ms) break;
                slice = static_cast<uint32_t>(std::min<uint64_t>(slice, timeout_ms - waited));
            }
            r = wait_one(mutex, slice);
            if (r != kWaitTimeout) break;
            uint32_t pid = holder ? load(holder) : 0;
            if (holder && pid == 0 && how.unrecorded_ms != 0 && !mutex_freed_at_holder_death()) {
                const uint64_t now = tick_ms();
                if (unrecorded_since == 0) {
                    unrecorded_since = now;
                } else if (now - unrecorded_since >= how.unrecorded_ms &&
                           __atomic_compare_exchange_n(holder, &pid, me, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
                    if (!mutex_adopt(mutex)) {
                        // A thread of this process holds it: wait on.
                        __atomic_store_n(holder, 0u, __ATOMIC_RELEASE);
                        unrecorded_since = 0;
                        continue;
                    }
                    if (how.on_take_over) how.on_take_over(how.context, 0);
                    return kWaitAbandoned0;
                }
                continue;
            }
            unrecorded_since = 0;
            if (pid != 0 && pid != me && !process_exists(pid)) {
                // Only where the system leaves a dead holder's mutex taken; the waiter whose
                // compare-and-swap wins owns it, the others find a living holder next time.
                if (!mutex_freed_at_holder_death() &&
                    __atomic_compare_exchange_n(holder, &pid, me, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
                    if (!mutex_adopt(mutex)) {
                        __atomic_store_n(holder, 0u, __ATOMIC_RELEASE);
                        return kWaitFailed;
                    }
                    if (how.on_take_over) how.on_take_over(how.context, pid);
                    return kWaitAbandoned0;
                }
                continue;
            }
            if (!reported && pid != 0 && how.on_stall && tick_ms() - start >= how.report_ms) {
                reported = true;
                how.on_stall(how.context, pid);
            }
        }
    }
    if (r == kWaitObject0 || r == kWaitAbandoned0) {
        if (holder) __atomic_store_n(holder, me, __ATOMIC_RELEASE);
        return r;
    }
    if (r == kWaitTimeout) set_last_error(kErrWaitTimeout);
    return r;
}

bool mutex_release_recorded(Handle mutex, uint32_t* holder) {
    uint32_t me = process_id();
    // Cleared while the mutex is still ours: cleared after, it could wipe out the record of the
    // next holder.
    if (holder) __atomic_compare_exchange_n(holder, &me, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    return mutex_release(mutex);
}

}  // namespace plat
