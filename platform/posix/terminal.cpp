// Terminal detection on POSIX: a stream is a terminal when its descriptor is a tty.
#include <unistd.h>

#include "platform.h"

namespace plat {

bool is_terminal(std::FILE* f) { return f && ::isatty(::fileno(f)) == 1; }

}  // namespace plat
