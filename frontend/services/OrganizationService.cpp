/*
 * Organization and member calls that build their own requests with sendHttp and sendMultipartFile
 * instead of the ApiService helpers, using an AuthService and a base URL held by value.
 * _getHeaders supplies the bearer token and, for member calls, the organization header. Each
 * method checks one exact success status, and any other status fails with an ApiException made of
 * a fixed prefix plus the raw answer. Successful answers must wrap the record or list in "data",
 * which dataOf checks; inviteMember alone reads error details from a 400 answer.
 */
#include "services/OrganizationService.h"

#include "core/Errors.h"

namespace {
// The "data" member, which must be there with the expected type; otherwise the operation fails
// with its prefix and the body.
Json dataOf(const HttpResponse &response, const QString &prefix, bool wantArray)
{
    // Every failure here gives the same message, prefix plus raw text: text that is not JSON, a
    // body that is not an object, or a "data" member that is missing or of the wrong kind.
    // Example: a list call answered {"data": {}} fails because wantArray asks for an array.
    const QString text = response.text();
    Json body;
    try {
        body = parseJson(text.toUtf8());
    } catch (const FormatError &) {
        throw ApiException(prefix + text);
    }
    if (!body.is_object())
        throw ApiException(prefix + text);
    auto it = body.find("data");
    if (it == body.end() || (wantArray ? !it->is_array() : !it->is_object()))
        throw ApiException(prefix + text);
    return *it;
}

template<typename T>
QList<T> listOf(const Json &array)
{
    QList<T> out;
    out.reserve(qsizetype(array.size()));
    for (const Json &e : array)
        out.append(T::fromJson(e));
    return out;
}

QString orgPath(const QString &orgId)
{
    return QStringLiteral("/organizations/%1/").arg(pathSegment(orgId));
}
} // namespace

// Builds its AuthService from the same base URL.
OrganizationService::OrganizationService(QString baseUrl) : OrganizationService(baseUrl, AuthService(baseUrl)) {}

OrganizationService::OrganizationService(QString baseUrl, AuthService authService)
    : authService(std::move(authService)), baseUrl(std::move(baseUrl))
{
}

QCoro::Task<HttpHeaders> OrganizationService::_getHeaders(std::optional<QString> orgId) const
{
    const auto token = co_await authService.getToken();
    // A missing or empty token fails before anything is sent.
    if (!token || token->isEmpty())
        throw ApiException(QStringLiteral("Not authenticated"));
    HttpHeaders headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                           {QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8()}};
    // An empty organization id is treated like none, so no X-Organization-ID header is added.
    if (orgId && !orgId->isEmpty())
        headers.append({QByteArrayLiteral("X-Organization-ID"), orgId->toUtf8()});
    co_return headers;
}

QCoro::Task<QList<Organization>> OrganizationService::getOrganizations() const
{
    // The copy lives in the coroutine frame, so baseUrl and authService stay valid across the
    // awaits even if the object this was called on goes away.
    const OrganizationService self = *this;
    // Sent without X-Organization-ID.
    const HttpHeaders headers = co_await self._getHeaders();
    const HttpResponse r = co_await sendHttp("GET", joinUrl(self.baseUrl, QStringLiteral("/organizations/")), headers);
    const QString prefix = QStringLiteral("Failed to load organizations: ");
    // The status is checked before dataOf, so a non-200 answer is reported with its raw text even
    // when it is valid JSON.
    if (r.status != 200)
        throw ApiException(prefix + r.text());
    co_return listOf<Organization>(dataOf(r, prefix, true));
}

QCoro::Task<Organization> OrganizationService::createOrganization(QString name) const
{
    const OrganizationService self = *this;
    const HttpHeaders headers = co_await self._getHeaders();
    const QByteArray body = dumpJson(Json{{"name", toStd(name)}});
    const HttpResponse r =
        co_await sendHttp("POST", joinUrl(self.baseUrl, QStringLiteral("/organizations/")), headers, body);
    const QString prefix = QStringLiteral("Failed to create organization: ");
    // Creation succeeds only on 201; a 200 is treated as a failure.
    if (r.status != 201)
        throw ApiException(prefix + r.text());
    co_return Organization::fromJson(dataOf(r, prefix, false));
}

QCoro::Task<Organization> OrganizationService::updateOrganization(QString orgId, QString name) const
{
    const OrganizationService self = *this;
    const HttpHeaders headers = co_await self._getHeaders();
    const QByteArray body = dumpJson(Json{{"name", toStd(name)}});
    const HttpResponse r = co_await sendHttp("PATCH", joinUrl(self.baseUrl, orgPath(orgId)), headers, body);
    const QString prefix = QStringLiteral("Failed to update organization: ");
    if (r.status != 200)
        throw ApiException(prefix + r.text());
    co_return Organization::fromJson(dataOf(r, prefix, false));
}

QCoro::Task<Organization> OrganizationService::uploadOrgAvatar(QString orgId, QString filePath) const
{
    const OrganizationService self = *this;
    // Without a session there is nothing to upload for: fail before sending, like every other call.
    const auto token = co_await self.authService.getToken();
    if (!token || token->isEmpty())
        throw ApiException(QStringLiteral("Not authenticated"));
    // Only Authorization is sent, with no JSON Content-Type and no organization header; the
    // multipart part is named "avatar".
    const HttpHeaders headers = {{QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8()}};
    const QUrl url = joinUrl(self.baseUrl, orgPath(orgId) + QStringLiteral("avatar/"));
    const HttpResponse r = co_await sendMultipartFile(url, headers, QStringLiteral("avatar"), filePath);
    const QString prefix = QStringLiteral("Failed to upload org avatar: ");
    if (r.status != 200)
        throw ApiException(prefix + r.text());
    co_return Organization::fromJson(dataOf(r, prefix, false));
}

QCoro::Task<QList<OrganizationMember>> OrganizationService::getMembers(QString orgId) const
{
    const OrganizationService self = *this;
    const HttpHeaders headers = co_await self._getHeaders(orgId);
    const HttpResponse r =
        co_await sendHttp("GET", joinUrl(self.baseUrl, orgPath(orgId) + QStringLiteral("members/")), headers);
    const QString prefix = QStringLiteral("Failed to load members: ");
    if (r.status != 200)
        throw ApiException(prefix + r.text());
    co_return listOf<OrganizationMember>(dataOf(r, prefix, true));
}

QCoro::Task<Json> OrganizationService::inviteMember(QString orgId, QString email, QString role) const
{
    const OrganizationService self = *this;
    const HttpHeaders headers = co_await self._getHeaders(orgId);
    const QByteArray body = dumpJson(Json{{"email", toStd(email)}, {"role", toStd(role)}});
    const HttpResponse r =
        co_await sendHttp("POST", joinUrl(self.baseUrl, orgPath(orgId) + QStringLiteral("members/")), headers, body);
    // A 201 without a "data" object still succeeds and returns an empty JSON object; a 201 whose
    // text is not JSON ends in the parse error.
    if (r.status == 201) {
        const Json parsed = parseJson(r.text().toUtf8());
        if (parsed.is_object()) {
            auto it = parsed.find("data");
            if (it != parsed.end() && it->is_object())
                co_return *it;
        }
        co_return Json::object();
    }
    if (r.status == 400) {
        const Json error = parseJson(r.text().toUtf8());   // not JSON: the decoding error
        if (error.is_object()) {
            // "error" is preferred over "detail", and null values are skipped; an object with
            // neither gives "Bad request".
            for (const char *key : {"error", "detail"}) {
                auto it = error.find(key);
                if (it != error.end() && !it->is_null())
                    throw ApiException(jsonToText(*it));
            }
        }
        throw ApiException(QStringLiteral("Bad request"));
    }
    // Any other status, including 200, fails with the raw answer text.
    throw ApiException(QStringLiteral("Failed to invite member: ") + r.text());
}

QCoro::Task<void> OrganizationService::removeMember(QString orgId, QString memberId) const
{
    const OrganizationService self = *this;
    const HttpHeaders headers = co_await self._getHeaders(orgId);
    const QString path = orgPath(orgId) + QStringLiteral("members/%1/").arg(pathSegment(memberId));
    const HttpResponse r = co_await sendHttp("DELETE", joinUrl(self.baseUrl, path), headers);
    // Only 204 counts as removed; the body of a successful answer is never read.
    if (r.status != 204)
        throw ApiException(QStringLiteral("Failed to remove member: ") + r.text());
}
