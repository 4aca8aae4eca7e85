#pragma once
#include <string>

namespace lumavant::util {

// The cause text of a failed system call: "{strerror} (os error {errno})",
// e.g. "No such file or directory (os error 2)".
std::string os_error(int error_number);

// os_error(errno), read at the moment of the call.
std::string last_os_error();

}  // namespace lumavant::util
