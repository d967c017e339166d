// Push registration against a loopback server, driven by a scripted push-messaging client.
#include <QtTest/QTest>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "platform/PushMessaging.h"
#include "services/PushNotificationService.h"

namespace {
class ScriptedMessaging : public PushMessaging
{
public:
    PushAuthorizationStatus status = PushAuthorizationStatus::authorized;
    std::optional<QString> token = QStringLiteral("push-1");
    // Holds whatever background handler the service installed, so the test can call it the way the
    // platform would.
    BackgroundHandler handler;
    void setBackgroundHandler(BackgroundHandler h) override { handler = std::move(h); }
    // Both coroutines finish at once with the values the test set, so initialize never waits on
    // the platform.
    QCoro::Task<PushAuthorizationStatus> requestPermission() override { co_return status; }
    QCoro::Task<std::optional<QString>> getToken() override { co_return token; }
    // Emitting the signals directly only reaches the service if it connected to them during
    // initialize.
    void refresh(const QString &t) { Q_EMIT tokenRefreshed(t); }
    void foreground(const PushMessage &m) { Q_EMIT foregroundMessage(m); }
    void opened(const PushMessage &m) { Q_EMIT messageOpenedApp(m); }
};
} // namespace

class TestPushNotifications : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    QString base;
    // One scripted client is shared by every service built in this test, so init resets its status
    // and token before each test.
    ScriptedMessaging messaging;

    std::unique_ptr<PushNotificationService> service()
    {
        // Each test gets its own service, organization "org-1" and the shared scripted client; the
        // unique_ptr destroys it when the test ends.
        return std::make_unique<PushNotificationService>(base, AuthService(base), QStringLiteral("org-1"), &messaging);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.listen());
        base = server.baseUrl() + QStringLiteral("/api/v1");
    }

    void init()
    {
        server.clearRoutes();
        server.clearRequests();
        // By default registering a push token is answered with 201 and an empty data object.
        server.on("POST", "/api/v1/notifications/push-token/", Response::json(201, R"({"data":{}})"));
        messaging.status = PushAuthorizationStatus::authorized;
        messaging.token = QStringLiteral("push-1");
        QVERIFY(runTask(AuthService(base).saveToken(QStringLiteral("tok"))).ok());
    }

    void permissionDeniedSendsNothing()
    {
        messaging.status = PushAuthorizationStatus::denied;
        auto s = service();
        // ignoreMessage both silences the debug line and makes the test fail if it is not printed.
        QTest::ignoreMessage(QtDebugMsg, "FCM: User declined notification permission");
        QVERIFY(runTask(s->initialize()).ok());
        QCOMPARE(server.requests().size(), 0);
        // Because initialize stopped after the refusal, no refresh listener was connected and the
        // new token is never sent.
        messaging.refresh(QStringLiteral("push-2"));   // no listener was set
        // The pause gives any queued registration time to reach the server before counting.
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 0);
    }

    void registersRefreshesAndUnregisters()
    {
        auto s = service();
        // Registering sends the token with the platform name "macos" and the service's
        // organization header.
        QTest::ignoreMessage(QtDebugMsg, "FCM: Registered token for macos");
        QVERIFY(runTask(s->initialize()).ok());
        QCOMPARE(server.count("POST", "/api/v1/notifications/push-token/"), 1);
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"token":"push-1","platform":"macos"})"));
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("org-1"));

        QTest::ignoreMessage(QtDebugMsg, "FCM: Refreshed token registered");
        messaging.refresh(QStringLiteral("push-2"));
        // Registering a refreshed token runs asynchronously, so the test waits for the second
        // request to arrive.
        QVERIFY(server.waitForRequests(2));
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"token":"push-2","platform":"macos"})"));
        // The current token changes only after the refreshed registration completes, hence the
        // retrying compare.
        QTRY_COMPARE(s->currentToken(), std::optional<QString>(QStringLiteral("push-2")));
        // A refresh registers the new token without deleting the old one on the server.
        QCOMPARE(server.count("DELETE", "/api/v1/notifications/push-token/push-1/"), 0);   // the old one stays

        QTest::ignoreMessage(QtDebugMsg, "FCM foreground message: Hello");
        messaging.foreground(PushMessage{QStringLiteral("m1"), true, QStringLiteral("Hello"), {}});
        // A message without a notification logs its title as "null".
        QTest::ignoreMessage(QtDebugMsg, "FCM foreground message: null");
        messaging.foreground(PushMessage{QStringLiteral("m2"), false, {}, {}});
        QTest::ignoreMessage(QtDebugMsg, "FCM: Notification tap opened app: {issue: 7}");
        // The data map is logged as it appears in the line below, "{issue: 7}".
        messaging.opened(PushMessage{QStringLiteral("m3"), false, {}, {{QStringLiteral("issue"), 7}}});
        QTest::ignoreMessage(QtDebugMsg, "FCM background message: m4");
        // The background handler stored in ScriptedMessaging is only set if initialize installed
        // one.
        messaging.handler(PushMessage{QStringLiteral("m4"), false, {}, {}});

        // Unregistering deletes the current token, which after the refresh is "push-2".
        server.on("DELETE", "/api/v1/notifications/push-token/push-2/", Response::empty(204));
        QTest::ignoreMessage(QtDebugMsg, "FCM: Unregistered token");
        QVERIFY(runTask(s->dispose()).ok());
        QCOMPARE(server.count("DELETE", "/api/v1/notifications/push-token/push-2/"), 1);
        QCOMPARE(s->currentToken(), std::nullopt);
        // The first dispose cleared the token, so the second one sends no request.
        QVERIFY(runTask(s->dispose()).ok());   // nothing left to unregister
        QCOMPARE(server.requests("DELETE", "/api/v1/notifications/push-token/push-2/").size(), 1);
    }

    void failedUnregisterIsOnlyLogged()
    {
        auto s = service();
        QVERIFY(runTask(s->initialize()).ok());
        // The 500 answer's body "down" appears in the logged failure.
        server.on("DELETE", "/api/v1/notifications/push-token/push-1/", Response::text(500, "down"));
        QTest::ignoreMessage(QtDebugMsg, "FCM: Failed to unregister token: Exception: Delete failed (500): down");
        QVERIFY(runTask(s->dispose()).ok());
        // The token is forgotten even though the server refused to delete it, and dispose still
        // reports success.
        QCOMPARE(s->currentToken(), std::nullopt);
    }

    void failedRegistrationLeavesListenersUnset()
    {
        server.on("POST", "/api/v1/notifications/push-token/", Response::json(400, R"({"error":"bad token"})"));
        auto s = service();
        // A failed registration is logged with the body's "error" text, and initialize still
        // succeeds.
        QTest::ignoreMessage(QtDebugMsg, "FCM initialization error: Exception: bad token");
        QVERIFY(runTask(s->initialize()).ok());
        // Requests from initialize are cleared so only what the refresh would send is counted.
        server.clearRequests();
        messaging.refresh(QStringLiteral("push-3"));
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 0);
    }

    void unavailableMessagingIsLogged()
    {
        UnavailablePushMessaging none;
        // A service with no organization and an unavailable messaging platform logs the error and
        // sends no request.
        PushNotificationService s(base, AuthService(base), std::nullopt, &none);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^FCM initialization error: no push-messaging SDK .+"));
        QVERIFY(runTask(s.initialize()).ok());
        QCOMPARE(server.requests().size(), 0);
    }
};

VELMORA_TEST_MAIN(TestPushNotifications)
#include "tst_pushnotifications.moc"
