/*
 * Turns the text and byte messages of the IPC socket into values and back, with no state kept
 * between calls. An incoming text frame becomes either an invoke or a refusal that carries a close
 * code and reason, while replies and events are written member by member into one compact JSON
 * string. Raw byte answers pass through the base64 encoder on their way into a reply. Channel
 * references and plugin command names are split by small parsers that return an empty optional
 * when the text does not fit.
 */
#include "shell/wire.h"

#include <charconv>

#include "http/server.h"
#include "json/reader.h"
#include "json/writer.h"
#include "util/bytes.h"

namespace lumavant::shell {

namespace {

// A close frame's reason holds at most 123 bytes; cut on a UTF-8 character boundary.
std::string close_reason(std::string text) {
    constexpr std::size_t kMax = 123;
    if (text.size() <= kMax) return text;
    // text[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut moves back to that character's lead byte, so a three-byte character at 122 to 124 is
    // dropped whole and 122 bytes remain.
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

// Parser errors and client text can be any length, so each refusal is built here to keep its
// reason within the limit.
FrameRefusal refuse(std::uint16_t code, std::string reason) { return FrameRefusal{code, close_reason(std::move(reason))}; }

}  // namespace

// Checks run in a fixed order and the first failure decides the code and reason.
std::variant<InvokeFrame, FrameRefusal> parse_client_frame(std::string_view text) {
    json::Value frame;
    json::Reader reader(text);
    if (auto read = reader.read_value(frame); !read) return refuse(http::close_code::bad_payload, "invalid JSON: " + read.error());
    if (auto rest = reader.finish(); !rest) return refuse(http::close_code::bad_payload, "invalid JSON: " + rest.error());
    if (!frame.is_object()) return refuse(http::close_code::bad_payload, "a frame must be a JSON object");

    const std::string* type = frame["t"].get_string();
    if (!type) return refuse(http::close_code::bad_payload, "a frame needs a text \"t\"");
    // Tested before "id" and "cmd", so an unknown type is answered with unsupported_data even when
    // those members are missing too.
    if (*type != "invoke") return refuse(http::close_code::unsupported_data, "unknown message type `" + *type + "`");

    InvokeFrame invoke;
    std::optional<std::uint64_t> id = frame["id"].get_u64();
    if (!id) return refuse(http::close_code::bad_payload, "an invoke needs a non-negative integer \"id\"");
    invoke.id = *id;
    const std::string* cmd = frame["cmd"].get_string();
    if (!cmd) return refuse(http::close_code::bad_payload, "an invoke needs a text \"cmd\"");
    invoke.cmd = *cmd;
    // "args" is optional and its JSON kind is not checked here; whoever uses it must do that.
    if (const json::Value* args = frame.find("args")) invoke.args = *args;
    return invoke;
}

// A failed reply sends only its error, even if bytes or text are set. On success bytes win over
// text, and text wins over value; text must already be compact JSON because it is written as the
// value itself.
std::string encode_reply(std::uint64_t id, const commands::Reply& reply) {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.key("t");
    writer.string("reply");
    writer.key("id");
    writer.u64(id);
    writer.key("ok");
    writer.boolean(reply.ok);
    if (!reply.ok) {
        writer.key("error");
        writer.value(reply.value);
    } else if (reply.bytes) {
        writer.key("bytes");
        writer.string(base64_encode(*reply.bytes));
    } else if (reply.text) {
        writer.key("value");
        writer.compact_text(*reply.text);
    } else {
        writer.key("value");
        writer.value(reply.value);
    }
    writer.end_object();
    return out;
}

namespace {

// Shared envelope for both event encoders. The callback runs right after the "payload" key, so it
// must write exactly one JSON value.
template <typename WritePayload>
std::string encode_event_with(std::string_view name, WritePayload&& write_payload) {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.key("t");
    writer.string("event");
    writer.key("event");
    writer.string(name);
    writer.key("payload");
    write_payload(writer);
    writer.end_object();
    return out;
}

}  // namespace

std::string encode_event(std::string_view name, const json::Value& payload) {
    return encode_event_with(name, [&](json::Writer& writer) { writer.value(payload); });
}

std::string encode_event_text(std::string_view name, std::string_view compact_payload) {
    return encode_event_with(name, [&](json::Writer& writer) { writer.compact_text(compact_payload); });
}

std::optional<std::uint32_t> parse_channel_reference(const json::Value& argument) {
    const std::string* text = argument.get_string();
    if (!text || text->rfind(kChannelPrefix, 0) != 0) return std::nullopt;
    std::string_view digits = std::string_view(*text).substr(kChannelPrefix.size());
    // 4294967295 has ten digits, and no ten-digit number can overflow the 64-bit value below.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Comparing end refuses trailing characters, as in "12x"; the range test refuses ten-digit
    // values such as 4294967296.
    if (error != std::errc() || end != digits.data() + digits.size() || value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Channel 258 gives the prefix 02 01 00 00. An empty bytes still yields a four-byte message.
std::vector<std::uint8_t> encode_channel_message(std::uint32_t channel, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> message;
    message.reserve(4 + bytes.size());
    const auto prefix = util::little_endian<4>(channel);
    message.insert(message.end(), prefix.begin(), prefix.end());
    message.insert(message.end(), bytes.begin(), bytes.end());
    return message;
}

std::optional<PluginCommand> parse_plugin_command(std::string_view cmd) {
    if (cmd.rfind(kPluginPrefix, 0) != 0) return std::nullopt;
    cmd.remove_prefix(kPluginPrefix.size());
    std::size_t bar = cmd.find('|');
    // Both parts must be non-empty. The first bar splits, so "plugin:a|b|c" gives "a" and "b|c".
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == cmd.size()) return std::nullopt;
    return PluginCommand{std::string(cmd.substr(0, bar)), std::string(cmd.substr(bar + 1))};
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to an unsigned byte keep values above 0x7F from sign-extending into the
        // neighbouring bits.
        std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                          static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left, padded with zero bits: "M" (0x4D) gives indexes 19 and 16,
        // hence "TQ==", and "Ma" gives "TWE=".
        std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        // Padding counts only at the end of the last group. Any other "=" reaches value(), which
        // returns -1, and the whole text is refused.
        int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            int v = k >= 4 - padding ? 0 : value(text[i + k]);
            if (v < 0) return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out += static_cast<char>((n >> 16) & 0xFF);
        // A group yields three bytes less its padding, so "TQ==" gives just "M".
        if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace lumavant::shell
