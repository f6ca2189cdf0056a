/*
 * Holds either a value or an AppError: the value constructor fills only value_ and the error
 * constructor only error_, so ok() looks at one side alone. Every accessor asserts the matching
 * side, so a caller checks ok() or the bool conversion first.
 */
#pragma once
// Result<T>: a value or an AppError. Result<void> carries success or an error.
#include <cassert>
#include <optional>
#include <utility>

#include "core/app_error.hpp"

namespace quilmark {

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(AppError error) : error_(std::move(error)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return *value_; }
    const T& value() const& { assert(ok()); return *value_; }
    // On an rvalue Result the value is moved out rather than copied, leaving the stored value
    // moved-from.
    T&& value() && { assert(ok()); return std::move(*value_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const AppError& error() const { assert(!ok()); return *error_; }
    AppError take_error() { assert(!ok()); return std::move(*error_); }

    // Returns a copy of the value when ok, else `other`, so T must be copyable.
    T value_or(T other) const { return ok() ? *value_ : std::move(other); }

private:
    std::optional<T> value_;
    std::optional<AppError> error_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    // A default-built Result<void> is success; only an AppError makes it a failure.
    Result() = default;
    Result(AppError error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const AppError& error() const { assert(!ok()); return *error_; }
    AppError take_error() { assert(!ok()); return std::move(*error_); }

private:
    std::optional<AppError> error_;
};

using Status = Result<void>;

}  // namespace quilmark

// Propagate the error of an expression yielding a Result.
#define QM_TRY(expr)                                    \
    do {                                                \
        auto qm_try_result_ = (expr);                   \
        if (!qm_try_result_) return qm_try_result_.take_error(); \
    } while (0)
