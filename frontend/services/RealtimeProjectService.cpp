/*
 * Watches "/project_events/<id>" in the realtime database for one project at a time through a
 * RealtimeConnection. connect() opens the stream for a project id, and retryDue from the
 * connection calls _startListening to reopen it. Messages whose data is an object, other than the
 * first snapshot, are queued and re-emitted as events. dispose stops retries and cuts every
 * listener of events.
 */
#include "services/RealtimeProjectService.h"

#include "core/AppConfig.h"
#include "platform/DebugLog.h"
#include "core/Errors.h"
#include "core/JsonRead.h"
#include "services/RealtimeConnection.h"

RealtimeProjectService::RealtimeProjectService(QObject *parent) : RealtimeProjectService(realtimeBaseUrl(), parent) {}

RealtimeProjectService::RealtimeProjectService(QString realtimeUrl, QObject *parent)
    : QObject(parent)
{
    // A retry reopens only the project still set, and nothing once disposed.
    const RealtimeConnection::Wanted wanted = [this]() -> std::optional<QString> {
        // After disconnect() the id is empty, so a retry that comes due afterwards reopens
        // nothing.
        return m_disposed ? std::nullopt : m_projectId;
    };
    m_stream = new RealtimeConnection(std::move(realtimeUrl), QStringLiteral("/project_events/"), kReconnectDelayMs,
                                      wanted, [this](const Json &message) { _onMessage(message); }, this);
    QObject::connect(m_stream, &RealtimeConnection::retryDue, this, &RealtimeProjectService::_startListening);
}

RealtimeProjectService::~RealtimeProjectService()
{
    m_disposed = true;
    m_stream->close();
}

void RealtimeProjectService::setReconnectDelay(int ms)
{
    m_stream->setReconnectDelay(ms);
}

bool RealtimeProjectService::isStreaming() const
{
    return m_stream->isStreaming();
}

void RealtimeProjectService::connect(QString projectId)
{
    // Asking again for the same project while a client exists changes nothing; a different project
    // closes the current stream first.
    if (m_projectId == projectId && m_stream->hasClient())
        return;
    disconnect();
    m_projectId = projectId;
    m_disposed = false;
    _startListening(projectId);
}

void RealtimeProjectService::disconnect()
{
    m_stream->close();
    // The pending retry timer is not stopped here, but with the id cleared its expiry emits no
    // retryDue.
    m_projectId.reset();
}

void RealtimeProjectService::dispose()
{
    m_disposed = true;
    m_stream->cancelRetry();
    disconnect();
    m_eventsClosed = true;
    // Removes every receiver of events, whatever object it belongs to.
    QObject::disconnect(this, &RealtimeProjectService::events, nullptr, nullptr);
}

void RealtimeProjectService::_startListening(QString projectId)
{
    m_stream->open(projectId);
}

void RealtimeProjectService::_onMessage(const Json &message)
{
    if (m_disposed)
        return;
    try {
        const auto data = message.find("data");
        if (data == message.end() || data->is_null())
            return;
        // A "path" that is not a string makes optString fail; the handler below logs that and
        // drops the message.
        const std::optional<QString> path = json_read::optString(message, "path");
        // The first snapshot (path "/") is never published, so older events are not replayed.
        if (!data->is_object() || path == QStringLiteral("/"))
            return;
        // Queued, so events is emitted from the event loop after this handler returns.
        // m_eventsClosed is checked at delivery, so a dispose in between suppresses the event.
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
