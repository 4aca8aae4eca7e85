#pragma once
// One IPC request as a command body sees it: its arguments, read by camelCase key, and what the
// shell injects (`zustand`, the application handle, the data folder).
//
//   Reply greet(CommandRequest& request) {
//       auto name = request.text("name");
//       if (!name) return Reply::failure(name.error());
//       return Reply::success(json::Value(fmt::format("Hallo, {}! ...", *name)));
//   }
//
// Reading rules, the same for every command (read arguments in the command's declared order and
// stop at the first failure):
//   - required: the body must be a JSON object holding the key, with a value of the type;
//   - optional: a missing key, null, or a body that is JSON but not an object give none;
//   - a raw byte payload fails every argument looked up in the body.
// Failure texts:
//   "invalid args `{key}` for command `{cmd}`: command {cmd} missing required key {key}"
//   "invalid args `{key}` for command `{cmd}`: {the JSON reader's message}"
//   "invalid args `{key}` for command `{cmd}`: command {cmd} expected a value for key {key} but the
//    IPC call used a bytes payload"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"
#include "state/application.h"
#include "commands/invoke.h"
#include "json/reader.h"
#include "json/value.h"
#include "util/result.h"

namespace lumavant::commands {

template <class T>
using Result = util::Result<T>;

class CommandRequest {
public:
    CommandRequest(const Invocation& invocation, state::AppHandle app);

    const std::string& command() const { return invocation_.command; }
    const Invocation& invocation() const { return invocation_; }

    // Injected by the shell, never read from the body.
    const state::AppHandle& app() const { return app_; }
    // `zustand`: the registered AppState.
    Result<std::shared_ptr<state::SharedAppState>> state() const;

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> optional_boolean(std::string_view key) const;
    Result<std::uint8_t> u8(std::string_view key) const;
    Result<std::optional<std::uint8_t>> optional_u8(std::string_view key) const;
    Result<std::uint16_t> u16(std::string_view key) const;
    Result<std::optional<std::uint16_t>> optional_u16(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    Result<std::int32_t> i32(std::string_view key) const;
    // Any JSON number as a 32-bit float: integers to the nearest float, floats rounded to 32 bits.
    Result<float> f32(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> optional_string_list(std::string_view key) const;
    Result<std::optional<std::vector<std::uint8_t>>> optional_u8_list(std::string_view key) const;
    // A JSON object (a settings update).
    Result<json::Value> object(std::string_view key) const;
    // The byte channel the argument names, bound to the requesting connection.
    Result<std::shared_ptr<ByteChannel>> channel(std::string_view key) const;
    // An optional channel whose messages all arrive, in order (InvokeContext::ordered_channel); a
    // missing key or null gives none.
    Result<std::shared_ptr<ByteChannel>> optional_ordered_channel(std::string_view key) const;

    // For argument types of other areas: reads the required or optional argument with `read`, a
    // json::Reader standing at its value (its error text becomes the argument error).
    template <class T>
    Result<T> custom(std::string_view key, const std::function<util::Result<T>(json::Reader&)>& read) const;
    template <class T>
    Result<std::optional<T>> optional_custom(std::string_view key,
                                             const std::function<util::Result<T>(json::Reader&)>& read) const;

    // The error texts, for readers written elsewhere.
    util::Error missing_key(std::string_view key) const;
    util::Error wrong_value(std::string_view key, std::string_view message) const;
    util::Error bytes_payload(std::string_view key) const;

    // The value of a required argument, or its error.
    Result<const json::Value*> required_value(std::string_view key) const;
    // The value of an optional argument; null pointer for none.
    Result<const json::Value*> optional_value(std::string_view key) const;

private:
    template <class T>
    Result<T> read_required(std::string_view key, const std::function<util::Status(json::Reader&, T&)>& read) const;
    template <class T>
    Result<std::optional<T>> read_optional(std::string_view key,
                                           const std::function<util::Status(json::Reader&, T&)>& read) const;

    const Invocation& invocation_;
    state::AppHandle app_;
};

template <class T>
Result<T> CommandRequest::custom(std::string_view key,
                                 const std::function<util::Result<T>(json::Reader&)>& read) const {
    auto value = required_value(key);
    if (!value) return util::err(value.error());
    json::Reader reader = json::Reader::over(**value);
    auto result = read(reader);
    if (!result) return wrong_value(key, result.error());
    return result;
}

template <class T>
Result<std::optional<T>> CommandRequest::optional_custom(
    std::string_view key, const std::function<util::Result<T>(json::Reader&)>& read) const {
    auto value = optional_value(key);
    if (!value) return util::err(value.error());
    if (*value == nullptr) return std::optional<T>();
    json::Reader reader = json::Reader::over(**value);
    auto result = read(reader);
    if (!result) return wrong_value(key, result.error());
    return std::optional<T>(std::move(*result));
}

// Reply helpers for command bodies.
Reply reply_status(const util::Status& status);                           // null or the error
Reply reply_value(util::Result<json::Value> result);                      // the value or the error
Reply reply_optional_string(util::Result<std::optional<std::string>> result);  // string, null, or the error
// Replaces the file the user chose with `text` whole (a failed write keeps the old file): null, or
// "Datei konnte nicht geschrieben werden: {}".
Reply write_chosen_file(const std::string& path, std::string_view text);

}  // namespace lumavant::commands
