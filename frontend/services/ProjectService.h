#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include "core/ApiService.h"
#include "models/Project.h"

// The organization's projects.
class ProjectService : public ApiService
{
public:
    using ApiService::ApiService;

    QCoro::Task<QList<Project>> getProjects() const;
    QCoro::Task<Project> createProject(QString name, QString description) const;
    // `fields` is sent as the body: {"name", "description"} or {"status": "archived"}.
    QCoro::Task<Project> updateProject(QString projectId, Json fields) const;
};
