/*
 * Fetches the activity of an organization or of a project with a GET, and reads both answers with
 * one shared reader into a list of ActivityLog.
 */
#include "services/ActivityService.h"

#include "core/Errors.h"
#include "core/JsonRead.h"

namespace {
// The payload must be the list itself: an object (even one holding a list) is a format error.
QList<ActivityLog> readActivity(const Json &payload)
{
    if (!payload.is_array())
        json_read::typeError("activity", "an array", payload);
    QList<ActivityLog> out;
    // Reserving the array's size up front means appending each element never reallocates.
    out.reserve(qsizetype(payload.size()));
    // Each element is parsed by ActivityLog::fromJson, in the order the server sent them; an empty
    // array gives an empty list.
    for (const Json &e : payload)
        out.append(ActivityLog::fromJson(e));
    return out;
}
} // namespace

QCoro::Task<QList<ActivityLog>> ActivityService::getActivityLogs(QString organizationId) const
{
    const QString path = QStringLiteral("/organizations/%1/activity/").arg(pathSegment(organizationId));
    const Json payload = co_await get(path);
    co_return readActivity(payload);
}

// Uses the same reader as the organization feed, so this endpoint must also answer a bare array.
QCoro::Task<QList<ActivityLog>> ActivityService::getProjectActivity(QString projectId) const
{
    const QString path = QStringLiteral("/projects/%1/activity/").arg(pathSegment(projectId));
    const Json payload = co_await get(path);
    co_return readActivity(payload);
}
