// Terminal detection on Windows: a stream is a terminal when its descriptor is a console (or
// another character device, as the C runtime reports it).
#include <io.h>
#include <stdio.h>

#include "platform.h"

namespace plat {

bool is_terminal(std::FILE* f) { return f && ::_isatty(::_fileno(f)) != 0; }

}  // namespace plat
