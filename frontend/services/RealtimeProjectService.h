#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "core/Json.h"

class RealtimeConnection;

// Publishes the events the backend writes for one project ({"event": name, "data": {...}}) so that
// open issue screens refresh without polling. Reopens its stream 3 seconds after any failure for
// as long as the project stays set and the service is not disposed.
class RealtimeProjectService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kReconnectDelayMs = 3000;

    // Reads the configured realtime database base URL.
    explicit RealtimeProjectService(QObject *parent = nullptr);
    RealtimeProjectService(QString realtimeUrl, QObject *parent = nullptr);
    ~RealtimeProjectService() override;

    // Opens the project's stream unless it is already open (or opening) for that project.
    void connect(QString projectId);
    // Closes the stream and forgets the project, so a pending reconnect does nothing.
    void disconnect();
    // Disconnects for good and ends every listener of `events`.
    void dispose();

    std::optional<QString> projectId() const { return m_projectId; }
    // True while the stream is open and being read.
    bool isStreaming() const;
    bool isDisposed() const { return m_disposed; }
    // For tests that cannot wait the real delay; the default is kReconnectDelayMs.
    void setReconnectDelay(int ms);
    // The stream's handler: one message {"path": ..., "data": ...} as the framer delivers it.
    void _onMessage(const Json &message);

signals:
    // One project event (or, for a patch, the changed members). Emitted from the event loop, never
    // inside the stream handler's own call.
    void events(const Json &event);

private:
    void _startListening(QString projectId);

    RealtimeConnection *m_stream;
    std::optional<QString> m_projectId;
    bool m_disposed = false;
    bool m_eventsClosed = false;
};
