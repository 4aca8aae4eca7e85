// The history of the loaded show: which whole-sequence sends may replace it.
#include "engine/show_history.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace lumavant::engine;

namespace {

// The history after changes by these senders, one after the other (none: an edit or an unnamed sender).
ShowHistory after(const std::vector<ShowSender>& changes) {
    // Every change adds one revision, so the number of senders given is also the revision the show
    // ends at; an empty list leaves it at 0.
    ShowHistory history;
    for (const ShowSender& sender : changes) record_change(history, ShowChange::Kind::Load, sender);
    return history;
}

}  // namespace

// A send applies if it names no base, if its base is the current revision, or if every change
// after the base came from the same named sender. Same means origin and connection both match; a
// missing connection matches only another missing one.
TEST(ShowHistory, WhichSendsApply) {
    struct Case {
        const char* name;
        std::vector<ShowSender> changes;
        // The revision the sender made its version from.
        std::optional<std::uint64_t> base;
        ShowSender sender;
        bool applies;
    };
    // Page a on connection 1, the same origin text on connection 2, page b on connection 3; and
    // senders whose transport has no connections.
    const ShowSender a{"a", 1}, a_elsewhere{"a", 2}, b{"b", 3}, none, a_unconnected{"a", std::nullopt};
    // Change n makes revision n. For b, a, a with base 1, changes 2 and 3 are both a's, so a's
    // send applies. For a, b, a with base 1, change 2 is b's and would be overwritten, so it is
    // refused.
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
        {"the same origin from another connection", {b, a, a}, 1, a_elsewhere, false},
        {"the same origin from no connection", {b, a}, 1, a_unconnected, false},
        {"a run that another connection under the same origin broke", {b, a, a_elsewhere}, 1, a, false},
        {"another origin from the same connection broke the run", {b, a, ShowSender{"c", 1}}, 1, a, false},
        {"a sender without connections keeps its run", {b, a_unconnected, a_unconnected}, 1, a_unconnected, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send_applies(after(c.changes), c.base, c.sender), c.applies);
    }
}

// Revisions count from 1 whatever the kind of change, and a sender without a name leaves the
// origin empty.
TEST(ShowHistory, EveryChangeCountsAndNamesItsOrigin) {
    ShowHistory history;
    ShowChange first = record_change(history, ShowChange::Kind::Load, {"a", 4});
    ShowChange second = record_change(history, ShowChange::Kind::Edit, {});
    EXPECT_EQ(first.revision, 1u);
    EXPECT_EQ(first.origin, std::optional<std::string>("a"));
    EXPECT_EQ(second.revision, 2u);
    EXPECT_EQ(second.origin, std::nullopt);
    EXPECT_STREQ(show_change_kind_name(first.kind), "load");
    EXPECT_STREQ(show_change_kind_name(second.kind), "edit");
    // The text names both revisions: 2, where the show stands, and 1, which the refused send was
    // based on.
    EXPECT_EQ(stale_send_text(history, 1),
              "Sequenz nicht uebernommen: Die Show im Studio wurde inzwischen anderswo geaendert (Stand 2, gesendet "
              "wurde eine Fassung von Stand 1)");
}
