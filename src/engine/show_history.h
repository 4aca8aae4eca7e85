#pragma once
// The history of the loaded show: one revision counts every change of it (a whole sequence loaded
// by set_sequence or a cue, an edit by an assistant, a new sequence, the loop flag or crossfade set
// in place), whoever made it. A window sends its whole copy of the show, so a copy made from an
// older revision than the studio's would replace changes that the window never saw; such a send
// names the revision it was made from and is refused (stale_send_text) when the show has changed
// since.
//
// A window may send again before it heard of its last send, naming the revision it knew then: a
// send from the same sender is therefore also taken when every change after its revision was made
// by that sender itself, one after the other. The sender is the `origin` it names together with the
// connection it came on, so that a client that read another window's origin off an event cannot
// send as that window.
//
//   ShowHistory history;
//   ShowChange made = record_change(history, ShowChange::Kind::Load, {"page-1", 7});  // revision 1
//   send_applies(history, 0, {"page-1", 7});   // true: only page-1 on connection 7 changed it since 0
//   send_applies(history, 0, {"page-1", 8});   // false: stale_send_text(history, 0) says why
//   send_applies(history, 0, {"page-2", 7});   // false
#include <cstdint>
#include <optional>
#include <string>

namespace lumavant::engine {

// Who made a change: the origin text it named, and the connection it came on where its transport
// has connections of its own (none for an assistant, a cue, a test). A change without an origin
// begins no run of its own.
struct ShowSender {
    std::optional<std::string> origin;
    std::optional<std::uint64_t> connection;
};

// One change, as "sequence-replaced" names it.
struct ShowChange {
    enum class Kind { Load, Edit };  // a whole sequence loaded; an edit of the loaded one
    std::uint64_t revision = 0;
    Kind kind = Kind::Edit;
    std::optional<std::string> origin;  // who sent it and named itself; the event echoes it
};

struct ShowHistory {
    std::uint64_t revision = 0;  // 0 until the first change
    ShowSender sender;           // of the latest change
    std::uint64_t run_start = 0;  // the first of the latest changes that `sender` made in a row
};

// Whether a whole sequence sent by `sender`, made from revision `base`, may replace the show. A send
// that names no revision always may (a show loaded on purpose, or a sender that knows of none).
bool send_applies(const ShowHistory& history, std::optional<std::uint64_t> base, const ShowSender& sender);

// Counts a change and answers it.
ShowChange record_change(ShowHistory& history, ShowChange::Kind kind, ShowSender sender);

// The refusal of a send made from `base`.
std::string stale_send_text(const ShowHistory& history, std::uint64_t base);

const char* show_change_kind_name(ShowChange::Kind kind);  // "load", "edit"

}  // namespace lumavant::engine
