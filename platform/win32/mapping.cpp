// Named file mappings on Win32: page-file backed sections, viewed whole and read-write.
//
// A section lives as long as a handle or a view of it exists anywhere, so there is nothing to
// remove. The size of a view is the size of its region (the section's size rounded up to whole
// pages), and each view's size is kept here so view_size() answers without a system call.
// This file never maps anything but whole sections: the bounds checks above this layer rely on
// view_size() covering every byte of the view.
#include <map>
#include <string>

#include "handles.h"

namespace plat {
namespace {

using win32::from_native;
using win32::gate;
using win32::record_create_result;
using win32::record_error;
using win32::record_os_error;
using win32::to_native;

// Base -> size of every view this module has made and not unmapped. Allocated once and never
// freed, so a view unmapped while the process ends (after static destructors) still finds it.
struct ViewTable {
    SRWLOCK lock = SRWLOCK_INIT;
    std::map<uintptr_t, uint32_t> sizes;
};

ViewTable& views() {
    static ViewTable* table = new ViewTable;
    return *table;
}

}  // namespace

Handle mapping_open(const char* name) {
    const std::string full = object_name(name);
    if (!gate()) return 0;
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, full.c_str());
    if (!h) {
        record_os_error();
        return 0;
    }
    return from_native(h);
}

Handle mapping_create(const char* name, uint32_t size) {
    const std::string full = object_name(name);
    if (!gate()) return 0;
    // A new page-file section reads as zeros, as the contract asks.
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, full.c_str());
    if (!h) {
        record_os_error();
        return 0;
    }
    // An existing section keeps the size it was made with.
    record_create_result();
    return from_native(h);
}

void* mapping_view(Handle mapping, uint32_t* size) {
    if (!gate()) return nullptr;
    void* base = MapViewOfFile(to_native(mapping), FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!base) {
        record_os_error();
        return nullptr;
    }
    MEMORY_BASIC_INFORMATION info{};
    if (!gate()) {
        UnmapViewOfFile(base);
        return nullptr;
    }
    if (VirtualQuery(base, &info, sizeof info) == 0) {
        record_os_error();
        UnmapViewOfFile(base);
        return nullptr;
    }
    const uint32_t region = static_cast<uint32_t>(info.RegionSize);
    {
        ViewTable& t = views();
        AcquireSRWLockExclusive(&t.lock);
        t.sizes[reinterpret_cast<uintptr_t>(base)] = region;
        ReleaseSRWLockExclusive(&t.lock);
    }
    if (size) *size = region;
    return base;
}

bool mapping_unview(void* base) {
    // UnmapViewOfFile takes any address inside a view and would leave the size of its base
    // behind here; only the base itself is accepted, as on POSIX.
    MEMORY_BASIC_INFORMATION info{};
    if (!base || VirtualQuery(base, &info, sizeof info) == 0 || info.AllocationBase != base) {
        record_error(ERROR_INVALID_ADDRESS);
        return false;
    }
    if (!UnmapViewOfFile(base)) {
        record_os_error();
        return false;
    }
    ViewTable& t = views();
    AcquireSRWLockExclusive(&t.lock);
    t.sizes.erase(reinterpret_cast<uintptr_t>(base));
    ReleaseSRWLockExclusive(&t.lock);
    return true;
}

uint32_t view_size(const void* base) {
    ViewTable& t = views();
    AcquireSRWLockShared(&t.lock);
    auto it = t.sizes.find(reinterpret_cast<uintptr_t>(base));
    const uint32_t size = it == t.sizes.end() ? 0 : it->second;
    ReleaseSRWLockShared(&t.lock);
    return size;
}

bool mapping_remove(const char*) { return true; }

}  // namespace plat
