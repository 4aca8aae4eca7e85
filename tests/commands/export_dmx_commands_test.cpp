// The Art-Net stream and scn exports through the dispatcher, on a private AppState with the
// built-in effects and real files in a temporary folder.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/routing_builder.h"
#include "commands/device_test_support.h"
#include "commands/export_commands.h"
#include "effects/registry.h"
#include "engine/loop_harness.h"
#include "engine/output_test_support.h"
#include "engine/sequencer.h"
#include "export/export_test_support.h"
#include "logging/capture.h"
#include "model/sequence.h"
#include "support/file_size_limit.h"
#include "support/whole_show.h"
#include "util/fs.h"
#include "util/temp_dir.h"

namespace lumavant::commands {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The colour is set as "farbe" whatever the effect is, so ramp() passes the default red along as
// well.
std::string sequence_of(std::uint64_t duration_ms, const std::string& effect, model::LinRgba color = model::LinRgba::opaque(1, 0, 0)) {
    return lumavant::testing::whole_show_json(duration_ms, "s", model::ComputationModel::built_in(effect),
                                              [&](model::SequenceSegment& s) { s.parameter["farbe"] = model::ParameterValue::color(color); });
}
std::string solid(std::uint64_t duration_ms, model::LinRgba color = model::LinRgba::opaque(1, 0, 0)) {
    return sequence_of(duration_ms, "volltonfarbe", color);
}
// Uses the test effect registered as "index", for checks where an LED's place matters: with one
// colour throughout, bytes that land on the wrong LED would go unnoticed.
std::string ramp(std::uint64_t duration_ms) { return sequence_of(duration_ms, "index"); }

// An unreadable file gives no bytes, so callers check the size before they index into the result.
Bytes file_bytes(const fs::path& path) {
    auto text = util::read_file(path);
    return text ? Bytes(text->begin(), text->end()) : Bytes{};
}

// Low byte first: 00 02 00 00 gives 512. The bytes are widened before shifting because a byte of
// 80 or more, shifted by 24, does not fit a signed int. Four bytes must exist from `at` on.
std::uint32_t u32_at(const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}
std::uint16_t u16_at(const Bytes& bytes, std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); }

model::LedFixture fixture(std::string name, std::uint64_t leds, std::uint16_t universe, std::uint16_t address = 1,
                          model::LedType type = model::LedType::RGB, bool align = false) {
    model::LedFixture f;
    // Built before the next line moves the name away.
    f.id = "fx-" + name;
    f.name = std::move(name);
    f.led_count = leds;
    f.universe = universe;
    f.start_address = address;
    f.led_type = type;
    f.channel_align = align;
    return f;
}

model::ControllerPort port(std::string name, std::uint16_t pixels, std::uint16_t universe, std::uint16_t address = 1,
                           bool aux = false) {
    model::ControllerPort p;
    p.name = std::move(name);
    p.pixel_count = pixels;
    p.start_universe = universe;
    p.start_address = address;
    p.ist_aux = aux;
    return p;
}

model::ExportKonfiguration konfiguration(std::vector<model::ControllerPort> ports, std::uint16_t anzahl = 0) {
    return model::ExportKonfiguration{std::move(ports), anzahl};
}

// Puts devices straight into the state instead of creating them by command, and adds the test
// effect "index" to the built-in ones so that sequences can name it.
struct DmxStudio : testing::Studio {
    DmxStudio() : Studio(false) {
        auto locked = state->lock();
        effects::register_builtin_effects(locked->effect_registry);
        locked->effect_registry.insert("index", &exports::testing::IndexEffect::make);
    }

    // Replaces the devices; every fixture gets the next pixel offset, as the routing builder gives them.
    void set_devices(std::vector<model::Device> devices) {
        // The count runs on across devices and is not reset: four LEDs in the first device put the
        // first fixture of the second at offset 4.
        std::uint64_t offset = 0;
        for (model::Device& device : devices) {
            for (model::LedFixture& f : device.fixtures) {
                f.pixel_offset = offset;
                offset += f.led_count;
            }
        }
        // The lock is held for this one assignment. No device command is involved, so a test can
        // store values such as start address 0 and see how the export itself answers.
        state->lock()->devices = std::move(devices);
    }
    void set_device(std::vector<model::LedFixture> fixtures,
                    std::optional<model::ExportKonfiguration> konfig = std::nullopt) {
        model::Device device;
        // Matches the default device id of scn_args(), so tests with a single device need not name
        // it.
        device.id = "dev";
        device.name = "Dev";
        device.fixtures = std::move(fixtures);
        device.export_konfiguration = std::move(konfig);
        set_devices({device});
    }

    // Carries no device id, because the stream export takes in all configured devices at once;
    // scn_args() adds the id for exports of a single device.
    json::Value stream_args(const fs::path& path, std::uint64_t framerate, const std::string& sequence) {
        return json::Value::object({{"sequenceJson", sequence}, {"path", path.string()}, {"framerate", framerate}});
    }
    json::Value scn_args(const fs::path& path, std::uint64_t framerate, const std::string& sequence,
                         const std::string& device = "dev") {
        json::Value args = stream_args(path, framerate, sequence);
        args.set("deviceId", device);
        return args;
    }
};

model::Device device_of(std::string id, std::vector<model::LedFixture> fixtures) {
    model::Device device;
    // The id is copied here and moved into the name on the next line; the other way round it would
    // be empty.
    device.id = id;
    device.name = std::move(id);
    device.fixtures = std::move(fixtures);
    return device;
}

// The 512 DMX bytes of record (frame, universe index) of a stream with `universes` universes.
Bytes stream_data(const Bytes& file, std::size_t frame, std::size_t universe, std::size_t universes) {
    // The file starts with 12 bytes, followed by records of 532: 2 bytes in front, 18 of packet
    // header and 512 of data, ordered by frame and then by universe. Frame 1, universe 1 of 2 is
    // record 3, so its data starts at 12 + 3 × 532 + 20 = 1628.
    const std::size_t at = 12 + (frame * universes + universe) * 532 + 2 + 18;
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 512));
}
// Takes the running record number, not a frame and universe. Bytes 14 and 15 of an Art-Net data
// packet hold the universe, low byte first.
std::uint16_t stream_port(const Bytes& file, std::size_t record) {
    const std::size_t at = 12 + record * 532 + 2;
    return static_cast<std::uint16_t>(file[at + 14] | file[at + 15] << 8);
}

// The channel bytes one device renders for the first frame, through the TPM2 export (frames in the
// device's order).
Bytes first_frame_of(DmxStudio& studio, const std::string& device, const fs::path& path, const std::string& sequence) {
    // The scn arguments already hold the device id, so the variant is the one key missing for
    // TPM2.
    json::Value args = studio.scn_args(path, 10, sequence, device);
    args.set("variant", "serial");
    studio.ok("export_tpm2", std::move(args));
    const Bytes file = file_bytes(path);
    // The TPM2 length has its high byte first, unlike the fields read by u16_at(). Four RGB LEDs
    // give 00 0C, so the 12 bytes from index 4 on are returned and the end byte is left out.
    const std::size_t n = static_cast<std::size_t>(file[2]) << 8 | file[3];
    return Bytes(file.begin() + 4, file.begin() + 4 + static_cast<std::ptrdiff_t>(n));
}

TEST(ArtNetStreamExport, DevicesSharingAUniverseAreOred) {
    DmxStudio studio;
    lumavant::testing::TempDir dir;
    studio.set_devices({device_of("a", {fixture("A", 4, 0)}), device_of("b", {fixture("B", 2, 0, 4)}),
                        device_of("none", {})});
    // Each device is rendered alone first. The stream must then equal the two results combined,
    // which spares the test any knowledge of the effect's values.
    const Bytes a = first_frame_of(studio, "a", dir / "a.tpm2", ramp(100));
    const Bytes b = first_frame_of(studio, "b", dir / "b.tpm2", ramp(100));
    ASSERT_EQ(a.size(), 12u);
    ASSERT_EQ(b.size(), 6u);

    logging::ScopedCapture log;
    const fs::path path = dir / "show.lvan";
    Reply answer = studio.call("export_artnet_stream", studio.stream_args(path, 10, ramp(100)));
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(reply_value_text(answer),
              R"({"frame_count":1,"duration_ms":100,"file_size":544,"packet_count":1,"universe_count":1})");
    const Bytes file = file_bytes(path);
    ASSERT_EQ(file.size(), 544u);
    Bytes expected(512, 0);
    std::copy(a.begin(), a.end(), expected.begin());
    // B starts at channel 4, which is index 3, so its six bytes fall on channels 4 to 9, inside
    // the twelve that A occupies. There both values count; elsewhere A's bytes or zeros remain.
    for (std::size_t i = 0; i < b.size(); ++i) expected[3 + i] |= b[i];
    EXPECT_EQ(stream_data(file, 0, 0, 1), expected);
    EXPECT_TRUE(log.contains(logging::Level::Info, "ArtNet stream export: 2 devices, 1 universes, 1 frames, 1 packets, 544 bytes"));
}

TEST(ArtNetStreamExport, EveryUniverseAnLedReachesIsRecorded) {
    struct Case {
        // 171 RGB LEDs need 513 channels, one more than a universe has. With the flag set, the
        // last LED is split: two bytes on channels 511 and 512, the third on channel 1 of the next
        // universe. Without it, the LED moves over whole and the two channels stay zero.
        bool align;
        Bytes u0_tail;  // channels 510 … 512
        Bytes u1_head;  // channels 1 … 3
    };
    const std::vector<Case> cases = {
        {true, {0xFF, 0, 0}, {0xFF, 0, 0}},  // LED 169's blue, LED 170's red and green | its blue
        {false, {0xFF, 0, 0}, {0, 0, 0xFF}}, // LED 170 starts universe 1
    };
    for (const Case& c : cases) {
        DmxStudio studio;
        lumavant::testing::TempDir dir;
        studio.set_devices({device_of("a", {fixture("A", 171, 0, 1, model::LedType::RGB, c.align)})});
        const fs::path path = dir / "show.lvan";
        json::Value reply = studio.ok("export_artnet_stream", studio.stream_args(path, 20, solid(100, model::LinRgba::opaque(0, 0, 1))));
        // 100 ms at 20 fps are 2 frames, each with 2 universes, hence 4 packets. The data checked
        // below is that of the second frame.
        EXPECT_EQ(reply["universe_count"], json::Value(2)) << c.align;
        EXPECT_EQ(reply["packet_count"], json::Value(4));
        const Bytes file = file_bytes(path);
        ASSERT_EQ(file.size(), 12u + 4 * 532);
        EXPECT_EQ(stream_port(file, 0), 0);
        EXPECT_EQ(stream_port(file, 1), 1);
        const Bytes u0 = stream_data(file, 1, 0, 2);
        const Bytes u1 = stream_data(file, 1, 1, 2);
        EXPECT_EQ(Bytes(u0.begin() + 509, u0.end()), c.u0_tail) << c.align;
        EXPECT_EQ(Bytes(u1.begin(), u1.begin() + 3), c.u1_head) << c.align;
        EXPECT_EQ(std::count(u1.begin() + 3, u1.end(), 0), 509);
    }
}

TEST(ArtNetStreamExport, EveryLedKeepsItsBytesInItsColourOrder) {
    DmxStudio studio;
    lumavant::testing::TempDir dir;
    auto natural_fixtures = std::vector<model::LedFixture>{fixture("A", 3, 0), fixture("B", 3, 0, 10)};
    studio.set_devices({device_of("a", natural_fixtures)});
    const fs::path plain_path = dir / "plain.lvan";
    studio.ok("export_artnet_stream", studio.stream_args(plain_path, 10, ramp(100)));
    // The same LEDs without a colour order are the reference for the reordered export.
    const Bytes plain = stream_data(file_bytes(plain_path), 0, 0, 1);

    auto ordered = natural_fixtures;
    ordered[0].color_order = {0, 1, 2, 5};  // longer than the LED: cut to its three bytes
    ordered[1].color_order = {2, 0, 1};
    studio.set_devices({device_of("a", ordered)});
    const fs::path path = dir / "ordered.lvan";
    studio.ok("export_artnet_stream", studio.stream_args(path, 10, ramp(100)));
    const Bytes data = stream_data(file_bytes(path), 0, 0, 1);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 9), Bytes(plain.begin(), plain.begin() + 9));
    for (std::size_t led = 0; led < 3; ++led) {
        const std::size_t at = 9 + 3 * led;
        // Output byte k is the natural byte at order[k], so {2, 0, 1} sends blue, red, green. For
        // the second LED of B, `at` is 12, and bytes 12, 13, 14 must equal the plain bytes 14, 12,
        // 13.
        EXPECT_EQ((Bytes{data[at], data[at + 1], data[at + 2]}), (Bytes{plain[at + 2], plain[at], plain[at + 1]})) << led;
    }
    // Two fixtures of three RGB LEDs fill 18 channels; the extra entry 5 in the first order must
    // not write anything beyond them.
    EXPECT_EQ(std::count(data.begin() + 18, data.end(), 0), 512 - 18);
}

TEST(ArtNetStreamExport, RefusedExportsLeaveNoFile) {
    DmxStudio studio;
    lumavant::testing::TempDir dir;
    const fs::path path = dir / "show.lvan";
    studio.set_devices({device_of("empty", {})});
    EXPECT_EQ(studio.error("export_artnet_stream", studio.stream_args(path, 30, solid(100))),
              "Keine Geraete mit Fixtures konfiguriert.");
    studio.set_devices({device_of("a", {fixture("A", 1, 1)}), device_of("b", {fixture("B", 1, 30000)})});
    // Both devices have a fixture now, so it is the frame rate that is refused: 0 and 256 lie just
    // outside the range.
    EXPECT_EQ(studio.error("export_artnet_stream", studio.stream_args(path, 0, solid(100))),
              "Ungueltige Framerate: 0 (erlaubt: 1-255)");
    EXPECT_EQ(studio.error("export_artnet_stream", studio.stream_args(path, 256, solid(100))),
              "Ungueltige Framerate: 256 (erlaubt: 1-255)");
    // Universes 1 and 30000 are one device's frames of 15 MB each: counted before rendering.
    studio.set_devices({device_of("a", {fixture("A", 1, 1), fixture("B", 1, 30000)})});
    // The frame spans the whole range from the lowest to the highest universe: 30,000 × 512 =
    // 15,360,000 bytes, although two LEDs are lit. 60,000 ms at 40 fps are 2400 frames, about 37
    // GB.
    std::string too_large = studio.error("export_artnet_stream", studio.stream_args(path, 40, solid(60'000)));
    EXPECT_EQ(too_large.rfind("Export too large: 2400 frames of 15360000 bytes", 0), 0u) << too_large;
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A universe Art-Net cannot address: the packet builder's text, and the previous file stays.
    ASSERT_TRUE(util::write_file_atomic(path, "previous"));
    // Art-Net port addresses have 15 bits and end at 32,767.
    studio.set_devices({device_of("a", {fixture("A", 1, 40000)})});
    std::string refused = studio.error("export_artnet_stream", studio.stream_args(path, 10, solid(100)));
    EXPECT_NE(refused.find("40000"), std::string::npos) << refused;
    EXPECT_EQ(file_bytes(path), (Bytes{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(ArtNetStreamExport, ARecordIsWhatTheLiveOutputSendsAtThatTime) {
    DmxStudio studio;
    lumavant::testing::TempDir dir;
    engine::testing::LoopbackReceiver node;
    auto turned = fixture("Turned", 5, 0);
    turned.color_order = {1, 0, 2};
    turned.reverse = true;
    // From channel 400, 113 channels are left in universe 0. They hold 37 RGB LEDs, and the other
    // 163 go to universe 1. The first fixture uses channels 1 to 15, so the two do not overlap.
    auto second = fixture("Second", 200, 0, 400);  // runs on into universe 1
    model::Device device = device_of("live", {turned, second});
    device.connection.ip = "127.0.0.1";
    device.connection.port = node.port();
    studio.set_devices({device});

    const fs::path path = dir / "show.lvan";
    json::Value reply = studio.ok("export_artnet_stream", studio.stream_args(path, 40, ramp(1000)));
    ASSERT_EQ(reply["universe_count"], json::Value(2));
    const Bytes file = file_bytes(path);

    engine::DeviceRouting routing;
    {
        // The routing is built under the lock and kept in a local, so the lock is free again
        // before the loop starts sending.
        auto locked = studio.state->lock();
        routing = engine::build_device_routing(locked->devices, locked->network_interface, locked->led_layout);
    }
    engine::testing::LoopHarness loop(&engine::sequencer_stage());
    loop.send(engine::cmd::ApplyDeviceConfig{std::move(routing)});
    // The loop takes over a registry and a sequence of its own, so the live side shares no object
    // with the export, just the same JSON text and effect.
    effects::EffectRegistry registry;
    registry.insert("index", &exports::testing::IndexEffect::make);
    auto sequence = model::parse_sequence_json(ramp(1000));
    ASSERT_TRUE(sequence);
    loop.send(engine::cmd::SetSequence{std::make_unique<model::Sequence>(*sequence), std::move(registry)});
    // Pausing right after starting stops the clock, so the next frame shows the position set by
    // Seek and not one that depends on elapsed time. 250 ms × 40 / 1000 is frame 10 of the file.
    loop.send(engine::cmd::Play{});
    loop.send(engine::cmd::Pause{});
    loop.send(engine::cmd::Seek{250});  // frame 10 at 40 fps
    loop.frame();
    const auto datagrams = node.receive(2);
    ASSERT_EQ(datagrams.size(), 2u);
    // The universe is read from the packet, so the order of arrival does not matter. A datagram
    // has 530 bytes, which is a file record without the 2 in front.
    for (const auto& datagram : datagrams) {
        ASSERT_EQ(datagram.size(), 530u);
        const std::uint16_t universe = static_cast<std::uint16_t>(datagram[14] | datagram[15] << 8);
        ASSERT_LT(universe, 2);
        EXPECT_EQ(Bytes(datagram.begin() + 18, datagram.end()), stream_data(file, 10, universe, 2)) << universe;
    }
}

TEST(DmxExports, AFailedWriteKeepsThePreviousFile) {
    const std::string cause = "File too large (os error 27)";
    struct Case {
        const char* name;
        const char* command;
        std::uint64_t duration_ms;  // at 20 fps
        // In bytes. Before stream frame 15, 12 + 15 × 532 = 7,992 bytes have been produced, well
        // past 5,000 but still buffered, so the error first shows there. Two frames make 12 + 2 ×
        // 532 = 1,076 bytes, which wait for the final flush and then exceed 500.
        rlim_t limit;
        std::string error;
    };
    // One universe: the sixteenth record's packet is the first write that overflows the buffer.
    const std::vector<Case> cases = {
        {"stream, a record", "export_artnet_stream", 1000, 5000,
         "ArtNet-Stream Record schreiben fehlgeschlagen (Frame 15, Uni 0): " + cause},
        {"stream, the final flush", "export_artnet_stream", 100, 500, "ArtNet-Stream Flush fehlgeschlagen: " + cause},
        {"scn, a record", "export_scn", 1000, 5000, "Fehler beim Schreiben der .scn-Datei: " + cause},
        {"scn, the final flush", "export_scn", 50, 1000, "Fehler beim Schreiben der .scn-Datei: " + cause},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DmxStudio studio;
        lumavant::testing::TempDir dir;
        studio.set_device({fixture("A", 170, 0)});
        const fs::path path = dir / "show.bin";
        const std::string previous(777, '\x5A');
        ASSERT_TRUE(util::write_file_atomic(path, previous));
        std::string error;
        {
            // Ends before the comparisons. The old file was written ahead of it because the limit
            // would apply to that write too.
            lumavant::testing::FileSizeLimit limit(c.limit);
            error = studio.error(c.command, studio.scn_args(path, 20, solid(c.duration_ms)));
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(file_bytes(path), Bytes(previous.begin(), previous.end()));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    }
}

// --- scn ---

struct ScnFile {
    // Reads the header fields straight from the bytes. They sit at fixed offsets: the table of
    // 6-byte descriptors starts at 18 and has room for 32, so it ends before 18 + 32 × 6 = 210.
    // The bytes must reach at least that far, which the caller checks.
    Bytes bytes;
    // Universes stored per frame, in one contiguous block that starts at the lowest pixel-port
    // universe.
    std::size_t blocks() const { return bytes[1]; }
    // Can exceed the number of configured pixel ports: a controller count of 8 with one aux port
    // gives 7, although three pixel ports are listed.
    std::size_t ports() const { return bytes[16]; }
    std::size_t aux() const { return bytes[17]; }
    // Counts stored records, not frames: with an aux stream, a frame takes two of them.
    std::uint32_t records() const { return u32_at(bytes, 12); }
    std::vector<std::uint16_t> descriptor(std::size_t i) const {
        // Universe relative to the lowest one, zero-based start channel, and number of pixels. A
        // fixture of 170 LEDs at universe 2, address 1, behind another on universe 1, reads {1, 0,
        // 170}.
        return {u16_at(bytes, 18 + 6 * i), u16_at(bytes, 20 + 6 * i), u16_at(bytes, 22 + 6 * i)};
    }
};

TEST(ScnExport, LayoutsAndChecks) {
    using model::LedType;
    const std::string kCrossesBelow =
        "A fixture spans universes [2, 3] and crosses below the lowest pixel-port universe 3 \u2014 the .scn pixel block "
        "cannot store universes below its anchor. Move the fixture fully above it, or lower the port's start universe "
        "to cover it.";
    // Shared start of two refusals; each case appends the pixel widths it found, such as [3, 4] or
    // [5].
    const std::string kWidths = "The .scn format can only carry a single color format per file (RGB or RGBW). This device mixes pixel widths ";
    const std::string kCoverage =
        "The .scn output descriptors do not match the rendered DMX data \u2014 the exported file would not reproduce "
        "the live output.\n\nAffected outputs: 'P1' (universe +0, channel 1)\n\nCorrect the port's start universe / "
        "start address so it matches the fixtures behind it.";
    struct Case {
        const char* name;
        std::vector<model::LedFixture> fixtures;
        std::optional<model::ExportKonfiguration> konfig;
        std::uint64_t framerate = 30;
        std::string error;  // empty: exported
        std::function<void(const ScnFile&)> check = {};
        // Messages that must occur, at the given level. Others may be logged besides them, and a
        // part of the text is enough to find one.
        std::vector<std::pair<logging::Level, std::string>> logged = {};
    };
    const std::vector<Case> cases = {
        {"two fixtures, no configuration",
         {fixture("A", 170, 1), fixture("B", 170, 2)}, std::nullopt, 30, "",
         [](const ScnFile& f) {
             EXPECT_EQ(f.ports(), 2u);
             EXPECT_EQ(f.blocks(), 2u);
             EXPECT_EQ(f.descriptor(0), (std::vector<std::uint16_t>{0, 0, 170}));
             EXPECT_EQ(f.descriptor(1), (std::vector<std::uint16_t>{1, 0, 170}));
             EXPECT_EQ(f.bytes[210], 1);
             EXPECT_EQ(f.records(), 3u);
             // Besides two fixed sectors of 512 bytes, a frame takes one sector more than it has
             // universes: 2 + 3 frames × 3 = 11 sectors, or 5,632 bytes.
             EXPECT_EQ(f.bytes.size(), 512u * (2 + 3 * 3));
             EXPECT_EQ(f.bytes[1024], 0xFF);  // red, natural order
             // The second universe follows the first directly, without a header between them.
             EXPECT_EQ(f.bytes[1024 + 512], 0xFF);
         },
         {{logging::Level::Info, "SCN export: no ExportKonfiguration, using 2 fixtures as outputs"},
          {logging::Level::Info, "SCN export: 2 fixtures, framerate=30"},
          {logging::Level::Info, "  Fixture 1: 170 LEDs, 3 bpp, universe=2, start_addr=1"},
          {logging::Level::Info, "SCN export: 3 frames rendered, universes 1..2 (2 \u00d7 512 = 1024 bytes/frame)"},
          {logging::Level::Info, "  DMX Frame 0: 1024 bytes, 340 non-zero, 2 universes"},
          {logging::Level::Info, "  Frame 0: u0=[ff0000ff] u1=[ff0000ff]"}}},
        {"a fixture below the ports is left out",
         {fixture("A", 170, 3), fixture("Low", 10, 1)}, konfiguration({port("P1", 170, 3)}), 30, "",
         [](const ScnFile& f) {
             // The block counts universe 3 alone, so the ten LEDs on universe 1 take no room and
             // the first pixel byte is the port's.
             EXPECT_EQ(f.blocks(), 1u);
             EXPECT_EQ(f.descriptor(0), (std::vector<std::uint16_t>{0, 0, 170}));
             EXPECT_EQ(f.bytes[1024], 0xFF);
         },
         {{logging::Level::Warn, "SCN export: fixture on universe(s) [1] lies below the lowest pixel-port universe 3 "
                                 "\u2014 no output reads it, data not exported"},
          {logging::Level::Info, "SCN export: using ExportKonfiguration with 1 pixel ports + 0 aux (controller_port_anzahl=0)"}}},
        {"a fixture crossing below the ports",
         {fixture("A", 170, 3), fixture("Low", 200, 2)}, konfiguration({port("P1", 170, 3)}), 30, kCrossesBelow},
        {"an aux stream",
         {fixture("Pixels", 680, 1), fixture("Dmx", 4, 10)},
         konfiguration({port("P1", 680, 1), port("Aux", 0, 10, 1, true)}), 30, "",
         [](const ScnFile& f) {
             EXPECT_EQ(f.aux(), 1u);
             EXPECT_EQ(f.blocks(), 4u);
             EXPECT_EQ(f.ports(), 1u);
             // Three frames, each stored as a pixel record followed by an aux record. 680 RGB LEDs
             // fill the four pixel universes, and universe 10 is not counted among them.
             EXPECT_EQ(f.records(), 6u);
             // The file header, the first record's header and four pixel universes come before it:
             // 512 + 512 + 2,048 = 3,072. The record found there has a header of 512 bytes as
             // well, with its data length at 12 and its name at 16.
             const std::size_t aux = 512 + 512 + 4 * 512;
             EXPECT_EQ(std::string(f.bytes.begin() + aux + 16, f.bytes.begin() + aux + 20), "Aux1");
             EXPECT_EQ(u32_at(f.bytes, aux + 12), 512u);
             EXPECT_EQ(Bytes(f.bytes.begin() + aux + 512, f.bytes.begin() + aux + 515), (Bytes{0xFF, 0, 0}));
             // Four RGB LEDs use twelve channels, so index 12 is the first byte beyond them.
             EXPECT_EQ(f.bytes[aux + 512 + 12], 0);
         }},
        {"the aux universe inside the block",
         {fixture("A", 170, 1), fixture("B", 170, 3), fixture("C", 170, 4), fixture("Dmx", 4, 2)},
         konfiguration({port("P1", 170, 1), port("Aux", 0, 2, 1, true)}), 30,
         "The aux DMX universe 2 lies inside the pixel universe range 1..4 \u2014 the .scn pixel block is contiguous, "
         "so the aux universe must sit outside it."},
        {"two aux ports",
         {fixture("A", 170, 1)}, konfiguration({port("A1", 0, 8, 1, true), port("A2", 0, 9, 1, true)}), 30,
         "The .scn format has only been observed with a single aux DMX stream (\"Aux1\"); this configuration marks 2 "
         "ports as aux."},
        {"a fixture on the aux universe and beyond",
         {fixture("A", 200, 1)}, konfiguration({port("Aux", 0, 2, 1, true)}), 30,
         "A fixture spans both the aux DMX universe and pixel universes (universes [1, 2]) \u2014 move it entirely into "
         "one of the two."},
        {"only aux fixtures", {fixture("Dmx", 4, 5)}, konfiguration({port("Aux", 0, 5, 1, true)}), 30,
         "Keine Pixel-Fixtures in diesem Device konfiguriert."},
        {"RGB and RGBW", {fixture("A", 10, 1), fixture("W", 10, 2, 1, LedType::RGBW)}, std::nullopt, 30,
         kWidths + "[3, 4].\n\nIf one of these is an aux DMX channel (e.g. a single DMX fixture on its own universe), "
                   "mark its port with the 'Aux' checkbox in the export dialog \u2014 aux data is stored as a separate "
                   "stream and does not count as pixels. Otherwise split the export per LED type."},
        {"RGBCCT only", {fixture("C", 10, 1, 1, LedType::RGBCCT)}, std::nullopt, 30,
         kWidths + "[5].\n\nIf one of these is an aux DMX channel (e.g. a single DMX fixture on its own universe), "
                   "mark its port with the 'Aux' checkbox in the export dialog \u2014 aux data is stored as a separate "
                   "stream and does not count as pixels. Otherwise split the export per LED type."},
        {"mixed channel align", {fixture("A", 10, 1), fixture("B", 10, 2, 1, LedType::RGB, true)}, std::nullopt, 30,
         "The .scn format stores one pixel-to-universe mapping rule for the whole file, but the fixtures of this device "
         "mix 'Channel Align' on and off. Set it identically on every fixture, then export again."},
        {"port_count 8 with an aux port",
         {fixture("A", 170, 1), fixture("B", 170, 2), fixture("C", 170, 3)},
         konfiguration({port("P1", 170, 1), port("P2", 170, 2), port("P3", 170, 3), port("Aux", 0, 20, 1, true)}, 8), 30,
         "", [](const ScnFile& f) { EXPECT_EQ(f.ports(), 7u); }},
        {"eight ports, four announced",
         {fixture("A", 8, 1)},
         konfiguration({port("P1", 8, 1), port("P2", 0, 1), port("P3", 0, 1), port("P4", 0, 1), port("P5", 0, 1),
                        port("P6", 0, 1), port("P7", 0, 1), port("P8", 0, 0)},
                       4),
         30, "", [](const ScnFile& f) {
             // The eight configured ports win over the smaller controller count of 4.
             EXPECT_EQ(f.ports(), 8u);
             // The port is on universe 0 and the anchor is 1; the difference is held at 0, since
             // −1 would read as 65,535 in an unsigned 16-bit field.
             EXPECT_EQ(f.descriptor(7), (std::vector<std::uint16_t>{0, 0, 0}));  // below the anchor: universe 0
         }},
        {"33 descriptors", {fixture("A", 8, 1)},
         [] {
             // One port plus 32 more makes 33, one above what the table holds. The lambda is
             // called on the spot to build the list inside the initializer.
             std::vector<model::ControllerPort> ports = {port("P1", 8, 1)};
             for (int i = 0; i < 32; ++i) ports.push_back(port("E", 0, 1));
             return konfiguration(ports);
         }(),
         30, "The .scn descriptor table holds at most 32 ports; this configuration has 33."},
        {"a port one channel off", {fixture("A", 170, 1)}, konfiguration({port("P1", 170, 1, 2)}), 30, kCoverage, {},
         {{logging::Level::Error, "SCN export aborted: 1 output(s) read bytes the rendered fixtures do not cover: "
                                  "'P1' (universe +0, channel 1)"}}},
        {"a fixture without LEDs", {fixture("A", 10, 1), fixture("Zero", 0, 1)}, std::nullopt, 30, "",
         [](const ScnFile& f) { EXPECT_EQ(f.ports(), 1u); },
         {{logging::Level::Warn, "SCN export: fixture on universe(s) [] lies below the lowest pixel-port universe 1"}}},
        {"start address 0", {fixture("A", 10, 1, 0)}, std::nullopt, 30,
         "SCN export aborted: start address 0 of 'A' is not a DMX address (1-512)"},
        {"port start address 513", {fixture("A", 10, 1)}, konfiguration({port("P1", 10, 1, 513)}), 30,
         "SCN export aborted: start address 513 of 'P1' is not a DMX address (1-512)"},
        {"frame rate 0", {fixture("A", 10, 1)}, std::nullopt, 0, "Ungueltige Framerate: 0 (erlaubt: 1-120)"},
        {"frame rate 121", {fixture("A", 10, 1)}, std::nullopt, 121, "Ungueltige Framerate: 121 (erlaubt: 1-120)"},
        {"frame rate 120", {fixture("A", 10, 1)}, std::nullopt, 120, "",
         [](const ScnFile& f) { EXPECT_EQ(f.records(), 12u); }},
        {"no fixtures", {}, std::nullopt, 30, "Keine Fixtures in diesem Device konfiguriert."},
    };
    for (const Case& c : cases) {
        // Names the case in the failures of this pass, including those raised inside its check
        // function.
        SCOPED_TRACE(c.name);
        DmxStudio studio;
        lumavant::testing::TempDir dir;
        studio.set_device(c.fixtures, c.konfig);
        const auto before = studio.devices();
        const fs::path path = dir / "show.scn";
        logging::ScopedCapture log;
        if (c.error.empty()) {
            json::Value reply = studio.ok("export_scn", studio.scn_args(path, c.framerate, solid(100)));
            ScnFile file{file_bytes(path)};
            EXPECT_EQ(reply["file_size"], json::Value(static_cast<std::uint64_t>(file.bytes.size())));
            // Stops the test here if the file is too short, because the accessors and checks index
            // without testing the size.
            ASSERT_GE(file.bytes.size(), 1024u);
            EXPECT_EQ(std::string(file.bytes.begin() + 4, file.bytes.begin() + 8), "Scen");
            // Cases without a check hold an empty std::function, and calling one would throw.
            if (c.check) c.check(file);
        } else {
            EXPECT_EQ(studio.error("export_scn", studio.scn_args(path, c.framerate, solid(100))), c.error);
            EXPECT_TRUE(fs::is_empty(dir.path()));
        }
        // Runs for refused cases too: a message logged before an export is aborted is part of what
        // is expected.
        for (const auto& [level, text] : c.logged) {
            auto found = log.find(level, text);
            EXPECT_FALSE(found.empty()) << text;
            for (const auto& record : found) EXPECT_EQ(record.target, exports::kExportLogTarget);
        }
        EXPECT_EQ(studio.devices(), before);
    }
}

TEST(ScnExport, PixelBytesIgnoreTheColourOrderAndTheBlockStartsAtTheAnchor) {
    DmxStudio studio;
    lumavant::testing::TempDir dir;
    auto ordered = fixture("A", 2, 5);
    ordered.color_order = {2, 1, 0};
    // The port on universe 5 is the anchor, so the fixture on universe 3 is left out and the block
    // begins with A. If A's order {2, 1, 0} were applied, red would appear as 00 00 FF.
    studio.set_device({fixture("Low", 2, 3), ordered}, konfiguration({port("P1", 2, 5)}));
    const fs::path path = dir / "show.scn";
    logging::ScopedCapture log;
    studio.ok("export_scn", studio.scn_args(path, 10, solid(100, model::LinRgba::opaque(1, 0, 0))));
    const Bytes file = file_bytes(path);
    // One frame with one universe: 2 + 1 × 2 sectors.
    ASSERT_EQ(file.size(), 512u * 4);
    EXPECT_EQ(Bytes(file.begin() + 1024, file.begin() + 1030), (Bytes{0xFF, 0, 0, 0xFF, 0, 0}));
    EXPECT_EQ(std::count(file.begin() + 1030, file.begin() + 1536, 0), 506);
    // The layout's lines follow the render's.
    const auto records = log.records();
    // Position of the first message that contains the text; if there is none, the result is the
    // number of records.
    auto index_of = [&](std::string_view needle) {
        return std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.message.find(needle) != std::string::npos; }) -
               records.begin();
    };
    EXPECT_LT(index_of("frames rendered"), index_of("lies below"));
    EXPECT_LT(index_of("lies below"), index_of("using ExportKonfiguration"));
}

}  // namespace
}  // namespace lumavant::commands
