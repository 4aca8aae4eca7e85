/*
 * Checks how the sequence commands turn JSON arguments into engine render commands, and what they
 * answer when the arguments, the channel, the render loop or the sender's name stand in the way.
 * Most tests read the harness's channel after the call. Where a command waits for the loop, a
 * thread plays the loop and answers through the reply carried in SetSequence, and get_sequence is
 * tested against a real render loop. The later tests follow the ownership of origins, which the
 * application keeps across calls and which ends when the owning connection closes.
 */
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "commands/effect_commands_support.h"
#include "engine/render_loop.h"
#include "model/sequence.h"
#include "support/render_loop_stop.h"

namespace lumavant::commands {
namespace {

using testing::CommandHarness;
using testing::error_of;
using testing::parse;

// The smallest show used here, with no markers. Tests below depend on its id, label and duration,
// and one makes a variant by replacing the text Show, so that word should stay unique in it.
constexpr const char* kSequence = R"({"id":"s1","label":"Show","duration_ms":10000,"bpm":null,"segments":[],)"
                                  R"("loop_active":false})";

// The show loaded at a position of its own.
const std::string kSequenceAtPosition =
    json::to_compact(json::Value::object({{"sequenceJson", kSequence}, {"positionMs", 15499}}));

// One marker more than a sequence may hold, as the elements of a JSON array.
std::string big_markers() {
    std::string markers;
    // The bound is inclusive: i runs from 0 to 10000, which gives 10001 markers. The surrounding
    // brackets are left to the caller.
    for (int i = 0; i <= 10000; ++i) {
        if (i > 0) markers += ',';
        markers += R"({"id":"m)" + std::to_string(i) + R"(","time_ms":0,"label":"","color":"","kind":"Cue"})";
    }
    return markers;
}

// One call and the check of what it sent. Null args stand for kSequence as the only argument. Both
// pointers are borrowed, so the texts have to outlive the table.
struct SentCase {
    const char* command;
    const char* args;
    std::function<void(engine::RenderCommand&)> check;
};

// Turns a check on one command type into a check on the whole variant. The type is given
// explicitly because it could not be deduced from the generic lambdas passed in. Without a check,
// only the type of the command is verified.
template <class Command>
std::function<void(engine::RenderCommand&)> is(std::function<void(Command&)> check = {}) {
    return [check](engine::RenderCommand& sent) {
        auto* command = std::get_if<Command>(&sent);
        // A fatal assertion returns from this lambda, so the check below never dereferences a null
        // pointer.
        ASSERT_NE(command, nullptr) << "another command was sent";
        if (check) check(*command);
    };
}

TEST(SequenceCommands, EachCommandSendsItsRenderCommand) {
    // Optional arguments appear both ways: a null previewMs and a missing one arrive alike as an
    // empty position, and a missing origin arrives as no origin.
    const std::vector<SentCase> cases = {
        {"play_sequence", "{}", is<engine::cmd::Play>()},
        {"pause_sequence", "{}", is<engine::cmd::Pause>()},
        {"stop_sequence", "{}", is<engine::cmd::Stop>()},
        {"set_sequence_position", R"({"positionMs":1500})",
         is<engine::cmd::Seek>([](auto& c) { EXPECT_EQ(c.position_ms, 1500u); })},
        {"set_preview_override", R"({"previewMs":300})",
         is<engine::cmd::SetPreviewOverride>([](auto& c) { EXPECT_EQ(c.position_ms, std::optional<std::uint64_t>(300)); })},
        {"set_preview_override", R"({"previewMs":null})",
         is<engine::cmd::SetPreviewOverride>([](auto& c) { EXPECT_EQ(c.position_ms, std::nullopt); })},
        {"set_preview_override", "{}",
         is<engine::cmd::SetPreviewOverride>([](auto& c) { EXPECT_EQ(c.position_ms, std::nullopt); })},
        {"set_sequence_loop", R"({"loopActive":true})", is<engine::cmd::SetLoop>([](auto& c) {
             EXPECT_TRUE(c.loop_active);
             EXPECT_EQ(c.origin, std::nullopt);
         })},
        {"set_sequence_loop", R"({"loopActive":false,"origin":"page-a"})", is<engine::cmd::SetLoop>([](auto& c) {
             EXPECT_FALSE(c.loop_active);
             EXPECT_EQ(c.origin, std::optional<std::string>("page-a"));
         })},
        {"set_sequence_crossfade", R"({"crossfadeMs":250})", is<engine::cmd::SetCrossfade>([](auto& c) {
             EXPECT_EQ(c.loop_crossfade_ms, 250u);
             EXPECT_EQ(c.origin, std::nullopt);
         })},
        {"set_sequence_crossfade", R"({"crossfadeMs":40,"origin":"page-a"})", is<engine::cmd::SetCrossfade>([](auto& c) {
             EXPECT_EQ(c.loop_crossfade_ms, 40u);
             EXPECT_EQ(c.origin, std::optional<std::string>("page-a"));
         })},
        {"set_segment_parameter", R"({"segmentId":"seg","parameterId":"speed","valueJson":"{\"Float\": 2.5}"})",
         is<engine::cmd::SetSegmentParameter>([](auto& c) {
             // valueJson is a string containing JSON. The command parses it before sending, so the
             // render loop receives a typed ParameterValue and no text.
             EXPECT_EQ(c.segment_id, "seg");
             EXPECT_EQ(c.parameter_id, "speed");
             EXPECT_EQ(c.value, model::ParameterValue::floating(2.5));
         })},
        {"set_sequence", nullptr, is<engine::cmd::SetSequence>([](auto& c) {
             // The sequence travels behind a pointer, so it is checked before the members are
             // read.
             ASSERT_TRUE(c.sequence);
             EXPECT_EQ(c.sequence->id, "s1");
             EXPECT_EQ(c.sequence->duration_ms, 10000u);
             // The effect registry travels along with the show. A change in the number of its
             // entries has to be repeated here.
             EXPECT_EQ(c.registry.size(), 22u);
             EXPECT_EQ(c.position_ms, std::nullopt);
         })},
        {"set_sequence", kSequenceAtPosition.c_str(), is<engine::cmd::SetSequence>([](auto& c) {
             ASSERT_TRUE(c.sequence);
             EXPECT_EQ(c.position_ms, std::optional<std::uint64_t>(15499));
         })},
    };
    for (const SentCase& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + (c.args ? c.args : "sequence"));
        // A new harness for each case, so exactly one command may be waiting afterwards.
        CommandHarness h;
        json::Value args = c.args ? parse(c.args) : json::Value::object({{"sequenceJson", kSequence}});
        Reply reply = h.call(c.command, args);
        ASSERT_TRUE(reply.ok) << error_of(reply);
        EXPECT_TRUE(reply.value.is_null());
        std::vector<engine::RenderCommand> sent = h.sent();
        // Fatal, because front() on an empty vector is undefined.
        ASSERT_EQ(sent.size(), 1u);
        c.check(sent.front());
        EXPECT_TRUE(h.events->events().empty());
    }
}

TEST(SequenceCommands, RefusalsSendNothing) {
    struct Case {
        const char* command;
        json::Value args;
        std::string error_prefix;
    };
    // The rows go from the sequence text, through the size limits, to the types of single
    // arguments. The limits are tested one step beyond: 1025 characters against 1024, and 10001
    // markers against 10000. The valueJson rows differ in kind: "{" is not JSON at all, while
    // "2.5" is valid JSON but not an object, and each has its own message.
    const std::vector<Case> cases = {
        {"set_sequence", json::Value::object({{"sequenceJson", R"({"id":"s1"})"}}),
         "Sequence-JSON ungueltig: missing field `label`"},
        {"set_sequence", json::Value::object({{"sequenceJson", std::string(kSequence) + "x"}}),
         "Sequence-JSON ungueltig: trailing characters"},
        {"set_sequence",
         json::Value::object({{"sequenceJson", R"({"id":"s1","label":")" + std::string(1025, 'x') +
                                                   R"(","duration_ms":1,"segments":[],"loop_active":false})"}}),
         "Sequenz zu gross: label hat 1025 Zeichen, erlaubt sind hoechstens 1024"},
        {"set_sequence",
         json::Value::object({{"sequenceJson", R"({"id":"s1","label":"Show","duration_ms":1,"segments":[],)"
                                               R"("loop_active":false,"markers":[)" + big_markers() + "]}"}}),
         "Sequenz zu gross: markers hat 10001 Eintraege, erlaubt sind hoechstens 10000"},
        {"set_sequence_position", parse(R"({"positionMs":-1})"),
         "invalid args `positionMs` for command `set_sequence_position`: invalid value: integer `-1`, expected u64"},
        {"set_sequence_position", parse(R"({"positionMs":1.5})"),
         "invalid args `positionMs` for command `set_sequence_position`: invalid type: floating point `1.5`"},
        {"set_sequence_position", parse("{}"),
         "invalid args `positionMs` for command `set_sequence_position`: command set_sequence_position missing "
         "required key positionMs"},
        {"set_sequence_crossfade", parse(R"({"crossfadeMs":"1"})"),
         "invalid args `crossfadeMs` for command `set_sequence_crossfade`: invalid type: string"},
        {"set_sequence_loop", parse(R"({"loopActive":1})"),
         "invalid args `loopActive` for command `set_sequence_loop`: invalid type: integer `1`, expected a boolean"},
        {"set_sequence_loop", parse(R"({"loopActive":true,"origin":7})"),
         "invalid args `origin` for command `set_sequence_loop`: invalid type: integer `7`"},
        {"set_sequence_crossfade", parse(R"({"crossfadeMs":1,"origin":false})"),
         "invalid args `origin` for command `set_sequence_crossfade`: invalid type: boolean `false`"},
        {"set_segment_parameter", parse(R"({"segmentId":"s","parameterId":"p","valueJson":"{"})"),
         "Ungueltiges JSON-Format: "},
        {"set_segment_parameter", parse(R"({"segmentId":"s","parameterId":"p","valueJson":"2.5"})"),
         "Parameterwert muss ein JSON-Objekt sein"},
        {"set_segment_parameter", parse(R"({"segmentId":"s","valueJson":"{}"})"),
         "invalid args `parameterId` for command `set_segment_parameter`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        CommandHarness h;
        std::string error = error_of(h.call(c.command, c.args));
        // Only the start is compared, so a row may leave out the end of a message, such as the
        // position of a parse error.
        EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
        EXPECT_TRUE(h.sent().empty());
    }
}

TEST(SequenceCommands, TheirOwnTextsForAMissingOrBusyRenderLoop) {
    // The arguments are all valid, so the state of the channel is the only thing left to refuse
    // them. get_sequence is in the list because it too asks the render loop through the channel.
    const std::vector<std::pair<std::string, json::Value>> commands = {
        {"set_sequence", json::Value::object({{"sequenceJson", kSequence}})},
        {"play_sequence", parse("{}")},
        {"pause_sequence", parse("{}")},
        {"stop_sequence", parse("{}")},
        {"set_sequence_position", parse(R"({"positionMs":1})")},
        {"set_preview_override", parse("{}")},
        {"set_segment_parameter", parse(R"({"segmentId":"s","parameterId":"p","valueJson":"{\"Float\":1}"})")},
        {"set_sequence_loop", parse(R"({"loopActive":false})")},
        {"set_sequence_crossfade", parse(R"({"crossfadeMs":0})")},
        {"get_sequence", parse("{}")},
    };
    // Three states of the channel: no loop at all, a channel with no room, and one whose receiving
    // end is closed. The harnesses serve all the commands, which works because a failed send
    // leaves each of them as it was: the full channel stays full and nothing takes from it.
    CommandHarness without({.render_loop = false});
    CommandHarness full;
    full.fill_channel();
    CommandHarness closed;
    closed.receiver.close();
    for (const auto& [command, args] : commands) {
        SCOPED_TRACE(command);
        EXPECT_EQ(error_of(without.call(command, args)), "Render-Schleife nicht gestartet");
        EXPECT_EQ(error_of(full.call(command, args)), "Senden fehlgeschlagen: no available capacity");
        EXPECT_EQ(error_of(closed.call(command, args)), "Senden fehlgeschlagen: channel closed");
    }
}

// A sequence that names the revision it was made from waits for the render loop's answer: a refusal
// is the command's error, an applied one answers null. The sender's name goes with it.
TEST(SequenceCommands, SetSequenceWithARevisionAnswersWhatTheLoopDid) {
    for (bool applied : {true, false}) {
        SCOPED_TRACE(applied);
        CommandHarness h;
        // Plays the render loop on a second thread, because the call below does not return until
        // its reply has been sent. The thread is declared after the harness and so is joined
        // before the harness goes. Its destructor also requests a stop, which ends the polling if
        // the command never arrives.
        std::jthread loop([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                std::optional<engine::RenderCommand> command;
                // The receive does not block, so the thread polls every millisecond and can notice
                // a stop request in between.
                if (h.receiver.try_receive(command) != util::ReceiveStatus::Received) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                auto* load = std::get_if<engine::cmd::SetSequence>(&*command);
                ASSERT_NE(load, nullptr);
                EXPECT_EQ(load->base_revision, std::optional<std::uint64_t>(3));
                EXPECT_EQ(load->origin, std::optional<std::string>("page-a"));
                // A default Status means applied. The error text comes back to the caller word for
                // word, as checked below.
                load->reply.send(applied ? util::Status() : util::Status(util::err("made from revision 3")));
                return;
            }
        });
        Reply reply = h.call("set_sequence", json::Value::object({{"sequenceJson", kSequence},
                                                                  {"baseRevision", 3},
                                                                  {"origin", "page-a"}}));
        if (applied) {
            ASSERT_TRUE(reply.ok) << error_of(reply);
            EXPECT_TRUE(reply.value.is_null());
        } else {
            // The loop's text is the complete error, without a prefix from the command.
            EXPECT_EQ(error_of(reply), "made from revision 3");
        }
    }
}

// get_sequence reads the loaded show whole with the revision it stands at, through a real render
// loop: null before anything is loaded; after each change the revision "sequence-replaced" announced
// and the show as it stands, also a loop flag set in place (which the published copy lacks); and the
// answer is the sequence JSON the studio writes, members in declaration order, which reads back as
// the show.
TEST(SequenceCommands, GetSequenceAnswersTheLoadedShowWithItsRevision) {
    // Built without the harness's own channel, because the sender of a real loop is put into the
    // application state below. That loop reports to the same event sink the test reads from.
    CommandHarness h({.render_loop = false});
    auto started = engine::start_render_loop(engine::RenderLoopOptions{h.events, nullptr});
    ASSERT_TRUE(started);
    lumavant::testing::RenderLoopStopper stopper(*started);
    h.state->lock()->render_tx = *started;

    // With no show loaded the call still succeeds; null is its answer, not an error.
    Reply none = h.call("get_sequence");
    ASSERT_TRUE(none.ok) << error_of(none);
    EXPECT_TRUE(none.value.is_null());

    // Waits for the next "sequence-replaced" and answers its revision.
    std::size_t heard = 0;
    auto announced = [&]() -> std::uint64_t {
        // At most 2000 rounds of 5 ms, about ten seconds of sleeping, before the test records a
        // failure and goes on with revision 0.
        for (int i = 0; i < 2000; ++i) {
            std::vector<engine::RecordingEventSink::Event> replaced = h.events->named("sequence-replaced");
            if (replaced.size() > heard) {
                // Remembers how many events have been seen, so the next wait needs a newer one. If
                // several arrived at once, the latest counts and the others are skipped.
                heard = replaced.size();
                return replaced.back().payload["revision"].get_u64().value_or(0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no sequence-replaced";
        return 0;
    };
    struct Step {
        const char* name;
        const char* command;
        json::Value args;
        const char* label;
        bool loop_active;
    };
    // Only the label changes; id and duration stay, and so does the loop flag false.
    const std::string renamed = std::string(kSequence).replace(std::string(kSequence).find("Show"), 4, "Renamed");
    // The steps build on each other and their order matters. The last one names revision 2, which
    // the load and the loop change before it are expected to have reached. Its text carries
    // loop_active false, so it also takes back the flag that the second step set.
    const std::vector<Step> steps = {
        {"loaded", "set_sequence", json::Value::object({{"sequenceJson", kSequence}}), "Show", false},
        {"loop set in place", "set_sequence_loop", parse(R"({"loopActive":true})"), "Show", true},
        {"sent on its revision", "set_sequence",
         json::Value::object({{"sequenceJson", renamed}, {"baseRevision", 2}, {"origin", "page-a"}}), "Renamed", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(h.call(step.command, step.args).ok);
        // The answer to the change does not contain its revision. The announcement does, and it
        // also shows that the loop has taken the change.
        const std::uint64_t revision = announced();
        Reply read = h.call("get_sequence");
        ASSERT_TRUE(read.ok) << error_of(read);
        ASSERT_TRUE(read.text.has_value());
        // Exactly two members, sequence and revision.
        EXPECT_EQ(read.value.size(), 2u);
        EXPECT_EQ(read.value["revision"], json::Value(revision));
        // The order of members is checked on the text, since access by key on the parsed value
        // would not show it.
        EXPECT_EQ(read.text->rfind(R"({"sequence":{"id":"s1","label":")", 0), 0u) << *read.text;
        // In the format string the first {} is the placeholder and the }} after it stands for one
        // closing brace: revision 2 gives ,"revision":2} at the end.
        EXPECT_TRUE(read.text->ends_with(fmt::format(R"(,"revision":{}}})", revision))) << *read.text;
        // Cuts the show out of the answer. {"sequence": is 12 characters long, so the show starts
        // at 12 and runs up to the last ,"revision". Searching from the end keeps a member of the
        // same name inside the show from ending it early.
        const std::string sequence_text = read.text->substr(12, read.text->rfind(",\"revision\"") - 12);
        auto back = model::parse_sequence_json(sequence_text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->label, step.label);
        EXPECT_EQ(back->loop_active, step.loop_active);
        EXPECT_EQ(back->duration_ms, 10000u);
    }
}

// A transport's connection as the commands see it: its number, and no byte channels.
class Connection final : public InvokeContext {
public:
    explicit Connection(std::uint64_t key) : key_(key) {}
    std::shared_ptr<ByteChannel> channel(const json::Value&) override { return nullptr; }
    // Always holds a number. A request from no connection is therefore expressed by a null
    // context, not by a Connection without a key.
    std::optional<std::uint64_t> connection_key() const override { return key_; }

private:
    std::uint64_t key_;
};

// An origin belongs to the first live connection that names it: another connection, or a request
// from none, that names it is refused and sends nothing, until the owner has closed. Each command
// that reaches the loop carries the connection it came on.
TEST(SequenceCommands, AnOriginBelongsToTheFirstLiveConnectionThatNamesIt) {
    const std::string foreign = "Absender vergeben: Dieser Absender gehoert einem anderen Fenster";
    CommandHarness h;
    // Sets the connection for all following calls until it is set again; an empty key means a call
    // that came on no connection.
    auto from = [&](std::optional<std::uint64_t> key) {
        h.context = key ? std::make_shared<Connection>(*key) : nullptr;
    };
    auto loop = [](const char* origin) { return json::Value::object({{"loopActive", true}, {"origin", origin}}); };
    auto crossfade = [](const char* origin) { return json::Value::object({{"crossfadeMs", 100}, {"origin", origin}}); };
    // Carries no baseRevision, so the command answers once it is sent. With one it would wait for
    // a loop, and none is played in this test.
    auto whole = [](const char* origin) { return json::Value::object({{"sequenceJson", kSequence}, {"origin", origin}}); };

    from(1);
    ASSERT_TRUE(h.call("set_sequence_loop", loop("page-a")).ok);
    auto set = h.only_sent<engine::cmd::SetLoop>();
    EXPECT_EQ(set.origin, std::optional<std::string>("page-a"));
    EXPECT_EQ(set.connection, std::optional<std::uint64_t>(1));

    struct Refused {
        std::optional<std::uint64_t> key;
        const char* command;
        json::Value args;
    };
    // The row with a baseRevision would wait for an answer nobody gives if it reached the channel,
    // so the name has to be checked before the send. The last row shows that a request without a
    // connection cannot use an owned name either.
    const std::vector<Refused> refused = {
        {2, "set_sequence", whole("page-a")},
        {2, "set_sequence", json::Value::object({{"sequenceJson", kSequence}, {"baseRevision", 0}, {"origin", "page-a"}})},
        {2, "set_sequence_loop", loop("page-a")},
        {2, "set_sequence_crossfade", crossfade("page-a")},
        {std::nullopt, "set_sequence_loop", loop("page-a")},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(std::string(c.command) + " from " + (c.key ? std::to_string(*c.key) : "no connection"));
        from(c.key);
        // The complete text is compared: it does not reveal which connection holds the name.
        EXPECT_EQ(error_of(h.call(c.command, c.args)), foreign);
        EXPECT_TRUE(h.sent().empty());
    }

    from(1);  // the owner goes on
    ASSERT_TRUE(h.call("set_sequence", whole("page-a")).ok);
    EXPECT_EQ(h.only_sent<engine::cmd::SetSequence>().connection, std::optional<std::uint64_t>(1));
    from(2);  // an origin of its own, and none at all
    ASSERT_TRUE(h.call("set_sequence_crossfade", crossfade("page-b")).ok);
    EXPECT_EQ(h.only_sent<engine::cmd::SetCrossfade>().connection, std::optional<std::uint64_t>(2));
    // Leaving out the origin is allowed to a connection that owns one, and the command then
    // carries none; the owned name is not filled in.
    ASSERT_TRUE(h.call("set_sequence_loop", json::Value::object({{"loopActive", false}})).ok);
    EXPECT_EQ(h.only_sent<engine::cmd::SetLoop>().origin, std::nullopt);

    // Releases the names of connection 1. The context is still connection 2, so the next call
    // claims page-a for it.
    h.dispatcher->connection_closed(1);
    ASSERT_TRUE(h.call("set_sequence_loop", loop("page-a")).ok);  // free again: connection 2's now
    EXPECT_EQ(h.only_sent<engine::cmd::SetLoop>().connection, std::optional<std::uint64_t>(2));
    from(3);
    EXPECT_EQ(error_of(h.call("set_sequence_loop", loop("page-a"))), foreign);
    // Connection 2 now holds both names: one connection may own several, and claiming page-a did
    // not give up page-b.
    EXPECT_EQ(error_of(h.call("set_sequence_loop", loop("page-b"))), foreign);
}

// Answers the next set_sequence the way the render loop would: taken, or refused as stale.
std::jthread answer_load(CommandHarness& h, bool applied) {
    // Holds the harness by reference, so the returned thread has to end before the harness does.
    // It takes one command and then finishes, whatever that command was.
    return std::jthread([&h, applied](std::stop_token stop) {
        // The stop request, sent by the destructor of the jthread, ends the wait when no command
        // comes.
        while (!stop.stop_requested()) {
            std::optional<engine::RenderCommand> command;
            if (h.receiver.try_receive(command) != util::ReceiveStatus::Received) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (auto* load = std::get_if<engine::cmd::SetSequence>(&*command))
                load->reply.send(applied ? util::Status() : util::Status(util::err("stale")));
            return;
        }
    });
}

// Only a change the studio took claims its origin: a send refused for its sequence, its arguments,
// by the render loop or for want of one leaves the name free for the next connection; and a name
// too long to keep is refused before anything else is looked at.
TEST(SequenceCommands, OnlyATakenChangeClaimsItsOrigin) {
    const std::string foreign = "Absender vergeben: Dieser Absender gehoert einem anderen Fenster";
    // Builds the arguments of a set_sequence with an origin. The sequence can be replaced to
    // provoke a refusal for its content.
    auto with = [](std::string origin, const char* sequence = kSequence) {
        return json::Value::object({{"sequenceJson", sequence}, {"origin", std::move(origin)}});
    };
    const std::string overflow = R"({"id":"s1","label":"Show","duration_ms":1,"segments":[],)"
                                 R"("loop_active":false,"markers":[)" + big_markers() + "]}";
    // The number 4 does not itself make this load stale: the answering thread decides. The same
    // arguments are refused in the table and accepted further down.
    json::Value stale = with("page-a");
    stale.set("baseRevision", 4);
    json::Value bad_position = with("page-a");
    bad_position.set("positionMs", -1);
    struct Case {
        const char* what;
        const char* command;
        json::Value args;
        std::string error_prefix;
        // Says what the channel or the loop does in a row. Rows that leave it out are Plain: an
        // ordinary channel, and a refusal before anything is sent.
        enum { Plain, Stale, NoLoop, Full } loop = Plain;
    };
    // Each row fails at another point: parsing, size limit, a further argument, the loop's answer,
    // the missing loop, the full channel. The origin is page-a throughout, so a claim made too
    // early at any of these points would show.
    const std::vector<Case> cases = {
        {"unreadable", "set_sequence", with("page-a", "{"), "Sequence-JSON ungueltig: "},
        {"too big", "set_sequence", with("page-a", overflow.c_str()), "Sequenz zu gross: "},
        {"bad position", "set_sequence", bad_position, "invalid args `positionMs`"},
        {"stale", "set_sequence", stale, "stale", Case::Stale},
        {"no render loop", "set_sequence_loop", json::Value::object({{"loopActive", true}, {"origin", "page-a"}}),
         "Render-Schleife nicht gestartet", Case::NoLoop},
        {"channel full", "set_sequence_crossfade", json::Value::object({{"crossfadeMs", 5}, {"origin", "page-a"}}),
         "Senden fehlgeschlagen: ", Case::Full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandHarness h({.render_loop = c.loop != Case::NoLoop});
        if (c.loop == Case::Full) h.fill_channel();
        h.context = std::make_shared<Connection>(1);
        {
            // The thread starts before the call, which waits for its answer. It lives in an inner
            // block, so it is joined before the ownership is examined. The other rows need no
            // thread, because they are refused without an answer from a loop.
            std::optional<std::jthread> loop;
            if (c.loop == Case::Stale) loop.emplace(answer_load(h, false));
            const std::string error = error_of(h.call(c.command, c.args));
            EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
        }
        // Checked from two sides: no owner is recorded at all, and a different connection, number
        // 2, may take the name.
        EXPECT_EQ(h.app->origin_owners().size(), 0u);
        EXPECT_TRUE(h.app->origin_owners().may_name("page-a", 2)) << "the refused send claimed page-a";
    }

    // A stale refusal of a name already owned keeps it owned; a taken send with a revision claims.
    CommandHarness h;
    // A new harness, so page-a has no owner yet and the accepted load below is what claims it.
    h.context = std::make_shared<Connection>(1);
    {
        // Joined at the end of the block, so the thread no longer takes from the channel when the
        // next calls are made.
        std::jthread loop = answer_load(h, true);
        ASSERT_TRUE(h.call("set_sequence", stale).ok);
    }
    h.context = std::make_shared<Connection>(2);
    // Refused because connection 1 holds the name now, which proves the claim made by the load
    // with a revision.
    EXPECT_EQ(error_of(h.call("set_sequence", with("page-a"))), foreign);
    EXPECT_TRUE(h.sent().empty());

    // The bound on a name's length, at each of the three doors.
    const std::string longest(state::OriginOwners::kMaxOriginBytes, 'o');
    // A name of exactly the maximum length is accepted and becomes the property of connection 2.
    // The command it sends is taken out right after, so the checks for an empty channel below
    // hold.
    ASSERT_TRUE(h.call("set_sequence", with(longest)).ok);
    (void)h.sent();
    // One byte over the limit. The expected message spells out 128, so a changed kMaxOriginBytes
    // needs a new text there.
    const std::string too_long = longest + "o";
    const std::vector<std::pair<const char*, json::Value>> long_ones = {
        {"set_sequence", with(too_long)},
        {"set_sequence_loop", json::Value::object({{"loopActive", true}, {"origin", too_long}})},
        {"set_sequence_crossfade", json::Value::object({{"crossfadeMs", 5}, {"origin", too_long}})},
    };
    for (const auto& [command, args] : long_ones) {
        SCOPED_TRACE(command);
        EXPECT_EQ(error_of(h.call(command, args)), "Absender zu lang: hoechstens 128 Bytes erlaubt");
        EXPECT_TRUE(h.sent().empty());
    }
    // page-a of connection 1 and the longest name of connection 2. The refused calls in between
    // added none.
    EXPECT_EQ(h.app->origin_owners().size(), 2u);
}

}  // namespace
}  // namespace lumavant::commands
