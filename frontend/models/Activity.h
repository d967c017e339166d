#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

#include "core/Json.h"

// One entry of an organization's or a project's audit trail: who did what to which kind of thing.
struct ActivityLog
{
    std::optional<QString> actorName;   // none for changes the system made itself
    QString action;
    QString entityType;
    QString createdAt;                  // ISO 8601, as received

    // "id", "actor", "actor_email", "entity_id" and "metadata" are type-checked but not kept: nothing
    // shows or opens them.
    static ActivityLog fromJson(const Json &json);
};
Q_DECLARE_METATYPE(ActivityLog)
