#include "services/RealtimeNotificationService.h"

#include <QNetworkAccessManager>

#include "core/AppConfig.h"
#include "core/DebugLog.h"
#include "core/Errors.h"
#include "core/Http.h"
#include "core/JsonRead.h"
#include "services/RealtimeStream.h"

RealtimeNotificationService::RealtimeNotificationService(AuthService authService, QObject *parent)
    : RealtimeNotificationService(std::move(authService), realtimeBaseUrl(), parent)
{
}

RealtimeNotificationService::RealtimeNotificationService(AuthService authService, QString realtimeUrl, QObject *parent)
    : QObject(parent), m_authService(std::move(authService)), m_realtimeUrl(std::move(realtimeUrl))
{
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setTimerType(Qt::PreciseTimer);   // a coarse timer may fire up to 5% early
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, this, &RealtimeNotificationService::_onReconnectTimer);
}

RealtimeNotificationService::~RealtimeNotificationService()
{
    m_disposed = true;
    _closeClient();
}

namespace {
// The profile's "id" as text: a string as itself, an integer as its decimal text.
std::optional<QString> profileUserId(const Profile &profile)
{
    try {
        return json_read::optId(profile, "id");
    } catch (const FormatError &) {
        return std::nullopt;
    }
}
} // namespace

QCoro::Task<void> RealtimeNotificationService::connect()
{
    if (m_connected && m_client)
        co_return;
    disconnect();
    m_disposed = false;
    QPointer guard(this);
    const AuthService auth = m_authService;
    const std::optional<Profile> profile = co_await auth.getProfileSafe();
    if (!guard || m_disposed)
        co_return;   // disposed while the profile was read: nothing may open after that
    // Without a user there is nothing to watch, and a pending retry for an earlier one must not
    // reopen it.
    m_userId = profile ? profileUserId(*profile) : std::nullopt;
    if (m_userId)
        _startListening(*m_userId);
}

void RealtimeNotificationService::disconnect()
{
    m_connected = false;
    _closeClient();
}

void RealtimeNotificationService::dispose()
{
    m_disposed = true;
    m_reconnectTimer.stop();
    disconnect();
    m_notificationsClosed = true;
    QObject::disconnect(this, &RealtimeNotificationService::notifications, nullptr, nullptr);
}

void RealtimeNotificationService::_closeClient()
{
    if (m_subscription) {
        m_subscription->cancel();
        m_subscription->deleteLater();
    }
    m_subscription = nullptr;
    if (m_client)
        m_client->deleteLater();   // also ends whatever it still owns
    m_client = nullptr;
}

void RealtimeNotificationService::_startListening(QString userId)
{
    // A new attempt supersedes a pending retry and the client of the previous attempt.
    m_reconnectTimer.stop();
    _closeClient();
    m_connected = false;
    m_client = new QNetworkAccessManager(this);
    const QUrl url = realtime::locationUrl(m_realtimeUrl, QStringLiteral("/user_notifications/") + pathSegment(userId),
                                           QString::fromLatin1(realtime::kLastChildQuery));
    SseSubscription *subscription =
        realtime::_startSSE(url, m_client, [this](const Json &message) { _onMessage(message); });
    m_subscription = subscription;
    QObject::connect(subscription, &SseSubscription::opened, this, [this] { m_connected = true; });
    QObject::connect(subscription, &SseSubscription::openFailed, this, [this] {
        m_connected = false;
        _scheduleReconnect();
    });
    QObject::connect(subscription, &SseSubscription::streamError, this, &RealtimeNotificationService::_scheduleReconnect);
    QObject::connect(subscription, &SseSubscription::streamEnded, this, &RealtimeNotificationService::_scheduleReconnect);
}

void RealtimeNotificationService::_onMessage(const Json &message)
{
    if (m_disposed)
        return;
    const auto data = message.find("data");
    if (data == message.end() || data->is_null() || !data->is_object())
        return;
    const auto path = message.find("path");
    if (path != message.end() && path->is_string() && path->get_ref<const std::string &>() == "/")
        return;   // the first snapshot: notifications from before connecting are not published
    try {
        const std::optional<QString> event = json_read::optString(*data, "event");
        if (event != QStringLiteral("notification_created"))
            return;
        const Json &node = json_read::object(*data, "data");
        const Json *wrapped = json_read::member(node, "notification");
        const AppNotification notification = AppNotification::fromJson(wrapped ? *wrapped : node);
        QMetaObject::invokeMethod(
            this,
            [this, notification] {
                if (!m_notificationsClosed)
                    emit notifications(notification);
            },
            Qt::QueuedConnection);
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("RTDB notification parse error: ") + errorText(e));
    }
}

void RealtimeNotificationService::_scheduleReconnect()
{
    if (m_disposed || !m_userId)
        return;
    m_reconnectTarget = *m_userId;
    m_reconnectTimer.start(m_reconnectDelayMs);
}

void RealtimeNotificationService::_onReconnectTimer()
{
    if (m_disposed || m_userId != m_reconnectTarget)
        return;
    _startListening(m_reconnectTarget);
}
