#pragma once
// The application handle: what the shell offers to set-up, commands and listeners. Copies are
// shared pointers to one Application.
//
// It emits events to the user interface, names the data folder, keeps the registered AppState
// (the first registration wins), brings the main window to the front where there is one, and keeps
// the list of audio files the user interface may read back (state/audio_file_allow_list.h), and
// which connection each window's origin belongs to (state/origin_owners.h).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "state/app_state.h"
#include "state/audio_file_allow_list.h"
#include "state/origin_owners.h"
#include "state/version.h"
#include "engine/event_sink.h"
#include "json/value.h"
#include "util/result.h"

namespace lumavant::state {

inline constexpr std::string_view kProductName = "Lumavant Studio";

class Application {
public:
    struct Hooks {
        std::shared_ptr<engine::EventSink> events;  // null: events are dropped
        // null: util::data_dir()
        std::function<util::Result<std::filesystem::path>()> data_dir;
        // null: there is no window (headless)
        std::function<void()> focus_main_window;
        // null: a list of its own. The shell hands in the one its open dialogs add to.
        std::shared_ptr<AudioFileAllowList> audio_files;
    };

    explicit Application(Hooks hooks);

    // Delivers an event to the user interface; a failed delivery is ignored by every caller.
    void emit(std::string_view name, json::Value payload = {}) const;
    // An event whose payload is a declared record written as compact JSON in its member order.
    void emit_ordered(std::string_view name, std::string compact_payload) const;
    const std::shared_ptr<engine::EventSink>& events() const { return events_; }

    // The per-user data folder (not created); the error is the cause.
    util::Result<std::filesystem::path> data_dir() const;

    // Registers the state; a second registration is ignored and its handle released. True when
    // this call registered it.
    bool manage_app_state(std::shared_ptr<SharedAppState> state);
    // The registered state, or null before the set-up step registered it.
    std::shared_ptr<SharedAppState> app_state() const;

    void focus_main_window() const;

    AudioFileAllowList& audio_files() const { return *audio_files_; }

    OriginOwners& origin_owners() const { return *origin_owners_; }

private:
    std::shared_ptr<engine::EventSink> events_;
    std::function<util::Result<std::filesystem::path>()> data_dir_;
    std::function<void()> focus_main_window_;
    std::shared_ptr<AudioFileAllowList> audio_files_;
    std::shared_ptr<OriginOwners> origin_owners_ = std::make_shared<OriginOwners>();
    mutable std::mutex mutex_;
    std::shared_ptr<SharedAppState> app_state_;
};

using AppHandle = std::shared_ptr<Application>;

}  // namespace lumavant::state
