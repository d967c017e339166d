#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "platform/DesktopBus.h"

// A dbus-daemon of the test's own (a session bus on a private socket), stopped when this goes away,
// and the connections a test opens to it: the desktop's services the test fakes and the program's
// own. `useForDesktop()` routes the program's desktop services (desktop_bus) to it.
class PrivateSessionBus
{
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    // Empty when dbus-daemon is not installed (the test skips).
    static QString daemonPath();

    // Starts the daemon and waits for its address.
    bool start();
    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    QString errorString() const { return m_error; }

    // A new connection to the bus, closed when this goes away.
    QDBusConnection connect(const QString &name);
    // Points desktop_bus at a connection of its own to this bus; undone when this goes away.
    void useForDesktop()
    {
        desktop_bus::setConnection(connect(QStringLiteral("velmora-desktop")));
        m_undoRouting = [] { desktop_bus::setConnection(std::nullopt); };
    }
    void stop();

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QStringList m_connections;
    std::function<void()> m_undoRouting;
};

// The desktop's settings portal (org.freedesktop.portal.Settings) with its appearance setting, to
// register on a private bus at "/org/freedesktop/portal/desktop" as "org.freedesktop.portal.Desktop".
class FakeSettingsPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // 1 prefers dark, 2 prefers light.
    explicit FakeSettingsPortal(uint scheme) : scheme(scheme) {}
    ~FakeSettingsPortal() override;
    uint scheme;
    // Registers on `bus`; false when the name or the path is taken.
    bool registerOn(QDBusConnection bus);
    // Changes the setting and announces it, as the desktop does when the user switches.
    void setScheme(uint value);

public Q_SLOTS:
    QDBusVariant Read(const QString &ns, const QString &key);

Q_SIGNALS:
    void SettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    QString m_connection;   // the name of the connection it is registered on
};
