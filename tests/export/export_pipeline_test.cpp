// The exports below the door, over a copy of the state and without it: each format's file on disk
// and its reply, the door's lookup and its text, and the canvas layout they render with.
#include "export/export_pipeline.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/builtin/builtin_effects.h"
#include "util/fs.h"
#include "support/whole_show.h"
#include "util/temp_dir.h"

namespace lumavant::exports {
namespace {

namespace fs = std::filesystem;

// The pointer leads into the devices passed in, so that vector has to outlive its use. The error
// text is this function's own, which lets a test see whether an export hands it on unchanged.
util::Result<const model::Device*> lookup(const std::vector<model::Device>& devices, std::string_view id) {
    for (const model::Device& device : devices) {
        if (device.id == id) return &device;
    }
    return util::err("no device " + std::string(id));
}

// Builds the smallest state the exports can render from: the built-in effects and one device with
// a strip of six LEDs. The registry has to be filled because the sequence refers to its effect by
// name.
ExportSnapshot strip_snapshot() {
    ExportSnapshot snapshot;
    effects::register_builtin_effects(snapshot.registry);
    model::Device device;
    device.id = "dev";
    model::LedFixture fixture;
    fixture.id = "f";
    fixture.led_count = 6;
    device.fixtures.push_back(fixture);
    snapshot.devices.push_back(device);
    return snapshot;
}

std::string rainbow(std::uint64_t duration_ms) {
    return lumavant::testing::whole_show_json(duration_ms, "rainbow", model::ComputationModel::built_in("regenbogen"));
}

TEST(ExportPipeline, EveryFormatWritesItsFileAndNamesItsSize) {
    lumavant::testing::TempDir dir;
    const ExportSnapshot snapshot = strip_snapshot();
    const std::string sequence = rainbow(1000);
    // Requests share the sequence, the device and 10 frames per second; only file name and variant
    // differ. The second member of the target, the list of own files, stays empty, so no target is
    // refused.
    auto request = [&](const char* name, std::string_view variant = {}) {
        return ExportRequest{sequence, {dir / name, {}}, 10, "dev", variant, lookup};
    };
    auto size_of = [&](const char* name) { return fs::file_size(dir / name); };
    auto wled = export_wled(snapshot, request("show.wled"));
    ASSERT_TRUE(wled) << wled.error();
    EXPECT_EQ(wled->file_size, size_of("show.wled"));
    auto tpm2 = export_tpm2(snapshot, request("show.tpm2", "serial"));
    ASSERT_TRUE(tpm2) << tpm2.error();
    EXPECT_EQ(tpm2->file_size, size_of("show.tpm2"));
    // Six LEDs with three bytes each.
    EXPECT_EQ(tpm2->bytes_per_frame, 18u);
    auto stream = export_artnet_stream(snapshot, request("show.artnet"));
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(stream->file_size, size_of("show.artnet"));
    auto scn = export_scn(snapshot, request("show.scn"));
    ASSERT_TRUE(scn) << scn.error();
    EXPECT_EQ(scn->file_size, size_of("show.scn"));
    // 1000 ms at 10 frames per second are 10 frames, whatever the format.
    for (std::uint64_t frames : {wled->frame_count, tpm2->frame_count, stream->frame_count, scn->frame_count}) {
        EXPECT_EQ(frames, 10u);
    }
}

// The door words an unknown device; a target that is one of the own files is refused before any
// render, and nothing is written.
TEST(ExportPipeline, TheDoorsTextsAndTheTargetCheckComeFirst) {
    lumavant::testing::TempDir dir;
    const ExportSnapshot snapshot = strip_snapshot();
    const std::string sequence = rainbow(1000);
    auto unknown = export_wled(snapshot, ExportRequest{sequence, {dir / "show.wled", {}}, 10, "nope", {}, lookup});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no device nope");
    // The sequence is not JSON and the variant is unknown as well, so this error can only appear
    // if the target is checked before either of them is looked at.
    auto own = export_tpm2(snapshot, ExportRequest{"not json", {dir / "own.json", {dir / "own.json"}}, 10, "dev", "x", lookup});
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), "Export target is one of the studio's own files: " + (dir / "own.json").string());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A width of 0 makes the fixture a strip; any other width makes it a matrix whose rows follow from
// the LED count.
model::LedFixture placed_fixture(std::string id, std::uint64_t leds, std::uint64_t width, std::uint64_t offset) {
    model::LedFixture fixture;
    fixture.id = std::move(id);
    fixture.led_count = leds;
    fixture.matrix_breite = width;
    fixture.pixel_offset = offset;
    return fixture;
}

TEST(LayoutFixturePlacements, TheBoxAroundThePlacedFixtures) {
    model::CanvasConfig canvas;
    // The padding is added on every side, so it counts twice in width and height. Turned by 90
    // degrees, m covers x 100 to 102 and y 40 to 48; s covers x 110 to 117 and y 40 to 41. The box
    // is therefore 17 × 8 before padding.
    canvas.polsterung = 5;
    canvas.platzierungen["m"] = model::CanvasPlatzierung{100, 40, 90};
    canvas.platzierungen["s"] = model::CanvasPlatzierung{110, 40, 0};
    const std::vector<model::LedFixture> fixtures = {placed_fixture("m", 16, 8, 0), placed_fixture("s", 7, 0, 16),
                                                     placed_fixture("unplaced", 3, 0, 23)};
    auto layout = layout_fixture_placements(canvas, fixtures);
    ASSERT_TRUE(layout);
    // The rotated 8 × 2 matrix counts 2 wide and 8 high; the strip is 7 × 1.
    EXPECT_EQ(layout->width, 17 + 10);
    EXPECT_EQ(layout->height, 8 + 10);
    // The fixture without a placement is left out and does not make the layout fail.
    ASSERT_EQ(layout->placements.size(), 2u);
    EXPECT_EQ(layout->placements[0].x, 5);
    EXPECT_EQ(layout->placements[0].y, 5);
    // The placement keeps the unrotated size, 8 × 2, and carries the rotation separately; only the
    // surrounding box uses the turned size.
    EXPECT_EQ(layout->placements[0].width, 8u);
    EXPECT_EQ(layout->placements[0].height, 2u);
    EXPECT_EQ(layout->placements[0].rotation, 90);
    // Positions are counted from the box's corner plus the padding: 110 - 100 + 5 = 15.
    EXPECT_EQ(layout->placements[1].x, 15);
    EXPECT_EQ(layout->placements[1].pixel_offset, 16u);
    EXPECT_EQ(layout->placements[1].height, 1u);

    // A matrix row that is not full still counts as a row.
    canvas.platzierungen = {{"odd", model::CanvasPlatzierung{0, 0, 0}}};
    auto odd = layout_fixture_placements(canvas, std::vector<model::LedFixture>{placed_fixture("odd", 9, 4, 0)});
    ASSERT_TRUE(odd);
    // Nine LEDs at 4 per row fill two rows and start a third.
    EXPECT_EQ(odd->placements[0].height, 3u);

    EXPECT_FALSE(layout_fixture_placements(std::nullopt, fixtures));
    // A canvas that places none of the fixtures gives no layout, just like having no canvas at
    // all.
    canvas.platzierungen.clear();
    EXPECT_FALSE(layout_fixture_placements(canvas, fixtures));
}

}  // namespace
}  // namespace lumavant::exports
