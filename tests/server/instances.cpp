// Several servers on one PostgreSQL database: a change written through one reaches streams held by
// another, a killed server loses nothing it answered, and a client that reconnects to another server
// carries on. Work they share is done once: a webhook delivery goes out from one server only, a
// server starting on a shared uploads folder leaves another's upload in progress alone, and a server
// whose listening connection drops ends its streams so that their clients read a fresh snapshot.
// (SQLite serves one process only: there the suite is skipped.)

#include "ServerHarness.h"
#include "TestHttpServer.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace vt;

namespace {

std::string eventsPath(const std::string &project) {
    return "/rtdb/project_events/" + project + ".json?orderBy=%22%24key%22&limitToLast=1";
}

// The child put of the next data event: the event's record, or null.
Json nextChildPut(SseClient &sse, int timeoutMs) {
    auto ev = sse.nextData(timeoutMs);
    if (!ev || ev->name != "put" || !ev->json.is_object()) return Json();
    const Json &data = ev->json.value("data", Json());
    if (ev->json.value("path", "") == "/") return data.is_object() && !data.empty() ? data.begin().value() : Json();
    return data;
}

}  // namespace

class InstancesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dirA, dirB;
    ServerProcess a, b;
    TestHttpServer receiver;
    QHash<QByteArray, int> hookRequests;  // webhook requests received, by delivery id
    std::unique_ptr<Api> apiA, apiB;
    Account owner;
    std::string org, project, issue;

    Reply comment(Api &api, const std::string &body) {
        return api.post("/issues/" + issue + "/comments/", {{"body", body}}, owner.token, org);
    }

private slots:
    void initTestCase() {
        if (!ServerProcess::usesPostgres()) QSKIP("several servers share a PostgreSQL database only");
        QVERIFY(receiver.listen());
        const QStringList hooks{"--allow-private-webhooks", "--webhook-retry-ms", "300", "--webhook-timeout-seconds", "5"};
        QVERIFY2(a.start(QStringList{"--otp-code", q(kCode)} + hooks, dirA.path()), qPrintable(a.output()));
        QVERIFY2(b.start(QStringList{"--otp-code", q(kCode), "--db", a.dbUrl()} + hooks, dirB.path()), qPrintable(b.output()));
        apiA = std::make_unique<Api>(a.port());
        apiB = std::make_unique<Api>(b.port());
        // Signed in on B: the session is in the database, so A accepts it too.
        owner = makeAccount(*apiB, "olga@example.com", "Olga");
        QVERIFY(!owner.token.empty());
        QCOMPARE(apiA->get("/auth/me/", owner.token).status, 200);
        org = str(apiB->post("/organizations/", {{"name", "Acme"}}, owner.token).data(), "id");
        project = str(apiA->post("/projects/", {{"name", "Rocket"}}, owner.token, org).data(), "id");
        issue = str(apiB->post("/projects/" + project + "/issues/", {{"title", "Shared"}}, owner.token, org).data(), "id");
        QVERIFY(!issue.empty());
    }

    void cleanupTestCase() {
        if (apiB) QCOMPARE(apiB->serverErrors(), 0);
        apiA.reset();
        apiB.reset();
        if (b.running()) QCOMPARE(b.terminate(), 0);
        if (a.running()) a.kill();
    }

    void aStreamOnOneServerHearsACommentPostedThroughAnother() {
        SseClient sse;
        QVERIFY(sse.open(a.port(), eventsPath(project)));
        QVERIFY(sse.nextData());  // snapshot
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer t;
            t.start();
            auto r = comment(*apiB, "from B " + std::to_string(round));
            QCOMPARE(r.status, 201);
            qint64 answered = t.elapsed();
            Json event = nextChildPut(sse, 2000);
            qint64 heard = t.elapsed();
            QCOMPARE(q(str(event, "event")), QString("comment_added"));
            QCOMPARE(q(str(event.value("data", Json::object()), "id")), q(str(r.data(), "id")));
            // The change travels at commit, before the answer leaves B.
            QVERIFY2(heard - answered <= 200,
                     qPrintable(QString("heard on A %1 ms after B answered (request took %2 ms)").arg(heard - answered).arg(answered)));
        }
    }

    // Signing out on one server ends that session's streams on the others.
    void signingOutOnOneServerEndsThatSessionsStreamsOnAnother() {
        const std::string session = apiA->signIn(owner.email, kCode);
        QVERIFY(!session.empty());
        SseClient onA;
        onA.headers = {{"Authorization", "Bearer " + session}};
        QVERIFY(onA.open(a.port(), "/rtdb/user_notifications/" + owner.id + ".json?orderBy=%22%24key%22&limitToLast=1"));
        QCOMPARE(onA.status(), 200);
        QVERIFY(onA.nextData());
        QCOMPARE(apiB->post("/auth/logout/", Json::object(), session).status, 200);
        auto ev = onA.nextData(3000);
        QVERIFY(ev);
        QCOMPARE(q(ev->name), QString("auth_revoked"));
        QVERIFY(onA.waitForEnd(3000));
    }

    // A large change does not fit one notification: it travels by reference and arrives whole.
    void aChangeTooLargeForOneNotificationArrivesWhole() {
        SseClient sse;
        QVERIFY(sse.open(a.port(), eventsPath(project)));
        QVERIFY(sse.nextData());
        std::string body(20000, 'x');
        auto r = comment(*apiB, body);
        QCOMPARE(r.status, 201);
        Json event = nextChildPut(sse, 2000);
        QCOMPARE(q(str(event, "event")), QString("comment_added"));
        QCOMPARE(q(str(event.value("data", Json::object()), "id")), q(str(r.data(), "id")));
    }

    // Both servers' workers look at every pending delivery; each attempt goes out from one of them.
    // The receiver refuses each delivery's first request, so every delivery is retried while both
    // workers wake for the same due deliveries.
    void eachWebhookAttemptIsSentByOneServerOnly() {
        QHash<QByteArray, int> &received = hookRequests;
        receiver.onHandler("POST", "/hook", [this](const RecordedRequest &r) {
            return ++hookRequests[r.header("X-Velmora-Delivery")] == 1 ? Response::text(503, "busy") : Response::empty(204);
        });
        auto created = apiA->post("/integrations/webhooks/",
                                  {{"url", receiver.baseUrl().toStdString() + "/hook"}, {"events", {"issue.created"}}},
                                  owner.token, org);
        QVERIFY2(created.status == 201, qPrintable(created.describe()));
        const std::string hook = str(created.data(), "id");
        const int n = 16;
        for (int i = 0; i < n; ++i) {
            Api &api = i % 2 ? *apiB : *apiA;
            QCOMPARE(api.post("/projects/" + project + "/issues/", {{"title", "Hooked " + std::to_string(i)}}, owner.token, org).status,
                     201);
            QTest::qWait(5);  // the receiver answers meanwhile
        }
        Json list;
        QElapsedTimer clock;
        clock.start();
        auto settled = [&] {
            if (!list.is_array() || list.size() != std::size_t(n)) return false;
            for (const auto &d : list)
                if (str(d, "status") == "pending") return false;
            return true;
        };
        do {
            QTest::qWait(100);
            list = apiA->get("/integrations/webhooks/" + hook + "/deliveries/", owner.token, org).data();
        } while (!settled() && clock.elapsed() < 30000);
        QVERIFY2(settled(), list.dump().c_str());
        QTest::qWait(500);  // a second send of the last attempt would have arrived by now
        int total = 0;
        for (const auto &d : list) {
            const QByteArray id = QByteArray::fromStdString(str(d, "id"));
            const QString what = QString("delivery %1: %2 request(s) received, %3").arg(QString(id)).arg(received.value(id)).arg(q(d.dump()));
            QVERIFY2(str(d, "status") == "success", qPrintable(what));
            QVERIFY2(d.value("attempt_count", 0) == 2, qPrintable(what));
            QVERIFY2(received.value(id) == 2, qPrintable(what));
            total += received.value(id);
        }
        QCOMPARE(receiver.count("POST", "/hook"), total);
    }

    // The uploads folder is shared like the database. A server starting on it removes a file no record
    // names only when it is old: a young one may be another server's upload whose record has not
    // committed yet.
    void startingOnASharedUploadsFolderLeavesAnUploadInProgress() {
        auto up = apiB->upload("/issues/" + issue + "/attachments/", "file", "kept.txt", "kept bytes", owner.token, org);
        QVERIFY2(up.status == 201, qPrintable(up.describe()));
        const QDir uploads(dirB.path() + "/uploads");
        const QStringList stored = uploads.entryList(QDir::Files);
        QCOMPARE(stored.size(), 1);
        auto stray = [&](const QString &name, qint64 ageSeconds) {
            QFile f(uploads.filePath(name));
            if (!f.open(QIODevice::WriteOnly) || f.write("partial") != 7 || !f.flush()) return false;
            return f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
        };
        QVERIFY(stray("3f0e5a7c-2b1d-4c8e-9a6f-1d2c3b4a5e6f", 5));      // being written by B
        QVERIFY(stray("9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b", 7200));   // left by a crash long ago

        ServerProcess c;
        QVERIFY2(c.start({"--otp-code", q(kCode), "--db", a.dbUrl()}, dirB.path()), qPrintable(c.output()));
        QVERIFY(c.output().contains("Removed 1 upload(s) that no record names"));
        QCOMPARE(c.terminate(), 0);
        QVERIFY(uploads.exists(stored.first()));
        QVERIFY(uploads.exists("3f0e5a7c-2b1d-4c8e-9a6f-1d2c3b4a5e6f"));
        QVERIFY(!uploads.exists("9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b"));
    }

    // Changes from other servers arrive on one listening connection; notifications sent while it is
    // down are lost to this server. When it drops, the server listens again and ends its streams, so
    // that their clients reopen them on a snapshot that holds what was missed.
    void aDroppedListeningConnectionEndsTheStreamsItFed() {
        SseClient onA;
        QVERIFY(onA.open(a.port(), eventsPath(project)));
        QVERIFY(onA.nextData());
        // Every server's listening connection on this database (named, or known by its last statement).
        const QString listeners = a.sql(
            "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = current_database() AND "
            "(application_name LIKE 'velmora-server realtime listener %' OR query LIKE 'LISTEN velmora_realtime%' OR "
            "query LIKE 'SELECT payload FROM realtime_outbox%')");
        QVERIFY2(listeners.toInt() >= 1, qPrintable(listeners));
        QVERIFY2(onA.waitForEnd(5000), "the stream stayed open without the changes of other servers");
        QVERIFY(a.waitForOutput(QRegularExpression("listening again after a lost connection; ended [1-9]\\d* stream")));

        // Reopened, it hears other servers again.
        SseClient again;
        QVERIFY(again.open(a.port(), eventsPath(project)));
        QVERIFY(again.nextData());
        auto r = comment(*apiB, "after the listener came back");
        QCOMPARE(r.status, 201);
        Json event = nextChildPut(again, 2000);
        QCOMPARE(q(str(event.value("data", Json::object()), "id")), q(str(r.data(), "id")));
    }

    void killingOneServerLosesNothingAndStreamsResumeOnAnother() {
        SseClient onA;
        QVERIFY(onA.open(a.port(), eventsPath(project)));
        QVERIFY(onA.nextData());

        const auto acknowledged = commentsAcknowledgedAcrossKill(a.port(), issue, owner.token, org, 2, 30, [&] { a.kill(); });  // SIGKILL
        QVERIFY(acknowledged.size() >= 30);
        QVERIFY(onA.waitForEnd(5000));

        std::set<std::string> stored;
        for (const auto &c : apiB->get("/issues/" + issue + "/comments/", owner.token, org).data()) stored.insert(str(c, "id"));
        for (const auto &id : acknowledged) QVERIFY2(stored.count(id), ("lost comment " + id).c_str());

        // The client reconnects to B: the snapshot holds the newest event, and later ones follow.
        SseClient onB;
        QVERIFY(onB.open(b.port(), eventsPath(project)));
        auto snapshot = onB.nextData();
        QVERIFY(snapshot);
        QCOMPARE(q(snapshot->name), QString("put"));
        QVERIFY(snapshot->json.value("data", Json()).is_object());
        auto r = comment(*apiB, "after the crash");
        QCOMPARE(r.status, 201);
        Json event = nextChildPut(onB, 2000);
        QCOMPARE(q(str(event.value("data", Json::object()), "id")), q(str(r.data(), "id")));
    }
};

QTEST_GUILESS_MAIN(InstancesTest)
#include "instances.moc"
