// The configuration store: registry-style keys and values over the sections of the INI file.
//
// A key handle holds the section as it was read when the key was opened; the library opens,
// reads and closes the key in one go, and opening anew sees a changed file. The section reads
// of the "Common" calls read the file every time. Handles are numbers looked up in a table, so
// a stale or made-up handle gives an error instead of a stray read.
#include <cstring>
#include <map>
#include <mutex>

#include "zqc.h"
#include "zqc_internal.h"

namespace {

using zqc::IniEntry;

struct KeyTable {
    std::mutex lock;
    std::map<ZQCKey, std::vector<IniEntry>> keys;
    ZQCKey next = 0x100;
};

KeyTable& key_table() {
    // Never destroyed: a key may still be closed by a late caller while the process exits.
    static KeyTable* table = new KeyTable;
    return *table;
}

ZQCKey add_key(std::vector<IniEntry> entries) {
    KeyTable& t = key_table();
    std::lock_guard<std::mutex> guard(t.lock);
    ZQCKey key;
    do {
        key = t.next;
        t.next += 4;
        if (t.next >= 0x80000000u) t.next = 0x100;  // wrap below the predefined root keys
    } while (t.keys.count(key));
    t.keys.emplace(key, std::move(entries));
    return key;
}

// `text` into the caller's buffer with the registry's rules: a null buffer asks for the
// length; otherwise at most *size bytes, terminated when there is room, *size the bytes stored.
uint32_t deliver(const std::string& text, char* buffer, uint32_t* size) {
    uint32_t len = static_cast<uint32_t>(text.size());
    if (!buffer) {
        *size = len;
        return zqc::kOk;
    }
    uint32_t n = len < *size ? len : *size;
    std::memcpy(buffer, text.data(), n);
    if (len < *size) {
        buffer[len] = '\0';
        ++n;
    }
    *size = n;
    return zqc::kOk;
}

// The value found, else the default; without a default an absent value is an error.
uint32_t deliver_value(const IniEntry* entry, const char* def, char* buffer, uint32_t* size) {
    if (entry) return deliver(entry->value, buffer, size);
    if (!def) return zqc::kErrFileNotFound;
    return deliver(def, buffer, size);
}

// The section of the file as it is now; empty when the file or the section is missing (the
// "Common" readers then answer with their defaults).
std::vector<IniEntry> read_section(const char* section) {
    std::optional<std::string> text = zqc::read_config_text();
    if (!text) return {};
    return zqc::ini_section(*text, section).value_or(std::vector<IniEntry>{});
}

// Decimal, or hexadecimal after "0x"; nothing else, and nothing above 32 bits.
bool parse_u32(const std::string& text, uint32_t* out) {
    size_t i = 0;
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        v = v * base + d;
        if (v > 0xFFFFFFFFu) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

extern "C" ZQC_COMMON_API uint32_t ZQCOpenRegistry(ZQCKey root, uint32_t /*access*/, const char* key,
                                                   const char* /*reserved*/, uint32_t /*options*/,
                                                   ZQCKey* out) {
    // The access constant has no meaning for a file that is only read.
    if (!out || !key) return zqc::kErrInvalidParameter;
    *out = 0;
    if (root != ZQC_HKEY_LOCAL_MACHINE) return zqc::kErrInvalidHandle;
    // Callers record nothing of their own for a missing configuration: say here what is missing,
    // or a failed open would leave no trace.
    zqc::ConfigError why;
    std::optional<std::string> text = zqc::read_config_text(&why);
    if (!text) {
        zqc::record_config_error(why);
        return why.code;
    }
    std::optional<std::vector<IniEntry>> section = zqc::ini_section(*text, key);
    if (!section) {
        std::string msg = "<ZQC> configuration has no [" + std::string(key) + "]";
        _ZQCSetError(zqc::kModuleId, "config_store.cpp", __LINE__, zqc::kErrFileNotFound, msg.c_str());
        return zqc::kErrFileNotFound;
    }
    *out = add_key(std::move(*section));
    return zqc::kOk;
}

extern "C" ZQC_COMMON_API uint32_t ZQCGetRegistryString(ZQCKey key, const char* value, const char* def,
                                                        char* buffer, uint32_t* size) {
    if (!value || !size) return zqc::kErrInvalidParameter;
    KeyTable& t = key_table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.keys.find(key);
    if (it == t.keys.end()) return zqc::kErrInvalidHandle;
    return deliver_value(zqc::ini_find(it->second, value), def, buffer, size);
}

extern "C" ZQC_COMMON_API uint32_t ZQCGetCommonRegistryString(ZQCKey root, uint32_t /*access*/,
                                                              const char* section, const char* value,
                                                              const char* def, char* buffer,
                                                              uint32_t* size) {
    if (!section || !value || !size) return zqc::kErrInvalidParameter;
    if (root != ZQC_HKEY_LOCAL_MACHINE) return zqc::kErrInvalidHandle;
    std::vector<IniEntry> entries = read_section(section);
    return deliver_value(zqc::ini_find(entries, value), def, buffer, size);
}

extern "C" ZQC_COMMON_API uint32_t ZQCGetCommonRegistryU32(ZQCKey root, uint32_t /*access*/,
                                                           const char* section, const char* value,
                                                           uint32_t def, uint32_t* out) {
    if (!out) return zqc::kErrInvalidParameter;
    *out = def;
    if (!section || !value) return zqc::kErrInvalidParameter;
    if (root != ZQC_HKEY_LOCAL_MACHINE) return zqc::kErrInvalidHandle;
    std::vector<IniEntry> entries = read_section(section);
    const IniEntry* e = zqc::ini_find(entries, value);
    if (!e) return zqc::kOk;
    // A value that is not a number leaves the default in place: callers do not check the
    // result, and the default is the one value known to be sensible.
    if (!parse_u32(e->value, out)) {
        *out = def;
        return zqc::kErrInvalidData;
    }
    return zqc::kOk;
}

extern "C" ZQC_COMMON_API uint32_t ZQCCloseRegistry(ZQCKey key) {
    KeyTable& t = key_table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.keys.erase(key) ? zqc::kOk : zqc::kErrInvalidHandle;
}
