#pragma once
// How an IPC request reaches the command layer, whatever the transport: the transport hands an
// Invocation and a Responder to an Invoker (the dispatcher) and the dispatcher answers exactly once,
// possibly later and from another thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/preview.h"
#include "json/value.h"
#include "util/result.h"

namespace lumavant::commands {

// A command's answer: a JSON value on success, the error text on failure, or raw bytes (the one
// command that answers a file's bytes).
//
// A result that is a declared record (or a list of them) is answered in its ordered form: the
// compact JSON text the record writers make, members in declaration order and each number in its
// own width (an f32 0.1 stays 0.1). Transports send that text as it stands; `value` holds the same
// content for callers that read the result in memory. Values built in memory answer as `value`
// alone, whose objects list their members sorted by key.
struct Reply {
    bool ok = true;
    json::Value value;                 // the result, or a JSON string holding the error text
    std::optional<std::string> bytes;  // a raw byte answer; `value` is then null
    std::optional<std::string> text;   // the ordered form of `value`, when the result has one

    static Reply success(json::Value result = {}) { return Reply{true, std::move(result), std::nullopt, std::nullopt}; }
    static Reply failure(std::string text) {
        return Reply{false, json::Value(std::move(text)), std::nullopt, std::nullopt};
    }
    static Reply binary(std::string raw) { return Reply{true, json::Value(), std::move(raw), std::nullopt}; }
    // The failure of the first of `results` (util::Result values) that failed, or none; see
    // util::first_error. For arguments read in the command's order and checked once:
    //   if (auto failed = Reply::first_failure(device_id, name)) return *failed;
    template <class... Results>
    static std::optional<Reply> first_failure(const Results&... results) {
        std::optional<util::Error> failed = util::first_error(results...);
        if (!failed) return std::nullopt;
        return failure(std::move(failed->message));
    }
    // `compact_json` must be one valid compact JSON value (a record writer's output).
    static Reply ordered(std::string compact_json);
};

// The result's JSON text as it goes on the wire: the ordered form when there is one, else the
// value written compactly.
std::string reply_value_text(const Reply& reply);

// Answers one request. Must be called exactly once; callable from any thread.
using Responder = std::function<void(Reply)>;

// A byte channel the user interface opened on its side: each send delivers one binary message to
// it. Never waits (the transport keeps only the newest unsent message of a channel); fails once
// the other side has gone.
using ByteChannel = engine::PreviewSink;

// What the transport offers a command besides its arguments.
class InvokeContext {
public:
    virtual ~InvokeContext() = default;
    // The byte channel that an argument value names (the text "__CHANNEL__:<n>" on the IPC
    // bridge), bound to the connection the request came from; null when the value names none.
    virtual std::shared_ptr<ByteChannel> channel(const json::Value& argument) = 0;
    // The same channel for messages that must all arrive, in order (progress reports): nothing
    // is replaced by a newer message.
    virtual std::shared_ptr<ByteChannel> ordered_channel(const json::Value& argument) { return channel(argument); }
    // False once the connection the request came from has closed: nobody reads its answer any more.
    virtual bool connection_open() const { return true; }
    // The number of the connection the request came from, which no other connection of this run
    // has (the IPC bridge's WebSocket connections); none where the transport has no connections of
    // its own. It tells who sent a change of the show, whatever origin the sender names.
    virtual std::optional<std::uint64_t> connection_key() const { return std::nullopt; }
    // A path on the transport's own origin from which one plain GET, soon, reads the first `size`
    // bytes of the open file `fd` (the transport keeps a duplicate of the descriptor), so that a
    // large file does not queue ahead of the answers on the connection; none where the transport
    // serves no such reads.
    virtual std::optional<std::string> offer_file_read(int fd, std::uint64_t size) {
        (void)fd;
        (void)size;
        return std::nullopt;
    }
};

struct Invocation {
    std::string command;  // compared byte for byte
    // The argument body: normally a JSON object; ignored when `bytes_payload` is set.
    json::Value args;
    // Set when the body was a raw byte payload instead of JSON.
    std::optional<std::string> bytes_payload;
    std::shared_ptr<InvokeContext> context;  // may be null (no channels)
};

// The dispatcher as a transport sees it.
class Invoker {
public:
    virtual ~Invoker() = default;
    // Answers through `respond` exactly once; an unknown command is answered
    // "Command {} not found".
    virtual void invoke(Invocation invocation, Responder respond) = 0;
    // The connection `key` (InvokeContext::connection_key) has closed: what was bound to it is let
    // go of, after the requests it sent before.
    virtual void connection_closed(std::uint64_t key) { (void)key; }
};

}  // namespace lumavant::commands
