// The project event stream: what it publishes, one stream per project, and its reconnect rules,
// against a real loopback server.
#include <QElapsedTimer>
#include <QtTest/QTest>

#include "RealtimeTestSupport.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "services/RealtimeProjectService.h"

namespace {
// Paths of the two projects' event streams on the loopback server; the service requests them under
// the "/rtdb" base.
const QString kP1 = QStringLiteral("/rtdb/project_events/p1.json");
const QString kP2 = QStringLiteral("/rtdb/project_events/p2.json");
// A child put appended after the events of a case: since events are published in order, seeing it
// means everything before it was handled.
const QByteArray kSentinel = R"({"path":"/-zz","data":{"event":"sentinel"}})";

// Everything a service published, as compact JSON.
struct Listener
{
    QStringList events;
    QMetaObject::Connection connection;
    // The service itself is the connection's context, so the lambda is dropped when the service is
    // destroyed.
    explicit Listener(RealtimeProjectService &s)
    {
        connection = QObject::connect(&s, &RealtimeProjectService::events, &s,
                                      [this](const Json &e) { events << QString::fromUtf8(dumpJson(e)); });
    }
    // True once the newest published event is the sentinel.
    bool sawSentinel() const { return !events.isEmpty() && events.last().contains("sentinel"); }
};
// Notes each queued call about to be delivered to the watched object.
struct QueuedCallWatch : QObject
{
    bool pending = false;
    // Sets pending when a queued call (a MetaCall event) reaches the watched object, and returns
    // false so the call is still delivered.
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MetaCall)
            pending = true;
        return false;
    }
};
} // namespace

class TestRealtimeProject : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    QString base;

    // The reconnect delay defaults to the service's own constant; tests that must see reconnects
    // quickly pass a shorter one.
    std::unique_ptr<RealtimeProjectService> service(int reconnectMs = RealtimeProjectService::kReconnectDelayMs)
    {
        auto s = std::make_unique<RealtimeProjectService>(base);
        s->setReconnectDelay(reconnectMs);
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.listen());
        base = server.baseUrl() + QStringLiteral("/rtdb");
    }

    void init()
    {
        // Streams left open by a previous test are closed first, so counts of open streams start
        // at zero.
        server.closeStreams();
        server.clearRoutes();
        server.clearRequests();
    }

    void published_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("expected");
        // The first put at the root is the initial snapshot and is never published.
        QTest::newRow("first snapshot never published")
            << sse("put", R"({"path":"/","data":{"-k1":{"event":"issue_moved","data":{}}}})") << QStringList{};
        // A put on a direct child publishes that child's data exactly once.
        QTest::newRow("child put published once")
            << sse("put", R"({"path":"/-k2","data":{"event":"issue_moved","data":{"issue_id":7}}})")
            << QStringList{R"({"event":"issue_moved","data":{"issue_id":7}})"};
        QTest::newRow("patch publishes only its members")
            << sse("patch", R"({"path":"/-k2","data":{"event":"issue_updated"}})") << QStringList{R"({"event":"issue_updated"})"};
        // A null child (a removal), a put below a child, non-object data, a patch at the root and
        // a put without data all publish nothing.
        QTest::newRow("removals, deeper values and root patches ignored")
            << sse("put", R"({"path":"/-k2","data":null})") + sse("put", R"({"path":"/-k2/event","data":"x"})")
                   + sse("put", R"({"path":"/-k2","data":[1]})") + sse("patch", R"({"path":"/","data":{"-k3":{"event":"a"}}})")
                   + sse("put", R"({"path":"/-k4"})")
            << QStringList{};
        // An event without a path is published.
        QTest::newRow("no path: published")
            << sse("put", R"({"data":{"event":"issue_created"}})") << QStringList{R"({"event":"issue_created"})"};
    }
    void published()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, expected);
        // The sentinel follows the case's events in the same stream.
        server.on("GET", kP1, Response::stream({{stream + sse("put", kSentinel), 0}}, true));
        auto s = service();
        Listener listener(*s);
        s->connect("p1");
        QVERIFY(waitUntil([&] { return listener.sawSentinel(); }));
        // The sentinel itself is dropped before comparing against the expected events.
        listener.events.removeLast();
        QCOMPARE(listener.events, expected);
        QCOMPARE(server.count("GET", kP1), 1);
        // The stream asks only for the last child ordered by key, with "$key" sent quoted and
        // percent-encoded.
        QCOMPARE(server.lastRequest().rawQuery, QString("orderBy=%22$key%22&limitToLast=1"));
    }

    // Listeners run from the event loop (a queued call of the service), never inside the stream
    // handler; a listener may dispose the service, and what was still on its way is not delivered.
    void listenerDisposes()
    {
        // Both events arrive in one chunk, so "two" is already read when the listener for "one"
        // runs.
        server.on("GET", kP1,
                  Response::stream({{sse("put", R"({"path":"/-a","data":{"event":"one"}})")
                                         + sse("put", R"({"path":"/-b","data":{"event":"two"}})"),
                                     0}},
                                   true));
        auto s = service();
        QueuedCallWatch watch;
        s->installEventFilter(&watch);
        QStringList got;
        QObject::connect(s.get(), &RealtimeProjectService::events, s.get(), [&](const Json &e) {
            // pending is set only if the event arrived through a queued call, which shows
            // listeners are not called from inside the stream handler.
            QVERIFY(watch.pending);
            watch.pending = false;
            got << QString::fromStdString(e["event"].get<std::string>());
            // Disposing from within the listener means "two", already read, must never be
            // delivered.
            s->dispose();
        });
        s->connect("p1");
        QVERIFY(waitUntil([&] { return !got.isEmpty(); }));
        QTest::qWait(50);
        QCOMPARE(got, QStringList{"one"});
        // Disposing from inside a listener still closes the stream on the server.
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 0; }));
    }

    void parseErrorLogged()
    {
        // A numeric path is a parse error: it is logged, that event is skipped and the sentinel
        // after it is still published.
        server.on("GET", kP1, Response::stream({{sse("put", R"({"path":5,"data":{"event":"x"}})") + sse("put", kSentinel), 0}}, true));
        LogCapture log;
        auto s = service();
        Listener listener(*s);
        s->connect("p1");
        QVERIFY(waitUntil([&] { return listener.sawSentinel(); }));
        QCOMPARE(listener.events.size(), 1);
        QCOMPARE(log.lines, QStringList{"RTDB project event parse error: Exception: FormatException: \"path\" should be a "
                                        "string but is number"});
    }

    void connectTwiceOpensOneStream()
    {
        server.on("GET", kP1, Response::stream({}, true));
        server.on("GET", kP2, Response::stream({}, true));
        auto s = service();
        Listener listener(*s);
        s->connect("p1");
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 1; }));
        // Connecting again to the project already streaming opens no second request.
        s->connect("p1");
        QTest::qWait(100);
        QCOMPARE(server.count("GET", kP1), 1);
        QCOMPARE(server.openStreamCount(), 1);

        // Another project: the first stream closes, a new one opens.
        s->connect("p2");
        QVERIFY(waitUntil([&] { return server.count("GET", kP2) == 1; }));
        // pushToStreams returns how many open streams received the bytes, so 0 for p1 means its
        // stream has closed.
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 1 && server.pushToStreams(kP1, ": ping\n") == 0; }));
        QCOMPARE(*s->projectId(), QString("p2"));
        server.pushToStreams(kP2, sse("put", kSentinel));
        QVERIFY(waitUntil([&] { return listener.sawSentinel(); }));

        // disconnect closes the stream and forgets the project.
        s->disconnect();
        // After disconnect the service holds no project id.
        QVERIFY(!s->projectId());
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 0; }));
    }

    // The real delay: a refusing server is asked again every 3 seconds until dispose.
    void refusedStreamRetriedEveryThreeSeconds()
    {
        // A 401 refuses the stream, which the service logs and retries after its reconnect delay.
        server.on("GET", kP1, Response::json(401, R"({"error":"Permission denied"})"));
        QList<qint64> at;
        QElapsedTimer clock;
        clock.start();
        QObject context;
        // The context object drops the connection when the test returns, so later requests no
        // longer touch this test's locals.
        QObject::connect(&server, &TestHttpServer::requestReceived, &context, [&] { at << clock.elapsed(); });
        LogCapture log;
        auto s = service();
        s->connect("p1");
        QVERIFY(waitUntil([&] { return at.size() == 3; }, 8000));
        for (int i = 1; i < at.size(); ++i) {
            const qint64 gap = at[i] - at[i - 1];
            // With the default delay, each gap must be close to 3000 ms: at least 2950 and below
            // 3600.
            QVERIFY2(gap >= 2950 && gap < 3600, qPrintable(QString::number(gap)));
        }
        QVERIFY(waitUntil([&] { return log.lines.size() == 3; }));
        // Each refusal is logged once with its status.
        QCOMPARE(log.startingWith("Firebase SSE error: 401").size(), 3);
        s->dispose();
        // Waiting longer than the delay shows dispose cancelled the retry that was pending, so no
        // fourth request arrives.
        QTest::qWait(3300);
        QCOMPARE(at.size(), 3);
    }

    // After the stream ends or fails, the same project is opened again; its first snapshot is not
    // replayed, later events are published.
    void reopenedAfterEndOrError_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("ended") << false;
        QTest::newRow("dropped") << true;
    }
    void reopenedAfterEndOrError()
    {
        QFETCH(bool, abort);
        const QByteArray snapshot = sse("put", R"({"path":"/","data":{"-k1":{"event":"issue_moved"}}})");
        server.on("GET", kP1, Response::stream({{snapshot, 0}}, true));
        // A 100 ms reconnect delay keeps the reopen quick.
        auto s = service(100);
        Listener listener(*s);
        s->connect("p1");
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 1; }));
        // Ending the stream cleanly and dropping the connection lead to the same reopen.
        abort ? server.abortStreams() : server.closeStreams();
        QVERIFY(waitUntil([&] { return server.count("GET", kP1) == 2 && server.openStreamCount() == 1; }));
        server.pushToStreams(kP1, sse("put", R"({"path":"/-k2","data":{"event":"issue_created"}})") + sse("put", kSentinel));
        QVERIFY(waitUntil([&] { return listener.sawSentinel(); }));
        // The reopened stream's snapshot is not replayed: only the new child and the sentinel are
        // published.
        QCOMPARE(listener.events.first(), QString(R"({"event":"issue_created"})"));
        QCOMPARE(listener.events.size(), 2);
    }

    // A pending reconnect does nothing once the target changed, was cleared, or the service was
    // disposed.
    void pendingReconnectChecksItsTarget_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("connected to another project") << "switch";
        QTest::newRow("disconnected") << "disconnect";
        QTest::newRow("disposed") << "dispose";
    }
    void pendingReconnectChecksItsTarget()
    {
        QFETCH(QString, then);
        // p1 always refuses, so after the first answer a retry is scheduled 300 ms later.
        server.on("GET", kP1, Response::json(401, "{}"));
        server.on("GET", kP2, Response::stream({}, true));
        LogCapture log;
        auto s = service(300);
        s->connect("p1");
        QVERIFY(waitUntil([&] { return log.lines.size() == 1; }));   // the answer arrived: a retry is pending
        if (then == "switch")
            s->connect("p2");
        else if (then == "disconnect")
            s->disconnect();
        else
            s->dispose();
        // 800 ms is well past the 300 ms delay, so a retry that still ran would have sent a second
        // GET for p1.
        QTest::qWait(800);
        QCOMPARE(server.count("GET", kP1), 1);
        // Only switching opens p2, and it does so once, directly from connect.
        QCOMPARE(server.count("GET", kP2), then == "switch" ? 1 : 0);
    }

    // dispose ends every listener: even a new stream publishes to nobody.
    void disposeEndsListeners()
    {
        // After dispose, connect still opens a stream, but listeners connected before dispose
        // receive nothing from it.
        server.on("GET", kP1, Response::stream({}, true));
        auto s = service();
        Listener listener(*s);
        s->connect("p1");
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 1; }));
        s->dispose();
        QVERIFY(s->isDisposed());
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 0; }));
        s->connect("p1");
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 1; }));
        server.pushToStreams(kP1, sse("put", kSentinel));
        QTest::qWait(100);
        QVERIFY(listener.events.isEmpty());
    }
};

VELMORA_TEST_MAIN(TestRealtimeProject)
#include "tst_realtimeproject.moc"
