#pragma once
// Named events with JSON payloads, from the back end to the user interface. Callable from any
// thread. A failed delivery is the sink's business: emitters never learn of it and never stop.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace lumavant::engine {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, json::Value payload) = 0;
};

// Drops every event.
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, json::Value) override {}
};

// Keeps every event, for tests.
class RecordingEventSink final : public EventSink {
public:
    struct Event {
        std::string name;
        json::Value payload;
    };

    void emit(std::string_view name, json::Value payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back(Event{std::string(name), std::move(payload)});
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
