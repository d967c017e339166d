/*
 * Implements a scripted HTTP/1.1 server for tests on the loopback address. TestHttpServer accepts
 * sockets and wraps each in a TestHttpConnection, which parses requests out of its byte buffer
 * with a small state machine (header block, then a fixed-length or chunked body), passes each
 * finished request to record() and then answerFor(), and writes the chosen Response, after a delay
 * or as streamed chunks when the response asks for that. Routes are keyed by method and path; a
 * queued response is used first, then a handler, then a standing response, else a 404. Streams
 * stay open on their connection so the test can push, end or abort them later.
 */
#include "TestHttpServer.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest/QTest>

namespace {

// A header block still without a blank line after 1 MiB is answered with 431.
constexpr qsizetype kMaxHeaderBytes = 1 << 20;

// Repeated headers are joined with ", " and names compare without case; an absent header gives an
// empty result, so hasHeaderIn() is what tells absence from an empty value.
QByteArray joinedHeader(const HeaderList &headers, const QByteArray &name)
{
    QByteArray out;
    bool found = false;
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (found)
            out += ", ";
        out += h.second;
        found = true;
    }
    return out;
}

bool hasHeaderIn(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Splits "a; b=c; d=\"e;f\"" into lower-case parameter names and unquoted values; the first item
// (the value itself) comes back under an empty name.
QList<QPair<QByteArray, QByteArray>> headerParams(const QByteArray &value)
{
    QList<QPair<QByteArray, QByteArray>> out;
    QByteArray current;
    bool quoted = false;
    QList<QByteArray> items;
    // First pass: split on semicolons outside quotes, keeping quotes and escapes in the items;
    // `form-data; name="a;b"` gives `form-data` and ` name="a;b"`.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        // An escaped character inside quotes is copied with its backslash, so an escaped quote
        // does not end the quoted run.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value.at(++i);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            items << current;
            current.clear();
            continue;
        }
        current += c;
    }
    items << current;
    for (int i = 0; i < items.size(); ++i) {
        QByteArray item = items.at(i).trimmed();
        // Second pass: the first item is the main value, stored under an empty name.
        if (i == 0) {
            out.emplaceBack(QByteArray(), item);
            continue;
        }
        const qsizetype eq = item.indexOf('=');
        // A parameter without '=' is kept with an empty value, so paramPresent() still finds it.
        if (eq < 0) {
            out.emplaceBack(item.toLower(), QByteArray());
            continue;
        }
        QByteArray name = item.left(eq).trimmed().toLower();
        QByteArray v = item.mid(eq + 1).trimmed();
        // Outer quotes and backslash escapes are removed; `"a\"b"` becomes a"b.
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) {
            QByteArray unq;
            for (qsizetype k = 1; k + 1 < v.size(); ++k) {
                if (v.at(k) == '\\' && k + 2 < v.size())
                    ++k;
                unq += v.at(k);
            }
            v = unq;
        }
        out.emplaceBack(name, v);
    }
    return out;
}

// The first parameter with that name wins; names were lower-cased, so callers pass lower-case
// names.
QByteArray paramValue(const QList<QPair<QByteArray, QByteArray>> &params, const QByteArray &name)
{
    for (const auto &p : params)
        if (p.first == name)
            return p.second;
    return {};
}

bool paramPresent(const QList<QPair<QByteArray, QByteArray>> &params, const QByteArray &name)
{
    for (const auto &p : params)
        if (p.first == name)
            return true;
    return false;
}

// Header lines "Name: value" (CRLF or bare LF); returns false on a line without a colon.
bool parseHeaderLines(const QByteArray &block, HeaderList &headers)
{
    // Lines split on '\n' with any trailing '\r' removed accept both CRLF and bare LF.
    const QList<QByteArray> lines = block.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if ((line.startsWith(' ') || line.startsWith('\t')) && !headers.isEmpty()) {
            headers.last().second += ' ' + line.trimmed(); // obsolete line folding
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // A colon at index 0 (empty name) is rejected just like a missing colon.
        if (colon <= 0)
            return false;
        headers.emplaceBack(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return true;
}

// Earliest blank line: returns the index where it starts and sets the length of the separator.
qsizetype findBlankLine(const QByteArray &data, qsizetype from, int *sepLen)
{
    // Both endings are searched and the earlier one wins; in "a\n\nb\r\n\r\n" the LF pair at index
    // 1 is chosen with a separator length of 2.
    const qsizetype crlf = data.indexOf("\r\n\r\n", from);
    const qsizetype lf = data.indexOf("\n\n", from);
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        *sepLen = 4;
        return crlf;
    }
    if (lf >= 0) {
        *sepLen = 2;
        return lf;
    }
    return -1;
}

QList<MultipartPart> parseMultipart(const QByteArray &body, const QByteArray &contentType)
{
    QList<MultipartPart> parts;
    const auto params = headerParams(contentType);
    // An empty list comes back when the type is not multipart, has no boundary, or the body holds
    // no opening delimiter.
    if (!params.value(0).second.toLower().startsWith("multipart/"))
        return parts;
    const QByteArray boundary = paramValue(params, "boundary");
    if (boundary.isEmpty())
        return parts;

    const QByteArray delim = "--" + boundary;
    // The opening delimiter counts only at the very start or right after a newline; any preamble
    // before it is skipped, and the +1 steps past that newline.
    qsizetype pos = body.startsWith(delim) ? 0 : body.indexOf("\n" + delim);
    if (pos < 0)
        return parts;
    if (pos > 0)
        pos += 1;
    pos += delim.size();

    // Each round starts just after a delimiter.
    while (pos < body.size()) {
        if (body.mid(pos, 2) == "--")
            break; // closing delimiter
        const qsizetype eol = body.indexOf('\n', pos); // rest of the delimiter line (padding)
        if (eol < 0)
            break;
        pos = eol + 1;

        MultipartPart part;
        qsizetype dataStart;
        // A blank line straight after the delimiter line means the part has no headers.
        if (body.mid(pos, 2) == "\r\n") {
            dataStart = pos + 2;
        } else if (body.mid(pos, 1) == "\n") {
            dataStart = pos + 1;
        } else {
            int sepLen = 0;
            const qsizetype end = findBlankLine(body, pos, &sepLen);
            if (end < 0)
                break;
            // A malformed header line ends header parsing for this part; the headers before it are
            // kept and the part is still read.
            parseHeaderLines(body.mid(pos, end - pos), part.headers);
            dataStart = end + sepLen;
        }

        // The line break before the next delimiter belongs to the delimiter, not the data; CRLF is
        // tried first and `lead` records the break's length for the step past it.
        qsizetype next = body.indexOf("\r\n" + delim, dataStart);
        int lead = 2;
        if (next < 0) {
            next = body.indexOf("\n" + delim, dataStart);
            lead = 1;
        }
        if (next < 0)
            break; // unterminated part: not a valid body
        part.data = body.mid(dataStart, next - dataStart);

        const auto disposition = headerParams(part.header("Content-Disposition"));
        part.name = paramValue(disposition, "name");
        part.fileName = paramValue(disposition, "filename");
        // The extended form is used only when no plain filename is given: "UTF-8''a%20b.txt" has
        // its second quote at 6, so "a%20b.txt" is decoded to "a b.txt".
        if (!paramPresent(disposition, "filename") && paramPresent(disposition, "filename*")) {
            // RFC 5987: charset'language'percent-encoded
            const QByteArray ext = paramValue(disposition, "filename*");
            const qsizetype second = ext.indexOf('\'', ext.indexOf('\'') + 1);
            part.fileName = QByteArray::fromPercentEncoding(ext.mid(second + 1));
        }
        part.contentType = part.header("Content-Type");
        parts.append(part);
        // Lands just after the delimiter, where the next round checks for "--".
        pos = next + lead + delim.size();
    }
    return parts;
}

} // namespace

// ---------------------------------------------------------------------------------------------

QByteArray MultipartPart::header(const QByteArray &n) const
{
    return joinedHeader(headers, n);
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    return joinedHeader(headers, name);
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

int RecordedRequest::headerCount(const QByteArray &name) const
{
    // Unlike header(), which joins repeats, this counts how many times the name occurs.
    int n = 0;
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            ++n;
    return n;
}

const MultipartPart *RecordedRequest::part(const QByteArray &name) const
{
    // The first part with that form name wins.
    for (const auto &p : parts)
        if (p.name == name)
            return &p;
    return nullptr;
}

Response Response::json(int status, const QByteArray &body)
{
    Response r;
    r.status = status;
    r.headers.emplaceBack("Content-Type", "application/json");
    r.body = body;
    return r;
}

Response Response::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    Response r;
    r.status = status;
    r.headers.emplaceBack("Content-Type", contentType);
    r.body = body;
    return r;
}

// No headers and no body; when sent, a Content-Length of 0 is added unless the status has no body.
Response Response::empty(int status)
{
    Response r;
    r.status = status;
    return r;
}

// The connection writes the chunks in order; with keepOpen the stream stays open afterwards for
// pushes from the test.
Response Response::stream(const QList<Chunk> &chunks, bool keepOpen, const QByteArray &contentType,
                          int status)
{
    Response r;
    r.status = status;
    r.headers.emplaceBack("Content-Type", contentType);
    r.streaming = true;
    r.chunks = chunks;
    r.keepOpen = keepOpen;
    return r;
}

Response Response::dropConnection()
{
    Response r;
    // The connection is aborted without any bytes of answer.
    r.drop = true;
    return r;
}

Response &Response::withHeader(const QByteArray &name, const QByteArray &value)
{
    // Appends, so a header given twice is sent twice.
    headers.emplaceBack(name, value);
    return *this;
}

Response &Response::withDelay(int ms)
{
    delayMs = ms;
    return *this;
}

QByteArray Response::reasonPhrase() const
{
    // A custom reason set on the response wins over the standard one.
    return reason.isEmpty() ? standardReason(status) : reason;
}

QByteArray Response::standardReason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Unlisted 2xx codes read "OK" (299 gives "OK") and every other unlisted code reads "Unknown"
    // (418 gives "Unknown").
    default: return status >= 200 && status < 300 ? "OK" : "Unknown";
    }
}

// ---------------------------------------------------------------------------------------------
// One accepted TCP connection: parses requests one after another (pipelined ones wait in the
// buffer) and writes the scripted answer of each.

class TestHttpConnection : public QObject
{
public:
    TestHttpConnection(TestHttpServer *server, QTcpSocket *socket, int id)
        : QObject(server), m_server(server), m_socket(socket), m_id(id)
    {
        // The connection is a child of the server and the socket a child of the connection, so
        // deleting the connection deletes the socket.
        m_socket->setParent(this);
        m_chunkTimer.setSingleShot(true);
        connect(&m_chunkTimer, &QTimer::timeout, this, [this] { writeScriptedChunks(); });
        m_delayTimer.setSingleShot(true);
        connect(&m_delayTimer, &QTimer::timeout, this, [this] { sendResponse(); });
        connect(m_socket, &QTcpSocket::readyRead, this, [this] {
            m_buffer += m_socket->readAll();
            processBuffer();
        });
        // A client hang-up goes through gone(), which removes the connection from the server.
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { gone(); });
        // Data may already be waiting when the connection is handed over.
        if (m_socket->bytesAvailable() > 0)
            QTimer::singleShot(0, this, [this] {
                m_buffer += m_socket->readAll();
                processBuffer();
            });
    }

    ~TestHttpConnection() override { shutdown(); }

    // Detaches from the server and drops the TCP connection.
    void shutdown()
    {
        // This does not call connectionGone(): its callers have already taken the connection out
        // of the server's list.
        m_closed = true;
        m_streamOpen = false;
        m_chunkTimer.stop();
        m_delayTimer.stop();
        if (m_socket) {
            // Signals are disconnected before abort(), so the disconnected signal that abort()
            // emits does not run gone() again.
            m_socket->disconnect(this);
            m_socket->abort();
        }
    }

    bool streamOpen() const { return m_streamOpen; }
    bool isClosed() const { return m_closed; }

    bool streamMatches(const QString &path) const
    {
        // A stream matches by its decoded path or by its raw path.
        return m_streamOpen && (m_streamPath == path || QString::fromUtf8(m_streamRawPath) == path);
    }

    bool pushChunk(const QByteArray &data)
    {
        // Empty data is refused, so it is not counted by pushToStreams().
        if (!m_streamOpen || data.isEmpty())
            return false;
        writeChunk(data);
        return true;
    }

    // Ends the open stream with the last chunk; the connection is closed afterwards.
    void endStream()
    {
        if (!m_streamOpen)
            return;
        // Setting close-after makes finishResponse() close the connection instead of reading the
        // next request.
        m_closeAfter = true;
        finishStream();
    }

    void abortStream()
    {
        if (!m_streamOpen)
            return;
        // No terminating chunk is written; the client sees the body cut off.
        gone();
    }

private:
    // Headers waits for a request; Body counts fixed-length bytes; ChunkSize, ChunkData and
    // Trailer read a chunked body.
    enum class State { Headers, Body, ChunkSize, ChunkData, Trailer };

    void processBuffer()
    {
        // The flag stops nested parsing when code called from here (a requestReceived slot or a
        // handler) runs the event loop and readyRead fires again; the QPointer notices if the
        // connection was deleted meanwhile, and then no member is touched.
        if (m_processing)
            return;
        m_processing = true;
        QPointer<TestHttpConnection> self(this);
        // While a response is in progress (m_busy) parsing pauses, so pipelined requests wait in
        // the buffer and are answered in order.
        while (self && !m_closed && !m_busy) {
            if (!parseStep())
                break;
        }
        if (self)
            m_processing = false;
    }

    // Consumes what it can; returns false when more bytes are needed or the connection ended.
    bool parseStep()
    {
        switch (m_state) {
        case State::Headers: {
            // Empty lines before a request line are skipped.
            while (m_buffer.startsWith("\r\n") || m_buffer.startsWith("\n")) // stray blank lines
                m_buffer.remove(0, m_buffer.startsWith("\r\n") ? 2 : 1);
            int sepLen = 0;
            const qsizetype end = findBlankLine(m_buffer, 0, &sepLen);
            if (end < 0) {
                if (m_buffer.size() > kMaxHeaderBytes)
                    fail(431);
                return false;
            }
            const QByteArray block = m_buffer.left(end);
            m_buffer.remove(0, end + sepLen);
            return startRequest(block);
        }
        case State::Body: {
            // The body is taken only once all m_remaining bytes have arrived.
            if (m_buffer.size() < m_remaining)
                return false;
            m_request.body += m_buffer.left(m_remaining);
            m_buffer.remove(0, m_remaining);
            completeRequest();
            return true;
        }
        case State::ChunkSize: {
            const qsizetype eol = m_buffer.indexOf('\n');
            if (eol < 0)
                return false;
            QByteArray line = m_buffer.left(eol).trimmed();
            m_buffer.remove(0, eol + 1);
            // Chunk extensions after ';' are ignored and the size is hex: "1a;x=y" gives 26.
            const qsizetype ext = line.indexOf(';');
            if (ext >= 0)
                line = line.left(ext).trimmed();
            bool ok = false;
            const qlonglong size = line.toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(400);
                return false;
            }
            m_remaining = size;
            // A zero-size chunk ends the data; trailer lines follow.
            m_state = size == 0 ? State::Trailer : State::ChunkData;
            return true;
        }
        case State::ChunkData: {
            // Needs the data plus at least one byte of line ending.
            if (m_buffer.size() < m_remaining + 1)
                return false;
            qsizetype lineEnd = 0;
            // Bare LF or CRLF may follow the data; anything else is a 400.
            if (m_buffer.at(m_remaining) == '\n')
                lineEnd = 1;
            else if (m_buffer.size() < m_remaining + 2)
                return false;
            else if (m_buffer.mid(m_remaining, 2) == "\r\n")
                lineEnd = 2;
            else {
                fail(400);
                return false;
            }
            m_request.body += m_buffer.left(m_remaining);
            m_buffer.remove(0, m_remaining + lineEnd);
            m_state = State::ChunkSize;
            return true;
        }
        case State::Trailer: {
            const qsizetype eol = m_buffer.indexOf('\n');
            if (eol < 0)
                return false;
            QByteArray line = m_buffer.left(eol);
            m_buffer.remove(0, eol + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            // An empty line ends the trailer; a well-formed trailer line is added to the request's
            // headers, and a malformed one is dropped.
            if (line.isEmpty()) {
                completeRequest();
                return true;
            }
            HeaderList trailer;
            if (parseHeaderLines(line, trailer))
                m_request.headers += trailer;
            return true;
        }
        }
        return false;
    }

    bool startRequest(const QByteArray &block)
    {
        // Starts from a fresh record, so nothing carries over from the previous request on this
        // connection.
        m_request = RecordedRequest();
        m_request.connectionId = m_id;
        const qsizetype firstEol = block.indexOf('\n');
        QByteArray requestLine = firstEol < 0 ? block : block.left(firstEol);
        if (requestLine.endsWith('\r'))
            requestLine.chop(1);
        // Exactly three words separated by single spaces, e.g. "GET /x HTTP/1.1"; anything else is
        // a 400.
        const QList<QByteArray> words = requestLine.split(' ');
        if (words.size() != 3 || words.at(0).isEmpty() || words.at(1).isEmpty()
            || !words.at(2).startsWith("HTTP/")) {
            fail(400);
            return false;
        }
        m_request.method = words.at(0);
        m_request.target = words.at(1);
        m_request.version = words.at(2);
        if (firstEol >= 0 && !parseHeaderLines(block.mid(firstEol + 1), m_request.headers)) {
            fail(400);
            return false;
        }

        QByteArray rawPath = m_request.target;
        QByteArray rawQuery;
        // An absolute-form target has its path and query taken from the URL, with an empty path
        // read as "/".
        if (rawPath.startsWith("http://") || rawPath.startsWith("https://")) {
            const QUrl u = QUrl::fromEncoded(rawPath);
            rawPath = u.path(QUrl::FullyEncoded).toUtf8();
            if (rawPath.isEmpty())
                rawPath = "/";
            rawQuery = u.query(QUrl::FullyEncoded).toUtf8();
        } else {
            const qsizetype q = rawPath.indexOf('?');
            if (q >= 0) {
                rawQuery = rawPath.mid(q + 1);
                rawPath = rawPath.left(q);
            }
        }
        const qsizetype hash = rawQuery.indexOf('#');
        if (hash >= 0)
            rawQuery.truncate(hash);
        m_request.rawPath = rawPath;
        // The decoded path is used for routes and lookups, and the raw path is kept as a second
        // key.
        m_request.path = QUrl::fromPercentEncoding(rawPath);
        m_request.rawQuery = QString::fromUtf8(rawQuery);
        m_request.query = QUrlQuery(m_request.rawQuery);

        const QByteArray connection = m_request.header("Connection").toLower();
        // The connection closes after this exchange on "Connection: close", or on HTTP/1.0 without
        // keep-alive.
        m_closeAfter = connection.contains("close")
            || (m_request.version == "HTTP/1.0" && !connection.contains("keep-alive"));

        // Chunked encoding wins over Content-Length; a Content-Length that is not a non-negative
        // number is a 400.
        const bool chunked = m_request.header("Transfer-Encoding").toLower().contains("chunked");
        qlonglong length = 0;
        if (!chunked && m_request.hasHeader("Content-Length")) {
            bool ok = false;
            length = m_request.header("Content-Length").trimmed().toLongLong(&ok);
            if (!ok || length < 0) {
                fail(400);
                return false;
            }
        }
        const bool expectsBody = chunked || length > 0;
        // 100 Continue is sent only when a body is expected, the Expect value is exactly
        // "100-continue" and the request is not HTTP/1.0.
        if (expectsBody && m_request.header("Expect").toLower() == "100-continue"
            && m_request.version != "HTTP/1.0")
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");

        if (chunked) {
            m_state = State::ChunkSize;
        } else if (length > 0) {
            m_remaining = length;
            m_state = State::Body;
        } else {
            // No body: the request is complete at once.
            completeRequest();
        }
        return true;
    }

    void completeRequest()
    {
        // The state goes back to Headers before calling out, so the next request parses from the
        // start.
        m_state = State::Headers;
        m_busy = true;
        // Every request gets its parts parsed; the list stays empty unless the content type is
        // multipart.
        m_request.parts = parseMultipart(m_request.body, m_request.header("Content-Type"));

        QPointer<TestHttpConnection> self(this);
        // record() emits requestReceived synchronously before the answer is chosen, so a slot can
        // still enqueue or replace the response this request receives; the checks that follow stop
        // here if that code closed or deleted the connection.
        m_server->record(m_request);
        if (!self || m_closed)
            return;
        m_response = m_server->answerFor(m_request);
        if (!self || m_closed)
            return;
        // A delayed answer is sent by the single-shot timer, which calls sendResponse().
        if (m_response.delayMs > 0)
            m_delayTimer.start(m_response.delayMs);
        else
            sendResponse();
    }

    void sendResponse()
    {
        // The connection may have closed while the delay ran.
        if (m_closed)
            return;
        const Response &r = m_response;
        if (r.drop) {
            gone();
            return;
        }
        // A response's own "Connection: close" header also closes the connection once it is
        // written.
        if (joinedHeader(r.headers, "Connection").toLower().contains("close"))
            m_closeAfter = true;

        const bool isHead = m_request.method == "HEAD";
        // 1xx, 204 and 304 carry no body, and a HEAD request gets the head only, though
        // Content-Length still reflects the body.
        const bool noBodyStatus = r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);

        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reasonPhrase() + "\r\n";
        for (const auto &h : r.headers)
            head += h.first + ": " + h.second + "\r\n";
        // The close header is added only when the response did not set a Connection header of its
        // own.
        if (m_closeAfter && !hasHeaderIn(r.headers, "Connection"))
            head += "Connection: close\r\n";

        // Streaming responses use chunked encoding unless a Transfer-Encoding header was given;
        // for HEAD the response ends right after the head.
        if (r.streaming && !noBodyStatus) {
            if (!hasHeaderIn(r.headers, "Transfer-Encoding"))
                head += "Transfer-Encoding: chunked\r\n";
            head += "\r\n";
            m_socket->write(head);
            if (isHead) {
                finishResponse();
                return;
            }
            m_streamOpen = true;
            // The path is remembered so pushToStreams() can find this stream.
            m_streamPath = m_request.path;
            m_streamRawPath = m_request.rawPath;
            m_nextChunk = 0;
            writeScriptedChunks();
            return;
        }

        // Content-Length comes from the body unless the response gave it or a Transfer-Encoding; a
        // body "{}" gives "Content-Length: 2".
        if (!noBodyStatus && !hasHeaderIn(r.headers, "Content-Length")
            && !hasHeaderIn(r.headers, "Transfer-Encoding"))
            head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        head += "\r\n";
        if (!isHead && !noBodyStatus)
            head += r.body;
        m_socket->write(head);
        finishResponse();
    }

    // Writes the due chunks; a chunk with a delay waits on the timer, which calls back here.
    void writeScriptedChunks()
    {
        // A chunk with a delay is reached twice: the first time starts the timer and returns, the
        // timer's callback comes back with m_delayElapsed set and writes it. Chunks {a, 0} and {b,
        // 300} write a at once and b 300 ms later.
        while (m_streamOpen && m_nextChunk < m_response.chunks.size()) {
            const Chunk &c = m_response.chunks.at(m_nextChunk);
            if (c.delayMs > 0 && !m_delayElapsed) {
                m_delayElapsed = true;
                m_chunkTimer.start(c.delayMs);
                return;
            }
            m_delayElapsed = false;
            writeChunk(c.data);
            ++m_nextChunk;
        }
        // Without keepOpen the stream ends after its last scripted chunk.
        if (m_streamOpen && !m_response.keepOpen)
            finishStream();
    }

    void writeChunk(const QByteArray &data)
    {
        if (data.isEmpty())
            return; // an empty chunk would end the body
        // The size goes in hex: 26 bytes are framed as "1a\r\n", the data, then "\r\n".
        m_socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    }

    void finishStream()
    {
        m_chunkTimer.stop();
        m_delayElapsed = false;
        m_streamOpen = false;
        // The zero-size chunk ends the body, with no trailer.
        m_socket->write("0\r\n\r\n");
        finishResponse();
    }

    void finishResponse()
    {
        // Clearing m_busy lets parsing resume; buffered pipelined bytes are parsed on the next
        // event loop turn rather than from inside this call.
        m_busy = false;
        m_response = Response();
        if (m_closeAfter) {
            m_closed = true;
            // Plain disconnect rather than abort, so the answer already written still goes out.
            m_socket->disconnectFromHost(); // flushes what was written first
            return;
        }
        if (!m_buffer.isEmpty())
            QTimer::singleShot(0, this, [this] { processBuffer(); });
    }

    void fail(int status)
    {
        // The error status's reason phrase serves as a plain-text body, and the connection closes
        // after it; marking it closed stops the parse loop.
        const QByteArray body = Response::standardReason(status);
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + body
                        + "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        m_closed = true;
        m_streamOpen = false;
        m_socket->disconnectFromHost();
    }

    void gone()
    {
        // Signals are disconnected before abort() so it does not re-enter here; the server then
        // drops and deletes the connection later.
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
        }
        m_closed = true;
        m_streamOpen = false;
        m_chunkTimer.stop();
        m_delayTimer.stop();
        m_server->connectionGone(this);
    }

    TestHttpServer *m_server;
    // Guarded pointer: it turns null if the socket is deleted, which gone() and shutdown() check.
    QPointer<QTcpSocket> m_socket;
    // Numbered from 1 per server and copied into each recorded request.
    int m_id;
    QByteArray m_buffer;
    State m_state = State::Headers;
    // Bytes still due in the fixed-length body or the current chunk.
    qlonglong m_remaining = 0;
    RecordedRequest m_request;
    Response m_response;
    // True from a completed request until its response is finished, pausing parsing meanwhile.
    bool m_busy = false;
    bool m_processing = false;
    bool m_closed = false;
    bool m_closeAfter = false;
    bool m_streamOpen = false;
    // True while the current chunk's delay timer has been started, so the callback writes that
    // chunk instead of waiting again.
    bool m_delayElapsed = false;
    QString m_streamPath;
    QByteArray m_streamRawPath;
    qsizetype m_nextChunk = 0;
    QTimer m_chunkTimer;
    QTimer m_delayTimer;
};

// ---------------------------------------------------------------------------------------------

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TestHttpServer::acceptPending);
}

TestHttpServer::~TestHttpServer()
{
    m_server->close();
    // The list is copied and cleared before deleting, so it never holds a deleted connection.
    const auto connections = m_connections;
    m_connections.clear();
    qDeleteAll(connections);
}

bool TestHttpServer::listen()
{
    if (m_server->isListening())
        return true;
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 TestHttpServer::port() const
{
    // 0 until listen() has succeeded.
    return m_server->serverPort();
}

QString TestHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QUrl TestHttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(baseUrl() + pathAndQuery);
}

QByteArray TestHttpServer::routeKey(const QByteArray &method, const QString &path)
{
    // Keys have the form "GET /path".
    return method + ' ' + path.toUtf8();
}

void TestHttpServer::on(const QByteArray &method, const QString &path, const Response &r)
{
    // A standing response replaces any handler on the same key but keeps the queued responses.
    Route &route = m_routes[routeKey(method, path)];
    route.hasStanding = true;
    route.standing = r;
    route.handler = nullptr;
}

void TestHttpServer::onHandler(const QByteArray &method, const QString &path, Handler handler)
{
    Route &route = m_routes[routeKey(method, path)];
    // A handler replaces any standing response; queued responses are still served first.
    route.hasStanding = false;
    route.standing = Response();
    route.handler = std::move(handler);
}

void TestHttpServer::enqueue(const QByteArray &method, const QString &path, const Response &r)
{
    // Adding to a new key creates a route with no handler or standing response, so once its queue
    // is used up requests fall through to the 404.
    m_routes[routeKey(method, path)].queue.append(r);
}

void TestHttpServer::clearRoutes()
{
    m_routes.clear();
}

TestHttpServer::Route *TestHttpServer::findRoute(const QByteArray &method, const RecordedRequest &request)
{
    // The decoded path is tried first, then the raw path: "/a%20b" matches a route for "/a b" if
    // one exists, else one for "/a%20b".
    auto it = m_routes.find(routeKey(method, request.path));
    if (it == m_routes.end())
        it = m_routes.find(method + ' ' + request.rawPath);
    return it == m_routes.end() ? nullptr : &it.value();
}

Response TestHttpServer::answerFor(const RecordedRequest &request)
{
    if (Route *route = findRoute(request.method, request)) {
        if (!route->queue.isEmpty())
            return route->queue.takeFirst();
        if (route->handler) {
            // The handler is copied because it may call on() or onHandler() for its own route,
            // which would replace the function while it runs.
            const Handler handler = route->handler; // the handler may replace its own route
            return handler(request);
        }
        if (route->hasStanding)
            return route->standing;
    }
    // An unmatched request gets a 404 such as {"error":"no route for GET /x"}.
    QJsonObject error{{QStringLiteral("error"),
                       QStringLiteral("no route for %1 %2").arg(QString::fromUtf8(request.method), request.path)}};
    return Response::json(404, QJsonDocument(error).toJson(QJsonDocument::Compact));
}

void TestHttpServer::record(const RecordedRequest &request)
{
    m_requests.append(request);
    emit requestReceived(request);
}

QList<RecordedRequest> TestHttpServer::requests(const QByteArray &method, const QString &path) const
{
    QList<RecordedRequest> out;
    for (const auto &r : m_requests)
        if (r.method == method && (r.path == path || QString::fromUtf8(r.rawPath) == path))
            out.append(r);
    return out;
}

RecordedRequest TestHttpServer::lastRequest() const
{
    // A default-constructed request when nothing has been recorded.
    return m_requests.isEmpty() ? RecordedRequest() : m_requests.last();
}

int TestHttpServer::count(const QByteArray &method, const QString &path) const
{
    return int(requests(method, path).size());
}

void TestHttpServer::clearRequests()
{
    m_requests.clear();
}

bool TestHttpServer::waitForRequests(int n, int timeoutMs)
{
    // Counts every request recorded since the last clearRequests(), including those recorded
    // before this call.
    return QTest::qWaitFor([&] { return m_requests.size() >= n; }, timeoutMs);
}

int TestHttpServer::openStreamCount() const
{
    int n = 0;
    for (const auto *c : m_connections)
        if (c->streamOpen())
            ++n;
    return n;
}

int TestHttpServer::pushToStreams(const QString &path, const QByteArray &data)
{
    int n = 0;
    // Only open streams whose path matches receive the data; the count is the number of streams
    // written to.
    for (auto *c : m_connections)
        if (c->streamMatches(path) && c->pushChunk(data))
            ++n;
    return n;
}

void TestHttpServer::closeStreams()
{
    // The list is copied because ending streams can lead to connections being removed from it.
    const auto connections = m_connections;
    for (auto *c : connections)
        c->endStream();
}

void TestHttpServer::abortStreams()
{
    // abortStream() calls gone(), which removes the connection from the list during the loop,
    // hence the copy.
    const auto connections = m_connections;
    for (auto *c : connections)
        c->abortStream();
}

int TestHttpServer::openConnectionCount() const
{
    int n = 0;
    // Closed connections stay listed until their removal through connectionGone(), so they are
    // skipped here.
    for (const auto *c : m_connections)
        if (!c->isClosed())
            ++n;
    return n;
}

void TestHttpServer::stop()
{
    // Stops accepting, then shuts each connection down at once and deletes it on a later turn of
    // the event loop.
    m_server->close();
    const auto connections = m_connections;
    m_connections.clear();
    for (auto *c : connections) {
        c->shutdown();
        c->deleteLater();
    }
}

void TestHttpServer::acceptPending()
{
    while (m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // Connection ids start at 1 and keep counting for the server's whole life.
        m_connections.append(new TestHttpConnection(this, socket, ++m_connectionCount));
    }
}

void TestHttpServer::connectionGone(TestHttpConnection *c)
{
    // removeOne() fails for a connection already taken out (by stop(), for one), so it is never
    // scheduled for deletion twice.
    if (m_connections.removeOne(c))
        c->deleteLater();
}
