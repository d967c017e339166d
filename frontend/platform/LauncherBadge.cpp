/*
 * Publishes the unread count as a launcher-entry Update signal and remembers the last value, so
 * repeating it sends nothing.
 */
#include "platform/LauncherBadge.h"

#include <QDBusMessage>
#include <QVariantMap>

LauncherBadge::LauncherBadge(QDBusConnection bus, QString appUri) : m_bus(std::move(bus)), m_appUri(std::move(appUri)) {}

void LauncherBadge::setCount(qint64 count)
{
    // Negative counts are shown as 0: for example, -3 sends count 0 with count-visible false.
    count = qMax<qint64>(count, 0);
    if (m_sent == count)
        return;
    // Recorded before the connection check, so a value set while disconnected is not resent later.
    m_sent = count;
    if (!m_bus.isConnected())
        return;
    QDBusMessage update = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(count));
    properties.insert(QStringLiteral("count-visible"), count > 0);
    update << m_appUri << properties;
    m_bus.send(update);
}
