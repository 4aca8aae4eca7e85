/*
 * Applies one edit to a sequence of tracks, segments, automations and markers, and estimates how
 * many bytes that edit can add to the sequence's JSON. An edit is a variant: apply_sequence_edit
 * visits it with EditRules, which changes the sequence in place or returns an error, while
 * json_growth_bound visits it with GrowthBounds, which sees the edit alone and not the sequence.
 * The two visitors share no state but must agree: a rule that writes a new member needs room for
 * it in the bound. new_sequence builds the starting sequence for a CreateSequence, which the rules
 * refuse.
 */
#include "engine/sequence_edit.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "model/json_size.h"


namespace lumavant::engine {

namespace {

// These helpers give a util::Error, which converts to the util::Status a rule returns, so a failed
// lookup is a single return statement with the same text in every rule.
util::Error segment_not_found(const std::string& id) { return util::err(fmt::format("Segment '{}' nicht gefunden", id)); }
util::Error track_not_found(const std::string& id) { return util::err(fmt::format("Track '{}' nicht gefunden", id)); }
util::Error automation_not_found(const std::string& id) {
    return util::err(fmt::format("Automation '{}' nicht gefunden", id));
}

// The first element whose id is `id`, or null.
template <class T>
T* find_by_id(std::vector<T>& items, const std::string& id) {
    // With duplicate ids the first in vector order wins. The pointer leads into the vector, so it
    // holds only until elements are added to or removed from that vector.
    auto found = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == id; });
    return found != items.end() ? &*found : nullptr;
}

// Automations are keyed by parameter_id and not by an id of their own, hence a lookup beside
// find_by_id. Null means the parameter has no automation yet: AddKeyframe then creates one,
// RemoveKeyframe reports an error.
model::ParameterAutomation* find_automation(model::SequenceSegment& segment, const std::string& parameter_id) {
    auto found = std::find_if(segment.automations.begin(), segment.automations.end(),
                              [&](const model::ParameterAutomation& a) { return a.parameter_id == parameter_id; });
    return found != segment.automations.end() ? &*found : nullptr;
}

// The duration never shrinks here: it reaches at least the end of every segment.
void grow_duration(model::Sequence& sequence) {
    // With a duration of 10000 and segments ending at 8000 and 12000 the result is 12000; with
    // ends at 8000 and 9000 it stays 10000.
    for (const model::SequenceSegment& segment : sequence.segments) {
        sequence.duration_ms = std::max(sequence.duration_ms, segment.end_ms);
    }
}

// An absent value means "leave as it is", so an edit carries just the members it changes. T is
// deduced from both arguments, so the member and the optional must hold exactly the same type.
template <class T>
void replace_if_given(T& member, std::optional<T>&& given) {
    if (given) member = std::move(*given);
}

// The highest track number + 1, 0 without tracks; past the last number a u32 holds, the lowest
// one no track has.
std::uint32_t next_track_number(const std::vector<model::Track>& tracks) {
    if (tracks.empty()) return 0;
    std::uint32_t highest = 0;
    for (const model::Track& t : tracks) highest = std::max(highest, t.index);
    if (highest < std::numeric_limits<std::uint32_t>::max()) return highest + 1;
    // Reached only when a track already has the highest u32, where + 1 would wrap to 0 and could
    // repeat a number in use.
    std::vector<std::uint32_t> taken;
    for (const model::Track& t : tracks) taken.push_back(t.index);
    std::sort(taken.begin(), taken.end());
    std::uint32_t free = 0;
    // Sorted, the numbers are walked with `free` as the lowest candidate: 0, 0, 2 and the highest
    // u32 give 1, since the first 0 raises it to 1, the second is below it and skipped, and 2 lies
    // above it and ends the walk. A gap left by a removed track can be given again on this path.
    for (std::uint32_t n : taken) {
        if (n > free) break;
        if (n == free) ++free;
    }
    return free;
}

// Works on the sequence by reference, so it must not outlive it. Each rule moves values out of its
// edit, which is therefore spent after one visit. Lookups and checks come before the first write
// to the sequence, so a rule that returns an error leaves it unchanged; keep that order when
// adding a rule.
struct EditRules {
    model::Sequence& sequence;

    // The visitor needs an answer for every alternative of the variant, so this one is refused
    // here instead of being left out.
    util::Status operator()(edit::CreateSequence&) {
        return util::err("CreateSequence makes a new sequence and edits none");
    }

    util::Status operator()(edit::UpdateSequenceMeta& e) {
        replace_if_given(sequence.label, std::move(e.label));
        replace_if_given(sequence.duration_ms, std::move(e.duration_ms));
        if (e.bpm) sequence.bpm = *e.bpm;
        replace_if_given(sequence.loop_active, std::move(e.loop_active));
        replace_if_given(sequence.loop_crossfade_ms, std::move(e.loop_crossfade_ms));
        // Runs after both values are set and even when neither was given, so the pair is checked
        // as it will be stored: shortening the duration from 10000 to 2000 with a crossfade of
        // 3000 kept turns the crossfade off.
        if (sequence.loop_crossfade_ms >= sequence.duration_ms) sequence.loop_crossfade_ms = 0;
        return {};
    }

    // One number per track: after a removal the count of tracks is a number another track still
    // has. The next above the highest, as the timeline's own add button numbers (and names) a new
    // track; a number freed by a removal is not given again, since segments that named the removed
    // track only by its number still carry it.
    util::Status operator()(edit::AddTrack& e) {
        e.track.index = next_track_number(sequence.tracks);
        sequence.tracks.push_back(std::move(e.track));
        return {};
    }

    util::Status operator()(edit::RemoveTrack& e) {
        std::size_t removed = std::erase_if(sequence.tracks, [&](const model::Track& t) { return t.id == e.track_id; });
        // An unknown track ends here, before any segment is touched. When segments do go with
        // their track, the duration stays as it was, even if the one that ended last is among
        // them.
        if (removed == 0) return track_not_found(e.track_id);
        // Only segments naming the track by id go with it; other tracks and segments keep their numbers.
        std::erase_if(sequence.segments,
                      [&](const model::SequenceSegment& s) { return s.track_id && *s.track_id == e.track_id; });
        return {};
    }

    util::Status operator()(edit::UpdateTrack& e) {
        model::Track* track = find_by_id(sequence.tracks, e.track_id);
        if (track == nullptr) return track_not_found(e.track_id);
        replace_if_given(track->name, std::move(e.name));
        replace_if_given(track->color, std::move(e.color));
        replace_if_given(track->mute, std::move(e.mute));
        replace_if_given(track->solo, std::move(e.solo));
        replace_if_given(track->lock, std::move(e.lock));
        replace_if_given(track->target_fixture_ids, std::move(e.target_fixture_ids));
        return {};
    }

    util::Status operator()(edit::AddSegment& e) {
        if (e.segment.track_id) {
            model::Track* track = find_by_id(sequence.tracks, *e.segment.track_id);
            if (track == nullptr) return track_not_found(*e.segment.track_id);
            // The id decides: whatever number the segment came with is overwritten by that of its
            // track, so the two agree. A segment without a track_id keeps the number it brought.
            e.segment.track = track->index;
        }
        sequence.segments.push_back(std::move(e.segment));
        grow_duration(sequence);
        return {};
    }

    util::Status operator()(edit::RemoveSegment& e) {
        std::size_t removed =
            std::erase_if(sequence.segments, [&](const model::SequenceSegment& s) { return s.id == e.segment_id; });
        if (removed == 0) return segment_not_found(e.segment_id);
        return {};
    }

    util::Status operator()(edit::MoveSegment& e) {
        // The track is looked up first, so an unknown track is reported even for an unknown segment.
        model::Track* track = nullptr;
        if (e.track_id) {
            track = find_by_id(sequence.tracks, *e.track_id);
            if (track == nullptr) return track_not_found(*e.track_id);
        }
        model::SequenceSegment* segment = find_by_id(sequence.segments, e.segment_id);
        if (segment == nullptr) return segment_not_found(e.segment_id);
        // A missing bound is filled from the segment before the check, so the pair is judged as it
        // would be stored: for a segment from 1000 to 3000, an edit giving only a start of 4000 is
        // refused. Equal bounds pass.
        std::uint64_t start = e.start_ms.value_or(segment->start_ms);
        std::uint64_t end = e.end_ms.value_or(segment->end_ms);
        if (end < start) return util::err("end_ms darf nicht vor start_ms liegen");
        segment->start_ms = start;
        segment->end_ms = end;
        // Id and number are written together, since a segment carries both. Without a track in the
        // edit it keeps its present ones.
        if (track != nullptr) {
            segment->track_id = *e.track_id;
            segment->track = track->index;
        }
        grow_duration(sequence);
        return {};
    }

    util::Status operator()(edit::UpdateSegment& e) {
        model::SequenceSegment* segment = find_by_id(sequence.segments, e.segment_id);
        if (segment == nullptr) return segment_not_found(e.segment_id);
        replace_if_given(segment->label, std::move(e.label));
        replace_if_given(segment->color, std::move(e.color));
        replace_if_given(segment->blend_mode, std::move(e.blend_mode));
        // Values outside the range are pulled to its nearer end and not refused: 1.5 is stored as
        // 1.0.
        if (e.opacity) segment->opacity = std::clamp(*e.opacity, 0.0, 1.0);
        if (e.target_fixture_ids) {
            // An empty list: the segment follows its track again (or covers every LED).
            if (e.target_fixture_ids->empty()) {
                segment->target_fixture_ids.reset();
            } else {
                segment->target_fixture_ids = std::move(*e.target_fixture_ids);
            }
        }
        // An absent value already means "unchanged", so 0 serves as the request to remove the
        // setting.
        if (e.loop_dauer_ms) {
            if (*e.loop_dauer_ms == 0) {
                segment->loop_dauer_ms.reset();
            } else {
                segment->loop_dauer_ms = *e.loop_dauer_ms;
            }
        }
        return {};
    }

    util::Status operator()(edit::SetSegmentStaticParameter& e) {
        model::SequenceSegment* segment = find_by_id(sequence.segments, e.segment_id);
        if (segment == nullptr) return segment_not_found(e.segment_id);
        model::insert_parameter_value(segment->parameter, std::move(e.parameter_id), std::move(e.value));
        return {};
    }

    util::Status operator()(edit::SetSegmentTransition& e) {
        model::SequenceSegment* segment = find_by_id(sequence.segments, e.segment_id);
        if (segment == nullptr) return segment_not_found(e.segment_id);
        model::SegmentTransition& transition = segment->transition;
        replace_if_given(transition.fade_in_ms, std::move(e.fade_in_ms));
        replace_if_given(transition.fade_out_ms, std::move(e.fade_out_ms));
        replace_if_given(transition.fade_in_easing, std::move(e.fade_in_easing));
        replace_if_given(transition.fade_out_easing, std::move(e.fade_out_easing));
        return {};
    }

    util::Status operator()(edit::AddKeyframe& e) {
        model::SequenceSegment* segment = find_by_id(sequence.segments, e.segment_id);
        if (segment == nullptr) return segment_not_found(e.segment_id);
        model::ParameterAutomation* automation = find_automation(*segment, e.parameter_id);
        // The first keyframe of a parameter creates its automation. The pointer to the new element
        // stays good because nothing else is added to the vector in this rule.
        if (automation == nullptr) {
            automation = &segment->automations.emplace_back(model::ParameterAutomation{e.parameter_id, {}});
        }
        std::vector<model::Keyframe>& keyframes = automation->keyframes;
        // Copied out before the keyframe is moved from. Erasing by this time first makes the edit
        // replace a keyframe at the same millisecond: adding one at 500 to 0, 500, 1000 leaves
        // three, with the new one in the middle.
        std::uint64_t time = e.keyframe.time_ms;
        std::erase_if(keyframes, [&](const model::Keyframe& k) { return k.time_ms == time; });
        keyframes.push_back(std::move(e.keyframe));
        std::stable_sort(keyframes.begin(), keyframes.end(),
                         [](const model::Keyframe& a, const model::Keyframe& b) { return a.time_ms < b.time_ms; });
        return {};
    }

    util::Status operator()(edit::RemoveKeyframe& e) {
        model::SequenceSegment* segment = find_by_id(sequence.segments, e.segment_id);
        if (segment == nullptr) return segment_not_found(e.segment_id);
        model::ParameterAutomation* automation = find_automation(*segment, e.parameter_id);
        if (automation == nullptr) return automation_not_found(e.parameter_id);
        // An automation left without keyframes stays.
        std::size_t removed =
            std::erase_if(automation->keyframes, [&](const model::Keyframe& k) { return k.time_ms == e.time_ms; });
        if (removed == 0) return util::err(fmt::format("Kein Keyframe bei {}ms", e.time_ms));
        return {};
    }

    util::Status operator()(edit::ClearAutomation& e) {
        model::SequenceSegment* segment = find_by_id(sequence.segments, e.segment_id);
        if (segment == nullptr) return segment_not_found(e.segment_id);
        // Removes the automation itself, including one RemoveKeyframe left empty, so clearing the
        // same parameter twice reports an error the second time.
        std::size_t removed = std::erase_if(segment->automations, [&](const model::ParameterAutomation& a) {
            return a.parameter_id == e.parameter_id;
        });
        if (removed == 0) return automation_not_found(e.parameter_id);
        return {};
    }

    util::Status operator()(edit::AddMarker& e) {
        sequence.markers.push_back(std::move(e.marker));
        // Markers may share a time, unlike keyframes: being appended and then sorted stably, a new
        // one lands behind those already there at its time.
        std::stable_sort(sequence.markers.begin(), sequence.markers.end(),
                         [](const model::SequenceMarker& a, const model::SequenceMarker& b) {
                             return a.time_ms < b.time_ms;
                         });
        return {};
    }

    util::Status operator()(edit::RemoveMarker& e) {
        std::size_t removed =
            std::erase_if(sequence.markers, [&](const model::SequenceMarker& m) { return m.id == e.marker_id; });
        if (removed == 0) return util::err(fmt::format("Marker '{}' nicht gefunden", e.marker_id));
        return {};
    }
};

// The growth of each edit: a member that an edit sets is written as `,"key":value` where there was
// at least nothing, so it adds at most its key and punctuation (kMemberRoom: every key of a
// sequence's JSON is far shorter) and its value's JSON; a number the rules set on their own (a
// duration grown to a segment's end, a track's index) adds at most kMemberRoom too.
constexpr std::size_t kMemberRoom = 64;

// A value whose compact JSON takes 5 bytes counts as 64 + 5 = 69.
template <class T>
std::size_t member_growth(const T& value) {
    return kMemberRoom + model::json_text_bytes(value, json::Style::Compact);
}

// Chosen over the template above for an optional, as the more specialised one, so a member the
// edit does not give counts 0 and not the room for a key.
template <class T>
std::size_t member_growth(const std::optional<T>& given) {
    return given ? member_growth(*given) : 0;
}

// Upper bounds, not exact sizes: a value that replaces an old one is counted in full, because the
// old one is not known here. Edits that only remove answer 0. When a rule starts to write another
// member, its bound here must grow with it.
struct GrowthBounds {
    // No bound at all, which a caller must tell apart from 0, the answer for an edit that adds
    // nothing.
    std::optional<std::size_t> operator()(const edit::CreateSequence&) const { return std::nullopt; }
    std::optional<std::size_t> operator()(const edit::UpdateSequenceMeta& e) const {
        return member_growth(e.label) + member_growth(e.duration_ms) + member_growth(e.bpm) +
               member_growth(e.loop_active) + member_growth(e.loop_crossfade_ms);
    }
    std::optional<std::size_t> operator()(const edit::AddTrack& e) const {
        return member_growth(e.track) + kMemberRoom;  // and its index
    }
    std::optional<std::size_t> operator()(const edit::RemoveTrack&) const { return 0; }
    std::optional<std::size_t> operator()(const edit::UpdateTrack& e) const {
        return member_growth(e.name) + member_growth(e.color) + member_growth(e.mute) + member_growth(e.solo) +
               member_growth(e.lock) + member_growth(e.target_fixture_ids);
    }
    std::optional<std::size_t> operator()(const edit::AddSegment& e) const {
        return member_growth(e.segment) + 2 * kMemberRoom;  // and its track's index, the duration
    }
    std::optional<std::size_t> operator()(const edit::RemoveSegment&) const { return 0; }
    // An edit giving only a start of 5000 counts 64 + 4 for it, 0 for the two absent members and
    // 128 for the numbers the rule sets itself: 196.
    std::optional<std::size_t> operator()(const edit::MoveSegment& e) const {
        return member_growth(e.start_ms) + member_growth(e.end_ms) + member_growth(e.track_id) +
               2 * kMemberRoom;  // and the track's index, the duration
    }
    std::optional<std::size_t> operator()(const edit::UpdateSegment& e) const {
        // The opacity is clamped to 0..1, written in no more than kMemberRoom.
        return member_growth(e.label) + (e.opacity ? 2 * kMemberRoom : 0) + member_growth(e.blend_mode) +
               member_growth(e.color) + member_growth(e.target_fixture_ids) + member_growth(e.loop_dauer_ms);
    }
    // The parameter id comes from the edit and has no fixed length, so it is measured like a value
    // and not left to kMemberRoom.
    std::optional<std::size_t> operator()(const edit::SetSegmentStaticParameter& e) const {
        return member_growth(e.parameter_id) + member_growth(e.value);
    }
    std::optional<std::size_t> operator()(const edit::SetSegmentTransition& e) const {
        return member_growth(e.fade_in_ms) + member_growth(e.fade_out_ms) + member_growth(e.fade_in_easing) +
               member_growth(e.fade_out_easing);
    }
    // The automation's share is counted even if the parameter already has one, as the edit alone
    // cannot tell.
    std::optional<std::size_t> operator()(const edit::AddKeyframe& e) const {
        // Perhaps a new automation around it: its parameter id and members.
        return member_growth(e.parameter_id) + kMemberRoom + member_growth(e.keyframe);
    }
    std::optional<std::size_t> operator()(const edit::RemoveKeyframe&) const { return 0; }
    std::optional<std::size_t> operator()(const edit::ClearAutomation&) const { return 0; }
    std::optional<std::size_t> operator()(const edit::AddMarker& e) const { return member_growth(e.marker); }
    std::optional<std::size_t> operator()(const edit::RemoveMarker&) const { return 0; }
};

}  // namespace

// Both visitors must accept every alternative: a new kind of edit does not compile until EditRules
// and GrowthBounds each handle it.
std::optional<std::size_t> json_growth_bound(const SequenceEdit& edit) { return std::visit(GrowthBounds{}, edit); }

// Both arguments are taken by value: the rules change this function's own sequence, and on an
// error it is dropped half-way or not, with only the text returned. `edit` is passed as an lvalue
// because the rules take it by non-const reference to move from it.
util::Result<model::Sequence> apply_sequence_edit(model::Sequence sequence, SequenceEdit edit) {
    if (util::Status applied = std::visit(EditRules{sequence}, edit); !applied) return util::err(applied.error());
    return sequence;
}

// The id of the first track is the caller's to supply. Its number 0 is the one next_track_number
// gives when there are no tracks, so the next track added gets 1.
model::Sequence new_sequence(const edit::CreateSequence& create, std::string track_id) {
    model::Track track;
    track.id = std::move(track_id);
    track.index = 0;
    track.name = "Track 1";
    track.color = "#6366f1";

    model::Sequence sequence;
    sequence.id = create.id;
    sequence.label = create.label;
    sequence.duration_ms = create.duration_ms;
    sequence.bpm = create.bpm;
    sequence.tracks.push_back(std::move(track));
    return sequence;
}

}  // namespace lumavant::engine
