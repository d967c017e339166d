#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "core/Http.h"
#include "core/Json.h"

// A profile record: the "data" object of "/auth/me/", kept as received.
using Profile = Json;

// Keeps the session token and speaks the sign-in and profile endpoints. A cheap value: it holds
// only the base URL, and every operation reads the token from the preference store.
class AuthService
{
public:
    static constexpr auto tokenKey = "auth_token";

    explicit AuthService(QString baseUrl);

    QString baseUrl;

    QCoro::Task<std::optional<QString>> getToken() const;
    QCoro::Task<void> saveToken(QString token) const;
    QCoro::Task<void> clearToken() const;
    QCoro::Task<bool> isLoggedIn() const;

    QCoro::Task<void> requestOtp(QString email) const;
    QCoro::Task<void> verifyOtp(QString email, QString otp) const;
    QCoro::Task<std::optional<Profile>> getProfile() const;
    QCoro::Task<std::optional<Profile>> getProfileSafe() const;
    QCoro::Task<Json> updateProfile(QString name) const;
    QCoro::Task<Json> uploadAvatar(QString filePath) const;
    QCoro::Task<void> removeAvatar() const;
    QCoro::Task<void> logout() const;

    // Asks the backend whether `token` names a live session (GET "/auth/me/" with that token),
    // without storing it. Throws on a network failure.
    QCoro::Task<std::optional<Profile>> profileForToken(QString token) const;

private:
    QCoro::Task<HttpHeaders> _authHeaders() const;
};
