#pragma once
// Result<T>: a value or an error text. Errors are values throughout the program;
// the text is what a user or a log reads, so it is never rewritten on the way up.
//
// A failure keeps its text on the heap behind one pointer, so that a success carries no string at
// all: a Status is one null pointer, and a Result<T> is a T and a discriminator. Readers pass many
// of them up for every document; only a failed one pays for its text.
#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace lumavant::util {

struct Error {
    std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

// The text of a failure, owned behind a pointer; copies copy the text.
class ErrorText {
public:
    explicit ErrorText(std::string message) : text_(std::make_unique<std::string>(std::move(message))) {}
    ErrorText(const ErrorText& other) : text_(std::make_unique<std::string>(*other.text_)) {}
    ErrorText(ErrorText&&) noexcept = default;
    ErrorText& operator=(const ErrorText& other) {
        if (this != &other) text_ = std::make_unique<std::string>(*other.text_);
        return *this;
    }
    ErrorText& operator=(ErrorText&&) noexcept = default;

    const std::string& text() const { return *text_; }

private:
    std::unique_ptr<std::string> text_;  // never null, except after a move
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error.message)) {}

    static Result ok(T value) { return Result(std::move(value)); }
    static Result fail(std::string message) { return Result(Error{std::move(message)}); }

    bool has_value() const { return data_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { assert(has_value()); return *std::get_if<0>(&data_); }
    const T& value() const& { assert(has_value()); return *std::get_if<0>(&data_); }
    T&& value() && { assert(has_value()); return std::move(*std::get_if<0>(&data_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { assert(!has_value()); return std::get_if<1>(&data_)->text(); }

    template <class U>
    T value_or(U&& fallback) const& { return has_value() ? value() : T(std::forward<U>(fallback)); }

private:
    std::variant<T, ErrorText> data_;
};

// Result<void>: success or an error text.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::make_unique<std::string>(std::move(error.message))) {}
    Result(const Result& other) : error_(other.error_ ? std::make_unique<std::string>(*other.error_) : nullptr) {}
    Result(Result&&) noexcept = default;
    Result& operator=(const Result& other) {
        if (this != &other) error_ = other.error_ ? std::make_unique<std::string>(*other.error_) : nullptr;
        return *this;
    }
    Result& operator=(Result&&) noexcept = default;

    static Result ok() { return Result(); }
    static Result fail(std::string message) { return Result(Error{std::move(message)}); }

    bool has_value() const { return !error_; }
    explicit operator bool() const { return !error_; }
    const std::string& error() const { assert(error_); return *error_; }

private:
    std::unique_ptr<std::string> error_;  // null: success
};

using Status = Result<void>;

// The error of the first of `results` that failed, in argument order; none when every one holds its
// value. For values read one after another and checked once:
//
//   auto name = request.text("name");
//   auto port = request.u16("port");
//   if (auto failed = util::first_error(name, port)) return *failed;
//
// Every value is read before the check, so only reads without side effects belong in one call.
template <class... Results>
std::optional<Error> first_error(const Results&... results) {
    std::optional<Error> failed;
    auto check = [&failed](const auto& result) {
        if (!result) failed = Error{result.error()};
        return !result;
    };
    (void)(check(results) || ...);
    return failed;
}

}  // namespace lumavant::util
