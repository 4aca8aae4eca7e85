#pragma once
// json::Codec<T>: how one C++ type is read (Reader), written (Writer) and turned into a Value.
//
// Built in:
//   bool                           true / false                        expected "a boolean"
//   std::string                    a string, escapes decoded           expected "a string"
//   uint8_t .. uint64_t, int8_t .. int64_t
//                                  an integer without fraction or exponent within the width;
//                                  width names "u8" "u16" "u32" "u64" "i8" "i16" "i32" "i64"
//   json::usize (a codec object)   uint64_t named "usize" (count members):  .as(json::usize)
//   float / double                 any number; float in 32-bit precision ("f32" / "f64")
//   std::optional<T>               null, or a T ("X or null")
//   std::vector<T>                 an array                             expected "a sequence"
//   std::unordered_map<std::string, T>
//                                  an object, a later duplicate key wins; written in the map's
//                                  iteration order                      expected "a map"
//   std::array<T, N>               exactly N elements                   "an array of length N"
//   std::pair<A, B>                two elements                         "a tuple of size 2"
//   json::Value                    any JSON value (untyped members)
//   records and enumerations       through their tables (record.h)
//
// write_value_form<C>(w, v) writes the text that w.value(C::to_value(v)) gives (objects with their
// members sorted by key, floats widened as a Value holds them) without building the Value, for a
// large payload that must keep the bytes of its Value form. A codec that gives no static
// write_value_form of its own is written through its Value.
//
// A type of your own gets a codec by specialising Codec:
//   template <> struct json::Codec<model::ParameterValue> {
//       static json::Status read(json::Reader& r, model::ParameterValue& out);
//       static void write(json::Writer& w, const model::ParameterValue& v);
//       static json::Value to_value(const model::ParameterValue& v);
//   };
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace lumavant::json {

template <class R>
class RecordTable;
template <class E>
class EnumTable;

// One table per record and per enumeration: declared next to the type (the record's header) as an
// explicit specialisation, defined in its .cpp (see record.h).
template <class R>
const RecordTable<R>& record_table();
template <class E>
const EnumTable<E>& enum_table();

// The primary template serves records and enumerations through their tables (defined in record.h).
template <class T, class Enable = void>
struct Codec;

namespace codec {

// Base of every codec object that can be handed to a member's .as(...).
struct Tag {};

template <class C, class T>
void write_value_form(Writer& w, const T& v) {
    if constexpr (requires { C::write_value_form(w, v); }) {
        C::write_value_form(w, v);
    } else {
        w.value(C::to_value(v));
    }
}

template <class Int>
constexpr std::string_view default_width() {
    if constexpr (std::is_signed_v<Int>) {
        if constexpr (sizeof(Int) == 1) return "i8";
        else if constexpr (sizeof(Int) == 2) return "i16";
        else if constexpr (sizeof(Int) == 4) return "i32";
        else return "i64";
    } else {
        if constexpr (sizeof(Int) == 1) return "u8";
        else if constexpr (sizeof(Int) == 2) return "u16";
        else if constexpr (sizeof(Int) == 4) return "u32";
        else return "u64";
    }
}

template <class Int>
struct DefaultWidth {
    static constexpr std::string_view name = default_width<Int>();
};
struct UsizeWidth {
    static constexpr std::string_view name = "usize";
};

template <class Int, class Width = DefaultWidth<Int>>
struct Integer : Tag {
    using value_type = Int;
    static Status read(Reader& r, Int& out) { return r.read_int(out, Width::name); }
    static void write(Writer& w, Int v) {
        if constexpr (std::is_signed_v<Int>) {
            w.i64(static_cast<std::int64_t>(v));
        } else {
            w.u64(static_cast<std::uint64_t>(v));
        }
    }
    static Value to_value(Int v) { return Value(v); }
    static void write_value_form(Writer& w, Int v) { write(w, v); }
};

using Usize = Integer<std::uint64_t, UsizeWidth>;

template <class Inner, class T = typename Inner::value_type>
struct OptionalOf : Tag {
    using value_type = std::optional<T>;
    static Status read(Reader& r, value_type& out) {
        auto null = r.read_null_if_present();
        if (!null) return util::err(null.error());
        if (*null) {
            out.reset();
            return {};
        }
        T v{};
        if (auto s = Inner::read(r, v); !s) return s;
        out = std::move(v);
        return {};
    }
    static void write(Writer& w, const value_type& v) {
        if (v) {
            Inner::write(w, *v);
        } else {
            w.null();
        }
    }
    static Value to_value(const value_type& v) { return v ? Inner::to_value(*v) : Value(); }
    static void write_value_form(Writer& w, const value_type& v) {
        if (v) {
            codec::write_value_form<Inner>(w, *v);
        } else {
            w.null();
        }
    }
};

template <class Inner, class T = typename Inner::value_type>
struct ListOf : Tag {
    using value_type = std::vector<T>;
    // Room taken at the first element, so that a short list costs one allocation rather than one per
    // doubling: eight bytes, four elements, or a single large element.
    static constexpr std::size_t first_capacity = sizeof(T) == 1 ? 8 : sizeof(T) <= 1024 ? 4 : 1;
    static Status read(Reader& r, value_type& out) {
        if (auto s = r.begin_array("a sequence"); !s) return s;
        out.clear();
        for (;;) {
            auto more = r.next_element();
            if (!more) return util::err(more.error());
            if (!*more) return {};
            if (out.capacity() == 0) out.reserve(first_capacity);
            out.emplace_back();
            if (auto s = Inner::read(r, out.back()); !s) return s;
        }
    }
    static void write(Writer& w, const value_type& v) {
        w.begin_array();
        for (const auto& e : v) Inner::write(w, e);
        w.end_array();
    }
    static Value to_value(const value_type& v) {
        json::Array a;
        a.reserve(v.size());
        for (const auto& e : v) a.push_back(Inner::to_value(e));
        return Value(std::move(a));
    }
    static void write_value_form(Writer& w, const value_type& v) {
        w.begin_array();
        for (const auto& e : v) codec::write_value_form<Inner>(w, e);
        w.end_array();
    }
};

template <class Inner, class T = typename Inner::value_type>
struct MapOf : Tag {
    using value_type = std::unordered_map<std::string, T>;
    static Status read(Reader& r, value_type& out) {
        if (auto s = r.begin_object("a map"); !s) return s;
        out.clear();
        std::string_view key;
        for (;;) {
            auto more = r.next_key(key);
            if (!more) return util::err(more.error());
            if (!*more) return {};
            T v{};
            std::string k(key);
            if (auto s = Inner::read(r, v); !s) return s;
            out.insert_or_assign(std::move(k), std::move(v));
        }
    }
    static void write(Writer& w, const value_type& v) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            Inner::write(w, e);
        }
        w.end_object();
    }
    static Value to_value(const value_type& v) {
        std::vector<Member> members;
        members.reserve(v.size());
        for (const auto& [k, e] : v) members.push_back(Member{k, Inner::to_value(e)});
        return Value(Object::from_members(std::move(members)));
    }
    // A map holds each key once, so sorting its entries gives the Value's order.
    static void write_value_form(Writer& w, const value_type& v) {
        std::vector<const typename value_type::value_type*> sorted;
        sorted.reserve(v.size());
        for (const auto& entry : v) sorted.push_back(&entry);
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto* a, const auto* b) { return std::string_view(a->first) < std::string_view(b->first); });
        w.begin_object();
        for (const auto* entry : sorted) {
            w.key(entry->first);
            codec::write_value_form<Inner>(w, entry->second);
        }
        w.end_object();
    }
};

std::string array_length_text(std::size_t n);  // "an array of length N"

template <class Inner, std::size_t N, class T = typename Inner::value_type>
struct ArrayOf : Tag {
    using value_type = std::array<T, N>;
    static Status read(Reader& r, value_type& out) {
        const std::string what = array_length_text(N);
        if (auto s = r.begin_array(what); !s) return s;
        for (std::size_t i = 0; i < N; ++i) {
            auto more = r.next_element();
            if (!more) return util::err(more.error());
            if (!*more) return r.invalid_length(i, what);
            if (auto s = Inner::read(r, out[i]); !s) return s;
        }
        if constexpr (N == 0) {
            auto more = r.next_element();
            if (!more) return util::err(more.error());
            if (!*more) return {};
        }
        return r.end_array();
    }
    static void write(Writer& w, const value_type& v) {
        w.begin_array();
        for (const auto& e : v) Inner::write(w, e);
        w.end_array();
    }
    static Value to_value(const value_type& v) {
        json::Array a;
        for (const auto& e : v) a.push_back(Inner::to_value(e));
        return Value(std::move(a));
    }
    static void write_value_form(Writer& w, const value_type& v) {
        w.begin_array();
        for (const auto& e : v) codec::write_value_form<Inner>(w, e);
        w.end_array();
    }
};

template <class First, class Second, class A = typename First::value_type, class B = typename Second::value_type>
struct PairOf : Tag {
    using value_type = std::pair<A, B>;
    static Status read(Reader& r, value_type& out) {
        constexpr std::string_view what = "a tuple of size 2";
        if (auto s = r.begin_array(what); !s) return s;
        auto more = r.next_element();
        if (!more) return util::err(more.error());
        if (!*more) return r.invalid_length(0, what);
        if (auto s = First::read(r, out.first); !s) return s;
        more = r.next_element();
        if (!more) return util::err(more.error());
        if (!*more) return r.invalid_length(1, what);
        if (auto s = Second::read(r, out.second); !s) return s;
        return r.end_array();
    }
    static void write(Writer& w, const value_type& v) {
        w.begin_array();
        First::write(w, v.first);
        Second::write(w, v.second);
        w.end_array();
    }
    static Value to_value(const value_type& v) {
        return Value::array({First::to_value(v.first), Second::to_value(v.second)});
    }
    static void write_value_form(Writer& w, const value_type& v) {
        w.begin_array();
        codec::write_value_form<First>(w, v.first);
        codec::write_value_form<Second>(w, v.second);
        w.end_array();
    }
};

}  // namespace codec

// Counts: uint64_t members whose width is named "usize" in the error texts.
inline constexpr codec::Usize usize{};

template <class C>
inline constexpr bool is_codec_v = std::is_base_of_v<codec::Tag, C>;

// The codecs of the built-in types in the table at the top of this file.

template <>
struct Codec<bool> : codec::Tag {
    using value_type = bool;
    static Status read(Reader& r, bool& out) { return r.read_bool(out); }
    static void write(Writer& w, bool v) { w.boolean(v); }
    static Value to_value(bool v) { return Value(v); }
    static void write_value_form(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> : codec::Tag {
    using value_type = std::string;
    static Status read(Reader& r, std::string& out) { return r.read_string(out); }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static Value to_value(const std::string& v) { return Value(v); }
    static void write_value_form(Writer& w, const std::string& v) { w.string(v); }
};

template <class Int>
struct Codec<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool> && !std::is_same_v<Int, char>>>
    : codec::Integer<Int> {};

template <>
struct Codec<double> : codec::Tag {
    using value_type = double;
    static Status read(Reader& r, double& out) { return r.read_f64(out); }
    static void write(Writer& w, double v) { w.f64(v); }
    static Value to_value(double v) { return std::isfinite(v) ? Value(v) : Value(); }
    static void write_value_form(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<float> : codec::Tag {
    using value_type = float;
    static Status read(Reader& r, float& out) { return r.read_f32(out); }
    static void write(Writer& w, float v) { w.f32(v); }
    // Widened to 64 bits: 0.1f becomes 0.10000000149011612 in a Value.
    static Value to_value(float v) { return std::isfinite(v) ? Value(static_cast<double>(v)) : Value(); }
    static void write_value_form(Writer& w, float v) { w.f64(static_cast<double>(v)); }
};

template <>
struct Codec<Value> : codec::Tag {
    using value_type = Value;
    static Status read(Reader& r, Value& out) { return r.read_value(out); }
    static void write(Writer& w, const Value& v) { w.value(v); }
    static Value to_value(const Value& v) { return v; }
    static void write_value_form(Writer& w, const Value& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> : codec::OptionalOf<Codec<T>, T> {};
template <class T>
struct Codec<std::vector<T>> : codec::ListOf<Codec<T>, T> {};
template <class T>
struct Codec<std::unordered_map<std::string, T>> : codec::MapOf<Codec<T>, T> {};
template <class T, std::size_t N>
struct Codec<std::array<T, N>> : codec::ArrayOf<Codec<T>, N, T> {};
template <class A, class B>
struct Codec<std::pair<A, B>> : codec::PairOf<Codec<A>, Codec<B>, A, B> {};

}  // namespace lumavant::json
