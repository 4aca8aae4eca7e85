// The WLED and TPM2 exports and the export configuration through the dispatcher, on a private
// AppState with the built-in effects and real files in a temporary folder.
#include "commands/export_commands.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/device_test_support.h"
#include "effects/registry.h"
#include "engine/fixture_mapper.h"
#include "model/sequence.h"
#include "support/file_size_limit.h"
#include "support/whole_show.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/temp_dir.h"

namespace lumavant::commands {
namespace {

namespace fs = std::filesystem;
using testing::Studio;

// One segment of "volltonfarbe" in `color` over the whole sequence.
std::string solid_sequence(std::uint64_t duration_ms, model::LinRgba color = model::LinRgba::opaque(1, 0, 0)) {
    // The colour goes into the segment under the key "farbe". Callers that pass none get opaque
    // red, so in natural colour order an RGB LED is FF 00 00 in the files.
    return lumavant::testing::whole_show_json(duration_ms, "solid", model::ComputationModel::built_in("volltonfarbe"),
                                              [&](model::SequenceSegment& s) { s.parameter["farbe"] = model::ParameterValue::color(color); });
}

// An unreadable file yields a marker text instead of an empty string, so a failed comparison shows
// the reason and an empty file stays distinct from a missing one.
std::string read_bytes(const fs::path& path) {
    auto bytes = util::read_file(path);
    return bytes ? *bytes : std::string("(unreadable)");
}

// Directory iteration has no defined order, so the names are sorted before tests compare them with
// a literal list. The full listing also reveals temporary files left beside the target.
std::vector<std::string> folder_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct ExportStudio : Studio {
    explicit ExportStudio(std::optional<fs::path> data_dir = std::nullopt) : Studio(true, std::move(data_dir)) {
        // The guard lives until the constructor body ends, so the registry is filled and the lock
        // released before a test dispatches its first command.
        auto locked = state->lock();
        effects::register_builtin_effects(locked->effect_registry);
    }

    json::Value wled_args(const std::string& device_id, const fs::path& path, std::uint64_t framerate,
                          const std::string& sequence) {
        return json::Value::object(
            {{"sequenceJson", sequence}, {"path", path.string()}, {"framerate", framerate}, {"deviceId", device_id}});
    }
    // Starts from the WLED arguments and adds the one key that TPM2 needs on top. A test that
    // wants this key missing hands the result of wled_args() to export_tpm2 instead.
    json::Value tpm2_args(const std::string& device_id, const fs::path& path, std::uint64_t framerate,
                          const std::string& sequence, const std::string& variant) {
        json::Value args = wled_args(device_id, path, framerate, sequence);
        args.set("variant", variant);
        return args;
    }
    void set_fixture_reverse(const std::string& device_id, const std::string& fixture_id) {
        ok("set_fixture_reverse", json::Value::object({{"deviceId", device_id}, {"fixtureId", fixture_id}, {"reverse", true}}));
    }
};

TEST(ExportCommands, BadInputIsRefusedBeforeAnythingIsRendered) {
    ExportStudio studio;
    lumavant::testing::TempDir dir;
    const std::string device = studio.add_device();
    studio.add_fixture(device, 10);
    const std::string empty = studio.add_device("Leer");
    const std::vector<model::Device> before = studio.devices();
    const fs::path path = dir / "show.bin";
    const std::string good = solid_sequence(1000);

    struct Case {
        const char* command;
        json::Value args;
        std::string error;
    };
    // The size limit is 2^31 bytes. A duration of 10^15 ms at 30 fps is 10^15 × 30 / 1000 = 3 ×
    // 10^13 frames, and ten RGB LEDs take 30 bytes, so the refusal has to come from arithmetic
    // alone. The variant is matched with its case: "Serial" is unknown although "serial" is valid.
    std::vector<Case> cases = {
        {"export_wled", studio.wled_args(device, path, 0, good), "Ungueltige Framerate: 0 (erlaubt: 1-255)"},
        {"export_tpm2", studio.tpm2_args(device, path, 256, good, "net"), "Ungueltige Framerate: 256 (erlaubt: 1-255)"},
        {"export_tpm2", studio.tpm2_args(device, path, 30, good, "Serial"),
         "Unbekannte TPM2-Variante: 'Serial' (erwartet 'serial' oder 'net')"},
        {"export_wled", studio.wled_args("nope", path, 30, good), "Device mit ID 'nope' nicht gefunden"},
        {"export_tpm2", studio.tpm2_args("nope", path, 30, good, "serial"), "Device mit ID 'nope' nicht gefunden"},
        {"export_wled", studio.wled_args(empty, path, 30, good), "Keine Fixtures in diesem Device konfiguriert."},
        {"export_tpm2", studio.tpm2_args(device, path, 30, solid_sequence(0), "serial"), "Sequence has duration of 0"},
        {"export_wled", studio.wled_args(device, path, 30, solid_sequence(1'000'000'000'000'000)),
         "Export too large: 30000000000000 frames of 30 bytes exceed the limit of 2147483648 bytes"},
        {"export_tpm2", studio.tpm2_args(device, path, 1, solid_sequence(1'000'000'000'000'000), "net"),
         "Export too large: 1000000000000 frames of 30 bytes exceed the limit of 2147483648 bytes"},
    };
    // The loop variable is a non-const reference because the arguments are moved out of the case;
    // the expected text stays behind for the comparison.
    for (Case& c : cases) {
        EXPECT_EQ(studio.error(c.command, std::move(c.args)), c.error);
    }
    std::string invalid = studio.error("export_wled", studio.wled_args(device, path, 30, "{\"id\": 3}"));
    EXPECT_EQ(invalid.rfind("Ungueltige Sequence-JSON: ", 0), 0u) << invalid;
    std::string missing = studio.error("export_tpm2", studio.wled_args(device, path, 30, good));
    EXPECT_EQ(missing, "invalid args `variant` for command `export_tpm2`: command export_tpm2 missing required key variant");

    EXPECT_TRUE(folder_entries(dir.path()).empty());
    EXPECT_EQ(studio.devices(), before);
}

TEST(ExportCommands, Tpm2FilesHoldEveryFrameInTheDevicesOrder) {
    ExportStudio studio;
    lumavant::testing::TempDir dir;
    const std::string device = studio.add_device();
    studio.add_fixture(device, 10);
    // The first fixture occupies channels 1 to 30 (10 LEDs × 3), so the RGBW fixture starts at 31
    // and follows without a gap: 30 + 5 × 4 = 50 bytes per frame.
    studio.add_fixture(device, 5, 0, "RGBW", 31);
    studio.ok("apply_device_config");

    const fs::path serial = dir / "show.tpm2";
    // 1000 ms at 30 fps are 30 frames. A block is 4 header bytes, 50 channel bytes and 1 end byte,
    // hence 55.
    json::Value reply = studio.ok("export_tpm2", studio.tpm2_args(device, serial, 30, solid_sequence(1000), "serial"));
    EXPECT_EQ(reply, json::Value::object({{"frame_count", 30}, {"duration_ms", 1000}, {"file_size", 30 * 55},
                                          {"bytes_per_frame", 50}}));
    const std::string bytes = read_bytes(serial);
    ASSERT_EQ(bytes.size(), 30u * 55u);
    // Start byte C9, type DA for data, then the length with its high byte first: 00 32 is 50. The
    // explicit length 4 is needed because the literal contains a zero byte, at which the plain
    // constructor would stop.
    std::string block = std::string("\xC9\xDA\x00\x32", 4);
    for (int i = 0; i < 10; ++i) block += std::string("\xFF\x00\x00", 3);
    for (int i = 0; i < 5; ++i) block += std::string("\xFF\x00\x00\x00", 4);
    block += "\x36";
    EXPECT_EQ(bytes.substr(0, 55), block);
    // The last block begins at 29 × 55 = 1595 and is read to the end of the file, so this also
    // shows that nothing follows it.
    EXPECT_EQ(bytes.substr(29 * 55), block);

    // The colour order and a reversed fixture reach the file; the net variant packs each frame.
    auto fixtures = studio.devices()[0].fixtures;
    // The order {1, 0, 2} sends green ahead of red for the first fixture, so its red LEDs become
    // 00 FF 00.
    studio.ok("update_fixture", json::Value::object({{"deviceId", device},
                                                    {"fixtureId", fixtures[0].id},
                                                    {"universe", 0},
                                                    {"name", "F"},
                                                    {"ledType", "RGB"},
                                                    {"startAddress", 1},
                                                    {"ledCount", 10},
                                                    {"pixelOffset", 0},
                                                    {"colorOrder", json::Value::array({1, 0, 2})}}));
    const fs::path net = dir / "show.tpm2net";
    reply = studio.ok("export_tpm2", studio.tpm2_args(device, net, 10, solid_sequence(100), "net"));
    EXPECT_EQ(reply["frame_count"], json::Value(1));
    EXPECT_EQ(reply["file_size"], json::Value(56));
    const std::string packet = read_bytes(net);
    // The header is 9C DA, the length 00 32, then packet 1 of 1; the first LED follows with green
    // ahead of red. With 6 header bytes and 50 channel bytes the file has 56.
    EXPECT_EQ(packet.substr(0, 9), std::string("\x9C\xDA\x00\x32\x01\x01\x00\xFF\x00", 9));
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"show.tpm2", "show.tpm2net"}));
}

TEST(ExportCommands, WledFilesCarryRgbOrRgbwPerLed) {
    ExportStudio studio;
    lumavant::testing::TempDir dir;
    const std::string device = studio.add_device();
    studio.add_fixture(device, 2);
    const fs::path path = dir / "show.wled";
    // 10 ms are less than the 33 ms a frame lasts at 30 fps and still give one frame. The size is
    // a 20-byte header plus 2 LEDs × 3 bytes.
    json::Value reply = studio.ok("export_wled", studio.wled_args(device, path, 30, solid_sequence(10)));
    EXPECT_EQ(reply, json::Value::object({{"frame_count", 1}, {"duration_ms", 10}, {"file_size", 26}}));
    const std::string bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 26u);
    // After the four letters come the frame rate (1E is 30), a byte that is 0 here and 1 for
    // four-byte LEDs further down, the LED count 2 in 16 bits and the frame count 1 in 32, both
    // low byte first.
    EXPECT_EQ(bytes.substr(0, 12), std::string("WLED\x1E\x00\x02\x00\x01\x00\x00\x00", 12));
    EXPECT_EQ(bytes.substr(20), std::string("\xFF\x00\x00\xFF\x00\x00", 6));

    // An RGBW and an RGBCCT fixture: four bytes per LED, the RGBCCT white the mean of its two.
    ExportStudio mixed;
    const std::string whites = mixed.add_device();
    mixed.add_fixture(whites, 1, 0, "RGBW");
    mixed.add_fixture(whites, 1, 0, "RGBCCT", 5);
    mixed.ok("apply_device_config");
    const model::LinRgba warm{0, 0, 0, 1, 1, 0.5f};
    reply = mixed.ok("export_wled", mixed.wled_args(whites, path, 40, solid_sequence(25, warm)));
    EXPECT_EQ(reply["file_size"], json::Value(28));
    const std::string rgbw = read_bytes(path);
    ASSERT_EQ(rgbw.size(), 28u);
    EXPECT_EQ(rgbw[5], '\x01');
    EXPECT_EQ(rgbw[6], '\x02');
    // The two white bytes are taken from the engine's mapper instead of being written out;
    // elements 3 and 4 follow red, green and blue. Their sum is halved and a fraction is dropped.
    auto cct = engine::create_channel_mapper(model::LedType::RGBCCT, 4000)->map_pixel_to_vec(warm);
    const char mean = static_cast<char>((cct[3] + cct[4]) / 2);
    EXPECT_EQ(rgbw.substr(20), std::string("\x00\x00\x00\xFF\x00\x00\x00", 7) + mean);
}

TEST(ExportCommands, AWledFrameLargerThanItsHeaderKeepsThePreviousFile) {
    ExportStudio studio;
    lumavant::testing::TempDir dir;
    const std::string device = studio.add_device();
    // The count does not fit 16 bits: 70,000 − 65,536 = 4,464. From the header a frame should then
    // have 4,464 × 3 = 13,392 bytes, while the rendered one has 210,000, so the writer refuses
    // frame 0.
    studio.add_fixture(device, 70'000);
    const fs::path path = dir / "show.wled";
    std::ofstream(path) << "previous show";
    // 70,000 LEDs are 4,464 in the header's 16 bits.
    EXPECT_EQ(studio.error("export_wled", studio.wled_args(device, path, 30, solid_sequence(30))),
              "Fehler beim Schreiben der .wled-Datei: Frame 0 hat ungueltige Groesse: 210000 (erwartet 13392)");
    EXPECT_EQ(read_bytes(path), "previous show");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"show.wled"});
}

TEST(ExportCommands, AFailedWriteKeepsThePreviousFileByteForByte) {
    const std::string cause = "File too large (os error 27)";
    struct Case {
        const char* name;
        const char* command;
        std::uint64_t leds;
        std::string variant;  // empty: WLED
        std::uint64_t duration_ms;
        // In bytes, and below the size of the finished file. Serial with 3000 LEDs writes blocks
        // of 9005 bytes: two of them (18,010) fit under 20,000 and the third does not, hence
        // "Frame 2", counted from zero. With 100 LEDs, three blocks of 305 bytes make 915 against
        // a limit of 500.
        rlim_t limit;
        std::string error;
    };
    // 3000 LEDs: a frame of 9000 bytes goes to the file directly; 100 LEDs: 300-byte frames sit in
    // the buffer, so only the final flush meets the limit.
    const std::vector<Case> cases = {
        {"wled, a frame", "export_wled", 3000, "", 1000, 20000,
         "Fehler beim Schreiben der .wled-Datei: Frame-Daten schreiben fehlgeschlagen: " + cause},
        {"wled, the final flush", "export_wled", 100, "", 1000, 2000, "Fehler beim Schreiben der .wled-Datei: " + cause},
        {"serial, a frame", "export_tpm2", 3000, "serial", 1000, 20000,
         "TPM2-Serial Frame 2 schreiben fehlgeschlagen: " + cause},
        {"serial, the final flush", "export_tpm2", 100, "serial", 300, 500, "TPM2 Flush fehlgeschlagen: " + cause},
        {"net, the final flush", "export_tpm2", 100, "net", 300, 500, "TPM2 Flush fehlgeschlagen: " + cause},
    };
    for (const Case& c : cases) {
        ExportStudio studio;
        lumavant::testing::TempDir dir;
        const std::string device = studio.add_device();
        studio.add_fixture(device, c.leds);
        const fs::path path = dir / "show.bin";
        // Length and filler differ from what the exports would write, so a truncated, extended or
        // replaced file is noticed.
        const std::string previous(777, '\x5A');
        ASSERT_TRUE(util::write_file_atomic(path, previous));
        json::Value args = c.variant.empty() ? studio.wled_args(device, path, 10, solid_sequence(c.duration_ms))
                                             : studio.tpm2_args(device, path, 10, solid_sequence(c.duration_ms), c.variant);
        std::string error;
        {
            // The limit applies to the whole process, so its scope holds the export and nothing
            // else: the old file is written before it, and the checks run after it is lifted.
            lumavant::testing::FileSizeLimit limit(c.limit);
            error = studio.error(c.command, std::move(args));
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_TRUE(read_bytes(path) == previous) << c.name;  // byte for byte
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"show.bin"}) << c.name;
    }
}

TEST(ExportCommands, AFileThatCannotBeCreatedIsNamed) {
    ExportStudio studio;
    lumavant::testing::TempDir dir;
    const std::string device = studio.add_device();
    studio.add_fixture(device, 1);
    // The parent folder does not exist and the export does not create it. Opening fails with error
    // 2, reported under a different prefix from the errors met while writing.
    EXPECT_EQ(studio.error("export_wled", studio.wled_args(device, dir / "missing" / "show.wled", 30, solid_sequence(100))),
              "Datei konnte nicht erstellt werden: No such file or directory (os error 2)");
}

// A path longer than the system takes is refused before anything is rendered, whatever its length.
TEST(ExportCommands, APathLongerThanTheSystemTakesIsRefused) {
    ExportStudio studio;
    lumavant::testing::TempDir dir;
    const std::string device = studio.add_device();
    studio.add_fixture(device, 4);
    const std::string sequence = solid_sequence(100);
    // The first length is one byte above the allowed 4095; the second is 3 × 2^20 = 3,145,728.
    for (std::size_t length : {std::size_t{4096}, std::size_t{3} << 20}) {
        // Folder, slash and filler add up to exactly `length`: a folder path of 20 bytes gets 4096
        // − 20 − 1 = 4075 letters.
        const std::string path = dir.path().string() + "/" + std::string(length - dir.path().string().size() - 1, 'a');
        for (const char* command : {"export_wled", "export_tpm2", "export_artnet_stream", "export_scn"}) {
            json::Value args = studio.tpm2_args(device, path, 10, sequence, "net");
            EXPECT_EQ(studio.error(command, std::move(args)),
                      fmt::format("Pfad zu lang: {} Bytes (erlaubt: hoechstens 4095)", length))
                << command;
        }
    }
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// Sets an environment variable for one test.
class ScopedEnv {
public:
    // Stores the pointer and not a copy, so the name must outlive the object, as a string literal
    // does.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was not set before is removed again instead of being left empty, since
    // getenv() tells the two apart.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// However the target is spelt, no export replaces a file the studio keeps in its data folder or
// its runtime folder; a file of another name in the data folder is written.
TEST(ExportCommands, TheStudiosOwnFilesAreNoTargets) {
    lumavant::testing::TempDir data;
    lumavant::testing::TempDir elsewhere;
    lumavant::testing::TempDir xdg_runtime;
    // Set before runtime_dir() is asked and before the studio is built. Locals are destroyed in
    // reverse order, so the studio goes first, then the variable is restored, then the folder it
    // named is deleted.
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", xdg_runtime.path().string());
    const fs::path runtime = util::runtime_dir();
    fs::create_directories(runtime);
    std::ofstream(runtime / "ipc.json") << "kept ipc.json";
    ExportStudio studio(data.path());
    const std::string device = studio.add_device();
    studio.add_fixture(device, 4);
    // These three exist when the exports run. Other targets, such as autosave.lumavant, are not
    // created by the test, so their refusal has to rest on the name.
    for (const char* name : {"control.json", "mcp.json", "app.log"}) std::ofstream(data / name) << "kept " << name;
    fs::create_directory(data / "sub");
    // One link leads to an existing file, the other to a name the test has not created, so
    // resolving a link must also work without a file behind it.
    fs::create_symlink(data / "control.json", elsewhere / "link.bin");
    fs::create_symlink(data / "letzte_projekte.json", elsewhere / "dangling.bin");
    const std::vector<std::string> entries = folder_entries(data.path());

    const std::vector<fs::path> targets = {
        data / "control.json",         data / "mcp.json",
        data / "app.log",              data / "app.log.1",
        data / "app.log.new",          runtime / "ipc.json",
        data / "voreinstellungen.json", data / "skript_bibliothek.json",
        data / "autosave.lumavant",    data / "letzte_projekte.json",
        data / "sub" / ".." / "mcp.json", elsewhere / "link.bin",
        elsewhere / "dangling.bin",
    };
    const std::string sequence = solid_sequence(100);
    auto args_of = [&](const char* command, const fs::path& path) {
        json::Value args = studio.tpm2_args(device, path, 10, sequence, "net");
        // Wrapped in a string_view to compare the text; two const char* would be compared by
        // address. The stream covers all devices and so gets no device id.
        if (std::string_view(command) == "export_artnet_stream") {
            return json::Value::object({{"sequenceJson", sequence}, {"path", path.string()}, {"framerate", 10}});
        }
        return args;
    };
    for (const char* command : {"export_wled", "export_tpm2", "export_artnet_stream", "export_scn"}) {
        for (const fs::path& target : targets) {
            EXPECT_EQ(studio.error(command, args_of(command, target)),
                      "Export target is one of the studio's own files: " + target.string())
                << command;
        }
        // A name the studio does not use, in the same folder, shows that the folder as a whole is
        // open. The file is removed again so the listings can be compared below.
        const fs::path show = data / (std::string(command) + ".bin");
        EXPECT_TRUE(studio.call(command, args_of(command, show)).ok) << command;
        fs::remove(show);
    }
    EXPECT_EQ(folder_entries(data.path()), entries);
    for (const char* name : {"control.json", "mcp.json", "app.log"}) EXPECT_EQ(read_bytes(data / name), std::string("kept ") + name);
    EXPECT_EQ(read_bytes(runtime / "ipc.json"), "kept ipc.json");
}

TEST(ExportKonfiguration, StoredReplacedAndRemoved) {
    ExportStudio studio;
    const std::string device = studio.add_device();
    // Read before the first call and again at the end: storing, replacing, refusing and removing a
    // configuration leave the counter where it was.
    const std::size_t updates = studio.updates();
    const std::string one_port =
        R"({"ports":[{"name":"P1","pixel_count":170,"start_address":1,"start_universe":0,"led_type":"RGB"}],"controller_port_anzahl":4})";
    EXPECT_TRUE(studio.ok("set_export_konfiguration",
                          json::Value::object({{"deviceId", device}, {"exportKonfigurationJson", one_port + "\n "}}))
                    .is_null());
    ASSERT_TRUE(studio.devices()[0].export_konfiguration);
    EXPECT_EQ(studio.devices()[0].export_konfiguration->controller_port_anzahl, 4);
    EXPECT_EQ(studio.devices()[0].export_konfiguration->ports.at(0).pixel_count, 170);

    // An empty port list is still a stored configuration, distinct from having none. The new
    // record replaces the old one whole, so the first one's port is gone.
    studio.ok("set_export_konfiguration", json::Value::object({{"deviceId", device},
                                                               {"exportKonfigurationJson", R"({"ports":[],"controller_port_anzahl":2})"}}));
    ASSERT_TRUE(studio.devices()[0].export_konfiguration);
    EXPECT_TRUE(studio.devices()[0].export_konfiguration->ports.empty());

    // Trailing text, a broken record and an unknown device change nothing.
    const auto kept = studio.devices();
    std::string trailing = studio.error("set_export_konfiguration",
                                        json::Value::object({{"deviceId", device}, {"exportKonfigurationJson", one_port + " x"}}));
    EXPECT_EQ(trailing.rfind("Ungueltige ExportKonfiguration: ", 0), 0u) << trailing;
    EXPECT_NE(trailing.find("line 1"), std::string::npos) << trailing;
    std::string broken = studio.error("set_export_konfiguration",
                                      json::Value::object({{"deviceId", device}, {"exportKonfigurationJson", R"({"ports":3})"}}));
    EXPECT_EQ(broken.rfind("Ungueltige ExportKonfiguration: ", 0), 0u) << broken;
    EXPECT_EQ(studio.error("set_export_konfiguration",
                           json::Value::object({{"deviceId", "nope"}, {"exportKonfigurationJson", one_port}})),
              "Device mit ID 'nope' nicht gefunden");
    EXPECT_EQ(studio.devices(), kept);

    studio.ok("set_export_konfiguration", json::Value::object({{"deviceId", device}, {"exportKonfigurationJson", nullptr}}));
    EXPECT_FALSE(studio.devices()[0].export_konfiguration);
    // Stored once more so that leaving the key out has something to remove; an absent key acts
    // like an explicit null.
    studio.ok("set_export_konfiguration", json::Value::object({{"deviceId", device}, {"exportKonfigurationJson", one_port}}));
    studio.ok("set_export_konfiguration", json::Value::object({{"deviceId", device}}));
    EXPECT_FALSE(studio.devices()[0].export_konfiguration);
    EXPECT_EQ(studio.updates(), updates);
}

}  // namespace
}  // namespace lumavant::commands
