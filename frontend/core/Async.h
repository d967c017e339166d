#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include "platform/DebugLog.h"
#include "core/Errors.h"

// Starts a task nobody awaits. Any failure it lets escape is written to the debug log with `context`
// in front, instead of vanishing.
template<typename T>
void detach(QCoro::Task<T> &&task, QString context)
{
    [](QCoro::Task<T> t, QString ctx) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            debugLog(ctx + errorText(e));
        } catch (...) {
            debugLog(ctx + QStringLiteral("unknown error"));
        }
    }(std::move(task), std::move(context));
}

// Something that happens once; awaiting `happened` after it did never resumes, so look at `done`.
class AsyncLatch : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    void release()
    {
        if (done)
            return;
        done = true;
        Q_EMIT happened();
    }
Q_SIGNALS:
    void happened();
};

// Awaits `task` for at most `limitMs`; true when it finished in time. A task still running after
// the limit goes on by itself (a failure it ends with is logged with `context` in front).
QCoro::Task<bool> awaitWithin(QCoro::Task<void> task, int limitMs, QString context);
