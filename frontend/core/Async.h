#pragma once

#include <QCoroTask>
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
