#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kestrune {

// The outcome of an operation that yields a value: the value or an English
// error text, never both.
template <typename T>
class Result {
public:
    static Result success(T value) { return Result(std::move(value)); }
    static Result failure(std::string error) { return Result(Error{std::move(error)}); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T* operator->() const { return &*value_; }
    T* operator->() { return &*value_; }

    // Empty when the operation succeeded.
    const std::string& error() const { return error_; }

private:
    struct Error {
        std::string text;
    };
    explicit Result(T value) : value_(std::move(value)) {}
    explicit Result(Error error) : error_(std::move(error.text)) {}

    std::optional<T> value_;
    std::string error_;
};

// The outcome of an operation without a value: an ok flag and a message that
// is empty on success.
struct Status {
    bool ok = true;
    std::string message;

    static Status success() { return {}; }
    static Status failure(std::string message) { return Status{false, std::move(message)}; }
};

}  // namespace kestrune
