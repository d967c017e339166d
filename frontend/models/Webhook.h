#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/Json.h"

// An outside service the server notifies over HTTP when the organization's events happen. The
// record has no secret: a secret, once sent, is never read back.
struct WebhookSubscription
{
    QString id;
    QString url;
    QStringList events;     // in server order
    bool isActive = false;
    QString description;
    QString createdAt;      // ISO 8601, as received

    // "updated_at" is type-checked but not kept.
    static WebhookSubscription fromJson(const Json &json);
};
Q_DECLARE_METATYPE(WebhookSubscription)

// One event's delivery to a subscription, with its attempts so far.
struct WebhookDelivery
{
    QString eventType;
    QString status = QStringLiteral("pending");   // "success", "failed"; anything else is pending
    std::optional<qint64> responseStatusCode;     // none when the receiver never answered
    qint64 attemptCount = 0;
    QString createdAt;

    // "id", "delivered_at" and "error_message" are type-checked but not kept.
    static WebhookDelivery fromJson(const Json &json);
};
Q_DECLARE_METATYPE(WebhookDelivery)

// The event names a subscription may ask for, in the order they are offered.
const QStringList &webhookEventNames();
