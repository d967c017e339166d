/*
 * Holds the stream of one watched realtime location. Each attempt gets a fresh
 * QNetworkAccessManager and SSE subscription, and open() first stops the retry timer and closes
 * the previous attempt. When the URL shares the REST backend's origin, the session token is read
 * asynchronously before subscribing; otherwise the stream opens without one. An open failure,
 * stream error or stream end starts a single-shot retry timer. When it fires, retryDue is emitted
 * only if the owner still wants the same identifier, and the owner then calls open() again.
 */
#include "services/RealtimeConnection.h"

#include <QNetworkAccessManager>

#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Http.h"

RealtimeConnection::RealtimeConnection(QString realtimeUrl, QString locationPrefix, int reconnectDelayMs, Wanted wanted,
                                       realtime::MessageHandler onMessage, QObject *parent)
    : QObject(parent),
      m_realtimeUrl(std::move(realtimeUrl)),
      m_locationPrefix(std::move(locationPrefix)),
      m_wanted(std::move(wanted)),
      m_onMessage(std::move(onMessage)),
      m_reconnectDelayMs(reconnectDelayMs)
{
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setTimerType(Qt::PreciseTimer);   // a coarse timer may fire up to 5% early
    connect(&m_reconnectTimer, &QTimer::timeout, this, &RealtimeConnection::_onReconnectTimer);
}

RealtimeConnection::~RealtimeConnection()
{
    close();
}

bool RealtimeConnection::isStreaming() const
{
    return m_subscription && m_subscription->isStreaming();
}

void RealtimeConnection::close()
{
    if (m_subscription) {
        m_subscription->cancel();
        // deleteLater defers the deletion to the event loop, so this is safe even when close()
        // runs inside one of the subscription's own signals.
        m_subscription->deleteLater();
    }
    m_subscription = nullptr;
    if (m_client)
        m_client->deleteLater();   // also ends whatever it still owns
    m_client = nullptr;
}

void RealtimeConnection::open(const QString &id)
{
    m_reconnectTimer.stop();
    close();
    m_client = new QNetworkAccessManager(this);
    const QUrl url = realtime::locationUrl(m_realtimeUrl, m_locationPrefix + pathSegment(id) + m_locationSuffix, m_query);
    // With no auth service set, a default one on the configured API base URL is used for both the
    // origin check and the token.
    const AuthService auth = m_authService.value_or(AuthService(apiBaseUrl()));
    // For a foreign origin the subscription starts at once with an empty token.
    if (!realtime::sameOrigin(url, QUrl(auth.baseUrl))) {
        _subscribe(url, QString());
        return;
    }
    // The client created above is passed along, so the coroutine can tell whether a later open()
    // or close() has replaced it.
    detach(_openWithToken(url, auth, m_client), QStringLiteral("Realtime stream: "));
}

QCoro::Task<void> RealtimeConnection::_openWithToken(QUrl url, AuthService auth, QPointer<QNetworkAccessManager> client)
{
    QPointer guard(this);
    std::optional<QString> token;
    try {
        token = co_await auth.getToken();
    } catch (const std::exception &e) {
        // Opened without it: a location that needs one refuses, and the stream is retried.
        debugLog(QStringLiteral("Realtime stream: the session token could not be read: ") + errorText(e));
    }
    if (!guard || !client || m_client.data() != client.data())
        co_return;   // closed or superseded while the token was read
    // A failed token read leaves the token empty, so the stream is opened with an empty token.
    _subscribe(url, token.value_or(QString()));
}

void RealtimeConnection::_subscribe(const QUrl &url, const QString &sessionToken)
{
    SseSubscription *subscription = realtime::_startSSE(url, m_client, m_onMessage, sessionToken);
    m_subscription = subscription;
    connect(subscription, &SseSubscription::opened, this, &RealtimeConnection::opened);
    connect(subscription, &SseSubscription::openFailed, this, [this] {
        emit openFailed();
        _scheduleReconnect();
    });
    connect(subscription, &SseSubscription::streamError, this, &RealtimeConnection::_scheduleReconnect);
    connect(subscription, &SseSubscription::streamEnded, this, &RealtimeConnection::_scheduleReconnect);
}

void RealtimeConnection::_scheduleReconnect()
{
    // When the owner wants nothing, no retry is scheduled and the stream stays closed.
    const std::optional<QString> wanted = m_wanted();
    if (!wanted)
        return;
    // A timer that is already running is restarted with the full delay.
    m_reconnectTarget = *wanted;
    m_reconnectTimer.start(m_reconnectDelayMs);
}

void RealtimeConnection::_onReconnectTimer()
{
    // For example, with target "42" and the owner now wanting "43" or nothing, the timer expires
    // without emitting retryDue.
    if (m_wanted() != m_reconnectTarget)
        return;
    emit retryDue(m_reconnectTarget);
}
