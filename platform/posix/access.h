// Private to the POSIX backend: who may open the named objects this process creates, applied by
// the create functions of mapping.cpp, event.cpp and semaphore.cpp. Nothing outside
// platform/posix/ includes this header.
//
// How a create function uses it:
//
//     int fd = sys::shm_open(full.c_str(), O_RDWR | O_CREAT | O_EXCL, kCreateMode);
//     if (fd < 0 && errno == EEXIST) {
//         fd = sys::shm_open(full.c_str(), O_RDWR, 0);
//         if (fd >= 0 && !owned_by_caller(fd)) { ::close(fd); return 0; }   // 5 recorded
//         ...                                                               // 183: opened
//     }
//     if (!apply_create_access(fd)) { ... remove the new object, fail }      // error recorded
//
// A new object is created with kCreateMode (owner only) and only then given its group and mode,
// so nobody outside the chosen group can open it in between.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat::posix {

// The mode a new object starts with, before apply_create_access.
constexpr mode_t kCreateMode = 0600;

// The group id of `group` (a name, or a number), or -1 when there is no such group.
int64_t group_id(const std::string& group);

// Gives the new object open as `fd` the configured group (when one is set) and mode. False with
// the error recorded.
bool apply_create_access(int fd);
// The configured group (when one is set) and the permission bits `mode` for what is open as
// `fd`. False with the error recorded.
bool apply_access(int fd, mode_t mode);
// The same for a new object known by its path (a named semaphore's file). The path is opened
// without following a symbolic link. A path that does not exist (a C library that keeps
// semaphores elsewhere) leaves the owner-only mode of the create and succeeds.
bool apply_create_access_path(const std::string& path);

// Whether the existing object open as `fd` (or at `path`) belongs to this process's effective
// user. False with 5 (access denied) recorded when another user owns it, or with the error of
// the look-up. A missing path counts as owned (see above).
bool owned_by_caller(int fd);
bool owned_by_caller_path(const std::string& path);

}  // namespace plat::posix
