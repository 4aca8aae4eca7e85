#include "export/offline_renderer.h"
#include "export/saturating.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

#include "effects/effect_instance.h"
#include "engine/blend.h"
#include "engine/fixture_mapper.h"
#include "engine/parameter_eval.h"
#include "engine/render_contexts.h"
#include "engine/segment_setup.h"
#include "engine/sequencer_render.h"
#include "engine/target_ranges.h"
#include "logging/log.h"
#include "model/easing.h"

namespace lumavant::exports {

namespace {

// A double to u64: negative and NaN give 0, values beyond the range saturate.
std::uint64_t to_u64_saturating(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551616.0) return kU64Max;
    return static_cast<std::uint64_t>(value);
}

std::uint64_t frame_length(std::span<const ExportFixture> fixtures) {
    std::uint64_t length = 0;
    for (const ExportFixture& fixture : fixtures) {
        length = std::max(length, saturating_add(fixture.pixel_offset, fixture.led_count));
    }
    return length;
}

engine::FixtureShape shape_of(const ExportFixture& fixture) {
    return engine::FixtureShape{fixture.matrix_breite, fixture.matrix_serpentin, fixture.matrix_vertikal,
                                fixture.matrix_start};
}

// The fixtures one segment draws on, with what their render context needs.
struct DrawSet {
    std::vector<std::size_t> fixtures;  // indices, in fixture order
    std::vector<engine::FixtureShape> shapes;
    std::vector<engine::PlacementRecord> placements;
    bool placed = false;  // every fixture of the set has a placement
    std::uint64_t led_count = 0;
};

class OfflineRenderer {
public:
    OfflineRenderer(const model::Sequence& sequence, const effects::EffectRegistry& registry,
                    std::span<const ExportFixture> fixtures, std::uint32_t fps, const std::optional<CanvasLayout>& canvas)
        : sequence_(sequence), registry_(registry), fixtures_(fixtures), delta_(1.0 / static_cast<double>(fps)) {
        if (canvas) {
            canvas_size_ = engine::CanvasSize{static_cast<std::uint32_t>(std::max(canvas->width, 0)),
                                              static_cast<std::uint32_t>(std::max(canvas->height, 0))};
            for (const ExportFixture& fixture : fixtures_) {
                auto found = std::find_if(canvas->placements.begin(), canvas->placements.end(),
                                          [&](const FixturePlacement& p) { return p.pixel_offset == fixture.pixel_offset; });
                placement_of_.push_back(found == canvas->placements.end() ? std::nullopt
                                                                          : std::optional(engine::placement_record(*found, found->led_count)));
            }
        } else {
            placement_of_.assign(fixtures_.size(), std::nullopt);
        }
        std::vector<std::size_t> all(fixtures_.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        everything_ = draw_set(std::move(all));
    }

    // The sequence at timeline time `t_ms` into `buffer` (frame_len pixels).
    void render_offline_frame(std::uint64_t t_ms, std::uint64_t frame_index, std::span<model::LinRgba> buffer) {
        std::fill(buffer.begin(), buffer.end(), model::LinRgba{});
        for (const model::SequenceSegment* segment : engine::active_segments_at(sequence_.segments, t_ms)) {
            effects::EffectInstance* instance = instance_for(*segment, frame_index);
            if (instance == nullptr) continue;
            const std::uint64_t local_ms = engine::segment_local_time_ms(*segment, t_ms);
            const model::ParameterMap parameters = engine::evaluate_segment_parameters(*segment, local_ms, nullptr);
            const float weight = static_cast<float>(model::segment_weight_at(*segment, t_ms));

            const std::vector<std::string>* targets = engine::segment_target_list(*segment, sequence_.tracks);
            const DrawSet* set = &everything_;
            DrawSet targeted;
            if (targets != nullptr) {
                std::vector<std::size_t> chosen;
                for (std::size_t i = 0; i < fixtures_.size(); ++i) {
                    if (std::find(targets->begin(), targets->end(), fixtures_[i].id) != targets->end()) chosen.push_back(i);
                }
                if (chosen.empty()) continue;
                targeted = draw_set(std::move(chosen));
                set = &targeted;
            }
            draw(*instance, *set, parameters, static_cast<double>(local_ms) / 1000.0, frame_index, segment->blend_mode,
                 weight, buffer);
        }
    }

private:
    DrawSet draw_set(std::vector<std::size_t> chosen) const {
        DrawSet set;
        set.fixtures = std::move(chosen);
        set.placed = canvas_size_.has_value();
        for (std::size_t i : set.fixtures) {
            set.shapes.push_back(shape_of(fixtures_[i]));
            set.led_count = saturating_add(set.led_count, fixtures_[i].led_count);
            if (placement_of_[i]) {
                set.placements.push_back(*placement_of_[i]);
            } else {
                set.placed = false;
            }
        }
        return set;
    }

public:
    // One line per segment whose effect could not be made, with the frames it was missing from.
    void log_skipped_segments() const {
        for (const Skipped& skipped : skipped_) {
            LV_LOG_WARN(kOfflineRendererTarget, "Offline renderer: '{}' could not be made: skipped in {} frames",
                        skipped.label, skipped.frames);
        }
    }

private:
    // The segment's cached instance, made on first use; null when it cannot be made. A failure is
    // logged and remembered for the rest of the render: a script stuck in its set-up would otherwise
    // cost its time limit in every frame.
    effects::EffectInstance* instance_for(const model::SequenceSegment& segment, std::uint64_t frame_index) {
        auto cached = instances_.find(segment.id);
        if (cached != instances_.end()) return cached->second.get();
        auto failed = std::find_if(skipped_.begin(), skipped_.end(), [&](const Skipped& s) { return s.id == segment.id; });
        if (failed != skipped_.end()) {
            if (failed->last_frame != frame_index) ++failed->frames;
            failed->last_frame = frame_index;
            return nullptr;
        }
        // On this thread, waited for: every exported frame holds every segment.
        util::Result<effects::EffectInstancePtr> made = engine::make_segment_effect(registry_, segment.effect_definition);
        if (!made) {
            LV_LOG_ERROR(kOfflineRendererTarget, "Offline renderer: Effect instantiation for '{}' failed: {}",
                         segment.label, made.error());
            skipped_.push_back(Skipped{segment.id, segment.label, 1, frame_index});
            return nullptr;
        }
        return instances_.emplace(segment.id, std::move(*made)).first->second.get();
    }

    // Renders the instance over the set's LEDs and blends them fixture by fixture into the frame.
    void draw(effects::EffectInstance& instance, const DrawSet& set, const model::ParameterMap& parameters,
              double time, std::uint64_t frame_index, model::BlendMode mode, float weight,
              std::span<model::LinRgba> frame) {
        std::optional<std::span<const engine::PlacementRecord>> placements;
        if (set.placed) placements = std::span<const engine::PlacementRecord>(set.placements);
        effects::RenderContext context = engine::build_render_context(time, delta_, frame_index, set.led_count,
                                                                      set.shapes, canvas_size_, placements);
        segment_pixels_.assign(static_cast<std::size_t>(set.led_count), model::LinRgba{});
        instance.render(context, parameters, segment_pixels_);

        std::size_t j = 0;
        for (std::size_t index : set.fixtures) {
            const ExportFixture& fixture = fixtures_[index];
            for (std::uint64_t n = 0; n < fixture.led_count; ++n, ++j) {
                const std::uint64_t k = fixture.pixel_offset + n;
                if (j >= segment_pixels_.size() || k >= frame.size()) continue;
                frame[k] = engine::blend_pixel(frame[k], segment_pixels_[j], mode, weight);
            }
        }
    }

    const model::Sequence& sequence_;
    const effects::EffectRegistry& registry_;
    std::span<const ExportFixture> fixtures_;
    double delta_;
    std::optional<engine::CanvasSize> canvas_size_;
    std::vector<std::optional<engine::PlacementRecord>> placement_of_;  // per fixture
    DrawSet everything_;
    std::unordered_map<std::string, effects::EffectInstancePtr> instances_;  // for the whole render
    struct Skipped {
        std::string id;
        std::string label;
        std::uint64_t frames = 0;
        std::uint64_t last_frame = 0;
    };
    std::vector<Skipped> skipped_;  // segments whose effect could not be made, in the order they failed
    std::vector<model::LinRgba> segment_pixels_;
};

// The frame's channel bytes: each fixture's LEDs in wiring order (a reversed fixture from its last
// pixel back), each LED as its mapper writes it.
void map_frame(std::span<const ExportFixture> fixtures,
               std::span<const std::unique_ptr<engine::ChannelMapper>> mappers,
               std::span<const model::LinRgba> pixels, Frame& out) {
    std::size_t at = 0;
    for (std::size_t f = 0; f < fixtures.size(); ++f) {
        const ExportFixture& fixture = fixtures[f];
        const engine::ChannelMapper& mapper = *mappers[f];
        for (std::uint64_t n = 0; n < fixture.led_count; ++n) {
            const std::uint64_t k = fixture.reverse ? fixture.pixel_offset + fixture.led_count - 1 - n
                                                    : fixture.pixel_offset + n;
            at += mapper.map_pixel(pixels[static_cast<std::size_t>(k)],
                                   std::span<std::uint8_t>(out.data() + at, out.size() - at));
        }
    }
}

}  // namespace

ExportFixture export_fixture_of(const model::LedFixture& fixture) {
    ExportFixture out;
    out.id = fixture.id;
    out.led_count = fixture.led_count;
    out.pixel_offset = fixture.pixel_offset;
    out.matrix_breite = fixture.matrix_breite;
    out.color_temperature_kelvin = fixture.color_temperature_kelvin;
    out.matrix_serpentin = fixture.matrix_serpentin;
    out.matrix_vertikal = fixture.matrix_vertikal;
    out.led_type = fixture.led_type;
    out.matrix_start = fixture.matrix_start;
    out.reverse = fixture.reverse;
    return out;
}

std::uint64_t offline_led_total(std::span<const ExportFixture> fixtures) {
    std::uint64_t total = 0;
    for (const ExportFixture& fixture : fixtures) total = saturating_add(total, fixture.led_count);
    return total;
}

OfflineTiming offline_timing(const model::Sequence& sequence, std::uint32_t fps) {
    OfflineTiming timing;
    timing.crossfade = engine::loop_crossfade_applies(sequence);
    timing.length_ms = timing.crossfade ? sequence.duration_ms - sequence.loop_crossfade_ms : sequence.duration_ms;
    if (fps == 0) return timing;
    const double period = 1000.0 / static_cast<double>(fps);
    timing.frame_count = to_u64_saturating(std::ceil(static_cast<double>(timing.length_ms) / period));
    return timing;
}

std::uint64_t offline_frame_time_ms(std::uint64_t frame_index, std::uint32_t fps) {
    const double period = 1000.0 / static_cast<double>(fps);
    return to_u64_saturating(std::trunc(static_cast<double>(frame_index) * period));
}

std::uint64_t offline_bytes_per_frame(std::span<const ExportFixture> fixtures) {
    std::uint64_t bytes = 0;
    for (const ExportFixture& fixture : fixtures) {
        bytes = saturating_add(bytes, saturating_mul(fixture.led_count, model::channels_per_led(fixture.led_type)));
    }
    return bytes;
}

std::uint64_t offline_buffer_bytes(std::span<const ExportFixture> fixtures, bool crossfade) {
    const std::uint64_t pixel = sizeof(model::LinRgba);
    const std::uint64_t frame = saturating_mul(frame_length(fixtures), pixel);
    return saturating_add(saturating_mul(frame, crossfade ? 2 : 1), saturating_mul(offline_led_total(fixtures), pixel));
}

util::Status check_offline_render(const model::Sequence& sequence, std::span<const ExportFixture> fixtures,
                                  std::uint32_t fps) {
    if (fixtures.empty() || offline_led_total(fixtures) == 0) return util::err("No LEDs configured");
    if (offline_timing(sequence, fps).frame_count == 0) return util::err("Sequence has duration of 0");
    return {};
}

util::Result<OfflineRender> render_sequence_offline(const model::Sequence& sequence,
                                                    const effects::EffectRegistry& registry,
                                                    std::span<const ExportFixture> fixtures, std::uint32_t fps,
                                                    const std::optional<CanvasLayout>& canvas,
                                                    const FrameRendered& on_frame) {
    if (auto renderable = check_offline_render(sequence, fixtures, fps); !renderable) {
        return util::err(renderable.error());
    }
    const OfflineTiming timing = offline_timing(sequence, fps);

    std::vector<std::unique_ptr<engine::ChannelMapper>> mappers;
    mappers.reserve(fixtures.size());
    for (const ExportFixture& fixture : fixtures) {
        mappers.push_back(engine::create_channel_mapper(fixture.led_type, fixture.color_temperature_kelvin));
    }
    OfflineRender result;
    result.bytes_per_frame = offline_bytes_per_frame(fixtures);
    result.frame_count = timing.frame_count;
    result.duration_ms = timing.length_ms;

    OfflineRenderer renderer(sequence, registry, fixtures, fps, canvas);
    std::vector<model::LinRgba> frame(static_cast<std::size_t>(frame_length(fixtures)));
    std::vector<model::LinRgba> partner;
    if (timing.crossfade) partner.resize(frame.size());

    result.frames.reserve(static_cast<std::size_t>(timing.frame_count));
    for (std::uint64_t i = 0; i < timing.frame_count; ++i) {
        const std::uint64_t t = offline_frame_time_ms(i, fps);
        renderer.render_offline_frame(t, i, frame);
        if (timing.crossfade && t < sequence.loop_crossfade_ms) {
            renderer.render_offline_frame(t + timing.length_ms, i, partner);
            engine::crossfade_into(frame, partner, engine::crossfade_fraction(t, sequence.loop_crossfade_ms));
        }
        Frame bytes(static_cast<std::size_t>(result.bytes_per_frame));
        map_frame(fixtures, mappers, frame, bytes);
        result.frames.push_back(std::move(bytes));
        if (on_frame) on_frame(i + 1, timing.frame_count);
    }
    renderer.log_skipped_segments();
    return result;
}

}  // namespace lumavant::exports
