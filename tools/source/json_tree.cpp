// Builds a line-tracking JSON tree with nlohmann-json's event parser.
//
// nlohmann's events do not carry a position, so the parser reads the text through an iterator
// that publishes how far it has read. When an event arrives the lexer has just consumed its
// token; only a number is followed by one character of look-ahead, which is stepped back over.
#include "json_tree.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "problems.h"

namespace ks {

Json::Json() = default;
Json::Json(const Json&) = default;
Json::Json(Json&&) noexcept = default;
Json& Json::operator=(const Json&) = default;
Json& Json::operator=(Json&&) noexcept = default;


const Json* Json::find(const std::string& key) const {
    for (const auto& [k, v] : members)
        if (k == key) return &v;
    return nullptr;
}

namespace {

bool has_children(const Json& v) { return !v.items.empty() || !v.members.empty(); }

// Moves the children of `v` that have children of their own to `pending`; what stays in `v`
// is then shallow and goes without recursion.
void take_children(Json& v, std::vector<Json>& pending) {
    for (Json& c : v.items)
        if (has_children(c)) pending.push_back(std::move(c));
    for (auto& m : v.members)
        if (has_children(m.second)) pending.push_back(std::move(m.second));
}

}  // namespace

Json::~Json() {
    if (!has_children(*this)) return;
    std::vector<Json> pending;
    take_children(*this, pending);
    while (!pending.empty()) {
        Json v = std::move(pending.back());
        pending.pop_back();
        take_children(v, pending);
    }
}

std::string describe(const Json& v) {
    switch (v.type) {
    case Json::Type::Null: return "null";
    case Json::Type::Bool: return v.boolean ? "true" : "false";
    case Json::Type::Integer:
    case Json::Type::Float: return "the number " + v.text;
    case Json::Type::String: return "the string \"" + v.text + "\"";
    case Json::Type::Array: return "a list";
    case Json::Type::Object: return "an object";
    }
    return "a value";
}

namespace {

// A character iterator that leaves its position where the tree builder can see it.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* p, const char** seen) : p_(p), seen_(seen) {}
    reference operator*() const { return *p_; }
    TrackingIterator& operator++() {
        ++p_;
        if (seen_) *seen_ = p_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const TrackingIterator& o) const { return p_ != o.p_; }

private:
    const char* p_;
    const char** seen_;
};

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(const std::string& text) : text_(text) {
        seen_ = text.data();
        line_starts_.push_back(0);
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') line_starts_.push_back(i + 1);
    }

    const char** seen() { return &seen_; }
    Json take_root() { return std::move(root_); }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    int error_line() const { return error_line_; }

    int line_of(size_t offset) const {
        auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
        return static_cast<int>(it - line_starts_.begin());
    }

    bool null() override { return add(Json::Type::Null, false); }
    bool boolean(bool val) override {
        Json* v = add_value(Json::Type::Bool, false);
        if (v) v->boolean = val;
        return v != nullptr;
    }
    bool number_integer(number_integer_t val) override {
        Json* v = add_value(Json::Type::Integer, true);
        if (v) {
            v->integer = val;
            v->text = std::to_string(val);
        }
        return v != nullptr;
    }
    bool number_unsigned(number_unsigned_t val) override {
        Json* v = add_value(Json::Type::Integer, true);
        if (!v) return false;
        v->text = std::to_string(val);
        if (val > static_cast<number_unsigned_t>(INT64_MAX))
            v->huge = true;
        else
            v->integer = static_cast<int64_t>(val);
        return true;
    }
    bool number_float(number_float_t val, const string_t& s) override {
        Json* v = add_value(Json::Type::Float, true);
        if (v) {
            v->number = val;
            v->text = s;
        }
        return v != nullptr;
    }
    bool string(string_t& val) override {
        Json* v = add_value(Json::Type::String, false);
        if (v) v->text = val;
        return v != nullptr;
    }
    bool binary(binary_t&) override { return fail(token_line(false), "binary values are not JSON"); }
    bool start_object(std::size_t) override {
        Json* v = open_value(Json::Type::Object);
        if (!v) return false;
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& val) override {
        int line = token_line(false);
        // One look-up per key: an object of a hundred thousand keys is read in linear time.
        auto [first, fresh] = keys_.back().emplace(val, line);
        if (!fresh)
            return fail(line, "field \"" + val + "\" is given twice (first on line " +
                                  std::to_string(first->second) + ")");
        pending_key_ = val;
        pending_key_line_ = line;
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open_value(Json::Type::Array) != nullptr; }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        // nlohmann's text is "[json.exception.parse_error.101] parse error at line 3, column 7:
        // syntax error while parsing ..."; keep what follows the position, which says what was
        // wrong, and use our own line.
        std::string what = ex.what();
        size_t colon = what.find(": ");
        if (what.find("column") != std::string::npos && colon != std::string::npos) what = what.substr(colon + 2);
        size_t at = position == 0 ? 0 : position - 1;
        return fail(line_of(std::min(at, text_.empty() ? 0 : text_.size() - 1)), "JSON syntax: " + what);
    }

private:
    // The line of the token the lexer has just read.
    int token_line(bool number) const {
        size_t consumed = static_cast<size_t>(seen_ - text_.data());
        if (consumed == 0) return 1;
        size_t last = consumed - 1;
        if (number && last > 0) {
            char c = text_[last];
            bool part = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
            if (!part) --last;  // the look-ahead character that ended the number
        }
        return line_of(last);
    }

    bool add(Json::Type type, bool number) { return add_value(type, number) != nullptr; }

    // An array or object, refused beyond the depth limit.
    Json* open_value(Json::Type type) {
        if (stack_.size() >= kMaxJsonDepth) {
            fail(token_line(false), "JSON syntax: lists and objects are nested more than " +
                                        std::to_string(kMaxJsonDepth) + " levels deep");
            return nullptr;
        }
        Json* v = add_value(type, false);
        if (v) stack_.push_back(v);
        return v;
    }

    Json* add_value(Json::Type type, bool number) {
        int line = token_line(number);
        Json* v = nullptr;
        if (stack_.empty()) {
            v = &root_;
        } else {
            Json* parent = stack_.back();
            if (parent->type == Json::Type::Array) {
                parent->items.emplace_back();
                v = &parent->items.back();
            } else {
                parent->members.emplace_back(pending_key_, Json{});
                parent->key_lines.push_back(pending_key_line_);
                v = &parent->members.back().second;
            }
        }
        v->type = type;
        v->line = line;
        return v;
    }

    bool fail(int line, std::string message) {
        if (error_.empty()) {
            error_ = std::move(message);
            error_line_ = line;
        }
        return false;
    }

    const std::string& text_;
    const char* seen_;
    std::vector<size_t> line_starts_;
    Json root_;
    std::vector<Json*> stack_;
    std::vector<std::unordered_map<std::string, int>> keys_;  // keys of each open object -> line
    std::string pending_key_;
    int pending_key_line_ = 0;
    std::string error_;
    int error_line_ = 0;
};

}  // namespace

Json parse_json(const std::string& text, const std::string& file) {
    TreeBuilder builder(text);
    TrackingIterator first(text.data(), builder.seen());
    TrackingIterator last(text.data() + text.size(), nullptr);
    bool ok = nlohmann::json::sax_parse(first, last, &builder);
    if (!ok || builder.failed()) {
        std::string message = builder.failed() ? builder.error() : "JSON syntax: not a JSON document";
        throw SourceError({Problem{file, builder.failed() ? builder.error_line() : 1, "", message}});
    }
    return builder.take_root();
}

}  // namespace ks
