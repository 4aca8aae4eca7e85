/*
 * Turns an unhandled exception into one logged error line before the process ends. The terminate
 * handler takes the current exception, gets its text and position from two helpers that rethrow
 * it, logs them and hands control to the handler set before it.
 */
#include "logging/panic.h"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "logging/log.h"
#include "util/thread.h"

namespace lumavant::logging {

namespace {
std::terminate_handler g_previous_handler = nullptr;
std::once_flag g_hook_once;

[[noreturn]] void terminate_with_report() {
    // A fault inside the reporting itself must not loop back here.
    thread_local bool reporting = false;
    // The flag is per thread: a second entry on the same thread skips the report and goes straight
    // on to the previous handler.
    if (!reporting) {
        reporting = true;
        std::exception_ptr error = std::current_exception();
        if (error) {
            report_panic(panic_payload(error), panic_location(error));
        } else {
            report_panic("terminate called without an active exception", "<unknown>");
        }
    }
    if (g_previous_handler != nullptr) g_previous_handler();
    // A terminate handler must not return, so this covers a missing previous handler and one that
    // comes back.
    std::abort();
}
}  // namespace

Panic::Panic(const std::string& message, std::source_location where) : std::runtime_error(message), where_(where) {}

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

std::string panic_payload(const std::exception_ptr& error) {
    if (!error) return "<non-string panic payload>";
    try {
        // An exception_ptr cannot be inspected directly; rethrowing lets the catch clauses sort it
        // by type.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text != nullptr ? text : "<non-string panic payload>";
    } catch (...) {
        return "<non-string panic payload>";
    }
}

std::string panic_location(const std::exception_ptr& error) {
    if (!error) return "<unknown>";
    try {
        std::rethrow_exception(error);
    } catch (const Panic& p) {
        return fmt::format("{}:{}", p.where().file_name(), p.where().line());
    } catch (...) {
        return "<unknown>";
    }
}

void report_panic(std::string_view payload, std::string_view location) {
    if (max_level() == LevelFilter::Off) return;
    log(Level::Error, kPanicTarget,
        fmt::format("[panic] thread '{}' panicked at {}: {}", util::current_thread_name(), location, payload));
}

void install_panic_hook() {
    // Once only: a second set_terminate would return this very handler as the previous one, and it
    // would then call itself without end.
    std::call_once(g_hook_once, [] { g_previous_handler = std::set_terminate(terminate_with_report); });
}

}  // namespace lumavant::logging
