// The realtime services against the real velmora-server: changes made over REST arrive as project
// events, a notification created for the signed-in user arrives on the live feed and in the
// notification list, and messages of a private room reach its member live.
#include <QtTest/QTest>

#include "ServerProcess.h"
#include "TaskRunner.h"
#include "TestEnv.h"
#include "core/ApiService.h"
#include "core/AppConfig.h"
#include "core/AuthService.h"
#include "core/Http.h"
#include "services/ChatRealtimeService.h"
#include "services/NotificationService.h"
#include "services/RealtimeNotificationService.h"
#include "services/RealtimeProjectService.h"

namespace {
const QString kOtp = QString::fromLatin1(ServerProcess::otpCode);

// One request as another user of the workspace, with that user's own token.
QCoro::Task<HttpResponse> asUser(QByteArray method, QString url, QString token, QString org, QByteArray body)
{
    const HttpHeaders headers = {{"Content-Type", "application/json"},
                                 {"Authorization", "Bearer " + token.toUtf8()},
                                 {"X-Organization-ID", org.toUtf8()}};
    const QUrl target(url);
    co_return co_await sendHttp(method, target, headers, body);
}
} // namespace

class TestRealtimeE2e : public QObject
{
    Q_OBJECT

    ServerProcess server;
    QString apiBase;
    QString rtBase;

    AuthService auth() const { return AuthService(apiBase); }

    // Signs in with the fixed code; the token is stored as the current session and returned.
    QString signIn(const QString &email)
    {
        if (!runTask(auth().requestOtp(email)).ok() || !runTask(auth().verifyOtp(email, kOtp)).ok())
            return {};
        return runTask(auth().getToken()).value.value_or(std::nullopt).value_or(QString());
    }

    Json call(const QByteArray &method, const QString &path, const QString &token, const QString &org,
              const Json &body = nullptr)
    {
        const QByteArray payload = body.is_null() ? QByteArray() : dumpJson(body);
        const auto out = runTask(asUser(method, apiBase + path, token, org, payload));
        if (!out.ok() || (out.value->status != 200 && out.value->status != 201))
            return Json();
        const Json answer = parseJson(out.value->body);
        return answer.contains("data") ? answer["data"] : answer;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Keep-alives every second, so the test can see that they publish nothing.
        QVERIFY2(server.start({QStringLiteral("--keepalive-seconds"), QStringLiteral("1")}), qPrintable(server.errorString()));
        apiBase = server.apiBaseUrl();
        rtBase = server.realtimeUrl();
        // As the program resolves it: services that are not handed a backend use the configured one.
        AppConfig c = AppConfig::current();
        c.apiBaseUrl = apiBase;
        c.realtimeUrl = rtBase;
        AppConfig::setCurrent(c);
    }

    void cleanupTestCase() { server.stop(); }

    void changesArriveLive()
    {
        // The owner makes the changes; the member is the signed-in user of this client.
        const QString ownerToken = signIn("owner@example.com");
        QVERIFY(!ownerToken.isEmpty());
        const auto orgs = runTask(ApiService(apiBase, auth()).get("/organizations/"));
        QVERIFY2(orgs.ok() && orgs.value->is_array() && !orgs.value->empty(), qPrintable(orgs.errorText));
        const QString org = toQString((*orgs.value)[0]["id"].get<std::string>());
        const Json projects = call("GET", "/projects/", ownerToken, org);
        QVERIFY(projects.is_array() && !projects.empty());
        const QString projectId = toQString(projects[0]["id"].get<std::string>());

        QVERIFY(!signIn("member@example.com").isEmpty());
        const auto me = runTask(auth().getProfile());
        QVERIFY(me.ok() && *me.value);
        const QString memberId = jsonToText((**me.value)["id"]);

        RealtimeProjectService projectEvents(rtBase);
        QList<Json> events;
        QObject::connect(&projectEvents, &RealtimeProjectService::events, &projectEvents, [&](const Json &e) { events << e; });
        projectEvents.connect(projectId);

        RealtimeNotificationService feed(auth(), rtBase);
        QList<AppNotification> notifications;
        QObject::connect(&feed, &RealtimeNotificationService::notifications, &feed,
                         [&](const AppNotification &n) { notifications << n; });
        QVERIFY(runTask(feed.connect()).ok());
        QCOMPARE(*feed.userId(), memberId);
        QVERIFY(waitUntil([&] { return projectEvents.isStreaming() && feed.isConnected(); }));

        // A new issue: one "issue_created" event naming it.
        const Json issue = call("POST", "/projects/" + projectId + "/issues/", ownerToken, org, {{"title", "Live one"}});
        QVERIFY(issue.is_object());
        const std::string issueId = issue["id"].get<std::string>();
        QVERIFY(waitUntil([&] { return !events.isEmpty(); }));
        QCOMPARE(QString::fromStdString(events[0]["event"].get<std::string>()), QString("issue_created"));
        QCOMPARE(events[0]["data"]["issue_id"].get<std::string>(), issueId);

        // Assigned to the member: a project event, and a notification on the member's feed.
        QVERIFY(call("PATCH", "/issues/" + toQString(issueId) + "/", ownerToken, org, {{"assigned_to", toStd(memberId)}}).is_object());
        QVERIFY(waitUntil([&] {
            return std::any_of(events.begin(), events.end(), [](const Json &e) { return e["event"] == "issue_assigned"; });
        }));
        QVERIFY(waitUntil([&] { return !notifications.isEmpty(); }));
        QCOMPARE(notifications.size(), 1);
        const AppNotification n = notifications.first();
        QCOMPARE(n.notificationType, QString("issue_assigned"));
        QVERIFY(n.title.isEmpty());  // the realtime node names the record; its text comes over REST
        QVERIFY(!n.read);
        QVERIFY(!n.id.isEmpty());

        // The same notification through the REST client, then read.
        NotificationService api(apiBase, auth(), org);
        const auto unread = runTask(api.getNotifications(1, false));
        QVERIFY2(unread.ok(), qPrintable(unread.errorText));
        QVERIFY(std::any_of(unread.value->begin(), unread.value->end(),
                            [&](const AppNotification &x) { return x.id == n.id && x.title == QString("Issue assigned: Live one"); }));
        const auto before = runTask(api.getUnreadCount());
        QVERIFY2(before.ok() && *before.value >= 1, qPrintable(before.errorText));
        QVERIFY(runTask(api.markRead(n.id)).ok());
        const auto after = runTask(api.getUnreadCount());
        QVERIFY(after.ok());
        QCOMPARE(*after.value, *before.value - 1);

        // Keep-alives (every second here) publish nothing on either service.
        const int seen = int(events.size());
        QTest::qWait(1500);
        QCOMPARE(int(events.size()), seen);
        QCOMPARE(notifications.size(), 1);

        projectEvents.dispose();
        feed.dispose();
    }

    // The member's client watches a private room of the demo and the workspace's presence, which the
    // server serves only to a member's session: the owner's messages there arrive live.
    void privateRoomMessagesArriveLive()
    {
        const QString ownerToken = signIn("owner@example.com");
        QVERIFY(!ownerToken.isEmpty());
        QVERIFY(!signIn("member@example.com").isEmpty());   // the stored session: the member's
        const auto orgs = runTask(ApiService(apiBase, auth()).get("/organizations/"));
        QVERIFY(orgs.ok() && orgs.value->is_array() && !orgs.value->empty());
        const QString org = toQString((*orgs.value)[0]["id"].get<std::string>());
        const auto rooms = runTask(ApiService(apiBase, auth(), org).get("/chat/rooms/"));
        QVERIFY2(rooms.ok(), qPrintable(rooms.errorText));
        QString roomId;
        for (const Json &r : *rooms.value)
            if (r["room_type"] == "private")
                roomId = toQString(r["id"].get<std::string>());
        QVERIFY(!roomId.isEmpty());

        ChatRealtimeService live(org, rtBase);
        QStringList seen;
        QObject::connect(&live, &ChatRealtimeService::onMessage, &live, [&](const ChatMessage &m) { seen << m.content; });
        live.listenToRoom(roomId);
        live.listenToPresence();
        QVERIFY(waitUntil([&] { return live.isStreamingMessages() && live.isStreamingTyping() && live.isStreamingPresence(); }));

        const Json sent = call("POST", "/chat/rooms/" + roomId + "/messages/", ownerToken, org, {{"content", "Only for the two of us"}});
        QVERIFY(sent.is_object());
        QVERIFY(waitUntil([&] { return seen.contains(QStringLiteral("Only for the two of us")); }));
        live.dispose();
    }
};

VELMORA_TEST_MAIN(TestRealtimeE2e)
#include "tst_realtimee2e.moc"
