// The realtime stream reader: request, status handling, UTF-8 decoding, framing and the end of a
// stream, against a real loopback server streaming chosen chunks.
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QtTest/QTest>

#include "RealtimeTestSupport.h"
#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/AppConfig.h"
#include "core/AuthService.h"
#include "services/RealtimeConnection.h"
#include "services/RealtimeStream.h"

Q_DECLARE_METATYPE(Response)

namespace {

// One stream opened through the reader, with everything it reported.
struct Probe
{
    // Each probe has its own network client, so cancelling or deleting one probe's stream leaves
    // other probes untouched.
    QNetworkAccessManager client;
    // Guarded pointer: it becomes null if the reader deletes the subscription.
    QPointer<SseSubscription> subscription;
    QStringList messages;   // compact JSON, in order of arrival
    QStringList outcome;    // "opened", "openFailed", "error", "ended"

    void open(const QUrl &url)
    {
        // Each message the reader hands over is recorded in arrival order as compact JSON.
        subscription = realtime::_startSSE(url, &client, [this](const Json &m) { messages << QString::fromUtf8(dumpJson(m)); });
        // The subscription is the context of each connection, so the lambdas stop when it is
        // destroyed.
        QObject::connect(subscription, &SseSubscription::opened, subscription, [this] { outcome << "opened"; });
        QObject::connect(subscription, &SseSubscription::openFailed, subscription, [this] { outcome << "openFailed"; });
        QObject::connect(subscription, &SseSubscription::streamError, subscription, [this] { outcome << "error"; });
        QObject::connect(subscription, &SseSubscription::streamEnded, subscription, [this] { outcome << "ended"; });
    }
    // A stream counts as finished after any of its terminal signals.
    bool finished() const { return outcome.contains("openFailed") || outcome.contains("error") || outcome.contains("ended"); }
};

// Split across chunks in the four-byte-character case, so the decoder must hold partial bytes
// until the rest arrives.
const QByteArray kSmile = "\xF0\x9F\x98\x80";   // U+1F600, four bytes in UTF-8

} // namespace

class TestRealtimeStream : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    QString base;   // the realtime base URL

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.listen());
        base = server.baseUrl() + QStringLiteral("/rtdb");
    }

    void init()
    {
        server.clearRoutes();
        server.clearRequests();
    }

    void framing_data()
    {
        // Each row lists the pieces the stream arrives in and the messages expected, in order, as
        // compact JSON.
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("expected");

        // A block is kept until its blank line arrives, however the pieces cut it.
        QTest::newRow("block split across chunks")
            << QList<QByteArray>{"event: put\ndata: {\"path\":\"/a\",", "\"data\":1}\n", "\n"}
            << QStringList{R"({"path":"/a","data":1})"};
        QTest::newRow("three blocks in one chunk")
            << QList<QByteArray>{sse("put", R"({"path":"/1","data":1})") + sse("patch", R"({"path":"/2","data":{"x":2}})")
                                 + sse("put", R"({"path":"/3","data":3})")}
            << QStringList{R"({"path":"/1","data":1})", R"({"path":"/2","data":{"x":2}})", R"({"path":"/3","data":3})"};
        // The first "\n" ends one piece and the second starts the next; together they still form
        // the blank line that closes the block.
        QTest::newRow("blank line split across chunks")
            << QList<QByteArray>{"event: put\ndata: {\"path\":\"/h\",\"data\":1}\n", "\n" + sse("put", R"({"path":"/i","data":2})")}
            << QStringList{R"({"path":"/h","data":1})", R"({"path":"/i","data":2})"};
        // Only lower-case "put" and "patch" blocks are delivered; keep-alive, cancel, auth_revoked
        // and "PUT" are ignored.
        QTest::newRow("keep-alive and other events ignored")
            << QList<QByteArray>{sse("keep-alive", "null") + sse("cancel", R"({"path":"/","data":1})")
                                 + sse("auth_revoked", R"({"path":"/","data":1})") + sse("PUT", R"({"path":"/x","data":1})")
                                 + sse("put", R"({"path":"/k","data":true})")}
            << QStringList{R"({"path":"/k","data":true})"};
        // Only data that parses to a JSON object is delivered: null, arrays, strings, numbers,
        // broken JSON, empty or blank data, a block without data and a block without an event all
        // give nothing, while a root put whose data member is null is delivered.
        QTest::newRow("data that is not an object dropped")
            << QList<QByteArray>{sse("put", "null") + sse("put", "[1,2]") + sse("put", "\"text\"") + sse("put", "42")
                                 + sse("put", "{broken") + "event: put\ndata:\n\n" + "event: put\ndata:   \n\n"
                                 + "event: put\n\n" + "data: {\"path\":\"/n\",\"data\":1}\n\n"
                                 + sse("put", R"({"path":"/","data":null})")}
            << QStringList{R"({"path":"/","data":null})"};
        // The last event line and the last data line of a block win after trimming: the first
        // block's "  put \t" becomes "put" and its data is the path "/b" object; in the second
        // block only the data line "\"data\":3}" remains, which is not valid JSON, so that block
        // is dropped.
        QTest::newRow("last event and data lines win, trimmed")
            << QList<QByteArray>{"event: patch\nevent:  put \t\ndata: {\"a\":1}\ndata:{\"path\":\"/b\",\"data\":2}  \n\n"
                                 "event: put\ndata: {\"path\":\"/c\",\ndata: \"data\":3}\n\n"}
            << QStringList{R"({"path":"/b","data":2})"};
        // Comment lines and id and retry fields are skipped without affecting the block.
        QTest::newRow("comments and other fields ignored")
            << QList<QByteArray>{": hello\nid: 7\nretry: 10\nevent: put\ndata: {\"path\":\"/d\",\"data\":4}\n\n"}
            << QStringList{R"({"path":"/d","data":4})"};
        QTest::newRow("four-byte character split across chunks")
            << QList<QByteArray>{"event: put\ndata: {\"path\":\"/e\",\"data\":\"" + kSmile.left(2), kSmile.mid(2) + "\"}\n\n"}
            << QStringList{QString::fromUtf8("{\"path\":\"/e\",\"data\":\"" + kSmile + "\"}")};
        // A block ends only at an empty line; a line holding just "\r" is not empty, so this block
        // never closes and is discarded at the end of the stream.
        QTest::newRow("carriage return separators produce nothing")
            << QList<QByteArray>{"event: put\r\ndata: {\"path\":\"/f\",\"data\":1}\r\n\r\n"} << QStringList{};
        // A trailing "\r" is trimmed from each line, so here the plain "\n" after "\r\n" does end
        // the block.
        QTest::newRow("carriage return at line end trimmed")
            << QList<QByteArray>{"event: put\r\ndata: {\"path\":\"/g\",\"data\":1}\r\n\n"}
            << QStringList{R"({"path":"/g","data":1})"};
        // A block that has not seen its blank line when the stream ends is discarded.
        QTest::newRow("leftover discarded at the end")
            << QList<QByteArray>{sse("put", R"({"path":"/j","data":1})") + "event: put\ndata: {\"path\":\"/k\",\"data\":2}\n"}
            << QStringList{R"({"path":"/j","data":1})"};
        QTest::newRow("empty blocks") << QList<QByteArray>{"\n\n\n\n", "\n"} << QStringList{};
    }

    // Each case streamed over HTTP in the given pieces.
    void framing()
    {
        // Each piece is scripted separately with the value 20 beside it, so the reader receives
        // the bytes in separate parts.
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, expected);
        QList<Chunk> scripted;
        for (const QByteArray &c : chunks)
            scripted.append({c, 20});
        server.on("GET", "/rtdb/stream.json", Response::stream(scripted));
        Probe probe;
        probe.open(realtime::locationUrl(base, "/stream"));
        QVERIFY(waitUntil([&] { return probe.finished(); }));
        // Each of these streams opens and ends normally, whatever it contained.
        QCOMPARE(probe.outcome, (QStringList{"opened", "ended"}));
        QCOMPARE(probe.messages, expected);
    }

    // The same cases with the bytes cut at every position, and one byte at a time: the outcome
    // never depends on where the network splits the stream.
    void framingAtEverySplit_data() { framing_data(); }
    void framingAtEverySplit()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, expected);
        // All pieces joined, so the test chooses the cuts itself instead of relying on the
        // network.
        const QByteArray all = chunks.join();
        QStringList got;
        const realtime::MessageHandler collect = [&](const Json &m) { got << QString::fromUtf8(dumpJson(m)); };
        // Every cut from 0 to the full length is fed to a new framer as two pieces; feedBytes must
        // accept both, and the messages must match the expected list each time.
        for (qsizetype cut = 0; cut <= all.size(); ++cut) {
            SseFramer framer;
            QVERIFY(framer.feedBytes(all.left(cut), collect));
            QVERIFY(framer.feedBytes(all.mid(cut), collect));
            QVERIFY2(got == expected, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(got.join(" | "))));
            got.clear();
        }
        SseFramer framer;
        // Finally the same bytes are fed one at a time to a single framer.
        for (char byte : all)
            QVERIFY(framer.feedBytes(QByteArrayView(&byte, 1), collect));
        QCOMPARE(got, expected);
    }

    // A block far larger than the pieces it arrives in, and many blocks after it.
    void largeBlockInSmallPieces()
    {
        // A 200000-byte string in one block, followed by 1000 small patches whose data counts up
        // from 0.
        const QByteArray big(200000, 'x');
        QByteArray all = sse("put", "{\"path\":\"/big\",\"data\":\"" + big + "\"}");
        for (int i = 0; i < 1000; ++i)
            all += sse("patch", QByteArray(R"({"path":"/n","data":)") + QByteArray::number(i) + "}");
        SseFramer framer;
        int count = 0;
        qsizetype bigSize = 0;
        const realtime::MessageHandler collect = [&](const Json &m) {
            // The first message is the big one; for the patch with data i, count is i + 2 after
            // the increment, so i = 0 is checked against count - 2 = 0.
            if (count++ == 0)
                bigSize = qsizetype(m["data"].get_ref<const std::string &>().size());
            else
                QCOMPARE(m["data"].get<int>(), count - 2);
        };
        // Slices of 7 bytes, with the last one shortened to whatever remains.
        for (qsizetype at = 0; at < all.size(); at += 7)
            QVERIFY(framer.feedBytes(QByteArrayView(all).sliced(at, std::min<qsizetype>(7, all.size() - at)), collect));
        QCOMPARE(count, 1001);
        QCOMPARE(bigSize, big.size());
        // After the last blank line the framer holds no buffered bytes, so the big block's buffer
        // is not kept around.
        QCOMPARE(framer.pendingSize(), 0);
    }

    // One GET with only "Accept: text/event-stream" of its own when given no token: no credentials
    // (not even the stored session), no body, HTTP/1.1.
    void request()
    {
        // A session token is stored so the test can show the reader leaves it out of the request.
        QVERIFY(runTask(AuthService(server.baseUrl() + "/api/v1").saveToken("secret-token")).ok());
        server.on("GET", "/rtdb/project_events/p1.json", Response::stream({}, true));
        Probe probe;
        // The same last-child query the project stream uses.
        probe.open(realtime::locationUrl(base, "/project_events/p1", QString::fromLatin1(realtime::kLastChildQuery)));
        QVERIFY(waitUntil([&] { return probe.outcome.contains("opened"); }));
        const RecordedRequest r = server.lastRequest();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.version, QByteArray("HTTP/1.1"));
        QCOMPARE(r.path, QString("/rtdb/project_events/p1.json"));
        QCOMPARE(r.rawQuery, QString("orderBy=%22$key%22&limitToLast=1"));
        // Decoded, orderBy reads "$key" with its quotes.
        QCOMPARE(r.query.queryItemValue("orderBy", QUrl::FullyDecoded), QString("\"$key\""));
        QCOMPARE(r.headerCount("Accept"), 1);
        QCOMPARE(r.header("Accept"), QByteArray("text/event-stream"));
        // The request carries no credentials, content type, organization header or HTTP/2 upgrade
        // headers.
        for (const char *absent : {"Authorization", "Content-Type", "X-Organization-ID", "Upgrade", "HTTP2-Settings"})
            QVERIFY2(!r.hasHeader(absent), absent);
        QVERIFY(r.body.isEmpty());
        QVERIFY(!r.target.contains("secret-token"));
        // Once opened the subscription reports itself streaming.
        QVERIFY(probe.subscription->isStreaming());
    }

    void sameOrigin_data()
    {
        // The origins are compared by scheme, host and port, with a default port equal to its
        // written-out form and host name case ignored; different names for the same machine, or an
        // empty URL, are not the same origin.
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("paths differ") << "http://127.0.0.1:8787/api/v1" << "http://127.0.0.1:8787/rtdb" << true;
        QTest::newRow("default port written out") << "https://Velmora.example/api/v1" << "https://velmora.example:443/rtdb" << true;
        QTest::newRow("scheme") << "http://velmora.example/api/v1" << "https://velmora.example/rtdb" << false;
        QTest::newRow("port") << "https://velmora.example/api/v1" << "https://velmora.example:8443/rtdb" << false;
        QTest::newRow("host") << "https://api.velmora.example/api/v1" << "https://rt.velmora.example/rtdb" << false;
        QTest::newRow("same machine, other name") << "http://127.0.0.1:8787/api/v1" << "http://localhost:8787/rtdb" << false;
        QTest::newRow("none configured") << "" << "http://127.0.0.1:8787/rtdb" << false;
    }
    void sameOrigin()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // The comparison must give the same answer in both argument orders.
        QCOMPARE(realtime::sameOrigin(QUrl(a), QUrl(b)), same);
        QCOMPARE(realtime::sameOrigin(QUrl(b), QUrl(a)), same);
    }

    // A watched location of the REST backend's own origin gets the stored session token as a header
    // (never in the URL); a realtime database elsewhere never sees it. The backend is the configured
    // one unless the owner names it (the notification feed does).
    void sessionTokenOnlyForTheBackendsOrigin_data()
    {
        QTest::addColumn<bool>("sameServer");
        QTest::addColumn<bool>("named");
        QTest::newRow("same origin, configured backend") << true << false;
        QTest::newRow("same origin, named backend") << true << true;
        QTest::newRow("elsewhere, configured backend") << false << false;
        QTest::newRow("elsewhere, named backend") << false << true;
    }
    void sessionTokenOnlyForTheBackendsOrigin()
    {
        QFETCH(bool, sameServer);
        QFETCH(bool, named);
        TestHttpServer elsewhere;
        QVERIFY(elsewhere.listen());
        // The realtime location either shares the API server's origin or runs on a second server
        // with its own port.
        TestHttpServer &realtimeServer = sameServer ? server : elsewhere;
        const QString apiBase = server.baseUrl() + QStringLiteral("/api/v1");
        // The configuration is restored before any check, so a failing check cannot leave the
        // changed configuration for later tests.
        const AppConfig saved = AppConfig::current();
        AppConfig config = saved;
        // When named, the configured backend points at port 1, so only the AuthService passed with
        // setAuthService can make the realtime origin match.
        config.apiBaseUrl = named ? QStringLiteral("http://127.0.0.1:1/api/v1") : apiBase;
        AppConfig::setCurrent(config);
        QVERIFY(runTask(AuthService(apiBase).saveToken("secret-token")).ok());
        realtimeServer.on("GET", "/rtdb/orgs/o1/presence.json", Response::stream({}, true));

        // The lambdas supply no token and discard every message; only the outgoing request is
        // checked.
        RealtimeConnection connection(realtimeServer.baseUrl() + QStringLiteral("/rtdb"), QStringLiteral("/orgs/"), 50,
                                      [] { return std::optional<QString>(); }, [](const Json &) {});
        if (named)
            connection.setAuthService(AuthService(apiBase));
        // The location watched becomes "/rtdb/orgs/o1/presence.json" once opened for "o1".
        connection.setLocationSuffix(QStringLiteral("/presence"), QString());
        connection.open(QStringLiteral("o1"));
        const bool streaming = waitUntil([&] { return connection.isStreaming(); });
        AppConfig::setCurrent(saved);
        QVERIFY(streaming);
        const RecordedRequest r = realtimeServer.lastRequest();
        QCOMPARE(r.path, QString("/rtdb/orgs/o1/presence.json"));
        // The session token goes out as a bearer header only when the realtime server shares the
        // backend's origin.
        if (sameServer)
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer secret-token"));
        else
            QVERIFY(!r.hasHeader("Authorization"));
        QVERIFY(!r.target.contains("secret-token"));
    }

    void openFailures_data()
    {
        // Each row is an answer that must fail the opening, and the start of the single log line
        // expected.
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("line");
        // Non-success statuses fail the open even when the body holds event blocks, and those
        // blocks are never delivered.
        QTest::newRow("401") << Response::json(401, sse("put", R"({"path":"/x","data":1})")) << "Firebase SSE error: 401";
        QTest::newRow("404") << Response::json(404, R"({"error":"no"})") << "Firebase SSE error: 404";
        QTest::newRow("500 streamed") << Response::stream({{sse("put", R"({"path":"/x","data":1})"), 0}}, false,
                                                         "text/event-stream", 500)
                                      << "Firebase SSE error: 500";
        // A dropped connection is logged as a connect error; the text after "Exception: " is not
        // checked.
        QTest::newRow("connection dropped") << Response::dropConnection() << "Firebase SSE connect error: Exception: ";
    }
    void openFailures()
    {
        QFETCH(Response, answer);
        QFETCH(QString, line);
        server.on("GET", "/rtdb/stream.json", answer);
        LogCapture log;
        Probe probe;
        probe.open(realtime::locationUrl(base, "/stream"));
        QVERIFY(waitUntil([&] { return probe.finished(); }));
        // A failed open emits only openFailed: no opened and no ended.
        QCOMPARE(probe.outcome, QStringList{"openFailed"});
        QVERIFY(probe.messages.isEmpty());
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().startsWith(line), qPrintable(log.lines.first()));
    }

    void connectionRefused()
    {
        // Listening and then closing yields a local port where nothing listens, so the connection
        // is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        LogCapture log;
        Probe probe;
        probe.open(QUrl(QStringLiteral("http://127.0.0.1:%1/rtdb/x.json").arg(port)));
        QVERIFY(waitUntil([&] { return probe.finished(); }));
        QCOMPARE(probe.outcome, QStringList{"openFailed"});
        QCOMPARE(log.lines, QStringList{"Firebase SSE connect error: Exception: Connection refused"});
    }

    // The platform's safe default: a redirect to the same scheme is followed.
    void redirectFollowed()
    {
        // A 307 to the same scheme is followed, and the followed request still asks for
        // text/event-stream.
        server.on("GET", "/rtdb/old.json",
                  Response::empty(307).withHeader("Location", server.url("/rtdb/new.json").toEncoded()));
        server.on("GET", "/rtdb/new.json", Response::stream({{sse("put", R"({"path":"/r","data":1})"), 0}}, true));
        Probe probe;
        probe.open(realtime::locationUrl(base, "/old"));
        QVERIFY(waitUntil([&] { return probe.messages.size() == 1; }));
        // The redirect answer itself does not emit opened; only the final stream does.
        QCOMPARE(probe.outcome, QStringList{"opened"});
        QCOMPARE(server.lastRequest().header("Accept"), QByteArray("text/event-stream"));
    }

    void endOfStream_data()
    {
        // Each row names how the stream is ended after its first message and the terminal signal
        // expected.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("closed by the server") << "close" << "ended";
        QTest::newRow("connection dropped") << "abort" << "error";
        QTest::newRow("malformed UTF-8") << "utf8" << "error";
    }
    void endOfStream()
    {
        QFETCH(QString, how);
        QFETCH(QString, outcome);
        server.on("GET", "/rtdb/stream.json", Response::stream({{sse("put", R"({"path":"/1","data":1})"), 0}}, true));
        Probe probe;
        probe.open(realtime::locationUrl(base, "/stream"));
        QVERIFY(waitUntil([&] { return probe.messages.size() == 1; }));
        if (how == "close") {
            // A block without its blank line is sent before the close and must not be delivered.
            server.pushToStreams("/rtdb/stream.json", "event: put\ndata: {\"path\":\"/left\",\"data\":1}\n");
            server.closeStreams();
        } else if (how == "abort") {
            server.abortStreams();
        } else {
            // The invalid UTF-8 bytes make the stream fail with an error, and the valid block
            // after them is never delivered.
            server.pushToStreams("/rtdb/stream.json", sse("put", "{\"path\":\"/2\",\"data\":\"caf" + QByteArray("\xC3\x28") + "\"}")
                                                          + sse("put", R"({"path":"/3","data":3})"));
        }
        QVERIFY(waitUntil([&] { return probe.finished(); }));
        QCOMPARE(probe.outcome, (QStringList{"opened", outcome}));
        QCOMPARE(probe.messages, QStringList{R"({"path":"/1","data":1})"});
        // The reader closed its side too.
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 0; }));
    }

    void cancel()
    {
        server.on("GET", "/rtdb/stream.json", Response::stream({{sse("put", R"({"path":"/1","data":1})"), 0}}, true));
        Probe probe;
        probe.open(realtime::locationUrl(base, "/stream"));
        QVERIFY(waitUntil([&] { return probe.messages.size() == 1; }));
        // Cancelling stops streaming at once and closes the connection without emitting any
        // terminal signal.
        probe.subscription->cancel();
        QVERIFY(!probe.subscription->isStreaming());
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 0; }));
        // No stream is left open to push to, so the second event cannot arrive.
        QCOMPARE(server.pushToStreams("/rtdb/stream.json", sse("put", R"({"path":"/2","data":2})")), 0);
        QTest::qWait(50);
        QCOMPARE(probe.messages.size(), 1);
        QCOMPARE(probe.outcome, QStringList{"opened"});
    }

    // Closing the HTTP client while the stream is opening ends it without a word.
    void clientClosedWhileOpening()
    {
        // The response is held back 200 ms, so the client is deleted while the stream is still
        // opening.
        server.on("GET", "/rtdb/stream.json", Response::stream({}, true).withDelay(200));
        LogCapture log;
        auto client = std::make_unique<QNetworkAccessManager>();
        QStringList outcome;
        QPointer<SseSubscription> sub = realtime::_startSSE(realtime::locationUrl(base, "/stream"), client.get(), [](const Json &) {});
        for (auto signal : {&SseSubscription::opened, &SseSubscription::openFailed, &SseSubscription::streamEnded})
            QObject::connect(sub, signal, [&] { outcome << "signal"; });
        QVERIFY(server.waitForRequests(1));
        // Deleting the network client also destroys the subscription, so the guarded pointer turns
        // null.
        client.reset();
        QVERIFY(sub.isNull());
        QTest::qWait(300);
        // No signal fires and nothing is logged, even after the delayed response would have come.
        QVERIFY(outcome.isEmpty());
        QVERIFY(log.lines.isEmpty());
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 0; }));
    }
};

VELMORA_TEST_MAIN(TestRealtimeStream)
#include "tst_realtimestream.moc"
