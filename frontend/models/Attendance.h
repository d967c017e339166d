#pragma once

#include <QColor>
#include <QMetaType>
#include <QString>
#include <optional>

#include "core/Json.h"

// One person's attendance on one day. The server decides every value; the client only shows them.
struct Attendance
{
    QString userName;
    QString date;                          // as sent (YYYY-MM-DD)
    QString status = QStringLiteral("present");
    std::optional<QString> checkInTime;    // as sent; none before checking in
    std::optional<QString> checkOutTime;
    std::optional<QString> notes;

    // "id", "user", "user_email", "created_at" and "updated_at" are type-checked but not kept.
    static Attendance fromJson(const Json &json);
};
Q_DECLARE_METATYPE(Attendance)
