// Password operations: check, change and change-time of a user's password, with the master
// copy of the password file on the database machine (reached through its share) when the
// station keeps one.
//
// Lock order: the master-copy lock (ZQCLockPswd), then the general semaphore (user look-up,
// installing a fetched copy), then the password mutex inside password_file.cpp. A change that
// the master copy did not take is undone on this station and reported, so no station keeps a
// change that the next fetch would silently take back.
#include <cstdio>
#include <cstring>
#include <string>

#include "security_internal.h"

namespace {

constexpr uint32_t kCheckLockMs = 3000;
constexpr uint32_t kChangeLockMs = 5000;

// The staging file of a fetched master copy.
std::string staging_path() {
    return std::string(Od_DbPath, strnlen(Od_DbPath, sizeof Od_DbPath)) + "tmp" + "\\Password.odc";
}

// The whole file as it is on disk; false when it cannot be read.
bool read_bytes(const char* path, std::string* out) {
    std::FILE* f = plat::file_open(path, "rb");
    if (!f) return false;
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Puts `bytes` in place of the local password file in one step; the file stays hidden.
bool install_local(const char* local, const std::string& bytes) {
    if (plat::file_exists(local)) plat::file_make_writable(local);
    const OdPasswdAccess access;
    bool ok = plat::file_replace(local, bytes.data(), bytes.size(), access.get());
    plat::file_set_hidden(local);
    return ok;
}

// The master-copy lock for the scope (when taken).
class MasterLock {
public:
    ~MasterLock() { release(); }
    // 0 when taken, else the lock library's error.
    uint32_t take(const char* dir, uint32_t ms) { return ZQCLockPswd(dir, ms, &lock_); }
    void release() {
        if (lock_) ZQCUnlockPswd(lock_);
        lock_ = 0;
    }
    bool held() const { return lock_ != 0; }

private:
    ZQCLock lock_ = 0;
};

// Whether the station keeps its password file as a copy of the master.
bool pswd_remote() { return od_sec_tables().pswd_remote != 0; }

// The database machine answers (the test ran and it answered).
bool machine_answers(const char* name) {
    int answered = 1;
    return ZQCPing(name, &answered) == 0 && answered == 1;
}

}  // namespace

// Refreshes the local file from the master copy, silently; true when it was fetched.
bool od_refresh_passwd_file() {
    if (!pswd_remote()) return false;
    char name[16], dir[260];
    OdiGetDbMachineName(name, dir);
    if (!machine_answers(name)) return false;
    MasterLock lock;
    if (lock.take(dir, kCheckLockMs) != 0) return false;
    return OdiFetchPasswdFile(dir);
}

namespace {

// The user of a password operation, by name (the console's user name when `name` is null),
// as the table holds it. `enabled` also requires UserStat 1 of the first match. False with
// `missing` recorded when there is none.
bool find_user(int crt, const char* name, bool enabled, const char* missing, std::string* out) {
    (void)crt;
    OdSemGuard sem(OdSem::General);
    OdSecTables t = od_sec_tables();
    if (!t.users || (!name && !t.console)) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB") == 0;
    char console_name[17] = {};
    if (!name) {
        std::memcpy(console_name, t.console->UserName, 16);
        name = console_name;
    }
    const _OdtUserInf* u = od_user_by_name(t, name);
    if (!u || (enabled && u->UserStat != 1)) return od_fail(OD_ERR_USER, missing) == 0;
    *out = od_name16(u->UserName);
    return true;
}

int check_worker(int crt, const char* name, const char* password) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    if (OdiCheckCrt(crt) != 0) return -1;
    if (!password) return od_fail(OD_ERR_PASSWORD, "<KELT> sec:invalid pointer(pass)");
    if (name && !*name) return od_fail(OD_ERR_USER, "<KELT> sec:invalid name");
    std::string user;
    if (!find_user(crt, name, true, "<KELT> sec:invalid name", &user)) return -1;
    return OdiCheckUserPasswd(user.c_str(), password);
}

int check_passwd(int crt, const char* name, const char* password) {
    od_refresh_passwd_file();
    return check_worker(crt, name, password);
}

int check_passwd_ex(int crt, const char* name, const char* password) {
    bool remote = od_project_open() && pswd_remote();
    bool fetched = od_refresh_passwd_file();
    int r = check_worker(crt, name, password);
    if (!remote || fetched) return r == 0 ? 0 : 1;
    return r == 0 ? 2 : 3;
}

int passwd_worker(int crt, const char* name, const char* password) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    if (OdiCheckCrt(crt) != 0) return -1;
    if (!password) return od_fail(OD_ERR_PASSWORD, "<KELT> sec:invalid pointer(pass)");
    if (name && !*name) return od_fail(OD_ERR_USER, "<KELT> sec:invalid name");
    MasterLock lock;
    char machine[16] = {}, dir[260] = {};
    if (pswd_remote()) {
        OdiGetDbMachineName(machine, dir);
        // A test that could not run and a lock not obtained are failures the caller must be
        // able to tell apart from the last error of an earlier call: both are recorded.
        int answered = 1;
        if (uint32_t e = ZQCPing(machine, &answered)) {
            od_record(e, "<KELT> sec: ZQCPing");
            return -1;
        }
        if (answered != 1) return od_fail(OD_ERR_ACCESS, "<KELT> The DB Machine is down.");
        if (uint32_t e = lock.take(dir, kChangeLockMs)) {
            od_record(e, "<KELT> sec: ZQCLockPswd");
            return -1;
        }
        if (!OdiFetchPasswdFile(dir)) return -1;
    }
    std::string user;
    if (!find_user(crt, name, false, "<KELT> sec:invalid user", &user)) return -1;
    // What the master holds now, to undo the change here if the master does not take it.
    char local[260];
    std::string before;
    if (lock.held() && (!od_passwd_path(local) || !read_bytes(local, &before)))
        return od_fail(OD_ERR_PASSWORD, "<KELT> sec: fopen(password file)");
    if (OdiSetUserPasswd(user.c_str(), password) != 0) {
        od_wipe(before.data(), before.size());
        return -1;
    }
    if (!lock.held()) return 0;
    bool put = OdiPutPasswdFile(dir);
    int r = 0;
    if (!put) {
        bool undone = install_local(local, before);
        r = od_fail(OD_ERR_PASSWORD, undone ? "<KELT> sec: master copy not updated"
                                            : "<KELT> sec: master copy not updated, local kept");
    }
    od_wipe(before.data(), before.size());
    return r;
}

int passwd_inf_worker(int crt, const char* name, _OdtPasswdInf* out) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    if (OdiCheckCrt(crt) != 0) return -1;
    if (name && !*name) return od_fail(OD_ERR_USER, "<KELT> sec:invalid name");
    if (!out) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid pointer(pinf)");
    std::string user;
    if (!find_user(crt, name, false, "<KELT> sec:invalid user", &user)) return -1;
    return OdiGetPasswdInf(user.c_str(), out);
}

}  // namespace

OD_EXTERN_C OD_API int OdiGetDbMachineName(char* name, char* dir) {
    char n[16] = {};
    uint32_t size = 15;
    ZQCGetCommonRegistryString(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "COMMON", "EditorCompName", "localhost", n, &size);
    n[15] = '\0';
    if (n[0] == '\0') {
        char own[16] = {};
        if (plat::computer_name(own, 15) && own[0]) std::memcpy(n, own, 15);
        else std::memcpy(n, "localhost", 10);
    }
    if (name) std::memcpy(name, n, 16);
    if (dir) std::snprintf(dir, 260, "\\\\%s\\VR7700PJT\\ETC\\", n);
    return 0;
}

static bool fetch_passwd_file_unguarded(const char* dir) {
    if (!dir) return false;
    const std::string src = std::string(dir) + "Password.odc";
    const std::string staging = staging_path();
    if (OdiCopyFile(src.c_str(), staging.c_str()) != 1) {
        od_error_log(src.c_str());
        return false;
    }
    OdSemGuard sem(OdSem::General);
    char local[260];
    std::string bytes;
    // The copy is installed in one step: a failure half-way never leaves the station without
    // a whole password file.
    bool ok = od_passwd_path(local) && read_bytes(staging.c_str(), &bytes) && install_local(local, bytes);
    od_wipe(bytes.data(), bytes.size());
    if (!ok) {
        od_record_os("<KELT> CopyFile");
        od_error_log(local);
        od_error_log(staging.c_str());
        return false;
    }
    // Installed: a further copy of the digests beside the database serves nobody.
    plat::file_delete(staging.c_str());
    return true;
}

OD_EXTERN_C OD_API bool OdiFetchPasswdFile(const char* dir) {
    return od_guarded([&] { return fetch_passwd_file_unguarded(dir); });
}

static bool put_passwd_file_unguarded(const char* dir) {
    if (!dir) return false;
    char local[260];
    if (!od_passwd_path(local)) return false;
    const std::string tmp = std::string(dir) + "Password.tmp";
    const std::string master = std::string(dir) + "Password.odc";
    if (OdiCopyFile(local, tmp.c_str()) != 1) {
        od_error_log(local);
        od_error_log(tmp.c_str());
        return false;
    }
    // The master is replaced in one step from what reached the share, so a failure half-way
    // leaves the old master whole for every station.
    std::string bytes;
    bool ok = read_bytes(plat::native_path(tmp.c_str()).c_str(), &bytes) &&
              plat::file_replace(master.c_str(), bytes.data(), bytes.size(), OdPasswdAccess().get());
    od_wipe(bytes.data(), bytes.size());
    if (!ok) {
        od_record_os("<KELT> CopyFile", OdWhere::current(), OD_VARP_MODULE_ID);
        od_error_log(tmp.c_str());
        od_error_log(master.c_str());
        return false;
    }
    // The master holds it now; a second copy of the digests in the share serves nobody.
    plat::file_delete(tmp.c_str());
    return true;
}

OD_EXTERN_C OD_API bool OdiPutPasswdFile(const char* dir) {
    return od_guarded([&] { return put_passwd_file_unguarded(dir); });
}

OD_EXTERN_C OD_API int OdCheckPasswd(_Kelt*, int crt, char* name, char* password) {
    return od_frame([&] { return check_passwd(crt, name, password); });
}

OD_EXTERN_C OD_API int OdCheckPasswdEx(_Kelt*, int crt, char* name, char* password) {
    return od_frame([&] { return check_passwd_ex(crt, name, password); });
}

OD_EXTERN_C OD_API int OdPasswd(_Kelt*, int crt, char* name, char* password) {
    return od_frame([&] { return passwd_worker(crt, name, password); });
}

OD_EXTERN_C OD_API int OdPasswdInf(_Kelt*, int crt, char* name, _OdtPasswdInf* out) {
    return od_frame([&] { return passwd_inf_worker(crt, name, out); });
}
