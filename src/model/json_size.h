#pragma once
// The size of a record's JSON text, counted as a writer hands it on, without building the text.
#include <cstddef>
#include <string_view>

#include "json/record.h"
#include "json/writer.h"

namespace lumavant::model {

namespace detail {
class ByteCount final : public json::Sink {
public:
    void take(std::string_view piece) override { bytes += piece.size(); }
    std::size_t bytes = 0;
};
}  // namespace detail

// The bytes json::write gives for `value` in `style`.
template <class T>
std::size_t json_text_bytes(const T& value, json::Style style) {
    detail::ByteCount counted;
    {
        json::Writer w(counted, style);
        json::write(w, value);
    }
    return counted.bytes;
}

}  // namespace lumavant::model
