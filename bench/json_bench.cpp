// JSON facility throughput on a large project-like document and on a large device list (the
// studio's own Device records): typed read through record tables, and indented and compact writing.
// Reported as MB/s of JSON text (10^6 bytes) on one core.
//
// The device list is read from the file named by LUMAVANT_DEVICE_LIST when set, so that the same
// bytes can be measured beside another program in the same run; otherwise it is built here (2,000
// devices of 8 fixtures, every member present). Compare with `json_bench --benchmark_filter=DeviceList`.
// The device-list figures time the read or write alone: the list or text made is freed after the
// clock stops, as the peer program measures. Each warms up first: the first list or text of a run
// lands on fresh pages, and their faults can cost more than the work itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "json/json.h"
#include "model/device.h"

namespace bench {

// make_project casts d % 3 to this type, so the enumerators must stay numbered from 0 without
// gaps. An enumerator added here also needs its text in the table below.
enum class Protocol { ArtNet, Tpm2, Sacn };
// The cast f % 4 in make_project relies on these four values being 0 to 3, so each LED type turns
// up on a quarter of the strips.
enum class LedType { RGB, RGBW, RGBCCT, CCT };
// make_project leaves the corner of its fixtures at the TopLeft default, so the project document
// holds just that one value.
enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };
enum class Blend { Normal, Additive, Multiply, Screen };
enum class Easing { Linear, EaseIn, EaseOut, EaseInOut };

struct Connection {
    std::string ip;
    std::uint16_t port = 6454;
};

// Plain record whose JSON names are given in its table further down. Where a default stands both
// here and in that table (4000 kelvin, serpentine true), the two are equal; change them together,
// so that a fixture built in code and one read without the member agree.
struct Fixture {
    std::string id, name;
    LedType led_type = LedType::RGB;
    std::uint16_t start_address = 1, universe = 0;
    std::uint64_t led_count = 0, pixel_offset = 0;
    std::vector<std::uint8_t> color_order;
    std::uint16_t kelvin = 4000;
    std::uint64_t width = 0;
    bool serpentine = true, vertical = false;
    Corner start = Corner::TopLeft;
    bool align = false, reverse = false;
};

struct Device {
    std::string id, name;
    Protocol protocol = Protocol::ArtNet;
    Connection connection;
    std::vector<Fixture> fixtures;
    std::uint8_t priority = 100;
};

// The optional members are the ones make_project fills on some or all definitions: description on
// odd ones, group on each, unit on the first. The document thus holds both present and absent
// optionals.
struct ParamDef {
    std::string id, name;
    std::optional<std::string> description, group;
    double def = 0, min = 0, max = 1, step = 0.01;
    std::optional<std::string> unit;
    bool automatable = true;
};

struct Keyframe {
    std::uint64_t time_ms = 0;
    double value = 0;
    Easing easing = Easing::Linear;
    std::optional<std::pair<double, double>> out_tangent;
};

struct Automation {
    std::string parameter_id;
    std::vector<Keyframe> keyframes;
};

// The heaviest record of the project document: in make_project one segment carries 6 parameter
// definitions, 6 parameter values and one automation of 8 keyframes, so 720 segments bring 4,320
// definitions and 5,760 keyframes.
struct Segment {
    std::string id, label, effect_id;
    std::vector<ParamDef> params;
    std::uint64_t start_ms = 0, end_ms = 0;
    std::uint32_t track = 0;
    Blend blend = Blend::Normal;
    double opacity = 1.0;
    // Keyed by the id of a parameter definition. The container promises no iteration order, so
    // nothing may rely on the order in which entries were added.
    std::unordered_map<std::string, double> parameter;
    std::vector<Automation> automations;
    std::string color;
    // No list and an empty list are different states of this member; make_project uses only the
    // absent one and a list of two ids.
    std::optional<std::vector<std::string>> targets;
};

struct Sequence {
    std::string id, label;
    std::uint64_t duration_ms = 0;
    std::optional<double> bpm;
    std::vector<Segment> segments;
    bool loop_active = false;
};

struct Project {
    std::uint32_t format_version = 1;
    std::string name;
    std::vector<Device> devices;
    std::vector<Sequence> sequences;
    std::uint32_t target_fps = 60;
    float gain = 1.0f;
};

}  // namespace bench

using namespace lumavant;

LUMAVANT_JSON_ENUM(bench::Protocol) {
    using enum bench::Protocol;
    // A function-local static is built on the first call and shared by later ones, so a table's
    // construction is paid once and not per value. The other tables here work the same way.
    static const json::EnumTable<bench::Protocol> t{{ArtNet, "ArtNet"}, {Tpm2, "Tpm2"}, {Sacn, "Sacn"}};
    return t;
}
LUMAVANT_JSON_ENUM(bench::LedType) {
    using enum bench::LedType;
    static const json::EnumTable<bench::LedType> t{{RGB, "RGB"}, {RGBW, "RGBW"}, {RGBCCT, "RGBCCT"}, {CCT, "CCT"}};
    return t;
}
LUMAVANT_JSON_ENUM(bench::Corner) {
    using enum bench::Corner;
    // The JSON texts are German while the enumerators are English. The text is what a document
    // holds, so an enumerator can be renamed freely, but a changed text no longer matches existing
    // documents.
    static const json::EnumTable<bench::Corner> t{
        {TopLeft, "ObenLinks"}, {TopRight, "ObenRechts"}, {BottomLeft, "UntenLinks"}, {BottomRight, "UntenRechts"}};
    return t;
}
LUMAVANT_JSON_ENUM(bench::Blend) {
    using enum bench::Blend;
    static const json::EnumTable<bench::Blend> t{{Normal, "Normal"}, {Additive, "Additive"}, {Multiply, "Multiply"}, {Screen, "Screen"}};
    return t;
}
LUMAVANT_JSON_ENUM(bench::Easing) {
    using enum bench::Easing;
    static const json::EnumTable<bench::Easing> t{{Linear, "Linear"}, {EaseIn, "EaseIn"}, {EaseOut, "EaseOut"}, {EaseInOut, "EaseInOut"}};
    return t;
}

LUMAVANT_JSON_RECORD(bench::Connection) {
    using bench::Connection;
    // The table's own name differs from the struct's, here as in several tables below; the member
    // pointers, not the names, tie a JSON member to its field.
    static const json::RecordTable<Connection> t("ConnectionInfo",
        json::required("ip", &Connection::ip), json::required("port", &Connection::port));
    return t;
}

LUMAVANT_JSON_RECORD(bench::Fixture) {
    using bench::Fixture;
    // Members are bound by pointer, so the JSON name may differ from the field: "matrix_breite"
    // fills width and "color_temperature_kelvin" fills kelvin. The two counts and the width are
    // 64-bit fields marked as json::usize.
    static const json::RecordTable<Fixture> t("LedFixture",
        json::required("id", &Fixture::id),
        json::required("name", &Fixture::name),
        json::required("led_type", &Fixture::led_type),
        json::required("start_address", &Fixture::start_address),
        json::required("universe", &Fixture::universe),
        json::required("led_count", &Fixture::led_count).as(json::usize),
        json::defaulted("pixel_offset", &Fixture::pixel_offset).as(json::usize),
        json::defaulted("color_order", &Fixture::color_order),
        json::defaulted("color_temperature_kelvin", &Fixture::kelvin, 4000),
        json::defaulted("matrix_breite", &Fixture::width).as(json::usize),
        json::defaulted("matrix_serpentin", &Fixture::serpentine, true),
        json::defaulted("matrix_vertikal", &Fixture::vertical),
        json::defaulted("matrix_start", &Fixture::start),
        json::defaulted("channel_align", &Fixture::align),
        json::defaulted("reverse", &Fixture::reverse));
    return t;
}

LUMAVANT_JSON_RECORD(bench::Device) {
    using bench::Device;
    // The 100 repeats the initializer of priority in the struct; keep both the same.
    static const json::RecordTable<Device> t("Device",
        json::required("id", &Device::id),
        json::required("name", &Device::name),
        json::required("protocol", &Device::protocol),
        json::required("connection", &Device::connection),
        json::required("fixtures", &Device::fixtures),
        json::defaulted("sacn_priority", &Device::priority, 100));
    return t;
}

LUMAVANT_JSON_RECORD(bench::ParamDef) {
    using bench::ParamDef;
    static const json::RecordTable<ParamDef> t("ParameterDefinition",
        json::required("id", &ParamDef::id),
        json::required("name", &ParamDef::name),
        json::optional("description", &ParamDef::description),
        json::optional("group", &ParamDef::group),
        json::required("default", &ParamDef::def),
        json::required("min", &ParamDef::min),
        json::required("max", &ParamDef::max),
        json::required("step", &ParamDef::step),
        json::optional("unit", &ParamDef::unit),
        json::required("automatable", &ParamDef::automatable));
    return t;
}

LUMAVANT_JSON_RECORD(bench::Keyframe) {
    using bench::Keyframe;
    // Of the eight keyframes in an automation of make_project, those at k = 0, 3 and 6 have a
    // tangent. The other five leave the member out of the text, which makes the records differ in
    // shape.
    static const json::RecordTable<Keyframe> t("Keyframe",
        json::required("time_ms", &Keyframe::time_ms),
        json::required("value", &Keyframe::value),
        json::required("easing", &Keyframe::easing),
        json::optional("out_tangent", &Keyframe::out_tangent).omit_when_none());
    return t;
}

LUMAVANT_JSON_RECORD(bench::Automation) {
    using bench::Automation;
    static const json::RecordTable<Automation> t("ParameterAutomation",
        json::required("parameter_id", &Automation::parameter_id),
        json::required("keyframes", &Automation::keyframes));
    return t;
}

LUMAVANT_JSON_RECORD(bench::Segment) {
    using bench::Segment;
    // effect_id has the second name "effekt_id" as an alias. The remaining names follow the fields
    // except for params, blend and targets, which have longer JSON names.
    static const json::RecordTable<Segment> t("SequenceSegment",
        json::required("id", &Segment::id),
        json::required("label", &Segment::label),
        json::required("effect_id", &Segment::effect_id).alias("effekt_id"),
        json::required("parameter_definitions", &Segment::params),
        json::required("start_ms", &Segment::start_ms),
        json::required("end_ms", &Segment::end_ms),
        json::required("track", &Segment::track),
        json::required("blend_mode", &Segment::blend),
        json::required("opacity", &Segment::opacity),
        json::required("parameter", &Segment::parameter),
        json::required("automations", &Segment::automations),
        json::required("color", &Segment::color),
        json::optional("target_fixture_ids", &Segment::targets));
    return t;
}

LUMAVANT_JSON_RECORD(bench::Sequence) {
    using bench::Sequence;
    // make_project gives bpm to odd sequences only, so both the number and the empty case of this
    // member are exercised.
    static const json::RecordTable<Sequence> t("Sequence",
        json::required("id", &Sequence::id),
        json::required("label", &Sequence::label),
        json::required("duration_ms", &Sequence::duration_ms),
        json::or_null("bpm", &Sequence::bpm),
        json::required("segments", &Sequence::segments),
        json::required("loop_active", &Sequence::loop_active));
    return t;
}

LUMAVANT_JSON_RECORD(bench::Project) {
    using bench::Project;
    // The 60u is unsigned like the field it fills. Both it and the gain of 1.0f repeat the
    // struct's initializers.
    static const json::RecordTable<Project> t("ProjectFile",
        json::required("format_version", &Project::format_version),
        json::required("name", &Project::name),
        json::defaulted("devices", &Project::devices),
        json::defaulted("sequences", &Project::sequences),
        json::defaulted("target_fps", &Project::target_fps, 60u),
        json::defaulted("gain", &Project::gain, 1.0f));
    return t;
}

namespace {

// Writes n in hexadecimal over the zeros of a fixed UUID-shaped template, from the right. For n =
// 26 the last place gets 'a', n becomes 1, the place before it gets '1', and the loop ends as n is
// 0. The last group holds 12 digits, so any n below 2^48 leaves the template's 4 and 8 intact and
// gives a distinct id.
std::string uuid_like(std::uint64_t n) {
    static const char hex[] = "0123456789abcdef";
    std::string s = "00000000-0000-4000-8000-000000000000";
    for (int i = 35; i >= 0 && n; --i) {
        // The hyphen is stepped over before n is shifted, so no digit is lost at a group border.
        if (s[static_cast<std::size_t>(i)] == '-') continue;
        s[static_cast<std::size_t>(i)] = hex[n & 15];
        n >>= 4;
    }
    return s;
}

// Builds the document from counters alone, without randomness, so that figures from separate runs
// refer to the same content. It makes 24 devices with 48 fixtures each (1,152) and 6 sequences
// with 120 segments each (720). One counter feeds every id, which keeps ids unique across the
// record kinds.
bench::Project make_project() {
    bench::Project p;
    p.name = "Benchmark-Bühne";
    std::uint64_t n = 1;
    std::uint64_t offset = 0;
    for (int d = 0; d < 24; ++d) {
        bench::Device dev;
        dev.id = uuid_like(n++);
        dev.name = "Controller " + std::to_string(d);
        dev.protocol = static_cast<bench::Protocol>(d % 3);
        dev.connection = {"192.168.1." + std::to_string(10 + d), 6454};
        for (int f = 0; f < 48; ++f) {
            bench::Fixture fx;
            fx.id = uuid_like(n++);
            fx.name = "Strip " + std::to_string(d) + "." + std::to_string(f);
            fx.led_type = static_cast<bench::LedType>(f % 4);
            // Three channels per step from address 1: strip 47 starts at 1 + 141 = 142. The
            // remainder would take effect only from strip 170 on, and keeps the start at 508 or
            // below.
            fx.start_address = static_cast<std::uint16_t>(1 + (f * 3) % 510);
            // Integer division puts three neighbouring strips in one universe, giving 0 to 15; the
            // count restarts with each device.
            fx.universe = static_cast<std::uint16_t>(f / 3);
            fx.led_count = 170 + static_cast<std::uint64_t>(f);
            // The offset is stored before this strip's LEDs are added and is not reset per device.
            // One device holds 48 × 170 + 1,128 = 9,288 LEDs, so the second device begins at 9288.
            fx.pixel_offset = offset;
            offset += fx.led_count;
            // Only odd strips get an order, so empty and filled arrays alternate in the text.
            if (f % 2) fx.color_order = {1, 0, 2};
            fx.width = f % 5 == 0 ? 16 : 0;
            dev.fixtures.push_back(std::move(fx));
        }
        p.devices.push_back(std::move(dev));
    }
    for (int s = 0; s < 6; ++s) {
        bench::Sequence seq;
        seq.id = uuid_like(n++);
        seq.label = "Sequenz " + std::to_string(s);
        // Equals 120 segments of 5,000 ms. The last one starts at 595,000 and ends at 599,800, so
        // the segments stay inside the sequence when the counts below are kept.
        seq.duration_ms = 600000;
        if (s % 2) seq.bpm = 128.0;
        for (int g = 0; g < 120; ++g) {
            bench::Segment seg;
            seg.id = uuid_like(n++);
            seg.label = "Segment " + std::to_string(g);
            seg.effect_id = "regenbogen";
            for (int k = 0; k < 6; ++k) {
                bench::ParamDef def;
                def.id = "param_" + std::to_string(k);
                def.name = "Parameter " + std::to_string(k);
                // The embedded quotes must be escaped in JSON and the umlaut takes more than one
                // byte in UTF-8, so reading and writing cannot treat the text as plain ASCII
                // throughout.
                if (k % 2) def.description = "Beschreibung des Parameters mit \"Anführungszeichen\"";
                def.group = "Animation";
                // Steps of an eighth are exact in binary, unlike values such as the 0.1 used for
                // the step below, so the document mixes easy and harder numbers for conversion.
                def.def = 0.5 + k * 0.125;
                def.max = 10.0;
                def.step = 0.1;
                if (k == 0) def.unit = "Hz";
                seg.params.push_back(std::move(def));
                // The key is the same text as the definition's id, so each value has its
                // definition. For k = 2 and g = 5 the value is about 0.305.
                seg.parameter["param_" + std::to_string(k)] = 0.1 * (k + 1) + g * 0.001;
            }
            seg.start_ms = static_cast<std::uint64_t>(g) * 5000;
            seg.end_ms = seg.start_ms + 4800;
            seg.track = static_cast<std::uint32_t>(g % 4);
            seg.blend = static_cast<bench::Blend>(g % 4);
            seg.opacity = 0.8;
            bench::Automation a;
            a.parameter_id = "param_1";
            for (int k = 0; k < 8; ++k) {
                bench::Keyframe kf;
                kf.time_ms = static_cast<std::uint64_t>(k) * 600;
                kf.value = k * 0.37;
                kf.easing = static_cast<bench::Easing>(k % 4);
                if (k % 3 == 0) kf.out_tangent = std::pair{0.25, 0.1};
                a.keyframes.push_back(kf);
            }
            seg.automations.push_back(std::move(a));
            seg.color = "#6366f1";
            // Takes ids of fixtures built by the loop above, so the devices must come first, and
            // at least two devices with four fixtures in the second must remain if the counts are
            // reduced.
            if (g % 2) seg.targets = std::vector<std::string>{p.devices[0].fixtures[0].id, p.devices[1].fixtures[3].id};
            seq.segments.push_back(std::move(seg));
        }
        p.sequences.push_back(std::move(seq));
    }
    return p;
}

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// benchmarks share this object and must not depend on which of them runs first.
const bench::Project& project() {
    static const bench::Project p = make_project();
    return p;
}

// The text comes from the indented writer, so the read benchmarks parse the very bytes that
// BM_IndentedWrite produces. Changing the writer's layout therefore changes their input too.
const std::string& pretty_text() {
    static const std::string text = json::to_pretty(project());
    return text;
}

// Call it after the timing loop, when the iteration count is final. A rate counter is divided by
// the measured time: a text of 2,000,000 bytes read 50 times is 100 MB, and over 0.5 s that shows
// as 200 MB/s, while doc_MB stays at 2. Bytes processed gives the library's own rate column beside
// it.
void report(benchmark::State& state, std::size_t bytes_per_iteration) {
    const double bytes = static_cast<double>(bytes_per_iteration) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["doc_MB"] = static_cast<double>(bytes_per_iteration) / 1e6;
}

// The text is fetched before the loop, so building and writing the project stays out of the time.
// The parsed project is destroyed at the end of each pass, inside the timed loop, so freeing it
// counts here, unlike in the device-list benchmarks.
void BM_TypedRead(benchmark::State& state) {
    const std::string& text = pretty_text();
    for (auto _ : state) {
        auto p = json::parse<bench::Project>(text);
        if (!p) state.SkipWithError(p.error().c_str());
        // Keeps the compiler from discarding a result that nothing else uses.
        benchmark::DoNotOptimize(p);
    }
    report(state, text.size());
}
BENCHMARK(BM_TypedRead)->Unit(benchmark::kMillisecond);

void BM_IndentedWrite(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = json::to_pretty(project());
        // The input does not change between passes, so the length of the last text stands for each
        // of them in report().
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    report(state, size);
}
BENCHMARK(BM_IndentedWrite)->Unit(benchmark::kMillisecond);

// Throughput is taken over the compact text, which is shorter than the indented one. To compare
// the two writers on the same project, use the time per iteration rather than MB/s.
void BM_CompactWrite(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = json::to_compact(project());
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    report(state, size);
}
BENCHMARK(BM_CompactWrite)->Unit(benchmark::kMillisecond);

// Parses the same bytes as BM_TypedRead into a generic json::Value instead of the bench structs,
// so the two times can be set side by side.
void BM_ValueRead(benchmark::State& state) {
    const std::string& text = pretty_text();
    for (auto _ : state) {
        auto v = json::parse_value(text);
        benchmark::DoNotOptimize(v);
    }
    report(state, text.size());
}
BENCHMARK(BM_ValueRead)->Unit(benchmark::kMillisecond);

void BM_ValueIndentedWrite(benchmark::State& state) {
    // Converted once and outside the loop. The library may call this function several times while
    // it looks for an iteration count, and static spares the repeated conversion.
    static const json::Value value = json::to_value(project());
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = json::to_pretty(value);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    report(state, size);
}
BENCHMARK(BM_ValueIndentedWrite)->Unit(benchmark::kMillisecond);

// --- The device list ---

std::vector<model::Device> make_device_list(std::size_t devices, std::size_t fixtures_per_device) {
    using model::LedType;
    using model::MatrixStart;
    // Values are picked from named arrays instead of cast from a number, so the list does not
    // depend on how the model numbers its enumerators.
    const model::DeviceProtocol protocols[] = {model::DeviceProtocol::ArtNet, model::DeviceProtocol::Sacn,
                                               model::DeviceProtocol::Tpm2};
    const LedType types[] = {LedType::RGB, LedType::RGBW, LedType::RGBCCT, LedType::CCT};
    const MatrixStart corners[] = {MatrixStart::ObenLinks, MatrixStart::ObenRechts, MatrixStart::UntenLinks,
                                   MatrixStart::UntenRechts};
    std::vector<model::Device> list;
    std::uint64_t n = 1;
    std::uint64_t offset = 0;
    for (std::size_t d = 0; d < devices; ++d) {
        model::Device device;
        device.id = uuid_like(n++);
        device.name = fmt::format("Controller {}", d);
        device.protocol = protocols[d % 3];
        // Spreads d over the last three octets: d = 300 gives 0, 1 and 44. The remainders keep
        // each octet within 0 to 255.
        device.connection = {fmt::format("10.{}.{}.{}", d / 65536 % 256, d / 256 % 256, d % 256), 6454};
        for (std::size_t f = 0; f < fixtures_per_device; ++f) {
            model::LedFixture fx;
            fx.id = uuid_like(n++);
            // The first strip of each device carries quotes and an umlaut, so one name in eight at
            // the default size needs escaping and the others do not.
            fx.name = f == 0 ? fmt::format("Strip {}.{} \"B\u00fchne\"", d, f) : fmt::format("Strip {}.{}", d, f);
            fx.led_type = types[f % 4];
            fx.start_address = static_cast<std::uint16_t>(1 + (f * 3) % 510);
            // Numbers the fixtures consecutively over the whole list: device 3, fixture 2 with 8
            // per device gives 26. The default list ends at 15,999, below the wrap at 32,768, and
            // the wrap keeps larger lists within 16 bits.
            fx.universe = static_cast<std::uint16_t>((d * fixtures_per_device + f) % 32768);
            // Lengths vary between 170 and 229; fixture 7 gets 170 + 49 = 219.
            fx.led_count = 170 + (f * 7) % 60;
            fx.pixel_offset = offset;
            if (f % 2) fx.color_order = {1, 0, 2};
            // Fixture 7 gets 2700 + 3500 = 6200. From fixture 8 on the remainder wraps, 4000 to
            // 200, giving 2900, so the value stays below 6500.
            fx.color_temperature_kelvin = static_cast<std::uint16_t>(2700 + (f * 500) % 3800);
            fx.matrix_breite = f % 5 == 0 ? 16 : 0;
            // The flags use different divisors (3, 4, 2 and 7) so that they do not all change
            // together. With 8 fixtures only number 3 is reversed.
            fx.matrix_serpentin = f % 3 != 0;
            fx.matrix_vertikal = f % 4 == 1;
            fx.matrix_start = corners[f % 4];
            fx.channel_align = f % 2 == 0;
            fx.reverse = f % 7 == 3;
            // Added after the fixture has stored its own offset, and carried on into the next
            // device.
            offset += fx.led_count;
            device.fixtures.push_back(std::move(fx));
        }
        // Follows the same d % 3 as the protocol, so each status goes with one protocol: Art-Net
        // devices are connected, sACN ones disconnected, and TPM2 ones hold the error with its
        // message.
        device.status = d % 3 == 0   ? model::DeviceStatus::connected()
                        : d % 3 == 1 ? model::DeviceStatus::disconnected()
                                     : model::DeviceStatus::error("Zeit\u00fcberschreitung beim Senden");
        model::FixtureGruppe group;
        group.id = uuid_like(n++);
        group.name = fmt::format("Gruppe {}", d);
        // The group refers to fixtures by id, so it is made after they are in the device. The
        // minimum covers lists with fewer than four fixtures per device, down to an empty group.
        for (std::size_t f = 0; f < std::min<std::size_t>(4, device.fixtures.size()); ++f) {
            group.fixture_ids.push_back(device.fixtures[f].id);
        }
        device.fixture_gruppen.push_back(std::move(group));
        // Gives 100 to 199, which fits the 8-bit field and the sACN priority range of 0 to 200.
        device.sacn_priority = static_cast<std::uint8_t>(100 + d % 100);
        list.push_back(std::move(device));
    }
    return list;
}

// First link of a chain of once-built values: this text is parsed by device_list(), whose result
// device_list_compact_text() writes. All device-list benchmarks thus work on one set of records,
// whichever source the text has.
const std::string& device_list_text() {
    static const std::string text = [] {
        if (const char* path = std::getenv("LUMAVANT_DEVICE_LIST")) {
            // Opening at the end makes tellg() return the file size, and binary mode keeps that
            // equal to the number of bytes read. The seek back to 0 is needed before reading.
            std::ifstream in(path, std::ios::binary | std::ios::ate);
            std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
            in.seekg(0);
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return bytes;
        }
        return model::write_device_list_pretty(make_device_list(2000, 8));
    }();
    return text;
}

// Parsed from the text and not taken from make_device_list, so that a list supplied from a file is
// also the one the write benchmarks use.
const std::vector<model::Device>& device_list() {
    static const std::vector<model::Device> list = std::move(model::parse_device_list(device_list_text())).value();
    return list;
}

const std::string& device_list_compact_text() {
    static const std::string text = model::write_device_list_compact(device_list());
    return text;
}

// Times `make` alone: what it returns is dropped after the clock stops (as the peer program does),
// so that freeing the last list or text is not counted.
template <class Make>
void timed_without_drop(benchmark::State& state, Make&& make, std::size_t& size) {
    // make() returns a pair of the result and its byte count. The pair lives until the end of the
    // loop body, past t1, which is what keeps its destruction out of the time passed on.
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto made = make();
        auto t1 = std::chrono::steady_clock::now();
        // Manual timing needs this call in each iteration, in seconds. It takes effect through
        // UseManualTime() on the registration.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        size = made.second;
        benchmark::DoNotOptimize(made.first);
        // A size of 0 is the agreed sign of failure; device_list_read returns it when parsing
        // fails.
        if (size == 0) state.SkipWithError("nothing read or written");
    }
}

void device_list_read(benchmark::State& state, const std::string& text) {
    // As in the peer program, the list is read once and kept, and a text of the document's size has
    // been written and freed before the timed reads (the peer writes the list in every round). Until
    // malloc has seen a block that size come and go, it hands the freed heap of each round back to
    // the system, and the next round pays for faulting it in again.
    benchmark::DoNotOptimize(model::write_device_list_pretty(device_list()));
    std::size_t size = 0;
    timed_without_drop(state, [&] {
        auto list = model::parse_device_list(text);
        // Success is tested before the list is moved into the pair. The whole text counts as read,
        // or nothing.
        std::size_t read = list ? text.size() : 0;
        return std::make_pair(std::move(list), read);
    }, size);
    report(state, text.size());
}

void BM_DeviceListTypedRead(benchmark::State& state) { device_list_read(state, device_list_text()); }
// With UseManualTime() the rates in report() are also based on the times set by hand. The half
// second of warm-up runs the same function before anything is recorded.
BENCHMARK(BM_DeviceListTypedRead)->Unit(benchmark::kMillisecond)->UseManualTime()->MinWarmUpTime(0.5);

// The compact text is made while the argument is evaluated, before any timing, and MB/s refers to
// its own shorter length.
void BM_DeviceListTypedReadCompact(benchmark::State& state) { device_list_read(state, device_list_compact_text()); }
BENCHMARK(BM_DeviceListTypedReadCompact)->Unit(benchmark::kMillisecond)->UseManualTime()->MinWarmUpTime(0.5);

// Shared by both writers; write takes the list and returns its text. The list is fetched ahead of
// the loop so that its one-time parse is not measured.
template <class Write>
void device_list_write(benchmark::State& state, Write&& write) {
    const auto& list = device_list();
    std::size_t size = 0;
    timed_without_drop(state, [&] {
        std::string out = write(list);
        // Taken while out still holds the text, since the string is moved into the pair next.
        std::size_t written = out.size();
        return std::make_pair(std::move(out), written);
    }, size);
    report(state, size);
}

void BM_DeviceListIndentedWrite(benchmark::State& state) {
    device_list_write(state, [](const auto& list) { return model::write_device_list_pretty(list); });
}
BENCHMARK(BM_DeviceListIndentedWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->MinWarmUpTime(0.5);

void BM_DeviceListCompactWrite(benchmark::State& state) {
    device_list_write(state, [](const auto& list) { return model::write_device_list_compact(list); });
}
BENCHMARK(BM_DeviceListCompactWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->MinWarmUpTime(0.5);

}  // namespace

// Supplies main(), which handles the --benchmark_ options and runs what the BENCHMARK lines
// registered during static initialization. As the documents are built on first use, a filtered run
// builds only those it needs.
BENCHMARK_MAIN();
