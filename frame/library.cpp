// Load and unload of the library: the critical section, the private heap and the library's own
// open at load. Runs under the platform loader's lock, so it must never wait for another thread
// of this process at attach.
#include "frame_state.h"
#include "od_frame.h"

namespace {
void* g_module = nullptr;  // kept for diagnosis; nothing reads it
plat::Handle g_heap = 0;
}  // namespace

plat::Handle od_heap() { return g_heap; }

void OdiLibraryAttach(void* module, bool open_database) {
    g_module = module;
    plat::cs_init(od_cs());
    od_state().mapped = 0;
    g_heap = plat::heap_create();
    // The equalizer loads this library for its helpers; it must not open the database it is
    // about to create.
    if (open_database && !plat::is_equalizer_process()) OdOpen(nullptr, 15);
}

void OdiLibraryDetach() {
    KeltClose(od);
    od_free_config_strings();
    if (g_heap) plat::heap_destroy(g_heap);
    g_heap = 0;
    plat::cs_delete(od_cs());
    g_module = nullptr;
}
