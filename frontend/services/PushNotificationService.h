#pragma once

#include <QCoroTask>
#include <QObject>
#include <optional>

#include "core/ApiService.h"

class PushMessaging;
struct PushMessage;

// Registers this installation's push token with the backend, follows token refreshes and logs
// incoming push messages. The shell owns the one instance.
class PushNotificationService : public QObject, public ApiService
{
    Q_OBJECT
public:
    static constexpr auto platform = "macos";

    PushNotificationService(QString baseUrl, AuthService authService, std::optional<QString> organizationId = std::nullopt,
                            PushMessaging *messaging = nullptr);

    QCoro::Task<void> initialize();
    QCoro::Task<void> registerToken(QString token) const;
    QCoro::Task<void> unregisterToken(QString token) const;
    QCoro::Task<void> dispose();

    std::optional<QString> currentToken() const { return m_token; }

    static void _firebaseMessagingBackgroundHandler(const PushMessage &message);

private:
    QCoro::Task<void> _initializeFcm();
    QCoro::Task<void> onTokenRefreshed(QString token);

    PushMessaging *m_messaging;
    std::optional<QString> m_token;
};
