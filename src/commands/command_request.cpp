/*
 * Turns the named arguments of one command call into typed C++ values, and a command's outcome
 * into a reply. A getter looks its key up through required_value or optional_value, and the scalar
 * and list getters then decode the value with a json::Reader inside read_required or
 * read_optional. Failures travel back as Result values, not exceptions, so a command body can
 * fetch several arguments first and report the first one that failed. Argument errors are worded
 * with the key and the command name. The free functions at the end map util results onto Reply for
 * command bodies.
 */
#include "commands/command_request.h"

#include <fmt/format.h>

#include "util/fs.h"

namespace lumavant::commands {

namespace {

// The returned function keeps only a view of `width`, so the text must outlive it; the getters
// below pass string literals.
template <class Int>
std::function<util::Status(json::Reader&, Int&)> integer_reader(std::string_view width) {
    return [width](json::Reader& reader, Int& out) { return reader.read_int(out, width); };
}

util::Status read_text(json::Reader& reader, std::string& out) { return reader.read_string(out); }
util::Status read_boolean(json::Reader& reader, bool& out) { return reader.read_bool(out); }

// Appends to `out` as it goes and stops at the first element that is not a string. The half-filled
// list goes no further, because read_optional returns its value only after a successful read.
util::Status read_string_list(json::Reader& reader, std::vector<std::string>& out) {
    if (auto s = reader.begin_array("a sequence"); !s) return s;
    for (;;) {
        // Three outcomes: an error, false at the end of the array, or true when an element waits
        // to be read before the next call.
        auto more = reader.next_element();
        if (!more) return util::err(more.error());
        if (!*more) return {};
        std::string item;
        if (auto s = reader.read_string(item); !s) return s;
        out.push_back(std::move(item));
    }
}

util::Status read_u8_list(json::Reader& reader, std::vector<std::uint8_t>& out) {
    if (auto s = reader.begin_array("a sequence"); !s) return s;
    for (;;) {
        auto more = reader.next_element();
        if (!more) return util::err(more.error());
        if (!*more) return {};
        std::uint8_t item = 0;
        if (auto s = reader.read_int(item, "u8"); !s) return s;
        out.push_back(item);
    }
}

}  // namespace

CommandRequest::CommandRequest(const Invocation& invocation, state::AppHandle app)
    : invocation_(invocation), app_(std::move(app)) {}

// For example, read_audio_file called without its path answers "invalid args `path` for command
// `read_audio_file`: command read_audio_file missing required key path".
util::Error CommandRequest::missing_key(std::string_view key) const {
    return util::err(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                 command(), command(), key));
}

// Also called by command bodies for checks that go beyond the type, so their refusals read like
// those of the getters.
util::Error CommandRequest::wrong_value(std::string_view key, std::string_view message) const {
    return util::err(fmt::format("invalid args `{}` for command `{}`: {}", key, command(), message));
}

util::Error CommandRequest::bytes_payload(std::string_view key) const {
    return util::err(fmt::format(
        "invalid args `{}` for command `{}`: command {} expected a value for key {} but the IPC call used a bytes payload",
        key, command(), command(), key));
}

// The pointer leads into the invocation's arguments and owns nothing. Arguments that are not an
// object count as lacking the key. A null that is present is not missing: it is handed on, and the
// caller decides whether the type fits.
Result<const json::Value*> CommandRequest::required_value(std::string_view key) const {
    if (invocation_.bytes_payload) return bytes_payload(key);
    const json::Value* value = invocation_.args.is_object() ? invocation_.args.find(key) : nullptr;
    if (!value) return missing_key(key);
    return value;
}

// An absent key, an explicit null and arguments that are not an object all succeed with a null
// pointer. A bytes payload still fails here, even though the argument is optional.
Result<const json::Value*> CommandRequest::optional_value(std::string_view key) const {
    if (invocation_.bytes_payload) return bytes_payload(key);
    if (!invocation_.args.is_object()) return static_cast<const json::Value*>(nullptr);
    const json::Value* value = invocation_.args.find(key);
    if (!value || value->is_null()) return static_cast<const json::Value*>(nullptr);
    return value;
}

// The template's body is in this source file, so a getter for a further type has to be defined
// here too.
template <class T>
Result<T> CommandRequest::read_required(std::string_view key,
                                        const std::function<util::Status(json::Reader&, T&)>& read) const {
    auto value = required_value(key);
    if (!value) return util::err(value.error());
    json::Reader reader = json::Reader::over(**value);
    T out{};
    if (auto s = read(reader, out); !s) return wrong_value(key, s.error());
    return out;
}

// The result has three states: an error, success with an empty optional, and success with a value.
// A given value of the wrong type is an error and is not treated as absent.
template <class T>
Result<std::optional<T>> CommandRequest::read_optional(
    std::string_view key, const std::function<util::Status(json::Reader&, T&)>& read) const {
    auto value = optional_value(key);
    if (!value) return util::err(value.error());
    // The lookup succeeded but found nothing, which differs from the failed lookup handled just
    // above.
    if (*value == nullptr) return std::optional<T>();
    json::Reader reader = json::Reader::over(**value);
    T out{};
    if (auto s = read(reader, out); !s) return wrong_value(key, s.error());
    return std::optional<T>(std::move(out));
}

// Hands out shared ownership without taking the state's lock; the command locks it for as long as
// it needs. A missing app and an app without state give the same error.
Result<std::shared_ptr<state::SharedAppState>> CommandRequest::state() const {
    std::shared_ptr<state::SharedAppState> state = app_ ? app_->app_state() : nullptr;
    if (!state) {
        return util::err(fmt::format(
            "state not managed for field `zustand` on command `{}`. You must call `.manage()` before using this command",
            command()));
    }
    return state;
}

Result<std::string> CommandRequest::text(std::string_view key) const {
    // T is spelled out in these calls because it cannot be deduced from a plain function or a
    // lambda through the std::function parameter.
    return read_required<std::string>(key, read_text);
}
Result<std::optional<std::string>> CommandRequest::optional_text(std::string_view key) const {
    return read_optional<std::string>(key, read_text);
}
Result<bool> CommandRequest::boolean(std::string_view key) const { return read_required<bool>(key, read_boolean); }
Result<std::optional<bool>> CommandRequest::optional_boolean(std::string_view key) const {
    return read_optional<bool>(key, read_boolean);
}
Result<std::uint8_t> CommandRequest::u8(std::string_view key) const {
    return read_required<std::uint8_t>(key, integer_reader<std::uint8_t>("u8"));
}
Result<std::optional<std::uint8_t>> CommandRequest::optional_u8(std::string_view key) const {
    return read_optional<std::uint8_t>(key, integer_reader<std::uint8_t>("u8"));
}
Result<std::uint16_t> CommandRequest::u16(std::string_view key) const {
    return read_required<std::uint16_t>(key, integer_reader<std::uint16_t>("u16"));
}
Result<std::optional<std::uint16_t>> CommandRequest::optional_u16(std::string_view key) const {
    return read_optional<std::uint16_t>(key, integer_reader<std::uint16_t>("u16"));
}
Result<std::uint32_t> CommandRequest::u32(std::string_view key) const {
    return read_required<std::uint32_t>(key, integer_reader<std::uint32_t>("u32"));
}
Result<std::optional<std::uint32_t>> CommandRequest::optional_u32(std::string_view key) const {
    return read_optional<std::uint32_t>(key, integer_reader<std::uint32_t>("u32"));
}
Result<std::uint64_t> CommandRequest::u64(std::string_view key) const {
    return read_required<std::uint64_t>(key, integer_reader<std::uint64_t>("u64"));
}
Result<std::optional<std::uint64_t>> CommandRequest::optional_u64(std::string_view key) const {
    return read_optional<std::uint64_t>(key, integer_reader<std::uint64_t>("u64"));
}
Result<std::int32_t> CommandRequest::i32(std::string_view key) const {
    return read_required<std::int32_t>(key, integer_reader<std::int32_t>("i32"));
}
Result<float> CommandRequest::f32(std::string_view key) const {
    return read_required<float>(key, [](json::Reader& reader, float& out) { return reader.read_f32(out); });
}
// An empty array gives a present, empty list, while an absent key or null gives no list at all.
Result<std::optional<std::vector<std::string>>> CommandRequest::optional_string_list(std::string_view key) const {
    return read_optional<std::vector<std::string>>(key, read_string_list);
}
Result<std::optional<std::vector<std::uint8_t>>> CommandRequest::optional_u8_list(std::string_view key) const {
    return read_optional<std::vector<std::uint8_t>>(key, read_u8_list);
}

// Returns a copy, so the result does not depend on the invocation's arguments.
Result<json::Value> CommandRequest::object(std::string_view key) const {
    auto value = required_value(key);
    if (!value) return util::err(value.error());
    if (!(*value)->is_object()) {
        // This reader decodes nothing; it only words the type error as the other getters would.
        json::Reader reader = json::Reader::over(**value);
        return wrong_value(key, reader.wrong_type("a map").message);
    }
    return **value;
}

namespace {

// A call without a context fails like a reference the context cannot resolve. The value 7, for
// instance, would be shown as `a non-string value`.
Result<std::shared_ptr<ByteChannel>> bound_channel(const CommandRequest& request, std::string_view key,
                                                   const json::Value& value, bool ordered) {
    const auto& context = request.invocation().context;
    std::shared_ptr<ByteChannel> channel;
    if (context) channel = ordered ? context->ordered_channel(value) : context->channel(value);
    if (!channel) {
        std::string shown = value.is_string() ? value.as_string() : std::string("a non-string value");
        return request.wrong_value(key, fmt::format("invalid channel reference `{}`, expected __CHANNEL__:<id>", shown));
    }
    return channel;
}

}  // namespace

Result<std::shared_ptr<ByteChannel>> CommandRequest::channel(std::string_view key) const {
    auto value = required_value(key);
    if (!value) return util::err(value.error());
    return bound_channel(*this, key, **value, false);
}

// Success with a null pointer means no channel was asked for, so callers test the pointer as well.
// A reference that is given but does not resolve is an error, not a silent fallback to no channel.
Result<std::shared_ptr<ByteChannel>> CommandRequest::optional_ordered_channel(std::string_view key) const {
    auto value = optional_value(key);
    if (!value) return util::err(value.error());
    if (*value == nullptr) return std::shared_ptr<ByteChannel>();
    return bound_channel(*this, key, **value, true);
}

Reply reply_status(const util::Status& status) {
    if (!status) return Reply::failure(status.error());
    return Reply::success();
}

Reply write_chosen_file(const std::string& path, std::string_view text) {
    if (auto written = util::write_file_atomic(path, text); !written)
        return Reply::failure(fmt::format("Datei konnte nicht geschrieben werden: {}", written.error()));
    return Reply::success();
}

Reply reply_value(util::Result<json::Value> result) {
    if (!result) return Reply::failure(result.error());
    return Reply::success(std::move(*result));
}

// No string is still a success, with a reply that carries no value; an empty string is sent as a
// string.
Reply reply_optional_string(util::Result<std::optional<std::string>> result) {
    if (!result) return Reply::failure(result.error());
    if (!*result) return Reply::success();
    return Reply::success(json::Value(std::move(**result)));
}

}  // namespace lumavant::commands
