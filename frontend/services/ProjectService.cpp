/*
 * Lists, creates and updates the organization's projects through the inherited get, post and patch
 * helpers. Each answer is parsed into Project. A create needs a non-empty POST answer, and an
 * update takes the PATCH answer itself as the project.
 */
#include "services/ProjectService.h"

#include "core/Errors.h"
#include "core/JsonRead.h"

namespace {
// An empty array gives an empty list; any non-array value is reported as a type error.
QList<Project> readProjects(const Json &payload)
{
    if (!payload.is_array())
        json_read::typeError("projects", "an array", payload);
    QList<Project> out;
    out.reserve(qsizetype(payload.size()));
    for (const Json &e : payload)
        out.append(Project::fromJson(e));
    return out;
}

// A POST answered with an empty body has no record to read.
const Json &createdObject(const std::optional<Json> &payload)
{
    if (!payload)
        throw FormatError(QStringLiteral("FormatException: expected the new project but the answer is empty"));
    return *payload;
}
} // namespace

QCoro::Task<QList<Project>> ProjectService::getProjects() const
{
    const QString path = QStringLiteral("/projects/");
    const Json payload = co_await get(path);
    co_return readProjects(payload);
}

QCoro::Task<Project> ProjectService::createProject(QString name, QString description) const
{
    const QString path = QStringLiteral("/projects/");
    // Both fields are always sent, even when the description is empty.
    const Json body{{"name", toStd(name)}, {"description", toStd(description)}};
    const std::optional<Json> payload = co_await post(path, body);
    co_return Project::fromJson(createdObject(payload));
}

QCoro::Task<Project> ProjectService::updateProject(QString projectId, Json fields) const
{
    // The id is passed through pathSegment, so "12" becomes "/projects/12/".
    const QString path = QStringLiteral("/projects/%1/").arg(pathSegment(projectId));
    const Json payload = co_await patch(path, std::move(fields));
    co_return Project::fromJson(payload);
}
