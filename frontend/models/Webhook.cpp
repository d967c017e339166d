/*
 * Parses webhook subscriptions and their delivery records from JSON, and lists the event names a
 * subscription can ask for. Each parser requires an object, then reads or type-checks each field.
 */
#include "models/Webhook.h"

#include "core/JsonRead.h"

WebhookSubscription WebhookSubscription::fromJson(const Json &json)
{
    json_read::requireObject(json, "webhook");
    WebhookSubscription w;
    w.id = json_read::string(json, "id");
    w.url = json_read::string(json, "url");
    w.events = json_read::stringList(json, "events");
    w.isActive = json_read::boolean(json, "is_active");
    w.description = json_read::string(json, "description");
    w.createdAt = json_read::string(json, "created_at");
    json_read::checkString(json, "updated_at");
    return w;
}

WebhookDelivery WebhookDelivery::fromJson(const Json &json)
{
    json_read::requireObject(json, "delivery");
    WebhookDelivery d;
    json_read::checkString(json, "id");
    d.eventType = json_read::string(json, "event_type");
    // Passes "pending" as the fallback value for "status".
    d.status = json_read::string(json, "status", QStringLiteral("pending"));
    d.responseStatusCode = json_read::optInteger(json, "response_status_code");
    d.attemptCount = json_read::integer(json, "attempt_count");
    d.createdAt = json_read::string(json, "created_at");
    json_read::checkString(json, "delivered_at");
    json_read::checkString(json, "error_message");
    return d;
}

const QStringList &webhookEventNames()
{
    // A function-local static is built once on first call, and C++ makes that initialisation
    // thread-safe. Every caller gets a reference to this same 13-entry list.
    static const QStringList names = {
        QStringLiteral("issue.created"),   QStringLiteral("issue.updated"),       QStringLiteral("issue.deleted"),
        QStringLiteral("issue.assigned"),  QStringLiteral("issue.commented"),     QStringLiteral("project.created"),
        QStringLiteral("project.updated"), QStringLiteral("project.deleted"),     QStringLiteral("member.invited"),
        QStringLiteral("member.removed"),  QStringLiteral("kanban.moved"),        QStringLiteral("attendance.check_in"),
        QStringLiteral("attendance.check_out"),
    };
    return names;
}
