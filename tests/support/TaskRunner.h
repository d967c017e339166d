#pragma once

// Runs a QCoro task to its end from a test function and captures its result or failure, so the
// assertions happen outside the coroutine (QCoro's waitFor does not rethrow).

#include <QCoroTask>
#include <QString>
#include <QtTest/QTest>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/Errors.h"

template<typename T>
struct Outcome
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;     // set on success (true for a void task)
    std::exception_ptr error;
    QString errorText;              // the failure's text form ("Exception: ...")
    bool unauthorized = false;      // the failure was UnauthorizedException
    bool formatError = false;       // the failure was FormatError
    bool finished = false;

    bool ok() const { return finished && !error; }
    bool failed() const { return finished && error; }
};

template<typename T>
Outcome<T> runTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    // Shared, so a task that outlives the timeout writes into memory that still exists.
    auto outcome = std::make_shared<Outcome<T>>();
    auto runner = [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> out) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                out->value = true;
            } else {
                out->value = co_await std::move(t);
            }
        } catch (const UnauthorizedException &e) {
            out->error = std::current_exception();
            out->errorText = e.toString();
            out->unauthorized = true;
        } catch (const FormatError &e) {
            out->error = std::current_exception();
            out->errorText = e.toString();
            out->formatError = true;
        } catch (const std::exception &e) {
            out->error = std::current_exception();
            out->errorText = errorText(e);
        }
        out->finished = true;
    };
    auto running = runner(std::move(task), outcome);
    (void)QTest::qWaitFor([&] { return outcome->finished; }, timeoutMs);
    return *outcome;
}
