// Several servers on one PostgreSQL database: a change written through one reaches streams held by
// another, a killed server loses nothing it answered, and a client that reconnects to another server
// carries on. (SQLite serves one process only: there the suite is skipped.)

#include "ServerHarness.h"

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
    std::unique_ptr<Api> apiA, apiB;
    Account owner;
    std::string org, project, issue;

    Reply comment(Api &api, const std::string &body) {
        return api.post("/issues/" + issue + "/comments/", {{"body", body}}, owner.token, org);
    }

private slots:
    void initTestCase() {
        if (!ServerProcess::usesPostgres()) QSKIP("several servers share a PostgreSQL database only");
        QVERIFY2(a.start({"--otp-code", q(kCode)}, dirA.path()), qPrintable(a.output()));
        QVERIFY2(b.start({"--otp-code", q(kCode), "--db", a.dbUrl()}, dirB.path()), qPrintable(b.output()));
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
