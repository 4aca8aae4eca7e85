// The server on 127.0.0.1 with real sockets, driven by the blocking clients.
#include "http/server.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "http/client.h"
#include "http/io_pool.h"
#include "http/router.h"
#include "http/non_readers.h"
#include "http/slow_senders.h"

namespace lumavant::http {
namespace {

using namespace std::chrono_literals;

// Waits for a condition that another thread makes true; the deadline only guards against a hang.
template <class F>
bool eventually(F&& condition) {
    // The condition runs on the calling thread, once every 5 ms and possibly many times, so it has
    // to be cheap and take whatever lock its data needs. The steady clock keeps a change of the
    // system time from cutting the 10 s short.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look: the condition may have come true during the final sleep, after which the loop
    // ends without testing it again.
    return condition();
}

// A plain TCP connection to the server, for requests the clients cannot or will not send.
class RawSocket {
public:
    // The outcome of connecting is kept in connected_ because a fatal gtest assertion cannot be
    // used in a constructor. A successful connect() means only that the kernel finished the
    // handshake; the server may not have accepted yet, which is why tests wait for
    // connection_count() before they rely on a place being taken.
    explicit RawSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Leaving the scope is how a test makes its peer go away, so the extent of a RawSocket in a
    // test is part of what is tested. Copying is deleted because two owners would close the same
    // descriptor twice.
    ~RawSocket() { ::close(fd_); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool connected() const { return connected_; }
    // Whether the server has sent something or closed, without taking it.
    bool readable() const {
        // A timeout of zero makes this a glance that does not block. The end of the stream also
        // counts as readable, and so does an error, since poll() reports those whether or not they
        // were asked for.
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }
    // MSG_NOSIGNAL turns a write to a connection closed by the server into a failed assertion,
    // where SIGPIPE would end the whole test process. The assertion is fatal for this method only:
    // the calling test goes on after it.
    void send(std::string_view bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    // Everything the server sends until it closes; `closed` tells whether it did within `limit`.
    std::string read_until_closed(std::chrono::milliseconds limit, bool* closed = nullptr) {
        std::string received;
        // One deadline covers the whole read, so a server that keeps sending small pieces cannot
        // stretch it.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            // Running out of time is a normal result here. On a connection the server keeps open,
            // the call lasts for the full limit and returns what came until then, so callers
            // expecting that pass a short limit.
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[4096];
            ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            // Zero is an orderly close and a negative value an error such as a reset; both are
            // reported as closed, along with the bytes that came before.
            if (got <= 0) {
                if (closed) *closed = true;
                return received;
            }
            received.append(chunk, static_cast<std::size_t>(got));
        }
        if (closed) *closed = false;
        return received;
    }

private:
    int fd_;
    // Stays false until connect() has succeeded; tests that care check it through connected().
    bool connected_ = false;
};

// 4,194,304 bytes. The queue limit in AWebSocketPeerThatTakesNothingIsClosed is derived from it,
// so the two change together.
constexpr std::size_t kBigMessage = 4 * 1024 * 1024;

// The server side of the WebSocket tests: it greets, echoes, and obeys the two text commands "bye"
// and "big:N". Each accepted upgrade gets its own handler, while the count of closed connections
// is shared by all of them and by the fixture.
class EchoHandler : public WebSocketHandler {
public:
    explicit EchoHandler(std::shared_ptr<std::atomic<int>> closed) : closed_(std::move(closed)) {}
    void on_open(const std::shared_ptr<WebSocketConnection>& connection) override {
        connection_ = connection;
        // The fixture's connect() reads this greeting before it returns, so a test's first read
        // gives the reply to its own message.
        connection->send_text("hello");
    }
    void on_text(std::string text) override {
        // The connection may be gone by the time a message is handled; the handler then drops the
        // message.
        auto connection = connection_.lock();
        if (!connection) return;
        if (text == "bye") {
            // 4001 lies in the range WebSocket leaves to applications, 4000 to 4999, so a test
            // that sees it knows that the code came from this handler.
            connection->close(4001, "bye");
        } else if (text.starts_with("big:")) {
            // Messages far larger than a socket holds, for a peer that then takes nothing.
            for (int i = std::stoi(text.substr(4)); i > 0; --i) connection->send_text(std::string(kBigMessage, 'b'));
        } else {
            connection->send_text("echo:" + text);
        }
    }
    void on_binary(std::vector<std::uint8_t> bytes) override {
        if (auto connection = connection_.lock()) connection->send_binary(std::move(bytes));
    }
    // Tests wait for this count to learn that the server has let go of a connection, which the
    // client side alone cannot tell them.
    void on_close() override { closed_->fetch_add(1); }

private:
    // Weak, so that the handler does not keep its connection alive and the two cannot hold each
    // other in a cycle.
    std::weak_ptr<WebSocketConnection> connection_;
    // Shared ownership lets a handler that outlives its test's last look still count without
    // touching the fixture.
    std::shared_ptr<std::atomic<int>> closed_;
};

// Runs one server at a time on a pool of two threads. start() sets up routes for the different
// ways to answer: at once, deferred, held back and as an event stream. Several handlers capture
// the fixture and write to its counters and to later_, so the server has to be stopped before
// those members go.
class ServerTest : public ::testing::Test {
protected:
    // May be called again in one test once the previous server has been stopped and reset. Its
    // assertion ends this method alone, so after a failed start the test goes on with server_
    // null.
    void start(ServerOptions options = {}) {
        Router router;
        // The answer carries the peer's address and the local port, so that a test can check what
        // the server filled into the request.
        router.get("/hello", [](Request& r) {
            return text_response(200, "hi " + r.remote_address + " " + std::to_string(r.local_port));
        });
        router.post("/echo", [](Request& r) { return text_response(200, r.body); });
        // At 256 KiB an answer is enough to fill the buffers of a client that does not read. The
        // counter goes up when the handler runs, before anything is sent, so it counts answers
        // made and not answers delivered.
        router.get("/big", [this](Request&) {
            big_answers_.fetch_add(1);
            return text_response(200, std::string(256 * 1024, 'b'));
        });
        // Parks the callback in later_, in order of arrival, and leaves the answer to the test.
        // That makes the moment of the answer something the test decides.
        router.get("/later", [this](Request&) {
            return deferred_response([this](std::function<void(Response)> done) {
                std::lock_guard lock(later_mutex_);
                later_.push_back(std::move(done));
            });
        });
        // Lets go of the callback without calling it, so whatever the client receives has to come
        // from the server itself.
        router.get("/never", [](Request&) { return deferred_response([](std::function<void(Response)>) {}); });
        // Sends one event and leaves the stream open. The event gives a client something to see,
        // which open_stream() takes as the sign that its request was handled.
        router.get("/stream", [](Request&) {
            Response response;
            response.event_stream = [](std::shared_ptr<EventStream> stream) { stream->send_event("open", "1"); };
            return response;
        });
        // The hold is long enough for a test to do other work first, with pauses of 200 or 300 ms,
        // and still short enough to wait out.
        router.get("/held", [](Request&) {
            Response refusal = text_response(401, "no");
            refusal.hold_back = 1500ms;
            return refusal;
        });
        router.get("/held-long", [](Request&) {
            Response refusal = text_response(401, "no");
            // Longer than the 10 s that eventually() waits, so a test that sees the connection end
            // in time knows that the hold was cut short and did not simply run out.
            refusal.hold_back = 30s;
            return refusal;
        });
        // Works like /later, with the addition of a callback that counts the peers gone before
        // their answer.
        router.get("/watched", [this](Request&) {
            Response response = deferred_response([this](std::function<void(Response)> done) {
                std::lock_guard lock(later_mutex_);
                later_.push_back(std::move(done));
            });
            response.on_abandoned = [this] { abandoned_.fetch_add(1); };
            return response;
        });
        router.get("/events", [](Request&) {
            Response response;
            // Covers the forms an event can take: one without an id, a comment, and one with an id
            // and data of two lines. The close at the end lets fetch() see a complete answer.
            response.event_stream = [](std::shared_ptr<EventStream> stream) {
                stream->send_event("a", "1");
                stream->send_comment("ping");
                stream->send_event("b", "two\nlines", "9");
                stream->close();
            };
            return response;
        });
        // Captures a copy of the shared counter and not the fixture, so the handlers it makes
        // depend on no fixture member.
        auto upgrade = [closed = closed_](Request& r) {
            UpgradeDecision decision;
            // A missing header is treated as an empty one and refused. The search is for a
            // substring, so an offer of several protocols such as "other, let-me-in" is accepted
            // as well.
            if (r.headers.get("Sec-WebSocket-Protocol").value_or("").find("let-me-in") == std::string_view::npos) {
                decision.refusal = text_response(403, "no");
                return decision;
            }
            // The choice is set here and not copied from the offer, so the client sees exactly
            // this one name whatever else it offered.
            decision.subprotocol = "let-me-in";
            decision.handler = std::make_shared<EchoHandler>(closed);
            return decision;
        };
        // The error text goes into the assertion message, since a server that does not start would
        // otherwise show up as a confusing failure further on.
        auto started = Server::start(pool_.context(), options, router.as_handler(), upgrade);
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
    }

    // Connects a WebSocket client and takes the greeting, so on success the handler's on_open has
    // already run. A refused upgrade is returned as it is, with a null client, for the test to
    // inspect. The check on the greeting is not fatal because a fatal one cannot be used in a
    // function that returns a value.
    WebSocketClient::Outcome connect(std::vector<std::string> protocols = {"let-me-in"}) {
        WebSocketClient::Options options;
        options.subprotocols = std::move(protocols);
        auto outcome = WebSocketClient::connect("127.0.0.1", server_->port(), options);
        if (outcome.client) {
            auto greeting = outcome.client->read_text();
            EXPECT_TRUE(greeting && *greeting == "hello");
        }
        return outcome;
    }

    Request get(std::string target) {
        Request request;
        request.method = "GET";
        request.target = std::move(target);
        return request;
    }

    // The order matters: the server goes first, while the pool's threads that serve it still run,
    // and the pool stops before the members that the handlers write to are destroyed. server_ is
    // null here if the start failed.
    void TearDown() override {
        if (server_) server_->stop();
        server_.reset();
        pool_.stop();
    }

    // Two threads is the number that the tests about waiting answers build on: they make three or
    // four requests wait at once. Declared before server_, so it is also destroyed after it.
    IoPool pool_{2, "http-test"};
    std::unique_ptr<Server> server_;
    // Guards later_, which the handlers extend on the server's side while the test waits for it to
    // grow.
    std::mutex later_mutex_;
    // Callbacks of deferred requests, oldest first. Answered ones stay in the list, so its size is
    // a running total, and a test that uses it twice waits for 1 and then for 2.
    std::vector<std::function<void(Response)>> later_;
    std::shared_ptr<std::atomic<int>> closed_ = std::make_shared<std::atomic<int>>(0);
    // Atomic because handlers on the pool's threads add to it while the test thread polls it.
    std::atomic<int> big_answers_{0};
    std::atomic<int> abandoned_{0};
};

// If a waiting request kept its thread, two of them would use up the pool and the third would not
// be parked beside them. The test needs all three parked, and then answered 200 through their
// callbacks, to pass.
TEST_F(ServerTest, DeferredAnswersHoldNoServerThread) {
    ServerOptions options;
    // Short for the sake of /never at the end. The /later requests run on the same server, so
    // their answers have to follow quickly once all three are parked.
    options.deferred_timeout = 300ms;
    start(options);
    // Three waiting requests on a server of two threads: each waits without holding one.
    std::vector<std::thread> clients;
    std::vector<std::string> bodies(3);
    for (int i = 0; i < 3; ++i) {
        // The index is captured by value, since the loop changes it while the threads run. Each
        // thread writes its own string and the test reads them after joining, so no lock is
        // needed.
        clients.emplace_back([&, i] {
            auto answer = fetch("127.0.0.1", server_->port(), get("/later"));
            if (answer) bodies[i] = std::to_string(answer->status) + " " + answer->body;
        });
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(later_mutex_);
        return later_.size() == 3;
    }));
    // The answers come from a thread that belongs to neither the server nor the test body. Each
    // callback is called twice, and the comparison with "200 done" further down shows that the
    // first call decides.
    std::thread answering([this] {
        std::lock_guard lock(later_mutex_);
        for (auto& done : later_) {
            done(text_response(200, "done"));
            done(text_response(500, "a second answer is ignored"));
        }
    });
    answering.join();
    for (auto& client : clients) client.join();
    for (const std::string& body : bodies) EXPECT_EQ(body, "200 done");

    // With the callback gone, the client still gets a complete answer, a 503, and is not left
    // hanging.
    auto never = fetch("127.0.0.1", server_->port(), get("/never"));
    ASSERT_TRUE(never) << never.error();
    EXPECT_EQ(never->status, 503);
}

TEST_F(ServerTest, AnswersHeldBackHoldNoServerThread) {
    start();
    // More held answers than the server has threads; a plain request is answered meanwhile.
    std::vector<std::thread> clients;
    std::vector<std::string> bodies(4);
    std::atomic<int> held_done{0};
    // Taken before the first request goes out, so the time measured at the end cannot come out
    // shorter than the hold of any of the four.
    const auto asked = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&, i] {
            auto answer = fetch("127.0.0.1", server_->port(), get("/held"));
            if (answer) bodies[i] = std::to_string(answer->status) + " " + answer->body;
            held_done.fetch_add(1);
        });
    }
    // Gives the four refusals time to be held. It has to stay well under the 1500 ms hold, or the
    // plain request would no longer fall inside it.
    std::this_thread::sleep_for(200ms);
    auto plain = fetch("127.0.0.1", server_->port(), get("/hello"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->status, 200);
    // A status of 200 alone would not prove the point, as the plain request could have been served
    // after the holds ended. That none of the four has finished shows that it overtook them.
    EXPECT_EQ(held_done.load(), 0) << "a held answer came before the plain one";
    for (auto& client : clients) client.join();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 1500ms);
    for (const std::string& body : bodies) EXPECT_EQ(body, "401 no");
}

// Descriptors this process has open.
std::size_t open_descriptors() {
    // The entries "." and ".." and the descriptor of the folder itself are counted too. That adds
    // the same amount to each call, so two counts can be compared with each other but are not
    // exact on their own.
    std::size_t count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder)) ++count;
        ::closedir(folder);
    }
    return count;
}

// Peers that close while their answers are held back end the holds at once, and their connections
// with them: a held refusal costs no socket once nobody waits for it.
TEST_F(ServerTest, AHeldAnswerEndsWhenItsPeerCloses) {
    start();
    // Counted after the start, so that what the running server needs is part of the baseline.
    const std::size_t descriptors_before = open_descriptors();
    {
        // The vector lives in its own scope: leaving it closes all 20 sockets together. Both ends
        // are in this process, so the 20 connections account for 40 descriptors.
        std::vector<std::unique_ptr<RawSocket>> leaving;
        for (int i = 0; i < 20; ++i) {
            leaving.push_back(std::make_unique<RawSocket>(server_->port()));
            leaving.back()->send("GET /held-long HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        // This shows that the connections were taken in, not that their requests were read, hence
        // the pause after it. Without the pause the peers might leave before any hold had begun.
        ASSERT_TRUE(eventually([&] { return server_->connection_count() == 20; }));
        std::this_thread::sleep_for(200ms);  // the requests are read and their answers held
    }
    EXPECT_TRUE(eventually([&] { return server_->connection_count() == 0; }))
        << server_->connection_count() << " connections still held (for 30 s)";
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= descriptors_before; }))
        << open_descriptors() << " descriptors open, " << descriptors_before << " before";
}

// What a client sends behind a held answer, in the same write or during the hold, is answered
// after it, in order.
TEST_F(ServerTest, RequestsPipelinedBehindAHeldAnswerAreAnsweredInOrderAfterIt) {
    start();
    // One connection carries all three requests, since the order of answers is a matter of a
    // single connection.
    RawSocket client(server_->port());
    const auto asked = std::chrono::steady_clock::now();
    // Two requests in one write, so the second is likely to be in the server's buffer already when
    // the first one's hold begins.
    client.send("GET /held HTTP/1.1\r\nHost: x\r\n\r\nGET /hello?1 HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(client.readable()) << "the held answer came early";
    // Arrives during the hold. Its "Connection: close" makes the server end the connection after
    // the last answer, so the read below finishes without using up its limit.
    client.send("GET /hello?2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    bool closed = false;
    std::string heard = client.read_until_closed(10s, &closed);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 1500ms);
    EXPECT_TRUE(closed);
    // Each search starts from the previous match, so the three are found only if they stand in the
    // order 401, 200, 200. An answer that came ahead of the refusal would not be counted.
    const std::size_t refusal = heard.find("HTTP/1.1 401"), first = heard.find("HTTP/1.1 200", refusal),
                      second = heard.find("HTTP/1.1 200", first + 1);
    EXPECT_NE(refusal, std::string::npos) << heard;
    EXPECT_NE(first, std::string::npos) << heard;
    EXPECT_NE(second, std::string::npos) << heard;
}

// Beyond the limit, a held answer gives way first: it is answered 503 at once and closes, and a
// client waiting on its kept-alive connection keeps it.
TEST_F(ServerTest, AHeldAnswerGivesWayFirstAndIsAnswered503) {
    ServerOptions options;
    // Two places for three clients: the kept-alive one and the held one fill them, and the
    // newcomer forces a choice.
    options.max_connections = 2;
    start(options);
    const std::string hello = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
    RawSocket kept(server_->port());
    kept.send(hello);
    // Reading for 300 ms takes the whole answer and leaves the connection open, so from here on
    // this client is idle between requests.
    ASSERT_NE(kept.read_until_closed(300ms).find("200"), std::string::npos);
    RawSocket held(server_->port());
    held.send("GET /held-long HTTP/1.1\r\nHost: x\r\n\r\n");
    // The held request must have been read before the newcomer arrives; otherwise this would test
    // a connection whose request is still coming.
    std::this_thread::sleep_for(200ms);

    auto newcomer = fetch("127.0.0.1", server_->port(), get("/hello"));
    ASSERT_TRUE(newcomer) << newcomer.error();
    EXPECT_EQ(newcomer->status, 200);
    bool closed = false;
    // The limit of 5 s is far below the 30 s hold, so an answer within it can only be the early
    // one.
    std::string refusal = held.read_until_closed(5s, &closed);
    EXPECT_TRUE(closed) << "the held answer still waits (30 s)";
    EXPECT_NE(refusal.find("HTTP/1.1 503"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("Too many connections"), std::string::npos) << refusal;
    // Sent on the same socket as before. An answer proves that this connection survived, where a
    // new one would prove nothing.
    kept.send(hello);
    EXPECT_NE(kept.read_until_closed(1s).find("200"), std::string::npos) << "the kept-alive client lost its connection";
}

// A peer that closes its connection while its deferred answer is awaited is told of; one that
// waits gets its answer and no such word.
TEST_F(ServerTest, APeerGoneBeforeItsDeferredAnswerIsReported) {
    start();
    // Nothing is removed from later_ in this test, so the count includes the peer that has left.
    const auto waiting = [this](std::size_t count) {
        return eventually([&] {
            std::lock_guard lock(later_mutex_);
            return later_.size() == count;
        });
    };
    {
        RawSocket leaving(server_->port());
        ASSERT_TRUE(leaving.connected());
        leaving.send("GET /watched HTTP/1.1\r\nHost: x\r\n\r\n");
        // The peer may leave only after its answer has been deferred. Leaving earlier would test a
        // request that had not reached its handler.
        ASSERT_TRUE(waiting(1));
    }
    // The peer closed when the scope above ended, and its callback was not called; the report
    // comes from the closing alone.
    EXPECT_TRUE(eventually([&] { return abandoned_ == 1; }));

    RawSocket staying(server_->port());
    staying.send("GET /watched HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(waiting(2));
    {
        std::lock_guard lock(later_mutex_);
        // Entry 0 belongs to the peer that left, entry 1 to the one that stays.
        later_[1](text_response(200, "done"));
    }
    EXPECT_NE(staying.read_until_closed(10s).find("done"), std::string::npos);
    // Checked after the connection has closed: the ordinary close that follows a delivered answer
    // must not count as an abandoned request.
    EXPECT_EQ(abandoned_, 1);
}

TEST_F(ServerTest, AnswersRoutedRequests) {
    start();
    auto response = fetch("127.0.0.1", server_->port(), get("/hello"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    // The handler puts the peer's address and the server's port into the body, so this checks both
    // fields of the request and not just the route.
    EXPECT_EQ(response->body, "hi 127.0.0.1 " + std::to_string(server_->port()));
    EXPECT_EQ(response->headers.get("Server").value_or(""), "lumavant-studio");

    Request post;
    post.method = "POST";
    post.target = "/echo";
    post.body = "payload";
    auto echoed = fetch("127.0.0.1", server_->port(), post);
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(echoed->body, "payload");

    // An unknown path gets a complete answer with a status and not a dropped connection.
    auto missing = fetch("127.0.0.1", server_->port(), get("/nothing"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(ServerTest, RefusesABodyOverTheLimit) {
    ServerOptions options;
    // The limit is inclusive: 101 bytes are refused with 413, and the same body with one byte
    // removed, 100 bytes, is served.
    options.max_body_bytes = 100;
    start(options);
    Request post;
    post.method = "POST";
    post.target = "/echo";
    post.body = std::string(101, 'x');
    auto response = fetch("127.0.0.1", server_->port(), post);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 413);
    post.body.pop_back();
    auto fits = fetch("127.0.0.1", server_->port(), post);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 200);

    // A body far over the limit is still being sent when the refusal goes out: the client must get
    // the refusal, not a reset connection.
    post.body = std::string(4 * 1024 * 1024, 'x');
    // Whether a reset overtakes the refusal depends on timing, so one success would say little;
    // five rounds make a failure more likely to show.
    for (int round = 0; round < 5; ++round) {
        auto refused = fetch("127.0.0.1", server_->port(), post);
        ASSERT_TRUE(refused) << refused.error();
        EXPECT_EQ(refused->status, 413);
    }
}

// An event stream holds its place and never gives way.
std::unique_ptr<RawSocket> open_stream(std::uint16_t port) {
    // Returns once the server has sent something, so the stream already occupies its place when
    // the caller goes on. The socket is handed out by unique_ptr because RawSocket cannot be
    // copied, and resetting it closes the stream.
    auto stream = std::make_unique<RawSocket>(port);
    stream->send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(eventually([&] { return stream->readable(); }));
    return stream;
}

TEST_F(ServerTest, RefusesConnectionsBeyondTheLimit) {
    ServerOptions options;
    // Both places go to event streams, which cannot be displaced, so the third client has to be
    // refused. With idle connections in them it would be let in instead.
    options.max_connections = 2;
    start(options);
    auto first = open_stream(server_->port());
    auto second = open_stream(server_->port());
    auto busy = fetch("127.0.0.1", server_->port(), get("/hello"));
    ASSERT_TRUE(busy) << busy.error();
    EXPECT_EQ(busy->status, 503);
    // WebSocket connections have places of their own.
    auto window = connect();
    EXPECT_TRUE(window.client) << window.error;

    // Ends one stream from the client's side. The server notices a little later, so the test waits
    // for the count to fall before it expects a free place.
    first.reset();
    ASSERT_TRUE(eventually([&] { return server_->connection_count() <= 2; }));
    auto served = fetch("127.0.0.1", server_->port(), get("/hello"));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
}

TEST_F(ServerTest, ConnectionsWaitingForARequestMakeRoomForANewOne) {
    ServerOptions options;
    options.max_connections = 2;
    start(options);
    // These two connect and send nothing, so each holds a place without having asked for anything.
    RawSocket idle_a(server_->port());
    RawSocket idle_b(server_->port());
    ASSERT_TRUE(idle_a.connected() && idle_b.connected());
    // Without this wait the first fetch could arrive while a place was still free, and nothing
    // would have to give way.
    ASSERT_TRUE(eventually([&] { return server_->connection_count() == 2; }));
    // Repeated so that the places have to come free again and again, not just once.
    for (int round = 0; round < 3; ++round) {
        auto served = fetch("127.0.0.1", server_->port(), get("/hello"));
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->status, 200);
    }
}

TEST_F(ServerTest, AFirstRequestHasAShortHeaderDeadline) {
    ServerOptions options;
    // The two timeouts lie on either side of the 10 s read limit. A connection that closes in time
    // was ended by the 100 ms for the header, as the 60 s of idle time cannot have passed.
    options.header_timeout = 100ms;
    options.idle_timeout = 60s;
    start(options);
    RawSocket silent(server_->port());
    RawSocket slow(server_->port());
    // The blank line that ends a header is missing, so this request stays incomplete. It shows
    // that having sent some bytes does not exempt a client from the deadline.
    slow.send("GET /hello HTTP/1.1\r\nHost: x\r\n");
    bool silent_closed = false;
    bool slow_closed = false;
    silent.read_until_closed(10s, &silent_closed);
    slow.read_until_closed(10s, &slow_closed);
    EXPECT_TRUE(silent_closed);
    EXPECT_TRUE(slow_closed);
}

TEST_F(ServerTest, SlowBodiesDoNotLockOutANewClient) {
    // Runs once for each way of treating bodies, with a fresh server each time. The trace names
    // the failing round.
    for (bool reads_bodies : {true, false}) {
        SCOPED_TRACE(reads_bodies ? "a server that reads bodies" : "a server whose routes read none");
        ServerOptions options;
        // 300 senders compete for 64 places, so there is no free place left for the plain request
        // unless senders give way.
        options.max_connections = 64;
        options.reads_bodies = reads_bodies;
        start(options);
        testing::SlowSenders senders(server_->port(), 300, "POST /echo");
        EXPECT_EQ(senders.sent(), 300u);
        // Well within the body deadline and the idle time: the senders still hold on.
        auto served = fetch("127.0.0.1", server_->port(), get("/hello"), 3s);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->status, 200);
        // The next round calls start() again and needs the old server gone. The senders are still
        // alive here, so the server is also stopped with slow requests open.
        server_->stop();
        server_.reset();
    }
}

TEST_F(ServerTest, ClientsThatNeverReadTheirAnswersMakeRoomForANewOne) {
    ServerOptions options;
    options.max_connections = 4;
    // After this time without progress a write counts as stuck and its connection may be
    // displaced. It is kept short so that the test need not wait long.
    options.stuck_write_after = 200ms;
    options.write_stall_timeout = 60s;  // far beyond the wait below: the stuck ones give way
    start(options);
    testing::NonReaders stuck(server_->port(), 6, 30, "GET /big");
    EXPECT_EQ(stuck.sent(), 6u);
    ASSERT_TRUE(eventually([&] { return big_answers_.load() >= 4; }));  // every place is writing
    // The first tries may come before the answers stick; then they are refused, never kept waiting.
    int status = 0;
    // The status is kept outside the lambda for the failure message, which would otherwise not
    // tell a refusal from no answer at all; 0 stands for the latter.
    EXPECT_TRUE(eventually([&] {
        auto answer = fetch("127.0.0.1", server_->port(), get("/hello"), 3s);
        status = answer ? answer->status : 0;
        return status == 200;
    })) << "last answer " << status;
}

TEST_F(ServerTest, AnAnswerThePeerTakesNothingOfEndsItsConnection) {
    ServerOptions options;
    // No newcomer competes for a place here, so the stall limit alone has to end these
    // connections.
    options.write_stall_timeout = 300ms;
    start(options);
    testing::NonReaders stuck(server_->port(), 3, 30, "GET /big");
    // This comes first because the count is also zero before the clients have been taken in; the
    // next check would then pass without testing anything.
    ASSERT_TRUE(eventually([&] { return big_answers_.load() >= 3; }));
    EXPECT_TRUE(eventually([&] { return server_->connection_count() == 0; }));
}

TEST_F(ServerTest, APipeliningClientGetsABoundedNumberOfAnswersQueued) {
    ServerOptions options;
    // With a single place, the plain request can succeed only after the pipelining client has lost
    // it. That success is the sign that big_answers_ has stopped growing.
    options.max_connections = 1;
    options.stuck_write_after = 200ms;
    options.write_stall_timeout = 60s;
    start(options);
    testing::NonReaders stuck(server_->port(), 1, 400, "GET /big");
    // Once the pipelining client has given way, it has had all the answers it will get.
    ASSERT_TRUE(eventually([&] {
        auto answer = fetch("127.0.0.1", server_->port(), get("/hello"), 3s);
        return answer && answer->status == 200;
    }));
    // The answers its small receive buffer took, the ones waiting in the server's socket, and the
    // one being written when the waiting began.
    EXPECT_LE(big_answers_.load(), static_cast<int>(options.max_untaken_answers) + 2);
}

TEST_F(ServerTest, EveryClientOverTheLimitIsAnswered) {
    ServerOptions options;
    options.max_connections = 4;
    // Long enough that none of the silent connections is closed for being slow while the others
    // still connect.
    options.header_timeout = 60s;
    start(options);
    // All connect before any sends its request: those over the limit make earlier ones give way
    // while they still wait for theirs. Every connection has been taken in when each one has either
    // heard from the server or is still open there.
    std::vector<std::unique_ptr<RawSocket>> clients;
    for (int i = 0; i < 24; ++i) clients.push_back(std::make_unique<RawSocket>(server_->port()));
    // A connection still waiting to be accepted is in neither number, so the sum falls short until
    // the server has seen them all. With 20 refused and 4 open, for example, it is 20 + 4 = 24.
    ASSERT_TRUE(eventually([&] {
        std::size_t heard = 0;
        for (auto& client : clients) heard += client->readable();
        return heard + server_->connection_count() == clients.size();
    }));
    for (auto& client : clients) client->send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    int served = 0;
    // Which clients are served depends on timing, so each may get 200 or 503. An empty answer,
    // meaning a connection dropped without a word, fails the test.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        std::string answer = clients[i]->read_until_closed(10s);
        bool ok = answer.starts_with("HTTP/1.1 200") || answer.starts_with("HTTP/1.1 503");
        EXPECT_TRUE(ok) << "client " << i << " got \"" << answer.substr(0, 40) << "\"";
        served += answer.starts_with("HTTP/1.1 200");
    }
    // Without this, a server that refused everyone would pass.
    EXPECT_GE(served, 1);
}

// A client being answered (a crowd taking a large file, here a deferred answer) may give way: it
// gets its answer, then its connection closes. One whose first request is still coming, like a
// new window's upgrade, gives way only when nobody else can.
TEST_F(ServerTest, AClientBeingAnsweredGivesWayBeforeOneWhoseRequestIsComing) {
    ServerOptions options;
    // The two places go to a client awaiting its answer and one that has sent nothing yet; the
    // newcomer makes the server choose between them.
    options.max_connections = 2;
    start(options);
    RawSocket answered(server_->port());
    answered.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
    // The first client counts as being answered only once its handler has run, and its callback in
    // later_ shows that.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(later_mutex_);
        return later_.size() == 1;
    }));
    RawSocket arriving(server_->port());
    ASSERT_TRUE(eventually([&] { return server_->connection_count() == 2; }));

    auto served = fetch("127.0.0.1", server_->port(), get("/hello"), 3s);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->status, 200);
    // Sent after the newcomer was served, so an answer of 200 shows that this silent connection
    // was not the one displaced.
    arriving.send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(arriving.read_until_closed(5s).starts_with("HTTP/1.1 200")) << "the newcomer was turned away";
    {
        // The deferred answer is completed after its client has given way; it still has to reach
        // that client whole.
        std::lock_guard lock(later_mutex_);
        later_.front()(text_response(200, "late"));
    }
    bool closed = false;
    std::string answer = answered.read_until_closed(5s, &closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("late")) << answer;
    // The request did not ask for a close, and HTTP/1.1 keeps connections open by default, so the
    // close comes from having given way.
    EXPECT_TRUE(closed) << "the client that gave way kept its connection";
}

TEST_F(ServerTest, AConnectionRefusedForWantOfAPlaceGivesNoPlaceToAnother) {
    ServerOptions options;
    // The one place belongs to a stream that does not give way, so both clients after it have to
    // be refused.
    options.max_connections = 1;
    start(options);
    auto held = open_stream(server_->port());
    // Refused, this one stays open while the server drops the rest of its request.
    RawSocket refused(server_->port());
    refused.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    // Once there is something to read, the refusal has been sent. The socket is kept open and
    // unread on purpose while the next client tries.
    ASSERT_TRUE(eventually([&] { return refused.readable(); }));
    // The refused connection is still around, but it holds no place. Counting it as one that could
    // give way would let this client in beyond the limit.
    auto next = fetch("127.0.0.1", server_->port(), get("/hello"), 3s);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->status, 503);
    EXPECT_EQ(next->headers.get("Retry-After").value_or(""), "1");
    EXPECT_TRUE(refused.read_until_closed(3s).starts_with("HTTP/1.1 503"));
}

TEST_F(ServerTest, AConnectionThatGivesWayAnswersTheRequestThatHasBegun) {
    ServerOptions options;
    // With one place, the newcomer in each case has to displace the connection under test.
    options.max_connections = 1;
    start(options);
    // Each case leaves the connection at a different point of its first request when it is made to
    // give way.
    struct Case {
        const char* name;
        std::string sent;
        std::string answer;  // the start of what the connection that gives way receives
    };
    const Case cases[] = {
        {"nothing sent yet", "", "HTTP/1.1 503"},
        {"part of a header", "GET /hello HTTP/1.1\r\nHo", "HTTP/1.1 503"},
        {"part of a body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc", "HTTP/1.1 503"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket waiting(server_->port());
        ASSERT_TRUE(waiting.connected());
        if (!c.sent.empty()) waiting.send(c.sent);
        ASSERT_TRUE(eventually([&] { return server_->connection_count() == 1; }));
        std::this_thread::sleep_for(50ms);  // for the server to read what was sent
        auto served = fetch("127.0.0.1", server_->port(), get("/hello"), 3s);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->status, 200);
        bool closed = false;
        std::string answer = waiting.read_until_closed(10s, &closed);
        EXPECT_TRUE(closed);
        // Compares just the start, as the headers after the status are not the subject here.
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
        EXPECT_NE(answer.find("Too many connections"), std::string::npos) << answer;
        // The cases share one server, so the next may begin only when the place is free again.
        // Otherwise its wait for a count of 1 could be met by a leftover connection.
        ASSERT_TRUE(eventually([&] { return server_->connection_count() == 0; }));
    }

    // A kept-alive connection between requests closes without a word, as keep-alive clients expect.
    RawSocket kept(server_->port());
    kept.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    // Waits for the answer without taking it. The read further down therefore returns everything
    // the connection received, and an unwanted 503 after the 200 could not slip by.
    ASSERT_TRUE(eventually([&] { return kept.readable(); }));
    auto served = fetch("127.0.0.1", server_->port(), get("/hello"), 3s);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->status, 200);
    bool closed = false;
    std::string answers = kept.read_until_closed(10s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(answers.starts_with("HTTP/1.1 200")) << answers;
    EXPECT_EQ(answers.find("503"), std::string::npos) << answers;
}

// A connection made to give way while its first request comes reads it on in the lobby: a
// window's upgrade still gets in (it needs no HTTP place), and a plain request is served once a
// place comes free, or answered 503 when none does.
TEST_F(ServerTest, AConnectionThatGivesWayWhileItsFirstRequestComesReadsItOnInTheLobby) {
    const std::string upgrade =
        "GET /ipc HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Protocol: let-me-in\r\n\r\n";
    // Hides the fixture's get() in this test: here the name is the text of a request sent over a
    // raw socket.
    const std::string get = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        bool place_comes_free;  // the connection that took its place is done before the rest comes
        std::string answer;     // the start of what the displaced connection receives
    };
    const Case cases[] = {
        {"a window's upgrade", upgrade, false, "HTTP/1.1 101"},
        {"a page, a place comes free", get, true, "HTTP/1.1 200"},
        {"a page, no place comes free", get, false, "HTTP/1.1 503"},
    };
    ServerOptions options;
    options.max_connections = 1;
    // Two limits of the lobby: 5 s for the rest of the request to arrive, ample for this test, and
    // 500 ms for a complete request to wait for a place, which keeps the case that ends in 503
    // short.
    options.lobby_header_timeout = 5s;
    options.lobby_place_wait = 500ms;
    start(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket displaced(server_->port());
        // Twenty characters end inside the header for both requests: "GET /ipc HTTP/1.1" has 17,
        // so the cut falls after the line end and one letter; "GET /hello HTTP/1.1" has 19, so it
        // falls in the middle of the line end.
        displaced.send(c.request.substr(0, 20));
        ASSERT_TRUE(eventually([&] { return server_->connection_count() == 1; }));
        std::this_thread::sleep_for(50ms);  // for the server to read what was sent
        // The newcomer takes the place: with a deferred answer that comes before the rest of the
        // request, or with an event stream, which holds its place and gives way to no one.
        RawSocket newcomer(server_->port());
        if (c.place_comes_free) {
            newcomer.send("GET /later HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            ASSERT_TRUE(eventually([&] {
                std::lock_guard lock(later_mutex_);
                return later_.size() == 1;
            }));
            {
                std::lock_guard lock(later_mutex_);
                later_.front()(text_response(200, "late"));
            }
            // The read returns when the server has closed, so the newcomer is done before the
            // displaced connection sends its remainder.
            EXPECT_TRUE(newcomer.read_until_closed(5s).starts_with("HTTP/1.1 200"));
            later_.clear();
        } else {
            newcomer.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
            // The first event shows that the stream has taken the place; sending the remainder
            // earlier could let the displaced request find it free.
            ASSERT_TRUE(eventually([&] { return newcomer.readable(); }));
        }
        // Being displaced alone must not produce a 503: the server cannot know yet whether the
        // rest will turn out to be an upgrade.
        EXPECT_FALSE(displaced.readable()) << "answered before its request had come";
        displaced.send(c.request.substr(20));
        // An accepted upgrade stays open, so the read would run to its limit; 1 s is enough for
        // the 101 to arrive. The other two answers end with a close.
        std::string answer = displaced.read_until_closed(c.answer == "HTTP/1.1 101" ? 1s : 5s);
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
    }
}

TEST_F(ServerTest, ABodyThatComesTooSlowlyIsAnswered408) {
    ServerOptions options;
    options.body_timeout = 200ms;
    start(options);
    RawSocket slow(server_->port());
    // The header promises 100 bytes and 3 arrive, so the server is left waiting for a body that
    // does not come.
    slow.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc");
    bool closed = false;
    std::string answer = slow.read_until_closed(10s, &closed);
    EXPECT_TRUE(closed);
    // Twelve characters cover the version, the space and the three digits of the status: 9 + 3.
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 408") << answer;
}

TEST_F(ServerTest, AServerThatReadsNoBodyAnswersAfterTheHeader) {
    ServerOptions options;
    options.reads_bodies = false;
    start(options);
    // The cases differ in how much of the body has come along with the header. What is already
    // there reaches the handler; what is not is left unread, and the handler sees an empty body.
    struct Case {
        const char* name;
        std::string request;
        std::string body;  // the echo route's answer: the body as the handler saw it
        // A connection with an unread body cannot be kept, as the bytes still to come would be
        // taken for the start of the next request.
        bool closes;
    };
    const Case cases[] = {
        {"the body still to come", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\nabc", "", true},
        {"the body waiting for 100 Continue",
         "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", "", true},
        {"the body along with the header", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "abc",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket socket(server_->port());
        socket.send(c.request);
        bool closed = false;
        // Where a close is expected the limit is generous and rarely used up. Where the connection
        // stays open the full limit is spent, so it is short.
        std::string answer = socket.read_until_closed(c.closes ? 10s : 500ms, &closed);
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
        EXPECT_EQ(closed, c.closes) << answer;
        std::size_t end_of_head = answer.find("\r\n\r\n");
        ASSERT_NE(end_of_head, std::string::npos) << answer;
        EXPECT_EQ(answer.substr(end_of_head + 4), c.body) << answer;
        // Inviting the client to send a body that the server will not read would be wrong, even
        // when the client asked for the invitation.
        EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
    }
}

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
    ServerOptions options;
    options.max_body_bytes = 100;
    start(options);
    RawSocket socket(server_->port());
    socket.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    // The exact comparison shows that nothing but the interim answer is sent while the body is
    // outstanding. The connection stays open, so this read takes its full second.
    EXPECT_EQ(socket.read_until_closed(1s), "HTTP/1.1 100 Continue\r\n\r\n");
    socket.send("abc");
    std::string answer = socket.read_until_closed(500ms);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
    // The body sent after the invitation reached the handler and came back at the end of the
    // answer.
    EXPECT_EQ(answer.substr(answer.size() - 3), "abc") << answer;

    // Over the limit the body is refused at once, without a 100 Continue.
    RawSocket big(server_->port());
    // One byte over the limit of 100, and known from the header alone, so the server can refuse
    // before any of the body is sent.
    big.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 101\r\n\r\n");
    bool closed = false;
    std::string refused = big.read_until_closed(10s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 413") << refused;
}

TEST_F(ServerTest, AnAbsoluteFormTargetIsRoutedByItsPath) {
    // Builds its own server, without start(), because the route has to report the path and the
    // query separately.
    Router router;
    router.get("/seen", [](Request& r) { return text_response(200, r.path + " " + r.query); });
    auto started = Server::start(pool_.context(), {}, router.as_handler());
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    // The targets contain the port, which is known only once the server runs, so the cases are
    // built after the start.
    std::string authority = "127.0.0.1:" + std::to_string(server_->port());
    // The second case writes the scheme in capitals, as schemes ignore case. It has no query, so
    // the expected body ends with the space that the handler puts between the two parts.
    const std::pair<std::string, std::string> cases[] = {
        {"http://" + authority + "/seen?x=1", "/seen x=1"},
        {"HTTP://" + authority + "/seen", "/seen "},
        {"/seen?y=2", "/seen y=2"},
    };
    for (const auto& [target, seen] : cases) {
        SCOPED_TRACE(target);
        RawSocket socket(server_->port());
        socket.send("GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        std::string answer = socket.read_until_closed(500ms);
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), seen) << answer;
    }
}

TEST_F(ServerTest, RequestsTheServerRefusesOrAnswersItself) {
    start();
    struct Case {
        const char* name;
        std::string request;
        std::string status_line;
        std::string body;  // expected at the end of the answer; "" checks that there is no body
        // The malformed requests end their connection, since the server could not be sure where
        // the next request begins. The two sound ones leave it open.
        bool closes;
    };
    const std::string host = "Host: 127.0.0.1\r\n";
    // The refused cases are those where two readers could disagree about the request: repeated
    // fields, and codings that leave the body's length in doubt. The accepted chunked one spells
    // the coding with a capital, and its body, one chunk of three bytes and the closing chunk of
    // zero, decodes to "abc".
    const Case cases[] = {
        {"two Host fields", "GET /hello HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400", "Bad Request", true},
        {"two Origin fields", "GET /hello HTTP/1.1\r\n" + host + "Origin: http://a\r\nOrigin: http://b\r\n\r\n",
         "HTTP/1.1 400", "Bad Request", true},
        {"a coding other than chunked",
         "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\nabc", "HTTP/1.1 400", "Bad Request", true},
        {"a coding before chunked",
         "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.1 400", "Bad Request", true},
        {"two Transfer-Encoding fields",
         "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 400", "Bad Request", true},
        {"plain chunked", "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.1 200", "abc", false},
        {"HEAD of a GET route", "HEAD /hello HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket socket(server_->port());
        socket.send(c.request);
        bool closed = false;
        std::string answer = socket.read_until_closed(c.closes ? 10s : 500ms, &closed);
        EXPECT_EQ(answer.substr(0, c.status_line.size()), c.status_line) << answer;
        EXPECT_EQ(closed, c.closes) << answer;
        std::size_t end_of_head = answer.find("\r\n\r\n");
        ASSERT_NE(end_of_head, std::string::npos) << answer;
        // Compares everything after the header, so for HEAD this also proves that no body follows.
        EXPECT_EQ(answer.substr(end_of_head + 4), c.body) << answer;
    }
}

TEST_F(ServerTest, HeadAnswersTheHeadersOfGet) {
    start();
    auto full = fetch("127.0.0.1", server_->port(), get("/hello"));
    Request head = get("/hello");
    head.method = "HEAD";
    auto headers = fetch("127.0.0.1", server_->port(), head);
    ASSERT_TRUE(full && headers) << headers.error();
    EXPECT_EQ(headers->status, 200);
    EXPECT_EQ(headers->body, "");
    // The length is that of the body GET would send, although none is sent; it is not the 0 of the
    // actual body.
    EXPECT_EQ(headers->headers.get("Content-Length").value_or("?"), std::to_string(full->body.size()));
    EXPECT_EQ(headers->headers.get("Content-Type"), full->headers.get("Content-Type"));
    // The path exists for POST alone. HEAD stands for GET, which it does not offer, so the answer
    // is 405 and not the 404 of an unknown path.
    Request head_post = get("/echo");
    head_post.method = "HEAD";
    auto refused = fetch("127.0.0.1", server_->port(), head_post);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 405);
}

// The accepted sockets of this process whose local port is `port` (the listener excluded).
std::vector<int> accepted_sockets(std::uint16_t port) {
    std::vector<int> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return found;
    while (dirent* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        // Skips the standard streams, and with them "." and "..", which atoi() turns into 0.
        if (fd <= 2) continue;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // Fails for descriptors that are not sockets, which is how files and pipes are passed
        // over.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
        sockaddr_in peer{};
        // The call above wrote the length of its result into this variable, so it is set again
        // before being used as a buffer size.
        length = sizeof peer;
        // The listener has the same local port but no peer, so getpeername() fails for it. The
        // test's own client sockets have the server's port as their remote one, so the comparison
        // of the local port leaves them out.
        if (ntohs(local.sin_port) != port || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        found.push_back(fd);
    }
    ::closedir(dir);
    return found;
}

TEST_F(ServerTest, AcceptedSocketsSendWithoutDelay) {
    start();
    auto outcome = connect();
    ASSERT_TRUE(outcome.client);
    std::vector<int> sockets;
    // The condition fills the list as it tests it, so the sockets checked below are the ones found
    // in the last try.
    ASSERT_TRUE(eventually([&] { return !(sockets = accepted_sockets(server_->port())).empty(); }));
    for (int fd : sockets) {
        int flag = 0;
        socklen_t length = sizeof flag;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flag, &length), 0);
        // The system promises just a nonzero value for an option that is set, so the test does not
        // insist on 1.
        EXPECT_NE(flag, 0);
    }
}

TEST_F(ServerTest, WebSocketEchoWithTheChosenSubprotocol) {
    start();
    // The accepted protocol is offered second, so a server that simply took the first would fail
    // here.
    auto outcome = connect({"other", "let-me-in"});
    ASSERT_TRUE(outcome.client) << outcome.error;
    EXPECT_EQ(outcome.client->subprotocol(), "let-me-in");
    ASSERT_TRUE(outcome.client->send_text("abc"));
    EXPECT_EQ(outcome.client->read_text().value_or("?"), "echo:abc");

    // The length is given because the first byte is zero, which would otherwise end the string at
    // once. The 0xff is not valid UTF-8 either, so the bytes survive only if they are not handled
    // as text.
    std::string bytes("\x00\x01\xff", 3);
    ASSERT_TRUE(outcome.client->send_binary(bytes));
    auto message = outcome.client->read();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, WebSocketMessage::Binary);
    EXPECT_EQ(message->data, bytes);

    outcome.client->close();
    // A close that begins on the client's side also has to reach the handler, and to do so once.
    EXPECT_TRUE(eventually([&] { return closed_->load() == 1; }));
}

TEST_F(ServerTest, ARefusedUpgradeIsAnHttpAnswer) {
    start();
    auto outcome = connect({"wrong"});
    EXPECT_FALSE(outcome.client);
    EXPECT_EQ(outcome.status, 403);
    EXPECT_EQ(outcome.refusal.body, "no");
    // The refusal is decided before a handler is made, so there is nothing to be told of a close.
    EXPECT_EQ(closed_->load(), 0);
}

TEST_F(ServerTest, AnOversizeMessageClosesOnlyItsConnection) {
    ServerOptions options;
    // The limit is inclusive: 1025 bytes end the connection, while 1024 are echoed on the other
    // one.
    options.max_websocket_message_bytes = 1024;
    start(options);
    auto big = connect();
    auto other = connect();
    ASSERT_TRUE(big.client && other.client);
    ASSERT_TRUE(big.client->send_text(std::string(1025, 'x')));
    auto closed = big.client->read();
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(closed->kind, WebSocketMessage::Closed);
    EXPECT_EQ(closed->close_code, close_code::too_big);

    ASSERT_TRUE(other.client->send_text(std::string(1024, 'y')));
    // The reply is 1029 bytes long with its prefix, over the configured limit, so the limit
    // applies to what the server receives and not to what it sends.
    EXPECT_EQ(other.client->read_text().value_or("?"), "echo:" + std::string(1024, 'y'));
}

TEST_F(ServerTest, TheServerClosesWithItsCodeAfterQueuedMessages) {
    start();
    auto outcome = connect();
    ASSERT_TRUE(outcome.client);
    // Both messages are sent before anything is read. The echo has to arrive ahead of the close,
    // so closing must not discard what is already queued.
    ASSERT_TRUE(outcome.client->send_text("one"));
    ASSERT_TRUE(outcome.client->send_text("bye"));
    EXPECT_EQ(outcome.client->read_text().value_or("?"), "echo:one");
    auto closed = outcome.client->read();
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(closed->kind, WebSocketMessage::Closed);
    EXPECT_EQ(closed->close_code, 4001);
    EXPECT_EQ(closed->close_reason, "bye");
    EXPECT_TRUE(eventually([&] { return closed_->load() == 1; }));
}

// In the next three, a WebSocket peer asks for big messages ("big:N") and then reads nothing.
TEST_F(ServerTest, AWebSocketPeerThatTakesNothingGivesWayToANewConnection) {
    ServerOptions options;
    // The silent peer and the reader fill both places, so a newcomer gets in only when one of them
    // goes.
    options.max_websockets = 2;
    options.stuck_write_after = 200ms;
    options.write_stall_timeout = 60s;  // far beyond the waits below: the stuck one gives way
    start(options);
    auto silent = connect();
    auto reader = connect();
    ASSERT_TRUE(silent.client && reader.client);
    ASSERT_TRUE(silent.client->send_text("big:1"));
    // The first tries may come before the write sticks; then they are refused, never kept waiting.
    std::unique_ptr<WebSocketClient> newcomer;
    EXPECT_TRUE(eventually([&] {
        auto outcome = connect();
        // Moved out of the lambda so that the newcomer keeps its place after the wait; destroyed
        // at the end of the try, it would free the place again.
        newcomer = std::move(outcome.client);
        return newcomer != nullptr;
    }));
    EXPECT_TRUE(eventually([&] { return closed_->load() == 1; }));
    // The peer that reads, idle as it was, kept its place.
    ASSERT_TRUE(reader.client->send_text("still here"));
    // Of the two, the one displaced has to be the one with the stuck write. Being idle is not
    // enough to lose a place here.
    EXPECT_EQ(reader.client->read_text().value_or("?"), "echo:still here");
}

TEST_F(ServerTest, AWebSocketPeerSilentLongestGivesWayWhenThePlacesRunOut) {
    ServerOptions options;
    options.max_websockets = 2;
    options.silent_websocket_gives_way_after = 400ms;
    start(options);
    auto silent = connect();
    auto talker = connect();
    ASSERT_TRUE(silent.client && talker.client);
    // Comes right after the other two, well within the 400 ms, so neither may be displaced and the
    // upgrade is refused.
    auto early = connect();
    EXPECT_FALSE(early.client) << "none has been silent long enough";
    EXPECT_EQ(early.status, 503);
    EXPECT_EQ(early.refusal.body, "Too many connections");
    EXPECT_EQ(early.refusal.headers.get("Retry-After").value_or(""), "1");
    // By now both peers have been silent for longer than 400 ms. The talker's message then starts
    // its time anew, which leaves the silent one as the candidate.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(talker.client->send_text("still here"));
    EXPECT_EQ(talker.client->read_text().value_or("?"), "echo:still here");
    auto newcomer = connect();
    ASSERT_TRUE(newcomer.client) << newcomer.error;
    EXPECT_TRUE(eventually([&] { return closed_->load() == 1; }));
    auto gone = silent.client->read(2s);
    // Either a close message or a failed read is accepted, as both mean that the connection ended.
    // A read that returned any other message would not.
    EXPECT_TRUE(!gone || gone->kind == WebSocketMessage::Closed) << "the silent one kept its connection";
    ASSERT_TRUE(talker.client->send_text("and now"));
    EXPECT_EQ(talker.client->read_text().value_or("?"), "echo:and now");
}

// A burst of upgrades at once holds no more places than there are.
TEST_F(ServerTest, ABurstOfUpgradesHoldsNoMoreThanThePlaces) {
    ServerOptions options;
    // 40 upgrades for 8 places. Were places checked in one step and taken in a later one, several
    // upgrades could pass the check for the same place.
    options.max_websockets = 8;
    start(options);
    std::vector<WebSocketClient::Outcome> outcomes(40);
    std::vector<std::thread> clients;
    // A starting line: each thread counts itself in and then spins until all 40 are there, so that
    // the upgrades go out as close together as possible.
    std::atomic<int> ready{0};
    for (auto& outcome : outcomes) {
        // The captured reference stands for this thread's own element of the vector. The vector is
        // not resized while the threads run, so the elements stay where they are and need no lock.
        clients.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < static_cast<int>(outcomes.size())) std::this_thread::yield();
            outcome = connect();
        });
    }
    for (auto& client : clients) client.join();
    int held = 0;
    for (auto& outcome : outcomes) {
        if (!outcome.client) {
            EXPECT_EQ(outcome.status, 503) << outcome.error;
            continue;
        }
        ASSERT_TRUE(outcome.client->send_text("x"));
        // A client object alone does not prove a live place; an echo does. A connection that was
        // accepted and then dropped is not counted.
        held += outcome.client->read_text(2s).value_or("") == "echo:x";
    }
    // Exactly 8: more would break the limit, and fewer would mean that upgrades were refused while
    // places were free.
    EXPECT_EQ(held, 8);
}

// A peer that takes nothing is closed when its message has stalled for the stall limit, or at once
// when what waits behind that message overflows the queue.
TEST_F(ServerTest, AWebSocketPeerThatTakesNothingIsClosed) {
    // Each case sets the other limit out of reach. For the overflow the queue holds 4 + 2 = 6 MiB;
    // "big:4" leaves three messages, 12 MiB, behind the one being written.
    const struct {
        const char* name;
        std::chrono::milliseconds write_stall_timeout;
        std::size_t max_queue_bytes;
        const char* ask;
    } cases[] = {
        {"the message stalls", 300ms, ServerOptions{}.max_websocket_queue_bytes, "big:1"},
        {"the queue overflows", 60s, kBigMessage + kBigMessage / 2, "big:4"},  // long before the stall limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options;
        options.write_stall_timeout = c.write_stall_timeout;
        options.max_websocket_queue_bytes = c.max_queue_bytes;
        // The counter belongs to the fixture and still holds the previous round's close, which
        // would satisfy the wait below too early.
        closed_->store(0);
        start(options);
        auto silent = connect();
        ASSERT_TRUE(silent.client);
        ASSERT_TRUE(silent.client->send_text(c.ask));
        // Both are needed: the handler has been told, and the server no longer counts the
        // connection.
        EXPECT_TRUE(eventually([&] { return closed_->load() == 1 && server_->connection_count() == 0; }));
        server_->stop();
        server_.reset();
    }
}

TEST_F(ServerTest, EventStreamAnswersChunkedEvents) {
    start();
    auto response = fetch("127.0.0.1", server_->port(), get("/events"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->headers.get("Content-Type").value_or(""), "text/event-stream");
    // Two lines of data become two "data:" fields, and a reader joins them again with a line
    // break. The first event carries no "id:" field because none was given. fetch() has already
    // removed the chunk framing, so this is the plain text of the stream.
    EXPECT_EQ(response->body, "event: a\ndata: 1\n\n: ping\n\nevent: b\nid: 9\ndata: two\ndata: lines\n\n");
}

TEST_F(ServerTest, ATakenPortIsAnError) {
    start();
    ServerOptions options;
    // The port of the running server, so it is certain to be in use.
    options.port = server_->port();
    auto second = Server::start(pool_.context(), options, [](Request&) { return text_response(200, ""); });
    // The failure comes back as a value with the system's own text, and no exception has to be
    // caught.
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("Address already in use"), std::string::npos) << second.error();
}

TEST_F(ServerTest, StopClosesOpenConnections) {
    start();
    auto outcome = connect();
    ASSERT_TRUE(outcome.client);
    // TearDown() stops this server a second time, so stop() has to tolerate being called again.
    server_->stop();
    auto after = outcome.client->read();
    // The client may receive a close message or find the connection broken, depending on how far
    // the closing got. Both are accepted, but no other message is.
    if (after) {
        EXPECT_EQ(after->kind, WebSocketMessage::Closed);
    }
    EXPECT_TRUE(eventually([&] { return closed_->load() == 1; }));
    // The port can still be asked for after the stop, and connecting to it has to fail: the
    // listener is gone along with the open connections.
    EXPECT_FALSE(fetch("127.0.0.1", server_->port(), get("/hello"), 2s));
}

}  // namespace
}  // namespace lumavant::http
