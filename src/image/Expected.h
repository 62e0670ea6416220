// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <utility>
#include <variant>

namespace quillo {

// The failure of an operation, as the one sentence the user reads, and what the failing library
// or the system said when the sentence says it plainly (a tooltip, or a line before it on the
// command line).
struct Failure {
    QString message;
    QString detail;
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
    const QString& detail() const { return std::get<1>(v_).detail; }

private:
    std::variant<T, Failure> v_;
};

// An operation that gives nothing back but may fail.
template <> class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Failure failure) : failure_(std::move(failure)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return failure_.message; }
    const QString& detail() const { return failure_.detail; }

private:
    Failure failure_;
    bool failed_ = false;
};

inline Failure failure(QString message, QString detail = {}) {
    return {std::move(message), std::move(detail)};
}

} // namespace quillo
