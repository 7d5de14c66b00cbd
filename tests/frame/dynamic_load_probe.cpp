// A program that loads libzqhKelt at run time, as a scripting language's foreign-function
// module does (the library is not linked in), and reports how the library's life went:
//
//   dynamic_load_probe LIBRARY exit     list a station's tags (filling the list cache), then
//                                       leave main with the library loaded: exit must be clean
//   dynamic_load_probe LIBRARY unload   query from this thread and a second one (taking a
//                                       semaphore), then close and unload: the library must
//                                       really be gone
//
// Exit codes: 0 as expected; 2 usage; 3 the library did not load; 4 a query failed; 5 the
// library stayed loaded after the unload; 6 a thread of the library is still running.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "frame.h"
#include "search.h"
#include "station.h"

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
using Module = HMODULE;
Module load(const char* path) { return LoadLibraryA(path); }
void* symbol(Module m, const char* name) { return reinterpret_cast<void*>(GetProcAddress(m, name)); }
bool unload(Module m) { return FreeLibrary(m) != 0; }
bool still_loaded(const char* path) {
    const char* base = std::strrchr(path, '\\');
    const char* slash = std::strrchr(path, '/');
    if (!base || (slash && slash > base)) base = slash;
    return GetModuleHandleA(base ? base + 1 : path) != nullptr;
}
int threads_of_process() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 t;
    t.dwSize = sizeof t;
    int n = 0;
    for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t))
        if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}
#else
using Module = void*;
Module load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* symbol(Module m, const char* name) { return dlsym(m, name); }
bool unload(Module m) { return dlclose(m) == 0; }
bool still_loaded(const char* path) {
    void* again = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (again) dlclose(again);
    return again != nullptr;
}
int threads_of_process() {
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}
#endif

}  // namespace

// The leak checker of the sanitizer build: the undefined-behaviour checker keeps records of the
// library's classes that it made while the library was loaded; once the library is unloaded
// nothing points to them any more. They are the checker's, not the library's. The checker lives
// in libubsan or, linked with the address checker, inside libasan, and with the library unloaded
// its records are known by that module only; as every allocation passes through libasan, this
// leaves the probe without leak reports. What the probe is for, a block freed twice at exit and
// a library that stays loaded, the address checker and the probe's own checks still report, and
// the library's leaks are checked by every other test program.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libubsan.so\nleak:libasan.so\n";
}

namespace {

template <class Fn>
Fn get(Module m, const char* name) {
    return reinterpret_cast<Fn>(symbol(m, name));
}

// Lists the %AI tags of station FCS0101 of the sample plant: the library keeps a copy of them.
bool list_tags(Module lib) {
    auto tag_list2 = get<decltype(&OdTagList2)>(lib, "OdTagList2");
    auto handle = get<_Kelt**>(lib, "od");
    if (!tag_list2 || !handle) return false;
    _OdtStnArea sa{0x0101, 0, 0};
    _OdtElemInf type{};
    type.Name[0] = 'A';
    type.Name[1] = 'I';
    type.E1 = 2;
    type.E2 = 20;
    _OdtTagList2 page[8];
    return tag_list2(*handle, &sa, &type, page, 0, sizeof page) == 0;
}

// A station query, which takes the system semaphore.
bool station_query(Module lib) {
    auto stn_inf = get<decltype(&OdStnInf)>(lib, "OdStnInf");
    auto handle = get<_Kelt**>(lib, "od");
    if (!stn_inf || !handle) return false;
    _OdtStnNo stn{0x0101};
    unsigned char out[4096] = {};
    return stn_inf(*handle, &stn, reinterpret_cast<_OdtStnInf*>(out)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[2];
    // A first thread of the program's own before counting: a runtime's helper thread that comes
    // with it (a sanitizer's) is then counted already.
    std::thread([] {}).join();
    const int threads_before = threads_of_process();
    Module lib = load(argv[1]);
    if (!lib) return 3;
    if (mode == "exit") return list_tags(lib) ? 0 : 4;
    if (mode != "unload") return 2;
    // Queries from this thread, which outlives the unload, and from another one that ends first.
    bool ok = false;
    std::thread worker([&] { ok = station_query(lib) && list_tags(lib); });
    worker.join();
    if (!ok || !station_query(lib)) return 4;
    auto close = get<decltype(&KeltClose)>(lib, "KeltClose");
    auto handle = get<_Kelt**>(lib, "od");
    if (!close || !handle || close(*handle) != 0) return 4;
    if (!unload(lib)) return 5;
    if (still_loaded(argv[1])) return 5;
    // The library's watcher has ended (a thread that only announced its end is gone by now: the
    // count is compared for a while rather than once).
    for (int i = 0; i < 500 && threads_of_process() > threads_before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return threads_of_process() > threads_before ? 6 : 0;
}
