// The private heap on POSIX: zero-filled blocks from calloc, tracked per heap so that
// heap_destroy frees every block still held and heap_free refuses a block of another heap.
#include <mutex>
#include <unordered_set>

#include "handles.h"
#include "sys.h"

namespace plat {
namespace {

using posix::Kind;
using posix::record_error;

struct HeapObject final : posix::Object {
    HeapObject() : Object(Kind::Heap) {}
    ~HeapObject() override {
        for (void* block : blocks) std::free(block);
    }
    std::mutex mutex;
    std::unordered_set<void*> blocks;
};

std::shared_ptr<HeapObject> find_heap(Handle h) { return posix::handle_find<HeapObject>(h, Kind::Heap); }

}  // namespace

Handle heap_create() { return posix::handle_insert(std::make_shared<HeapObject>()); }

void* heap_alloc(Handle heap, std::size_t size) {
    auto h = find_heap(heap);
    if (!h) return nullptr;
    // A block of 0 bytes is still a distinct block, as on Windows.
    void* block = posix::sys::calloc(1, size ? size : 1);
    if (!block) {
        // Out of memory is the only failure, whatever errno the C library left.
        record_error(kErrNotEnoughMemory, ENOMEM);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(h->mutex);
    h->blocks.insert(block);
    return block;
}

bool heap_free(Handle heap, void* block) {
    auto h = find_heap(heap);
    if (!h) return false;
    {
        std::lock_guard<std::mutex> lock(h->mutex);
        if (h->blocks.erase(block) == 0) {
            record_error(kErrInvalidParameter, EINVAL);
            return false;
        }
    }
    std::free(block);
    return true;
}

bool heap_destroy(Handle heap) {
    if (!find_heap(heap)) return false;
    return posix::handle_erase(heap);
}

}  // namespace plat
