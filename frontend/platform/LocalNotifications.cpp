/*
 * Shows a notification through the session bus's notification service, falling back to a
 * system-tray message when the bus is absent or the call fails. It returns false only when neither
 * works.
 */
#include "platform/LocalNotifications.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QSystemTrayIcon>

DesktopLocalNotifications::DesktopLocalNotifications() = default;
DesktopLocalNotifications::~DesktopLocalNotifications() = default;

QCoro::Task<bool> DesktopLocalNotifications::show(QString title, QString body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        call << QStringLiteral("Velmora") << uint(0) << QStringLiteral("velmora") << title << body
             << QStringList() << QVariantMap() << int(-1);
        // Waits at most 2000 ms; an error or time-out lets the tray path below try instead.
        auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, 2000));
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
        if (!watcher->isError())
            co_return true;
    }
    if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
        // The tray icon is made on the first fallback with the window icon and kept in m_tray, so
        // later messages reuse the same icon.
        if (!m_tray) {
            m_tray = std::make_unique<QSystemTrayIcon>(QGuiApplication::windowIcon());
            m_tray->show();
        }
        m_tray->showMessage(title, body);
        co_return true;
    }
    co_return false;
}
