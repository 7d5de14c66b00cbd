// Entry point of the shared library on POSIX systems: a constructor and a destructor that the
// dynamic loader runs when the library is loaded into and unloaded from a process.
#include "od_frame.h"

__attribute__((constructor)) static void kelt_load() { OdiLibraryAttach(nullptr); }
__attribute__((destructor)) static void kelt_unload() { OdiLibraryDetach(); }
