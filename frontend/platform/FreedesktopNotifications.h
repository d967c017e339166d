#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// The desktop's notification service (org.freedesktop.Notifications) over D-Bus. Every call is
// asynchronous with a short time-out, so a missing or hung service never stalls the program.
class FreedesktopNotifications : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCallTimeoutMs = 2000;
    static constexpr auto kService = "org.freedesktop.Notifications";
    static constexpr auto kPath = "/org/freedesktop/Notifications";
    static constexpr auto kInterface = "org.freedesktop.Notifications";
    // The action a click on the notification's body invokes.
    static constexpr auto kDefaultAction = "default";

    explicit FreedesktopNotifications(QDBusConnection bus, QObject *parent = nullptr);

    struct Notification
    {
        QString summary;
        QString body;
        QVariantMap hints;      // "sound-name", "suppress-sound", "desktop-entry", ...
        QStringList actions;    // key, label, key, label, ...
    };
    // Shows `n`; the id the service gave it, or none (with the reason in `error`) when no service
    // answered in time.
    QCoro::Task<std::optional<uint>> notify(Notification n, QString *error = nullptr);

    bool isConnected() const { return m_bus.isConnected(); }

Q_SIGNALS:
    void actionInvoked(uint id, const QString &actionKey);
    void notificationClosed(uint id, uint reason);

private Q_SLOTS:
    void _onActionInvoked(uint id, const QString &actionKey);
    void _onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
};
