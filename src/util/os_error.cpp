#include "util/os_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace lumavant::util {

std::string os_error(int error_number) {
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

std::string last_os_error() { return os_error(errno); }

}  // namespace lumavant::util
