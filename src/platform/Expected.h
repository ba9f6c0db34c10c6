#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace platform {

// A failure of an operation that touches files or the network, with a
// message fit for the user.
struct Error {
    QString domain;
    int code = 0;
    QString localizedDescription;
};

// The value of an operation that can fail, or its error.
template <typename T>
class Expected {
public:
    Expected(T value) : v_(std::move(value)) {}
    Expected(Error error) : v_(std::move(error)) {}

    bool hasValue() const { return std::holds_alternative<T>(v_); }
    explicit operator bool() const { return hasValue(); }
    const T& value() const { return std::get<T>(v_); }
    T& value() { return std::get<T>(v_); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<Error>(v_); }

private:
    std::variant<T, Error> v_;
};

// For operations without a value.
struct Done {};

} // namespace platform
