#pragma once

#include <QDBusConnection>
#include <optional>

// The session bus on which the desktop's services are reached (notifications, the launcher
// entry, the appearance settings). Tests point it at a private bus of their own.
namespace desktop_bus {

// The chosen bus, else the session bus; a disconnected connection when neither answers.
QDBusConnection connection();
// Routes every later `connection()` to `bus`; none goes back to the session bus.
void setConnection(std::optional<QDBusConnection> bus);

} // namespace desktop_bus
