// The private heap of the Win32 backend: a growable Win32 heap, blocks zero-filled.
//
// HeapAlloc reports no error of its own when it runs out (the process does not ask for
// exceptions), so that failure is recorded here as 8. A null heap handle would make the heap
// functions touch address 0; it is refused with 6 before any call. Freeing and destroying are
// releases and do not pass the gate (see handles.h).
#include "handles.h"

namespace plat {
namespace {

using win32::from_native;
using win32::gate;
using win32::record_error;
using win32::record_os_error;
using win32::to_native;

}  // namespace

Handle heap_create() {
    if (!gate()) return 0;
    HANDLE h = HeapCreate(0, 0, 0);
    if (!h) {
        record_os_error();
        return 0;
    }
    return from_native(h);
}

void* heap_alloc(Handle heap, std::size_t size) {
    if (!heap) {
        record_error(kErrInvalidHandle);
        return nullptr;
    }
    if (!gate()) return nullptr;
    void* block = HeapAlloc(to_native(heap), HEAP_ZERO_MEMORY, size);
    if (!block) record_error(kErrNotEnoughMemory);
    return block;
}

bool heap_free(Handle heap, void* block) {
    if (!heap) {
        record_error(kErrInvalidHandle);
        return false;
    }
    if (!HeapFree(to_native(heap), 0, block)) {
        record_os_error();
        return false;
    }
    return true;
}

bool heap_destroy(Handle heap) {
    if (!heap) {
        record_error(kErrInvalidHandle);
        return false;
    }
    if (!HeapDestroy(to_native(heap))) {
        record_os_error();
        return false;
    }
    return true;
}

}  // namespace plat
