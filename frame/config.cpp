// Directories, semaphore names and settings from the configuration store, the IPC key table,
// and the disk path of a database file for this or another project.
#include <cstdio>
#include <cstring>

#include "frame_state.h"
#include "od_frame.h"
#include "zqc.h"

namespace {

// Value names and defaults of the three semaphore names: 8 bytes of name, 24 of default.
struct SemNameEntry {
    char value[8];
    char def[24];
};
constexpr SemNameEntry kSemNames[3] = {
    {{'S', 'E', 'M', 'S', 'Y', 'S'}, "ZQHOdSys.sem"},
    {{'S', 'E', 'M', 'H', 'I', 'S'}, "ZQHOdHis.sem"},
    {{'S', 'E', 'M'}, "ZQHOdHash.sem"},
};
static_assert(sizeof(kSemNames) == 96);

// Slot 0 is the fourth slot that nothing fills; slots 1..3 hold the three semaphore names.
char* g_sem_slots[4];
// The "SHM1".."SHM4" slots of the IPC key table, never filled by the library.
char* g_shm_slots[4];

struct IpcKey {
    char name[16];
    char** slot;
};
const IpcKey kIpcKeys[5] = {
    {"SEM", &g_sem_slots[3]}, {"SHM1", &g_shm_slots[0]}, {"SHM2", &g_shm_slots[1]},
    {"SHM3", &g_shm_slots[2]}, {"SHM4", &g_shm_slots[3]},
};

// The shared definitions another project may take from the station's own files.
_OdtNameTbl kSharedDefinitions[] = {"SYCOL", "SYSEC", "SYUNT", "SYBIT", nullptr};

void free_slot(char** slot) {
    if (*slot) plat::heap_free(od_heap(), *slot);
    *slot = nullptr;
}

// The part of an entry's path after its last "\" (else its last "/"), or null.
const char* file_name_of(const char* path, size_t n) {
    const char* name = nullptr;
    for (size_t i = 0; i < n && path[i]; ++i)
        if (path[i] == '\\') name = path + i + 1;
    if (!name)
        for (size_t i = 0; i < n && path[i]; ++i)
            if (path[i] == '/') name = path + i + 1;
    return name && *name ? name : nullptr;
}

// The path a + b + c in `out` (260 bytes); false when it does not fit: a cut path names another
// file.
bool join(char* out, const char* a, const char* b, const char* c) {
    const int n = std::snprintf(out, 260, "%s%s%s", a, b, c);
    return n >= 0 && n < 260;
}

// A directory and a file name that do not fit in a path: no file is found rather than one
// whose name was cut.
int fail_too_long(char* path, OdWhere where = OdWhere::current()) {
    path[0] = '\0';
    return od_fail(OD_ERR_NODATA, "<KELT> path too long", where);
}

}  // namespace

const char* od_sem_name(int slot) { return g_sem_slots[slot + 1]; }

void od_free_config_strings() {
    for (char*& s : g_sem_slots) free_slot(&s);
    for (char*& s : g_shm_slots) free_slot(&s);
}

OD_EXTERN_C OD_API int OdiGetEnvPath(void) {
    struct Dir {
        const char* kind;
        char* global;
    };
    const Dir dirs[] = {{"SYDATA", Od_Sydata}, {"DBPATH", Od_DbPath}, {"SPCONF", Od_SpConf}, {"RESOURCE", Od_Resource}};
    for (const Dir& d : dirs) {
        // One byte is kept for the separator: a directory without it would run into the names
        // joined to it.
        if (ZQHGetDirName(d.kind, 259, d.global) != 0) return -1;
        size_t n = strnlen(d.global, 258);
        d.global[n] = '\\';
        d.global[n + 1] = '\0';
    }
    ZQCKey key = 0;
    if (ZQCOpenRegistry(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "KELT", nullptr, 0, &key) != 0) return -1;
    for (char*& s : g_sem_slots) free_slot(&s);
    bool all = true;
    for (int i = 0; i < 3 && all; ++i) {
        char value[9] = {};
        std::memcpy(value, kSemNames[i].value, 8);
        uint32_t len = 0;
        if (ZQCGetRegistryString(key, value, kSemNames[i].def, nullptr, &len) != 0) {
            all = false;
            break;
        }
        char* s = static_cast<char*>(plat::heap_alloc(od_heap(), len + 1));
        if (!s) {
            od_record_os("<KELT> HeapAlloc");
            all = false;
            break;
        }
        g_sem_slots[i + 1] = s;
        uint32_t size = len + 1;
        if (ZQCGetRegistryString(key, value, kSemNames[i].def, s, &size) != 0) all = false;
    }
    if (!all) {
        for (int i = 1; i < 4; ++i) free_slot(&g_sem_slots[i]);
        ZQCCloseRegistry(key);
        return -1;
    }
    return ZQCCloseRegistry(key) == 0 ? 0 : -1;
}

OD_EXTERN_C OD_API int OdiGetEnvValue(void) {
    ZQCKey key = 0;
    if (ZQCOpenRegistry(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "KELT", nullptr, 0, &key) != 0) return -1;
    // Both are 8-byte fields that callers read as strings: a value of 8 or more characters is
    // cut to 7, so the last byte stays the terminator.
    std::memset(Od_MemSize, 0, sizeof Od_MemSize);
    uint32_t size = sizeof Od_MemSize - 1;
    bool ok = ZQCGetRegistryString(key, "MR_MEMSIZE", "B", Od_MemSize, &size) == 0;
    if (ok) {
        std::memset(Od_OpsType, 0, sizeof Od_OpsType);
        size = sizeof Od_OpsType - 1;
        ok = ZQCGetRegistryString(key, "MR_TYPE", "ZQ", Od_OpsType, &size) == 0;
    }
    bool closed = ZQCCloseRegistry(key) == 0;
    return ok && closed ? 0 : -1;
}

OD_EXTERN_C OD_API char* OdiGetIpcKey(const char* name, int) {
    if (!name) return nullptr;
    for (const IpcKey& k : kIpcKeys)
        if (std::strcmp(k.name, name) == 0) return *k.slot;
    return nullptr;
}

OD_EXTERN_C OD_API bool OdiIsThereName(_OdtNameTbl* list, const char* name) {
    if (!list || !name) return false;
    for (; *list; ++list)
        if (std::strcmp(*list, name) == 0) return true;
    return false;
}

OD_EXTERN_C OD_API int OdiGetFilePath(char* path, const char* field, const char* PjtID) {
    char prefix[8] = "";
    if (PjtID && *PjtID && !(g_ShmMng && g_ShmMng->IsCurrentProjectID(PjtID)))
        std::snprintf(prefix, sizeof prefix, "@%.2s\\", PjtID);
    if (!field) return od_fail(OD_ERR_NODATA, "<KELT> fid == NULL");
    // The identifier is a 12-character field that callers may fill to the end: every comparison
    // and the message read this terminated copy.
    char fid[13] = {};
    const size_t n = strnlen(field, 12);
    std::memcpy(fid, field, n);
    for (int i = 0; i < OD_DBFILES && Od_DBFiles[i].FileID[0]; ++i) {
        const _OdtDBFiles& e = Od_DBFiles[i];
        char entry_path[sizeof e.Path + 1] = {};
        std::memcpy(entry_path, e.Path, sizeof e.Path);
        const char* name = file_name_of(entry_path, sizeof e.Path);
        if (std::strncmp(e.FileID, fid, 12) == 0) {
            if (name) {
                if (!join(path, Od_SpConf, prefix, name)) return fail_too_long(path);
                if (plat::file_exists(path)) return i;
            }
            if (!join(path, Od_DbPath, prefix, entry_path)) return fail_too_long(path);
            int64_t size = plat::file_size(path);
            if (size > 0) return i;
            if (size < 0 && prefix[0] && !OdiIsThereName(kSharedDefinitions, fid)) return -1;
            if (e.Kind < 3 && name) {
                if (!join(path, Od_Sydata, "", name)) return fail_too_long(path);
                return i;
            }
        } else if (e.Kind == 5) {
            bool match;
            if (n == 2) {
                match = name && std::strncmp(name, fid, 2) == 0;
            } else {
                match = std::strncmp(fid, e.AltName, sizeof e.AltName) == 0;
            }
            if (match) {
                if (!join(path, Od_DbPath, prefix, entry_path)) return fail_too_long(path);
                return i;
            }
        }
    }
    char msg[32];
    OdiMakeErrMsg(msg, "<KELT> not found", fid);
    return od_fail(OD_ERR_NODATA, msg);
}
