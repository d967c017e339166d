/*
 * Reads an activity object key by key through json_read, so the first member with a wrong type
 * aborts the whole entry. "metadata" is read as an object only to enforce its type.
 */
#include "models/Activity.h"

#include "core/JsonRead.h"

ActivityLog ActivityLog::fromJson(const Json &json)
{
    json_read::requireObject(json, "activity");
    ActivityLog a;
    json_read::checkString(json, "id");
    json_read::checkString(json, "actor");
    a.actorName = json_read::optString(json, "actor_name");
    json_read::checkString(json, "actor_email");
    a.action = json_read::string(json, "action");
    a.entityType = json_read::string(json, "entity_type");
    json_read::checkString(json, "entity_id");
    (void)json_read::object(json, "metadata");
    a.createdAt = json_read::string(json, "created_at");
    return a;
}
