/*
 * Reads and writes the payments of the service's organization and turns each JSON answer into a
 * model. The list, summary, create and delete calls use the inherited get, post and del helpers,
 * and the two list calls require a JSON array. The receipt upload skips those helpers: it builds
 * its own header set, sends the file as multipart, checks the status itself and reads the payment
 * from the answer's "data" object. Every method copies the service before its first co_await and
 * uses only that copy from then on.
 */
#include "services/PaymentService.h"

#include "core/Errors.h"
#include "core/JsonRead.h"

namespace {
// Parses every element with T::fromJson, in array order; an empty array gives an empty list. Any
// other JSON value is reported as a type error naming `what`.
template<typename T>
QList<T> listOf(const Json &payload, const char *what)
{
    if (!payload.is_array())
        json_read::typeError(what, "an array", payload);
    QList<T> out;
    out.reserve(qsizetype(payload.size()));
    for (const Json &e : payload)
        out.append(T::fromJson(e));
    return out;
}

// The id goes through pathSegment before it is placed in the path; for example, id "7" gives
// "/payments/7/".
QString paymentPath(const QString &id) { return QStringLiteral("/payments/%1/").arg(pathSegment(id)); }
} // namespace

QCoro::Task<QList<Payment>> PaymentService::getPayments(std::optional<QString> status) const
{
    // The copy lives in the coroutine frame, so the steps after suspension do not read through
    // `this`.
    const PaymentService self = *this;
    QString path = QStringLiteral("/payments/");
    // Without a status the plain list path is requested; "pending" gives
    // "/payments/?status=pending".
    if (status)
        path += QStringLiteral("?status=") + queryValue(*status);
    const Json payload = co_await self.get(path);
    co_return listOf<Payment>(payload, "payments");
}

QCoro::Task<PaymentSummary> PaymentService::getSummary() const
{
    const PaymentService self = *this;
    const Json payload = co_await self.get(QStringLiteral("/payments/summary/"));
    co_return PaymentSummary::fromJson(payload);
}

QCoro::Task<QList<PaymentCategory>> PaymentService::getCategories() const
{
    const PaymentService self = *this;
    const Json payload = co_await self.get(QStringLiteral("/payments/categories/"));
    co_return listOf<PaymentCategory>(payload, "payment categories");
}

QCoro::Task<Payment> PaymentService::createPayment(Json body) const
{
    const PaymentService self = *this;
    const std::optional<Json> payload = co_await self.post(QStringLiteral("/payments/"), std::move(body));
    // post yields no value when the answer has an empty body, and there is then no payment to
    // read.
    if (!payload)
        throw FormatError(QStringLiteral("FormatException: the new payment is missing from the answer"));
    co_return Payment::fromJson(*payload);
}

QCoro::Task<void> PaymentService::deletePayment(QString paymentId) const
{
    const PaymentService self = *this;
    co_await self.del(paymentPath(paymentId));
}

QCoro::Task<Payment> PaymentService::uploadReceipt(QString paymentId, QString filePath) const
{
    const PaymentService self = *this;
    const HttpHeaders shared = co_await headersFor(self.context());
    HttpHeaders headers;
    // Only these two headers are kept from the shared set; every other header is dropped before
    // the multipart send.
    for (const auto &h : shared)
        if (h.first == "Authorization" || h.first == "X-Organization-ID")
            headers.append(h);
    const QUrl url = joinUrl(self.baseUrl, paymentPath(paymentId) + QStringLiteral("receipt/"));
    const HttpResponse r = co_await sendMultipartFile(url, headers, QStringLiteral("receipt"), filePath);
    // Any status other than exactly 200 fails, including other 2xx codes.
    if (r.status != 200)
        throw ApiException(QStringLiteral("Failed to upload receipt"));
    const Json body = parseJson(r.body);
    if (!body.is_object())
        json_read::typeError("receipt answer", "an object", body);
    // The updated payment must sit under "data" as an object; a missing key or a non-object value
    // fails.
    auto it = body.find("data");
    if (it == body.end() || !it->is_object())
        throw FormatError(QStringLiteral("FormatException: the updated payment is missing from the answer"));
    co_return Payment::fromJson(*it);
}
