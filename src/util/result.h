#pragma once
// Result<T>: a value or an error text. Errors are values throughout the program;
// the text is what a user or a log reads, so it is never rewritten on the way up.
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace lumavant::util {

struct Error {
    std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error.message)) {}

    static Result ok(T value) { return Result(std::move(value)); }
    static Result fail(std::string message) { return Result(Error{std::move(message)}); }

    bool has_value() const { return data_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(data_); }
    const T& value() const& { assert(has_value()); return std::get<0>(data_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(data_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { assert(!has_value()); return std::get<1>(data_); }

    template <class U>
    T value_or(U&& fallback) const& { return has_value() ? value() : T(std::forward<U>(fallback)); }

private:
    std::variant<T, std::string> data_;
};

// Result<void>: success or an error text.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.message)), failed_(true) {}

    static Result ok() { return Result(); }
    static Result fail(std::string message) { return Result(Error{std::move(message)}); }

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    const std::string& error() const { assert(failed_); return error_; }

private:
    std::string error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace lumavant::util
