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

#include "json/reader.h"
#include "json/value.h"

namespace lumavant::json {

class TreeCursor {
public:
    // Errors end with `where` (none when where.line is 0).
    TreeCursor(const Value& root, Position where);
    // Errors take the position of byte `index` of `text`. It is worked out only when an error needs it,
    // so that buffering many values out of one text stays linear.
    TreeCursor(const Value& root, std::string_view text, std::size_t index);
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
    bool lazy_ = false;
};

}  // namespace lumavant::json
