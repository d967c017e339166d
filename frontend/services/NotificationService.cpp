/*
 * REST calls for the user's notifications over the inherited ApiService helpers. notificationsPath
 * builds the one query string by hand, since its values are only numbers and true or false. The
 * list answer must be an array and keeps server order. The mark calls post an empty object and
 * discard the answer.
 */
#include "services/NotificationService.h"

#include "core/Errors.h"
#include "core/JsonRead.h"

QString NotificationService::notificationsPath(int page, std::optional<bool> read)
{
    QString query;
    // Example: page 2 with read false gives "/notifications/?read=false&page=2&page_size=25";
    // without read, the query starts at "page=".
    if (read)
        query += QStringLiteral("read=") + (*read ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char('&');
    query += QStringLiteral("page=%1&page_size=%2").arg(page).arg(pageSize);
    return QStringLiteral("/notifications/?") + query;
}

QCoro::Task<QList<AppNotification>> NotificationService::getNotifications(int page, std::optional<bool> read) const
{
    const QString path = notificationsPath(page, read);
    const Json payload = co_await get(path);
    // The error names the JSON type that was found, e.g. "object" or "null".
    if (!payload.is_array())
        throw FormatError(QStringLiteral("FormatException: expected a list of notifications but the answer is %1")
                              .arg(QString::fromUtf8(payload.type_name())));
    QList<AppNotification> out;
    out.reserve(qsizetype(payload.size()));
    for (const Json &element : payload)
        out.append(AppNotification::fromJson(element));
    co_return out;
}

QCoro::Task<qint64> NotificationService::getUnreadCount() const
{
    const QString path = QStringLiteral("/notifications/unread-count/");
    const Json payload = co_await get(path);
    // Reads "count" from the answer, with 0 passed as the default.
    co_return json_read::integer(payload, "count", 0);
}

QCoro::Task<void> NotificationService::markRead(QString id) const
{
    const QString path = QStringLiteral("/notifications/") + pathSegment(id) + QStringLiteral("/read/");
    const Json body = Json::object();
    co_await post(path, body);
}

QCoro::Task<void> NotificationService::markAllRead() const
{
    const QString path = QStringLiteral("/notifications/read-all/");
    const Json body = Json::object();
    co_await post(path, body);
}

QCoro::Task<void> NotificationService::deleteNotification(QString id) const
{
    const QString path = QStringLiteral("/notifications/") + pathSegment(id) + QLatin1Char('/');
    co_await del(path);
}
