#pragma once
// Fatal errors. In this program a fatal error is an exception that nobody handles. The hook logs
//   "[panic] thread '{name}' panicked at {file}:{line}: {message}"
// (target "lumavant_studio_lib::logging") on the failing thread, then runs the handler that was
// installed before it. Threads and command bodies that must survive a fault run their work through
// catch_panic, which logs the same line and turns the fault into an error value.
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/result.h"

namespace lumavant::logging {

inline constexpr std::string_view kPanicTarget = "lumavant_studio_lib::logging";

// A fault that knows where it was raised.
class Panic : public std::runtime_error {
public:
    Panic(const std::string& message, std::source_location where);
    const std::source_location& where() const { return where_; }

private:
    std::source_location where_;
};

[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// The message of a caught exception: what() for std::exception and text payloads (std::string,
// const char*), "<non-string panic payload>" otherwise.
std::string panic_payload(const std::exception_ptr& error);
// "{file}:{line}" for a Panic, "<unknown>" for anything else.
std::string panic_location(const std::exception_ptr& error);

// Logs the panic line for the calling thread, when logging is on.
void report_panic(std::string_view payload, std::string_view location);

// Installs the terminate handler that reports the fault and then calls the previous handler.
// Safe to call more than once; installs only the first time.
void install_panic_hook();

// Runs `body`; an escaping exception is reported and returned as its payload text.
template <class F>
auto catch_panic(F&& body) -> util::Result<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    try {
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(body)();
            return util::Result<void>();
        } else {
            return util::Result<R>(std::forward<F>(body)());
        }
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        std::string payload = panic_payload(error);
        report_panic(payload, panic_location(error));
        return util::err(std::move(payload));
    }
}

}  // namespace lumavant::logging
