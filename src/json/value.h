#pragma once
// json::Value: the one in-memory JSON value of the program (event payloads, untyped record members,
// command arguments and replies).
//
// A number keeps its class: an unsigned 64-bit integer (U64), a negative signed 64-bit integer (I64)
// or a 64-bit float (F64). A signed integer that is not negative is held as U64, so that 5 read from
// text and Value(5) built in code are the same value.
//
// An object keeps its members sorted by key in UTF-8 byte order and holds each key once; written as
// text it lists its members in that order.
//
//   json::Value v = json::Value::object({{"name", "Strip"}, {"count", 3}});
//   v.set("tags", json::Value::array({"a", "b"}));
//   v["count"].get_u64();          // std::optional<uint64_t>{3}
//   v["missing"].is_null();        // true: absent members read as null
//   json::to_compact(v);           // {"count":3,"name":"Strip","tags":["a","b"]}   (writer.h)
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lumavant::json {

class Value;
class Content;
class Reader;
struct Member;

using Array = std::vector<Value>;

// Members sorted by key (byte order), each key once.
class Object {
public:
    using const_iterator = std::vector<Member>::const_iterator;

    Object() = default;
    Object(std::initializer_list<std::pair<std::string_view, Value>> members);
    // Takes members in any order; of a key given twice the later member wins.
    static Object from_members(std::vector<Member> members);

    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    const std::vector<Member>& members() const { return members_; }

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Inserts or replaces; gives the stored value.
    Value& set(std::string_view key, Value value);
    // The member's value, inserted as null when absent.
    Value& operator[](std::string_view key);
    bool erase(std::string_view key);

    bool operator==(const Object& other) const;

private:
    friend class Content;
    friend class Reader;
    std::size_t lower_bound(std::string_view key) const;

    std::vector<Member> members_;
};

class Value {
public:
    enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

    Value() noexcept;
    Value(std::nullptr_t) noexcept;
    Value(bool b) noexcept;
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Value(I n) noexcept;
    template <std::floating_point F>
    Value(F f) noexcept;
    Value(const char* s);
    Value(std::string_view s);
    Value(std::string s) noexcept;
    Value(json::Array a) noexcept;
    Value(json::Object o) noexcept;

    static Value array(std::initializer_list<Value> items = {});
    static Value object(std::initializer_list<std::pair<std::string_view, Value>> members = {});

    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_number() const noexcept { return kind() == Kind::U64 || kind() == Kind::I64 || kind() == Kind::F64; }
    bool is_integer() const noexcept { return kind() == Kind::U64 || kind() == Kind::I64; }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return kind() == Kind::Array; }
    bool is_object() const noexcept { return kind() == Kind::Object; }

    // Checked reads: empty when the value is of another kind.
    std::optional<bool> get_bool() const;
    std::optional<std::uint64_t> get_u64() const;  // a non-negative integer
    std::optional<std::int64_t> get_i64() const;   // an integer within the signed range
    std::optional<double> get_f64() const;         // any number, integers converted
    const std::string* get_string() const;
    const json::Array* get_array() const;
    const json::Object* get_object() const;
    json::Array* get_array();
    json::Object* get_object();

    // Unchecked reads: the value must be of that kind.
    bool as_bool() const;
    std::uint64_t as_u64() const;
    std::int64_t as_i64() const;
    double as_f64() const;
    const std::string& as_string() const;
    const json::Array& as_array() const;
    const json::Object& as_object() const;
    json::Array& as_array();
    json::Object& as_object();

    // Lookups that never fail: a missing member, an index out of range or a value of another kind
    // give a null value.
    const Value& operator[](std::string_view key) const;
    const Value& operator[](std::size_t index) const;
    const Value* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::size_t size() const;  // members of an object, elements of an array, else 0

    // Builders. A null value becomes an empty object (set) or array (push_back) first.
    Value& set(std::string_view key, Value value);
    Value& push_back(Value value);

    bool operator==(const Value& other) const;

    static const Value& null_value();

private:
    friend class Content;
    friend class Reader;
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, json::Array,
                 json::Object>
        data_;
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member& other) const = default;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }

// Defined here, where Member is complete: the variant's special members need it.
inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool b) noexcept : data_(b) {}
template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
inline Value::Value(I n) noexcept {
    if constexpr (std::is_signed_v<I>) {
        if (n < 0) {
            data_ = static_cast<std::int64_t>(n);
        } else {
            data_ = static_cast<std::uint64_t>(n);
        }
    } else {
        data_ = static_cast<std::uint64_t>(n);
    }
}
template <std::floating_point F>
inline Value::Value(F f) noexcept : data_(static_cast<double>(f)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(std::string s) noexcept : data_(std::move(s)) {}
inline Value::Value(json::Array a) noexcept : data_(std::move(a)) {}
inline Value::Value(json::Object o) noexcept : data_(std::move(o)) {}

inline Value Value::array(std::initializer_list<Value> items) { return Value(json::Array(items)); }
inline Value Value::object(std::initializer_list<std::pair<std::string_view, Value>> members) {
    return Value(json::Object(members));
}

inline bool Value::as_bool() const { return std::get<bool>(data_); }
inline std::uint64_t Value::as_u64() const { return std::get<std::uint64_t>(data_); }
inline std::int64_t Value::as_i64() const { return std::get<std::int64_t>(data_); }
inline double Value::as_f64() const { return std::get<double>(data_); }
inline const std::string& Value::as_string() const { return std::get<std::string>(data_); }
inline const json::Array& Value::as_array() const { return std::get<json::Array>(data_); }
inline const json::Object& Value::as_object() const { return std::get<json::Object>(data_); }
inline json::Array& Value::as_array() { return std::get<json::Array>(data_); }
inline json::Object& Value::as_object() { return std::get<json::Object>(data_); }

}  // namespace lumavant::json
