/*
 * Talks to the desktop notification service over the bus it is given. The constructor subscribes
 * to the service's ActionInvoked and NotificationClosed signals and re-emits them as Qt signals.
 * notify sends Notify asynchronously and resolves to the id the service assigns, the same id those
 * signals later carry. With a disconnected bus nothing is subscribed and notify fails at once.
 */
#include "platform/FreedesktopNotifications.h"

#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <memory>

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    // No subscription is made on a disconnected bus, so actionInvoked and notificationClosed then
    // never fire.
    if (!m_bus.isConnected())
        return;
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    const QString iface = QString::fromLatin1(kInterface);
    m_bus.connect(service, path, iface, QStringLiteral("ActionInvoked"), this, SLOT(_onActionInvoked(uint, QString)));
    m_bus.connect(service, path, iface, QStringLiteral("NotificationClosed"), this,
                  SLOT(_onNotificationClosed(uint, uint)));
}

QCoro::Task<std::optional<uint>> FreedesktopNotifications::notify(Notification n, QString *error)
{
    if (!m_bus.isConnected()) {
        if (error)
            *error = QStringLiteral("no session bus");
        co_return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's)
    call << QStringLiteral("Velmora") << uint(0) << QStringLiteral("velmora") << n.summary << n.body << n.actions
         << n.hints << int(-1);
    // The watcher is ours, so its signal always comes (answer, error or time-out).
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(m_bus.asyncCall(call, kCallTimeoutMs));
    // A call that has already finished would never emit finished again, so awaiting it would hang.
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        // The reason reads as the D-Bus error name, a colon, then its message.
        if (error)
            *error = reply.error().name() + QStringLiteral(": ") + reply.error().message();
        co_return std::nullopt;
    }
    co_return reply.value();
}

// Forwarded unchanged so callers can connect to a plain Qt signal instead of the bus.
void FreedesktopNotifications::_onActionInvoked(uint id, const QString &actionKey)
{
    Q_EMIT actionInvoked(id, actionKey);
}

void FreedesktopNotifications::_onNotificationClosed(uint id, uint reason)
{
    Q_EMIT notificationClosed(id, reason);
}
