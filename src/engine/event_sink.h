#pragma once
// Named events with JSON payloads, from the back end to the user interface. Callable from any
// thread. A failed delivery is the sink's business: emitters never learn of it and never stop.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace lumavant::engine {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, json::Value payload) = 0;
    // A payload that is a declared record, already written as compact JSON in its member order
    // (see commands::Reply::ordered). Sinks that carry text send it as it stands; this default
    // hands the parsed value to emit().
    virtual void emit_ordered(std::string_view name, std::string compact_payload);
};

// The parsed form of an ordered payload (null should the text not read back).
json::Value parse_ordered_payload(std::string_view compact_payload);

// Drops every event.
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, json::Value) override {}
    void emit_ordered(std::string_view, std::string) override {}
};

// Keeps every event, for tests.
class RecordingEventSink final : public EventSink {
public:
    struct Event {
        std::string name;
        json::Value payload;
        std::optional<std::string> text;  // the payload as sent, when it came in its ordered form
    };

    void emit(std::string_view name, json::Value payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back(Event{std::string(name), std::move(payload), std::nullopt});
    }
    void emit_ordered(std::string_view name, std::string compact_payload) override {
        json::Value payload = parse_ordered_payload(compact_payload);
        std::lock_guard lock(mutex_);
        events_.push_back(Event{std::string(name), std::move(payload), std::move(compact_payload)});
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> named(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<Event> found;
        for (const Event& event : events_) {
            if (event.name == name) found.push_back(event);
        }
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace lumavant::engine
