#pragma once

#include <QColor>
#include <QMetaType>
#include <QString>
#include <optional>

#include "core/Json.h"

// Money values arrive as JSON numbers or decimal texts; both read through one rule: the value's
// text parsed as a decimal number, 0 when absent, null or not a number.
double readAmount(const Json &obj, const char *key);

// An expense or payment record of the organization; its status is decided on the server.
struct Payment
{
    QString id;
    QString title;
    QString description;
    double amount = 0;
    QString currency = QStringLiteral("USD");
    std::optional<QString> categoryName;
    QString status = QStringLiteral("pending");
    QString paymentDate;                   // as sent
    std::optional<QString> receiptUrl;     // only its presence is shown
    QString createdByName;
    std::optional<QString> approvedByName;

    static Payment fromJson(const Json &json);
};
Q_DECLARE_METATYPE(Payment)

// The organization's totals, over every payment whatever the list's filter.
struct PaymentSummary
{
    double totalAmount = 0;
    double pendingAmount = 0;
    double approvedAmount = 0;
    double paidAmount = 0;

    // "total_count", "by_category" and "by_month" are type-checked but not kept.
    static PaymentSummary fromJson(const Json &json);
};

struct PaymentCategory
{
    QString id;
    QString name;

    // "color" is type-checked but not kept.
    static PaymentCategory fromJson(const Json &json);
};

namespace payment_display {
// The status vocabulary's colour; grey for a status outside it.
QColor statusColor(const QString &status);
// The status with its first character in upper case ("pending" reads "Pending").
QString statusLabel(const QString &status);
// "$12.50": the amount with two decimals after a dollar sign, as the totals and rows show it.
QString money(double amount);
// The amount in its own currency: "$12.50" for USD, "€12.50" for EUR, "12.50 CHF" for a code
// without a symbol of its own.
QString moneyIn(double amount, const QString &currency);
} // namespace payment_display
