#pragma once
// The IPC bridge's wire format: a WebSocket on "ws://127.0.0.1:<port>/ipc" opened with the
// subprotocols "lumavant-ipc.v1" and "auth.<token hex>" (the server answers "lumavant-ipc.v1"), text
// frames of compact JSON:
//   client -> server  {"t":"invoke","id":N,"cmd":"name","args":{...}}
//   server -> client  {"t":"reply","id":N,"ok":true,"value":...}
//                     {"t":"reply","id":N,"ok":true,"bytes":"<base64>"}    (a raw byte answer)
//                     {"t":"reply","id":N,"ok":false,"error":...}
//                     {"t":"event","event":"name","payload":...}
// A byte channel is named in the arguments by the text "__CHANNEL__:<n>" (n chosen by the client,
// 0..4294967295); each message on it is one binary frame: n as 4 bytes little-endian, then the bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/invoke.h"
#include "json/value.h"

namespace lumavant::shell {

inline constexpr std::string_view kIpcSubprotocol = "lumavant-ipc.v1";
inline constexpr std::string_view kAuthSubprotocolPrefix = "auth.";
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
inline constexpr std::string_view kPluginPrefix = "plugin:";

struct InvokeFrame {
    std::uint64_t id = 0;
    std::string cmd;
    json::Value args;  // null when the frame has no "args"
};

// Why a client frame is refused; the connection closes with `code` and `reason`.
struct FrameRefusal {
    std::uint16_t code = 0;
    std::string reason;
};

std::variant<InvokeFrame, FrameRefusal> parse_client_frame(std::string_view text);

std::string encode_reply(std::uint64_t id, const commands::Reply& reply);
std::string encode_event(std::string_view name, const json::Value& payload);
// An event whose payload is already compact JSON text in its record's member order.
std::string encode_event_text(std::string_view name, std::string_view compact_payload);

// The channel id of an argument value "__CHANNEL__:<n>", or none.
std::optional<std::uint32_t> parse_channel_reference(const json::Value& argument);
std::vector<std::uint8_t> encode_channel_message(std::uint32_t channel, const std::vector<std::uint8_t>& bytes);

// "plugin:dialog|open" -> {"dialog", "open"}; none for names without the prefix or the "|".
struct PluginCommand {
    std::string plugin;
    std::string operation;
};
std::optional<PluginCommand> parse_plugin_command(std::string_view cmd);

std::string base64_encode(std::string_view bytes);
// The standard alphabet with "=" padding, as base64_encode writes it; none for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace lumavant::shell
