#include "services/RealtimeNotificationService.h"

#include <QPointer>

#include "core/AppConfig.h"
#include "platform/DebugLog.h"
#include "core/Errors.h"
#include "core/JsonRead.h"
#include "services/RealtimeConnection.h"

RealtimeNotificationService::RealtimeNotificationService(AuthService authService, QObject *parent)
    : RealtimeNotificationService(std::move(authService), realtimeBaseUrl(), parent)
{
}

RealtimeNotificationService::RealtimeNotificationService(AuthService authService, QString realtimeUrl, QObject *parent)
    : QObject(parent), m_authService(std::move(authService))
{
    // A retry reopens only the user still current, and nothing once disposed.
    const RealtimeConnection::Wanted wanted = [this]() -> std::optional<QString> {
        return m_disposed ? std::nullopt : m_userId;
    };
    m_stream = new RealtimeConnection(std::move(realtimeUrl), QStringLiteral("/user_notifications/"), kReconnectDelayMs,
                                      wanted, [this](const Json &message) { _onMessage(message); }, this);
    m_stream->setAuthService(m_authService);  // the location is the signed-in user's own
    QObject::connect(m_stream, &RealtimeConnection::opened, this, [this] { m_connected = true; });
    QObject::connect(m_stream, &RealtimeConnection::openFailed, this, [this] { m_connected = false; });
    QObject::connect(m_stream, &RealtimeConnection::retryDue, this, &RealtimeNotificationService::_startListening);
}

RealtimeNotificationService::~RealtimeNotificationService()
{
    m_disposed = true;
    m_stream->close();
}

void RealtimeNotificationService::setReconnectDelay(int ms)
{
    m_stream->setReconnectDelay(ms);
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
    if (m_connected && m_stream->hasClient())
        co_return;
    // A retry due while the profile is read would reopen the previous user's stream.
    m_stream->cancelRetry();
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
    if (m_userId) {
        _startListening(*m_userId);
    } else {
        m_stream->cancelRetry();
        disconnect();
    }
}

void RealtimeNotificationService::disconnect()
{
    m_connected = false;
    m_stream->close();
}

void RealtimeNotificationService::dispose()
{
    m_disposed = true;
    m_stream->cancelRetry();
    disconnect();
    m_notificationsClosed = true;
    QObject::disconnect(this, &RealtimeNotificationService::notifications, nullptr, nullptr);
}

void RealtimeNotificationService::_startListening(QString userId)
{
    m_connected = false;
    m_stream->open(userId);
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
