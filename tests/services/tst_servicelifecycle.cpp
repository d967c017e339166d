// Lifetimes of the long-lived services: a reconnect that must not outlive a new connect, a stream
// that never frames its block, and a push unregistration that must not overtake its registration.
#include <QElapsedTimer>
#include <QtTest/QTest>

#include "RealtimeTestSupport.h"
#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/Async.h"
#include "platform/PushMessaging.h"
#include "services/PushNotificationService.h"
#include "services/RealtimeNotificationService.h"
#include "services/RealtimeStream.h"

namespace {
const QString kMe = QStringLiteral("/api/v1/auth/me/");
const QString kFeed = QStringLiteral("/rtdb/user_notifications/42.json");
const QString kPushToken = QStringLiteral("/api/v1/notifications/push-token/");

class OneTokenMessaging : public PushMessaging
{
public:
    void setBackgroundHandler(BackgroundHandler) override {}
    QCoro::Task<PushAuthorizationStatus> requestPermission() override { co_return PushAuthorizationStatus::authorized; }
    QCoro::Task<std::optional<QString>> getToken() override { co_return QStringLiteral("push-1"); }
};
} // namespace

class TestServiceLifecycle : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    QString apiBase;

    AuthService auth() const { return AuthService(apiBase); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.listen());
        apiBase = server.baseUrl() + QStringLiteral("/api/v1");
    }

    void init()
    {
        server.closeStreams();
        server.clearRoutes();
        server.clearRequests();
        QVERIFY(runTask(auth().saveToken(QStringLiteral("tok-1"))).ok());
    }

    void cleanup()
    {
        server.closeStreams();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // A retry of the previous user's stream falls due while connect() reads the profile, which then
    // comes back empty: nothing may be open or reopened afterwards.
    void connectCancelsPendingRetry()
    {
        server.on("GET", kMe, Response::json(200, R"({"data":{"id":42}})"));
        server.on("GET", kFeed, Response::json(500, R"({"error":"down"})"));
        RealtimeNotificationService service(auth(), server.baseUrl() + QStringLiteral("/rtdb"));
        service.setReconnectDelay(200);
        LogCapture log;
        QVERIFY(runTask(service.connect()).ok());
        // The client has read the refusal (not only the server the request): a retry is pending.
        QTRY_COMPARE(log.startingWith(QStringLiteral("Firebase SSE error: 500")).size(), 1);
        QCOMPARE(server.count("GET", kFeed), 1);

        server.on("GET", kFeed, Response::stream({{sse("put", R"({"path":"/","data":null})"), 0}}, true));
        server.on("GET", kMe, Response::json(401, R"({"error":"signed out"})").withDelay(600));
        QVERIFY(runTask(service.connect()).ok());
        QTest::qWait(400);
        QCOMPARE(server.count("GET", kFeed), 1);
        QCOMPARE(server.openStreamCount(), 0);
        QCOMPARE(service.userId(), std::nullopt);
    }

    void framerCapsAnUnframedBlock()
    {
        QStringList got;
        const realtime::MessageHandler collect = [&](const Json &m) { got << QString::fromStdString(m.dump()); };
        SseFramer framer(64);
        QVERIFY(framer.feedBytes(sse("put", R"({"path":"/a","data":1})"), collect));
        QVERIFY(framer.feedBytes("event: put\ndata: " + QByteArray(40, 'x'), collect));   // under the cap so far
        QVERIFY(!framer.overflowed());
        QVERIFY(!framer.feedBytes(QByteArray(40, 'x'), collect));
        QVERIFY(framer.overflowed());
        QCOMPARE(framer.pendingSize(), 0);   // the block is dropped, not kept growing
        QCOMPARE(got, QStringList({R"({"path":"/a","data":1})"}));
        framer.reset();
        QVERIFY(framer.feedBytes(sse("put", R"({"path":"/b","data":2})"), collect));
        QCOMPARE(got.size(), 2);
    }

    // A peer that never sends a blank line: the stream ends with a diagnostic line and reconnects.
    void endlessBlockEndsTheStreamAndReconnects()
    {
        server.on("GET", kMe, Response::json(200, R"({"data":{"id":42}})"));
        const QByteArray endless = "event: put\ndata: " + QByteArray(SseFramer::kMaxBlockChars + 1024, 'x');
        server.enqueue("GET", kFeed, Response::stream({{endless, 0}}, true));
        server.on("GET", kFeed, Response::stream({{sse("put", R"({"path":"/","data":null})"), 0}}, true));
        LogCapture log;
        RealtimeNotificationService service(auth(), server.baseUrl() + QStringLiteral("/rtdb"));
        service.setReconnectDelay(50);
        QVERIFY(runTask(service.connect()).ok());
        QTRY_COMPARE_WITH_TIMEOUT(server.count("GET", kFeed), 2, 20000);
        QCOMPARE(log.startingWith(QStringLiteral("Realtime stream ended: ")),
                 QStringList({"Realtime stream ended: FormatException: an event of the stream passed 16 MB "
                              "without its blank line"}));
        QTRY_VERIFY(service.isConnected());
        service.dispose();
    }

    // A close while the token's POST is unanswered: the DELETE leaves only after the POST's answer,
    // also when the service itself is gone by then.
    void unregisterWaitsForRegistration_data()
    {
        QTest::addColumn<bool>("serviceDestroyed");
        QTest::newRow("service alive") << false;
        QTest::newRow("service destroyed at once") << true;
    }
    void unregisterWaitsForRegistration()
    {
        QFETCH(bool, serviceDestroyed);
        server.on("POST", kPushToken, Response::json(201, R"({"data":{}})").withDelay(400));
        server.on("DELETE", kPushToken + QStringLiteral("push-1/"), Response::empty(204));
        OneTokenMessaging messaging;
        auto service = std::make_unique<PushNotificationService>(apiBase, auth(), QStringLiteral("org-1"), &messaging);
        QElapsedTimer sincePost;
        qint64 deleteAt = -1;
        connect(&server, &TestHttpServer::requestReceived, this, [&](const RecordedRequest &r) {
            if (r.method == "POST")
                sincePost.start();
            else if (r.method == "DELETE")
                deleteAt = sincePost.elapsed();
        });
        detach(service->initialize(), QStringLiteral("test: "));
        QVERIFY(server.waitForRequests(1));

        auto disposing = std::make_shared<bool>(false);
        detach([](QCoro::Task<void> t, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            co_await std::move(t);
            *done = true;
        }(service->dispose(), disposing), QStringLiteral("test: "));
        if (serviceDestroyed)
            service.reset();
        QTRY_VERIFY_WITH_TIMEOUT(*disposing, 5000);
        QCOMPARE(server.count("DELETE", kPushToken + QStringLiteral("push-1/")), 1);
        QVERIFY2(deleteAt >= 350, qPrintable(QString::number(deleteAt)));
        disconnect(&server, &TestHttpServer::requestReceived, this, nullptr);
    }
};

VELMORA_TEST_MAIN(TestServiceLifecycle)
#include "tst_servicelifecycle.moc"
