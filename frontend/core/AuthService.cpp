/*
 * Calls the authentication endpoints directly through sendHttp, without ApiService's rules, and
 * keeps the session token as a secret in the platform preference store. Sign-in takes two steps:
 * requestOtp asks for a code, and verifyOtp stores the returned access_token. The profile, avatar
 * and logout calls take the stored token for their headers, and getProfile clears it on a 401.
 * Methods that suspend first copy the service or its base URL.
 */
#include "core/AuthService.h"

#include "core/Errors.h"
#include "platform/Platform.h"

namespace {
const QByteArray kJson = QByteArrayLiteral("application/json");

HttpHeaders jsonOnly()
{
    return {{QByteArrayLiteral("Content-Type"), kJson}};
}

// The "data" member of an object answer, or none when the answer has no such object.
std::optional<Json> dataMember(const HttpResponse &response)
{
    // Unlike ApiService::payload, a missing "data" gives none instead of the whole body, and a
    // null member comes back as a null value.
    Json body = parseJson(response.text().toUtf8());
    if (!body.is_object())
        return std::nullopt;
    auto it = body.find("data");
    if (it == body.end())
        return std::nullopt;
    return *it;
}
} // namespace

AuthService::AuthService(QString baseUrl) : baseUrl(std::move(baseUrl)) {}

QCoro::Task<std::optional<QString>> AuthService::getToken() const
{
    co_return co_await Platform::preferences()->readSecret(QString::fromLatin1(tokenKey));
}

QCoro::Task<void> AuthService::saveToken(QString token) const
{
    co_await Platform::preferences()->writeSecret(QString::fromLatin1(tokenKey), token);
}

QCoro::Task<void> AuthService::clearToken() const
{
    co_await Platform::preferences()->removeSecret(QString::fromLatin1(tokenKey));
}

QCoro::Task<bool> AuthService::isLoggedIn() const
{
    const auto token = co_await getToken();
    // An empty stored token counts as logged out.
    co_return token && !token->isEmpty();
}

QCoro::Task<HttpHeaders> AuthService::_authHeaders() const
{
    HttpHeaders headers = jsonOnly();
    // With no stored token, only the content-type header is sent.
    if (const auto token = co_await getToken())
        headers.append({QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8()});
    co_return headers;
}

QCoro::Task<void> AuthService::requestOtp(QString email) const
{
    const QString base = baseUrl;
    Json body = {{"email", toStd(email)}};
    const HttpResponse response =
        co_await sendHttp("POST", joinUrl(base, QStringLiteral("/auth/request-otp/")), jsonOnly(), dumpJson(body));
    if (response.status == 200)
        co_return;
    // The server's "error" text replaces this message only when the body is a JSON object with a
    // non-null error.
    QString message = QStringLiteral("Failed to send OTP");
    try {
        const Json error = parseJson(response.text().toUtf8());
        if (error.is_object()) {
            auto it = error.find("error");
            if (it != error.end() && !it->is_null())
                message = jsonToText(*it);
        }
    } catch (const FormatError &) {
        // Not JSON: keep the generic message.
    }
    throw ApiException(message);
}

QCoro::Task<void> AuthService::verifyOtp(QString email, QString otp) const
{
    const AuthService self = *this;
    Json body = {{"email", toStd(email)}, {"otp", toStd(otp)}};
    const HttpResponse response = co_await sendHttp(
        "POST", joinUrl(self.baseUrl, QStringLiteral("/auth/verify-otp/")), jsonOnly(), dumpJson(body));
    if (response.status != 200)
        throw ApiException(QStringLiteral("Invalid OTP: ") + response.text());
    const std::optional<Json> data = dataMember(response);
    if (!data || !data->is_object())
        throw FormatError(QStringLiteral("FormatException: the answer has no \"data\" object"));
    auto it = data->find("access_token");
    // An answer without a token is accepted and leaves the stored token unchanged.
    if (it == data->end() || it->is_null())
        co_return;
    if (!it->is_string())
        throw FormatError(QStringLiteral("FormatException: \"access_token\" should be a string"));
    co_await self.saveToken(toQString(it->get<std::string>()));
}

QCoro::Task<std::optional<Profile>> AuthService::getProfile() const
{
    const AuthService self = *this;
    const auto token = co_await self.getToken();
    // Only an absent token skips the request; an empty one is still sent.
    if (!token)
        co_return std::nullopt;
    const HttpHeaders headers = co_await self._authHeaders();
    const HttpResponse response = co_await sendHttp("GET", joinUrl(self.baseUrl, QStringLiteral("/auth/me/")), headers);
    // A 401 clears the token and returns no profile instead of throwing. Other failure statuses
    // also give none, while a malformed success answer throws.
    if (response.status == 401) {
        co_await self.clearToken();
        co_return std::nullopt;
    }
    if (response.status != 200)
        co_return std::nullopt;
    const std::optional<Json> data = dataMember(response);
    if (!data || !data->is_object())
        throw FormatError(QStringLiteral("FormatException: the profile answer has no \"data\" object"));
    co_return *data;
}

QCoro::Task<std::optional<Profile>> AuthService::getProfileSafe() const
{
    try {
        // Turns every failure, including the FormatError thrown by getProfile, into none.
        co_return co_await getProfile();
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<Profile>> AuthService::profileForToken(QString token) const
{
    // Checks a token that is not stored: the token is neither read nor saved, and a 401 leaves the
    // stored token alone.
    const QString base = baseUrl;
    HttpHeaders headers = jsonOnly();
    headers.append({QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8()});
    const HttpResponse response = co_await sendHttp("GET", joinUrl(base, QStringLiteral("/auth/me/")), headers);
    if (response.status != 200)
        co_return std::nullopt;
    const std::optional<Json> data = dataMember(response);
    if (!data || !data->is_object())
        co_return std::nullopt;
    co_return *data;
}

QCoro::Task<Json> AuthService::updateProfile(QString name) const
{
    const AuthService self = *this;
    const HttpHeaders headers = co_await self._authHeaders();
    Json body = {{"name", toStd(name)}};
    const HttpResponse response =
        co_await sendHttp("PATCH", joinUrl(self.baseUrl, QStringLiteral("/auth/me/")), headers, dumpJson(body));
    if (response.status != 200)
        throw ApiException(QStringLiteral("Failed to update profile"));
    // A successful answer without data yields a null Json rather than an error.
    co_return dataMember(response).value_or(Json());
}

QCoro::Task<Json> AuthService::uploadAvatar(QString filePath) const
{
    const AuthService self = *this;
    const auto token = co_await self.getToken();
    if (!token)
        throw ApiException(QStringLiteral("Not authenticated"));
    // The avatar calls build their own header instead of using _authHeaders, and fail before
    // sending when no token is stored.
    const HttpHeaders headers = {{QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8()}};
    const HttpResponse response = co_await sendMultipartFile(
        joinUrl(self.baseUrl, QStringLiteral("/auth/me/avatar/")), headers, QStringLiteral("avatar"), filePath);
    if (response.status != 200)
        throw ApiException(QStringLiteral("Failed to upload avatar"));
    co_return dataMember(response).value_or(Json());
}

QCoro::Task<void> AuthService::removeAvatar() const
{
    const AuthService self = *this;
    const auto token = co_await self.getToken();
    if (!token)
        throw ApiException(QStringLiteral("Not authenticated"));
    const HttpHeaders headers = {{QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8()}};
    const HttpResponse response =
        co_await sendHttp("DELETE", joinUrl(self.baseUrl, QStringLiteral("/auth/me/avatar/")), headers);
    // Only 204 counts as success here.
    if (response.status != 204)
        throw ApiException(QStringLiteral("Failed to remove avatar"));
}

QCoro::Task<void> AuthService::logout() const
{
    const AuthService self = *this;
    // Both building the headers and sending sit inside the try, and the status is ignored, so
    // clearToken is reached however the server call ends.
    try {
        const HttpHeaders headers = co_await self._authHeaders();
        co_await sendHttp("POST", joinUrl(self.baseUrl, QStringLiteral("/auth/logout/")), headers);
    } catch (...) {
        // Signing out locally must not depend on the server.
    }
    co_await self.clearToken();
}
