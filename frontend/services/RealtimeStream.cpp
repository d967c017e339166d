/*
 * Builds realtime-database stream URLs, opens a server-sent-events GET and turns its bytes into
 * JSON messages. _startSSE sets up the request and hands the reply to an SseSubscription. The
 * subscription waits for the HTTP status, then feeds each readAll chunk to its SseFramer. The
 * framer decodes UTF-8, cuts the text at blank lines and passes each block to handleBlock, which
 * parses put/patch data and calls the subscription's handler. The subscription moves from Opening
 * to Streaming to Closed, and _close detaches the reply so no slot runs after it.
 */
#include "services/RealtimeStream.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

#include "platform/DebugLog.h"
#include "core/Http.h"

namespace realtime {

QUrl locationUrl(const QString &baseUrl, const QString &location, const QString &query)
{
    QStringView base(baseUrl);
    while (base.endsWith(u'/') && location.startsWith(QLatin1Char('/')))
        base.chop(1);
    return joinUrl(base.toString(), location + QStringLiteral(".json") + query);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // A malformed URL, or one without a host such as a relative path, never counts as the same
    // origin.
    if (!a.isValid() || !b.isValid() || a.host().isEmpty())
        return false;
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort) == b.port(defaultPort);
}

SseSubscription *_startSSE(const QUrl &url, QNetworkAccessManager *client, MessageHandler onMessage,
                           const QString &sessionToken)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "text/event-stream");
    if (!sessionToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + sessionToken.toUtf8());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Both cache directions are switched off: each open reads from the network and nothing of the
    // body is stored.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A redirect elsewhere must not take the session token with it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         sessionToken.isEmpty() ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                : QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply *reply = client->get(request);
    // The subscription connects to the reply's signals in its constructor, before control returns
    // to the event loop that emits them.
    return new SseSubscription(reply, std::move(onMessage), client);
}

} // namespace realtime

// --- framing ---------------------------------------------------------------------------------

bool SseFramer::feedBytes(QByteArrayView bytes, const realtime::MessageHandler &onMessage)
{
    // Decode straight into the buffer: no intermediate copy of the chunk.
    const qsizetype old = m_buffer.size();
    // requiredSpace gives an upper bound for the decoded length, so the decoder writes straight
    // into the grown tail and the next line shrinks the buffer to where it really stopped.
    m_buffer.resize(old + m_decoder.requiredSpace(bytes.size()));
    const QChar *end = m_decoder.appendToBuffer(m_buffer.data() + old, bytes);
    m_buffer.resize(end - m_buffer.constData());
    if (m_decoder.hasError()) {
        // Restoring the old size drops all of this chunk's text, so nothing partial gets framed.
        // The decoder keeps its error until reset().
        m_buffer.resize(old);
        return false;
    }
    _frame(onMessage);
    // m_overflowed is cleared only by reset(), so every call after an overflow returns false.
    return !m_overflowed;
}

void SseFramer::feed(QStringView text, const realtime::MessageHandler &onMessage)
{
    m_buffer.append(text);
    _frame(onMessage);
}

void SseFramer::_frame(const realtime::MessageHandler &onMessage)
{
    for (;;) {
        // Text before m_scanFrom is known to hold no "\n\n", so each character is scanned about
        // once across calls.
        const qsizetype at = m_buffer.indexOf(u"\n\n", std::max(m_start, m_scanFrom));
        if (at < 0) {
            // The last character may be the first line feed of a pair split between chunks.
            m_scanFrom = std::max(m_start, m_buffer.size() - 1);
            break;
        }
        // The block is a view into m_buffer, and it is used before the buffer is next resized or
        // trimmed below.
        const QStringView block = QStringView(m_buffer).sliced(m_start, at - m_start);
        // Skips both line feeds of the separator.
        m_start = at + 2;
        m_scanFrom = m_start;
        handleBlock(block, onMessage);
    }
    // Only the unfinished tail is left at this point. With the default limit, a tail longer than
    // 16 Mi characters with no blank line is dropped and its memory freed.
    if (pendingSize() > m_maxBlock) {
        m_overflowed = true;
        m_buffer.clear();
        m_buffer.squeeze();
        m_start = m_scanFrom = 0;
    } else if (m_start == m_buffer.size()) {
        m_buffer.resize(0);   // keeps the capacity for the next chunk
        m_start = m_scanFrom = 0;
    } else if (m_start > 0 && m_start >= m_buffer.size() - m_start) {
        // Moving the leftover costs no more than the text consumed since the last move.
        m_buffer.remove(0, m_start);
        // m_scanFrom shifts with the removed prefix so it still points at the same character.
        // Example: 100 characters with m_start 60 get trimmed (60 >= 40); with m_start 30 nothing
        // moves (30 < 70).
        m_scanFrom -= m_start;
        m_start = 0;
    }
}

void SseFramer::reset()
{
    m_overflowed = false;
    m_buffer.clear();
    m_start = m_scanFrom = 0;
    m_decoder.resetState();
}

void SseFramer::handleBlock(QStringView block, const realtime::MessageHandler &onMessage)
{
    QStringView event;
    QStringView data;
    qsizetype pos = 0;
    // The `<=` lets a last line with no trailing '\n' be read. "event: put\ndata: {}" yields
    // "event: put", then "data: {}", and ends once pos passes the size.
    while (pos <= block.size()) {
        qsizetype nl = block.indexOf(u'\n', pos);
        if (nl < 0)
            nl = block.size();
        const QStringView line = block.sliced(pos, nl - pos);
        // Lines that are neither "event:" nor "data:" are ignored, and a later line of either kind
        // replaces an earlier one.
        if (line.startsWith(u"event:"))
            event = line.sliced(6).trimmed();
        else if (line.startsWith(u"data:"))
            data = line.sliced(5).trimmed();
        pos = nl + 1;
    }
    // A block with no event name, or any name other than put/patch, produces nothing.
    if (event != u"put" && event != u"patch")
        return;
    if (data.isEmpty())
        return;
    const QByteArray utf8 = data.toUtf8();
    if (!jsonNestingWithin(utf8))
        return;
    // Parsing without exceptions gives a discarded value on bad JSON, so a malformed block is
    // skipped instead of ending the stream.
    const Json message = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded() || !message.is_object())
        return;
    onMessage(message);
}

// --- subscription ----------------------------------------------------------------------------

SseSubscription::SseSubscription(QNetworkReply *reply, realtime::MessageHandler onMessage, QObject *parent)
    : QObject(parent), m_reply(reply), m_onMessage(std::move(onMessage))
{
    connect(reply, &QNetworkReply::metaDataChanged, this, &SseSubscription::_onMetaDataChanged);
    connect(reply, &QNetworkReply::readyRead, this, &SseSubscription::_onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &SseSubscription::_onFinished);
}

SseSubscription::~SseSubscription()
{
    _close();
}

void SseSubscription::cancel()
{
    _close();
}

void SseSubscription::_close()
{
    m_state = State::Closed;
    // m_reply is a QPointer, so a reply already destroyed elsewhere is skipped. Clearing it first
    // makes every later slot see no reply.
    if (QNetworkReply *reply = m_reply.data()) {
        m_reply = nullptr;
        // This removes every connection from the reply to this subscription, so none of the three
        // slots runs again.
        reply->disconnect(this);
        // Destroying a running reply aborts its request; abort() itself would race the reply's
        // own error report for a refused status and draw a warning.
        reply->deleteLater();
    }
}

bool SseSubscription::_decideStatus()
{
    // Once the status is decided, the state is the answer: true only while Streaming.
    if (m_state != State::Opening)
        return m_state == State::Streaming;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Until the headers arrive there is no status, and nothing is decided yet.
    if (!status.isValid())
        return false;
    const int code = status.toInt();
    // A redirect may still be followed by the network layer: the answer that counts comes with
    // the next headers, or at the end when it is not followed.
    if (code >= 300 && code < 400 && !m_reply->isFinished())
        return false;
    if (code == 200) {
        m_framer.reset();
        m_state = State::Streaming;
        emit opened();
        // A receiver of opened() may cancel the subscription, so the state is read again instead
        // of returning true.
        return m_state == State::Streaming;
    }
    debugLog(QStringLiteral("Firebase SSE error: ") + QString::number(code));
    // Any other final status, including a 3xx whose reply has finished, closes the stream and
    // reports openFailed.
    _close();
    emit openFailed();
    return false;
}

void SseSubscription::_onMetaDataChanged()
{
    if (m_reply)
        _decideStatus();
}

void SseSubscription::_onReadyRead()
{
    // Bytes that arrive before a 200 is decided stay in the reply, and the next readAll picks them
    // up.
    if (!m_reply || !_decideStatus())
        return;
    const QByteArray bytes = m_reply->readAll();
    // The state is checked for each message because the handler may cancel the subscription
    // partway through a chunk. The remaining messages of that chunk are then dropped.
    const realtime::MessageHandler deliver = [this](const Json &message) {
        if (m_state == State::Streaming)
            m_onMessage(message);
    };
    // If a handler has already closed the subscription, no error is emitted on top of that.
    if (!m_framer.feedBytes(bytes, deliver) && m_state == State::Streaming) {
        // With the default limit the text reads "16 MB" (16 Mi / 1 Mi).
        const QString message = m_framer.overflowed()
            ? QStringLiteral("FormatException: an event of the stream passed %1 MB without its blank line")
                  .arg(SseFramer::kMaxBlockChars / (1024 * 1024))
            : QStringLiteral("FormatException: the event stream is not valid UTF-8");
        debugLog(QStringLiteral("Realtime stream ended: ") + message);
        _close();
        emit streamError(message);
    }
}

void SseSubscription::_onFinished()
{
    // After cancel() or an earlier outcome, a finish reports nothing.
    if (!m_reply || m_state == State::Closed)
        return;
    if (m_state == State::Opening) {
        // A finished reply with no status never received headers: the connection itself failed.
        if (!m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            debugLog(QStringLiteral("Firebase SSE connect error: Exception: ") + m_reply->errorString());
            _close();
            emit openFailed();
            return;
        }
        // At this point _decideStatus returns false only after it has closed the stream and
        // emitted openFailed.
        if (!_decideStatus())
            return;
    }
    _onReadyRead();   // whatever arrived with the end of the body
    // Framing the tail may have failed, or a handler may have cancelled; either way the outcome
    // has already been handled.
    if (m_state != State::Streaming)
        return;
    // The error is read before _close, which clears m_reply and schedules the reply's deletion.
    const bool failed = m_reply->error() != QNetworkReply::NoError;
    const QString message = m_reply->errorString();
    m_framer.reset();   // text after the last blank line is discarded
    _close();
    if (failed)
        emit streamError(message);
    else
        emit streamEnded();
}
