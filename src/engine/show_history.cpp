#include "engine/show_history.h"

#include <utility>

#include <fmt/format.h>

namespace lumavant::engine {

bool send_applies(const ShowHistory& history, std::optional<std::uint64_t> base,
                  const std::optional<std::string>& origin) {
    if (!base || *base == history.revision) return true;
    if (*base > history.revision || !origin || history.origin != origin) return false;
    return *base + 1 >= history.run_start;
}

ShowChange record_change(ShowHistory& history, ShowChange::Kind kind, std::optional<std::string> origin) {
    ++history.revision;
    if (!origin || history.origin != origin) history.run_start = history.revision;
    history.origin = origin;
    return ShowChange{history.revision, kind, std::move(origin)};
}

std::string stale_send_text(const ShowHistory& history, std::uint64_t base) {
    return fmt::format(
        "Sequenz nicht uebernommen: Die Show im Studio wurde inzwischen anderswo geaendert (Stand {}, gesendet "
        "wurde eine Fassung von Stand {})",
        history.revision, base);
}

const char* show_change_kind_name(ShowChange::Kind kind) { return kind == ShowChange::Kind::Load ? "load" : "edit"; }

}  // namespace lumavant::engine
