#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include "core/AuthService.h"
#include "services/RealtimeStream.h"

class QNetworkAccessManager;

// The stream of one watched location of the realtime database, reopened after any failure. Each
// attempt has an HTTP client of its own; a new attempt closes the previous client and cancels a
// pending retry, so two streams never deliver the same message. When the delay has passed, the
// retry is handed back to the owner only if the owner still wants the same identifier.
//
// A realtime database of the REST backend's own origin (the local server) serves private locations
// only to a session, so each attempt sends the stored session token to it; one elsewhere (a hosted
// database with rules of its own) never gets it.
class RealtimeConnection : public QObject
{
    Q_OBJECT
public:
    // The identifier the owner watches now; none when it watches nothing or is disposed.
    using Wanted = std::function<std::optional<QString>()>;

    // Watches `locationPrefix` followed by the percent-encoded identifier, newest child only.
    RealtimeConnection(QString realtimeUrl, QString locationPrefix, int reconnectDelayMs, Wanted wanted,
                       realtime::MessageHandler onMessage, QObject *parent = nullptr);
    ~RealtimeConnection() override;

    // Opens the stream of `id` with a new client, superseding a pending retry and the previous attempt.
    void open(const QString &id);
    // Closes the client of the current attempt, with whatever it still owns; a pending retry stays.
    void close();
    void cancelRetry() { m_reconnectTimer.stop(); }

    bool hasClient() const { return m_client; }
    // True while the stream is open and being read.
    bool isStreaming() const;
    void setReconnectDelay(int ms) { m_reconnectDelayMs = ms; }
    // The REST backend whose session token the stream may carry; by default the configured one.
    void setAuthService(AuthService authService) { m_authService = std::move(authService); }
    // What follows the identifier in the location ("/messages"), and the query in place of the
    // newest-child one (already encoded; may be empty). Takes effect at the next open().
    void setLocationSuffix(QString suffix, QString query)
    {
        m_locationSuffix = std::move(suffix);
        m_query = std::move(query);
    }

signals:
    void opened();
    // Emitted before the retry is scheduled.
    void openFailed();
    // The retry delay has passed and `id` is still wanted.
    void retryDue(const QString &id);

private:
    QCoro::Task<void> _openWithToken(QUrl url, AuthService auth, QPointer<QNetworkAccessManager> client);
    void _subscribe(const QUrl &url, const QString &sessionToken);
    void _scheduleReconnect();
    void _onReconnectTimer();

    QString m_realtimeUrl;
    QString m_locationPrefix;
    QString m_locationSuffix;
    QString m_query = QString::fromLatin1(realtime::kLastChildQuery);
    Wanted m_wanted;
    realtime::MessageHandler m_onMessage;
    std::optional<AuthService> m_authService;
    QPointer<QNetworkAccessManager> m_client;
    QPointer<SseSubscription> m_subscription;
    QTimer m_reconnectTimer;
    QString m_reconnectTarget;
    int m_reconnectDelayMs;
};
