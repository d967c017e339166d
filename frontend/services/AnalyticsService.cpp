/*
 * Fetches three analytics figure sets with a GET, checks that each answer is a JSON object and
 * returns it unchanged, and offers a lookup that turns one figure into text.
 */
#include "services/AnalyticsService.h"

#include "core/JsonRead.h"

namespace {
// `what` names the set in the error raised for a non-object; the payload is taken by value, so
// each caller's moved answer is handed back without a copy.
Json figureSet(Json payload, const char *what)
{
    if (!payload.is_object())
        json_read::typeError(what, "an object", payload);
    return payload;
}
} // namespace

QCoro::Task<Json> AnalyticsService::getOrgDashboard() const
{
    const QString path = QStringLiteral("/analytics/dashboard/");
    Json payload = co_await get(path);
    co_return figureSet(std::move(payload), "dashboard");
}

QCoro::Task<Json> AnalyticsService::getMyProductivity() const
{
    const QString path = QStringLiteral("/analytics/me/");
    Json payload = co_await get(path);
    co_return figureSet(std::move(payload), "productivity");
}

QCoro::Task<Json> AnalyticsService::getTeamActivity(int days) const
{
    // `days` goes into the query as a plain number, with no range check here.
    const QString path = QStringLiteral("/analytics/team-activity/?days=%1").arg(days);
    Json payload = co_await get(path);
    co_return figureSet(std::move(payload), "team activity");
}

QString AnalyticsService::figure(const Json &figures, const char *key, const char *fallbackKey)
{
    if (!figures.is_object())
        return QStringLiteral("-");
    // `key` is tried first, then `fallbackKey`, and a present null counts as absent: for {"a":
    // null, "b": 3} with key "a" and fallback "b", the result is the text of 3.
    for (const char *k : {key, fallbackKey}) {
        auto it = figures.find(k);
        if (it != figures.end() && !it->is_null())
            return jsonToText(*it);
    }
    return QStringLiteral("-");
}
