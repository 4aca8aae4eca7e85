#pragma once
// An export writer into memory that can be told to fail after a number of bytes; records the size
// of each write that reaches it.
#include <cstdint>
#include <span>
#include <vector>

#include "export/export_writer.h"

namespace lumavant::exports::testing {

struct Memory {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> writes;
    std::size_t fail_after = SIZE_MAX;

    ExportWriter writer() {
        return ExportWriter([this](std::span<const std::uint8_t> data) -> util::Status {
            if (bytes.size() + data.size() > fail_after) return util::err("No space left on device (os error 28)");
            bytes.insert(bytes.end(), data.begin(), data.end());
            writes.push_back(data.size());
            return {};
        });
    }
};

}  // namespace lumavant::exports::testing
