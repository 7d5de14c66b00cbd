// The registry of cache-reset hooks. Registration happens during static initialisation of the
// modules, before any open, and removal during their static destruction, after the last query,
// so the table needs no lock. The table itself is a plain array without a destructor: it stays
// usable until the library's memory goes. A slot holds a few hooks so that a test
// can watch the order without displacing a module's own hook.
#include "reset_hooks.h"

#include <cstdlib>

namespace {
using Fn = void (*)();
constexpr int kPerSlot = 4;
Fn (&table())[static_cast<int>(OdHook::Count)][kPerSlot] {
    static Fn hooks[static_cast<int>(OdHook::Count)][kPerSlot];
    return hooks;
}
}  // namespace

OdResetHook::OdResetHook(OdHook slot, void (*fn)()) : slot_(slot), fn_(fn) {
    for (Fn& f : table()[static_cast<int>(slot)]) {
        if (!f) {
            f = fn;
            return;
        }
    }
    std::abort();  // a programming error: more hooks than a slot holds
}

OdResetHook::~OdResetHook() {
    for (Fn& f : table()[static_cast<int>(slot_)]) {
        if (f == fn_) {
            f = nullptr;
            return;
        }
    }
}

void od_run_reset_hook(OdHook slot) {
    for (Fn f : table()[static_cast<int>(slot)])
        if (f) f();
}

void od_reset_caches() {
    for (int i = 0; i <= static_cast<int>(OdHook::TagCache); ++i) od_run_reset_hook(static_cast<OdHook>(i));
}

void od_reset_instrument_cache() {
    od_run_reset_hook(OdHook::InstSearch1);
    od_run_reset_hook(OdHook::InstSearch2);
}

void od_reset_tag_list_cache() {
    od_run_reset_hook(OdHook::TagList1);
    od_run_reset_hook(OdHook::TagList2);
}
