#pragma once

#include <QRgb>
#include <QString>
#include <QStringList>

#include "core/Json.h"

struct Project
{
    QString id;
    QString name;
    QString description;   // plain text
    QString status = QStringLiteral("active");
    QString createdByName;
    QString createdAt;

    static Project fromJson(const Json &json);
    // The editable members: {"name", "description", "status"}.
    Json toJson() const;
};

// Project status values, their labels and badge colours. Unknown values are shown as themselves in grey.
namespace project_status {
QStringList values();
QString label(const QString &status);
QRgb color(const QString &status);
} // namespace project_status
