#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include "core/ApiService.h"
#include "models/Attendance.h"

// Attendance of the organization set on the service: one month's records, check-in and check-out.
class AttendanceService : public ApiService
{
public:
    using ApiService::ApiService;

    // `month` is "YYYY-MM".
    QCoro::Task<QList<Attendance>> getAttendance(QString month) const;
    QCoro::Task<void> checkIn() const;
    QCoro::Task<void> checkOut() const;
};
