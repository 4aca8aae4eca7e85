/*
 * Turns ordered text into a parsed value for sinks without their own emit_ordered.
 */
#include "engine/event_sink.h"

#include "json/reader.h"

namespace lumavant::engine {

json::Value parse_ordered_payload(std::string_view compact_payload) {
    json::Value payload;
    json::Reader reader(compact_payload);
    // On failure the payload is dropped, whatever was read into it.
    if (!reader.read_value(payload)) return json::Value();
    return payload;
}

void EventSink::emit_ordered(std::string_view name, std::string compact_payload) {
    emit(name, parse_ordered_payload(compact_payload));
}

}  // namespace lumavant::engine
