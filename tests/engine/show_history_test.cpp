// The history of the loaded show: which whole-sequence sends may replace it.
#include "engine/show_history.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace lumavant::engine;

namespace {

using Origin = std::optional<std::string>;

// The history after changes by these origins, one after the other (none: an edit or an unnamed sender).
ShowHistory after(const std::vector<Origin>& changes) {
    ShowHistory history;
    for (const Origin& origin : changes) record_change(history, ShowChange::Kind::Load, origin);
    return history;
}

}  // namespace

TEST(ShowHistory, WhichSendsApply) {
    struct Case {
        const char* name;
        std::vector<Origin> changes;
        std::optional<std::uint64_t> base;
        Origin origin;
        bool applies;
    };
    const Origin a = "a", b = "b", none;
    const Case cases[] = {
        {"no revision named: always", {a, b}, std::nullopt, a, true},
        {"made from the show as it is", {a, b}, 2, b, true},
        {"the first send of a fresh studio", {}, 0, a, true},
        {"made from before a change by another", {a, b}, 1, a, false},
        {"made from before an edit", {a, none}, 1, a, false},
        {"only the sender changed it since", {b, a, a}, 1, a, true},
        {"the sender's run began after the base", {a, b, a}, 1, a, false},
        {"the sender's run began right after the base", {b, a, a}, 2, a, true},
        {"an unnamed sender has no run of its own", {none, none}, 1, none, false},
        {"a base beyond the show's revision", {a}, 5, a, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send_applies(after(c.changes), c.base, c.origin), c.applies);
    }
}

TEST(ShowHistory, EveryChangeCountsAndNamesItsOrigin) {
    ShowHistory history;
    ShowChange first = record_change(history, ShowChange::Kind::Load, "a");
    ShowChange second = record_change(history, ShowChange::Kind::Edit, std::nullopt);
    EXPECT_EQ(first.revision, 1u);
    EXPECT_EQ(first.origin, Origin("a"));
    EXPECT_EQ(second.revision, 2u);
    EXPECT_EQ(second.origin, std::nullopt);
    EXPECT_STREQ(show_change_kind_name(first.kind), "load");
    EXPECT_STREQ(show_change_kind_name(second.kind), "edit");
    EXPECT_EQ(stale_send_text(history, 1),
              "Sequenz nicht uebernommen: Die Show im Studio wurde inzwischen anderswo geaendert (Stand 2, gesendet "
              "wurde eine Fassung von Stand 1)");
}
