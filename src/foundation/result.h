#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kestrune {

// What kind of failure a result carries, for callers that act on it; the
// text is for people and never branched on.
enum class ErrorCode {
    none,       // success
    failed,     // any failure without a code of its own
    timeout,    // nothing arrived in time; the operation may simply be tried again
    cancelled,  // ended from another thread
    not_found,  // the other side answered that the thing asked for does not exist, or no such file
    transport,  // no whole reply: the request may or may not have reached the other side
    // The transport failures a person can act on, each also "no whole reply":
    unresolved,   // the host's name could not be resolved
    unreachable,  // no connection to the host could be made
    tls,          // the secure connection could not be set up (handshake, certificate)
    refused,      // the other side answered and refused: credentials or permission (401, 403)
    // The reply (or the length its head announced) was over the caller's
    // size limit: the request reached the other side, which may have acted.
    too_large,
    // The other side answered with a reply that cannot be true (a count no
    // order can have): asking again gives the same, and nothing it says may
    // be acted on.
    untrue,
    // The broker refused a sale (or a protective stop) of more shares than
    // the account holds: the account holds fewer than the order asked for.
    exceeds_position,
};

// The outcome of an operation that yields a value: the value or an English
// error text, never both.
template <typename T>
class [[nodiscard]] Result {
public:
    static Result success(T value) { return Result(std::move(value)); }
    static Result failure(std::string error, ErrorCode code = ErrorCode::failed) {
        return Result(Error{std::move(error), code});
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T* operator->() const { return &*value_; }
    T* operator->() { return &*value_; }

    // Empty when the operation succeeded.
    const std::string& error() const { return error_; }
    ErrorCode code() const { return code_; }

private:
    struct Error {
        std::string text;
        ErrorCode code;
    };
    explicit Result(T value) : value_(std::move(value)) {}
    explicit Result(Error error) : error_(std::move(error.text)), code_(error.code) {}

    std::optional<T> value_;
    std::string error_;
    ErrorCode code_ = ErrorCode::none;
};

// The outcome of an operation without a value: success, or an English
// message and the code callers act on.
class [[nodiscard]] Status {
public:
    Status() = default;  // success
    static Status success() { return Status(); }
    static Status failure(std::string message, ErrorCode code = ErrorCode::failed) {
        return Status(std::move(message), code);
    }

    bool ok() const { return code_ == ErrorCode::none; }
    explicit operator bool() const { return ok(); }

    // Empty on success.
    const std::string& message() const { return message_; }
    ErrorCode code() const { return code_; }

private:
    // A failure always carries a code, so it can never read as success.
    Status(std::string message, ErrorCode code)
        : message_(std::move(message)), code_(code == ErrorCode::none ? ErrorCode::failed : code) {}

    std::string message_;
    ErrorCode code_ = ErrorCode::none;
};

}  // namespace kestrune
