#pragma once

#include <QCoroTask>
#include <QObject>
#include <memory>
#include <optional>

#include "core/ApiService.h"

class PushMessaging;
struct PushMessage;

// Registrations of the push token still in flight. Shared with the unregistering request, which
// may outlive the service and must not overtake them.
class PushRegistrations : public QObject
{
    Q_OBJECT
public:
    int inFlight = 0;
    void finished()
    {
        if (--inFlight == 0)
            Q_EMIT settled();
    }
Q_SIGNALS:
    void settled();
};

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
    // Unregisters the current token, once every registration in flight has been answered, so the
    // DELETE reaches the backend after the POST. The request outlives the service if it must.
    QCoro::Task<void> dispose();

    std::optional<QString> currentToken() const { return m_token; }

    static void _firebaseMessagingBackgroundHandler(const PushMessage &message);

private:
    QCoro::Task<void> _initializeFcm();
    QCoro::Task<void> onTokenRefreshed(QString token);
    // Records `token` as current and posts it, counted as in flight until answered.
    QCoro::Task<void> _register(QString token);

    PushMessaging *m_messaging;
    std::shared_ptr<PushRegistrations> m_registrations = std::make_shared<PushRegistrations>();
    std::optional<QString> m_token;
    bool m_disposed = false;
};
