#pragma once

#include <QCoroTask>
#include <QString>

#include "core/ApiService.h"
#include "core/Json.h"

// The organization's figure sets. Each is an open-ended JSON object, returned as received (member
// order kept) for the screens to look their keys up in.
class AnalyticsService : public ApiService
{
public:
    using ApiService::ApiService;

    QCoro::Task<Json> getOrgDashboard() const;
    QCoro::Task<Json> getMyProductivity() const;
    QCoro::Task<Json> getTeamActivity(int days) const;

    // The text form of a figure: `key`, else `fallbackKey`, else "-" when both are absent or null.
    static QString figure(const Json &figures, const char *key, const char *fallbackKey);
};
