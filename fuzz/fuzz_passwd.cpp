// Fuzz target: the sealed password file "SYPSW" read damaged, by the digest check and by the
// routines that read it line by line (check a password, read a change time, set a password).
//
// Once per process the sample plant is published with a database-file entry for "SYPSW" (its
// file under the world's top directory, memory-backed where the machine has /dev/shm), the
// password mutex created and the library opened (fuzz_world.h). Each input is
//   [mode][user name line][password line][file bytes]
// and its file bytes are written to the password file once (the only write of the harness per
// input). Mode bit 0: the harness seals the bytes first with a digest line of its own (the key
// and every line not beginning with "#"), so that the readers behind the seal check are reached
// and not only the check; bits 1-3 choose the routines run after the check (OdiCheckMD5 always):
// OdiCheckUserPasswd, OdiGetPasswdInf, and OdiSetUserPasswd (which rewrites the file). A crash, a
// sanitizer report or a hang is a finding. Native only.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz_world.h"
#include "platform.h"
#include "security.h"
#include "source.h"

namespace {

kb::Model fuzz_model() {
    kb::Model m = ks::sample_plant();
    // A plant with operator security brings its own password file; a second one at the same
    // place is refused by the builder.
    if (m.security.present) return m;
    kb::DbFileEntry pw;
    pw.path = "SYPSW.odb";
    pw.file_id = "SYPSW";
    m.db_files.push_back(pw);
    const std::string file = "# station users\r\n";
    m.top_files.push_back({"db/SYPSW.odb", std::vector<uint8_t>(file.begin(), file.end())});
    return m;
}

struct Passwd {
    std::string path;
    std::string key;
    bool ok = false;
};

Passwd* make_passwd(kfz::World& w) {
    static Passwd* p = nullptr;
    if (p) return p;
    p = new Passwd;
    static plat::Handle mutex = plat::mutex_create(OD_PASSWD_MUTEX);
    std::atexit([] {
        plat::close_handle(mutex);
        plat::mutex_remove(OD_PASSWD_MUTEX);
    });
    p->path = (w.top / "db" / "SYPSW.odb").string();
    char key[13] = {};
    if (!mutex || OdiGetDigestKey(key) != 0) return p;
    p->key = key;
    p->ok = true;
    return p;
}

// The digest line a station writes: the swapped hex of the MD5 over the key and every line not
// beginning with "#", each ending in a single LF.
std::string seal(const std::string& key, const std::string& body) {
    std::string hashed = key;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        end = end == std::string::npos ? body.size() : end + 1;
        std::string line = body.substr(pos, end - pos);
        pos = end;
        if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') line.erase(line.size() - 2, 1);
        if (!line.empty() && line[0] == '#') continue;
        hashed += line;
    }
    uint8_t d[16] = {};
    plat::md5(hashed.data(), hashed.size(), d);
    static const char kHex[] = "0123456789abcdef";
    std::string out = body + "#!";
    for (uint8_t b : d) {
        out.push_back(kHex[b & 15]);
        out.push_back(kHex[b >> 4]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const kb::Model model = fuzz_model();
    kfz::World& w = *kfz::make_world(model, "pw");
    if (!w.ok || size == 0) return 0;
    Passwd& p = *make_passwd(w);
    if (!p.ok) return 0;
    const uint8_t mode = data[0];
    const uint8_t* rest = data + 1;
    size_t left = size - 1;
    const std::string user = kfz::next_line(rest, left, 40);
    const std::string password = kfz::next_line(rest, left, 40);
    std::string body(reinterpret_cast<const char*>(rest), left);
    if (mode & 1) body = seal(p.key, body);
    {
        std::ofstream out(p.path, std::ios::binary | std::ios::trunc);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    std::string path = p.path;
    OdiCheckMD5(path.data());
    if (mode & 2) OdiCheckUserPasswd(user.c_str(), password.c_str());
    if (mode & 4) {
        _OdtPasswdInf inf;
        OdiGetPasswdInf(user.c_str(), &inf);
    }
    if (mode & 8) OdiSetUserPasswd(user.c_str(), password.c_str());
    return 0;
}
