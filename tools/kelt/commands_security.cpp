// kelt commands of the operator security: log-in and log-out on a console, the users, one
// user, a console, the groups, a password change and the password file's seal.
//
// Passwords are read from the terminal without echo, or from standard input when it is not a
// terminal; never from the command line, which every local user can read. No password, user
// digest or file digest is ever printed: the password file is reported as sealed or not.
#include <cstring>
#include <string>

#include "commands.h"
#include "platform.h"
#include "security.h"

namespace kelt {
namespace {

// Clears a password once it has been handed to the library.
struct Secret {
    std::string text;
    // Runs on each way out of the scope, so a refused log-in or two differing passwords wipe the
    // text just as success does. The body runs before the member is destroyed, so the buffer is
    // still valid here.
    ~Secret() {
        // Writing through a volatile pointer keeps the compiler from dropping these stores as
        // dead, since the string is freed right afterwards.
        volatile char* p = text.data();
        for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    }
};

bool read_password(Report& r, const char* prompt, Secret* out) {
    if (!plat::read_secret(prompt, &out->text)) {
        r.problem["error"] = "no password given (terminal or standard input)";
        return false;
    }
    // The library takes a password as a C string: a NUL would cut it there, and the password
    // checked or set would be only what comes before it.
    if (out->text.find('\0') != std::string::npos) {
        r.problem["error"] = "a password cannot contain a NUL byte";
        return false;
    }
    return true;
}

// The digit is appended as a character, not converted from a number: kind 'U' with digit '3' gives
// "U3". A kind other than S or U gives "?" whatever the digit is.
std::string access_id_text(char kind, char digit) {
    if (kind != 'S' && kind != 'U') return "?";
    return std::string(1, kind) + digit;
}

json login_time(int32_t t) { return iso_time(t); }

// The name is taken by value so that this function has its own writable buffer to pass on; the
// option variable behind it is not touched.
int login(Report& r, int crt, std::string user) {
    if (!ensure_open(r)) return 1;
    Secret pw;
    if (!read_password(r, "password: ", &pw)) return 1;
    if (OdUserIn(od, crt, user.data(), pw.text.data()) != 0) return fail_with_last_error(r, "log-in refused");
    _OdtConsInf c;
    // The log-in has already succeeded at this point. If the console record can't be read, the
    // fields are left out and the command still returns 0.
    if (OdConsInf(od, crt, &c) == 0) {
        r.fields["console"] = crt;
        r.fields["user"] = field(c.UserName, 16);
        r.fields["user number"] = c.UserNo;
        r.fields["log-in time"] = login_time(c.LoginTime);
    }
    return 0;
}

int logout(Report& r, int crt) {
    if (!ensure_open(r)) return 1;
    if (OdUserOut(od, crt) != 0) return fail_with_last_error(r, "log-out refused");
    _OdtConsInf c;
    // Read after the log-out, so the user reported is the one now current on the console, not the
    // one who left.
    if (OdConsInf(od, crt, &c) == 0) {
        r.fields["console"] = crt;
        r.fields["user"] = field(c.UserName, 16);
    }
    return 0;
}

// Group numbers start at 1. A smaller number gives "?" without asking the library, and so does a
// number the library refuses, so a user's row is still shown when its group can't be named.
std::string group_name(int n) {
    _OdtSecACL g;
    if (n < 1 || OdGroupNumber(od, n, &g) != 0) return "?";
    return field(g.GroupName, 16);
}

int users(Report& r) {
    if (!ensure_open(r)) return 1;
    Table& t = r.table("users", {"n", "name", "access", "group", "enabled"});
    _OdtUserInf u;
    // The library is asked for user 1, 2, 3 and so on until the first nonzero return, which is
    // taken as the end of the list. If user 1 already fails, the table stays empty and the command
    // returns 0.
    for (int i = 1; OdUserNumber(od, i, &u) == 0; ++i)
        t.rows.push_back({i, field(u.UserName, 16), access_id_text(u.AcsType, u.AcsLevel), group_name(u.GroupNo),
                          u.UserStat == 1});
    return 0;
}

int user(Report& r, const std::string& name) {
    if (!ensure_open(r)) return 1;
    _OdtUserInf u;
    bool found = false;
    for (int i = 1; !found && OdUserNumber(od, i, &u) == 0; ++i) found = OdiStrnCmp(name.c_str(), u.UserName, 16) == 0;
    if (!found) {
        r.problem["error"] = "no user " + name;
        return 1;
    }
    std::string n = field(u.UserName, 16);
    r.fields["name"] = n;
    r.fields["number"] = u.UserNo;
    r.fields["access"] = access_id_text(u.AcsType, u.AcsLevel);
    int id = -1;
    if (OdGetAcsID(od, 1, n.data(), &id) == 0) r.fields["access ID"] = id;
    r.fields["group"] = group_name(u.GroupNo);
    r.fields["group number"] = u.GroupNo;
    r.fields["enabled"] = u.UserStat == 1;
    _OdtPasswdInf p;
    r.fields["password changed"] = OdPasswdInf(od, 1, n.data(), &p) == 0 ? iso_time(p.PasswdTime) : json("no line in the password file");
    return 0;
}

int console(Report& r, int crt) {
    if (!ensure_open(r)) return 1;
    _OdtConsInf c;
    // This is the one call whose failure ends the command after opening; the access ID and group
    // further down are extras, left out if they can't be had.
    if (OdConsInf(od, crt, &c) != 0) return fail_with_last_error(r, "no console " + std::to_string(crt));
    r.fields["console"] = crt;
    r.fields["user"] = field(c.UserName, 16);
    r.fields["user number"] = c.UserNo;
    r.fields["log-in time"] = login_time(c.LoginTime);
    r.fields["key position"] = c.KeyPos;
    r.fields["default user"] = field(c.DefUser, 16);
    int id = -1;
    if (OdGetAcsID(od, crt, nullptr, &id) == 0) r.fields["access ID"] = id;
    _OdtSecACL g;
    // Success is a positive return here, unlike the neighbouring calls, where it is 0. With zero
    // or less, g is not read.
    int gno = OdGroupInf(od, crt, nullptr, &g);
    if (gno > 0) r.fields["group"] = field(g.GroupName, 16);
    return 0;
}

int groups(Report& r) {
    if (!ensure_open(r)) return 1;
    Table& t = r.table("groups", {"n", "name", "allow 1..5", "deny 1..5", "windows"});
    _OdtSecACL g;
    // The five lists: an array to scripts, joined by " | " for people.
    auto lists = [](const char (&l)[5][256]) {
        std::string s;
        json a = json::array();
        for (int k = 0; k < 5; ++k) {
            s += (k ? " | " : "") + field(l[k], 256);
            a.push_back(field(l[k], 256));
        }
        return shown(a, s);
    };
    for (int i = 1; OdGroupNumber(od, i, &g) == 0; ++i)
        t.rows.push_back({i, field(g.GroupName, 16), lists(g.AllowList), lists(g.DenyList), field(g.WndList, 256)});
    return 0;
}

int passwd(Report& r, std::string name, int crt) {
    if (!ensure_open(r)) return 1;
    Secret pw, again;
    if (!read_password(r, "new password: ", &pw) || !read_password(r, "again: ", &again)) return 1;
    if (pw.text != again.text) {
        r.problem["error"] = "the two passwords differ; nothing changed";
        return 1;
    }
    if (OdPasswd(od, crt, name.data(), pw.text.data()) != 0) return fail_with_last_error(r, "password not changed");
    r.fields["user"] = name;
    _OdtPasswdInf p;
    if (OdPasswdInf(od, crt, name.data(), &p) == 0) r.fields["password changed"] = iso_time(p.PasswdTime);
    return 0;
}

int pwfile_check(Report& r) {
    if (!ensure_open(r)) return 1;
    char path[260] = {};
    // A negative return is the failure case; otherwise path names the file that is both reported
    // and checked.
    if (OdiGetFilePath(path, OD_PASSWD_FILE_ID, nullptr) < 0) return fail_with_last_error(r, "no password file");
    r.fields["file"] = path;
    if (OdiCheckMD5(path) != 0) {
        // The returned code is dropped because the sealed field must still be set, so that a
        // script finds it as false next to the error.
        fail_with_last_error(r, "the password file is not sealed as read");
        r.fields["sealed"] = false;
        return 1;
    }
    r.fields["sealed"] = true;
    return 0;
}

}  // namespace

KELT_COMMANDS(add_security_commands) {
    static int crt = 1, out_crt = 1, cons = 1, pw_crt = 1;
    static std::string login_user, user_name, pw_user, pwfile_what;
    CLI::App* in = cli.add("login", "log a user in on a console (password from the terminal or standard input)",
                           [](Report& r) { return login(r, crt, login_user); });
    in->add_option("CONSOLE", crt, "console number 1..65535")->required()->check(CLI::Range(1, 65535));
    in->add_option("USER", login_user, "user name")->required();
    CLI::App* out = cli.add("logout", "make the console's default user current", [](Report& r) { return logout(r, out_crt); });
    out->add_option("CONSOLE", out_crt, "console number 1..65535")->required()->check(CLI::Range(1, 65535));
    cli.add("users", "the users of the station", [](Report& r) { return users(r); });
    CLI::App* u = cli.add("user", "one user: access ID, group, enabled, password change time",
                          [](Report& r) { return user(r, user_name); });
    u->add_option("NAME", user_name, "user name")->required();
    CLI::App* c = cli.add("console", "the console record: current user, key position, access ID",
                          [](Report& r) { return console(r, cons); });
    c->add_option("N", cons, "console number 1..65535")->required()->check(CLI::Range(1, 65535));
    cli.add("groups", "the groups and their access lists", [](Report& r) { return groups(r); });
    CLI::App* p = cli.add("passwd", "set a user's password (twice from the terminal or standard input)",
                          [](Report& r) { return passwd(r, pw_user, pw_crt); });
    p->add_option("USER", pw_user, "user name")->required();
    p->add_option("--console", pw_crt, "console number 1..65535 (default 1)")->check(CLI::Range(1, 65535));
    CLI::App* f = cli.add("pwfile", "the password file: `pwfile check` tells whether its seal holds",
                          [](Report& r) {
                              if (pwfile_what != "check") return usage_error(r, "pwfile check is the one form");
                              return pwfile_check(r);
                          });
    f->add_option("WHAT", pwfile_what, "check")->required();
}

}  // namespace kelt

// ---- kelt access: the level of an operation and what decided it -----------------------------

#include "items.h"
#include "nearest.h"

namespace kelt {
namespace {

// Turns a one-based group byte into a zero-based column: 1 gives 0, 5 gives 4, 16 gives 15. Values
// outside 1 to 16 fall back to column 0, so 0 and 200 end up in the same column as 1. Only the low
// byte counts.
int col_of(unsigned v) {
    v &= 0xFF;
    return v >= 1 && v <= 16 ? static_cast<int>(v) - 1 : 0;
}

// `size` bytes at `offset` from `base`, the segment base OdShmData gave with a file's header,
// or null when they do not lie inside that segment: the offsets are read from shared memory,
// which a damaged or hostile database may point anywhere.
const uint8_t* file_bytes(uintptr_t base, uint64_t offset, uint64_t size) {
    if (offset > UINT32_MAX || size > UINT32_MAX) return nullptr;
    for (int k = 1; k <= 2; ++k)
        if (base && static_cast<uintptr_t>(od->Shm[k].Base) == base)
            return static_cast<const uint8_t*>(OdiShmRange(k, static_cast<uint32_t>(offset), static_cast<uint32_t>(size)));
    return nullptr;
}

// The current project's "SYSEC" table k (of `size` bytes), or null when it is absent or does
// not lie inside its segment.
const uint8_t* sysec_table(int k, uint32_t size) {
    uintptr_t base = 0;
    const _OdtFileHeader* h = OdShmData(od, "SYSEC", &base);
    if (!h || k < 0 || k > 8 || h->Item[k].Offset == 0) return nullptr;
    return file_bytes(base, h->Item[k].Offset, size);
}

constexpr uint32_t kLevelTable = 512;  // two planes of 16 x 16 cells
constexpr uint32_t kColumnMap = 256;   // 16 x 16 bytes

// Who asks: the console's user, group and access ID (key position or user).
bool describe_console(Report& r, int crt, int* aid) {
    _OdtConsInf c;
    // The helper returns an exit code, nonzero for failure; comparing it with 0 turns that into
    // the false this function must return.
    if (OdConsInf(od, crt, &c) != 0) return fail_with_last_error(r, "no console " + std::to_string(crt)) == 0;
    if (OdGetAcsID(od, crt, nullptr, aid) != 0) return fail_with_last_error(r, "no access ID") == 0;
    r.fields["console"] = crt;
    r.fields["user"] = field(c.UserName, 16);
    _OdtSecACL g;
    if (OdGroupInf(od, crt, nullptr, &g) > 0) r.fields["group"] = field(g.GroupName, 16);
    r.fields["access ID"] = *aid;
    r.fields["access ID from"] = c.KeyPos == 1 ? std::string("the user (key position 1)")
                                               : "the key position " + std::to_string(c.KeyPos);
    // An access ID from 0 to 15 is the row itself; one outside that range uses row 0, so 7 gives
    // row 7 and 16 gives row 0.
    r.fields["row"] = *aid >= 0 && *aid <= 15 ? *aid : 0;
    return true;
}

// A negative level means none was obtained. It is shown as null, so the field is present in the
// report either way.
void level_field(Report& r, int level) {
    if (level < 0) r.fields["level"] = nullptr;
    else r.fields["level"] = level;
}

// Splits at the first '@': "TAG1@PJ" gives tag "TAG1" and plant "PJ", while "TAG1" leaves the
// plant all zero. Parts longer than their field are cut, and one that fills its field exactly has
// no terminating null.
_OdtTagPlant tag_plant(const std::string& name) {
    _OdtTagPlant t;
    std::memset(&t, 0, sizeof t);
    std::string n = name, plant;
    size_t at = n.find('@');
    if (at != std::string::npos) {
        plant = n.substr(at + 1);
        n = n.substr(0, at);
    }
    std::memcpy(t.TagName, n.data(), std::min(n.size(), sizeof t.TagName));
    std::memcpy(t.PlantName, plant.data(), std::min(plant.size(), sizeof t.PlantName));
    return t;
}

// The tag's security group byte and whether it is a station element, read as the library does.
bool tag_group_byte(_OdtTagPlant* t, int* group, bool* station) {
    auto* cs = reinterpret_cast<plat::CriticalSection*>(&Od_CSection);
    // Held across the search and the reads after it, because the search leaves its identity result
    // in the global Od_BinElem, which another thread's search would overwrite.
    plat::cs_enter(cs);
    void* rec = OdiSearchTags(t);
    if (rec) {
        *group = static_cast<const uint8_t*>(rec)[57];
        *station = Od_BinElem.E1 != OD_E1_PNL;
    }
    // Freed whether or not the tag was found, and not before the record and Od_BinElem have been
    // read, since rec points into shared memory. When nothing is found, group and station keep the
    // caller's values.
    OdiSemFree();
    plat::cs_leave(cs);
    return rec != nullptr;
}

int access(Report& r, const std::string& kind, const std::vector<std::string>& args, int crt, bool set) {
    if (kind != "tag" && kind != "item" && kind != "console" && kind != "opmk") {
        const std::string near = nearest(kind, {"tag", "item", "console", "opmk"});
        return usage_error(r, "unknown kind " + kind + (near.empty() ? "" : "; did you mean " + near + "?") +
                                  " (kelt access tag|item|console|opmk ...)");
    }
    if (!ensure_open(r)) return 1;
    // A number out of its range is refused before anything is answered.
    long n = 0;
    if (kind == "console" && args.size() == 1 && !number_arg(r, args[0], "a console number", 1, 65535, &n))
        return kExitUsage;
    if (kind == "opmk" && args.size() == 1 && !number_arg(r, args[0], "an operation mark number", 1, 32767, &n))
        return kExitUsage;
    int aid = 0;
    if (!describe_console(r, crt, &aid)) return 1;
    auto need = [&](size_t n, const char* usage) {
        if (args.size() == n) return true;
        usage_error(r, std::string("usage: kelt access ") + usage);
        return false;
    };
    if (kind == "tag") {
        if (!need(1, "tag TAG")) return 1;
        _OdtTagPlant t = tag_plant(args[0]);
        int group = 0;
        bool station = true;
        if (!tag_group_byte(&t, &group, &station)) return fail_for_tag(r, args[0], "no tag " + args[0]);
        t = tag_plant(args[0]);
        int level = OdAccessTag(od, aid, &t);
        r.fields["tag"] = args[0];
        r.fields["table"] = station ? 2 : 1;
        const bool type_group = station && (args[0][0] == '%' || args[0][0] == '.');
        r.fields["column"] = type_group ? json("the element type's security group") : json(col_of(group));
        if (!type_group) r.fields["column from"] = "security group " + std::to_string(group) + " of the tag";
        level_field(r, level);
        return level < 0 ? fail_with_last_error(r, "no level") : 0;
    }
    if (kind == "item") {
        if (!need(2, "item TAG ITEM")) return 1;
        _OdtTagPlant t = tag_plant(args[0]);
        int group = 0;
        bool station = true;
        if (!tag_group_byte(&t, &group, &station)) return fail_for_tag(r, args[0], "no tag " + args[0]);
        _OdtNames item;
        std::memset(&item, 0, sizeof item);
        std::memcpy(item.Name, args[1].data(), std::min(args[1].size(), sizeof item.Name));
        _OdtItemAtr atr;
        t = tag_plant(args[0]);
        if (OdItemAtr(od, &t, 1, &item, &atr, sizeof atr) != 0 || atr.ErrCode != 0)
            return fail_with_last_error(r, "no item " + args[1]);
        t = tag_plant(args[0]);
        int level = OdAccessItem(od, aid, &t, &item);
        r.fields["tag"] = args[0];
        r.fields["item"] = args[1];
        r.fields["tag group"] = group;
        r.fields["item class"] = atr.SecClass;
        if (const uint8_t* map = sysec_table(4, kColumnMap)) {
            int m = map[16 * col_of(atr.SecClass) + col_of(static_cast<unsigned>(group))];
            r.fields["table 4 (row class, column group)"] = m;
            r.fields["column"] = col_of(static_cast<unsigned>(m));
        }
        r.fields["table"] = 3;
        level_field(r, level);
        return level < 0 ? fail_with_last_error(r, "no level") : 0;
    }
    if (kind == "console") {
        if (!need(1, "console N")) return kExitUsage;
        int level = OdAccessCRT(od, aid, static_cast<unsigned short>(n));
        uintptr_t base = 0;
        if (const _OdtFileHeader* h = OdShmData(od, "HISSEC", &base)) {
            if (const uint8_t* b = file_bytes(base, h->Item[0].Offset, 1)) r.fields["column"] = col_of(*b);
            else r.fields["column"] = "(HISSEC's records lie outside its segment)";
        }
        r.fields["column from"] = "the first byte of HISSEC";
        r.fields["table"] = 0;
        level_field(r, level);
        return level < 0 ? fail_with_last_error(r, "no level") : 0;
    }
    if (kind == "opmk") {
        if (!need(1, "opmk N [--set]")) return kExitUsage;
        int level = set ? OdAccessOpmkSet(od, aid, static_cast<short>(n)) : OdAccessOpmkTag(od, aid, static_cast<short>(n));
        uintptr_t base = 0;
        const _OdtFileHeader* h = OdShmData(od, "OUMRK", &base);
        if (h && static_cast<uint32_t>(n) <= h->Item[0].Count) {
            const uint8_t* mark = file_bytes(base, h->Item[0].Offset + 16ull * static_cast<uint64_t>(n - 1), 16);
            if (mark) {
                int b = mark[set ? 11 : 10];
                r.fields["column from"] = std::string("byte ") + (set ? "11" : "10") + " of the mark: " + std::to_string(b);
                if (set && b == 0) b = 2;
                r.fields["column"] = col_of(static_cast<unsigned>(b));
            } else {
                r.fields["column from"] = "(the mark lies outside its segment)";
            }
        }
        const int own = set ? 8 : 7;
        r.fields["table"] = sysec_table(own, kLevelTable) ? own : 0;
        level_field(r, level);
        return level < 0 ? fail_with_last_error(r, "no level") : 0;
    }
    return usage_error(r, "usage: kelt access tag|item|console|opmk ...");
}

}  // namespace

KELT_COMMANDS(add_access_commands) {
    static std::string kind;
    static std::vector<std::string> args;
    static int crt = 1;
    static bool set = false;
    CLI::App* a = cli.add("access",
                          "access level of a tag, a data item, a console or an operation mark, with the user, group, "
                          "access ID, table, row and column that decided it",
                          [](Report& r) { return access(r, kind, args, crt, set); });
    a->add_option("KIND", kind, "tag TAG | item TAG ITEM | console N (1..65535) | opmk N (1..32767)")->required();
    a->add_option("ARGS", args, "the tag (TAG or TAG@PLANT), item, console or mark");
    a->add_option("--console", crt, "the console 1..65535 whose access ID asks (default 1)")->check(CLI::Range(1, 65535));
    a->add_flag("--set", set, "opmk: the setting level (byte 11) rather than the tag level (byte 10)");
}

}  // namespace kelt
