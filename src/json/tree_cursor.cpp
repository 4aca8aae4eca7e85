/*
 * Walks a parsed tree with two pieces of state: current_, the value waiting to be read, and
 * frames_, a stack of the open containers with the index of the next child. Opening a container
 * pushes a frame, stepping through it sets current_, and reading a value clears current_ so that
 * it can't be read twice. Calls here that find no pending value or no open frame report an error.
 * Error positions are either fixed or worked out from the text on demand.
 */
#include "json/tree_cursor.h"

#include <utility>

#include "json/error_texts.h"

namespace lumavant::json {

namespace {

// What an invalid-type error says it found: the same words as the text scanner's.
std::string found(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return kFoundNull;
        case Value::Kind::Bool: return bool_found(v.as_bool());
        case Value::Kind::U64: return number_found(Number{Number::Class::U64, v.as_u64(), 0, 0.0});
        case Value::Kind::I64: return number_found(Number{Number::Class::I64, 0, v.as_i64(), 0.0});
        case Value::Kind::F64: return number_found(Number{Number::Class::F64, 0, 0, v.as_f64()});
        case Value::Kind::String: return string_found(v.as_string());
        case Value::Kind::Array: return kFoundSequence;
        case Value::Kind::Object: return kFoundMap;
    }
    return kFoundNull;
}

// A copy of a tree node whose objects are sorted with later duplicates winning.
Value normalised(const Value& v) {
    if (const Array* a = v.get_array()) {
        Array out;
        out.reserve(a->size());
        for (const auto& e : *a) out.push_back(normalised(e));
        return Value(std::move(out));
    }
    if (const Object* o = v.get_object()) {
        std::vector<Member> members;
        members.reserve(o->size());
        // Children are normalised before from_members sorts their parent, so the rule holds at
        // every depth. The recursion goes as deep as the tree is nested.
        for (const auto& m : o->members()) members.push_back(Member{m.key, normalised(m.value)});
        return Value(Object::from_members(std::move(members)));
    }
    return v;
}

}  // namespace

TreeCursor::TreeCursor(const Value& root, Position where) : current_(&root), where_(where) {}

TreeCursor::TreeCursor(const Value& root, std::string_view text, std::size_t index, LineMark from)
    : current_(&root), text_(text), text_index_(index), text_mark_(from), lazy_(true) {}

TreeCursor TreeCursor::over(const Value& root) const {
    // Only the way errors find their position is carried over; frames_ starts empty, so reads on
    // the new cursor don't move this one.
    TreeCursor c(root, where_);
    c.text_ = text_;
    c.text_index_ = text_index_;
    c.text_mark_ = text_mark_;
    c.lazy_ = lazy_;
    return c;
}

Position TreeCursor::position() const { return lazy_ ? text_position(text_, text_index_, text_mark_) : where_; }

util::Error TreeCursor::error(std::string_view message) const {
    return util::Error{with_position(message, position())};
}

util::Error TreeCursor::wrong_type(std::string_view what) {
    if (!current_) return error(kExpectedValue);
    // Taken before current_ is cleared, since the text is built from that node.
    std::string what_was_found = found(*current_);
    current_ = nullptr;
    return error(invalid_type_text(what_was_found, what));
}

// For a caller that stops before next_element returns false. That false already pops the frame, so
// calling this afterwards would act on the enclosing one.
Status TreeCursor::end_array() {
    if (frames_.empty()) return error(kExpectedValue);
    const auto f = frames_.back();
    const std::size_t total = f.node->as_array().size();
    // After two of three elements the text is "invalid length 3, expected 2 elements in sequence",
    // and the frame stays open.
    if (f.next < total) return error(invalid_length_text(total, elements_in_sequence(f.next)));
    frames_.pop_back();
    current_ = nullptr;
    return {};
}

Status TreeCursor::skip() {
    if (!current_) return error(kExpectedValue);
    current_ = nullptr;
    return {};
}

Status TreeCursor::read_value(Value& out) {
    if (!current_) return error(kExpectedValue);
    out = normalised(*current_);
    current_ = nullptr;
    return {};
}

Status TreeCursor::read_raw(Value& out) {
    if (!current_) return error(kExpectedValue);
    out = *current_;
    current_ = nullptr;
    return {};
}

Result<Reader::VariantHead> TreeCursor::begin_variant(const VariantNames& names) {
    const Value* v = current_;
    if (!v) return error(kExpectedValue);
    if (v->is_string()) {
        current_ = nullptr;
        auto i = names.find(v->as_string());
        if (!i) return error(unknown_variant_text(v->as_string(), names));
        return Reader::VariantHead{*i, false};
    }
    if (v->is_object() && !v->as_object().members().empty()) {
        const auto& m = v->as_object().members().front();
        auto i = names.find(m.key);
        if (!i) {
            current_ = nullptr;
            return error(unknown_variant_text(m.key, names));
        }
        // Starts at 1 because the first member is handed out here; for `{"a":1,"b":2}` end_variant
        // then finds 1 < 2 and refuses the extra member.
        frames_.push_back({v, 1});
        current_ = &m.value;
        return Reader::VariantHead{*i, true};
    }
    current_ = nullptr;
    return error(kExpectedValue);
}

// Only for a head whose second field is true: the string form pushes no frame, so this would act
// on the enclosing one.
Status TreeCursor::end_variant() {
    if (frames_.empty()) return error(kExpectedValue);
    const auto f = frames_.back();
    if (f.next < f.node->size()) return error(kExpectedValue);
    frames_.pop_back();
    current_ = nullptr;
    return {};
}

}  // namespace lumavant::json
