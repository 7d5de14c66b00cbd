// ZQHVarp, the equalizer stand-in: builds a product top directory from a plant source and
// publishes the database in it where libzqhKelt finds it.
//
//   ZQHVarp check SOURCE                  read a source and report its problems
//   ZQHVarp build SOURCE DIR              build the top directory DIR from SOURCE
//   ZQHVarp build --sample DIR            ... from the sample plant built into the program
//   ZQHVarp serve DIR                     publish DIR and keep it published until stopped
//   ZQHVarp publish DIR                   publish DIR and exit (POSIX objects persist)
//   ZQHVarp reload DIR [SOURCE|--sample]  rebuild DIR (when a source is given), publish the new
//                                         version and signal the change (without a server,
//                                         of the published DIR only, unless --switch)
//   ZQHVarp remove [DIR]                  stop a server and remove the published objects
//   ZQHVarp passwd-line USER              print USER's password-file line (password read without echo)
//   ZQHVarp follow MASTER [DIR]           keep DIR equal to the database machine's build MASTER
//   ZQHVarp rollback DIR                  serve the build DIR's follower kept before the current one
//   ZQHVarp stations TOP...               list the build each station's top directory holds
//
// The function is the whole program, so tests can run it in-process or as a child.
#pragma once

namespace kv {

// Exit codes.
enum : int {
    kExitOk = 0,
    kExitSource = 1,     // the source has problems (or cannot be built)
    kExitUsage = 2,      // bad command line
    kExitDirectory = 3,  // the top directory cannot be used, written or read
    kExitPublish = 4,    // publishing, reloading or removing failed, or the state forbids it
    kExitServer = 5,     // a server did not answer
};

int varp_main(int argc, char** argv);

}  // namespace kv
