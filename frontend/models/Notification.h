#pragma once

#include <QMetaType>
#include <QString>

#include "core/Json.h"

// An in-app notification of the signed-in user, as the backend keeps it.
struct AppNotification
{
    QString id;
    QString notificationType;
    QString title;
    QString message;
    bool read = false;
    QString createdAt;   // ISO 8601, as received

    // "data" (what the notification refers to) is type-checked as an object but not kept: nothing
    // opens it.
    static AppNotification fromJson(const Json &json);
};
Q_DECLARE_METATYPE(AppNotification)
