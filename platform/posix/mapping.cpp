// Named file mappings on POSIX: shared-memory objects (shm_open), each mapped whole, shared and
// read-write.
//
// A mapping handle holds the object's descriptor; a view is independent of it (closing the
// handle leaves views valid, as on Windows). The size of every view is remembered by its base,
// because munmap needs it and callers only keep the base. This file never removes an object
// except in mapping_remove() and when its own create fails half-way.
#include <map>
#include <mutex>
#include <string>

#include "access.h"
#include "handles.h"
#include "sys.h"

namespace plat {
namespace {

using posix::Kind;
using posix::record_errno;
using posix::record_error;
namespace sys = posix::sys;

struct MappingObject final : posix::Object {
    explicit MappingObject(int f, std::string n) : Object(Kind::Mapping), fd(f), name(std::move(n)) {}
    ~MappingObject() override { ::close(fd); }
    const int fd;
    const std::string name;  // kernel name, for the logs of whoever debugs a leak
};

struct Views {
    std::mutex mutex;
    std::map<const void*, uint32_t> sizes;
};

Views& views() {
    static Views* v = new Views;  // views may outlive static destruction (threads at exit)
    return *v;
}

Handle insert_mapping(int fd, std::string name) {
    return posix::handle_insert(std::make_shared<MappingObject>(fd, std::move(name)));
}

}  // namespace

Handle mapping_open(const char* name) {
    std::string full = object_name(name);
    int fd = sys::shm_open(full.c_str(), O_RDWR, 0);
    if (fd < 0) {
        record_errno();
        return 0;
    }
    return insert_mapping(fd, std::move(full));
}

Handle mapping_create(const char* name, uint32_t size) {
    if (size == 0) {
        record_error(kErrInvalidParameter, EINVAL);
        return 0;
    }
    std::string full = object_name(name);
    int fd = sys::shm_open(full.c_str(), O_RDWR | O_CREAT | O_EXCL, posix::kCreateMode);
    if (fd < 0 && errno == EEXIST) {
        fd = sys::shm_open(full.c_str(), O_RDWR, 0);
        if (fd < 0) {
            record_errno();
            return 0;
        }
        if (!posix::owned_by_caller(fd)) {
            ::close(fd);
            return 0;
        }
        record_error(kErrAlreadyExists, EEXIST);
        return insert_mapping(fd, std::move(full));
    }
    if (fd < 0) {
        record_errno();
        return 0;
    }
    // ftruncate of a new object gives the zero fill.
    bool ok = posix::apply_create_access(fd);
    if (ok && sys::ftruncate(fd, size) != 0) {
        record_errno();
        ok = false;
    }
    if (!ok) {
        ::close(fd);
        ::shm_unlink(full.c_str());
        return 0;
    }
    record_error(0);
    return insert_mapping(fd, std::move(full));
}

void* mapping_view(Handle mapping, uint32_t* size) {
    auto object = posix::handle_find<MappingObject>(mapping, Kind::Mapping);
    if (!object) return nullptr;
    struct stat st;
    if (sys::fstat(object->fd, &st) != 0) {
        record_errno();
        return nullptr;
    }
    if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
        // An object still being created (size 0) or one no 32-bit record could describe.
        record_error(kErrInvalidParameter, EINVAL);
        return nullptr;
    }
    const uint32_t bytes = static_cast<uint32_t>(st.st_size);
    void* base = sys::mmap_shared(bytes, object->fd);
    if (base == MAP_FAILED) {
        record_errno();
        return nullptr;
    }
    {
        Views& v = views();
        std::lock_guard<std::mutex> lock(v.mutex);
        v.sizes[base] = bytes;
    }
    if (size) *size = bytes;
    return base;
}

bool mapping_unview(void* base) {
    uint32_t bytes = 0;
    {
        Views& v = views();
        std::lock_guard<std::mutex> lock(v.mutex);
        auto it = v.sizes.find(base);
        if (it != v.sizes.end()) {
            bytes = it->second;
            v.sizes.erase(it);
        }
    }
    if (bytes == 0) {
        record_error(487, EINVAL);  // ERROR_INVALID_ADDRESS: not the base of a view
        return false;
    }
    ::munmap(base, bytes);
    return true;
}

uint32_t view_size(const void* base) {
    Views& v = views();
    std::lock_guard<std::mutex> lock(v.mutex);
    auto it = v.sizes.find(base);
    return it == v.sizes.end() ? 0 : it->second;
}

bool mapping_remove(const char* name) {
    if (sys::shm_unlink(object_name(name).c_str()) != 0) {
        record_errno();
        return false;
    }
    return true;
}

}  // namespace plat
