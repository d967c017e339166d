// Notification records, the notification REST client and the live notification feed, against a
// real loopback server.
#include <QtTest/QTest>

#include "RealtimeTestSupport.h"
#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/AuthService.h"
#include "services/NotificationService.h"
#include "services/RealtimeNotificationService.h"

namespace {
// Profile endpoint that the live feed reads the user id from; init answers it with id 42, which is
// why kFeed ends in 42.json.
const QString kMe = QStringLiteral("/api/v1/auth/me/");
// Feed location for user 42 under the realtime base, matching the default profile that init
// serves.
const QString kFeed = QStringLiteral("/rtdb/user_notifications/42.json");
// A final notification_created event with id "sentinel", appended after each test's events in the
// same chunk; once it is seen, every earlier event has already been handled, so tests need no
// fixed sleep.
const QByteArray kSentinel =
    R"({"path":"/-zz","data":{"event":"notification_created","data":{"id":"sentinel"}}})";

// Flattens a record into id, type, title, message, read state and creation time, joined by "|", so
// a test can compare one string; for example, id n1 and title A with nothing else set give
// "n1||A||unread|".
QString describe(const AppNotification &n)
{
    return QStringList{n.id, n.notificationType, n.title, n.message, n.read ? "read" : "unread", n.createdAt}.join('|');
}

// Records describe() of every notification the service publishes, in arrival order; the service
// itself is the connection context, so the connection goes away with the service.
struct Listener
{
    QStringList got;
    explicit Listener(RealtimeNotificationService &s)
    {
        QObject::connect(&s, &RealtimeNotificationService::notifications, &s,
                         [this](const AppNotification &n) { got << describe(n); });
    }
    // Only the last entry is checked, because the sentinel is always the last event a test sends.
    bool sawSentinel() const { return !got.isEmpty() && got.last().startsWith("sentinel|"); }
};
} // namespace

// Each slot builds new clients through the helpers below, so they share state only through the
// loopback server and the token that AuthService stores.
class TestNotifications : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    QString apiBase;
    QString rtBase;

    // AuthService is built from the API base on each call; the token it reads is the one init
    // saved.
    AuthService auth() const { return AuthService(apiBase); }
    // Every REST call goes out with organisation "org-1", which listQuery and changes check in the
    // X-Organization-ID header.
    NotificationService api() const { return NotificationService(apiBase, auth(), QStringLiteral("org-1")); }
    // The reconnect delay can be shortened so the retry tests finish in a few hundred milliseconds
    // instead of the default delay.
    std::unique_ptr<RealtimeNotificationService> feed(int reconnectMs = RealtimeNotificationService::kReconnectDelayMs)
    {
        auto s = std::make_unique<RealtimeNotificationService>(auth(), rtBase);
        s->setReconnectDelay(reconnectMs);
        return s;
    }

private Q_SLOTS:
    // The server listens once for the whole run; the REST API and the realtime database are both
    // served from it, under different path prefixes.
    void initTestCase()
    {
        QVERIFY(server.listen());
        apiBase = server.baseUrl() + QStringLiteral("/api/v1");
        rtBase = server.baseUrl() + QStringLiteral("/rtdb");
    }

    // Runs before every test: it ends streams a previous test left open, drops its routes and
    // recorded requests, signs in again and restores the default profile with id 42, so tests do
    // not affect each other.
    void init()
    {
        server.closeStreams();
        server.clearRoutes();
        server.clearRequests();
        // The Bearer tok-1 header checks in later tests depend on this token.
        QVERIFY(runTask(auth().saveToken("tok-1")).ok());
        server.on("GET", kMe, Response::json(200, R"({"data":{"id":42,"name":"Ada"}})"));
    }

    // --- the record ---

    void record_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");   // empty: a format error
        QTest::newRow("all fields")
            << QByteArray(R"({"id":"n1","notification_type":"mention","title":"T","message":"M","read":true,)"
                          R"("created_at":"2024-05-01T10:00:00Z","data":{"issue_id":"i1"}})")
            << "n1|mention|T|M|read|2024-05-01T10:00:00Z";
        // Missing fields give empty text and unread, which the "||||unread|" form shows.
        QTest::newRow("defaults") << QByteArray("{}") << "||||unread|";
        QTest::newRow("nulls take defaults")
            << QByteArray(R"({"id":null,"title":null,"read":null,"data":null})") << "||||unread|";
        // A numeric id is accepted and turned into text, so 7 becomes "7".
        QTest::newRow("numeric id as text") << QByteArray(R"({"id":7})") << "7||||unread|";
        QTest::newRow("read not a boolean") << QByteArray(R"({"read":"yes"})") << "";
        QTest::newRow("title not text") << QByteArray(R"({"title":5})") << "";
        QTest::newRow("data not an object") << QByteArray(R"({"data":[1]})") << "";
        QTest::newRow("not an object") << QByteArray("[]") << "";
    }
    // Both outcomes are checked. If parsing succeeds on a row that expects an error, the parsed
    // record is printed. If it throws on a row that expects a record, the error text is printed.
    void record()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        try {
            const AppNotification n = AppNotification::fromJson(parseJson(json));
            QVERIFY2(!expected.isEmpty(), qPrintable(describe(n)));
            QCOMPARE(describe(n), expected);
        } catch (const FormatError &e) {
            QVERIFY2(expected.isEmpty(), qPrintable(e.toString()));
        }
    }

    // --- the REST client ---

    void listQuery_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("read");   // -1: absent
        QTest::addColumn<QString>("query");
        // When the read filter is present it comes before page, and page_size is always 25.
        QTest::newRow("first page") << 1 << -1 << "page=1&page_size=25";
        QTest::newRow("unread") << 2 << 0 << "read=false&page=2&page_size=25";
        QTest::newRow("read") << 3 << 1 << "read=true&page=3&page_size=25";
    }
    void listQuery()
    {
        QFETCH(int, page);
        QFETCH(int, read);
        QFETCH(QString, query);
        // Every row gets the same two-element answer. The second element's numeric id 2 and read
        // true come out as "2||B||read|".
        server.on("GET", "/api/v1/notifications/",
                  Response::json(200, R"({"data":[{"id":"n1","title":"A"},{"id":2,"title":"B","read":true}]})"));
        // The read column maps to a filter: -1 gives no filter, 0 gives false and 1 gives true.
        const std::optional<bool> filter = read < 0 ? std::nullopt : std::optional<bool>(read == 1);
        const auto out = runTask(api().getNotifications(page, filter));
        QVERIFY2(out.ok(), qPrintable(out.errorText));
        QCOMPARE(out.value->size(), 2);
        QCOMPARE(describe(out.value->at(0)), QString("n1||A||unread|"));
        QCOMPARE(describe(out.value->at(1)), QString("2||B||read|"));
        const RecordedRequest r = server.lastRequest();
        // The target is compared byte for byte, so the order of the query parameters matters.
        QCOMPARE(r.target, ("/api/v1/notifications/?" + query).toUtf8());
        QCOMPARE(r.header("X-Organization-ID"), QByteArray("org-1"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-1"));
    }

    void listAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");   // -1: the call fails with a format error
        // Only a list directly under "data" is accepted. A list under data.results, a top-level
        // results list, a bare list and a list with one malformed element all fail the whole call.
        QTest::newRow("empty list") << QByteArray(R"({"data":[]})") << 0;
        QTest::newRow("object in data") << QByteArray(R"({"data":{"results":[{"id":"n1"}]}})") << -1;
        QTest::newRow("object without data") << QByteArray(R"({"results":[{"id":"n1"}]})") << -1;
        QTest::newRow("bare list") << QByteArray(R"([{"id":"n1"}])") << -1;
        QTest::newRow("bad element") << QByteArray(R"({"data":[{"id":"n1"},{"title":5}]})") << -1;
    }
    void listAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        server.on("GET", "/api/v1/notifications/", Response::json(200, body));
        const auto out = runTask(api().getNotifications(1));
        // A negative count means the call must fail, and the failure must be reported as a format
        // error rather than a transport or HTTP error.
        if (count < 0) {
            QVERIFY(out.failed());
            QVERIFY2(out.formatError, qPrintable(out.errorText));
        } else {
            QVERIFY2(out.ok(), qPrintable(out.errorText));
            QCOMPARE(out.value->size(), count);
        }
    }

    void unreadCount_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("count");   // -1: fails
        // The count is read from data.count or from a top-level count. A missing or null count
        // gives 0, while a string or a fractional number is a format error.
        QTest::newRow("in data") << QByteArray(R"({"data":{"count":3}})") << qint64(3);
        QTest::newRow("bare object") << QByteArray(R"({"count":4})") << qint64(4);
        QTest::newRow("missing") << QByteArray(R"({"data":{}})") << qint64(0);
        QTest::newRow("null") << QByteArray(R"({"data":{"count":null}})") << qint64(0);
        QTest::newRow("text") << QByteArray(R"({"count":"3"})") << qint64(-1);
        QTest::newRow("fraction") << QByteArray(R"({"count":1.5})") << qint64(-1);
    }
    void unreadCount()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, count);
        server.on("GET", "/api/v1/notifications/unread-count/", Response::json(200, body));
        const auto out = runTask(api().getUnreadCount());
        // Failing rows only check that the failure is a format error.
        if (count < 0) {
            QVERIFY(out.formatError);
        } else {
            QVERIFY2(out.ok(), qPrintable(out.errorText));
            QCOMPARE(*out.value, count);
        }
    }

    void changes()
    {
        // The route is registered with a literal space. The check below shows that the client
        // sends it percent-encoded as %20 in the raw path.
        server.on("POST", "/api/v1/notifications/n 1/read/", Response::empty(200));
        server.on("POST", "/api/v1/notifications/read-all/", Response::json(200, R"({"data":{"updated":3}})"));
        // The three queued answers are used in order by the three deletes below: an empty 204 and
        // a 200 with {} both count as success, and the 404 fails.
        server.enqueue("DELETE", "/api/v1/notifications/n1/", Response::empty(204));
        server.enqueue("DELETE", "/api/v1/notifications/n1/", Response::json(200, "{}"));
        server.enqueue("DELETE", "/api/v1/notifications/n1/", Response::json(404, R"({"error":"gone"})"));

        QVERIFY(runTask(api().markRead("n 1")).ok());
        QCOMPARE(server.lastRequest().rawPath, QByteArray("/api/v1/notifications/n%201/read/"));
        QCOMPARE(server.lastRequest().body, QByteArray("{}"));
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("org-1"));

        QVERIFY(runTask(api().markAllRead()).ok());
        QCOMPARE(server.lastRequest().body, QByteArray("{}"));

        QVERIFY(runTask(api().deleteNotification("n1")).ok());
        QVERIFY(runTask(api().deleteNotification("n1")).ok());
        const auto failed = runTask(api().deleteNotification("n1"));
        // The error text carries the status and the server's body exactly as sent.
        QCOMPARE(failed.errorText, QString(R"(Exception: Delete failed (404): {"error":"gone"})"));

        // Registering the same route again replaces the earlier answer. A 401 is reported through
        // the unauthorized flag.
        server.on("POST", "/api/v1/notifications/read-all/", Response::json(401, "{}"));
        QVERIFY(runTask(api().markAllRead()).unauthorized);
    }

    // --- the live feed ---

    void feedLocation_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("path");
        // The feed path takes the profile id as text, whether the id arrives as a number or as a
        // string.
        QTest::newRow("numeric id") << QByteArray(R"({"data":{"id":42}})") << "/rtdb/user_notifications/42.json";
        QTest::newRow("text id") << QByteArray(R"({"data":{"id":"u-7"}})") << "/rtdb/user_notifications/u-7.json";
    }
    void feedLocation()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QString, path);
        server.on("GET", kMe, Response::json(200, profile));
        // The feed route answers with a stream that carries no events, so the service connects and
        // then just waits.
        server.on("GET", path, Response::stream({}, true));
        auto s = feed();
        QVERIFY(runTask(s->connect()).ok());
        QVERIFY(waitUntil([&] { return s->isConnected(); }));
        const RecordedRequest r = server.lastRequest();
        QCOMPARE(r.path, path);
        // The query orders by key and keeps only the last entry. The quotes around $key are
        // percent-encoded in the raw query.
        QCOMPARE(r.rawQuery, QString("orderBy=%22$key%22&limitToLast=1"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-1"));   // the backend's own realtime database

        // Connected: a second connect opens nothing.
        QVERIFY(runTask(s->connect()).ok());
        // The short wait gives a duplicate request time to arrive before the counts are checked.
        QTest::qWait(50);
        QCOMPARE(server.count("GET", path), 1);
        QCOMPARE(server.openStreamCount(), 1);
    }

    void published_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("expected");
        // The record may sit under data.notification or be the data object itself; either way it
        // is published.
        QTest::newRow("wrapped record")
            << sse("put", R"({"path":"/-n1","data":{"event":"notification_created","data":{"notification":)"
                          R"({"id":"n1","title":"Hello","message":"World"}}}})")
            << QStringList{"n1||Hello|World|unread|"};
        QTest::newRow("record keys directly")
            << sse("put", R"({"path":"/-n1","data":{"event":"notification_created","data":)"
                          R"({"id":"n1","title":"Hello","message":"World","notification_type":"mention"}}})")
            << QStringList{"n1|mention|Hello|World|unread|"};
        // Events other than notification_created, including an event with no "event" field,
        // publish nothing.
        QTest::newRow("other events")
            << sse("put", R"({"path":"/-n1","data":{"event":"notification_read","data":{"id":"n1"}}})")
                   + sse("put", R"({"path":"/-n2","data":{"data":{"id":"n2"}}})")
            << QStringList{};
        // A put at the root path "/" is the initial snapshot, and it is not published even though
        // it contains a notification_created child.
        QTest::newRow("first snapshot")
            << sse("put", R"({"path":"/","data":{"-n0":{"event":"notification_created","data":{"id":"n0"}}}})")
            << QStringList{};
        // A null put, which is a removal, and a put below a child node, which is a single value,
        // are both ignored.
        QTest::newRow("removal and values") << sse("put", R"({"path":"/-n1","data":null})") + sse("put", R"({"path":"/-n1/event","data":"x"})")
                                            << QStringList{};
    }
    void published()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, expected);
        // All events, with the sentinel last, are sent in one chunk with no delay.
        server.on("GET", kFeed, Response::stream({{stream + sse("put", kSentinel), 0}}, true));
        auto s = feed();
        Listener listener(*s);
        QVERIFY(runTask(s->connect()).ok());
        QVERIFY(waitUntil([&] { return listener.sawSentinel(); }));
        // The sentinel is removed so that only the published results of the row's own events are
        // compared.
        listener.got.removeLast();
        QCOMPARE(listener.got, expected);
    }

    void parseErrorsLogged_data()
    {
        QTest::addColumn<QByteArray>("node");
        QTest::addColumn<QString>("line");
        // A malformed event is logged as one line, with this prefix followed by the format error
        // text. The stream keeps running, so the sentinel is still delivered.
        QTest::newRow("bad record") << QByteArray(R"({"event":"notification_created","data":{"notification":{"title":5}}})")
                                    << R"(RTDB notification parse error: Exception: FormatException: "title" should be a string but is number)";
        QTest::newRow("data not an object") << QByteArray(R"({"event":"notification_created","data":"x"})")
                                            << R"(RTDB notification parse error: Exception: FormatException: "data" should be an object but is string)";
        QTest::newRow("event not text") << QByteArray(R"({"event":1,"data":{}})")
                                        << R"(RTDB notification parse error: Exception: FormatException: "event" should be a string but is number)";
    }
    void parseErrorsLogged()
    {
        QFETCH(QByteArray, node);
        QFETCH(QString, line);
        server.on("GET", kFeed, Response::stream({{sse("put", R"({"path":"/-n1","data":)" + node + "}") + sse("put", kSentinel), 0}}, true));
        LogCapture log;
        auto s = feed();
        Listener listener(*s);
        QVERIFY(runTask(s->connect()).ok());
        QVERIFY(waitUntil([&] { return listener.sawSentinel(); }));
        // Only the sentinel was published; the malformed event was dropped.
        QCOMPARE(listener.got.size(), 1);
        QCOMPARE(log.lines, QStringList{line});
    }

    // Without a profile (or an id in it) nothing is opened and nothing is retried.
    void noUserNoStream_data()
    {
        // An empty value means the token is cleared, and "401" means the profile request is
        // refused. Any other value is served as the profile body.
        QTest::addColumn<QByteArray>("profile");   // empty: no token stored
        QTest::newRow("signed out") << QByteArray();
        QTest::newRow("profile refused") << QByteArray("401");
        QTest::newRow("profile without id") << QByteArray(R"({"data":{"name":"Ada"}})");
    }
    void noUserNoStream()
    {
        QFETCH(QByteArray, profile);
        if (profile.isEmpty())
            QVERIFY(runTask(auth().clearToken()).ok());
        else if (profile == "401")
            server.on("GET", kMe, Response::json(401, "{}"));
        else
            server.on("GET", kMe, Response::json(200, profile));
        // With a 100 ms reconnect delay, the 300 ms wait would leave room for retries if any had
        // been scheduled.
        auto s = feed(100);
        QVERIFY(runTask(s->connect()).ok());
        QTest::qWait(300);
        QVERIFY(!s->isConnected());
        // No user id is kept when the profile is missing, refused or has no id.
        QVERIFY(!s->userId());
        // No request at all may reach the realtime prefix, which rules out both a first attempt
        // and any retry.
        for (const RecordedRequest &r : server.requests())
            QVERIFY2(!r.path.startsWith("/rtdb"), qPrintable(r.path));
    }

    // A refusing stream is retried; disconnect keeps the user, so a pending retry still happens;
    // dispose ends that.
    void retries()
    {
        // Every feed request is refused with 401, and each refusal is logged.
        server.on("GET", kFeed, Response::json(401, R"({"error":"Permission denied"})"));
        LogCapture log;
        auto s = feed(200);
        QVERIFY(runTask(s->connect()).ok());
        // A second request arriving 200 ms or more later shows that the refused stream was
        // retried.
        QVERIFY(waitUntil([&] { return server.count("GET", kFeed) == 2; }));
        QVERIFY(!s->isConnected());
        QCOMPARE(log.lines.first(), QString("Firebase SSE error: 401"));

        QVERIFY(waitUntil([&] { return log.lines.size() == 3; }));   // the third answer arrived: a retry is pending
        s->disconnect();
        // After disconnect, the user id from the profile is still kept.
        QCOMPARE(*s->userId(), QString("42"));
        // The retry that was pending before disconnect still runs and brings the count to four.
        QVERIFY(waitUntil([&] { return server.count("GET", kFeed) == 4; }));

        // Now the stream opens; its end is followed by a new stream too.
        server.on("GET", kFeed, Response::stream({}, true));
        // The next retry now gets an open stream. The longer timeout covers the remaining retry
        // delay.
        QVERIFY(waitUntil([&] { return s->isConnected(); }, 2000));
        const int before = server.count("GET", kFeed);
        server.closeStreams();
        // When the server ends the stream, exactly one new request follows and one stream is open
        // again.
        QVERIFY(waitUntil([&] { return server.count("GET", kFeed) == before + 1 && server.openStreamCount() == 1; }));

        s->dispose();
        // Disposing closes the open stream on the server side.
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 0; }));
        const int final = server.count("GET", kFeed);
        QTest::qWait(500);
        // The count stays the same over 500 ms, which shows that dispose also stopped any further
        // retries.
        QCOMPARE(server.count("GET", kFeed), final);
    }

    // Disposed while the profile is being read: nothing opens afterwards.
    void disposedWhileConnecting()
    {
        // The profile answer is delayed by 200 ms so that dispose lands while connect is still
        // waiting for it.
        server.on("GET", kMe, Response::json(200, R"({"data":{"id":42}})").withDelay(200));
        server.on("GET", kFeed, Response::stream({}, true));
        auto s = feed(100);
        Listener listener(*s);
        bool done = false;
        // The coroutine is called at once with the service and a flag, and it sets the flag only
        // when connect returns.
        auto running = [](RealtimeNotificationService *svc, bool *flag) -> QCoro::Task<void> {
            co_await svc->connect();
            *flag = true;
        }(s.get(), &done);
        // Waiting for the profile request makes sure dispose happens while connect is in progress.
        QVERIFY(server.waitForRequests(1));
        s->dispose();
        // connect still finishes after dispose; it does not hang.
        QVERIFY(waitUntil([&] { return done; }));
        QTest::qWait(300);
        // The feed is never requested, even after the profile arrives and the reconnect delay
        // passes.
        QCOMPARE(server.count("GET", kFeed), 0);
    }
};

VELMORA_TEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
