/*
 * Builds an in-app notification from JSON. Each field is required through json_read, and "data" is
 * read only so that its type is checked.
 */
#include "models/Notification.h"

#include "core/JsonRead.h"

AppNotification AppNotification::fromJson(const Json &json)
{
    json_read::requireObject(json, "notification");
    AppNotification n;
    n.id = json_read::id(json, "id");
    n.notificationType = json_read::string(json, "notification_type");
    n.title = json_read::string(json, "title");
    n.message = json_read::string(json, "message");
    n.read = json_read::boolean(json, "read");
    n.createdAt = json_read::string(json, "created_at");
    (void)json_read::object(json, "data");
    return n;
}
