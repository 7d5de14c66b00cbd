// A program that loads libzqhKelt the way station programs do and writes what the library's
// load handler did into the file named by its argument: the handle's flags and the project, and
// whether the exported segment pointer it reads is the one the library wrote (a program that
// kept a copy of the global would read a null pointer beside an open handle).
#include <cstdio>

#include "frame.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) return 3;
    std::fprintf(f, "flags=0x%X project=%.8s\n", od->Flags, od->ProjectID);
    std::fprintf(f, "shm3=%s\n", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Od_Shm3Ptr)) == static_cast<uint64_t>(od->Shm[3].Base) ? "same" : "other");
    std::fclose(f);
    return 0;
}
