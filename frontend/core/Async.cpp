/*
 * Races a task against a timer; both release one shared latch, and only the first release counts.
 */
#include "core/Async.h"

#include <QCoroSignal>
#include <QTimer>
#include <memory>

QCoro::Task<bool> awaitWithin(QCoro::Task<void> task, int limitMs, QString context)
{
    // Both the task and the timer may release the latch; whoever is first decides.
    const auto latch = std::make_shared<AsyncLatch>();
    // Shared so the runner can still set it after awaitWithin has returned on a timeout.
    const auto finished = std::make_shared<bool>(false);
    [](QCoro::Task<void> t, std::shared_ptr<AsyncLatch> l, std::shared_ptr<bool> f, QString ctx) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            debugLog(ctx + errorText(e));
        } catch (...) {
            debugLog(ctx + QStringLiteral("unknown error"));
        }
        *f = true;
        l->release();
    }(std::move(task), latch, finished, std::move(context));
    // If the task finished without suspending, the latch is already done, and awaiting happened
    // would never resume.
    if (!latch->done) {
        // The latch is the timer's context object, so the callback is dropped once the latch is
        // destroyed.
        QTimer::singleShot(limitMs, latch.get(), [l = latch.get()] { l->release(); });
        co_await qCoro(latch.get(), &AsyncLatch::happened);
    }
    co_return *finished;
}
