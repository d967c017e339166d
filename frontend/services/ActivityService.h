#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include "core/ApiService.h"
#include "models/Activity.h"

// The audit trail of an organization and of its projects, in server order.
class ActivityService : public ApiService
{
public:
    using ApiService::ApiService;

    QCoro::Task<QList<ActivityLog>> getActivityLogs(QString organizationId) const;
    QCoro::Task<QList<ActivityLog>> getProjectActivity(QString projectId) const;
};
