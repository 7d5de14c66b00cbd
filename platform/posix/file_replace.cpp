// Replacing a whole file in one step on POSIX: write beside, fsync, rename. A crash or a full
// disk at any point leaves either the old file or the new one, never a mixture, and a failure
// leaves no stray file beside the old one.
#include <atomic>
#include <string>

#include "sys.h"

namespace plat {
namespace {

using posix::gate;
using posix::record_errno;
using posix::record_error;
namespace sys = posix::sys;

std::atomic<uint32_t> g_replace_serial{0};

// The directory part of a path ("." when there is none), to flush the rename itself.
std::string directory_of(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool file_replace(const char* path, const void* data, std::size_t size) {
    if (!path || !*path || (!data && size)) {
        record_error(kErrInvalidParameter, EINVAL);
        return false;
    }
    const std::string to = native_path(path);
    mode_t mode = 0660;
    struct stat st;
    if (::stat(to.c_str(), &st) == 0) mode = st.st_mode & 0777;
    const std::string tmp = to + "." + std::to_string(process_id()) + "." +
                            std::to_string(g_replace_serial.fetch_add(1)) + ".new";
    const int fd = sys::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        record_errno(kErrPathNotFound);
        return false;
    }
    bool ok = true;
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    while (ok && left > 0) {
        const ssize_t w = sys::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            record_errno();
            ok = false;
            break;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    if (ok && sys::fchmod(fd, mode) != 0) {
        record_errno();
        ok = false;
    }
    if (ok) {
        if (!gate() || ::fsync(fd) != 0) {
            record_errno();
            ok = false;
        }
    }
    if (::close(fd) != 0 && ok) {
        record_errno();
        ok = false;
    }
    if (ok) {
        if (!gate() || ::rename(tmp.c_str(), to.c_str()) != 0) {
            record_errno(kErrPathNotFound);
            ok = false;
        }
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename is only durable once its directory is; a failure here no longer matters to
    // the caller (the new file is in place), so it is not reported.
    const int dir = ::open(directory_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool file_set_hidden(const char* path) {
    struct stat st;
    if (!path || sys::stat(native_path(path).c_str(), &st) != 0) {
        if (!path) record_error(kErrInvalidParameter, EINVAL);
        else record_errno();
        return false;
    }
    return true;
}

}  // namespace plat
