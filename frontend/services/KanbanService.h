#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include "core/ApiService.h"
#include "models/Kanban.h"

// A project's kanban board and its columns.
class KanbanService : public ApiService
{
public:
    using ApiService::ApiService;

    // The columns with their issues, in server order. The board arrives either as the array of
    // columns or as an object holding it in "columns".
    QCoro::Task<QList<KanbanColumn>> getBoard(QString projectId) const;
    QCoro::Task<KanbanColumn> createColumn(QString projectId, QString name, int position) const;
    QCoro::Task<KanbanColumn> updateColumn(QString projectId, QString columnId, QString name) const;
    QCoro::Task<void> deleteColumn(QString projectId, QString columnId) const;
};
