#pragma once
// AppState: the one record of the back end that outlives a command, behind one mutex. Built
// complete by the set-up step and registered with the application; every stateful command
// receives the same handle as `zustand`.
//
// Lock discipline: take the lock, read or change only what the operation needs, copy out what is
// needed afterwards (a second render sender, a device), and release it before sending to the render
// loop, waiting for a reply, emitting an event or taking a settings mutex. The one exception is
// actions::apply_device_config, whose send never waits and stays under the lock so that routings
// reach the render loop in the order their device lists were read. Never take it twice in one
// operation (it is not re-entrant). The exports copy what they render from and render without it.
//
//   auto state = app.app_state();
//   std::optional<engine::RenderSender> sender;
//   { auto locked = state->lock(); sender = locked->render_tx; }
//   ...send with *sender...
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_capture.h"
#include "state/control_settings.h"
#include "model/cue.h"
#include "effects/registry.h"
#include "engine/render_command.h"
#include "state/mcp_settings.h"
#include "model/device.h"
#include "model/layout.h"

namespace lumavant::state {

struct AppState {
    std::vector<model::Device> devices;
    std::optional<std::string> network_interface;  // IPv4 address text the outputs bind to
    std::optional<std::string> pending_open_file;  // from the command line, taken once
    std::optional<std::string> pending_deep_link;  // the latest link not yet fetched
    model::LedLayout led_layout;                   // no positions, preview shown, no canvas
    effects::EffectRegistry effect_registry;       // the 22 built-in effects, read only after start
    std::optional<engine::RenderSender> render_tx; // set at start, never cleared
    float master_brightness = 1.0f;                // 0..1
    std::vector<model::Cue> cues;                // as set_cues gave them; empty at start
    std::optional<model::ActiveCue> active_cue;  // written only by the cue trigger
    // The show a cue last handed to the render loop (written only by the cue trigger): while the
    // loop may still hold it, the next trigger of that cue sends no copy of its own.
    std::weak_ptr<const model::Sequence> cue_show_sent;
    // The remote-control settings behind their own mutex; take it only after this lock is released.
    state::ControlConfigHandle control_config = std::make_shared<state::SharedControlConfig>(state::ControlConfig{});
    // The running audio capture; replacing or dropping it stops it.
    std::optional<audio::AudioCapture> audio_capture;
    // Set by a capture start from its first check until it stores its capture or fails, so that a
    // second start refuses instead of racing it.
    bool audio_capture_starting = false;
    // The MCP settings behind their own mutex, made once at set-up and never replaced; take it only
    // after this lock is released.
    state::McpConfigHandle mcp_config = state::share_mcp_config(state::McpConfig{});
};

class SharedAppState {
public:
    explicit SharedAppState(AppState state) : state_(std::move(state)) {}
    SharedAppState(const SharedAppState&) = delete;
    SharedAppState& operator=(const SharedAppState&) = delete;

    // Exclusive access to the whole record while the Lock lives.
    class Lock {
    public:
        explicit Lock(SharedAppState& owner) : lock_(owner.mutex_), owner_(&owner) {}
        ~Lock() {
            lock_.unlock();
            if (owner_->release_observer_) owner_->release_observer_();
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        AppState* operator->() const { return &owner_->state_; }
        AppState& operator*() const { return owner_->state_; }

    private:
        std::unique_lock<std::mutex> lock_;
        SharedAppState* owner_;
    };

    Lock lock() { return Lock(*this); }

    // Tests of the lock discipline: `observer` runs on the releasing thread right after every
    // release of the lock (it may take the lock itself). Set it before other threads use the state.
    void set_release_observer(std::function<void()> observer) { release_observer_ = std::move(observer); }

private:
    std::mutex mutex_;
    AppState state_;
    std::function<void()> release_observer_;
};

// Moves the complete record into a new shared handle.
std::shared_ptr<SharedAppState> new_app_state(AppState state);

}  // namespace lumavant::state
