/*
 * Tells SessionPlaces short stories and checks who is admitted, who gives way and who is parked. A
 * story is a list of steps, each at a second of a made-up clock: time is passed in as an argument,
 * so hundreds of seconds go by without waiting. After each step its admission is compared, and at
 * the end the sessions that are left. Behind the stories stand smaller tests of the address
 * grouping, of the methods that count as work, and of removing a session.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/session_places.h"

namespace lumavant::mcp {
namespace {

using Clock = SessionPlaces::Clock;

// One step of a story told to the table: a new session, a post of one that only notifies, a ping,
// or a listing of the tools; at a second of a fake clock.
struct Step {
    // serve stands for a post of tools/list, which turns an unserved session into a served one.
    // revive brings back a parked session, which takes a served place again.
    enum Kind { open, notify, ping, serve, revive } kind;
    std::string id;
    // Counted from the start of the story; several steps may share a second and then go by their
    // order in the list.
    int at = 0;                      // seconds
    // Decides who gives way among unserved sessions. With four places, A holding h1 and B holding
    // c1, c2 and c3, a newcomer from A pushes out one of B's. Once both hold two, a newcomer from
    // B pushes out B's oldest, and one from A pushes out A's.
    std::string address = "A";       // of an open
    std::size_t weight = 1;          // of an open; of a notify other than 1, its new one (a second initialize)
    // A refused step leaves gone and parked empty in these stories, so it also checks that a
    // refusal moves nobody else.
    bool admitted = true;
    std::vector<std::string> gone{};    // the sessions that gave way to it, in order
    std::vector<std::string> parked{};  // the served ones that gave way to it, parked, in order
};

// A story is played on a table of its own, so none depends on what another left behind.
struct Case {
    const char* what;
    SessionLimits limits;
    std::vector<Step> steps;
    std::vector<std::pair<std::string, SessionStep>> held;  // every session left, with its step
    // Busy from the first step to the last, not just at the end. A busy session keeps its served
    // place: with a (40, busy) and b (40) under a weight of 100, b may not grow to 70, since 110
    // is too much and a cannot be moved.
    std::set<std::string> busy{};
    std::set<std::string> parked{};  // every session parked at the end
};

// The same weight bounds the served and the unserved sessions, each group for itself. The default
// of 1000 is far above the weights of 1 that most steps use, so in those stories the counts
// decide.
SessionLimits limits(std::size_t served, std::size_t unserved, std::size_t weight = 1000, std::size_t parked = 100) {
    SessionLimits limits{served, weight, unserved, weight};
    // The number of parked sessions kept. With 1, parking b after a makes the table forget a, and
    // a can no longer be revived.
    limits.parked = parked;
    return limits;
}

TEST(SessionPlaces, WhoComesInWhoGivesWayAndWhoIsRefused) {
    using enum SessionStep;
    // In the first story three unserved places are full with a, b and c, and only b has posted
    // since its initialize. So d pushes out a, e pushes out c and f pushes out d, the silent ones
    // from the oldest on. When e and f have posted as well, none is silent, and g pushes out b,
    // whose post is the least recent. The second story gives a session that has just opened a
    // second's grace: b, opened at 10, outlives a, which posted at 0, when c comes at 10.
    const Case cases[] = {
        {"unserved: the oldest that sent nothing after its initialize first, then the least recent post",
         limits(4, 3),
         {{Step::open, "a"}, {Step::open, "b"}, {Step::open, "c"}, {Step::notify, "b", 1},
          {Step::open, "d", 2, "A", 1, true, {"a"}}, {Step::open, "e", 3, "A", 1, true, {"c"}},
          {Step::open, "f", 4, "A", 1, true, {"d"}}, {Step::notify, "e", 5}, {Step::notify, "f", 6},
          {Step::open, "g", 7, "A", 1, true, {"b"}}},
         {{"e", posted}, {"f", posted}, {"g", opened}}},
        {"unserved: one that sent nothing, but for less than a second, goes after an older one that has",
         limits(4, 2),
         {{Step::open, "a"}, {Step::notify, "a"}, {Step::open, "b", 10}, {Step::open, "c", 10, "A", 1, true, {"a"}},
          {Step::open, "d", 10, "A", 1, true, {"b"}}},
         {{"c", opened}, {"d", opened}}},
        {"unserved: the address holding the most gives way, on a tie the newcomer's own",
         limits(4, 4),
         {{Step::open, "h1", 0, "A"}, {Step::open, "c1", 0, "B"}, {Step::open, "c2", 0, "B"},
          {Step::open, "c3", 0, "B"}, {Step::open, "c4", 1, "B", 1, true, {"c1"}},
          {Step::open, "h2", 2, "A", 1, true, {"c2"}}, {Step::open, "c5", 3, "B", 1, true, {"c3"}},
          {Step::open, "h3", 4, "A", 1, true, {"h1"}}},
         {{"h2", opened}, {"h3", opened}, {"c4", opened}, {"c5", opened}}},
        {"unserved: by weight, a fat newcomer pushes out as many as it outweighs; one that alone is "
         "too heavy is refused",
         limits(4, 10, 100),
         {{Step::open, "a", 0, "A", 30}, {Step::open, "b", 0, "A", 30}, {Step::open, "c", 0, "A", 30},
          {Step::open, "d", 1, "A", 50, true, {"a", "b"}}, {Step::open, "e", 2, "A", 101, false},
          {Step::notify, "c", 3, "A", 70, true, {"d"}}},
         {{"c", posted}}},
        {"served: never give way to unserved ones, however many",
         limits(2, 2),
         {{Step::open, "a"}, {Step::serve, "a"}, {Step::open, "b"}, {Step::serve, "b"}, {Step::open, "c"},
          {Step::notify, "c"}, {Step::open, "d"}, {Step::open, "e", 1, "A", 1, true, {"d"}},
          {Step::notify, "e", 2}, {Step::open, "f", 2, "A", 1, true, {"c"}}},
         {{"a", served}, {"b", served}, {"e", posted}, {"f", opened}}},
        {"served and full, all in work: the one turning served is refused and stays unserved; it may notify",
         limits(2, 4),
         {{Step::open, "a"}, {Step::serve, "a"}, {Step::open, "b"}, {Step::serve, "b"}, {Step::open, "c", 10},
          {Step::serve, "c", 10, "A", 1, false}, {Step::notify, "c", 11}, {Step::serve, "c", 12, "A", 1, false}},
         {{"a", served}, {"b", served}, {"c", posted}},
         {"a", "b"}},
        {"served and full: the one whose last post is the oldest gives way and is parked, a notification "
         "counting as a post; a parked one comes back in the place of the next",
         limits(2, 4),
         {{Step::open, "a"}, {Step::serve, "a"}, {Step::open, "b"}, {Step::serve, "b", 1}, {Step::notify, "a", 2},
          {Step::open, "c", 3}, {Step::serve, "c", 3, "A", 1, true, {}, {"b"}},
          {Step::revive, "b", 4, "A", 1, true, {}, {"a"}}},
         {{"b", served}, {"c", served}},
         {},
         {"a"}},
        {"served: a busy one (a request in work or a stream held) never gives way, however long ago it posted",
         limits(2, 4),
         {{Step::open, "a"}, {Step::serve, "a"}, {Step::open, "b"}, {Step::serve, "b", 1}, {Step::open, "c", 700},
          {Step::serve, "c", 700, "A", 1, true, {}, {"b"}}, {Step::open, "d", 1400},
          {Step::serve, "d", 1400, "A", 1, true, {}, {"c"}}},
         {{"a", served}, {"d", served}},
         {"a"},
         {"b", "c"}},
        {"served: the loopback addresses are one client, a crowd of many of them parks idle ones of 127.0.0.1",
         limits(2, 8),
         {{Step::open, "h", 0, "loopback"}, {Step::serve, "h"}, {Step::open, "c1", 1, "loopback"},
          {Step::serve, "c1", 1}, {Step::open, "c2", 2, "loopback"}, {Step::serve, "c2", 2, "A", 1, true, {}, {"h"}},
          {Step::revive, "h", 3, "A", 1, true, {}, {"c1"}}},
         {{"h", served}, {"c2", served}},
         {},
         {"c1"}},
        {"served and full by weight: a fat newcomer parks only as many as needed",
         limits(8, 8, 100),
         {{Step::open, "a", 0, "B", 30}, {Step::serve, "a"}, {Step::open, "b", 1, "B", 30}, {Step::serve, "b", 1},
          {Step::open, "c", 2, "B", 30}, {Step::serve, "c", 2}, {Step::open, "d", 3, "A", 50},
          {Step::serve, "d", 3, "A", 1, true, {}, {"a", "b"}}},
         {{"c", served}, {"d", served}},
         {},
         {"a", "b"}},
        {"served: a second initialize that would outgrow the places is refused while the others are in work, "
         "and one too heavy alone always",
         limits(8, 8, 100),
         {{Step::open, "a", 0, "A", 40}, {Step::serve, "a"}, {Step::open, "b", 1, "A", 40}, {Step::serve, "b", 1},
          {Step::notify, "b", 2, "A", 70, false}, {Step::notify, "b", 701, "A", 101, false}},
         {{"a", served}, {"b", served}},
         {"a"}},
        {"parked beyond their number: the one parked longest ago is forgotten; none comes back while every "
         "served one is busy",
         limits(1, 8, 1000, 1),
         {{Step::open, "a"}, {Step::serve, "a"}, {Step::open, "b", 1}, {Step::serve, "b", 1, "A", 1, true, {}, {"a"}},
          {Step::open, "c", 2}, {Step::serve, "c", 2, "A", 1, true, {}, {"b"}}, {Step::revive, "a", 3, "A", 1, false},
          {Step::revive, "b", 4, "A", 1, false}},
         {{"c", served}},
         {"c"},
         {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionPlaces places(c.limits);
        // The real clock is read once per story, as the base to which the seconds of the steps are
        // added.
        const Clock::time_point start = Clock::now();
        // Asked when a served session may have to make room, so post and revive take it; open does
        // without, as a new session only competes with the unserved ones.
        auto busy = [&](const std::string& id) { return c.busy.contains(id); };
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.id + " at " + std::to_string(step.at));
            Clock::time_point now = start + std::chrono::seconds(step.at);
            // A weight of 0 tells post to leave the session's weight as it is; any other value
            // replaces it. When c goes from 30 to 70 beside d with 50, the sum of 120 is over the
            // limit of 100 and d gives way.
            std::size_t weight = step.weight == 1 ? 0 : step.weight;
            // Whether a post counts as work is taken from serves_work and not written out here, so
            // the stories follow that function if its list of methods changes.
            SessionPlaces::Admission admission =
                step.kind == Step::revive   ? places.revive(step.id, step.weight, now, busy)
                : step.kind == Step::open   ? places.open(step.id, step.address, step.weight, now)
                : step.kind == Step::notify ? places.post(step.id, false, weight, now, busy)
                : step.kind == Step::ping   ? places.post(step.id, serves_work("ping"), weight, now, busy)
                                            : places.post(step.id, serves_work("tools/list"), weight, now, busy);
            EXPECT_EQ(admission.admitted, step.admitted);
            // Compared as lists, so the order of giving way counts. A newcomer of 50 on top of 30,
            // 30 and 30 with a limit of 100 pushes out a and then b: 140, 110, 80, and no more
            // than that.
            EXPECT_EQ(admission.giving_way, step.gone);
            EXPECT_EQ(admission.parked, step.parked);
        }
        // Parked sessions are not part of size(). Together with the step of each held id, the
        // count shows that no other session is left.
        EXPECT_EQ(places.size(), c.held.size());
        for (const auto& [id, held] : c.held) EXPECT_EQ(places.step(id), held) << id;
        EXPECT_EQ(places.parked_count(), c.parked.size());
        for (const std::string& id : c.parked) EXPECT_TRUE(places.is_parked(id)) << id;
    }
}

TEST(SessionPlaces, EveryLoopbackAddressIsOneClient) {
    const std::pair<const char*, const char*> addresses[] = {
        {"127.0.0.1", "loopback"},   {"127.0.0.2", "loopback"},        {"127.255.3.250", "loopback"},
        {"::1", "loopback"},         {"::ffff:127.0.0.9", "loopback"}, {"10.0.0.1", "10.0.0.1"},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1"}, {"::2", "::2"},        {"", ""},
    };
    for (const auto& [peer, client] : addresses) EXPECT_EQ(client_address(peer), client) << peer;
}

TEST(SessionPlaces, OnlyListingsAndCallsServe) {
    // The listings count as work even though the prompt and resource ones come back empty. Unknown
    // methods do not, so a client cannot gain a served place by sending one.
    const std::pair<const char*, bool> methods[] = {
        {"tools/list", true},      {"tools/call", true},       {"prompts/list", true},
        {"resources/list", true},  {"resources/templates/list", true},
        {"initialize", false},     {"ping", false},            {"completion/complete", false},
        {"no/such/method", false}, {"", false},
    };
    for (const auto& [method, serves] : methods) EXPECT_EQ(serves_work(method), serves) << method;
}

TEST(SessionPlaces, ASessionRemovedFreesItsPlaceAndAPostOfOneGoneChangesNothing) {
    // One place of each kind, so a place that was not freed would show at once in the next
    // session.
    SessionPlaces places(limits(1, 1));
    const Clock::time_point now = Clock::now();
    EXPECT_TRUE(places.open("a", "A", 1, now).admitted);
    EXPECT_TRUE(places.post("a", true, 0, now, {}).admitted);
    places.remove("a");
    EXPECT_EQ(places.size(), 0u);
    // A post of a session that is gone is admitted but does not bring it back: the size stays 0.
    EXPECT_TRUE(places.post("a", true, 0, now, {}).admitted);
    EXPECT_EQ(places.size(), 0u);
    EXPECT_TRUE(places.open("b", "A", 1, now).admitted);
    // b finds the served place free, since a was removed and its late post did not take it again.
    EXPECT_TRUE(places.post("b", true, 0, now, {}).giving_way.empty());
    // b has moved to the served place and left the unserved one, so c comes in without pushing
    // anyone out.
    EXPECT_TRUE(places.open("c", "B", 1, now).giving_way.empty());
}

}  // namespace
}  // namespace lumavant::mcp
