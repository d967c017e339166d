/*
 * Reads a project's kanban board and creates, renames and deletes its columns over the inherited
 * ApiService helpers. The board is read from "/projects/<segment>/kanban/", while column changes
 * go under ".../kanban/columns/", built by columnsPath and columnPath. readBoard accepts two
 * answer shapes and rejects anything else. A created column must come back in a non-empty answer.
 */
#include "services/KanbanService.h"

#include "core/Errors.h"
#include "core/JsonRead.h"

namespace {
QString columnsPath(const QString &projectId)
{
    return QStringLiteral("/projects/%1/kanban/columns/").arg(pathSegment(projectId));
}

QString columnPath(const QString &projectId, const QString &columnId)
{
    // Example: project p and column c give "/projects/<p>/kanban/columns/<c>/", each id passed
    // through pathSegment.
    return columnsPath(projectId) + pathSegment(columnId) + QLatin1Char('/');
}

QList<KanbanColumn> readBoard(const Json &payload)
{
    // `columns` points at the payload itself for the bare-array shape and is moved to the
    // "columns" member for the object shape, so one loop reads both.
    const Json *columns = &payload;
    if (payload.is_object()) {
        // An object without "columns" is not an empty board: the answer is malformed.
        const auto it = payload.find("columns");
        if (it == payload.end())
            throw FormatError(QStringLiteral("FormatException: the board has no \"columns\""));
        columns = &*it;
        if (!columns->is_array())
            json_read::typeError("columns", "an array", *columns);
    } else if (!payload.is_array()) {
        // A string, number or null answer is neither shape.
        json_read::typeError("board", "an array of columns or an object with \"columns\"", payload);
    }
    QList<KanbanColumn> out;
    out.reserve(qsizetype(columns->size()));
    for (const Json &e : *columns)
        out.append(KanbanColumn::fromJson(e));
    return out;
}

const Json &createdObject(const std::optional<Json> &payload)
{
    // An empty POST answer raises FormatError instead of building a column from nothing.
    if (!payload)
        throw FormatError(QStringLiteral("FormatException: expected the new column but the answer is empty"));
    return *payload;
}
} // namespace

QCoro::Task<QList<KanbanColumn>> KanbanService::getBoard(QString projectId) const
{
    const QString path = QStringLiteral("/projects/%1/kanban/").arg(pathSegment(projectId));
    const Json payload = co_await get(path);
    co_return readBoard(payload);
}

QCoro::Task<KanbanColumn> KanbanService::createColumn(QString projectId, QString name, int position) const
{
    const QString path = columnsPath(projectId);
    const Json body{{"name", toStd(name)}, {"position", position}};
    const std::optional<Json> payload = co_await post(path, body);
    co_return KanbanColumn::fromJson(createdObject(payload));
}

QCoro::Task<KanbanColumn> KanbanService::updateColumn(QString projectId, QString columnId, QString name) const
{
    const QString path = columnPath(projectId, columnId);
    const Json body{{"name", toStd(name)}};
    const Json payload = co_await patch(path, body);
    co_return KanbanColumn::fromJson(payload);
}

QCoro::Task<void> KanbanService::deleteColumn(QString projectId, QString columnId) const
{
    const QString path = columnPath(projectId, columnId);
    co_await del(path);
}
