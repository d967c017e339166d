#include "models/Kanban.h"

#include "core/JsonRead.h"

KanbanColumn KanbanColumn::fromJson(const Json &json)
{
    json_read::requireObject(json, "column");
    KanbanColumn c;
    c.id = json_read::string(json, "id");
    c.name = json_read::string(json, "name");
    json_read::checkInteger(json, "position");
    json_read::checkString(json, "created_at");
    for (const Json &issue : json_read::array(json, "issues"))
        c.issues.append(Issue::fromJson(issue));
    return c;
}
