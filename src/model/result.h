#pragma once
// The outcome of an operation whose failure the caller is expected to show
// or handle: a core's error answer, a validation message, a refused
// download, a file that cannot be read. Faults that end an operation are
// exceptions instead (AppError, model/util_error.h). docs/architecture.md,
// "Failures", says who shows what.
//
//   Result<Profile> r = co_await std::move(adding);
//   if (!r.isSuccess())
//       global.showResult(r);          // r.message is the text people see

#include "model/enums.h"

#include <QString>

#include <exception>
#include <optional>

namespace qv {

// A failure as the person sees it, with the snake_case code callers branch
// on (empty when the failure has none).
struct Failure {
    QString message;
    QString code;
    bool operator==(const Failure &) const = default;
};

// What a caught exception says: AppError's code and message, a decoding
// failure's message after the path of keys that led to the bad value, any
// other exception's text.
Failure describeFailure(const std::exception_ptr &error);

// The trace a log line can give of a caught exception. C++ keeps no stack
// with an exception, so this is its type, with the code when it has one:
// "qv::AppError (timeout)".
QString failureTrace(const std::exception_ptr &error);
// The same for a failure that came back as a result: "Result", with the
// code when it has one.
QString failureTrace(const Failure &failure);

template <class T>
struct Result {
    std::optional<T> data; // a successful result may still carry no value
    ResultType type = ResultType::success;
    QString message; // the text people see; empty on success
    QString code;    // snake_case; empty when the failure has none

    static Result success(T value) { return Result{std::move(value), ResultType::success, QString(), QString()}; }
    static Result error(QString message, QString code = QString())
    {
        return Result{std::nullopt, ResultType::error, std::move(message), std::move(code)};
    }
    static Result error(Failure failure) { return error(std::move(failure.message), std::move(failure.code)); }
    // A caught exception as a failure (describeFailure).
    static Result error(const std::exception_ptr &caught) { return error(describeFailure(caught)); }
    // The same failure, for a caller whose own result has another value type.
    template <class U>
    static Result failed(const Result<U> &other)
    {
        return error(other.message, other.code);
    }
    [[nodiscard]] bool isSuccess() const { return type == ResultType::success; }
    [[nodiscard]] Failure failure() const { return Failure{message, code}; }
    bool operator==(const Result &) const = default;
};

// An operation without a value.
template <>
struct Result<void> {
    ResultType type = ResultType::success;
    QString message;
    QString code;

    static Result success() { return Result{}; }
    static Result error(QString message, QString code = QString())
    {
        return Result{ResultType::error, std::move(message), std::move(code)};
    }
    static Result error(Failure failure) { return error(std::move(failure.message), std::move(failure.code)); }
    static Result error(const std::exception_ptr &caught) { return error(describeFailure(caught)); }
    template <class U>
    static Result failed(const Result<U> &other)
    {
        return error(other.message, other.code);
    }
    // The outcome of `other` without its value.
    template <class U>
    static Result withoutValue(const Result<U> &other)
    {
        return other.isSuccess() ? success() : failed(other);
    }
    // "" means success: the core facade's answers.
    static Result fromFailureText(QString text, QString code = QString())
    {
        return text.isEmpty() ? success() : error(std::move(text), std::move(code));
    }
    [[nodiscard]] bool isSuccess() const { return type == ResultType::success; }
    [[nodiscard]] Failure failure() const { return Failure{message, code}; }
    bool operator==(const Result &) const = default;
};

} // namespace qv
