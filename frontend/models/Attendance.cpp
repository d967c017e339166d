/*
 * Builds an Attendance from a server object through json_read. It keeps the display fields and
 * only type-checks the identifiers and timestamps, so a wrong type in any of them rejects the
 * record.
 */
#include "models/Attendance.h"

#include "core/JsonRead.h"

Attendance Attendance::fromJson(const Json &json)
{
    json_read::requireObject(json, "attendance");
    Attendance a;
    json_read::checkString(json, "id");
    json_read::checkString(json, "user");
    a.userName = json_read::string(json, "user_name");
    json_read::checkString(json, "user_email");
    a.date = json_read::string(json, "date");
    // The fallback argument is "present", the same value as the member's default.
    a.status = json_read::string(json, "status", QStringLiteral("present"));
    a.checkInTime = json_read::optString(json, "check_in_time");
    a.checkOutTime = json_read::optString(json, "check_out_time");
    a.notes = json_read::optString(json, "notes");
    json_read::checkString(json, "created_at");
    json_read::checkString(json, "updated_at");
    return a;
}
