#pragma once

// The reader of the realtime database's REST streaming interface: one long-lived GET per watched
// location, answered with server-sent events whose data is a JSON object {"path": ..., "data": ...}.

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>
#include <QStringView>
#include <QUrl>

#include <functional>

#include "core/Json.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace realtime {

// Receives each stream message (always a JSON object) in order of arrival.
using MessageHandler = std::function<void(const Json &message)>;

// Query of the locations that watch only the newest child; the quotes around $key are encoded.
inline constexpr auto kLastChildQuery = "?orderBy=%22$key%22&limitToLast=1";

// The realtime base URL followed by `location` (already encoded), ".json" and `query`.
QUrl locationUrl(const QString &baseUrl, const QString &location, const QString &query = {});

// Same scheme, host and port (a missing port is the scheme's default). Only a realtime database of
// the REST backend's own origin is given the backend's session token.
bool sameOrigin(const QUrl &a, const QUrl &b);

} // namespace realtime

// Turns decoded stream text into messages. Linear in its input: a block is taken out of the
// buffer by moving an offset, the search for the blank line resumes where the last one stopped,
// and consumed text is dropped only once it is at least half of the buffer.
class SseFramer
{
public:
    // The longest block (in characters) held while waiting for its blank line: a peer that never
    // sends one must not grow the buffer without end.
    static constexpr qsizetype kMaxBlockChars = 16 * 1024 * 1024;

    explicit SseFramer(qsizetype maxBlockChars = kMaxBlockChars) : m_maxBlock(maxBlockChars) {}

    // Decodes `bytes` as the next piece of a UTF-8 stream (a character may be split between two
    // pieces) and frames the text. Returns false when the bytes are not valid UTF-8 (nothing from
    // this piece is delivered) or when the unframed block passed the limit (`overflowed()`; the
    // block is dropped). Either way the stream cannot be trusted further.
    bool feedBytes(QByteArrayView bytes, const realtime::MessageHandler &onMessage);
    // Appends decoded text and delivers every block it completes.
    void feed(QStringView text, const realtime::MessageHandler &onMessage);
    // Forgets the text not framed yet, any partly decoded character and an overflow.
    void reset();
    qsizetype pendingSize() const { return m_buffer.size() - m_start; }
    bool overflowed() const { return m_overflowed; }

    // One event block: the last "event:" and "data:" lines win, values are trimmed, and only
    // "put"/"patch" with JSON-object data produce a message.
    static void handleBlock(QStringView block, const realtime::MessageHandler &onMessage);

private:
    void _frame(const realtime::MessageHandler &onMessage);

    QStringDecoder m_decoder{QStringDecoder::Utf8};
    qsizetype m_maxBlock;
    bool m_overflowed = false;
    QString m_buffer;
    qsizetype m_start = 0;    // first character not framed yet
    qsizetype m_scanFrom = 0; // where the search for "\n\n" resumes
};

// The subscription to one stream: owns its reply and framer. Created by `_startSSE` as a child of
// the stream's HTTP client, so closing the client ends it too. Exactly one of openFailed,
// streamError and streamEnded is emitted, at most once, and nothing after `cancel()`.
class SseSubscription : public QObject
{
    Q_OBJECT
public:
    SseSubscription(QNetworkReply *reply, realtime::MessageHandler onMessage, QObject *parent);
    ~SseSubscription() override;

    bool isStreaming() const { return m_state == State::Streaming; }
    // Stops delivery and closes the connection; no handler or signal runs afterwards.
    void cancel();

signals:
    void opened();                              // status 200: the body is being read
    void openFailed();                          // no answer, or another status (already logged)
    void streamError(const QString &message);   // the connection failed or the text was not UTF-8
    void streamEnded();                         // the server ended the body

private:
    enum class State { Opening, Streaming, Closed };

    void _onMetaDataChanged();
    void _onReadyRead();
    void _onFinished();
    bool _decideStatus();
    void _close();

    QPointer<QNetworkReply> m_reply;
    realtime::MessageHandler m_onMessage;
    SseFramer m_framer;
    State m_state = State::Opening;
};

namespace realtime {

// Opens one stream with `client`: a GET carrying "Accept: text/event-stream" and, when given, the
// session token as "Authorization: Bearer" (never in the URL, which proxies and logs keep), never over
// HTTP/2 (streams sharing one multiplexed connection would share one failure). The subscription
// reports the outcome of opening through its signals.
SseSubscription *_startSSE(const QUrl &url, QNetworkAccessManager *client, MessageHandler onMessage,
                           const QString &sessionToken = {});

} // namespace realtime
