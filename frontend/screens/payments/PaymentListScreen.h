#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

#include "core/LoadState.h"
#include "models/Payment.h"
#include "services/PaymentService.h"

class AdaptiveActionButton;
class ContentSlot;
class PaymentListModel;
class PaymentListView;
class QComboBox;

// The Payments section: the organization's totals, its payments filtered by status, a detail dialog
// with a delete action, and the way to the creation page. Statuses are decided elsewhere.
class PaymentListScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PaymentListScreen(QString organizationId, QWidget *parent = nullptr);

    Q_INVOKABLE void setOrganizationId(QString organizationId);

    QCoro::Task<void> _loadData();
    QCoro::Task<void> _showPaymentDetail(Payment payment);
    QCoro::Task<void> _deletePayment(Payment payment);
    QCoro::Task<void> _createPayment();
    // Sets the status filter (none: every status) and loads.
    void setStatusFilter(std::optional<QString> status);

    bool isLoading() const { return m_load.loading(); }
    std::optional<QString> error() const { return m_load.error(); }
    const QList<Payment> &payments() const;
    const std::optional<PaymentSummary> &summary() const { return m_summary; }
    std::optional<QString> statusFilter() const { return m_filter; }
    QComboBox *statusBox() const { return m_statusBox; }
    PaymentListView *listView() const { return m_list; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    QWidget *buildSummary() const;

    QString m_organizationId;
    PaymentService _paymentService;
    PaymentListModel *m_model;
    std::optional<PaymentSummary> m_summary;
    std::optional<QString> m_filter;
    LoadState m_load;

    AdaptiveActionButton *m_newButton;
    ContentSlot *m_summarySlot;
    QComboBox *m_statusBox;
    ContentSlot *m_body;
    PaymentListView *m_list = nullptr;
};
