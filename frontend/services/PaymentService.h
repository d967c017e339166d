#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "core/ApiService.h"
#include "models/Payment.h"

// Payments of the organization set on the service.
class PaymentService : public ApiService
{
public:
    using ApiService::ApiService;

    // Server order; with a status only the payments in it.
    QCoro::Task<QList<Payment>> getPayments(std::optional<QString> status = std::nullopt) const;
    QCoro::Task<PaymentSummary> getSummary() const;
    QCoro::Task<QList<PaymentCategory>> getCategories() const;
    QCoro::Task<Payment> createPayment(Json body) const;
    QCoro::Task<void> deletePayment(QString paymentId) const;
    // Multipart upload of the file as the part "receipt"; any answer but 200 fails with
    // "Failed to upload receipt".
    QCoro::Task<Payment> uploadReceipt(QString paymentId, QString filePath) const;
};
