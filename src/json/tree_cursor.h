#pragma once
// json::TreeCursor: the Reader's tree mode. It walks an already parsed tree (a buffered Content or a
// Value) through the same calls as the text scanner, with the same rules and error texts, so that a
// record reads alike from either. Reader::over and Reader::reader_for make one; every Reader call then
// hands over to it. Code outside the reader never uses it directly.
//
// Where it differs from the text:
//   - errors end with the position the cursor was given (for a buffered value: where its text
//     ended), or carry no position at all for a Value;
//   - an array form with elements left over fails with "invalid length {n}, expected {m} elements in
//     sequence" (end_array) instead of "trailing characters";
//   - there is no syntax to get wrong: besides the texts above, a call that does not fit where the
//     cursor stands (a key outside an object, a second read of one value) fails with "expected value".
//
// The cursor holds pointers into the tree: the tree must outlive it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/error_texts.h"
#include "json/reader.h"
#include "json/value.h"

namespace lumavant::json {

class TreeCursor {
public:
    // Errors end with `where` (none when where.line is 0).
    TreeCursor(const Value& root, Position where);
    // Errors take the position of byte `index` of `text`. It is worked out only when an error needs it,
    // so that buffering many values out of one text stays linear.
    // `from`: where the text's line count stands (the reader may have handed back the bytes before it).
    TreeCursor(const Value& root, std::string_view text, std::size_t index, LineMark from = {});
    // A cursor over `root` whose errors take this cursor's position.
    TreeCursor over(const Value& root) const;

    // The Reader's calls of the same names (reader.h).
    Token peek() const;
    Status begin_object(std::string_view what);
    Result<bool> next_key(std::string_view& key);
    Status begin_array(std::string_view what);
    Result<bool> next_element();
    Status end_array();
    Status read_string(std::string& out, std::string_view what);
    Status read_bool(bool& out, std::string_view what);
    Status read_null(std::string_view what);
    bool read_null_if_present();
    Status read_number(Number& out, std::string_view what);
    Status skip();
    // The value with its objects sorted, a later duplicate key winning.
    Status read_value(Value& out);
    // The value as it stands: members in document order, duplicates kept (a Content's node).
    Status read_raw(Value& out);
    Result<Reader::VariantHead> begin_variant(const VariantNames& names);
    Status end_variant();
    util::Error wrong_type(std::string_view what);

    Position position() const;
    util::Error error(std::string_view message) const;

private:
    struct Frame {
        const Value* node;  // an array or object
        std::size_t next;   // its next element or member
    };

    const Value* current_ = nullptr;  // the value to be read next; null when none is pending
    std::vector<Frame> frames_;       // per open array or object
    Position where_;
    std::string_view text_;  // with lazy_: the text whose byte text_index_ errors name
    std::size_t text_index_ = 0;
    LineMark text_mark_;
    bool lazy_ = false;
};

// In line: a tree read makes one of these calls per value, and inside the Reader's call of the same
// name they cost no second call. What fails goes out of line (wrong_type, error).

inline Token TreeCursor::peek() const {
    if (!current_) return Token::End;
    switch (current_->kind()) {
        case Value::Kind::Null: return Token::Null;
        case Value::Kind::Bool: return Token::Bool;
        case Value::Kind::U64:
        case Value::Kind::I64:
        case Value::Kind::F64: return Token::Number;
        case Value::Kind::String: return Token::String;
        case Value::Kind::Array: return Token::Array;
        case Value::Kind::Object: return Token::Object;
    }
    return Token::Invalid;
}

inline Status TreeCursor::begin_object(std::string_view what) {
    const Value* v = current_;
    if (!v || !v->is_object()) return wrong_type(what);
    frames_.push_back({v, 0});
    current_ = nullptr;
    return {};
}

inline Result<bool> TreeCursor::next_key(std::string_view& key) {
    if (frames_.empty()) return error(kExpectedValue);
    auto& f = frames_.back();
    const auto& members = f.node->as_object().members();
    if (f.next < members.size()) {
        key = members[f.next].key;
        current_ = &members[f.next].value;
        ++f.next;
        return true;
    }
    frames_.pop_back();
    current_ = nullptr;
    return false;
}

inline Status TreeCursor::begin_array(std::string_view what) {
    const Value* v = current_;
    if (!v || !v->is_array()) return wrong_type(what);
    frames_.push_back({v, 0});
    current_ = nullptr;
    return {};
}

inline Result<bool> TreeCursor::next_element() {
    if (frames_.empty()) return error(kExpectedValue);
    auto& f = frames_.back();
    const auto& items = f.node->as_array();
    if (f.next < items.size()) {
        current_ = &items[f.next];
        ++f.next;
        return true;
    }
    frames_.pop_back();
    current_ = nullptr;
    return false;
}

inline Status TreeCursor::read_string(std::string& out, std::string_view what) {
    const Value* v = current_;
    if (!v || !v->is_string()) return wrong_type(what);
    out = v->as_string();
    current_ = nullptr;
    return {};
}

inline Status TreeCursor::read_bool(bool& out, std::string_view what) {
    const Value* v = current_;
    if (!v || !v->is_bool()) return wrong_type(what);
    out = v->as_bool();
    current_ = nullptr;
    return {};
}

inline Status TreeCursor::read_null(std::string_view what) {
    const Value* v = current_;
    if (!v || !v->is_null()) return wrong_type(what);
    current_ = nullptr;
    return {};
}

inline bool TreeCursor::read_null_if_present() {
    const Value* v = current_;
    if (v && v->is_null()) {
        current_ = nullptr;
        return true;
    }
    return false;
}

inline Status TreeCursor::read_number(Number& out, std::string_view what) {
    const Value* v = current_;
    if (!v || !v->is_number()) return wrong_type(what);
    switch (v->kind()) {
        case Value::Kind::U64: out.cls = Number::Class::U64; out.u = v->as_u64(); break;
        case Value::Kind::I64: out.cls = Number::Class::I64; out.i = v->as_i64(); break;
        default: out.cls = Number::Class::F64; out.f = v->as_f64(); break;
    }
    current_ = nullptr;
    return {};
}

}  // namespace lumavant::json
