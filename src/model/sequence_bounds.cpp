/*
 * Finds the first limit a sequence breaks and words it in German or English. check_sequence_bounds
 * runs one BoundCheck through texts, counts and JSON size, and stops at the first check that
 * returns false; by then that check has stored the place, the found number and the limit in
 * `exceeded`. The sentence functions work from that record alone and need no sequence.
 */
#include "model/sequence_bounds.h"

#include <utility>

#include <fmt/format.h>

#include "model/json_size.h"

namespace lumavant::model {

namespace {

using Kind = SequenceBoundExceeded::Kind;

// Where a text sits, put into words only when it fails (the check runs on every edit):
// "{list}[{index}].{member}[{sub}].{tail}", each part left out while empty or npos.
struct Where {
    static constexpr std::size_t npos = std::string::npos;

    explicit Where(std::string_view member) : member(member) {}
    // Where{"segments", 3, "automations", 2, "parameter_id"} reads
    // "segments[3].automations[2].parameter_id".
    Where(std::string_view list, std::size_t index, std::string_view member, std::size_t sub = npos,
          std::string_view tail = {})
        : list(list), index(index), member(member), sub(sub), tail(tail) {}

    // The three views own nothing, so a Where must not outlive the texts it was given; words()
    // returns a copy that may.
    std::string_view list;
    std::size_t index = npos;
    std::string_view member;
    std::size_t sub = npos;
    std::string_view tail;

    std::string words() const {
        std::string out(list);
        if (index != npos) out += fmt::format("[{}]", index);
        if (!member.empty()) {
            // The dot needs something before it: Where("id") gives "id", not ".id".
            if (!out.empty()) out += '.';
            out.append(member);
        }
        if (sub != npos) out += fmt::format("[{}]", sub);
        if (!tail.empty()) {
            out += '.';
            out.append(tail);
        }
        return out;
    }
};

// The characters of a text longer than `limit`, or none. A code point takes one to four bytes, so
// most texts are decided by their size alone (a text over four times the limit counts its bytes).
std::optional<std::size_t> chars_over(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::nullopt;
    // With a limit of 128, up to 128 bytes have already passed, 129 to 512 bytes are counted, and
    // 513 bytes are too many even at four bytes a character. A text of 200 bytes made of two-byte
    // characters counts 100 and passes below.
    std::size_t chars = text.size() > 4 * limit ? text.size() : text_chars(text);
    if (chars <= limit) return std::nullopt;
    return chars;
}

// The checks of one sequence, in document order; the first failure is kept.
class BoundCheck {
public:
    // Filled exactly when a check returns false. Callers must stop there, or a later failure would
    // overwrite the first.
    std::optional<SequenceBoundExceeded> exceeded;

    bool text(std::string_view text, std::size_t limit, const Where& where) {
        auto chars = chars_over(text, limit);
        if (!chars) return true;
        exceeded = SequenceBoundExceeded{Kind::Characters, where.words(), *chars, limit};
        return false;
    }
    bool id(std::string_view id, const Where& where) { return text(id, kMaxSequenceIdChars, where); }
    bool label(std::string_view label, const Where& where) { return text(label, kMaxSequenceTextChars, where); }
    // `where` is taken by value because its sub index is rewritten for each element; the fifth id
    // of track 1 is reported as "tracks[1].target_fixture_ids[4]".
    bool ids(const std::vector<std::string>& ids, Where where) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            where.sub = i;
            if (!id(ids[i], where)) return false;
        }
        return true;
    }
    // The limit itself is allowed: 1000 tracks pass, 1001 are reported.
    bool count(std::size_t found, std::size_t limit, std::string_view what) {
        if (found <= limit) return true;
        exceeded = SequenceBoundExceeded{Kind::Entries, std::string(what), found, limit};
        return false;
    }

    bool segment(const SequenceSegment& s, std::size_t i) {
        auto at = [i](std::string_view member) { return Where{"segments", i, member}; };
        if (!id(s.id, at("id")) || !label(s.label, at("label")) || !label(s.color, at("color"))) return false;
        if (s.track_id && !id(*s.track_id, at("track_id"))) return false;
        if (s.target_fixture_ids && !ids(*s.target_fixture_ids, at("target_fixture_ids"))) return false;
        // A map entry has no index, so the message names the segment but not which key is too
        // long.
        for (const auto& entry : s.parameter) {
            if (!id(entry.first, at("parameter key"))) return false;
        }
        // Of an automation only the parameter id is checked here. Its keyframes are limited by
        // counts(), and the effect definition only by the JSON size.
        for (std::size_t a = 0; a < s.automations.size(); ++a) {
            if (!id(s.automations[a].parameter_id, Where{"segments", i, "automations", a, "parameter_id"})) return false;
        }
        return true;
    }

    bool texts(const Sequence& sequence) {
        if (!id(sequence.id, Where("id")) || !label(sequence.label, Where("label"))) return false;
        for (std::size_t i = 0; i < sequence.segments.size(); ++i) {
            if (!segment(sequence.segments[i], i)) return false;
        }
        for (std::size_t i = 0; i < sequence.tracks.size(); ++i) {
            const Track& t = sequence.tracks[i];
            auto at = [i](std::string_view member) { return Where{"tracks", i, member}; };
            if (!id(t.id, at("id")) || !label(t.name, at("name")) || !label(t.color, at("color")) ||
                !ids(t.target_fixture_ids, at("target_fixture_ids")))
                return false;
        }
        for (std::size_t i = 0; i < sequence.markers.size(); ++i) {
            const SequenceMarker& m = sequence.markers[i];
            auto at = [i](std::string_view member) { return Where{"markers", i, member}; };
            if (!id(m.id, at("id")) || !label(m.label, at("label")) || !label(m.color, at("color"))) return false;
        }
        // The path has its own, larger limit and so calls text() directly. npos leaves out the
        // index, giving "soundtrack.path".
        if (const auto& soundtrack = sequence.soundtrack) {
            if (!text(soundtrack->path, kMaxSequencePathChars, Where{"soundtrack", Where::npos, "path"}) ||
                !label(soundtrack->name, Where{"soundtrack", Where::npos, "name"}))
                return false;
        }
        return true;
    }

    bool counts(const Sequence& sequence) {
        // The limit holds for the whole sequence, so keyframes are summed over all segments first:
        // ten automations of 10000 each just pass, one keyframe more is refused.
        std::size_t keyframes = 0;
        for (const SequenceSegment& s : sequence.segments) {
            for (const ParameterAutomation& a : s.automations) keyframes += a.keyframes.size();
        }
        return count(sequence.tracks.size(), kMaxSequenceTracks, "tracks") &&
               count(sequence.segments.size(), kMaxSequenceSegments, "segments") &&
               count(sequence.markers.size(), kMaxSequenceMarkers, "markers") &&
               count(keyframes, kMaxSequenceKeyframes, "keyframes");
    }

    std::optional<std::size_t> measured_json_bytes;

    // at_most must be a true upper bound, as it is not verified here. 5000000 is below the limit
    // of 8388608 and skips measuring; 9000000 proves nothing, since the real size may be smaller,
    // so the sequence is measured.
    bool json_size(const Sequence& sequence, std::optional<std::size_t> at_most) {
        if (at_most && *at_most <= kMaxSequenceJsonBytes) return true;
        const std::size_t bytes = json_text_bytes(sequence, json::Style::Compact);
        measured_json_bytes = bytes;
        if (bytes <= kMaxSequenceJsonBytes) return true;
        exceeded = SequenceBoundExceeded{Kind::JsonBytes, "", bytes, kMaxSequenceJsonBytes};
        return false;
    }
};

}  // namespace

std::size_t text_chars(std::string_view text) {
    std::size_t chars = 0;
    // UTF-8 continuation bytes have the top bits 10. A two-byte character C3 A4 adds 1 for C3
    // (masked C0) and 0 for A4 (masked 80).
    for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return chars;
}

std::optional<SequenceBoundExceeded> find_exceeded_text_bound(std::string_view text, std::size_t limit,
                                                              std::string_view what) {
    auto chars = chars_over(text, limit);
    if (!chars) return std::nullopt;
    return SequenceBoundExceeded{Kind::Characters, std::string(what), *chars, limit};
}

SequenceBoundCheck check_sequence_bounds(const Sequence& sequence, std::optional<std::size_t> json_bytes_at_most) {
    // The && chain below puts the costly measuring last and keeps the first failure. Its result is
    // discarded because `exceeded` already tells it.
    BoundCheck check;
    (void)(check.texts(sequence) && check.counts(sequence) && check.json_size(sequence, json_bytes_at_most));
    return SequenceBoundCheck{std::move(check.exceeded), check.measured_json_bytes};
}

std::optional<SequenceBoundExceeded> find_exceeded_sequence_bound(const Sequence& sequence) {
    return check_sequence_bounds(sequence, std::nullopt).exceeded;
}

std::string sequence_bound_text_de(const SequenceBoundExceeded& e) { return bound_text_de("Sequenz", e); }

std::string bound_text_de(std::string_view subject, const SequenceBoundExceeded& e) {
    // An empty `what` means the whole thing is too large. JsonBytes with a place takes the second
    // sentence: "cues[0] hat 9000000 Bytes als JSON".
    if (e.kind == Kind::JsonBytes && e.what.empty())
        return fmt::format("{} zu gross: {} Bytes als JSON, erlaubt sind hoechstens {}", subject, e.found, e.limit);
    return fmt::format("{} zu gross: {} hat {} {}, erlaubt sind hoechstens {}", subject, e.what, e.found,
                       e.kind == Kind::Characters ? "Zeichen"
                       : e.kind == Kind::Entries  ? "Eintraege"
                                                  : "Bytes als JSON",
                       e.limit);
}

std::string sequence_bound_text_en(const SequenceBoundExceeded& e) {
    if (e.kind == Kind::JsonBytes && e.what.empty())
        return fmt::format("Sequence too large: {} bytes as JSON, at most {} are allowed", e.found, e.limit);
    // The last branch covers JsonBytes, so a new Kind would be worded as bytes until it gets its
    // own branch, here and in bound_text_de.
    return fmt::format("Sequence too large: {} has {} {}, at most {} are allowed", e.what, e.found,
                       e.kind == Kind::Characters ? "characters"
                       : e.kind == Kind::Entries  ? "entries"
                                                  : "bytes as JSON",
                       e.limit);
}

}  // namespace lumavant::model
