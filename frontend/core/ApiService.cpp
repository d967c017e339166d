/*
 * Implements the shared REST verbs. Each verb copies the service state into a Context, builds
 * headers from the stored token and the optional organisation, and sends the request. It then
 * applies the 401 rule, checks that verb's success statuses and unwraps the JSON payload. Failures
 * surface as UnauthorizedException, ApiException or FormatError.
 */
#include "core/ApiService.h"

#include "core/Errors.h"

ApiService::ApiService(QString baseUrl, AuthService authService, std::optional<QString> organizationId)
    : authService(std::move(authService)), baseUrl(std::move(baseUrl)), organizationId(std::move(organizationId))
{
}

QCoro::Task<HttpHeaders> ApiService::headersFor(Context ctx)
{
    // A missing token and an empty token are treated the same: no request is sent without
    // credentials.
    const auto token = co_await ctx.auth.getToken();
    if (!token || token->isEmpty())
        throw UnauthorizedException();
    HttpHeaders headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                           {QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8()}};
    // An empty organisation id is left out, exactly as if none were set.
    if (ctx.organizationId && !ctx.organizationId->isEmpty())
        headers.append({QByteArrayLiteral("X-Organization-ID"), ctx.organizationId->toUtf8()});
    co_return headers;
}

QCoro::Task<QMap<QString, QString>> ApiService::getHeaders() const
{
    // Returns the same headers as the verbs use, with names decoded as Latin-1 and values as
    // UTF-8.
    const HttpHeaders headers = co_await headersFor(context());
    QMap<QString, QString> out;
    for (const auto &[name, value] : headers)
        out.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    co_return out;
}

Json ApiService::payload(const HttpResponse &response)
{
    Json body = parseJson(response.text().toUtf8());
    if (!body.is_object())
        throw FormatError(QStringLiteral("FormatException: expected a JSON object but the answer is %1")
                              .arg(QString::fromUtf8(body.type_name())));
    // An object without "data", or with "data": null, yields the whole object. Otherwise only the
    // member's value is returned, and it may be any JSON type.
    auto it = body.find("data");
    if (it == body.end() || it->is_null())
        return body;
    return std::move(*it);
}

void ApiService::throwAnswerError(const HttpResponse &response)
{
    const QString text = response.text();
    const Json body = parseJson(text.toUtf8());
    if (body.is_object()) {
        // "error" is checked before "detail", and the first non-null one becomes the message. Any
        // other JSON answer reports the raw body text.
        for (const char *key : {"error", "detail"}) {
            auto it = body.find(key);
            if (it != body.end() && !it->is_null())
                throw ApiException(jsonToText(*it));
        }
    }
    throw ApiException(text);
}

namespace {
QCoro::Task<HttpResponse> sendWithRules(QByteArray method, QByteArray body, AuthService auth, QUrl url,
                                        HttpHeaders headers)
{
    const HttpResponse response = co_await sendHttp(method, url, headers, body);
    // Every verb goes through here, so a 401 always clears the stored token and throws before any
    // status check reads the body.
    if (response.status == 401) {
        co_await auth.clearToken();
        throw UnauthorizedException();
    }
    co_return response;
}
} // namespace

QCoro::Task<Json> ApiService::get(QString path) const
{
    // The Context copied before the first co_await is what every later step reads, so the service
    // object is not touched after suspending.
    const Context ctx = context();
    const HttpHeaders headers = co_await headersFor(ctx);
    const HttpResponse response =
        co_await sendWithRules("GET", QByteArray(), ctx.auth, joinUrl(ctx.baseUrl, path), headers);
    if (response.status != 200)
        throwAnswerError(response);
    co_return payload(response);
}

QCoro::Task<std::optional<Json>> ApiService::post(QString path, Json body) const
{
    const Context ctx = context();
    const HttpHeaders headers = co_await headersFor(ctx);
    const HttpResponse response =
        co_await sendWithRules("POST", dumpJson(body), ctx.auth, joinUrl(ctx.baseUrl, path), headers);
    // POST also accepts 201. An empty body gives nullopt instead of a parse attempt, for example a
    // 201 with no content.
    if (response.status != 200 && response.status != 201)
        throwAnswerError(response);
    if (response.body.isEmpty())
        co_return std::nullopt;
    co_return payload(response);
}

QCoro::Task<Json> ApiService::patch(QString path, Json body) const
{
    const Context ctx = context();
    const HttpHeaders headers = co_await headersFor(ctx);
    const HttpResponse response =
        co_await sendWithRules("PATCH", dumpJson(body), ctx.auth, joinUrl(ctx.baseUrl, path), headers);
    if (response.status != 200)
        throwAnswerError(response);
    co_return payload(response);
}

QCoro::Task<void> ApiService::del(QString path) const
{
    const Context ctx = context();
    const HttpHeaders headers = co_await headersFor(ctx);
    const HttpResponse response =
        co_await sendWithRules("DELETE", QByteArray(), ctx.auth, joinUrl(ctx.baseUrl, path), headers);
    // DELETE accepts 200 or 204 and never parses the body. On failure its message carries the
    // status and the raw text instead of the error member.
    if (response.status != 200 && response.status != 204)
        throw ApiException(QStringLiteral("Delete failed (%1): %2").arg(response.status).arg(response.text()));
}
