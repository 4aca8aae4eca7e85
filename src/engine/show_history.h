#pragma once
// The history of the loaded show: one revision counts every change of it (a whole sequence loaded
// by set_sequence or a cue, an edit by an assistant, a new sequence), whoever made it. A window
// sends its whole copy of the show, so a copy made from an older revision than the studio's would
// replace changes that the window never saw; such a send names the revision it was made from and
// is refused (stale_send_text) when the show has changed since.
//
// A window may send again before it heard of its last send, naming the revision it knew then: a
// send from the same `origin` is therefore also taken when every change after its revision was
// made by that origin itself, one after the other.
//
//   ShowHistory history;
//   ShowChange made = record_change(history, ShowChange::Kind::Load, "page-1");  // revision 1
//   send_applies(history, 0, "page-1");   // true: only page-1 changed it since revision 0
//   send_applies(history, 0, "page-2");   // false: stale_send_text(history, 0) says why
#include <cstdint>
#include <optional>
#include <string>

namespace lumavant::engine {

// One change, as "sequence-replaced" names it.
struct ShowChange {
    enum class Kind { Load, Edit };  // a whole sequence loaded; an edit of the loaded one
    std::uint64_t revision = 0;
    Kind kind = Kind::Edit;
    std::optional<std::string> origin;  // who sent a loaded sequence and named itself
};

struct ShowHistory {
    std::uint64_t revision = 0;  // 0 until the first change
    std::optional<std::string> origin;  // of the latest change; none for an edit or an unnamed sender
    std::uint64_t run_start = 0;  // the first of the latest changes that `origin` made in a row
};

// Whether a whole sequence sent by `origin`, made from revision `base`, may replace the show. A send
// that names no revision always may (a show loaded on purpose, or a sender that knows of none).
bool send_applies(const ShowHistory& history, std::optional<std::uint64_t> base,
                  const std::optional<std::string>& origin);

// Counts a change and answers it.
ShowChange record_change(ShowHistory& history, ShowChange::Kind kind, std::optional<std::string> origin);

// The refusal of a send made from `base`.
std::string stale_send_text(const ShowHistory& history, std::uint64_t base);

const char* show_change_kind_name(ShowChange::Kind kind);  // "load", "edit"

}  // namespace lumavant::engine
