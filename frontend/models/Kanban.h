#pragma once

#include <QList>
#include <QString>

#include "core/Json.h"
#include "models/Issue.h"

// One column of a project's board with its issues, both in server order.
struct KanbanColumn
{
    QString id;
    QString name;   // also decides the column's colour and the status an issue dropped on it gets
    QList<Issue> issues;

    static KanbanColumn fromJson(const Json &json);
};
