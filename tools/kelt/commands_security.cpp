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
    ~Secret() {
        volatile char* p = text.data();
        for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    }
};

bool read_password(Report& r, const char* prompt, Secret* out) {
    if (plat::read_secret(prompt, &out->text)) return true;
    r.fields["error"] = "no password given (terminal or standard input)";
    return false;
}

std::string access_id_text(char kind, char digit) {
    if (kind != 'S' && kind != 'U') return "?";
    return std::string(1, kind) + digit;
}

std::string login_time(int32_t t) {
    return t ? std::to_string(t) : std::string("-");
}

int login(Report& r, int crt, std::string user) {
    if (!ensure_open(r)) return 1;
    Secret pw;
    if (!read_password(r, "password: ", &pw)) return 1;
    if (OdUserIn(od, crt, user.data(), pw.text.data()) != 0) return fail_with_last_error(r, "log-in refused");
    _OdtConsInf c;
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
    if (OdConsInf(od, crt, &c) == 0) {
        r.fields["console"] = crt;
        r.fields["user"] = field(c.UserName, 16);
    }
    return 0;
}

std::string group_name(int n) {
    _OdtSecACL g;
    if (n < 1 || OdGroupNumber(od, n, &g) != 0) return "?";
    return field(g.GroupName, 16);
}

int users(Report& r) {
    if (!ensure_open(r)) return 1;
    Table& t = r.table("users", {"n", "name", "access", "group", "enabled"});
    _OdtUserInf u;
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
        r.fields["error"] = "no user " + name;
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
    r.fields["password changed"] = OdPasswdInf(od, 1, n.data(), &p) == 0 ? json(p.PasswdTime) : json("no line in the password file");
    return 0;
}

int console(Report& r, int crt) {
    if (!ensure_open(r)) return 1;
    _OdtConsInf c;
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
    int gno = OdGroupInf(od, crt, nullptr, &g);
    if (gno > 0) r.fields["group"] = field(g.GroupName, 16);
    return 0;
}

int groups(Report& r) {
    if (!ensure_open(r)) return 1;
    Table& t = r.table("groups", {"n", "name", "allow 1..5", "deny 1..5", "windows"});
    _OdtSecACL g;
    auto lists = [](const char (&l)[5][256]) {
        std::string s;
        for (int k = 0; k < 5; ++k) s += (k ? " | " : "") + field(l[k], 256);
        return s;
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
        r.fields["error"] = "the two passwords differ; nothing changed";
        return 1;
    }
    if (OdPasswd(od, crt, name.data(), pw.text.data()) != 0) return fail_with_last_error(r, "password not changed");
    r.fields["user"] = name;
    _OdtPasswdInf p;
    if (OdPasswdInf(od, crt, name.data(), &p) == 0) r.fields["password changed"] = p.PasswdTime;
    return 0;
}

int pwfile_check(Report& r) {
    if (!ensure_open(r)) return 1;
    char path[260] = {};
    if (OdiGetFilePath(path, OD_PASSWD_FILE_ID, nullptr) < 0) return fail_with_last_error(r, "no password file");
    r.fields["file"] = path;
    if (OdiCheckMD5(path) != 0) {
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
    in->add_option("CONSOLE", crt, "console number")->required();
    in->add_option("USER", login_user, "user name")->required();
    CLI::App* out = cli.add("logout", "make the console's default user current", [](Report& r) { return logout(r, out_crt); });
    out->add_option("CONSOLE", out_crt, "console number")->required();
    cli.add("users", "the users of the station", [](Report& r) { return users(r); });
    CLI::App* u = cli.add("user", "one user: access ID, group, enabled, password change time",
                          [](Report& r) { return user(r, user_name); });
    u->add_option("NAME", user_name, "user name")->required();
    CLI::App* c = cli.add("console", "the console record: current user, key position, access ID",
                          [](Report& r) { return console(r, cons); });
    c->add_option("N", cons, "console number")->required();
    cli.add("groups", "the groups and their access lists", [](Report& r) { return groups(r); });
    CLI::App* p = cli.add("passwd", "set a user's password (twice from the terminal or standard input)",
                          [](Report& r) { return passwd(r, pw_user, pw_crt); });
    p->add_option("USER", pw_user, "user name")->required();
    p->add_option("--console", pw_crt, "console number (default 1)");
    CLI::App* f = cli.add("pwfile", "the password file: `pwfile check` tells whether its seal holds",
                          [](Report& r) {
                              if (pwfile_what != "check") {
                                  r.fields["error"] = "pwfile check is the one form";
                                  return 1;
                              }
                              return pwfile_check(r);
                          });
    f->add_option("WHAT", pwfile_what, "check")->required();
}

}  // namespace kelt
