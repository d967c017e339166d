#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "core/ApiService.h"
#include "models/Notification.h"

// The REST client of the signed-in user's notifications in one organization.
class NotificationService : public ApiService
{
public:
    static constexpr int pageSize = 25;

    using ApiService::ApiService;

    // One page (from 1), optionally only read or only unread notifications, in server order.
    QCoro::Task<QList<AppNotification>> getNotifications(int page, std::optional<bool> read = std::nullopt) const;
    QCoro::Task<qint64> getUnreadCount() const;
    QCoro::Task<void> markRead(QString id) const;
    QCoro::Task<void> markAllRead() const;
    QCoro::Task<void> deleteNotification(QString id) const;

    // "/notifications/?[read=..&]page=..&page_size=25": keys in this order, nothing to encode.
    static QString notificationsPath(int page, std::optional<bool> read);
};
