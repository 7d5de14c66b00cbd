// The sealed password file "SYPSW": the digests (MD5 from the OS layer, in the swapped hex of
// the file), the check and the rewrite of its closing digest line, and the three routines that
// log-in and the password operations use: check a password, set one, read its change time.
//
// Format, shared with the master copy and every other station: lines end in CR LF on disk and
// are read as text (CR LF taken as LF, so a file whose line ends were changed stays valid);
// lines are judged in pieces of at most 255 characters by their first character: "#!" ends the
// file with the file digest, "#" is a comment, a first byte of "0" or above (as a signed byte)
// a user line "name:digest:time", anything else an other line.
//
// Never: write a password, a user digest or a file digest into a log or an error record; leave
// a half-written file behind (every rewrite is built whole in memory, sealed, and put in place
// in one step by plat::file_replace, so a failure leaves the old file as it was).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "security_internal.h"

namespace {

constexpr size_t kPiece = 255;
constexpr size_t kDigits = 32;

// The whole file as text: its bytes with every CR LF taken as LF (what reading in text mode
// gives). False when it cannot be opened or read (errno-style failure of the runtime).
bool read_text(const char* path, std::string* out) {
    std::FILE* f = plat::file_open(path, "rb");
    if (!f) return false;
    std::string raw;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return false;
    out->clear();
    out->reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out->push_back(raw[i]);
    }
    od_wipe(raw.data(), raw.size());
    return true;
}

// The text as written to disk: every LF becomes CR LF.
std::string disk_form(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// The pieces of a text as a line reader of 255 characters gives them: up to and including the
// next LF, at most 255 characters.
class Pieces {
public:
    explicit Pieces(const std::string& text) : text_(text) {}
    bool next(std::string_view* piece) {
        if (pos_ >= text_.size()) return false;
        size_t end = pos_;
        while (end < text_.size() && end - pos_ < kPiece) {
            if (text_[end++] == '\n') break;
        }
        *piece = std::string_view(text_).substr(pos_, end - pos_);
        pos_ = end;
        return true;
    }

private:
    const std::string& text_;
    size_t pos_ = 0;
};

enum class Kind { Digest, Comment, User, Other };
Kind kind_of(std::string_view piece) {
    if (piece.empty()) return Kind::Other;
    if (piece[0] == '#') return piece.size() > 1 && piece[1] == '!' ? Kind::Digest : Kind::Comment;
    return static_cast<signed char>(piece[0]) >= '0' ? Kind::User : Kind::Other;
}

// The fields of a user line, each kept to at most 32 characters (the time field whole).
struct UserLine {
    char name[33] = {};
    char digest[33] = {};
    std::string_view time;
    ~UserLine() { od_wipe(digest, sizeof digest); }
};
void split_user(std::string_view piece, UserLine* u) {
    size_t c1 = piece.find(':');
    if (c1 == std::string_view::npos) return;
    std::string_view name = piece.substr(0, c1);
    std::memcpy(u->name, name.data(), std::min<size_t>(name.size(), 32));
    size_t c2 = piece.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return;
    std::string_view dig = piece.substr(c1 + 1, c2 - c1 - 1);
    std::memcpy(u->digest, dig.data(), std::min<size_t>(dig.size(), 32));
    u->time = piece.substr(c2 + 1);
}

// The swapped hex of a digest: each byte's low four bits first.
void swapped_hex(const uint8_t digest[16], char out[kDigits]) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] & 0x0F];
        out[2 * i + 1] = kHex[digest[i] >> 4];
    }
}

// The file digest of a text: the key, then every piece that is not a "#" piece, up to the
// first "#!" piece. *stored gets the text after "#!" to the end of the file (empty when there
// is no digest line);
// *body (when given) the text the digest covers plus the comments, in file order, without the
// digest line and what follows it.
bool file_digest(const std::string& text, char digits[kDigits], std::string* stored, std::string* body) {
    char key[13];
    if (OdiGetDigestKey(key) != 0) return false;
    std::string hashed = key;
    Pieces pieces(text);
    std::string_view p;
    if (stored) stored->clear();
    while (pieces.next(&p)) {
        Kind k = kind_of(p);
        if (k == Kind::Digest) {
            // Everything from the digest on: a reader wants to know what follows it too.
            if (stored) stored->assign(text, static_cast<size_t>(p.data() - text.data()) + 2, std::string::npos);
            break;
        }
        if (body) body->append(p);
        if (k != Kind::Comment) hashed.append(p);
    }
    uint8_t md[16];
    bool ok = plat::md5(hashed.data(), hashed.size(), md);
    od_wipe(hashed.data(), hashed.size());
    if (!ok) return od_fail_os("<KELT> sec: MD5") == 0;
    swapped_hex(md, digits);
    od_wipe(md, sizeof md);
    return true;
}

// The user digest of `name` (its first 16 characters) and `password`, as 32 digits and a NUL.
bool user_digest(const char* name, const char* password, char out[kDigits + 1]) {
    unsigned char text[1024] = {};
    size_t nl = strnlen(name, 16);
    std::memcpy(text, name, nl);
    std::memcpy(text + nl, password, std::strlen(password));
    std::memset(out, 0, kDigits + 1);
    int r = OdiGetPassword(2, text, reinterpret_cast<unsigned char*>(out), static_cast<int>(kDigits));
    od_wipe(text, sizeof text);
    return r == 0;
}

// Reads and checks the sealed file: OdiCheckMD5's failures, recorded, as false. Text after the
// first digest line (an editor's final line, a copy tool's padding, a second digest line) is
// never read by anyone, so it cannot change what the file says: it is ignored, with one event
// line so that whoever added it can be found, and the next rewrite drops it.
bool read_sealed(const char* path, std::string* text) {
    if (!read_text(path, text)) return od_fail(OD_ERR_PASSWORD, "<KELT> sec: fopen(password file)") == 0;
    char digits[kDigits];
    std::string stored;
    if (!file_digest(*text, digits, &stored, nullptr)) return false;
    bool good = stored.size() >= kDigits && od_equal_secret(stored.data(), digits, kDigits);
    bool trailing = good && stored.find_first_not_of("\r\n", kDigits) != std::string::npos;
    od_wipe(stored.data(), stored.size());
    od_wipe(digits, sizeof digits);
    if (!good) return od_fail(OD_ERR_PWFILE, "<KELT> sec: invalid password file") == 0;
    if (trailing)
        _ZQCPutEventLog("<KELT Work>", od_module_name(__FILE__), __LINE__, OD_MODULE_ID,
                        "<KELT> sec: text after the password file's seal ignored");
    return true;
}

// Seals `body` (the file without its digest line) and puts it in place of `path` in one step.
bool write_sealed(const char* path, const std::string& body) {
    char digits[kDigits];
    if (!file_digest(body, digits, nullptr, nullptr)) return false;
    std::string disk = disk_form(body);
    disk.append("#!");
    disk.append(digits, kDigits);
    od_wipe(digits, sizeof digits);
    const OdPasswdAccess access;
    bool ok = plat::file_replace(path, disk.data(), disk.size(), access.get());
    od_wipe(disk.data(), disk.size());
    if (!ok) {
        char line[64];
        std::snprintf(line, sizeof line, "<VARP> Error:  <EqPasswd> write error %u", plat::last_error());
        od_error_log(line);
        return od_fail_os("<KELT> sec: replace(password file)") == 0;
    }
    return true;
}

bool same_user(const char* userName, const UserLine& u) { return OdiStrnCmp(userName, u.name, 16) == 0; }

}  // namespace

OD_EXTERN_C OD_API int OdiGetDigestKey(char* key) {
    char value[64] = {};
    uint32_t size = sizeof value - 1;
    ZQCGetCommonRegistryString(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "KELT", "PswdDigestKey",
                               OD_DIGEST_KEY_DEFAULT, value, &size);
    bool good = std::strlen(value) == 12;
    for (int i = 0; good && i < 12; ++i) good = value[i] >= 'A' && value[i] <= 'Z';
    if (!good) return od_fail(OD_ERR_PASSWORD, "<KELT> sec: PswdDigestKey not 12 letters");
    std::memcpy(key, value, 13);
    return 0;
}

OD_EXTERN_C OD_API int OdiGetPassword(int mode, unsigned char* text, unsigned char* out, int len) {
    if (!text || !out || len <= 0) return -1;
    // The limit applies to the text digested (the library's callers stay far below it).
    size_t n = strnlen(reinterpret_cast<const char*>(text), 1025);
    if (n > 1024) return -1;
    std::memset(out, 0, static_cast<size_t>(len));
    uint8_t md[16];
    if (!plat::md5(text, n, md)) return -1;
    if (mode == 2) {
        char digits[kDigits];
        swapped_hex(md, digits);
        std::memcpy(out, digits, std::min<size_t>(static_cast<size_t>(len), kDigits));
        od_wipe(digits, sizeof digits);
    } else {
        std::memcpy(out, md, std::min<size_t>(static_cast<size_t>(len), 16));
    }
    od_wipe(md, sizeof md);
    return 0;
}

static int check_md5_unguarded(char* path) {
    if (!path) return od_fail(OD_ERR_PASSWORD, "<KELT> sec: fopen(password file)");
    std::string text;
    bool ok = read_sealed(path, &text);
    od_wipe(text.data(), text.size());
    return ok ? 0 : -1;
}

OD_EXTERN_C OD_API int OdiCheckMD5(char* path) {
    return od_guarded([&] { return check_md5_unguarded(path); });
}

static int set_md5_unguarded(char* path) {
    if (!path) return od_fail(OD_ERR_PASSWORD, "<KELT> sec: fopen(password file)");
    // A read-modify-write: beside a password change it must not put back the file as it was
    // before that change. Without the mutex no station program runs (a publication creates
    // it), so nobody else can be changing the file either.
    PasswdMutex mutex(PasswdMutex::IfPublished);
    if (!mutex.ok()) return -1;
    std::string text, body;
    if (!read_text(path, &text)) return od_fail(OD_ERR_PASSWORD, "<KELT> sec: fopen(password file)");
    char digits[kDigits];
    bool ok = file_digest(text, digits, nullptr, &body) && write_sealed(path, body);
    od_wipe(text.data(), text.size());
    od_wipe(body.data(), body.size());
    return ok ? 0 : -1;
}

OD_EXTERN_C OD_API int OdiSetMD5(char* path) {
    return od_guarded([&] { return set_md5_unguarded(path); });
}

static int check_user_passwd_unguarded(const char* userName, const char* password) {
    if (!userName || !password) return od_fail(OD_ERR_PASSWORD, "<KELT> sec:invalid pointer(pass)");
    if (std::strlen(password) > OD_PASSWD_MAX) return od_fail(OD_ERR_PASSWORD, "<KELT> sec:passwd len");
    char want[kDigits + 1];
    if (!user_digest(userName, password, want)) return od_fail(OD_ERR_PASSWORD, "<KELT> OdiGetPassword()");
    PasswdMutex mutex;
    if (!mutex.ok()) return -1;
    char path[260];
    if (!od_passwd_path(path)) return -1;
    std::string text;
    if (!read_sealed(path, &text)) return -1;
    int found = 0;  // 1 right, 2 wrong
    Pieces pieces(text);
    std::string_view p;
    while (!found && pieces.next(&p)) {
        Kind k = kind_of(p);
        if (k == Kind::Digest) break;
        if (k != Kind::User) continue;
        UserLine u;
        split_user(p, &u);
        if (!same_user(userName, u)) continue;
        found = od_equal_secret(u.digest, want, kDigits + 1) ? 1 : 2;
    }
    od_wipe(text.data(), text.size());
    od_wipe(want, sizeof want);
    if (found == 1) return 0;
    if (found == 2) return od_fail(OD_ERR_PASSWORD, "<KELT> sec:invalid password");
    return od_fail(OD_ERR_USER, "<KELT> sec:invalid name");
}

OD_EXTERN_C OD_API int OdiCheckUserPasswd(const char* userName, const char* password) {
    return od_guarded([&] { return check_user_passwd_unguarded(userName, password); });
}

static int set_user_passwd_unguarded(const char* userName, const char* password) {
    if (!userName || !password) return od_fail(OD_ERR_PASSWORD, "<KELT> sec:invalid pointer(pass)");
    if (std::strlen(password) > OD_PASSWD_MAX) return od_fail(OD_ERR_PASSWORD, "<KELT> passwd len");
    char digest[kDigits + 1];
    if (!user_digest(userName, password, digest)) return od_fail(OD_ERR_PASSWORD, "<KELT> sec:OdiGetPassword()");
    PasswdMutex mutex;
    if (!mutex.ok()) return -1;
    char path[260];
    if (!od_passwd_path(path)) return -1;
    std::string text, body;
    if (!read_sealed(path, &text)) return -1;
    const std::string name(userName, strnlen(userName, 16));
    char line[80];
    std::snprintf(line, sizeof line, "%s:%s:%d\n", name.c_str(), digest, static_cast<int>(ZQCTime(nullptr)));
    od_wipe(digest, sizeof digest);
    bool matched = false;
    Pieces pieces(text);
    std::string_view p;
    while (pieces.next(&p)) {
        Kind k = kind_of(p);
        if (k == Kind::Digest) break;
        if (k == Kind::Other) continue;  // empty lines and the like go with a change
        if (k == Kind::User) {
            UserLine u;
            split_user(p, &u);
            if (same_user(userName, u)) {
                body.append(line);
                matched = true;
                continue;
            }
        }
        body.append(p);
    }
    od_wipe(line, sizeof line);
    od_wipe(text.data(), text.size());
    int r = 0;
    if (!matched) {
        r = od_fail(OD_ERR_USER, "<KELT> sec:invalid name");
    } else if (!plat::file_make_writable(path)) {
        r = od_fail(OD_ERR_PASSWORD, "<KELT> sec: SetFileAttributes");
    } else {
        if (!write_sealed(path, body)) r = -1;
        // The file stays hidden, the old one too when the change failed.
        plat::file_set_hidden(path);
    }
    od_wipe(body.data(), body.size());
    return r;
}

OD_EXTERN_C OD_API int OdiSetUserPasswd(const char* userName, const char* password) {
    return od_guarded([&] { return set_user_passwd_unguarded(userName, password); });
}

static int get_passwd_inf_unguarded(const char* userName, _OdtPasswdInf* out) {
    if (!userName || !out) return od_fail(OD_ERR_PARAM, "<KELT> sec:invalid pointer(pinf)");
    PasswdMutex mutex;
    if (!mutex.ok()) return -1;
    char path[260];
    if (!od_passwd_path(path)) return -1;
    std::string text;
    if (!read_sealed(path, &text)) return -1;
    bool found = false;
    Pieces pieces(text);
    std::string_view p;
    while (!found && pieces.next(&p)) {
        Kind k = kind_of(p);
        if (k == Kind::Digest) break;
        if (k != Kind::User) continue;
        UserLine u;
        split_user(p, &u);
        if (!same_user(userName, u)) continue;
        found = true;
        std::string t(u.time);
        std::memset(out->UserName, 0, sizeof out->UserName);
        std::memcpy(out->UserName, userName, strnlen(userName, 16));
        out->PasswdTime = static_cast<int32_t>(std::strtol(t.c_str(), nullptr, 10));
    }
    od_wipe(text.data(), text.size());
    return found ? 0 : -1;
}

OD_EXTERN_C OD_API int OdiGetPasswdInf(const char* userName, _OdtPasswdInf* out) {
    return od_guarded([&] { return get_passwd_inf_unguarded(userName, out); });
}
