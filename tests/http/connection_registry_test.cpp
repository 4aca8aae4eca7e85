// The connection registry's rules without sockets: the count and its limit, which waiting
// connection gives way, and what stop closes. A connection is a number and a closer that notes
// its number.
#include "http/connection_registry.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace lumavant::http {
namespace {

class ConnectionRegistryTest : public ::testing::Test {
protected:
    std::shared_ptr<ConnectionRegistry> registry_ = std::make_shared<ConnectionRegistry>(2);
    std::vector<std::uint64_t> closed_;

    // A new connection, tracked with a closer that notes its id.
    ConnectionRegistry::Ticket open() {
        ConnectionRegistry::Ticket ticket = registry_->admit();
        registry_->track(ticket.id(), [this, id = ticket.id()] { closed_.push_back(id); });
        return ticket;
    }
};

TEST_F(ConnectionRegistryTest, AConnectionIsOverTheLimitWhenTheLimitIsAlreadyOpen) {
    std::optional<ConnectionRegistry::Ticket> first(open());
    ConnectionRegistry::Ticket second = open();
    EXPECT_FALSE(first->over_limit());
    EXPECT_FALSE(second.over_limit());
    EXPECT_EQ(first->id(), 1u);
    EXPECT_EQ(second.id(), 2u);
    {
        // Refused or not, a connection over the limit is counted while it lasts.
        ConnectionRegistry::Ticket third = open();
        EXPECT_TRUE(third.over_limit());
        EXPECT_EQ(registry_->count(), 3u);
        ConnectionRegistry::Ticket fourth = open();
        EXPECT_TRUE(fourth.over_limit());
        EXPECT_EQ(fourth.id(), 4u);
    }
    EXPECT_EQ(registry_->count(), 2u);
    first.reset();
    EXPECT_EQ(registry_->count(), 1u);
    EXPECT_FALSE(open().over_limit());
    EXPECT_TRUE(closed_.empty());
}

TEST_F(ConnectionRegistryTest, TheConnectionMarkedWaitingFirstGivesWayFirst) {
    ConnectionRegistry::Ticket a = open(), b = open(), c = open(), d = open();
    // Marked in the order c, a, d; b waits too but is unmarked again (it is reading a body).
    registry_->mark_waiting(c.id());
    registry_->mark_waiting(b.id());
    registry_->mark_waiting(a.id());
    registry_->mark_waiting(d.id());
    registry_->unmark_waiting(b.id());
    // Marked again after a request: it now waits since the newest mark.
    registry_->unmark_waiting(c.id());
    registry_->mark_waiting(c.id());

    EXPECT_TRUE(registry_->evict_longest_waiting());
    EXPECT_TRUE(registry_->evict_longest_waiting());
    EXPECT_TRUE(registry_->evict_longest_waiting());
    EXPECT_FALSE(registry_->evict_longest_waiting());
    EXPECT_EQ(closed_, (std::vector<std::uint64_t>{a.id(), d.id(), c.id()}));
    // Eviction only asks a connection to close: it keeps its place until its ticket ends.
    EXPECT_EQ(registry_->count(), 4u);
}

// Whoever gives way loses least first: one whose answer is held back (a slowed refusal, answered
// 503 at once), then one that waits (it closes at once), then one being answered (it closes after
// its answer), then one whose first request is still coming (it is answered 503).
TEST_F(ConnectionRegistryTest, AWaitingOneGivesWayBeforeOneBeingAnsweredAndThatBeforeANewcomer) {
    ConnectionRegistry::Ticket newcomer = open(), answered_first = open(), answered_next = open();
    ConnectionRegistry::Ticket waiting = open(), websocket = open(), read_then_answered = open();
    ConnectionRegistry::Ticket held = open();
    registry_->mark_arriving(newcomer.id());
    registry_->mark_answering(answered_first.id());
    registry_->mark_arriving(read_then_answered.id());
    registry_->mark_answering(answered_next.id());
    registry_->mark_answering(held.id());
    registry_->mark_waiting(waiting.id());
    registry_->mark_answering(read_then_answered.id());  // its request has been read
    registry_->mark_held(held.id());  // marked last, yet the first to give way

    for (int i = 0; i < 6; ++i) EXPECT_TRUE(registry_->evict_longest_waiting());
    // One never marked (an open WebSocket that takes its messages) never gives way.
    EXPECT_FALSE(registry_->evict_longest_waiting());
    EXPECT_EQ(closed_, (std::vector<std::uint64_t>{held.id(), waiting.id(), answered_first.id(), answered_next.id(),
                                                   read_then_answered.id(), newcomer.id()}));
}

TEST_F(ConnectionRegistryTest, NoneGivesWayWhenNoneWaits) {
    ConnectionRegistry::Ticket busy = open();
    EXPECT_FALSE(registry_->evict_longest_waiting());
    {
        ConnectionRegistry::Ticket gone = open();
        registry_->mark_waiting(gone.id());
    }
    // An ended connection is forgotten, its mark with it.
    EXPECT_FALSE(registry_->evict_longest_waiting());
    EXPECT_TRUE(closed_.empty());
}

TEST_F(ConnectionRegistryTest, AnEvictedConnectionGivesWayByItsOwnMeansAndStopStillClosesIt) {
    std::vector<std::uint64_t> gave_way;
    ConnectionRegistry::Ticket reading = registry_->admit();
    registry_->track(
        reading.id(), [this, id = reading.id()] { closed_.push_back(id); },
        [&gave_way, id = reading.id()] { gave_way.push_back(id); });
    registry_->mark_waiting(reading.id());
    EXPECT_TRUE(registry_->evict_longest_waiting());
    EXPECT_EQ(gave_way, (std::vector<std::uint64_t>{reading.id()}));
    EXPECT_TRUE(closed_.empty());
    EXPECT_TRUE(registry_->stop());
    EXPECT_EQ(closed_, (std::vector<std::uint64_t>{reading.id()}));
    EXPECT_EQ(gave_way.size(), 1u);
}

TEST_F(ConnectionRegistryTest, StopClosesEveryTrackedConnectionOnce) {
    ConnectionRegistry::Ticket a = open(), b = open();
    ConnectionRegistry::Ticket handed_over = open();
    // A connection changing hands is tracked again under its number: only the new closer counts.
    registry_->track(handed_over.id(), [this] { closed_.push_back(100); });
    { ConnectionRegistry::Ticket gone = open(); }
    ConnectionRegistry::Ticket untracked = registry_->admit();

    EXPECT_FALSE(registry_->stopped());
    EXPECT_TRUE(registry_->stop());
    EXPECT_TRUE(registry_->stopped());
    std::vector<std::uint64_t> closed = closed_;
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<std::uint64_t>{a.id(), b.id(), 100}));

    EXPECT_FALSE(registry_->stop());
    EXPECT_EQ(closed_.size(), 3u);
    // A connection tracked after the stop is closed at once.
    ConnectionRegistry::Ticket late = open();
    EXPECT_EQ(closed_.back(), late.id());
    EXPECT_EQ(closed_.size(), 4u);
}

using namespace std::chrono_literals;
using Clock = ConnectionRegistry::Clock;

TEST(WebSocketToReplace, TheStuckOneFirstThenTheOneSilentLongestIfLongEnough) {
    const Clock::time_point now = Clock::time_point{} + 1h;
    auto ago = [&](std::chrono::seconds silent) { return now - silent; };
    struct Case {
        const char* name;
        std::vector<WebSocketPlace> places;
        std::optional<std::uint64_t> chosen;
    };
    const Case cases[] = {
        {"no places", {}, std::nullopt},
        {"all have spoken within 30 s", {{1, {}, ago(10s)}, {2, {}, ago(29s)}}, std::nullopt},
        {"the one silent longest", {{1, {}, ago(31s)}, {2, {}, ago(40s)}, {3, {}, ago(5s)}}, 2},
        {"silent for exactly 30 s", {{1, {}, ago(30s)}, {2, {}, ago(1s)}}, 1},
        {"a stuck one before a silent one", {{1, {}, ago(300s)}, {2, 7, ago(1s)}}, 2},
        {"the one stuck longest", {{1, 9, ago(1s)}, {2, 4, ago(1s)}, {3, 6, ago(100s)}}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(websocket_to_replace(c.places, now, 30s), c.chosen) << c.name;
}

TEST(ConnectionRegistryWebSockets, UpgradesTakePlacesOfTheirOwnAndTheSilentLongestGivesWay) {
    auto registry = std::make_shared<ConnectionRegistry>(1, 2, 30s);
    std::vector<std::uint64_t> closed;
    auto open = [&] {
        ConnectionRegistry::Ticket ticket = registry->admit();
        registry->track(ticket.id(), [&closed, id = ticket.id()] { closed.push_back(id); });
        return ticket;
    };
    const Clock::time_point start{};
    ConnectionRegistry::Ticket a = open();
    ASSERT_TRUE(registry->take_websocket_place(a.id(), start));
    ConnectionRegistry::Ticket b = open();
    EXPECT_FALSE(b.over_limit()) << "a gave its HTTP place back";
    ASSERT_TRUE(registry->take_websocket_place(b.id(), start + 1s));
    EXPECT_FALSE(registry->take_websocket_place(b.id(), start + 1s)) << "one place per connection";
    ConnectionRegistry::Ticket c = open();
    EXPECT_FALSE(registry->take_websocket_place(c.id(), start + 20s)) << "full, and none silent for 30 s";
    EXPECT_EQ(registry->websocket_count(), 2u);

    registry->note_message(a.id(), start + 10s);  // b is now the one silent longest
    registry->mark_waiting(b.id());  // b's write is stuck: still no HTTP place to give
    EXPECT_FALSE(registry->evict_longest_waiting());
    registry->unmark_waiting(b.id());
    EXPECT_TRUE(registry->take_websocket_place(c.id(), start + 31s));
    EXPECT_EQ(closed, (std::vector<std::uint64_t>{b.id()}));
    EXPECT_EQ(registry->websocket_count(), 2u) << "b's place passed to c";
    {
        ConnectionRegistry::Ticket gone = std::move(b);
    }
    EXPECT_EQ(registry->websocket_count(), 2u) << "b held no place when it ended";
    {
        ConnectionRegistry::Ticket gone = std::move(c);
    }
    EXPECT_EQ(registry->websocket_count(), 1u);
    EXPECT_EQ(registry->count(), 1u);
}

TEST(ConnectionRegistryWebSockets, TheLobbyHoldsAsManyAsThePlaces) {
    auto registry = std::make_shared<ConnectionRegistry>(2);
    EXPECT_TRUE(registry->enter_lobby());
    EXPECT_TRUE(registry->enter_lobby());
    EXPECT_FALSE(registry->enter_lobby());
    registry->leave_lobby();
    EXPECT_TRUE(registry->enter_lobby());
}

// A request in the lobby takes a place that is free, or that of one that loses nothing by giving
// way; never that of one whose first request is coming. The lobby holds no places.
TEST(ConnectionRegistryLobby, AWaiterTakesAPlaceOnlyFromThoseThatLoseNothing) {
    auto registry = std::make_shared<ConnectionRegistry>(1);
    int gave_way = 0;
    ConnectionRegistry::Ticket arriving = registry->admit();
    registry->track(arriving.id(), [] {}, [&] { ++gave_way; });
    registry->mark_arriving(arriving.id());
    ConnectionRegistry::Ticket waiter = registry->admit();
    ASSERT_TRUE(waiter.over_limit());
    ASSERT_TRUE(registry->enter_lobby());
    EXPECT_FALSE(registry->take_lobby_place());
    EXPECT_EQ(gave_way, 0) << "one whose first request is coming gave way to the lobby";

    registry->mark_answering(arriving.id());
    EXPECT_TRUE(registry->take_lobby_place());
    EXPECT_EQ(gave_way, 1);
    EXPECT_TRUE(registry->enter_lobby()) << "the waiter that took a place is still in the lobby";
    registry->leave_lobby();

    // One in the lobby is not counted against the places, and the place it left is free.
    auto fresh = std::make_shared<ConnectionRegistry>(1);
    ConnectionRegistry::Ticket displaced = fresh->admit();
    ASSERT_TRUE(fresh->enter_lobby());
    ConnectionRegistry::Ticket newcomer = fresh->admit();
    EXPECT_FALSE(newcomer.over_limit());
    EXPECT_FALSE(fresh->take_lobby_place()) << "the newcomer holds the one place";
    {
        ConnectionRegistry::Ticket done = std::move(newcomer);
    }
    EXPECT_TRUE(fresh->take_lobby_place());
}

}  // namespace
}  // namespace lumavant::http
