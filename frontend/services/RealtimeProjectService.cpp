#include "services/RealtimeProjectService.h"

#include <QNetworkAccessManager>

#include "core/AppConfig.h"
#include "core/DebugLog.h"
#include "core/Errors.h"
#include "core/Http.h"
#include "core/JsonRead.h"
#include "services/RealtimeStream.h"

RealtimeProjectService::RealtimeProjectService(QObject *parent) : RealtimeProjectService(realtimeBaseUrl(), parent) {}

RealtimeProjectService::RealtimeProjectService(QString realtimeUrl, QObject *parent)
    : QObject(parent), m_realtimeUrl(std::move(realtimeUrl))
{
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setTimerType(Qt::PreciseTimer);   // a coarse timer may fire up to 5% early
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, this, &RealtimeProjectService::_onReconnectTimer);
}

RealtimeProjectService::~RealtimeProjectService()
{
    m_disposed = true;
    _closeClient();
}

bool RealtimeProjectService::isStreaming() const
{
    return m_subscription && m_subscription->isStreaming();
}

void RealtimeProjectService::connect(QString projectId)
{
    if (m_projectId == projectId && m_client)
        return;
    disconnect();
    m_projectId = projectId;
    m_disposed = false;
    _startListening(projectId);
}

void RealtimeProjectService::disconnect()
{
    _closeClient();
    m_projectId.reset();
}

void RealtimeProjectService::dispose()
{
    m_disposed = true;
    m_reconnectTimer.stop();
    disconnect();
    m_eventsClosed = true;
    QObject::disconnect(this, &RealtimeProjectService::events, nullptr, nullptr);
}

void RealtimeProjectService::_closeClient()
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

void RealtimeProjectService::_startListening(QString projectId)
{
    // A new attempt supersedes a pending retry and the client of the previous attempt.
    m_reconnectTimer.stop();
    _closeClient();
    m_client = new QNetworkAccessManager(this);
    const QUrl url = realtime::locationUrl(m_realtimeUrl, QStringLiteral("/project_events/") + pathSegment(projectId),
                                           QString::fromLatin1(realtime::kLastChildQuery));
    SseSubscription *subscription =
        realtime::_startSSE(url, m_client, [this](const Json &message) { _onMessage(message); });
    m_subscription = subscription;
    QObject::connect(subscription, &SseSubscription::openFailed, this, &RealtimeProjectService::_scheduleReconnect);
    QObject::connect(subscription, &SseSubscription::streamError, this, &RealtimeProjectService::_scheduleReconnect);
    QObject::connect(subscription, &SseSubscription::streamEnded, this, &RealtimeProjectService::_scheduleReconnect);
}

void RealtimeProjectService::_onMessage(const Json &message)
{
    if (m_disposed)
        return;
    try {
        const auto data = message.find("data");
        if (data == message.end() || data->is_null())
            return;
        const std::optional<QString> path = json_read::optString(message, "path");
        // The first snapshot (path "/") is never published, so older events are not replayed.
        if (!data->is_object() || path == QStringLiteral("/"))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, event = *data] {
                if (!m_eventsClosed)
                    emit events(event);
            },
            Qt::QueuedConnection);
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("RTDB project event parse error: ") + errorText(e));
    }
}

void RealtimeProjectService::_scheduleReconnect()
{
    if (m_disposed || !m_projectId)
        return;
    m_reconnectTarget = *m_projectId;
    m_reconnectTimer.start(m_reconnectDelayMs);
}

void RealtimeProjectService::_onReconnectTimer()
{
    if (m_disposed || m_projectId != m_reconnectTarget)
        return;
    _startListening(m_reconnectTarget);
}
