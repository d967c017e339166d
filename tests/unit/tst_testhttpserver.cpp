// The loopback test server and the test helpers, checked with Qt's own HTTP client (and a raw
// socket where the client would hide what the server must cope with).

#include "TestEnv.h"
#include "TestHttpServer.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <memory>

namespace {

// Replies are freed with deleteLater rather than delete, so a ReplyPtr can go out of scope inside
// a slot connected to that reply; the object is actually destroyed the next time the event loop
// runs.
struct ReplyDeleter
{
    void operator()(QNetworkReply *r) const { r->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Copies everything a test checks out of a finished reply, so assertions work on plain values
// after the reply itself has been scheduled for deletion.
struct Answer
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when no HTTP status was received, as after a timeout or a dropped connection.
    int status = 0;
    QByteArray reason;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // Case-insensitive lookup that returns the first matching header, or an empty array when there
    // is none, so a missing header and an empty one look the same here.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
};

// Takes ownership of the reply and waits for it to finish, up to 10000 ms. On timeout only error
// is set to TimeoutError; the other fields keep their defaults, and the unfinished reply is still
// handed to deleteLater when the function returns.
Answer finish(QNetworkReply *raw)
{
    ReplyPtr reply(raw);
    Answer a;
    if (!waitUntil([&] { return reply->isFinished(); }, 10000)) {
        a.error = QNetworkReply::TimeoutError;
        return a;
    }
    // The body is read only after the reply has finished, so it holds the whole answer and not a
    // partial read.
    a.error = reply->error();
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    a.body = reply->readAll();
    a.headers = reply->rawHeaderPairs();
    return a;
}

// Flattens the answers to their status codes, so a whole sequence such as {500, 204, 200, 200} can
// be checked in one comparison.
QList<int> statuses(const QList<Answer> &answers)
{
    QList<int> out;
    for (const auto &a : answers)
        out << a.status;
    return out;
}

// Collects what a streamed reply delivers, one entry per readyRead.
struct StreamReader
{
    // Owns the reply; the readyRead handler reads through this member, so the reader must stay at
    // its address for as long as the reply can emit.
    ReplyPtr reply;
    QList<QByteArray> pieces;
    // Milliseconds on the caller's clock at each readyRead, parallel to pieces.
    QList<qint64> times;
    QByteArray all;

    // The handler captures this and the clock by reference, so neither may be moved or destroyed
    // while the reply lives. The reply is the context object, so the connection goes away with it.
    StreamReader(QNetworkReply *r, const QElapsedTimer &clock) : reply(r)
    {
        QObject::connect(r, &QNetworkReply::readyRead, r, [this, &clock] {
            const QByteArray data = reply->readAll();
            pieces << data;
            times << clock.elapsed();
            all += data;
        });
    }
};

// Asks for an event stream; the chunked test later checks that the server recorded this header.
QNetworkRequest streamRequest(const QUrl &url)
{
    QNetworkRequest req(url);
    req.setRawHeader("Accept", "text/event-stream");
    return req;
}

} // namespace

// Each slot builds its own server and client objects, so routes, queues and recorded requests
// never carry over from one test to the next.
class TestHttpServerTest : public QObject
{
    Q_OBJECT

private slots:
    void scriptedJsonAnswerAndRecordedRequest();
    void queueThenStandingAnswerAndUnscripted();
    void multipartBodiesAreDecoded();
    void chunkedStreamArrivesInScriptedPieces();
    void keepOpenStreamsTakePushesAndClose();
    void keepAliveReusesOneConnection();
    void rawRequestsInPiecesChunkedAndPipelined();
    void environmentIsIsolated();
    void widgetFinders();
};

void TestHttpServerTest::scriptedJsonAnswerAndRecordedRequest()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    QVERIFY(server.port() != 0);
    // After listen() the server is bound to a nonzero port on the IPv4 loopback address, and
    // baseUrl reflects both.
    QCOMPARE(server.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(server.port()));

    // The same header name is added twice, to see how repeated response headers reach the client.
    server.on("POST", "/api/v1/items/",
              Response::json(201, R"({"data":{"id":"7"}})").withHeader("X-Trace", "a").withHeader("X-Trace", "b"));
    server.on("GET", "/api/v1/issues/a b/", Response::text(200, "decoded", "text/plain"));
    QSignalSpy spy(&server, &TestHttpServer::requestReceived);

    QNetworkAccessManager nam;
    // The query holds an encoded space and an encoded ampersand. target and rawQuery must keep
    // them encoded, while the decoded query must treat %26 as part of the value: q becomes "a b&c"
    // and not two items.
    QNetworkRequest req(server.url("/api/v1/items/?page=2&q=a%20b%26c"));
    req.setRawHeader("Content-Type", "application/json");
    req.setRawHeader("Authorization", "Bearer tok");
    req.setRawHeader("X-Organization-ID", "org-1");
    // Non-ASCII UTF-8 shows that the recorded body is the sent bytes, unchanged.
    const QByteArray sent = QStringLiteral(R"({"name":"Ä–"})").toUtf8();
    const Answer a = finish(nam.post(req, sent));

    QCOMPARE(a.error, QNetworkReply::NoError);
    QCOMPARE(a.status, 201);
    // The route only scripted 201, so the reason phrase comes from the server's own table of
    // status texts.
    QCOMPARE(a.reason, QByteArray("Created"));
    QCOMPARE(a.body, QByteArray(R"({"data":{"id":"7"}})"));
    QCOMPARE(a.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(a.header("Content-Length"), QByteArray::number(a.body.size()));
    int traces = 0;
    for (const auto &h : a.headers)
        traces += h.first.compare("X-Trace", Qt::CaseInsensitive) == 0 ? 1 : 0;
    // Either form passes: two separate X-Trace lines, or the client joining them into "a, b".
    QVERIFY2(traces == 2 || a.header("X-Trace") == "a, b", a.header("X-Trace").constData());

    QCOMPARE(server.requests().size(), 1);
    const RecordedRequest r = server.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QStringLiteral("/api/v1/items/"));
    QCOMPARE(r.target, QByteArray("/api/v1/items/?page=2&q=a%20b%26c"));
    QCOMPARE(r.rawQuery, QStringLiteral("page=2&q=a%20b%26c"));
    QCOMPARE(r.query.queryItemValue("page"), QStringLiteral("2"));
    QCOMPARE(r.query.queryItemValue("q", QUrl::FullyDecoded), QStringLiteral("a b&c"));
    QCOMPARE(r.header("authorization"), QByteArray("Bearer tok"));
    QCOMPARE(r.header("X-ORGANIZATION-ID"), QByteArray("org-1"));
    QCOMPARE(r.headerCount("Authorization"), 1);
    QVERIFY(r.hasHeader("content-type"));
    QVERIFY(!r.hasHeader("X-Missing"));
    QVERIFY(r.header("X-Missing").isEmpty());
    QCOMPARE(r.body, sent);
    QVERIFY(r.parts.isEmpty());
    QCOMPARE(spy.size(), 1);
    // The signal carries the request as a QVariant copy, which must hold the same body as the
    // stored list.
    QCOMPARE(spy.first().first().value<RecordedRequest>().body, sent);

    // A route written decoded matches the percent-encoded path the client sends.
    const Answer d = finish(nam.get(QNetworkRequest(server.url("/api/v1/issues/a%20b/"))));
    QCOMPARE(d.status, 200);
    QCOMPARE(d.body, QByteArray("decoded"));
    QCOMPARE(server.lastRequest().path, QStringLiteral("/api/v1/issues/a b/"));
    QCOMPARE(server.lastRequest().rawPath, QByteArray("/api/v1/issues/a%20b/"));
    // count() matches a route in both its decoded and its percent-encoded form.
    QCOMPARE(server.count("GET", "/api/v1/issues/a b/"), 1);
    QCOMPARE(server.count("GET", "/api/v1/issues/a%20b/"), 1);
}

void TestHttpServerTest::queueThenStandingAnswerAndUnscripted()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    QNetworkAccessManager nam;
    auto get = [&](const QString &p) { return finish(nam.get(QNetworkRequest(server.url(p)))); };

    server.on("GET", "/x", Response::text(200, "standing"));
    server.enqueue("GET", "/x", Response::json(500, R"({"error":"first"})"));
    server.enqueue("GET", "/x", Response::empty(204));
    // Queued answers for a route are used first, in order, and the standing answer only after the
    // queue is empty. The second request has a query string and still takes the second queued
    // answer, so matching ignores the query. The result is 500, 204, then 200 twice.
    const QList<Answer> answers{get("/x"), get("/x?ignored=1"), get("/x"), get("/x")};
    QCOMPARE(statuses(answers), (QList<int>{500, 204, 200, 200}));
    QCOMPARE(answers[0].body, QByteArray(R"({"error":"first"})"));
    QVERIFY(answers[1].body.isEmpty());
    QCOMPARE(answers[2].body, QByteArray("standing"));
    // Response::text without a content type defaults to UTF-8 plain text.
    QCOMPARE(answers[3].header("Content-Type"), QByteArray("text/plain; charset=utf-8"));

    server.on("GET", "/x", Response::text(200, "replaced"));
    QCOMPARE(get("/x").body, QByteArray("replaced"));
    // Four requests above plus the "replaced" one give 5; calling on() again keeps the route's
    // count.
    QCOMPARE(server.count("GET", "/x"), 5);

    // A handler sees the recorded request; on() and onHandler() replace each other.
    server.onHandler("POST", "/echo", [](const RecordedRequest &r) {
        // The handler builds its answer from the recorded query and body: v=1 and "body" give
        // "1:body".
        return Response::text(201, r.query.queryItemValue("v").toUtf8() + ":" + r.body);
    });
    QNetworkRequest echo(server.url("/echo?v=1"));
    echo.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    const Answer e = finish(nam.post(echo, "body"));
    QCOMPARE(e.status, 201);
    QCOMPARE(e.body, QByteArray("1:body"));
    server.on("POST", "/echo", Response::text(200, "static"));
    QCOMPARE(finish(nam.post(echo, "body")).body, QByteArray("static"));

    // Unscripted path, and a scripted path with another method.
    const Answer missing = get("/nope?x=1");
    QCOMPARE(missing.status, 404);
    QCOMPARE(missing.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(QJsonDocument::fromJson(missing.body).object(),
             (QJsonObject{{"error", "no route for GET /nope"}}));
    const Answer wrongMethod = finish(nam.deleteResource(QNetworkRequest(server.url("/x"))));
    QCOMPARE(wrongMethod.status, 404);
    QCOMPARE(QJsonDocument::fromJson(wrongMethod.body).object().value("error").toString(),
             QStringLiteral("no route for DELETE /x"));

    // Delayed answer, then a connection dropped without an answer.
    server.enqueue("GET", "/slow", Response::text(200, "late").withDelay(300));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(get("/slow").body, QByteArray("late"));
    QVERIFY2(clock.elapsed() >= 250, QByteArray::number(clock.elapsed()).constData());

    server.on("GET", "/drop", Response::dropConnection());
    const Answer dropped = get("/drop");
    QVERIFY(dropped.error != QNetworkReply::NoError);
    QCOMPARE(dropped.status, 0);
    // At least once, not exactly once: after the connection is dropped the client may send the
    // request again.
    QVERIFY(server.count("GET", "/drop") >= 1);

    const int total = int(server.requests().size());
    QVERIFY(total >= 12);
    server.clearRequests();
    QVERIFY(server.requests().isEmpty());
    get("/x");
    QVERIFY(server.waitForRequests(1, 1000));
    QVERIFY(!server.waitForRequests(2, 100));
}

void TestHttpServerTest::multipartBodiesAreDecoded()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    server.on("POST", "/upload/", Response::json(200, "{}"));
    QNetworkAccessManager nam;

    // What the client builds: a quoted boundary, a file part whose bytes look like delimiters.
    const QByteArray fileBytes = QByteArray("\x00\x01\r\n--not-the-boundary\r\n\xff\r\n", 27);
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray(R"(form-data; name="file"; filename="report 1.bin")"));
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    filePart.setBody(fileBytes);
    QHttpPart field;
    field.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray(R"(form-data; name="note")"));
    field.setBody("hello");
    multi->append(filePart);
    multi->append(field);
    QNetworkReply *reply = nam.post(QNetworkRequest(server.url("/upload/")), multi);
    // Makes the multipart a child of the reply, so it is freed together with the reply that
    // finish() deletes.
    multi->setParent(reply);
    QCOMPARE(finish(reply).status, 200);

    const RecordedRequest r = server.lastRequest();
    QVERIFY(r.header("Content-Type").startsWith("multipart/form-data"));
    QCOMPARE(r.parts.size(), 2);
    // part() finds a part by its form field name and returns null when no part has that name.
    const MultipartPart *file = r.part("file");
    QVERIFY(file);
    QCOMPARE(file->fileName, QByteArray("report 1.bin"));
    QCOMPARE(file->contentType, QByteArray("application/octet-stream"));
    QCOMPARE(file->data, fileBytes);
    const MultipartPart *note = r.part("note");
    QVERIFY(note);
    QVERIFY(note->fileName.isEmpty());
    QVERIFY(note->contentType.isEmpty());
    QCOMPARE(note->data, QByteArray("hello"));
    QVERIFY(!r.part("other"));

    // An unquoted boundary, a preamble and an empty part.
    QNetworkRequest raw(server.url("/upload/"));
    raw.setRawHeader("Content-Type", "multipart/form-data; boundary=XyZ; charset=utf-8");
    const QByteArray body = "preamble\r\n--XyZ\r\n"
                            "Content-Disposition: form-data; name=\"avatar\"; filename=\"a.png\"\r\n"
                            "Content-Type: image/png\r\n\r\nPNG\r\n--XyZ\r\n"
                            "Content-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n--XyZ--\r\n";
    QCOMPARE(finish(nam.post(raw, body)).status, 200);
    const RecordedRequest r2 = server.lastRequest();
    QCOMPARE(r2.parts.size(), 2);
    QCOMPARE(r2.parts[0].name, QByteArray("avatar"));
    QCOMPARE(r2.parts[0].fileName, QByteArray("a.png"));
    QCOMPARE(r2.parts[0].contentType, QByteArray("image/png"));
    QCOMPARE(r2.parts[0].data, QByteArray("PNG"));
    // Only the part's own header lines are kept, here Content-Disposition and Content-Type.
    QCOMPARE(r2.parts[0].headers.size(), 2);
    QCOMPARE(r2.parts[1].name, QByteArray("empty"));
    // The CRLF before a delimiter belongs to the delimiter, so a part with no content lines
    // decodes to empty data.
    QVERIFY(r2.parts[1].data.isEmpty());
}

void TestHttpServerTest::chunkedStreamArrivesInScriptedPieces()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    // The last two chunks split one four-byte UTF-8 character.
    const QList<Chunk> chunks{{"event: put\n", 0},
                              {"data: {\"path\":\"/\",\"data\":null}\n\n", 200},
                              {"data: \xF0\x9F", 200},
                              {"\x98\x80\n\n", 200}};
    server.on("GET", "/rt/events.json", Response::stream(chunks));

    QNetworkAccessManager nam;
    QElapsedTimer clock;
    clock.start();
    // %22$key%22 must decode to the quoted string "$key".
    StreamReader s(nam.get(streamRequest(server.url("/rt/events.json?orderBy=%22$key%22"))), clock);
    QVERIFY(waitUntil([&] { return s.reply->isFinished(); }));

    QCOMPARE(s.reply->error(), QNetworkReply::NoError);
    QCOMPARE(s.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(s.reply->rawHeader("Content-Type"), QByteArray("text/event-stream"));
    // A streamed answer uses chunked transfer with no Content-Length, so the client cannot know
    // its size in advance.
    QCOMPARE(s.reply->rawHeader("Transfer-Encoding"), QByteArray("chunked"));
    QVERIFY(!s.reply->hasRawHeader("Content-Length"));
    QList<QByteArray> expected;
    for (const auto &c : chunks)
        expected << c.data;
    QCOMPARE(s.pieces, expected);
    // A chunk cannot arrive before the server has waited the delays up to it (timers may fire a
    // little early); late arrivals under load only add time.
    for (int i = 1; i < s.times.size(); ++i)
        QVERIFY2(s.times[i] >= 180 * i, qPrintable(QStringLiteral("chunk %1 at %2 ms").arg(i).arg(s.times[i])));
    // A stream without keep-open ends after its last chunk and no longer counts as open.
    QCOMPARE(server.openStreamCount(), 0);
    QCOMPARE(server.lastRequest().header("Accept"), QByteArray("text/event-stream"));
    QCOMPARE(server.lastRequest().query.queryItemValue("orderBy", QUrl::FullyDecoded), QStringLiteral("\"$key\""));
}

void TestHttpServerTest::keepOpenStreamsTakePushesAndClose()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    // The second argument keeps the stream open after its scripted chunks, so later pushes can be
    // written to it.
    server.on("GET", "/rt/a.json", Response::stream({{"first\n", 0}}, true));
    // With no chunks, only the status line and headers are sent. That is why stream b is waited on
    // by its status code rather than by data.
    server.on("GET", "/rt/b.json", Response::stream({}, true));

    // One client object per stream, as the realtime services do.
    QNetworkAccessManager namA1, namA2, namB;
    QElapsedTimer clock;
    clock.start();
    StreamReader a1(namA1.get(streamRequest(server.url("/rt/a.json"))), clock);
    StreamReader a2(namA2.get(streamRequest(server.url("/rt/a.json"))), clock);
    StreamReader b(namB.get(streamRequest(server.url("/rt/b.json"))), clock);
    QVERIFY(waitUntil([&] { return server.openStreamCount() == 3; }));
    QVERIFY(waitUntil([&] { return a1.all == "first\n" && a2.all == "first\n"; }));
    QVERIFY(waitUntil([&] { return b.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200; }));

    // pushToStreams returns how many open streams on that path received the data: two for a.json,
    // none for a path with no stream.
    QCOMPARE(server.pushToStreams("/rt/a.json", "second\n"), 2);
    QCOMPARE(server.pushToStreams("/rt/missing.json", "x"), 0);
    QVERIFY(waitUntil([&] { return a1.all == "first\nsecond\n" && a2.all == "first\nsecond\n"; }));
    // Gives any misrouted push time to reach stream b before checking that b is still empty.
    QTest::qWait(100);
    QVERIFY(b.all.isEmpty());
    QVERIFY(!a1.reply->isFinished() && !a2.reply->isFinished() && !b.reply->isFinished());

    // closeStreams ends each stream properly, so the clients see complete replies without an
    // error.
    server.closeStreams();
    QVERIFY(waitUntil([&] { return a1.reply->isFinished() && a2.reply->isFinished() && b.reply->isFinished(); }));
    QCOMPARE(a1.reply->error(), QNetworkReply::NoError);
    QCOMPARE(b.reply->error(), QNetworkReply::NoError);
    QCOMPARE(a1.all, QByteArray("first\nsecond\n"));
    QCOMPARE(server.openStreamCount(), 0);
    QCOMPARE(server.pushToStreams("/rt/a.json", "late"), 0);

    // The client going away closes its stream on the server.
    StreamReader c(namA1.get(streamRequest(server.url("/rt/a.json"))), clock);
    QVERIFY(waitUntil([&] { return server.openStreamCount() == 1; }));
    // Aborting closes the socket on the client side, and the server must notice this and drop the
    // stream from its count.
    c.reply->abort();
    QVERIFY(waitUntil([&] { return server.openStreamCount() == 0; }));

    // A dropped stream is an error for the client, unlike a closed one.
    StreamReader d(namA2.get(streamRequest(server.url("/rt/a.json"))), clock);
    QVERIFY(waitUntil([&] { return server.openStreamCount() == 1 && d.all == "first\n"; }));
    // Unlike closeStreams, this cuts the connection with the stream unfinished, so the client
    // reports an error.
    server.abortStreams();
    QVERIFY(waitUntil([&] { return d.reply->isFinished(); }));
    QVERIFY(d.reply->error() != QNetworkReply::NoError);
    QCOMPARE(server.openStreamCount(), 0);

    // stop() ends open streams too.
    StreamReader e(namB.get(streamRequest(server.url("/rt/b.json"))), clock);
    QVERIFY(waitUntil([&] { return server.openStreamCount() == 1; }));
    // stop() ends every open stream; the reply finishing is the only thing checked for the client.
    server.stop();
    QVERIFY(waitUntil([&] { return e.reply->isFinished(); }));
    QCOMPARE(server.openStreamCount(), 0);
}

void TestHttpServerTest::keepAliveReusesOneConnection()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    server.on("GET", "/k", Response::text(200, "k"));
    QNetworkAccessManager nam;

    // Both requests come from the same client object, so they travel over one kept-alive
    // connection.
    QCOMPARE(finish(nam.get(QNetworkRequest(server.url("/k")))).body, QByteArray("k"));
    QCOMPARE(finish(nam.get(QNetworkRequest(server.url("/k")))).body, QByteArray("k"));
    QNetworkRequest closing(server.url("/k"));
    closing.setRawHeader("Connection", "close");
    const Answer closed = finish(nam.get(closing));
    // The server repeats the client's Connection: close and then shuts the socket, which the wait
    // on openConnectionCount confirms.
    QCOMPARE(closed.header("Connection"), QByteArray("close"));
    QVERIFY(waitUntil([&] { return server.openConnectionCount() == 0; }));
    QCOMPARE(finish(nam.get(QNetworkRequest(server.url("/k")))).status, 200);

    const auto reqs = server.requests();
    QCOMPARE(reqs.size(), 4);
    // The closing request still uses the first connection, because the close takes effect only
    // after its answer. The fourth request needs a new one, which makes connectionCount 2.
    QCOMPARE(reqs[1].connectionId, reqs[0].connectionId);
    QCOMPARE(reqs[2].connectionId, reqs[0].connectionId);
    QVERIFY(reqs[3].connectionId != reqs[0].connectionId);
    QCOMPARE(server.connectionCount(), 2);
}

void TestHttpServerTest::rawRequestsInPiecesChunkedAndPipelined()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    server.on("POST", "/up", Response::text(200, "ok"));
    server.on("GET", "/g", Response::text(200, "g"));

    QTcpSocket socket;
    QByteArray received;
    connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));

    // Headers in two pieces; the body waits for the interim answer.
    socket.write("POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n");
    QTest::qWait(50);
    QCOMPARE(server.requests().size(), 0);
    socket.write("X-Part: 1\r\n\r\n");
    QVERIFY(waitUntil([&] { return received.contains("\r\n\r\n"); }));
    // Expect: 100-continue makes the server send only the interim answer until the body arrives;
    // no final answer may be sent before that.
    QCOMPARE(received, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    // A chunk size line of 5 with only "hel" sent first forces the server to wait for the rest of
    // the chunk. In the next write the ";ext=1" extension must be ignored, and the trailer after
    // the 0 chunk must not become body data. The chunks "hello" and " world" give "hello world".
    socket.write("5\r\nhel");
    QTest::qWait(30);
    socket.write("lo\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n");
    // Two more requests pipelined in one write, the last one closing the connection.
    socket.write("GET /g?a=1&b=%2F HTTP/1.1\r\nHost: t\r\n\r\n"
                 "POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
    QVERIFY(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    received += socket.readAll();

    const auto reqs = server.requests();
    QCOMPARE(reqs.size(), 3);
    QCOMPARE(reqs[0].body, QByteArray("hello world"));
    QCOMPARE(reqs[0].header("X-Part"), QByteArray("1"));
    QCOMPARE(reqs[1].method, QByteArray("GET"));
    QCOMPARE(reqs[1].path, QStringLiteral("/g"));
    QCOMPARE(reqs[1].query.queryItemValue("b", QUrl::FullyDecoded), QStringLiteral("/"));
    QCOMPARE(reqs[2].body, QByteArray("abc"));
    for (const auto &r : reqs)
        QCOMPARE(r.connectionId, reqs[0].connectionId);
    // Three final answers; the 100 Continue line does not match this text.
    QCOMPARE(received.count("HTTP/1.1 200 OK\r\n"), 3);
    QVERIFY(received.indexOf("\r\n\r\nok") < received.indexOf("\r\n\r\ng"));
    // The last answer ends with Connection: close before Content-Length: 2, followed by its
    // two-byte body.
    QVERIFY(received.endsWith("Connection: close\r\nContent-Length: 2\r\n\r\nok"));

    // A malformed request line gets 400 and the connection is closed.
    QTcpSocket bad;
    QByteArray badReceived;
    connect(&bad, &QTcpSocket::readyRead, &bad, [&] { badReceived += bad.readAll(); });
    bad.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(waitUntil([&] { return bad.state() == QAbstractSocket::ConnectedState; }));
    // A request line without method, target and version. It gets 400 and is never recorded, so the
    // count stays at 3.
    bad.write("NONSENSE\r\n\r\n");
    QVERIFY(waitUntil([&] { return bad.state() == QAbstractSocket::UnconnectedState; }));
    badReceived += bad.readAll();
    QVERIFY2(badReceived.startsWith("HTTP/1.1 400 "), badReceived.constData());
    QCOMPARE(server.requests().size(), 3);
}

void TestHttpServerTest::environmentIsIsolated()
{
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Velmora"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Velmora"));
    QVERIFY(QStandardPaths::isTestModeEnabled());
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));

    const QString home = qEnvironmentVariable("HOME");
    // HOME must be a directory named "home" inside a temporary root whose path contains
    // "velmora-test-". The XDG directories below must exist under that same root.
    QVERIFY2(QFileInfo(home).fileName() == "home" && home.contains("velmora-test-"), qPrintable(home));
    const QString root = QFileInfo(home).path();
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = qEnvironmentVariable(var);
        QVERIFY2(dir.startsWith(root + '/') && QFileInfo(dir).isDir(), var);
    }
    // The runtime directory must give no access to group or others, as the XDG base directory
    // rules require of it.
    const auto perms = QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR")).permissions();
    QCOMPARE(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther
                      | QFile::ExeGroup | QFile::ExeOther),
             QFileDevice::Permissions());

    // What the application stores lands under the temporary home.
    QSettings settings;
    settings.setValue("probe", 1);
    settings.sync();
    QVERIFY2(settings.fileName().startsWith(root + '/'), qPrintable(settings.fileName()));
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).startsWith(root + '/'));
}

void TestHttpServerTest::widgetFinders()
{
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *hiddenPanel = new QWidget(&window);
    // A hidden button with the same text, so the finders must prefer the visible one.
    auto *hiddenSave = new QPushButton("Save", hiddenPanel);
    hiddenPanel->hide();
    // The ampersand marks a mnemonic; finding by "Save" shows that the finders ignore it.
    auto *save = new QPushButton("&Save", &window);
    // Rich text: matching "Status ok" means the tags are stripped before comparing.
    auto *status = new QLabel("<b>Status</b> ok", &window);
    auto *emailLabel = new QLabel("&Email", &window);
    auto *email = new QLineEdit(&window);
    // The line edit's text and placeholder reuse the searched strings, and the finders must not
    // match them.
    email->setText("Save");
    email->setPlaceholderText("Status ok");
    emailLabel->setBuddy(email);
    auto *del = new QToolButton(&window);
    del->setAccessibleName("Delete issue");
    for (QWidget *w : {static_cast<QWidget *>(hiddenPanel), static_cast<QWidget *>(save), static_cast<QWidget *>(status),
                       static_cast<QWidget *>(emailLabel), static_cast<QWidget *>(email), static_cast<QWidget *>(del)})
        layout->addWidget(w);
    window.show();

    QCOMPARE(findByText(&window, "Save"), static_cast<QWidget *>(save)); // the shown one wins
    // findAllByText lists the shown button before the hidden one, although the hidden one was
    // created first.
    QCOMPARE(findAllByText<QPushButton>(&window, "Save"), (QList<QPushButton *>{save, hiddenSave}));
    QCOMPARE(findByText<QLabel>(&window, "Status ok"), status);
    QCOMPARE(findByText<QPushButton>(&window, "Status ok"), nullptr);
    QCOMPARE(findByText(&window, "Nothing"), nullptr);
    QCOMPARE(findAllByText<QLineEdit>(&window, "Save").size(), 0);

    QCOMPARE(findByAccessibleName<QToolButton>(&window, "Delete issue"), del);
    // The line edit has no accessible name of its own; it takes one from its buddy label "&Email",
    // without the ampersand.
    QCOMPARE(findByAccessibleName<QLineEdit>(&window, "Email"), email);
    QCOMPARE(findByAccessibleName<QPushButton>(&window, "Save"), save);
    QCOMPARE(findByAccessibleName(&window, "Missing"), nullptr);
    // With a null root the search covers the top-level windows.
    QCOMPARE(findByAccessibleName<QToolButton>(nullptr, "Delete issue"), del);

    QDialog dialog;
    auto *ok = new QPushButton("OK", &dialog);
    dialog.show();
    QCOMPARE(topLevelByClass("QDialog"), static_cast<QWidget *>(&dialog));
    QCOMPARE(topLevel<QDialog>(), &dialog);
    QCOMPARE(findByText<QPushButton>(nullptr, "OK"), ok);
    QCOMPARE(topLevelByClass("QMainWindow"), nullptr);

    bool fired = false;
    // waitUntil processes events while it polls, which lets the timer fire. With a predicate that
    // never holds, it returns false after its timeout.
    QTimer::singleShot(50, &window, [&] { fired = true; });
    QVERIFY(waitUntil([&] { return fired; }));
    QVERIFY(!waitUntil([] { return false; }, 50));
}

VELMORA_TEST_MAIN(TestHttpServerTest)
#include "tst_testhttpserver.moc"
