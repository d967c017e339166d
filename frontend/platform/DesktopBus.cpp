#include "platform/DesktopBus.h"

namespace desktop_bus {

namespace {
std::optional<QDBusConnection> &chosen()
{
    static std::optional<QDBusConnection> bus;
    return bus;
}
} // namespace

QDBusConnection connection()
{
    if (chosen())
        return *chosen();
    // Without an address Qt would guess one and may wait for a bus that is not there.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QDBusConnection(QStringLiteral("velmora-no-session-bus"));
    return QDBusConnection::sessionBus();
}

void setConnection(std::optional<QDBusConnection> bus)
{
    chosen() = std::move(bus);
}

} // namespace desktop_bus
