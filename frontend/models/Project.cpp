/*
 * Parses projects, serialises their editable fields and maps project statuses to labels and grey
 * or green badges. "active" and "archived" are the only known status values.
 */
#include "models/Project.h"

#include "core/JsonRead.h"

Project Project::fromJson(const Json &json)
{
    json_read::requireObject(json, "project");
    Project p;
    p.id = json_read::string(json, "id");
    p.name = json_read::string(json, "name");
    p.description = json_read::string(json, "description");
    // The member's default "active" is passed as the fallback value for "status".
    p.status = json_read::string(json, "status", p.status);
    json_read::checkString(json, "created_by");
    p.createdByName = json_read::string(json, "created_by_name");
    p.createdAt = json_read::string(json, "created_at");
    json_read::checkString(json, "updated_at");
    return p;
}

Json Project::toJson() const
{
    // id, creator and dates are left out, so only these three fields are sent back.
    return Json{{"name", toStd(name)}, {"description", toStd(description)}, {"status", toStd(status)}};
}

namespace project_status {
QStringList values()
{
    return {QStringLiteral("active"), QStringLiteral("archived")};
}

QString label(const QString &status)
{
    if (status == QLatin1String("active"))
        return QStringLiteral("Active");
    if (status == QLatin1String("archived"))
        return QStringLiteral("Archived");
    return status;
}

QRgb color(const QString &status)
{
    // Every status except "active" gets the same grey, including "archived" and unknown ones.
    return status == QLatin1String("active") ? 0xFF4CAF50 : 0xFF9E9E9E;
}
} // namespace project_status
