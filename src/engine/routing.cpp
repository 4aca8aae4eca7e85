/*
 * Swaps the output state over to a new routing while saving as many open senders as it can. The
 * LED count is checked first, so a refused routing leaves the state as it was. Then Art-Net, UDP
 * and sACN go through the same order: drop senders whose target is gone, open those still lacking,
 * and move the output list in last. Art-Net and sACN outputs are also tied to their sender and a
 * sequence slot just before that move, because the pointers lead into the sender maps of the
 * state.
 */
#include "engine/routing.h"

#include <unordered_set>

#include <fmt/format.h>

#include "logging/log.h"

namespace lumavant::engine {

namespace {

constexpr std::string_view kLogTarget = "lumavant_studio_lib::engine::render_loop";

std::unordered_set<std::string> targets_of(const std::vector<UniverseOutput>& outputs) {
    std::unordered_set<std::string> targets;
    for (const UniverseOutput& output : outputs) targets.insert(output.target);
    return targets;
}

// Erasing an entry destroys its sender, and outputs installed earlier may still point at it. Those
// lists must therefore be replaced before the next frame is sent.
template <class Sender>
void drop_senders_not_in(std::unordered_map<std::string, Sender>& senders,
                         const std::unordered_set<std::string>& keep) {
    std::erase_if(senders, [&](const auto& entry) { return !keep.contains(entry.first); });
}

// Gives every output its sender and the slot of its universe in a table of the sender made for
// this routing, which keeps the numbers of the universes that stay and forgets those gone.
template <class Sender>
void assign_sequence_slots(std::unordered_map<std::string, Sender>& senders, std::vector<UniverseOutput>& outputs,
                           Sender* UniverseOutput::*sender_of) {
    // The new tables are built aside because the old ones are still read for the numbers to carry
    // over; the second loop puts them in place.
    std::unordered_map<std::string, SequenceTable> tables;
    for (UniverseOutput& output : outputs) {
        auto sender = senders.find(output.target);
        // The address stays good when the map grows or other targets are erased, since an
        // unordered_map never moves its elements.
        output.*sender_of = sender == senders.end() ? nullptr : &sender->second;
        if (sender == senders.end()) continue;
        const SequenceTable& old = sender->second.sequences;
        // Outputs with the same target share one table: the first creates it, and for later ones
        // try_emplace returns the existing one.
        SequenceTable& table = tables.try_emplace(output.target, old.first()).first->second;
        output.sequence_slot = table.slot(output.universe, old.find(output.universe));
    }
    for (auto& [target, sender] : senders) {
        auto table = tables.find(target);
        sender.sequences = table == tables.end() ? SequenceTable(sender.sequences.first()) : std::move(table->second);
    }
}

}  // namespace

util::Status check_routing_led_count(std::size_t led_count) {
    // The limit itself is allowed: 4,194,304 LEDs pass, 4,194,305 are refused.
    if (led_count > kMaxRoutingLeds) {
        return util::err(fmt::format("Routing refused: {} LEDs exceed the limit of {} LEDs", led_count,
                                     kMaxRoutingLeds));
    }
    return {};
}

util::Status apply_device_config_step(OutputState& state, DeviceRouting routing, std::vector<model::LinRgba>& pixels,
                                      std::vector<model::LinRgba>& segment_pixels) {
    if (auto checked = check_routing_led_count(routing.led_count); !checked) {
        LV_LOG_ERROR(kLogTarget, "{}", checked.error());
        return checked;
    }

    for (auto* outputs : {&routing.artnet_outputs, &routing.udp_outputs, &routing.sacn_outputs}) {
        for (UniverseOutput& output : *outputs) output.plan = plan_slices(output.slices);
    }
    state.layout = std::move(routing.layout);
    // Going from 60 to 100 LEDs keeps the first 60 pixels and appends 40 clear ones; going back
    // cuts the tail off.
    pixels.resize(routing.led_count, model::LinRgba{});
    segment_pixels.resize(routing.led_count, model::LinRgba{});
    state.led_count = routing.led_count;

    // Art-Net: a changed bind interface rebuilds every socket; otherwise senders of kept targets
    // carry over with their sockets and sequence numbers.
    bool interface_changed = routing.bind_interface != state.bind_interface;
    if (interface_changed) {
        state.artnet_senders.clear();
    } else {
        drop_senders_not_in(state.artnet_senders, targets_of(routing.artnet_outputs));
    }
    for (const UniverseOutput& output : routing.artnet_outputs) {
        if (!state.artnet_senders.contains(output.target)) {
            state.artnet_senders.emplace(output.target, open_artnet_sender(output.target, routing.bind_interface));
        }
    }
    // Moved only now: the comparison above needed the old value and the Art-Net loop the routing's
    // own, while the sACN loop below reads it from the state.
    state.bind_interface = std::move(routing.bind_interface);
    assign_sequence_slots(state.artnet_senders, routing.artnet_outputs, &UniverseOutput::artnet_sender);
    state.artnet_outputs = std::move(routing.artnet_outputs);

    // UDP senders bind to any interface, so the bind interface plays no part.
    drop_senders_not_in(state.udp_senders, targets_of(routing.udp_outputs));
    for (const UniverseOutput& output : routing.udp_outputs) {
        if (state.udp_senders.contains(output.target)) continue;
        auto sender = open_udp_sender(output.target, output.protocol);
        if (sender) {
            state.udp_senders.emplace(output.target, std::move(sender).value());
        } else {
            // The target stays without a map entry, so the next routing that names it tries to
            // open it again.
            LV_LOG_ERROR(kLogTarget, "Failed to create UDP protocol sender ({}): {}", output.target, sender.error());
        }
    }
    state.udp_outputs = std::move(routing.udp_outputs);

    if (interface_changed) {
        state.sacn_senders.clear();
    } else {
        drop_senders_not_in(state.sacn_senders, targets_of(routing.sacn_outputs));
    }
    std::unordered_set<std::string> priority_taken;
    for (const UniverseOutput& output : routing.sacn_outputs) {
        auto found = state.sacn_senders.find(output.target);
        if (found == state.sacn_senders.end()) {
            state.sacn_senders.emplace(output.target,
                                       open_sacn_sender(output.target, output.priority, state.bind_interface));
            // Marks the priority as settled by the opening. With 120 and then 100 for a new
            // target, the second output finds the sender, its insert fails, and 120 stays.
            priority_taken.insert(output.target);
        } else if (priority_taken.insert(output.target).second) {
            // The first output of a target decides its priority, from the next frame on.
            found->second.priority = output.priority;
        }
    }
    assign_sequence_slots(state.sacn_senders, routing.sacn_outputs, &UniverseOutput::sacn_sender);
    state.sacn_outputs = std::move(routing.sacn_outputs);
    // A new sender can land at the address of a destroyed one, so a matching pointer in a header
    // would not prove that it is still the same sender.
    state.batch.forget_headers();
    return {};
}

}  // namespace lumavant::engine
