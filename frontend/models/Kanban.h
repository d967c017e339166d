#pragma once

#include <QList>
#include <QRgb>
#include <QString>
#include <optional>

#include "core/Json.h"
#include "models/Issue.h"

// One column of a project's board with its issues, both in server order.
struct KanbanColumn
{
    QString id;
    QString name;   // also decides the column's colour and the status an issue dropped on it gets
    QList<Issue> issues;

    static KanbanColumn fromJson(const Json &json);

    // The status an issue dropped on a column of this name gets: the five known names map to their
    // status; any other name is trimmed, its ASCII letters lower-cased (other letters stay, so
    // "Ärger" gives "Ärger") and its spaces turned into "_". The server derives a column's status by
    // the same rule, so the two always agree.
    static QString statusFor(const QString &name);
    // The colour of a column of this exact name; none for any other name (the theme's primary).
    static std::optional<QRgb> colorFor(const QString &name);
};
