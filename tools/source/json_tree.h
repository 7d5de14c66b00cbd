// A JSON document as a tree whose every value remembers the line it starts on, so that the
// plant reader can name the line of an offending value. The syntax is parsed by nlohmann-json's
// event (SAX) parser; this file only builds the tree and tracks positions.
//
// Stricter than JSON itself in two ways: an object that names the same key twice is a syntax
// error here (a plant source with two "name" fields is a mistake, not a choice of the last), and
// so is a value nested deeper than kMaxJsonDepth (no plant description needs more than a few
// levels; a deeper one is damaged or hostile, and must not exhaust the stack of any reader).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ks {

// Arrays and objects inside one another, at most.
constexpr size_t kMaxJsonDepth = 64;

struct Json {
    enum class Type { Null, Bool, Integer, Float, String, Array, Object };

    Type type = Type::Null;
    int line = 0;           // line of the value's first character (of its key for members: see key_lines)
    bool boolean = false;
    int64_t integer = 0;    // Type::Integer
    bool huge = false;      // an integer above the signed 64-bit range (integer is then unusable)
    double number = 0;      // Type::Float
    std::string text;       // Type::String; for numbers, the number as written
    std::vector<Json> items;                            // Type::Array
    std::vector<std::pair<std::string, Json>> members;  // Type::Object, in document order
    std::vector<int> key_lines;                         // line of each member's key

    const Json* find(const std::string& key) const;

    // Defined where Json is complete: `members` holds pairs of it, which clang's checks of the
    // standard library refuse to instantiate inside the class itself.
    Json();
    Json(const Json&);
    Json(Json&&) noexcept;
    Json& operator=(const Json&);
    Json& operator=(Json&&) noexcept;
    // Takes the tree apart with a list of its own, never by recursion, so no tree, however it
    // was made, can exhaust the stack when it goes.
    ~Json();
};

// Words for error messages: "an object", "a string", "the number 12", "true".
std::string describe(const Json& v);

// Parses `text`. A syntax error (or a duplicate key) throws SourceError naming `file` and the
// line of the fault.
Json parse_json(const std::string& text, const std::string& file);

}  // namespace ks
