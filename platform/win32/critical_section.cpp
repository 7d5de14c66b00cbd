// The recursive in-process lock on Win32: a real CRITICAL_SECTION in the first bytes of
// CriticalSection, so a caller holding the address of an exported section can enter it with
// EnterCriticalSection itself and both sides exclude each other.
// These calls cannot fail on supported systems and do not pass the gate.
#include <new>

#include "handles.h"

namespace plat {
namespace {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(CriticalSection::opaque),
              "CriticalSection must hold a CRITICAL_SECTION");
static_assert(alignof(CRITICAL_SECTION) <= alignof(CriticalSection),
              "CriticalSection must be aligned for a CRITICAL_SECTION");

CRITICAL_SECTION* native(CriticalSection* cs) { return reinterpret_cast<CRITICAL_SECTION*>(cs->opaque); }

}  // namespace

void cs_init(CriticalSection* cs) {
    // The storage becomes a CRITICAL_SECTION from here on.
    InitializeCriticalSection(new (cs->opaque) CRITICAL_SECTION);
}

void cs_enter(CriticalSection* cs) { EnterCriticalSection(native(cs)); }

bool cs_try_enter(CriticalSection* cs) { return TryEnterCriticalSection(native(cs)) != FALSE; }

void cs_leave(CriticalSection* cs) { LeaveCriticalSection(native(cs)); }

void cs_delete(CriticalSection* cs) { DeleteCriticalSection(native(cs)); }

// OwningThread holds the id of the holding thread (as a HANDLE-sized value); only this thread
// can store its own id there.
bool cs_held(CriticalSection* cs) {
    const HANDLE owner = *static_cast<HANDLE volatile*>(&native(cs)->OwningThread);
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(owner)) == GetCurrentThreadId();
}

}  // namespace plat
