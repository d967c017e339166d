#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/ApiService.h"
#include "models/Webhook.h"

// The organization's webhook subscriptions and their delivery logs, in server order.
class IntegrationService : public ApiService
{
public:
    using ApiService::ApiService;

    QCoro::Task<QList<WebhookSubscription>> getWebhooks() const;
    // Sends "secret" only when one is given.
    QCoro::Task<WebhookSubscription> createWebhook(QString description, QStringList events, std::optional<QString> secret,
                                                   QString url) const;
    QCoro::Task<void> deleteWebhook(QString webhookId) const;
    QCoro::Task<QList<WebhookDelivery>> getDeliveries(QString webhookId) const;
};
