#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "core/LoadState.h"
#include "models/Webhook.h"
#include "services/IntegrationService.h"
#include "widgets/FormDialog.h"

class ContentSlot;
class AdaptiveActionButton;

// The Integrations section: the organization's webhook subscriptions, with creation, deletion and
// each subscription's delivery log.
class IntegrationsHubScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr QRgb kActiveColor = 0xFF4CAF50;
    static constexpr QRgb kPausedColor = 0xFF9E9E9E;
    static constexpr QRgb kFailedColor = 0xFFF44336;
    static constexpr QRgb kPendingColor = 0xFFFF9800;

    explicit IntegrationsHubScreen(QString organizationId, QWidget *parent = nullptr);

    // The shell hands over the new current organization: the list loads for it.
    Q_INVOKABLE void setOrganizationId(QString organizationId);
    QString organizationId() const { return m_organizationId; }

    QCoro::Task<void> _loadWebhooks();
    QCoro::Task<void> _createWebhook();
    QCoro::Task<void> _deleteWebhook(WebhookSubscription webhook);
    QCoro::Task<void> _viewDeliveries(WebhookSubscription webhook);

    // Exactly http or https (any case), with a host.
    static bool isValidWebhookUrl(const QString &url);
    // "Status: success | Code: 200 | Attempts: 1", with "-" for a missing code.
    static QString deliverySummary(const WebhookDelivery &delivery);
    // The part of a date-time text before its first "T".
    static QString datePart(const QString &dateTime);

    bool isLoading() const { return m_load.loading(); }
    std::optional<QString> error() const { return m_load.error(); }
    const QList<WebhookSubscription> &webhooks() const { return m_webhooks; }
    // The open creation dialog, if any (tests and the screenshot tool reach its fields through it).
    FormDialog *createDialog() const { return m_createDialog; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void startCreate();
    QWidget *buildList() const;
    QWidget *_buildWebhookCard(const WebhookSubscription &webhook) const;
    QWidget *buildDeliveryRow(const WebhookDelivery &delivery) const;

    QString m_organizationId;
    IntegrationService _service;
    QList<WebhookSubscription> m_webhooks;
    LoadState m_load;
    ContentSlot *m_body;
    QPointer<FormDialog> m_createDialog;
};
