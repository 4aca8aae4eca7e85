#pragma once
// OSC packets made by liblo, for the decoder and server tests.
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace lumavant::control::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes copy_bytes(void* data, std::size_t size) {
    const auto* begin = static_cast<const std::uint8_t*>(data);
    Bytes bytes(begin, begin + size);
    std::free(data);
    return bytes;
}

// The bytes of `message` sent to `path`; the message is freed.
inline Bytes serialise(lo_message message, const std::string& path) {
    std::size_t size = 0;
    void* data = lo_message_serialise(message, path.c_str(), nullptr, &size);
    lo_message_free(message);
    return copy_bytes(data, size);
}

// The bytes of `bundle`; the bundle and what it holds are freed.
inline Bytes serialise(lo_bundle bundle) {
    std::size_t size = 0;
    void* data = lo_bundle_serialise(bundle, nullptr, &size);
    lo_bundle_free_recursive(bundle);
    return copy_bytes(data, size);
}

inline lo_message message_of() { return lo_message_new(); }

inline lo_message with_int32(lo_message m, std::int32_t v) { lo_message_add_int32(m, v); return m; }
inline lo_message with_float(lo_message m, float v) { lo_message_add_float(m, v); return m; }
inline lo_message with_int64(lo_message m, std::int64_t v) { lo_message_add_int64(m, v); return m; }
inline lo_message with_double(lo_message m, double v) { lo_message_add_double(m, v); return m; }
inline lo_message with_string(lo_message m, const char* v) { lo_message_add_string(m, v); return m; }

}  // namespace lumavant::control::testing
