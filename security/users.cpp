// Users, the console record and log-in: the user table and the console record of segment 3,
// log-in and log-out (which rebuild the access bits of check ID 1 from the new user's group),
// the user and console queries, the access ID and the key position, and the console check.
//
// The tables are read and the console record written only under the general semaphore. A
// failed log-in or log-out leaves the console record as it was. Passwords pass through to the
// password file and are never kept, logged or put in an error record.
#include <cstring>

#include "security_internal.h"

namespace {

// The common opening steps: project open, console number, then the caller's own checks.
int open_steps(int crt) {
    if (!od_project_open()) return od_fail(OD_ERR_PROJECT, "<KELT> Non-current project");
    return OdiCheckCrt(crt);
}

bool need_tables(const OdSecTables& t, bool users, bool console) {
    return (!users || t.users) && (!console || t.console);
}

// Writes the new current user into the console record.
void set_console_user(_OdtConsInf* c, const _OdtUserInf* u) {
    std::memcpy(c->UserName, u->UserName, sizeof c->UserName);
    c->UserNo = u->UserNo;
    c->LoginTime = ZQCTime(nullptr);
}

int user_in_worker(int crt, const char* name, const char* password) {
    if (open_steps(crt) != 0) return -1;
    if (!password) return od_fail(OD_ERR_PASSWORD, "<KELT> sec:invalid pointer(pass)");
    if (!name || !*name) return od_fail(OD_ERR_USER, "<KELT> sec:invalid pointer(name)");
    // With a master copy, a password changed on another station is the one to check: the local
    // copy is refreshed first, as a password check does (before the semaphore: the lock order is
    // master-copy lock, general semaphore, password mutex).
    od_refresh_passwd_file();
    OdSemGuard sem(OdSem::General);
    OdSecTables t = od_sec_tables();
    if (!need_tables(t, true, true)) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB");
    _OdtUserInf* u = od_user_by_name(t, name);
    if (!u) return od_fail(OD_ERR_USER, "<KELT> sec:invalid name");
    if (u->UserStat != 1) return od_fail(OD_ERR_USER, "<KELT> sec:UserList.txt");
    // The digest covers the name as the table holds it.
    const std::string table_name = od_name16(u->UserName);
    if (OdiCheckUserPasswd(table_name.c_str(), password) != 0) return -1;
    if (OdiSetACL(crt, 1, u->UserNo) != 0) return od_fail(OD_ERR_NODATA, "<KELT> OdiSetACL()");
    set_console_user(t.console, u);
    return 0;
}

int user_out_worker(int crt) {
    if (open_steps(crt) != 0) return -1;
    OdSemGuard sem(OdSem::General);
    OdSecTables t = od_sec_tables();
    if (!need_tables(t, true, true)) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB");
    char def[17] = {};
    std::memcpy(def, t.console->DefUser, 16);
    _OdtUserInf* u = od_user_by_name(t, def);
    if (!u) return od_fail(OD_ERR_USER, "<KELT> sec:invalid def user");
    if (OdiSetACL(crt, 1, u->UserNo) != 0) return od_fail(OD_ERR_NODATA, "<KELT> OdiSetACL()");
    set_console_user(t.console, u);
    return 0;
}

// The user of a query: the console's (null name) or the named one, with the query's failures.
_OdtUserInf* query_user(const OdSecTables& t, const char* name) {
    if (!name) {
        _OdtUserInf* u = od_console_user(t);
        if (!u) od_fail(OD_ERR_USER, "<KELT> sec:invalid console user");
        return u;
    }
    _OdtUserInf* u = od_user_by_name(t, name);
    if (!u) od_fail(OD_ERR_USER, "<KELT> sec:invalid user");
    return u;
}

int user_inf_worker(int crt, const char* name, _OdtUserInf* out) {
    if (open_steps(crt) != 0) return -1;
    if (!out) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid pointer(uinf)");
    if (name && !*name) return od_fail(OD_ERR_USER, "<KELT> sec:invalid name");
    OdSemGuard sem(OdSem::General);
    OdSecTables t = od_sec_tables();
    if (!need_tables(t, true, !name)) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB");
    _OdtUserInf* u = query_user(t, name);
    if (!u) return -1;
    if (u->UserStat != 1) return od_fail(OD_ERR_USERLIST, "<KELT> sec:UserList.txt");
    std::memcpy(out, u, sizeof *out);
    return u->UserNo;
}

int user_number_worker(int index, _OdtUserInf* out) {
    if (open_steps(1) != 0) return -1;
    if (!out) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid pointer(uinf)");
    OdSemGuard sem(OdSem::General);
    OdSecTables t = od_sec_tables();
    if (!t.users) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB");
    if (index < 1 || static_cast<uint32_t>(index) > t.user_count) return od_fail(OD_ERR_USER, "<KELT> sec:invalid name");
    std::memcpy(out, &t.users[index - 1], sizeof *out);
    return 0;
}

int acs_id_worker(int crt, const char* name, int* out) {
    if (open_steps(crt) != 0) return -1;
    if (!out) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid pointer(aid)");
    if (name && !*name) return od_fail(OD_ERR_USER, "<KELT> sec:invalid name");
    OdSemGuard sem(OdSem::General);
    OdSecTables t = od_sec_tables();
    if (!need_tables(t, true, !name)) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB");
    if (!name && t.console->KeyPos != 1) {
        *out = t.console->KeyPos;
        return 0;
    }
    _OdtUserInf* u = query_user(t, name);
    if (!u) return -1;
    int id;
    if (u->AcsType == 'S') id = static_cast<unsigned char>(u->AcsLevel) - 48;
    else if (u->AcsType == 'U') id = static_cast<unsigned char>(u->AcsLevel) - 40;
    else return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid accessID");
    *out = id;
    return 0;
}

int set_key_worker(int crt, int pos) {
    if (open_steps(crt) != 0) return -1;
    if (pos < 0 || pos > 3) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid key");
    OdSemGuard sem(OdSem::General);
    OdSecTables t = od_sec_tables();
    if (!t.console) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB");
    t.console->KeyPos = pos;
    return 0;
}

int get_key_worker(int crt, int* out) {
    if (open_steps(crt) != 0) return -1;
    OdSemGuard sem(OdSem::General);
    OdSecTables t = od_sec_tables();
    if (!t.console) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB");
    int pos = t.console->KeyPos;
    if (out) *out = pos;
    return pos;
}

int cons_inf_worker(int crt, _OdtConsInf* out) {
    if (open_steps(crt) != 0) return -1;
    if (!out) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid pointer(cinf)");
    OdSemGuard sem(OdSem::General);
    OdSecTables t = od_sec_tables();
    if (!t.console) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB");
    std::memcpy(out, t.console, sizeof *out);
    return 0;
}

}  // namespace

OD_EXTERN_C OD_API int OdiCheckCrt(int crt) {
    if (od_console_count() <= 0 && !od_find_header(2, "OPSTN")) return od_fail(OD_ERR_NODATA, "<KELT> sec:invalid DB");
    int count = od_console_count();
    if (crt >= 1 && crt <= count) return 0;
    return od_fail(OD_ERR_CRT, "<KELT> sec:invalid crt");
}

OD_EXTERN_C OD_API int OdUserIn(_Kelt*, int crt, char* name, char* password) {
    return od_frame([&] { return user_in_worker(crt, name, password); });
}

OD_EXTERN_C OD_API int OdUserOut(_Kelt*, int crt) {
    return od_frame([&] { return user_out_worker(crt); });
}

OD_EXTERN_C OD_API int OdUserInf(_Kelt*, int crt, char* name, _OdtUserInf* out) {
    return od_frame([&] { return user_inf_worker(crt, name, out); });
}

OD_EXTERN_C OD_API int OdUserNumber(_Kelt*, int index, _OdtUserInf* out) {
    return od_frame([&] { return user_number_worker(index, out); });
}

OD_EXTERN_C OD_API int OdGetAcsID(_Kelt*, int crt, char* name, int* out) {
    return od_frame([&] { return acs_id_worker(crt, name, out); });
}

OD_EXTERN_C OD_API int OdSetKeyPos(_Kelt*, int crt, int pos) {
    return od_frame([&] { return set_key_worker(crt, pos); });
}

OD_EXTERN_C OD_API int OdGetKeyPos(_Kelt*, int crt, int* out) {
    return od_frame([&] { return get_key_worker(crt, out); });
}

OD_EXTERN_C OD_API int OdConsInf(_Kelt*, int crt, _OdtConsInf* out) {
    return od_frame([&] { return cons_inf_worker(crt, out); });
}
