/*
 * Forwards calls to the hooks given at construction and holds the one registered state. The hooks
 * are set only in the constructor and run without the mutex, which guards app_state_ alone, so a
 * hook may itself call app_state() without deadlock.
 */
#include "state/application.h"

#include <exception>

#include "util/paths.h"

namespace lumavant::state {

Application::Application(Hooks hooks)
    : events_(std::move(hooks.events)),
      data_dir_(std::move(hooks.data_dir)),
      focus_main_window_(std::move(hooks.focus_main_window)),
      audio_files_(hooks.audio_files ? std::move(hooks.audio_files) : std::make_shared<AudioFileAllowList>()) {}

void Application::emit(std::string_view name, json::Value payload) const {
    if (!events_) return;
    try {
        events_->emit(name, std::move(payload));
    } catch (...) {
        // A failed emission is ignored everywhere.
    }
}

void Application::emit_ordered(std::string_view name, std::string compact_payload) const {
    if (!events_) return;
    try {
        events_->emit_ordered(name, std::move(compact_payload));
    } catch (...) {
        // A failed emission is ignored everywhere.
    }
}

util::Result<std::filesystem::path> Application::data_dir() const {
    if (data_dir_) return data_dir_();
    return util::data_dir();
}

bool Application::manage_app_state(std::shared_ptr<SharedAppState> state) {
    std::lock_guard lock(mutex_);
    // The check and the store share one lock, so of two threads registering different states at
    // once exactly one gets true.
    if (app_state_) return false;
    app_state_ = std::move(state);
    return true;
}

std::shared_ptr<SharedAppState> Application::app_state() const {
    std::lock_guard lock(mutex_);
    // The handle is copied under the lock; the copy keeps the state alive for the caller
    // afterwards.
    return app_state_;
}

void Application::focus_main_window() const {
    if (!focus_main_window_) return;
    try {
        focus_main_window_();
    } catch (...) {
        // A refused focus changes nothing.
    }
}

}  // namespace lumavant::state
