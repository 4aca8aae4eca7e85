#include "engine/show_history.h"

#include <utility>

#include <fmt/format.h>

namespace lumavant::engine {

namespace {

// Whether `sender` goes on with the run of the latest change: the same named origin from the same
// connection (or, both without one, from no connection).
bool same_sender(const ShowHistory& history, const ShowSender& sender) {
    return sender.origin && history.sender.origin == sender.origin && history.sender.connection == sender.connection;
}

}  // namespace

bool send_applies(const ShowHistory& history, std::optional<std::uint64_t> base, const ShowSender& sender) {
    if (!base || *base == history.revision) return true;
    if (*base > history.revision || !same_sender(history, sender)) return false;
    return *base + 1 >= history.run_start;
}

ShowChange record_change(ShowHistory& history, ShowChange::Kind kind, ShowSender sender) {
    ++history.revision;
    if (!same_sender(history, sender)) history.run_start = history.revision;
    ShowChange change{history.revision, kind, sender.origin};
    history.sender = std::move(sender);
    return change;
}

std::string stale_send_text(const ShowHistory& history, std::uint64_t base) {
    return fmt::format(
        "Sequenz nicht uebernommen: Die Show im Studio wurde inzwischen anderswo geaendert (Stand {}, gesendet "
        "wurde eine Fassung von Stand {})",
        history.revision, base);
}

const char* show_change_kind_name(ShowChange::Kind kind) { return kind == ShowChange::Kind::Load ? "load" : "edit"; }

}  // namespace lumavant::engine
