// A program that loads libzqhKelt the way station programs do and writes what the library's
// load handler did into the file named by its argument: the handle's flags and the project.
#include <cstdio>

#include "frame.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) return 3;
    std::fprintf(f, "flags=0x%X project=%.8s\n", od->Flags, od->ProjectID);
    std::fclose(f);
    return 0;
}
