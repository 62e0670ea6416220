#pragma once

#include <QString>
#include <utility>
#include <variant>

namespace quillo {

// The failure of an operation, as the one sentence the user reads.
struct Failure {
    QString message;
    bool operator==(const Failure&) const = default;
};

// The result of every operation that can fail: a value, or the failure's message. Exceptions
// stay inside the adapters over other libraries; what crosses a layer is one of these.
template <typename T> class [[nodiscard]] Expected {
public:
    Expected(T value) : v_(std::move(value)) {}
    Expected(Failure failure) : v_(std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Only when !ok().
    const QString& error() const { return std::get<1>(v_).message; }

private:
    std::variant<T, Failure> v_;
};

// An operation that gives nothing back but may fail.
template <> class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Failure failure) : failure_(std::move(failure.message)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return failure_; }

private:
    QString failure_;
    bool failed_ = false;
};

inline Failure failure(QString message) {
    return {std::move(message)};
}

} // namespace quillo
