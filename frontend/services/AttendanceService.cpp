#include "services/AttendanceService.h"

#include "core/JsonRead.h"

// Reads one month's attendance records and posts check-in and check-out; each call first takes its
// own copy of the service.
QCoro::Task<QList<Attendance>> AttendanceService::getAttendance(QString month) const
{
    // The copy lives in the coroutine frame, so the request does not depend on *this staying alive
    // across the await.
    const AttendanceService self = *this;
    const Json payload = co_await self.get(QStringLiteral("/attendance/?month=") + queryValue(month));
    // Anything but an array is a format error; each element is then parsed by
    // Attendance::fromJson, in order.
    if (!payload.is_array())
        json_read::typeError("attendance", "an array", payload);
    QList<Attendance> out;
    out.reserve(qsizetype(payload.size()));
    for (const Json &e : payload)
        out.append(Attendance::fromJson(e));
    co_return out;
}

// Posts an empty object and discards the answer; only failure of the request reaches the caller.
QCoro::Task<void> AttendanceService::checkIn() const
{
    const AttendanceService self = *this;
    (void)co_await self.post(QStringLiteral("/attendance/check-in/"), Json::object());
}

QCoro::Task<void> AttendanceService::checkOut() const
{
    const AttendanceService self = *this;
    (void)co_await self.post(QStringLiteral("/attendance/check-out/"), Json::object());
}
