/*
 * Keeps an object's members in one vector sorted by key bytes, which lets find, set and erase use
 * binary search. from_members establishes that order, and set keeps it by inserting at the place
 * lower_bound gives. Value wraps a variant of the JSON kinds: its get_ accessors return an empty
 * result on a kind mismatch, while set and push_back first turn a null into a container. Pointers
 * and references handed out point into the vectors, so a later insert or erase can invalidate
 * them.
 */
#include "json/value.h"

#include <algorithm>

namespace lumavant::json {

namespace {

bool key_less(std::string_view a, std::string_view b) {
    // std::string_view compares through char_traits<char>, which orders bytes as unsigned char:
    // UTF-8 byte order.
    return a < b;
}

}  // namespace

Object::Object(std::initializer_list<std::pair<std::string_view, Value>> members) {
    members_.reserve(members.size());
    for (const auto& [k, v] : members) members_.push_back(Member{std::string(k), v});
    *this = from_members(std::move(members_));
}

Object Object::from_members(std::vector<Member> members) {
    Object o;
    bool sorted_unique = true;
    for (std::size_t i = 1; i < members.size(); ++i) {
        // Equal neighbours fail this strict comparison too, so duplicates reach the clean-up
        // below; lists of zero or one member skip it.
        if (!key_less(members[i - 1].key, members[i].key)) {
            sorted_unique = false;
            break;
        }
    }
    if (!sorted_unique) {
        auto less = [](const Member& a, const Member& b) { return key_less(a.key, b.key); };
        if (members.size() <= 32) {
            // Stable insertion sort: no allocation for the small objects that make up most documents.
            for (std::size_t i = 1; i < members.size(); ++i) {
                // Swapping only on strictly less keeps equal keys in their original order, which
                // the last-wins step depends on.
                for (std::size_t j = i; j > 0 && less(members[j], members[j - 1]); --j) {
                    std::swap(members[j], members[j - 1]);
                }
            }
        } else {
            std::stable_sort(members.begin(), members.end(), less);
        }
        // Of equal keys (adjacent, in their original order) keep the last.
        std::size_t out = 0;
        // For keys b, a, b the sort gives a, b, b: a stays in slot 0, the first b is skipped, the
        // second moves to slot 1, and resize cuts the list to 2. The `out != i` test avoids moving
        // a member onto itself.
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
            if (out != i) members[out] = std::move(members[i]);
            ++out;
        }
        members.resize(out);
    }
    o.members_ = std::move(members);
    return o;
}

// Gives the index of the first key not less than `key`, or size() if there is none, so callers
// check the bound before comparing. The members must be sorted; a node kept in document order has
// to go through from_members first.
std::size_t Object::lower_bound(std::string_view key) const {
    auto it = std::lower_bound(members_.begin(), members_.end(), key,
                               [](const Member& m, std::string_view k) { return key_less(m.key, k); });
    return static_cast<std::size_t>(it - members_.begin());
}

const Value* Object::find(std::string_view key) const {
    std::size_t i = lower_bound(key);
    if (i < members_.size() && members_[i].key == key) return &members_[i].value;
    return nullptr;
}

Value* Object::find(std::string_view key) {
    std::size_t i = lower_bound(key);
    if (i < members_.size() && members_[i].key == key) return &members_[i].value;
    return nullptr;
}

Value& Object::set(std::string_view key, Value value) {
    std::size_t i = lower_bound(key);
    if (i < members_.size() && members_[i].key == key) {
        members_[i].value = std::move(value);
        return members_[i].value;
    }
    auto it = members_.insert(members_.begin() + static_cast<std::ptrdiff_t>(i), Member{std::string(key), std::move(value)});
    return it->value;
}

// A missing key is inserted with a default Value, so even reading through this overload can grow
// the object.
Value& Object::operator[](std::string_view key) {
    if (Value* v = find(key)) return *v;
    return set(key, Value());
}

bool Object::erase(std::string_view key) {
    std::size_t i = lower_bound(key);
    if (i < members_.size() && members_[i].key == key) {
        members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

bool Object::operator==(const Object& other) const { return members_ == other.members_; }

std::optional<bool> Value::get_bool() const {
    if (auto* b = std::get_if<bool>(&data_)) return *b;
    return std::nullopt;
}

std::optional<std::uint64_t> Value::get_u64() const {
    if (auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
    return std::nullopt;
}

std::optional<std::int64_t> Value::get_i64() const {
    if (auto* u = std::get_if<std::uint64_t>(&data_)) {
        // An unsigned value fits up to 9223372036854775807; one more gives nothing instead of
        // wrapping to a negative number.
        if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
        return std::nullopt;
    }
    if (auto* i = std::get_if<std::int64_t>(&data_)) return *i;
    return std::nullopt;
}

std::optional<double> Value::get_f64() const {
    switch (kind()) {
        case Kind::U64: return static_cast<double>(as_u64());
        case Kind::I64: return static_cast<double>(as_i64());
        case Kind::F64: return as_f64();
        default: return std::nullopt;
    }
}

const std::string* Value::get_string() const { return std::get_if<std::string>(&data_); }
const Array* Value::get_array() const { return std::get_if<Array>(&data_); }
const Object* Value::get_object() const { return std::get_if<Object>(&data_); }
Array* Value::get_array() { return std::get_if<Array>(&data_); }
Object* Value::get_object() { return std::get_if<Object>(&data_); }

// One shared value that lives until the program ends, so the const operator[] overloads can return
// a reference on a miss and lookups can be chained.
const Value& Value::null_value() {
    static const Value null;
    return null;
}

const Value& Value::operator[](std::string_view key) const {
    const Value* v = find(key);
    return v ? *v : null_value();
}

const Value& Value::operator[](std::size_t index) const {
    if (auto* a = get_array(); a && index < a->size()) return (*a)[index];
    return null_value();
}

const Value* Value::find(std::string_view key) const {
    if (auto* o = get_object()) return o->find(key);
    return nullptr;
}

std::size_t Value::size() const {
    if (auto* a = get_array()) return a->size();
    if (auto* o = get_object()) return o->size();
    return 0;
}

Value& Value::set(std::string_view key, Value value) {
    if (is_null()) data_ = Object();
    // std::get throws std::bad_variant_access when the value is neither null nor an object.
    return std::get<Object>(data_).set(key, std::move(value));
}

Value& Value::push_back(Value value) {
    if (is_null()) data_ = Array();
    auto& a = std::get<Array>(data_);
    a.push_back(std::move(value));
    return a.back();
}

// Variants are equal only when they hold the same alternative, so an unsigned 1 differs from a
// double 1.0.
bool Value::operator==(const Value& other) const { return data_ == other.data_; }

}  // namespace lumavant::json
