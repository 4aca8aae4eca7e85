// libFuzzer target for the JSON reader: any input must give a value or an error text, never a crash,
// a hang or a stack overflow, and whatever reads must write and read back to the same thing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/json.h"

namespace fuzz {

enum class Mode { Off, On, Auto };

struct Leaf {
    std::string name;
    std::uint16_t port = 0;
    float gain = 1.0f;
    bool operator==(const Leaf&) const = default;
};

// Equality is memberwise, so a new member joins the round-trip comparison by itself. It also needs
// a row in the record table below: without one the text never sets it, both sides keep the
// default, and the comparison proves nothing about it.
struct Tree {
    std::string id;
    Mode mode = Mode::Off;
    std::uint64_t count = 0;
    std::optional<double> bpm;
    std::vector<Leaf> leaves;
    std::optional<Leaf> extra;
    std::unordered_map<std::string, std::int32_t> map;
    std::pair<double, double> point{0, 0};
    lumavant::json::Value untyped;
    std::vector<std::uint8_t> order;
    bool operator==(const Tree&) const = default;
};

}  // namespace fuzz

LUMAVANT_JSON_ENUM(fuzz::Mode) {
    using enum fuzz::Mode;
    // A function-local static is built on the first call and reused by later ones, so fuzzing many
    // inputs does not rebuild it.
    static const lumavant::json::EnumTable<fuzz::Mode> table{{Off, "Off"}, {On, "On"}, {Auto, "Auto"}};
    return table;
}

LUMAVANT_JSON_RECORD(fuzz::Leaf) {
    using fuzz::Leaf;
    namespace json = lumavant::json;
    // The default for gain repeats the member's initializer, so a Leaf read without that key has
    // the same gain as one made in C++.
    static const json::RecordTable<Leaf> table("Leaf",
        json::required("name", &Leaf::name),
        json::required("port", &Leaf::port),
        json::defaulted("gain", &Leaf::gain, 1.0f));
    return table;
}

LUMAVANT_JSON_RECORD(fuzz::Tree) {
    using fuzz::Tree;
    namespace json = lumavant::json;
    // The two std::optional members take different policies, or_null for bpm and optional for
    // extra, so both ways of treating an empty optional are run.
    static const json::RecordTable<Tree> table("Tree",
        json::required("id", &Tree::id),
        json::required("mode", &Tree::mode),
        json::required("count", &Tree::count).as(json::usize),
        json::or_null("bpm", &Tree::bpm),
        json::defaulted("leaves", &Tree::leaves).alias("blaetter"),
        json::optional("extra", &Tree::extra),
        json::defaulted("map", &Tree::map),
        json::defaulted("point", &Tree::point),
        json::defaulted("untyped", &Tree::untyped),
        json::defaulted("order", &Tree::order));
    return table;
}

namespace {

using namespace lumavant;

// Traps instead of using assert, so the checks stay active in builds with NDEBUG and a broken rule
// stops the process on the input that caused it.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool ends_with_position(const std::string& e) { return e.find(" at line ") != std::string::npos; }

void values(std::string_view text) {
    auto v = json::parse_value(text);
    if (!v) {
        check(ends_with_position(v.error()));
        return;
    }
    // The texts come from the parsed value and not from the input, whose spacing may differ from
    // what the writer gives.
    const std::string compact = json::to_compact(*v);
    const std::string pretty = json::to_pretty(*v);
    auto a = json::parse_value(compact);
    auto b = json::parse_value(pretty);
    check(a && b);
    check(*a == *v && *b == *v);
    // Comparing values alone could miss a change in the text: doubles, for one, compare equal for
    // 0.0 and -0.0. Writing the reread value must therefore give the same characters again.
    check(json::to_compact(*a) == compact);
    check(json::to_pretty(*b) == pretty);
    // Tree mode over the value reads the same value back.
    auto c = json::from_value<json::Value>(*v);
    check(c && *c == *v);
}

void records(std::string_view text) {
    auto t = json::parse<fuzz::Tree>(text);
    if (t) {
        // Written as text or as a Value, a record reads back equal (map members may come in another
        // order, so records are compared, not texts).
        const std::string pretty = json::to_pretty(*t);
        auto back = json::parse<fuzz::Tree>(pretty);
        check(back.has_value());
        // The check before this has already trapped on a failed read, so the condition only guards
        // the dereference.
        if (back) check(*back == *t);
        auto from_value = json::from_value<fuzz::Tree>(json::to_value(*t));
        check(from_value.has_value());
        check(*from_value == *t);
    } else {
        check(ends_with_position(t.error()));
    }
    // Runs the same record reader as elements of a top-level array. An error is as acceptable as a
    // list here, so the result is dropped and only a crash, a hang or a sanitizer report counts.
    auto list = json::parse<std::vector<fuzz::Tree>>(text);
    (void)list;
}

// Reads the input once into a Content, then replays that buffer as a record and as an untyped
// value. Input that cannot be buffered ends the function without a check.
void buffered(std::string_view text) {
    json::Reader r(text);
    json::Content c;
    if (!r.read_content(c)) return;
    json::Reader sub = r.reader_for(c);
    auto t = json::read<fuzz::Tree>(sub);
    (void)t;
    // The record read may have stopped partway, so the second pass gets its own reader over the
    // same content.
    json::Reader sub2 = r.reader_for(c);
    json::Value v;
    // A record may be refused for its shape, but whatever could be buffered must read as an
    // untyped value.
    check(static_cast<bool>(sub2.read_value(v)));
    json::Reader skip(text);
    // Skipping has to accept what buffering accepted, so it starts again from the original text.
    check(static_cast<bool>(skip.skip()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The length is passed explicitly, so zero bytes inside the input stay part of the text. The
    // three functions only view this string, which lives until they have returned.
    const std::string text(reinterpret_cast<const char*>(data), size);
    values(text);
    records(text);
    buffered(text);
    return 0;
}
