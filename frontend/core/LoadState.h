#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>
#include <utility>

#include "core/Errors.h"

// A value or the text form of the failure that prevented it.
template<typename T>
struct Attempt
{
    std::optional<T> value;
    QString error;

    explicit operator bool() const { return value.has_value(); }
    T &operator*() { return *value; }
    const T &operator*() const { return *value; }
    T *operator->() { return &*value; }
    const T *operator->() const { return &*value; }
};

// Awaits `task` and turns a failure into the outcome's error text instead of an exception.
template<typename T>
QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> task)
{
    Attempt<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (const std::exception &e) {
        outcome.error = errorText(e);
    }
    co_return outcome;
}

// The form for a task without a value: `value` is true on success.
inline QCoro::Task<Attempt<bool>> attempt(QCoro::Task<void> task)
{
    Attempt<bool> outcome;
    try {
        co_await std::move(task);
        outcome.value = true;
    } catch (const std::exception &e) {
        outcome.error = errorText(e);
    }
    co_return outcome;
}

// The state of a screen's load: loading, failed with a message, or done. Every load takes a ticket
// when it starts; only the latest ticket may change the state, so an answer that a later load has
// superseded (another filter, another workspace, a retry) is dropped.
//
//     const int ticket = m_load.begin();
//     rebuild();
//     auto outcome = co_await attempt(service.getThings());
//     if (!guard || !m_load.isCurrent(ticket)) co_return;
//     if (outcome) m_things = *outcome;
//     m_load.finish(ticket, outcome.error);
//     rebuild();
class LoadState
{
public:
    // Starts a load: loading, no error. Earlier loads become stale.
    int begin()
    {
        m_loading = true;
        m_error.reset();
        return ++m_ticket;
    }
    bool isCurrent(int ticket) const { return ticket == m_ticket; }
    // Ends the load of `ticket` with the given error text (empty: success). False, and no change,
    // when a later load began meanwhile.
    bool finish(int ticket, const QString &error = {})
    {
        if (!isCurrent(ticket))
            return false;
        m_loading = false;
        m_error = error.isEmpty() ? std::nullopt : std::optional<QString>(error);
        return true;
    }
    // Makes every load in flight stale without starting a new one.
    void invalidate() { ++m_ticket; }

    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }

private:
    int m_ticket = 0;
    bool m_loading = true;
    std::optional<QString> m_error;
};
