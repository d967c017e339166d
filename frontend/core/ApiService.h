#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <optional>

#include "core/AuthService.h"
#include "core/Http.h"
#include "core/Json.h"

// The generic JSON client the domain services derive from. It holds the shared REST rules: URL
// joining, headers, the "data" envelope, success statuses per method, error messages and the 401 rule.
// Coroutines copy what they need before their first suspension, so a service may be destroyed while
// its requests are still in flight.
class ApiService
{
public:
    ApiService(QString baseUrl, AuthService authService, std::optional<QString> organizationId = std::nullopt);
    virtual ~ApiService() = default;

    AuthService authService;
    QString baseUrl;
    std::optional<QString> organizationId;

    QCoro::Task<Json> get(QString path) const;
    QCoro::Task<std::optional<Json>> post(QString path, Json body) const;
    QCoro::Task<Json> patch(QString path, Json body) const;
    QCoro::Task<void> del(QString path) const;
    QCoro::Task<QMap<QString, QString>> getHeaders() const;

protected:
    struct Context
    {
        AuthService auth;
        QString baseUrl;
        std::optional<QString> organizationId;
    };
    Context context() const { return {authService, baseUrl, organizationId}; }
    static QCoro::Task<HttpHeaders> headersFor(Context ctx);

    // The payload of a successful answer (its "data" member or the whole object); the answer must be
    // a JSON object.
    static Json payload(const HttpResponse &response);
    // Raises the failure for an unsuccessful answer of GET, POST or PATCH (after the 401 rule).
    [[noreturn]] static void throwAnswerError(const HttpResponse &response);
};
