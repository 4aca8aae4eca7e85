#pragma once
// The bounds of one sequence: how long its texts may be, how many tracks, segments, markers and
// keyframes it may hold, and how large it may be as JSON. Every door that takes a sequence (the
// set_sequence command, the render loop's edits, the project reader) checks them with
// find_exceeded_sequence_bound and words the refusal in its own language.
//
// Why these numbers: a real show has tens of tracks, hundreds of segments and markers, labels of a
// few dozen characters and ids of 36 (a UUID); the bounds are ten to a hundred times that. The
// whole sequence travels to every window as one "sequence-replaced" event after each edit, over a
// connection that holds at most 96 MiB unsent; at 8 MiB an event is a small part of that, and a
// window that renders a frame per edit can still keep up. The user interface sets no maximum of its
// own on any of these, so the bounds sit far above what it makes in use.
//
//   if (auto exceeded = model::find_exceeded_sequence_bound(sequence))
//       return Reply::failure(model::sequence_bound_text_de(*exceeded));
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/sequence.h"

namespace lumavant::model {

// Characters are Unicode code points of the UTF-8 text.
inline constexpr std::size_t kMaxSequenceIdChars = 128;     // ids: sequence, segment, track, marker, fixture, parameter
inline constexpr std::size_t kMaxSequenceTextChars = 1024;  // labels, names, colours
inline constexpr std::size_t kMaxSequencePathChars = 4096;  // the soundtrack's path (PATH_MAX)
inline constexpr std::size_t kMaxSequenceTracks = 1000;
inline constexpr std::size_t kMaxSequenceSegments = 10000;
inline constexpr std::size_t kMaxSequenceMarkers = 10000;
inline constexpr std::size_t kMaxSequenceKeyframes = 100000;  // in all segments together
// The sequence written as compact JSON (the "sequence" of "sequence-replaced", give or take the
// order of its members), segments' effect definitions and scripts included.
inline constexpr std::size_t kMaxSequenceJsonBytes = std::size_t{8} << 20;

struct SequenceBoundExceeded {
    enum class Kind { Characters, Entries, JsonBytes };
    Kind kind = Kind::Characters;
    std::string what;  // where, in the sequence's JSON names: "markers[2].label", "segments", "keyframes"
    std::size_t found = 0;
    std::size_t limit = 0;

    bool operator==(const SequenceBoundExceeded&) const = default;
};

// The first bound the sequence exceeds, or none: its texts first, then its counts, then its size as
// JSON (measured only when the rest holds, without building the text).
std::optional<SequenceBoundExceeded> find_exceeded_sequence_bound(const Sequence& sequence);

// A text of more than `limit` characters, counted as the sequence's own texts are; `what` names its
// place. For texts held to these bounds outside a sequence (a cue's label).
std::optional<SequenceBoundExceeded> find_exceeded_text_bound(std::string_view text, std::size_t limit,
                                                              std::string_view what);

// What find_exceeded_sequence_bound finds, and the size as JSON when it was measured.
struct SequenceBoundCheck {
    std::optional<SequenceBoundExceeded> exceeded;
    std::optional<std::size_t> json_bytes;  // measured: the texts and counts held, and no known size fit
};

// The same answer as find_exceeded_sequence_bound, for a caller that knows the sequence is at most
// `json_bytes_at_most` bytes as JSON: then the size is measured only when that exceeds the bound
// (measuring costs milliseconds on a sequence of megabytes; the texts and counts are always checked).
SequenceBoundCheck check_sequence_bounds(const Sequence& sequence, std::optional<std::size_t> json_bytes_at_most);

// "Sequenz zu gross: markers[2].label hat 2000 Zeichen, erlaubt sind hoechstens 1024"
// ("Eintraege" for counts; "Sequenz zu gross: 9000000 Bytes als JSON, erlaubt sind hoechstens 8388608").
std::string sequence_bound_text_de(const SequenceBoundExceeded& exceeded);
// The same sentence for another thing held to these bounds, led by its own German noun:
// bound_text_de("Cue", e) gives "Cue zu gross: cues[0].label hat 2000 Zeichen, erlaubt sind hoechstens 1024".
std::string bound_text_de(std::string_view subject, const SequenceBoundExceeded& exceeded);
// "Sequence too large: markers[2].label has 2000 characters, at most 1024 are allowed"
// ("entries" for counts; "Sequence too large: 9000000 bytes as JSON, at most 8388608 are allowed").
std::string sequence_bound_text_en(const SequenceBoundExceeded& exceeded);

// The length of `text` in code points (continuation bytes are not counted).
std::size_t text_chars(std::string_view text);

}  // namespace lumavant::model
