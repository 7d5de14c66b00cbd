// ZQHVarp: the equalizer stand-in (see varp.h). The program must keep this name (ZQHVarp, or
// ZQHVarp.exe on Windows): libzqhKelt, when loaded into it, recognises the equalizer by it and
// does not open the database itself.
#include "varp.h"

int main(int argc, char** argv) { return kv::varp_main(argc, argv); }
