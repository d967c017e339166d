/*
 * Connects the platform push messaging to the backend's push-token endpoints. initialize asks for
 * permission, fetches the token, registers it and then subscribes to token refreshes and incoming
 * messages, which are only logged. Each registration records the token as current and counts
 * itself in a PushRegistrations object shared through a shared_ptr. dispose marks the service
 * disposed, drops the messaging connections, waits until that count is zero and then sends the
 * DELETE through a copied ApiService. After each co_await, a QPointer guard and m_disposed are
 * checked before anything further is started.
 */
#include "services/PushNotificationService.h"

#include <QCoroSignal>
#include <QPointer>

#include "core/Async.h"
#include "platform/DebugLog.h"
#include "core/Errors.h"
#include "platform/Platform.h"

namespace {
// QVariantMap iterates in key order, so {b: 2, a: 1} is written as "{a: 1, b: 2}".
QString dataText(const QVariantMap &data)
{
    QStringList parts;
    for (auto it = data.constBegin(); it != data.constEnd(); ++it)
        parts << it.key() + QStringLiteral(": ") + it.value().toString();
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
} // namespace

PushNotificationService::PushNotificationService(QString baseUrl, AuthService authService,
                                                 std::optional<QString> organizationId, PushMessaging *messaging)
    : ApiService(std::move(baseUrl), std::move(authService), std::move(organizationId))
    , m_messaging(messaging ? messaging : Platform::pushMessaging())
{
}

void PushNotificationService::_firebaseMessagingBackgroundHandler(const PushMessage &message)
{
    debugLog(QStringLiteral("FCM background message: ") + message.messageId);
}

QCoro::Task<void> PushNotificationService::registerToken(QString token) const
{
    Json body = {{"token", toStd(token)}, {"platform", platform}};
    co_await post(QStringLiteral("/notifications/push-token/"), std::move(body));
}

QCoro::Task<void> PushNotificationService::unregisterToken(QString token) const
{
    // The token goes into the path as it is.
    const QString path = QStringLiteral("/notifications/push-token/%1/").arg(token);
    co_await del(path);
}

QCoro::Task<void> PushNotificationService::initialize()
{
    co_await _initializeFcm();
}

QCoro::Task<void> PushNotificationService::_initializeFcm()
{
    QPointer<PushNotificationService> guard(this);
    try {
        m_messaging->setBackgroundHandler(&PushNotificationService::_firebaseMessagingBackgroundHandler);
        // The service may be destroyed or disposed while this await is suspended, so both are
        // checked right after it.
        const PushAuthorizationStatus status = co_await m_messaging->requestPermission();
        if (!guard || m_disposed)
            co_return;
        // Only authorized and provisional permission continue; any other status logs and stops
        // before a token is fetched.
        if (status != PushAuthorizationStatus::authorized && status != PushAuthorizationStatus::provisional) {
            debugLog(QStringLiteral("FCM: User declined notification permission"));
            co_return;
        }
        const std::optional<QString> token = co_await m_messaging->getToken();
        if (!guard || m_disposed)
            co_return;   // closed meanwhile: nothing may be registered after the close
        // Without a token nothing is registered, but the signal connections below are still made.
        if (token) {
            co_await _register(*token);
            // Only destruction is checked here; a dispose during the POST is caught by the
            // m_disposed check below, before any signal is connected.
            if (!guard)
                co_return;
            debugLog(QStringLiteral("FCM: Registered token for %1").arg(QLatin1String(platform)));
        }
        if (m_disposed)
            co_return;
        // The connections use `this` as context, so dispose's disconnect(this) removes all three.
        // Each refresh runs detached, and its failures are only logged.
        connect(m_messaging, &PushMessaging::tokenRefreshed, this, [this](const QString &fresh) {
            detach(onTokenRefreshed(fresh), QStringLiteral("FCM: token refresh error: "));
        });
        connect(m_messaging, &PushMessaging::foregroundMessage, this, [](const PushMessage &message) {
            debugLog(QStringLiteral("FCM foreground message: ") +
                     (message.hasNotification ? message.notificationTitle : QStringLiteral("null")));
        });
        connect(m_messaging, &PushMessaging::messageOpenedApp, this, [](const PushMessage &message) {
            debugLog(QStringLiteral("FCM: Notification tap opened app: ") + dataText(message.data));
        });
    } catch (const std::exception &e) {
        // Any std::exception from any step, including the registration POST, ends initialization
        // with a log line and is not rethrown.
        debugLog(QStringLiteral("FCM initialization error: ") + errorText(e));
    }
}

QCoro::Task<void> PushNotificationService::_register(QString token)
{
    // Known before the POST is answered: a close meanwhile still unregisters it, after the POST.
    m_token = token;
    // The local shared_ptr keeps the counter alive even if the service is destroyed while the POST
    // is pending.
    const std::shared_ptr<PushRegistrations> registrations = m_registrations;
    ++registrations->inFlight;
    try {
        co_await registerToken(token);
    } catch (...) {
        // The count is decremented on failure as well, so a waiting dispose is not blocked
        // forever; the error is rethrown afterwards.
        registrations->finished();
        throw;
    }
    registrations->finished();
}

QCoro::Task<void> PushNotificationService::onTokenRefreshed(QString token)
{
    co_await _register(token);
    debugLog(QStringLiteral("FCM: Refreshed token registered"));
}

QCoro::Task<void> PushNotificationService::dispose()
{
    m_disposed = true;
    m_messaging->disconnect(this);   // no registration may start after this
    // Without a current token there is nothing to unregister, and in-flight registrations are not
    // waited for.
    if (!m_token)
        co_return;
    const QString token = *m_token;
    const ApiService api = *this;   // the request outlives the service if it must
    const std::shared_ptr<PushRegistrations> registrations = m_registrations;
    m_token.reset();
    // settled fires only when the count drops to zero, so the loop waits while any registration is
    // pending; with none in flight the DELETE goes out at once.
    while (registrations->inFlight > 0)
        co_await qCoro(registrations.get(), &PushRegistrations::settled);
    try {
        const QString path = QStringLiteral("/notifications/push-token/%1/").arg(token);
        co_await api.del(path);
        debugLog(QStringLiteral("FCM: Unregistered token"));
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("FCM: Failed to unregister token: ") + errorText(e));
    }
}
