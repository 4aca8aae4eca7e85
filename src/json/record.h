#pragma once
// Record tables: one declarative table per record drives its object form, its array form, both
// writers and its Value. Enum tables do the same for enumerations without data.
//
// Example. In the record's header, after the model namespace is closed:
//
//   namespace lumavant::model {
//   enum class LedType { RGB, RGBW, RGBCCT, CCT };
//   struct Fixture {
//       std::string id;
//       std::string name;
//       LedType led_type = LedType::RGB;
//       std::uint64_t led_count = 0;                      // a count: width "usize"
//       bool matrix_serpentin = true;
//       std::optional<std::string> group;                  // "X or null"
//       std::optional<ExportKonfiguration> export_konfiguration;   // "X or null", default null
//       std::vector<std::uint8_t> color_order;
//   };
//   }  // namespace lumavant::model
//   LUMAVANT_JSON_ENUM(lumavant::model::LedType);
//   LUMAVANT_JSON_RECORD(lumavant::model::Fixture);
//
// In its .cpp:
//
//   LUMAVANT_JSON_ENUM(lumavant::model::LedType) {
//       using enum lumavant::model::LedType;
//       static const json::EnumTable<model::LedType> table{
//           {RGB, "RGB"}, {RGBW, "RGBW"}, {RGBCCT, "RGBCCT"}, {CCT, "CCT"}};
//       return table;
//   }
//
//   LUMAVANT_JSON_RECORD(lumavant::model::Fixture) {
//       using model::Fixture;
//       static const json::RecordTable<Fixture> table("Fixture",
//           json::required("id", &Fixture::id),
//           json::required("name", &Fixture::name),
//           json::required("led_type", &Fixture::led_type),
//           json::required("led_count", &Fixture::led_count).as(json::usize),
//           json::defaulted("matrix_serpentin", &Fixture::matrix_serpentin, true),
//           json::or_null("group", &Fixture::group),              // missing -> null; array form needs it
//           json::optional("export_konfiguration", &Fixture::export_konfiguration)
//               .alias("export_config"),                          // second accepted key, never written
//           json::defaulted("color_order", &Fixture::color_order));  // default: empty list
//       return table;
//   }
//
// Then, anywhere:
//
//   json::Result<model::Fixture> f = json::parse<model::Fixture>(text);   // whole text
//   auto list = json::read<std::vector<model::Fixture>>(reader);          // at the reader's position
//   auto g = json::from_value<model::Fixture>(args["fixture"]);           // from a Value (no position)
//   std::string a = json::to_compact(fixture);     // members in declaration order
//   std::string b = json::to_pretty(fixture);      // two-space indent, no final line feed
//   json::Value v = json::to_value(fixture);       // members sorted by key
//   json::write_value_form(writer, fixture);       // the text of that Value, without building it
//   json::write(writer, fixture);                  // into a Writer of either style
//
// Presence kinds (what a member does when its key is missing from an object, and in the array form):
//   required(key, &R::m)            missing: "missing field `key`" (first missing in declaration order);
//                                   the array must hold it ("invalid length {n}, expected struct R with
//                                   {m} elements")
//   defaulted(key, &R::m [, value]) missing: the value (or a value-initialised member: 0, false, empty
//                                   list/map, null, a record's own member initialisers); may be left off
//                                   the end of the array
//   or_null(key, &R::m)             m is std::optional: missing from an object -> null; the array must
//                                   hold it (null allowed)
//   optional(key, &R::m)            m is std::optional: missing -> null; may be left off the array's end
// Member options (chained):
//   .alias("old_key")               a second key for the same member; errors name the first key
//   .as(codec)                      another codec, e.g. json::usize (applies inside optional / vector)
//   .never_written()                read and held, never written (nor put into the Value)
//   .omit_when_none()               left out by the writers and the Value while it is null
//
// Reading rules: keys are matched exactly (after unescaping); unknown keys are skipped with their value
// (which must still be valid JSON); a member given twice (also under its alias, also when the first was
// null) fails with "duplicate field `key`"; any value other than an object or array fails with
// "invalid type: {found}, expected struct R"; the array form with too many elements fails with
// "trailing characters" (tree mode: the invalid-length error). The first error ends the read, and
// json::read/parse/from_value give no part of the record.
//
// Enumerations without data read from the variant name as a string or from {"Name": null}; an unknown
// name fails with "unknown variant `x`, expected ..." and any value that is neither a string nor an
// object with "expected value". They are written as the name.
//
// Enumerations with data (a one-member object {"Error": "text"}) use Reader::begin_variant:
//
//   json::Status json::Codec<model::DeviceStatus>::read(json::Reader& r, model::DeviceStatus& out) {
//       static const json::VariantNames names{"Connected", "Disconnected", "Error"};
//       auto head = r.begin_variant(names);
//       if (!head) return util::err(head.error());
//       if (head->index == 2) {
//           if (!head->payload) return r.invalid_type("unit variant", "newtype variant");
//           out.kind = model::DeviceStatus::Kind::Error;
//           if (auto s = r.read_string(out.message); !s) return s;
//       } else {
//           out.kind = head->index == 0 ? ... : ...;
//           if (head->payload) { if (auto s = r.read_null(); !s) return s; }
//       }
//       return head->payload ? r.end_variant() : json::Status{};
//   }
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/fs.h"

// Declares (in a header) or defines (in a .cpp, followed by the body) the table of a record or an
// enumeration. Use at global scope with the type's full name.
#define LUMAVANT_JSON_RECORD(Type) \
    template <>                    \
    const ::lumavant::json::RecordTable<Type>& ::lumavant::json::record_table<Type>()
#define LUMAVANT_JSON_ENUM(Type) \
    template <>                  \
    const ::lumavant::json::EnumTable<Type>& ::lumavant::json::enum_table<Type>()

namespace lumavant::json {

namespace detail {

enum class Presence : std::uint8_t { Required, Defaulted, OrNull };

struct MemberOps {
    virtual ~MemberOps() = default;
    virtual Status read(Reader& r, void* record) const = 0;
    virtual void write(Writer& w, const void* record) const = 0;
    virtual Value to_value(const void* record) const = 0;
    virtual void write_value_form(Writer& w, const void* record) const = 0;
    virtual void set_default(void* record) const = 0;
    virtual bool is_none(const void* record) const = 0;
};

struct MemberEntry {
    std::string key;
    std::string key_text;      // the key as the writers put it (member_key_text, set by RecordCore)
    bool finds_itself = true;  // no earlier member has this key as its key or alias (set by RecordCore)
    bool expected_in_order = false;  // finds itself, and its key reads as it stands (is_plain_key)
    std::string alias;         // empty: none
    Presence presence = Presence::Required;
    bool written = true;
    bool omit_when_none = false;
    std::unique_ptr<const MemberOps> ops;
};

// The table engine, independent of the record type.
class RecordCore {
public:
    RecordCore(std::string_view name, std::vector<MemberEntry> members);
    const std::string& name() const { return name_; }
    Status read(Reader& r, void* record) const;
    void write(Writer& w, const void* record) const;
    Value to_value(const void* record) const;
    // The text of to_value, written without building it.
    void write_value_form(Writer& w, const void* record) const;

private:
    // The member of `key` (a member key or an alias), else members_.size(); `guess` is tried first.
    std::size_t find(std::string_view key, std::size_t guess) const;
    Status read_object(Reader& r, void* record) const;
    Status read_array(Reader& r, void* record) const;

    std::string name_;
    std::string what_;         // "struct Name"
    std::string what_length_;  // "struct Name with N elements"
    std::vector<MemberEntry> members_;
    // Every member key and alias with its member, sorted by length and then by bytes.
    struct KeyIndex {
        std::string key;
        std::size_t member;
    };
    std::vector<KeyIndex> by_key_;
    // The written members in their Value's order: by key, a key given twice kept in declaration order.
    std::vector<std::size_t> value_order_;
};

// The size of the text last written for T in one style, for reserved_text.
template <class T, Style S>
std::size_t& last_text_size() {
    thread_local std::size_t size = 0;
    return size;
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The codec for a member of type T when the table names codec C: C itself, or C applied inside an
// optional or a list.
template <class T, class C>
auto resolve_codec() {
    using V = typename C::value_type;
    if constexpr (std::is_same_v<T, V>) {
        return C{};
    } else if constexpr (is_optional<T>::value && std::is_same_v<typename T::value_type, V>) {
        return codec::OptionalOf<C, V>{};
    } else if constexpr (is_vector<T>::value && std::is_same_v<typename T::value_type, V>) {
        return codec::ListOf<C, V>{};
    } else {
        static_assert(std::is_same_v<T, V>, "this codec does not fit the member's type");
        return C{};
    }
}

template <class R, class T, class C>
class MemberOpsFor final : public MemberOps {
public:
    MemberOpsFor(T R::*member, std::optional<T> fallback) : member_(member), fallback_(std::move(fallback)) {}
    Status read(Reader& r, void* record) const override { return C::read(r, static_cast<R*>(record)->*member_); }
    void write(Writer& w, const void* record) const override { C::write(w, static_cast<const R*>(record)->*member_); }
    Value to_value(const void* record) const override { return C::to_value(static_cast<const R*>(record)->*member_); }
    void write_value_form(Writer& w, const void* record) const override {
        codec::write_value_form<C>(w, static_cast<const R*>(record)->*member_);
    }
    void set_default(void* record) const override {
        if (fallback_) {
            static_cast<R*>(record)->*member_ = *fallback_;
        } else {
            static_cast<R*>(record)->*member_ = T{};
        }
    }
    bool is_none(const void* record) const override {
        if constexpr (is_optional<T>::value) {
            return !(static_cast<const R*>(record)->*member_).has_value();
        } else {
            return false;
        }
    }

private:
    T R::*member_;
    std::optional<T> fallback_;
};

}  // namespace detail

// One member of a table, as made by required / defaulted / or_null / optional.
template <class R, class T, class C = Codec<T>>
class MemberDecl {
public:
    using record_type = R;

    MemberDecl(std::string_view key, T R::*member, detail::Presence presence, std::optional<T> fallback)
        : key_(key), member_(member), presence_(presence), fallback_(std::move(fallback)) {}

    MemberDecl&& alias(std::string_view key) && {
        alias_ = key;
        return std::move(*this);
    }
    MemberDecl&& never_written() && {
        written_ = false;
        return std::move(*this);
    }
    MemberDecl&& omit_when_none() && {
        omit_when_none_ = true;
        return std::move(*this);
    }
    template <class C2>
        requires is_codec_v<C2>
    auto as(C2) && {
        using Resolved = decltype(detail::resolve_codec<T, C2>());
        MemberDecl<R, T, Resolved> decl(key_, member_, presence_, std::move(fallback_));
        decl.copy_options(alias_, written_, omit_when_none_);
        return decl;
    }

    detail::MemberEntry entry() && {
        detail::MemberEntry e;
        e.key = std::string(key_);
        e.alias = std::string(alias_);
        e.presence = presence_;
        e.written = written_;
        e.omit_when_none = omit_when_none_;
        e.ops = std::make_unique<detail::MemberOpsFor<R, T, C>>(member_, std::move(fallback_));
        return e;
    }

    void copy_options(std::string_view alias, bool written, bool omit) {
        alias_ = alias;
        written_ = written;
        omit_when_none_ = omit;
    }

private:
    std::string_view key_;
    std::string_view alias_;
    T R::*member_;
    detail::Presence presence_;
    std::optional<T> fallback_;
    bool written_ = true;
    bool omit_when_none_ = false;
};

template <class R, class T>
MemberDecl<R, T> required(std::string_view key, T R::*member) {
    return MemberDecl<R, T>(key, member, detail::Presence::Required, std::nullopt);
}

template <class R, class T>
MemberDecl<R, T> defaulted(std::string_view key, T R::*member) {
    return MemberDecl<R, T>(key, member, detail::Presence::Defaulted, std::nullopt);
}

template <class R, class T, class V>
MemberDecl<R, T> defaulted(std::string_view key, T R::*member, V&& fallback) {
    return MemberDecl<R, T>(key, member, detail::Presence::Defaulted, T(std::forward<V>(fallback)));
}

template <class R, class T>
MemberDecl<R, std::optional<T>> or_null(std::string_view key, std::optional<T> R::*member) {
    return MemberDecl<R, std::optional<T>>(key, member, detail::Presence::OrNull, std::nullopt);
}

template <class R, class T>
MemberDecl<R, std::optional<T>> optional(std::string_view key, std::optional<T> R::*member) {
    return MemberDecl<R, std::optional<T>>(key, member, detail::Presence::Defaulted, std::nullopt);
}

template <class R>
class RecordTable {
public:
    // `name` is the record's name in the error texts ("struct {name}", "struct {name} with N elements").
    template <class... Members>
    explicit RecordTable(std::string_view name, Members&&... members)
        : core_(name, entries(std::forward<Members>(members)...)) {}

    const std::string& name() const { return core_.name(); }
    // Reads into `out`; on failure `out` is partly overwritten (json::read gives a fresh record).
    Status read(Reader& r, R& out) const { return core_.read(r, &out); }
    void write(Writer& w, const R& v) const { core_.write(w, &v); }
    Value to_value(const R& v) const { return core_.to_value(&v); }
    void write_value_form(Writer& w, const R& v) const { core_.write_value_form(w, &v); }

private:
    template <class... Members>
    static std::vector<detail::MemberEntry> entries(Members&&... members) {
        static_assert((std::is_same_v<typename std::decay_t<Members>::record_type, R> && ...),
                      "every member must belong to this record");
        std::vector<detail::MemberEntry> out;
        out.reserve(sizeof...(Members));
        (out.push_back(std::move(members).entry()), ...);
        return out;
    }

    detail::RecordCore core_;
};

template <class E>
class EnumTable {
public:
    EnumTable(std::initializer_list<std::pair<E, std::string_view>> variants)
        : values_(make_values(variants)), names_(make_names(variants)) {}

    const VariantNames& names() const { return names_; }
    std::string_view name_of(E value) const {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (values_[i] == value) return names_[i];
        }
        return {};
    }
    std::optional<E> from_name(std::string_view name) const {
        auto i = names_.find(name);
        if (!i) return std::nullopt;
        return values_[*i];
    }

    Status read(Reader& r, E& out) const {
        auto head = r.begin_variant(names_);
        if (!head) return util::err(head.error());
        out = values_[head->index];
        if (!head->payload) return {};
        if (auto s = r.read_null("unit"); !s) return s;
        return r.end_variant();
    }
    void write(Writer& w, E value) const {
        auto name = name_of(value);
        if (name.empty()) {
            w.null();
        } else {
            w.string(name);
        }
    }
    Value to_value(E value) const {
        auto name = name_of(value);
        return name.empty() ? Value() : Value(name);
    }

private:
    static std::vector<E> make_values(std::initializer_list<std::pair<E, std::string_view>> variants) {
        std::vector<E> v;
        for (const auto& p : variants) v.push_back(p.first);
        return v;
    }
    static VariantNames make_names(std::initializer_list<std::pair<E, std::string_view>> variants);

    std::vector<E> values_;
    VariantNames names_;
};

namespace detail {
VariantNames variant_names(const std::vector<std::string_view>& names);
}

template <class E>
VariantNames EnumTable<E>::make_names(std::initializer_list<std::pair<E, std::string_view>> variants) {
    std::vector<std::string_view> names;
    for (const auto& p : variants) names.push_back(p.second);
    return detail::variant_names(names);
}

// Records and enumerations: through their tables.
template <class T, class Enable>
struct Codec : codec::Tag {
    using value_type = T;
    static Status read(Reader& r, T& out) {
        if constexpr (std::is_enum_v<T>) {
            return enum_table<T>().read(r, out);
        } else {
            return record_table<T>().read(r, out);
        }
    }
    static void write(Writer& w, const T& v) {
        if constexpr (std::is_enum_v<T>) {
            enum_table<T>().write(w, v);
        } else {
            record_table<T>().write(w, v);
        }
    }
    static Value to_value(const T& v) {
        if constexpr (std::is_enum_v<T>) {
            return enum_table<T>().to_value(v);
        } else {
            return record_table<T>().to_value(v);
        }
    }
    static void write_value_form(Writer& w, const T& v) {
        if constexpr (std::is_enum_v<T>) {
            enum_table<T>().write(w, v);  // its Value is the name as a string, or null
        } else {
            record_table<T>().write_value_form(w, v);
        }
    }
};

// One value of T at the reader's position; gives the whole value or the first error.
template <class T, class C = Codec<T>>
Result<T> read(Reader& r) {
    T out{};
    if (auto s = C::read(r, out); !s) return util::err(s.error());
    return out;
}

// A whole text holding one value of T and nothing but white space after it.
template <class T, class C = Codec<T>>
Result<T> parse(std::string_view text) {
    Reader r(text);
    T out{};
    if (auto s = C::read(r, out); !s) return util::err(s.error());
    if (auto s = r.finish(); !s) return util::err(s.error());
    return out;
}

// A whole file holding one value of T, read as `parse` reads a text, for callers that keep nothing of
// the text: the file's pages go back while they are read (Reader::hand_back_passed_pages), so the
// largest memory of the read is the file or the value, not both. A file that cannot be read fails
// with util::PageText's error (read_text_file's texts).
template <class T, class C = Codec<T>>
Result<T> parse_file(const std::filesystem::path& path, std::size_t max_bytes = util::kMaxFileBytes) {
    auto pages = util::PageText::read(path, max_bytes);
    if (!pages) return util::err(pages.error());
    Reader r(pages->text());
    r.hand_back_passed_pages(*pages);
    T out{};
    if (auto s = C::read(r, out); !s) return util::err(s.error());
    if (auto s = r.finish(); !s) return util::err(s.error());
    return out;
}

// A value of T from an in-memory Value (command arguments); errors carry no position.
template <class T, class C = Codec<T>>
Result<T> from_value(const Value& v) {
    Reader r = Reader::over(v);
    T out{};
    if (auto s = C::read(r, out); !s) return util::err(s.error());
    return out;
}

// Text into a Value: objects sorted by key, a later duplicate key wins.
Result<Value> parse_value(std::string_view text);

template <class T, class C = Codec<T>>
void write(Writer& w, const T& v) {
    C::write(w, v);
}

template <class T, class C = Codec<T>>
std::string to_compact(const T& v) {
    return reserved_text(detail::last_text_size<T, Style::Compact>(), Style::Compact,
                         [&](Writer& w) { C::write(w, v); });
}

template <class T, class C = Codec<T>>
std::string to_pretty(const T& v) {
    return reserved_text(detail::last_text_size<T, Style::Indented>(), Style::Indented,
                         [&](Writer& w) { C::write(w, v); });
}

template <class T, class C = Codec<T>>
Value to_value(const T& v) {
    return C::to_value(v);
}

// The text of to_value(v) as `w` writes it (members sorted by key), without building the Value.
template <class T, class C = Codec<T>>
void write_value_form(Writer& w, const T& v) {
    codec::write_value_form<C>(w, v);
}

}  // namespace lumavant::json
