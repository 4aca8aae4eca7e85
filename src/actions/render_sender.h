#pragma once
// How the three doors reach the render loop: a copy of its sender taken under the AppState lock
// (never held while sending or waiting), a send that never waits, and a round trip that waits for
// the loop's one answer with a deadline. Each door passes its own texts in.
//
//   auto sender = actions::render_sender(state, "Render loop not started");
//   if (!sender) return fail(sender.error());
//   auto snapshot = actions::ask_render_loop<engine::PlaybackSnapshot>(
//       *sender, [](auto reply) { return engine::cmd::GetPlaybackState{std::move(reply)}; }, limit, texts);
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/oneshot.h"
#include "engine/render_command.h"
#include "state/app_state.h"
#include "util/result.h"

namespace lumavant::actions {

// A second handle of AppState.render_tx; none before the render loop has started.
std::optional<engine::RenderSender> copy_render_sender(state::SharedAppState& state);

// The same, or `not_started` as the error.
util::Result<engine::RenderSender> render_sender(state::SharedAppState& state, std::string_view not_started);

// Queues without waiting; a refusal reads `failed_prefix` followed by the cause ("no available
// capacity", "channel closed") and the command is dropped.
util::Status queue_render_command(const engine::RenderSender& sender, engine::RenderCommand command,
                                  std::string_view failed_prefix);

// The texts of a round trip that went wrong.
struct AskTexts {
    std::string_view send_failed_prefix;  // followed by the send's cause
    std::string_view dropped;             // the render loop closed the reply unanswered
    std::string_view timed_out;           // no answer within the limit
    // Wait up to the limit for room in the channel (send_render_command) instead of refusing at once.
    bool wait_for_room = false;
};

// Sends the command `make` builds around the reply's sending end and waits up to `limit` for the one
// answer; an answer wins over a deadline it arrives with.
template <class T, class Make>
util::Result<T> ask_render_loop(const engine::RenderSender& sender, Make make, std::chrono::milliseconds limit,
                                const AskTexts& texts) {
    auto [reply_tx, reply_rx] = util::make_oneshot<T>();
    engine::RenderCommand command = make(std::move(reply_tx));
    util::Status sent = texts.wait_for_room ? engine::send_render_command(sender, std::move(command), {}, limit)
                                            : engine::try_send_render_command(sender, command);
    if (!sent) return util::err(std::string(texts.send_failed_prefix) + sent.error());
    std::optional<T> answer;
    switch (reply_rx.wait_for(limit, answer)) {
        case util::OneshotStatus::Ready: return std::move(*answer);
        case util::OneshotStatus::Closed: return util::err(std::string(texts.dropped));
        case util::OneshotStatus::TimedOut: break;
    }
    return util::err(std::string(texts.timed_out));
}

}  // namespace lumavant::actions
