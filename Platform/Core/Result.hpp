#pragma once
// The one way failures travel inside the platform layer and the plugins' internals: a Result<T>
// holds either a value or an Error (a code and a message). Plugins turn an Error into a plugin
// result at the action boundary; nothing inside logs a failure instead of answering it.
//
// A failure that carries more than a code and a message for its caller (the line and column of a
// parse error, the status and body of an HTTP answer) names its own error type: Result<T, E>. Such a
// type gives its message as Error does.
//
// Threads: plain values, no shared state. Ownership: a Result owns its value or its error.

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orv {

struct Error {
    // An errno value for system failures (ENOENT, EXDEV, ...); callers map it to their own codes.
    int code = 0;
    // What failed, for the developer reading the log or the message: "open a/b.txt: No such file or
    // directory".
    std::string message;

    // The error `code` (an errno value) with the system's text for it after `what`.
    static Error fromErrno(int code, std::string_view what);
    // errno as it stands now.
    static Error lastErrno(std::string_view what) { return fromErrno(errno, what); }
};

template <class T, class E = Error>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(E error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const E& error() const { return error_; }

  private:
    E error_{};
    bool ok_ = true;
};

}  // namespace orv
