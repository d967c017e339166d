#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

#include "core/AuthService.h"
#include "core/Json.h"
#include "models/Notification.h"

class RealtimeConnection;

// Watches the signed-in user's notification location in the realtime database and publishes every
// notification created after connecting. Reopens its stream 3 seconds after any failure for as
// long as it is not disposed.
class RealtimeNotificationService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kReconnectDelayMs = 3000;

    // `authService` reads the profile, whose "id" names the watched location. The second form
    // takes the realtime database base URL; the first reads the configured one.
    explicit RealtimeNotificationService(AuthService authService, QObject *parent = nullptr);
    RealtimeNotificationService(AuthService authService, QString realtimeUrl, QObject *parent = nullptr);
    ~RealtimeNotificationService() override;

    // Reads the profile and opens the user's stream; does nothing while connected. Without a
    // profile or an id nothing is opened and nothing is retried.
    QCoro::Task<void> connect();
    // Closes the stream. The user id stays, so a pending reconnect still happens.
    void disconnect();
    // Disconnects for good and ends every listener of `notifications`.
    void dispose();

    bool isConnected() const { return m_connected; }
    bool isDisposed() const { return m_disposed; }
    std::optional<QString> userId() const { return m_userId; }
    // For tests that cannot wait the real delay; the default is kReconnectDelayMs.
    void setReconnectDelay(int ms);
    // The stream's handler: one message {"path": ..., "data": ...} as the framer delivers it.
    void _onMessage(const Json &message);

signals:
    // A newly created notification. Emitted from the event loop, never inside the stream
    // handler's own call.
    void notifications(const AppNotification &notification);

private:
    void _startListening(QString userId);

    AuthService m_authService;
    RealtimeConnection *m_stream;
    std::optional<QString> m_userId;
    bool m_disposed = false;
    bool m_connected = false;
    bool m_notificationsClosed = false;
};
