#include "commands/invoke.h"

#include "engine/event_sink.h"
#include "json/writer.h"

namespace lumavant::commands {

Reply Reply::ordered(std::string compact_json) {
    Reply reply;
    // The text comes from a writer of ours; should it ever not read back, the value stays null
    // and the text still goes out unchanged.
    reply.value = engine::parse_ordered_payload(compact_json);
    reply.text = std::move(compact_json);
    return reply;
}

std::string reply_value_text(const Reply& reply) {
    if (reply.text) return *reply.text;
    return json::to_compact(reply.value);
}

}  // namespace lumavant::commands
