/*
 * Reads payments, the payment summary and payment categories from JSON, and formats statuses and
 * amounts for display. Every money value goes through readAmount, so numbers and decimal texts
 * parse alike. The display helpers are independent of the parsers. money always uses a dollar
 * mark, while moneyIn picks a symbol by currency code or appends the code.
 */
#include "models/Payment.h"

#include <QHash>
#include <QLocale>
#include <cmath>

#include "core/JsonRead.h"

double readAmount(const Json &obj, const char *key)
{
    const Json *v = json_read::member(obj, key);
    if (!v)
        return 0;
    // A non-string is re-serialised with dump, so 12.5 and "12.50" both reach the same parse. null
    // dumps as "null" and true as "true"; both fail to parse and give 0.
    const QString text = v->is_string() ? toQString(v->get<std::string>()) : toQString(v->dump());
    bool ok = false;
    // The C locale fixes "." as the decimal point whatever the user's locale is.
    const double parsed = QLocale::c().toDouble(text.trimmed(), &ok);
    // Infinite or NaN results are turned into 0, so sums stay finite.
    return ok && std::isfinite(parsed) ? parsed : 0;
}

Payment Payment::fromJson(const Json &json)
{
    json_read::requireObject(json, "payment");
    Payment p;
    p.id = json_read::string(json, "id");
    p.title = json_read::string(json, "title");
    p.description = json_read::string(json, "description");
    p.amount = readAmount(json, "amount");
    p.currency = json_read::string(json, "currency", QStringLiteral("USD"));
    json_read::checkString(json, "category");
    p.categoryName = json_read::optString(json, "category_name");
    p.status = json_read::string(json, "status", QStringLiteral("pending"));
    p.paymentDate = json_read::string(json, "payment_date");
    p.receiptUrl = json_read::optString(json, "receipt_url");
    json_read::checkString(json, "created_by");
    p.createdByName = json_read::string(json, "created_by_name");
    json_read::checkString(json, "approved_by");
    p.approvedByName = json_read::optString(json, "approved_by_name");
    json_read::checkString(json, "created_at");
    json_read::checkString(json, "updated_at");
    return p;
}

PaymentSummary PaymentSummary::fromJson(const Json &json)
{
    json_read::requireObject(json, "payment summary");
    PaymentSummary s;
    s.totalAmount = readAmount(json, "total_amount");
    s.pendingAmount = readAmount(json, "pending_amount");
    s.approvedAmount = readAmount(json, "approved_amount");
    s.paidAmount = readAmount(json, "paid_amount");
    json_read::checkInteger(json, "total_count");
    // Each entry of both arrays must be an object. The array's key also serves as the name passed
    // to requireObject.
    for (const char *key : {"by_category", "by_month"})
        for (const Json &e : json_read::array(json, key))
            json_read::requireObject(e, key);
    return s;
}

PaymentCategory PaymentCategory::fromJson(const Json &json)
{
    json_read::requireObject(json, "payment category");
    PaymentCategory c;
    c.id = json_read::string(json, "id");
    c.name = json_read::string(json, "name");
    json_read::checkString(json, "color");
    return c;
}

namespace payment_display {

// Maps the four known statuses to fixed colours; any other status is grey.
QColor statusColor(const QString &status)
{
    if (status == QLatin1String("pending"))
        return QColor(0xFFF59E0B);
    if (status == QLatin1String("approved"))
        return QColor(0xFF10B981);
    if (status == QLatin1String("rejected"))
        return QColor(0xFFEF4444);
    if (status == QLatin1String("paid"))
        return QColor(0xFF8B5CF6);
    return QColor(0xFF9E9E9E);
}

QString statusLabel(const QString &status)
{
    if (status.isEmpty())
        return status;
    // Only the first character changes: "in_review" reads "In_review".
    return status.left(1).toUpper() + status.mid(1);
}

namespace {
// The magnitude is rounded to two places, for example -3.456 gives "3.46". Callers place the sign
// themselves.
QString twoDecimals(double amount)
{
    // No grouping of thousands; the sign goes after the currency mark.
    return QString::number(std::fabs(amount), 'f', 2);
}
} // namespace

QString money(double amount)
{
    // Example: -12.5 gives "$-12.50". -0.001 is negative, so it gives "$-0.00".
    return (amount < 0 ? QStringLiteral("$-") : QStringLiteral("$")) + twoDecimals(amount);
}

QString moneyIn(double amount, const QString &currency)
{
    static const QHash<QString, QString> symbols = {
        {QStringLiteral("USD"), QStringLiteral("$")},      {QStringLiteral("EUR"), QStringLiteral("\u20AC")},
        {QStringLiteral("GBP"), QStringLiteral("\u00A3")}, {QStringLiteral("JPY"), QStringLiteral("\u00A5")},
        {QStringLiteral("INR"), QStringLiteral("\u20B9")}, {QStringLiteral("KRW"), QStringLiteral("\u20A9")},
        {QStringLiteral("NGN"), QStringLiteral("\u20A6")}, {QStringLiteral("ILS"), QStringLiteral("\u20AA")},
        {QStringLiteral("VND"), QStringLiteral("\u20AB")}, {QStringLiteral("PHP"), QStringLiteral("\u20B1")},
        {QStringLiteral("UAH"), QStringLiteral("\u20B4")}, {QStringLiteral("TRY"), QStringLiteral("\u20BA")},
    };
    // " eur " is normalised to "EUR" and gives "€12.50". "chf" gives "12.50 CHF". An empty code is
    // not in the table, so it gives "12.50 USD" rather than "$12.50".
    const QString code = currency.trimmed().toUpper();
    const QString sign = amount < 0 ? QStringLiteral("-") : QString();
    const auto it = symbols.constFind(code);
    if (it != symbols.constEnd())
        return *it + sign + twoDecimals(amount);
    // With a symbol the sign follows it ("€-12.50"); without one it leads ("-12.50 CHF").
    return sign + twoDecimals(amount) + QLatin1Char(' ') + (code.isEmpty() ? QStringLiteral("USD") : code);
}

} // namespace payment_display
