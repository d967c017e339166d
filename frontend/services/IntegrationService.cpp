/*
 * Reads and changes the organization's webhook subscriptions and their delivery logs through the
 * REST helpers inherited from ApiService. Each method builds a path under /integrations/webhooks/,
 * awaits get, post or del, and turns the JSON answer into model records through their fromJson.
 * List answers pass through readList, which accepts only a JSON array, and a created webhook must
 * come back as an object.
 */
#include "services/IntegrationService.h"

#include "core/JsonRead.h"

namespace {
// A payload that is not an array goes to json_read::typeError under `what`. Elements become
// records in server order, so an empty array gives an empty list.
template<typename T>
QList<T> readList(const Json &payload, const char *what)
{
    if (!payload.is_array())
        json_read::typeError(what, "an array", payload);
    QList<T> out;
    out.reserve(qsizetype(payload.size()));
    for (const Json &e : payload)
        out.append(T::fromJson(e));
    return out;
}
} // namespace

QCoro::Task<QList<WebhookSubscription>> IntegrationService::getWebhooks() const
{
    const Json payload = co_await get(QStringLiteral("/integrations/webhooks/"));
    co_return readList<WebhookSubscription>(payload, "webhooks");
}

QCoro::Task<WebhookSubscription> IntegrationService::createWebhook(QString description, QStringList events,
                                                                   std::optional<QString> secret, QString url) const
{
    Json names = Json::array();
    for (const QString &e : events)
        names.push_back(e.toStdString());
    Json body = Json::object();
    body["url"] = url.toStdString();
    body["events"] = names;
    body["description"] = description.toStdString();
    if (secret)
        body["secret"] = secret->toStdString();
    const std::optional<Json> payload = co_await post(QStringLiteral("/integrations/webhooks/"), body);
    // An empty answer becomes a null Json, which fails the object check and is reported under the
    // name "webhook".
    const Json result = payload.value_or(Json());
    if (!result.is_object())
        json_read::typeError("webhook", "an object", result);
    co_return WebhookSubscription::fromJson(result);
}

QCoro::Task<void> IntegrationService::deleteWebhook(QString webhookId) const
{
    co_await del(QStringLiteral("/integrations/webhooks/%1/").arg(pathSegment(webhookId)));
}

QCoro::Task<QList<WebhookDelivery>> IntegrationService::getDeliveries(QString webhookId) const
{
    const Json payload = co_await get(QStringLiteral("/integrations/webhooks/%1/deliveries/").arg(pathSegment(webhookId)));
    co_return readList<WebhookDelivery>(payload, "deliveries");
}
