// The checked reading of JSON objects and the value checks of both source readers.
#include "reader.h"

#include <algorithm>
#include <cstdlib>

namespace ks::detail {

namespace {

// Levenshtein distance, for "did you mean" suggestions.
size_t distance(const std::string& a, const std::string& b) {
    // One row of the edit table is enough: row[j] is the distance between the part of `a` handled
    // so far and the first j characters of `b`. It starts as 0, 1, 2 and so on, the cost of
    // building `b` from nothing.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            // At this point row[j] still belongs to the previous row, row[j - 1] already to the
            // current one, and diag keeps the previous row's j - 1 entry, which has been
            // overwritten. The three candidates are a deletion, an insertion and a substitution,
            // the last free when the characters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// Leaves out "description", which the Obj constructor adds to every field list, so the message
// names just the fields particular to this object.
std::string list_of(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) {
        if (n == "description") continue;
        if (!s.empty()) s += ", ";
        s += n;
    }
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Blanks are removed before the digits are paired, so "0A 1B" and "0A1B" give the same two bytes.
// Text without digits is refused. After a bad digit `out` may already hold the bytes before it, so
// callers must use it only when the result is true.
bool parse_hex_bytes(const std::string& s, std::vector<uint8_t>* out, std::string* why) {
    std::string digits;
    for (char c : s)
        if (c != ' ') digits += c;
    if (digits.empty() || digits.size() % 2 != 0) {
        *why = "bytes are written as pairs of hexadecimal digits, not \"" + s + "\"";
        return false;
    }
    out->clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
        if (hi < 0 || lo < 0) {
            *why = "bytes are written as pairs of hexadecimal digits, not \"" + s + "\"";
            return false;
        }
        out->push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

}  // namespace

// The path "stations[2]" with key "areas" and index 0 gives "stations[2].areas[0]"; an empty path
// gives just "areas[0]".
std::string index_path(const std::string& path, const char* key, size_t i) {
    std::string p = path.empty() ? key : path + "." + key;
    return p + "[" + std::to_string(i) + "]";
}

// Keeps a pointer to `v` and a reference to `ctx`, so both must outlive the Obj. A value that is
// not an object is reported once here; ok_ then stays false, and the getters and finish() do
// nothing, which avoids a string of follow-up problems for the same value.
Obj::Obj(Ctx& ctx, const Json& v, std::string path, std::initializer_list<const char*> fields)
    : ctx_(ctx), v_(&v), path_(std::move(path)) {
    for (const char* f : fields) fields_.push_back(f);
    fields_.push_back("description");
    if (v.type != Json::Type::Object) {
        ctx.at(v, path_, "must be an object, not " + describe(v));
        return;
    }
    ok_ = true;
}

const Json* Obj::get(const char* key, bool required) {
    if (!ok_) return nullptr;
    const Json* v = v_->find(key);
    // An absent field has no line of its own, so the problem is placed at the line of the
    // enclosing object.
    if (!v && required) ctx_.at(*v_, field(key), "the field is required but missing");
    return v;
}

bool Obj::integer(const char* key, int64_t lo, int64_t hi, int64_t* out, bool required) {
    const Json* v = get(key, required);
    if (!v) return false;
    // The huge flag has to be tested before the range, because v->integer is compared only for
    // numbers that are not marked too large.
    if (v->type != Json::Type::Integer || v->huge) {
        std::string what = v->type == Json::Type::Integer ? "a number that is too large" : describe(*v);
        ctx_.at(*v, field(key), "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi) +
                                    ", not " + what);
        return false;
    }
    if (v->integer < lo || v->integer > hi) {
        ctx_.at(*v, field(key), "must be from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
                                    std::to_string(v->integer));
        return false;
    }
    *out = v->integer;
    return true;
}

bool Obj::boolean(const char* key, bool* out, bool required) {
    const Json* v = get(key, required);
    if (!v) return false;
    if (v->type != Json::Type::Bool) {
        ctx_.at(*v, field(key), "must be true or false, not " + describe(*v));
        return false;
    }
    *out = v->boolean;
    return true;
}

bool Obj::text(const char* key, std::string* out, size_t max_len, bool required, size_t min_len) {
    const Json* v = get(key, required);
    if (!v) return false;
    if (v->type != Json::Type::String) {
        ctx_.at(*v, field(key), "must be a string, not " + describe(*v));
        return false;
    }
    std::string why;
    if (!check_text(v->text, max_len, min_len, &why)) {
        ctx_.at(*v, field(key), why);
        return false;
    }
    *out = v->text;
    return true;
}

// Null stands for both absent and wrong type; what had to be reported has been by then, so a
// caller can simply skip the field.
const Json* Obj::array(const char* key, bool required) {
    const Json* v = get(key, required);
    if (!v) return nullptr;
    if (v->type != Json::Type::Array) {
        ctx_.at(*v, field(key), "must be a list, not " + describe(*v));
        return nullptr;
    }
    return v;
}

const Json* Obj::object(const char* key, bool required) {
    const Json* v = get(key, required);
    if (!v) return nullptr;
    if (v->type != Json::Type::Object) {
        ctx_.at(*v, field(key), "must be an object, not " + describe(*v));
        return nullptr;
    }
    return v;
}

// Goes by the list given to the constructor, not by which fields were read: a key that is read but
// was not declared there is still reported as unknown.
void Obj::finish() {
    if (!ok_) return;
    for (size_t i = 0; i < v_->members.size(); ++i) {
        const std::string& key = v_->members[i].first;
        if (std::find(fields_.begin(), fields_.end(), key) != fields_.end()) {
            if (key == "description" && v_->members[i].second.type != Json::Type::String)
                ctx_.add(ctx_.main_file, v_->members[i].second.line, field(key.c_str()),
                         "must be a string, not " + describe(v_->members[i].second));
            continue;
        }
        std::string best;
        // Starting at 3 with a strict comparison admits only names at distance 1 or 2, and on a
        // tie the one declared first wins. "ofset" is 1 away from "offset" and gets that
        // suggestion; a key with nothing that close gets the list of known fields instead.
        size_t best_d = 3;
        for (const std::string& f : fields_) {
            size_t d = distance(key, f);
            if (d < best_d) {
                best_d = d;
                best = f;
            }
        }
        std::string message = "unknown field";
        if (!best.empty())
            message += "; did you mean \"" + best + "\"?";
        else
            message += " (known here: " + list_of(fields_) + ")";
        // Uses the line of the key rather than of its value, as it is the key that is wrong.
        // key_lines is indexed in step with members.
        ctx_.add(ctx_.main_file, v_->key_lines[i], field(key.c_str()), message);
    }
}

// Blanks (0x20) pass, while tabs, line breaks and all bytes from 0x7F up fail, so UTF-8 text
// beyond ASCII is refused. A max_len of 0 switches the upper limit off.
bool check_text(const std::string& s, size_t max_len, size_t min_len, std::string* why) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            *why = "must be printable ASCII text";
            return false;
        }
    }
    if (max_len > 0 && s.size() > max_len) {
        *why = "\"" + s + "\" is longer than " + std::to_string(max_len) + " characters";
        return false;
    }
    if (s.size() < min_len) {
        *why = min_len == 1 ? "must not be empty" : "must have at least " + std::to_string(min_len) + " characters";
        return false;
    }
    return true;
}

bool check_name(const std::string& s, size_t max_len, std::string* why) {
    if (s.empty()) {
        *why = "must not be empty";
        return false;
    }
    // After this only the blank is left to rule out below, since other white space is already
    // refused as not printable.
    if (!check_text(s, max_len, 1, why)) return false;
    for (char c : s) {
        if (c == ' ') {
            *why = "\"" + s + "\" holds a blank; names have none";
            return false;
        }
    }
    return true;
}

bool check_unit_name(const std::string& s, std::string* why) {
    // Allows at most 8 characters. It also ensures that a character quoted in the message below is
    // printable.
    if (!check_name(s, 8, why)) return false;
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) {
            *why = "\"" + s + "\" holds \"" + std::string(1, c) +
                   "\": station and area names (which name their tag files) use letters, digits, \"_\" and \"-\"";
            return false;
        }
    }
    return true;
}

bool check_project_id(const std::string& s, std::string* why) {
    bool ok = s.size() == 2;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) ok = false;
    if (!ok) *why = "a project identifier is two capital letters or digits, not \"" + s + "\"";
    return ok;
}

// Accepts an optional minus sign, then decimal digits or 0x and hexadecimal digits: "-0x10" is
// -16, and "010" is 10, as a leading zero does not mean octal. `out` is written only on success.
bool parse_integer(const std::string& s, int64_t lo, int64_t hi, int64_t* out, std::string* why) {
    auto bad = [&] {
        *why = "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" + s + "\"";
        return false;
    };
    if (s.empty() || s.size() > 20) return bad();
    size_t i = 0;
    bool neg = false;
    if (s[0] == '-') {
        neg = true;
        i = 1;
    }
    int base = 10;
    // Asks for at least one character after the prefix; a bare "0x" is therefore taken as decimal
    // and fails at the "x".
    if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches a lone "-", which would otherwise pass the loop without a digit and count as 0.
    if (i >= s.size()) return bad();
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        int d = base == 16 ? hex_digit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) return bad();
        v = v * base + d;
        // Testing after each digit keeps v at or below 2^40 before the next multiplication by 16
        // at most, so it cannot overflow. Larger magnitudes are refused whatever lo and hi allow.
        if (v > (int64_t{1} << 40)) return bad();
    }
    if (neg) v = -v;
    if (v < lo || v > hi) {
        *why = "must be from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + s;
        return false;
    }
    *out = v;
    return true;
}

// A faulty entry is reported and left out while the remaining ones are still read, so `out` can
// receive patches even when problems were added.
void read_extra(Obj& o, const char* key, uint32_t record_size, std::vector<kb::Patch>* out) {
    const Json* list = o.array(key);
    if (!list) return;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Obj e(o.ctx(), list->items[i], index_path(o.path(), key, i), {"offset", "u8", "u16", "u32", "text", "bytes"});
        if (!e.ok()) continue;
        int64_t offset = 0;
        // record_size must be at least 1, since it is unsigned and 0 - 1 would wrap around. A bad
        // offset does not end the entry: the result is kept so that the value is checked too.
        bool have_offset = e.integer("offset", 0, record_size - 1, &offset, true);
        int kinds = 0;
        for (const char* k : {"u8", "u16", "u32", "text", "bytes"}) kinds += e.has(k) ? 1 : 0;
        if (kinds != 1) {
            o.ctx().at(list->items[i], e.path(), "give exactly one of u8, u16, u32, text or bytes");
            // Called before leaving as well, so that a misspelt kind, which makes the count wrong,
            // also gets its suggestion.
            e.finish();
            continue;
        }
        kb::Patch p;
        int64_t v = 0;
        std::string s;
        bool got = false;
        // Exactly one kind is present here. When its value is wrong, the later branches find their
        // keys absent and add no second problem. The patches are built at offset 0 and get their
        // real offset once the length has been checked.
        if (e.integer("u8", 0, 0xFF, &v)) {
            p = kb::patch_u8(0, static_cast<uint8_t>(v));
            got = true;
        } else if (e.integer("u16", 0, 0xFFFF, &v)) {
            p = kb::patch_u16(0, static_cast<uint16_t>(v));
            got = true;
        } else if (e.integer("u32", 0, 0xFFFFFFFFll, &v)) {
            p = kb::patch_u32(0, static_cast<uint32_t>(v));
            got = true;
        } else if (e.text("text", &s, record_size)) {
            p = kb::patch_text(0, s);
            got = true;
        } else if (e.text("bytes", &s, 0)) {
            std::string why;
            if (parse_hex_bytes(s, &p.bytes, &why))
                got = true;
            else
                o.ctx().at(*e.get("bytes"), e.field("bytes"), why);
        }
        if (got && have_offset) {
            // The end may equal the record size: in a 16-byte record, two bytes at offset 14 fit,
            // while three would end at 17 and are refused.
            if (offset + p.bytes.size() > record_size) {
                o.ctx().at(list->items[i], e.path(),
                           std::to_string(p.bytes.size()) + " bytes at offset " + std::to_string(offset) +
                               " run past the end of the " + std::to_string(record_size) + "-byte record");
            } else {
                p.offset = static_cast<uint32_t>(offset);
                out->push_back(std::move(p));
            }
        }
        e.finish();
    }
}

// Entries are separated by blanks, so the bytes of one entry are written without any: "4:0A1B
// 0x10:FF" gives two bytes at offset 4 and one at 16. An empty cell is valid and adds nothing.
// Unlike read_extra() it stops at the first fault, and entries before that one are already in
// `out`.
bool parse_raw_cell(const std::string& cell, uint32_t record_size, std::vector<kb::Patch>* out, std::string* why,
                    std::initializer_list<WrittenAfter> written_after) {
    size_t i = 0;
    while (i < cell.size()) {
        while (i < cell.size() && cell[i] == ' ') ++i;
        if (i >= cell.size()) break;
        size_t end = cell.find(' ', i);
        std::string entry = cell.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end == std::string::npos ? cell.size() : end;
        size_t colon = entry.find(':');
        if (colon == std::string::npos) {
            *why = "\"" + entry + "\" is not OFFSET:HEXBYTES";
            return false;
        }
        int64_t offset = 0;
        std::string sub;
        // The reason goes into `sub` first, so that it can be joined to the entry it concerns.
        if (!parse_integer(entry.substr(0, colon), 0, record_size - 1, &offset, &sub)) {
            *why = "the offset of \"" + entry + "\" " + sub;
            return false;
        }
        kb::Patch p;
        p.offset = static_cast<uint32_t>(offset);
        if (!parse_hex_bytes(entry.substr(colon + 1), &p.bytes, &sub)) {
            *why = sub;
            return false;
        }
        if (offset + p.bytes.size() > record_size) {
            *why = "\"" + entry + "\" runs past the end of the " + std::to_string(record_size) + "-byte record";
            return false;
        }
        for (const WrittenAfter& w : written_after) {
            // Two ranges overlap when each starts before the other ends. For a field at offset 8
            // of size 4, two raw bytes at offset 6 end just before it and pass; three reach byte 8
            // and are refused.
            if (p.offset < w.offset + w.size && w.offset < p.offset + p.bytes.size()) {
                *why = "\"" + entry + "\" overlaps " + w.what + " at bytes " + std::to_string(w.offset) + "-" +
                       std::to_string(w.offset + w.size - 1) + ", which is written after the raw bytes";
                return false;
            }
        }
        out->push_back(std::move(p));
    }
    return true;
}

// Problems are placed at from_file and from_line, where the file is named, because that is the
// line to correct.
bool read_source_file(Ctx& ctx, const std::string& name, const std::string& from_file, int from_line,
                      const std::string& field, std::string* text) {
    std::string why;
    // The name is checked before ctx.dir is put in front of it, so a refused name never reaches
    // ctx.files.
    if (!is_safe_source_path(name, &why)) {
        ctx.add(from_file, from_line, field, "\"" + name + "\": " + why);
        return false;
    }
    if (!ctx.files.read(ctx.dir + name, text, &why)) {
        ctx.add(from_file, from_line, field, "cannot read \"" + name + "\": " + why);
        return false;
    }
    return true;
}

}  // namespace ks::detail
