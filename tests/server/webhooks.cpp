// Webhook subscriptions and their deliveries: what a subscription may name, who may see and change
// them, and what a real receiver on loopback gets: one signed POST per event, retries of a failing
// receiver up to "failed", requests that stay fast while a receiver hangs, deliveries that outlive a
// restart, and addresses the server refuses to reach.

#include "ServerHarness.h"
#include "TestHttpServer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QtTest>

#include <functional>

using namespace vt;

namespace {

const std::string kSecret = "whsec-7f3a9c-do-not-leak";

QStringList serverArgs(bool allowPrivate) {
    QStringList args{"--otp-code", q(kCode), "--webhook-retry-ms", "50", "--webhook-attempts", "3",
                     "--webhook-timeout-seconds", "2"};
    if (allowPrivate) args << "--allow-private-webhooks";
    return args;
}

// A workspace with one project, owned by a fresh account.
struct Workspace {
    Account owner;
    std::string org;
    std::string project;
};

Workspace makeWorkspace(Api &api, const std::string &email) {
    Workspace w;
    w.owner = makeAccount(api, email, "Olga Owner");
    w.org = str(api.post("/organizations/", {{"name", "Acme"}}, w.owner.token).data(), "id");
    w.project = str(api.post("/projects/", {{"name", "Rocket"}}, w.owner.token, w.org).data(), "id");
    return w;
}

Reply createHook(Api &api, const Workspace &w, const std::string &url, const Json &events,
                 const std::optional<std::string> &secret = std::nullopt) {
    Json body = {{"url", url}, {"events", events}, {"description", "Test receiver"}};
    if (secret) body["secret"] = *secret;
    return api.post("/integrations/webhooks/", body, w.owner.token, w.org);
}

std::string newIssue(Api &api, const Workspace &w, const std::string &title) {
    return str(api.post("/projects/" + w.project + "/issues/", {{"title", title}}, w.owner.token, w.org).data(), "id");
}

// Polls the hook's deliveries (letting the receiver answer meanwhile) until `done` holds for them.
Json waitForDeliveries(Api &api, const Workspace &w, const std::string &hook, const std::function<bool(const Json &)> &done,
                       int timeoutMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    Json list;
    do {
        list = api.get("/integrations/webhooks/" + hook + "/deliveries/", w.owner.token, w.org).data();
        if (list.is_array() && done(list)) return list;
        QTest::qWait(50);
    } while (clock.elapsed() < timeoutMs);
    return list;
}

bool settled(const Json &list, std::size_t n) {
    if (list.size() != n) return false;
    for (const auto &d : list)
        if (str(d, "status") == "pending") return false;
    return true;
}

}  // namespace

class WebhooksTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    std::unique_ptr<Api> api;
    TestHttpServer receiver;
    Workspace ws;

private slots:
    void initTestCase() {
        QVERIFY(receiver.listen());
        QVERIFY2(server.start(serverArgs(true)), qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        ws = makeWorkspace(*api, "owner@example.com");
        QVERIFY(!ws.project.empty());
    }

    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    void cleanupTestCase() {
        api.reset();
        QCOMPARE(server.terminate(), 0);
        // The secret is written nowhere the server prints to.
        QVERIFY(!server.output().contains(q(kSecret)));
    }

    void creationIsChecked_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        const QString shape = "The URL must start with http:// or https:// and name a host";
        const QString reserved = "Webhooks may not be sent to link-local, metadata or reserved addresses";
        auto row = [](const char *name, const Json &body, const QString &error) {
            QTest::newRow(name) << QByteArray::fromStdString(body.dump()) << error;
        };
        auto hook = [](const std::string &url) { return Json{{"url", url}, {"events", {"issue.created"}}}; };
        row("scheme that only begins with http", hook("httpx://example.com/h"), shape);
        row("ftp scheme", hook("ftp://example.com/h"), shape);
        row("no scheme", hook("example.com/hook"), shape);
        row("no host", hook("http:///hook"), shape);
        row("scheme only", hook("https://"), shape);
        row("user and password", hook("http://user:pw@example.com/"), "The URL must not contain a user name or password");
        row("port out of range", hook("http://example.com:70000/"), "The URL's port must be a number from 1 to 65535");
        row("space inside", hook("http://exa mple.com/"), "The URL must not contain spaces or control characters");
        // Allowed loopback and private receivers never open the way to these.
        row("metadata address", hook("http://169.254.169.254/latest/meta-data"), reserved);
        row("IPv6 link-local", hook("http://[fe80::1]:8080/"), reserved);
        row("metadata inside IPv6", hook("http://[::ffff:169.254.169.254]/"), reserved);
        row("unspecified address", hook("http://0.0.0.0/"), reserved);
        row("url missing", Json{{"events", {"issue.created"}}}, "\"url\" is required");
        row("url too long", hook("https://example.com/" + std::string(2100, 'a')), "\"url\" is too long (at most 2048 bytes)");
        row("events missing", Json{{"url", "https://example.com/"}}, "Choose at least one event");
        row("events empty", Json{{"url", "https://example.com/"}, {"events", Json::array()}}, "Choose at least one event");
        row("event unknown", Json{{"url", "https://example.com/"}, {"events", {"issue.exploded"}}},
            "Unknown event \"issue.exploded\"");
        row("events not text", Json{{"url", "https://example.com/"}, {"events", {1}}}, "\"events\" must be an array of strings");
        Json longSecret = hook("https://example.com/");
        longSecret["secret"] = std::string(300, 's');
        row("secret too long", longSecret, "\"secret\" is too long (at most 256 bytes)");
    }

    void creationIsChecked() {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        auto r = api->raw("POST", "/api/v1/integrations/webhooks/",
                          {{"Authorization", "Bearer " + ws.owner.token}, {"X-Organization-ID", ws.org}}, body.toStdString(),
                          "application/json");
        QVERIFY2(r.status == 400, qPrintable(r.describe()));
        QCOMPARE(q(r.error()), error);
    }

    void theSecretIsKeptButNeverShown() {
        auto created = createHook(*api, ws, "HTTPS://hooks.example.com/in?x=1",
                                  {"issue.updated", "issue.created", "issue.updated"}, kSecret);
        QVERIFY2(created.status == 201, qPrintable(created.describe()));
        const std::string id = str(created.data(), "id");
        QCOMPARE(created.data()["events"], Json({"issue.updated", "issue.created"}));  // order kept, repeat dropped
        QCOMPARE(created.data()["is_active"], Json(true));
        QVERIFY(!created.data().contains("secret"));
        QVERIFY(created.body.find(kSecret) == std::string::npos);
        auto list = api->get("/integrations/webhooks/", ws.owner.token, ws.org);
        QCOMPARE(list.status, 200);
        QVERIFY(list.body.find(id) != std::string::npos && list.body.find(kSecret) == std::string::npos);
        auto one = api->get("/integrations/webhooks/" + id + "/", ws.owner.token, ws.org);
        QVERIFY(one.status == 200 && one.body.find(kSecret) == std::string::npos);
        auto activity = api->get("/organizations/" + ws.org + "/activity/", ws.owner.token, ws.org);
        QVERIFY(activity.body.find(id) != std::string::npos && activity.body.find(kSecret) == std::string::npos);

        QCOMPARE(api->del("/integrations/webhooks/" + id + "/", ws.owner.token, ws.org).status, 204);
        QCOMPARE(api->del("/integrations/webhooks/" + id + "/", ws.owner.token, ws.org).status, 404);
        QCOMPARE(api->get("/integrations/webhooks/", ws.owner.token, ws.org).data().size(), std::size_t(0));
    }

    void whoMaySeeAndChange() {
        const std::string hook = str(createHook(*api, ws, "https://example.com/a", {"issue.created"}).data(), "id");
        QVERIFY(!hook.empty());
        Account manager = makeAccount(*api, "manager@example.com", "Max Manager");
        QCOMPARE(api->post("/organizations/" + ws.org + "/members/", {{"email", manager.email}, {"role", "Manager"}},
                           ws.owner.token, ws.org).status, 201);
        Account developer = makeAccount(*api, "dev@example.com", "Dana Dev");
        QCOMPARE(api->post("/organizations/" + ws.org + "/members/", {{"email", developer.email}, {"role", "Developer"}},
                           ws.owner.token, ws.org).status, 201);
        Workspace other = makeWorkspace(*api, "other@example.com");

        // Managers may look (webhook.view) but not change (webhook.manage); developers may do neither.
        QCOMPARE(api->get("/integrations/webhooks/", manager.token, ws.org).status, 200);
        QCOMPARE(api->get("/integrations/webhooks/" + hook + "/deliveries/", manager.token, ws.org).status, 200);
        QCOMPARE(api->post("/integrations/webhooks/", {{"url", "https://example.com/b"}, {"events", {"issue.created"}}},
                           manager.token, ws.org).status, 403);
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", manager.token, ws.org).status, 403);
        QCOMPARE(api->get("/integrations/webhooks/", developer.token, ws.org).status, 403);
        QCOMPARE(api->get("/integrations/webhooks/", "", ws.org).status, 401);
        QCOMPARE(api->get("/integrations/webhooks/", ws.owner.token).status, 400);  // which workspace?
        // Another workspace's owner cannot reach this one's webhook through their own workspace.
        QCOMPARE(api->get("/integrations/webhooks/" + hook + "/deliveries/", other.owner.token, other.org).status, 404);
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", other.owner.token, other.org).status, 404);
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", ws.owner.token, ws.org).status, 204);
    }

    void aSubscribedEventArrivesOnceAndSigned() {
        receiver.clearRequests();
        receiver.on("POST", "/hook", Response::json(200, "{\"ok\": true}"));
        auto created = createHook(*api, ws, receiver.baseUrl().toStdString() + "/hook?source=velmora",
                                  {"issue.created", "issue.commented"}, kSecret);
        QVERIFY2(created.status == 201, qPrintable(created.describe()));
        const std::string hook = str(created.data(), "id");
        // Not subscribed: no delivery.
        QCOMPARE(api->post("/projects/", {{"name", "Unwatched"}}, ws.owner.token, ws.org).status, 201);
        const std::string issue = newIssue(*api, ws, "Signed and delivered");

        Json list = waitForDeliveries(*api, ws, hook, [](const Json &l) { return settled(l, 1); });
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(q(str(list[0], "status")), QString("success"));
        QCOMPARE(list[0]["response_status_code"], Json(200));
        QCOMPARE(list[0]["attempt_count"], Json(1));
        QCOMPARE(q(str(list[0], "event_type")), QString("issue.created"));
        QVERIFY(list[0]["error_message"].is_null());
        QVERIFY(!list[0]["delivered_at"].is_null());

        QTest::qWait(200);
        QCOMPARE(receiver.count("POST", "/hook"), 1);
        const RecordedRequest got = receiver.requests("POST", "/hook").first();
        QCOMPARE(got.rawQuery, QString("source=velmora"));
        QCOMPARE(got.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(got.header("X-Velmora-Event"), QByteArray("issue.created"));
        const QByteArray timestamp = got.header("X-Velmora-Timestamp");
        QVERIFY(qAbs(timestamp.toLongLong() - QDateTime::currentSecsSinceEpoch()) < 120);
        const QByteArray expected =
            "sha256=" + QMessageAuthenticationCode::hash(timestamp + "." + got.body, QByteArray::fromStdString(kSecret),
                                                         QCryptographicHash::Sha256)
                            .toHex();
        QCOMPARE(got.header("X-Velmora-Signature"), expected);

        Json payload = Json::parse(got.body.toStdString(), nullptr, false);
        QVERIFY(payload.is_object());
        QCOMPARE(q(str(payload, "event")), QString("issue.created"));
        QCOMPARE(q(str(payload, "workspace_id")), q(ws.org));
        QCOMPARE(q(str(payload, "delivery_id")), QString::fromLatin1(got.header("X-Velmora-Delivery")));
        QCOMPARE(q(str(payload, "delivery_id")), q(str(list[0], "id")));
        QVERIFY(!str(payload, "timestamp").empty());
        QCOMPARE(q(str(payload["data"]["issue"], "id")), q(issue));
        QCOMPARE(q(str(payload["data"]["issue"], "title")), QString("Signed and delivered"));
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", ws.owner.token, ws.org).status, 204);
    }

    void aFailingReceiverIsRetriedUntilFailed() {
        receiver.clearRequests();
        receiver.on("POST", "/broken", Response::text(500, "down"));
        const std::string hook =
            str(createHook(*api, ws, receiver.baseUrl().toStdString() + "/broken", {"issue.updated"}).data(), "id");
        const std::string issue = newIssue(*api, ws, "Will change");
        QCOMPARE(api->patch("/issues/" + issue + "/", {{"title", "Changed"}}, ws.owner.token, ws.org).status, 200);

        Json list = waitForDeliveries(*api, ws, hook, [](const Json &l) { return settled(l, 1); });
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(q(str(list[0], "status")), QString("failed"));
        QCOMPARE(list[0]["attempt_count"], Json(3));
        QCOMPARE(list[0]["response_status_code"], Json(500));
        QVERIFY(str(list[0], "error_message").find("500") != std::string::npos);
        QCOMPARE(receiver.count("POST", "/broken"), 3);
        // Without a secret the requests are not signed, and every attempt sends the same delivery.
        for (const auto &r : receiver.requests("POST", "/broken")) {
            QVERIFY(!r.hasHeader("X-Velmora-Signature"));
            QCOMPARE(r.body, receiver.requests("POST", "/broken").first().body);
        }
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", ws.owner.token, ws.org).status, 204);
    }

    // The worker sends outside the database lock: a receiver that does not answer costs the requests
    // that queue deliveries nothing noticeable.
    void aHangingReceiverDoesNotSlowRequests() {
        receiver.clearRequests();
        receiver.on("POST", "/stuck", Response::empty(200).withDelay(10000));
        const std::string hook =
            str(createHook(*api, ws, receiver.baseUrl().toStdString() + "/stuck", {"issue.created"}).data(), "id");
        newIssue(*api, ws, "First, which the worker is stuck sending");
        QVERIFY(receiver.waitForRequests(1, 10000));
        qint64 slowest = 0;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            QVERIFY(!newIssue(*api, ws, "Meanwhile " + std::to_string(i)).empty());
            slowest = std::max(slowest, t.elapsed());
        }
        // The receiver holds the worker for seconds; a request waiting on it would take that long.
        QVERIFY2(slowest < 1000, qPrintable(QString("slowest request: %1 ms").arg(slowest)));
        QCOMPARE(api->del("/integrations/webhooks/" + hook + "/", ws.owner.token, ws.org).status, 204);
    }

    void pendingDeliveriesOutliveARestart() {
        QTemporaryDir dir;
        receiver.clearRequests();
        receiver.on("POST", "/later", Response::empty(200).withDelay(30000));
        std::string hook;
        Workspace w;
        {
            ServerProcess first;
            QVERIFY2(first.start(serverArgs(true) << "--webhook-timeout-seconds" << "20", dir.path()), qPrintable(first.output()));
            Api a(first.port());
            w = makeWorkspace(a, "restart@example.com");
            hook = str(createHook(a, w, receiver.baseUrl().toStdString() + "/later", {"issue.created"}).data(), "id");
            newIssue(a, w, "Sent across a restart");
            QVERIFY(receiver.waitForRequests(1, 10000));
            // The worker is in the middle of a request: stopping ends it at once, not after its timeout.
            QElapsedTimer t;
            t.start();
            QCOMPARE(first.terminate(), 0);
            QVERIFY2(t.elapsed() < 5000, qPrintable(QString("stop took %1 ms").arg(t.elapsed())));
        }
        const QByteArray deliveryId = receiver.requests().first().header("X-Velmora-Delivery");
        receiver.on("POST", "/later", Response::empty(204));
        ServerProcess second;
        QVERIFY2(second.start(serverArgs(true), dir.path()), qPrintable(second.output()));
        Api a(second.port());
        Json list = waitForDeliveries(a, w, hook, [](const Json &l) { return settled(l, 1); });
        QCOMPARE(q(str(list[0], "status")), QString("success"));
        QCOMPARE(list[0]["attempt_count"], Json(1));  // the interrupted request was no attempt
        QCOMPARE(list[0]["response_status_code"], Json(204));
        QCOMPARE(int(receiver.requests().size()), 2);
        QCOMPARE(receiver.requests().last().header("X-Velmora-Delivery"), deliveryId);
        QCOMPARE(second.terminate(), 0);
    }

    void loopbackAndPrivateNeedTheServerOption() {
        ServerProcess strict;
        QVERIFY2(strict.start(serverArgs(false)), qPrintable(strict.output()));
        Api a(strict.port());
        Workspace w = makeWorkspace(a, "strict@example.com");
        const QString refused = "Webhooks may not be sent to loopback or private addresses on this server";
        const std::string port = std::to_string(receiver.port());
        const std::vector<std::string> urls = {"http://127.0.0.1:" + port + "/hook", "http://localhost:" + port + "/",
                                               "http://10.1.2.3/", "http://192.168.0.10/", "http://[::1]:" + port + "/",
                                               "http://[fd12::1]/", "http://[::ffff:127.0.0.1]/"};
        for (const std::string &url : urls) {
            auto r = createHook(a, w, url, {"issue.created"});
            QVERIFY2(r.status == 400, qPrintable(q(url) + ": " + r.describe()));
            QCOMPARE(q(r.error()), refused);
        }
        // A name is judged by the addresses it resolves to when the request is sent: this one is
        // 127.0.0.1 in another spelling.
        receiver.clearRequests();
        auto sneaky = createHook(a, w, "http://2130706433:" + port + "/sneaky", {"issue.created"});
        QVERIFY2(sneaky.status == 201, qPrintable(sneaky.describe()));
        newIssue(a, w, "Must not reach loopback");
        Json list = waitForDeliveries(a, w, str(sneaky.data(), "id"), [](const Json &l) { return settled(l, 1); });
        QCOMPARE(q(str(list[0], "status")), QString("failed"));
        QCOMPARE(list[0]["attempt_count"], Json(1));
        QVERIFY(list[0]["response_status_code"].is_null());
        QVERIFY2(str(list[0], "error_message").find("loopback or private") != std::string::npos, list[0].dump().c_str());
        QCOMPARE(int(receiver.requests().size()), 0);
        QCOMPARE(strict.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(WebhooksTest)
#include "webhooks.moc"
