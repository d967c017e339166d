#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

class QSystemTrayIcon;

// Shows a notification outside the window; false when the desktop offers no way to.
class LocalNotifications
{
public:
    virtual ~LocalNotifications() = default;
    virtual QCoro::Task<bool> show(QString title, QString body) = 0;
};

// The desktop's notification service over the session bus, else the system tray.
class DesktopLocalNotifications : public LocalNotifications
{
public:
    DesktopLocalNotifications();
    ~DesktopLocalNotifications() override;
    QCoro::Task<bool> show(QString title, QString body) override;

private:
    std::unique_ptr<QSystemTrayIcon> m_tray;
};
