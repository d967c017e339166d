#pragma once

#include <QDBusConnection>
#include <QString>
#include <optional>

// The unread count on the program's dock or task-bar entry, through the launcher-entry signal that
// common docks listen for (com.canonical.Unity.LauncherEntry). A signal, not a call: a desktop
// without such a dock simply does not hear it.
class LauncherBadge
{
public:
    static constexpr auto kInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr auto kPath = "/com/velmora/Velmora/LauncherEntry";
    static constexpr auto kAppUri = "application://velmora.desktop";

    explicit LauncherBadge(QDBusConnection bus, QString appUri = QString::fromLatin1(kAppUri));

    // Shows `count` (hidden at 0); sends only when the shown value changes.
    void setCount(qint64 count);
    std::optional<qint64> lastSent() const { return m_sent; }

private:
    QDBusConnection m_bus;
    QString m_appUri;
    std::optional<qint64> m_sent;
};
