#pragma once

// A real HTTP/1.1 server on a loopback port for client tests. It runs on the thread that owns it,
// fully asynchronously, so the client under test and the server share one event loop: never block
// while a request is in flight, let the event loop run (waitUntil, waitForRequests, QSignalSpy::wait).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QTcpServer;
class TestHttpConnection;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One part of a multipart/form-data body.
struct MultipartPart
{
    QByteArray name;         // Content-Disposition name
    QByteArray fileName;     // Content-Disposition filename; empty for a plain field
    QByteArray contentType;  // the part's Content-Type; empty when absent
    HeaderList headers;      // every header of the part, as received
    QByteArray data;

    QByteArray header(const QByteArray &name) const;
};

struct RecordedRequest
{
    QByteArray method;
    QString path;       // percent-decoded path, without the query
    QByteArray rawPath; // path exactly as received
    QString rawQuery;   // text after '?', still percent-encoded; empty when none
    QUrlQuery query;    // built from rawQuery; use queryItemValue(key, QUrl::FullyDecoded)
    QByteArray target;  // request target exactly as received
    QByteArray version; // "HTTP/1.1"
    HeaderList headers; // in arrival order, names as sent
    QByteArray body;    // de-chunked when the request came chunked
    QList<MultipartPart> parts; // decoded when the body is multipart/form-data
    int connectionId = 0;       // sequence number of the TCP connection it came on (from 1)

    // Case-insensitive; a repeated header gives its values joined with ", "; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    int headerCount(const QByteArray &name) const;
    const MultipartPart *part(const QByteArray &name) const; // first part with that name, or null
};
Q_DECLARE_METATYPE(RecordedRequest)

// One piece of a chunked answer: written `delayMs` after the previous piece (or after the headers).
struct Chunk
{
    QByteArray data;
    int delayMs = 0;
};

struct Response
{
    int status = 200;
    QByteArray reason;  // empty: the standard phrase for the status
    HeaderList headers; // sent in this order; Content-Length / Transfer-Encoding are added
    QByteArray body;    // ignored when streaming

    // Streaming: headers with Transfer-Encoding: chunked, then each chunk after its delay.
    bool streaming = false;
    QList<Chunk> chunks;
    // Keep the stream open after the last chunk until closeStreams()/abortStreams()/stop() or the
    // client goes away; pushToStreams() adds chunks meanwhile.
    bool keepOpen = false;

    int delayMs = 0;       // wait this long before sending anything
    bool drop = false;     // read the request, then close the connection without answering

    static Response json(int status, const QByteArray &body);
    static Response text(int status, const QByteArray &body,
                         const QByteArray &contentType = "text/plain; charset=utf-8");
    static Response empty(int status);
    static Response stream(const QList<Chunk> &chunks, bool keepOpen = false,
                           const QByteArray &contentType = "text/event-stream", int status = 200);
    static Response dropConnection();

    Response &withHeader(const QByteArray &name, const QByteArray &value);
    Response &withDelay(int ms);

    QByteArray reasonPhrase() const;
    static QByteArray standardReason(int status);
};

class TestHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<Response(const RecordedRequest &)>;

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    bool listen(); // 127.0.0.1, port chosen by the system
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"
    QUrl url(const QString &pathAndQuery) const;

    // Routes match the method exactly and the path without its query, either as received or
    // percent-decoded. One-shot answers (enqueue) go first, in order; then the standing answer of
    // on()/onHandler() (each replaces the other); else 404 {"error":"no route for METHOD PATH"}.
    void on(const QByteArray &method, const QString &path, const Response &r);
    void onHandler(const QByteArray &method, const QString &path, Handler handler);
    void enqueue(const QByteArray &method, const QString &path, const Response &r);
    void clearRoutes();

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QByteArray &method, const QString &path) const;
    RecordedRequest lastRequest() const; // default-constructed when none
    int count(const QByteArray &method, const QString &path) const;
    void clearRequests();
    // Processes events until `n` requests in total have been recorded. For test functions only.
    bool waitForRequests(int n, int timeoutMs = 5000);

    // Streams: answers with streaming=true whose terminating chunk has not been sent yet.
    int openStreamCount() const;
    // One more chunk, written at once to every open stream of that path (also ahead of scripted
    // chunks still waiting on their delay); returns how many streams got it.
    int pushToStreams(const QString &path, const QByteArray &data);
    void closeStreams(); // ends each open stream properly (last chunk), then closes its connection
    void abortStreams(); // drops each open stream's connection without the last chunk

    int connectionCount() const { return m_connectionCount; } // accepted so far
    int openConnectionCount() const;
    void stop(); // stops listening and closes every connection

signals:
    void requestReceived(const RecordedRequest &request);

private:
    friend class TestHttpConnection;
    struct Route
    {
        QList<Response> queue;
        bool hasStanding = false;
        Response standing;
        Handler handler;
    };

    Response answerFor(const RecordedRequest &request);
    void record(const RecordedRequest &request);
    Route *findRoute(const QByteArray &method, const RecordedRequest &request);
    static QByteArray routeKey(const QByteArray &method, const QString &path);
    void connectionGone(TestHttpConnection *c);
    void acceptPending();

    QTcpServer *m_server = nullptr;
    QHash<QByteArray, Route> m_routes;
    QList<RecordedRequest> m_requests;
    QList<TestHttpConnection *> m_connections;
    int m_connectionCount = 0;
};
