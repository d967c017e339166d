// The realtime stream as the client reads it: first put with the snapshot, child puts and patches in
// order, keep-alives, limitToLast, bad queries, who may read which location, streams per address,
// signing out, departed clients, many streams, shutdown.

#include "ServerHarness.h"

#include <QtTest>

using namespace vt;

namespace {

// The percent-encoded form of "$key" in double quotes, the only orderBy the server accepts.
const std::string kByKey = "orderBy=%22%24key%22";

// By default the query keeps only the newest child; an empty query leaves out the '?' as well.
std::string eventsPath(const std::string &project, const std::string &query = "orderBy=%22%24key%22&limitToLast=1") {
    return "/rtdb/project_events/" + project + ".json" + (query.empty() ? "" : "?" + query);
}

// Same shape as eventsPath, for a user's notifications location.
std::string notificationsPath(const std::string &user, const std::string &query = "orderBy=%22%24key%22&limitToLast=1") {
    return "/rtdb/user_notifications/" + user + ".json" + (query.empty() ? "" : "?" + query);
}

std::vector<std::pair<std::string, std::string>> bearer(const std::string &token) {
    return {{"Authorization", "Bearer " + token}};
}

}  // namespace

// Most slots share one server, the owner and Max as a Developer of one organization, and one
// shared project; some slots make a project of their own so that no other events reach their
// location.
class RealtimeTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    std::unique_ptr<Api> api;
    Account owner, max;
    std::string org, project;

    std::string newProject(const std::string &name) {
        return str(api->post("/projects/", {{"name", name}}, owner.token, org).data(), "id");
    }

    // Reads open_streams from the health endpoint; -1 stands for a missing field and never equals
    // a real count.
    std::int64_t openStreams() {
        auto r = api->raw("GET", "/health", {});
        return r.json.value("open_streams", std::int64_t(-1));
    }

    // Polls every 50 ms until the count matches or time runs out, then checks once more, so a
    // match that arrives right at the deadline still counts.
    bool waitForOpenStreams(std::int64_t expected, int timeoutMs = 5000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (openStreams() == expected) return true;
            QTest::qSleep(50);
        }
        return openStreams() == expected;
    }

    // The next data event, checked to be a put at a child path; returns the child's value.
    Json expectChildPut(SseClient &sse, std::string &key) {
        auto ev = sse.nextData();
        if (!ev) return Json("no event");
        if (ev->name != "put") return Json("event " + ev->name);
        std::string path = str(ev->json, "path");
        key = path.size() > 1 ? path.substr(1) : "";
        return ev->json.value("data", Json());
    }

private slots:
    // A keep-alive every second keeps idleStreamsGetKeepAlives short, and the per-address limits
    // are raised above what the crowd test opens.
    void initTestCase() {
        // The crowd test opens 150 streams from this one address.
        QVERIFY2(server.start({"--otp-code", q(kCode), "--keepalive-seconds", "1", "--max-connections-per-address", "400",
                               "--max-streams-per-address", "400"}),
                 qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        owner = makeAccount(*api, "olga@example.com", "Olga Owner");
        max = makeAccount(*api, "max@example.com", "Max Member");
        org = str(api->post("/organizations/", {{"name", "Acme"}}, owner.token).data(), "id");
        QCOMPARE(api->post("/organizations/" + org + "/members/", {{"email", max.email}, {"role", "Developer"}},
                           owner.token, org).status, 201);
        project = newProject("Shared");
    }

    // After every slot, the shared client must have seen no server error.
    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    void cleanupTestCase() {
        api.reset();
        QCOMPARE(server.terminate(), 0);
    }

    // A project that has no events yet gives a first event that is a put at "/" with null data.
    void firstPutIsTheSnapshot() {
        std::string p = newProject("Quiet");
        SseClient sse;
        QVERIFY(sse.open(server.port(), eventsPath(p)));
        QCOMPARE(sse.status(), 200);
        // rfind(prefix, 0) == 0 tests for a prefix, so a charset or other parameter may follow the
        // media type.
        QVERIFY(sse.header("content-type").rfind("text/event-stream", 0) == 0);
        auto ev = sse.next();
        QVERIFY(ev);
        QCOMPARE(q(ev->name), QString("put"));
        QCOMPARE(ev->json, Json({{"path", "/"}, {"data", nullptr}}));

        // The same URL without the Accept header answers the value itself.
        auto plain = api->raw("GET", eventsPath(p), {});
        QCOMPARE(plain.status, 200);
        // Both the parsed JSON and the raw body are checked, so an empty body would not pass for
        // null.
        QVERIFY(plain.json.is_null());
        QCOMPARE(q(plain.body), QString("null"));
    }

    void everyChangeIsAChildPutInOrder() {
        std::string p = newProject("Busy");
        SseClient sse;
        QVERIFY(sse.open(server.port(), eventsPath(p)));
        QVERIFY(sse.nextData());  // snapshot

        std::vector<std::string> keys;
        std::string key;
        // QVERIFY and QCOMPARE return from the function they sit in, so they are wrapped in an
        // inner lambda; on a failure the test is marked failed and expect still returns a Json to
        // its caller.
        auto expect = [&](const char *event) -> Json {
            Json child = expectChildPut(sse, key);
            keys.push_back(key);
            [&] {
                QVERIFY2(child.is_object(), child.dump().c_str());
                QCOMPARE(q(str(child, "event")), QString(event));
                // Every child key is 20 characters long.
                QCOMPARE(key.size(), std::size_t(20));
            }();
            return child.value("data", Json::object());
        };

        std::string issue = str(api->post("/projects/" + p + "/issues/", {{"title", "Live"}, {"description", "Top secret plan"}},
                                          owner.token, org).data(), "id");
        QCOMPARE(q(str(expect("issue_created"), "issue_id")), q(issue));

        // The comment is posted by Max, so the event's author_name shows whose name goes into the
        // record.
        auto comment = api->post("/issues/" + issue + "/comments/", {{"body", "Hello there"}}, max.token, org).data();
        Json added = expect("comment_added");
        QCOMPARE(q(str(added, "issue_id")), q(issue));
        QCOMPARE(q(str(added, "id")), q(str(comment, "id")));
        QCOMPARE(q(str(added, "body")), QString("Hello there"));
        QCOMPARE(q(str(added, "author_name")), QString("Max Member"));

        api->patch("/comments/" + str(comment, "id") + "/", {{"body", "Hello again"}}, max.token, org);
        Json updated = expect("comment_updated");
        QCOMPARE(q(str(updated, "issue_id")), q(issue));
        QCOMPARE(q(str(updated["comment"], "body")), QString("Hello again"));

        api->del("/comments/" + str(comment, "id") + "/", max.token, org);
        QCOMPARE(q(str(expect("comment_deleted"), "comment_id")), q(str(comment, "id")));

        api->patch("/issues/" + issue + "/", {{"priority", "high"}, {"description", "Top secret plan, revised"}}, owner.token, org);
        QCOMPARE(q(str(expect("issue_updated"), "issue_id")), q(issue));
        api->post("/issues/" + issue + "/move/", {{"to_column", "review"}, {"position", 0}}, owner.token, org);
        QCOMPARE(q(str(expect("issue_moved"), "issue_id")), q(issue));
        api->patch("/issues/" + issue + "/", {{"assigned_to", max.id}}, owner.token, org);
        QCOMPARE(q(str(expect("issue_assigned"), "issue_id")), q(issue));
        api->del("/issues/" + issue + "/", owner.token, org);
        QCOMPARE(q(str(expect("issue_deleted"), "issue_id")), q(issue));

        // Keys are compared as strings, so their rising order is the order in which the changes
        // were made.
        for (std::size_t i = 1; i < keys.size(); ++i) QVERIFY2(keys[i - 1] < keys[i], "keys must increase");

        // The children stay readable, newest last, and limitToLast keeps the newest.
        SseClient late;
        QVERIFY(late.open(server.port(), eventsPath(p)));
        auto snap = late.next();
        QVERIFY(snap);
        QCOMPARE(q(str(snap->json, "path")), QString("/"));
        const Json &data = snap->json["data"];
        // The default limitToLast=1 leaves exactly one child, the newest, which is the deletion.
        QCOMPARE(data.size(), std::size_t(1));
        QCOMPARE(q(data.begin().key()), q(keys.back()));
        QCOMPARE(q(str(data.begin().value(), "event")), QString("issue_deleted"));

        SseClient three;
        QVERIFY(three.open(server.port(), eventsPath(p, kByKey + "&limitToLast=3")));
        auto snap3 = three.next();
        QVERIFY(snap3);
        std::vector<std::string> got;
        for (auto it = snap3->json["data"].begin(); it != snap3->json["data"].end(); ++it) got.push_back(it.key());
        // limitToLast=3 gives the last three keys, in the same rising order as they were received.
        QCOMPARE(got, std::vector<std::string>(keys.end() - 3, keys.end()));

        // With no query at all, every child is returned, one for each change seen on the stream.
        auto all = api->raw("GET", eventsPath(p, ""), {});
        QCOMPARE(all.status, 200);
        QCOMPARE(all.json.size(), keys.size());
        // Anyone who knows the path reads this: identifiers and small records, never a description.
        QVERIFY2(all.body.find("Top secret") == std::string::npos, all.body.c_str());
        auto one = api->raw("GET", "/rtdb/project_events/" + p + "/" + keys.front() + ".json", {});
        QCOMPARE(q(str(one.json, "event")), QString("issue_created"));
    }

    void childrenAreKeptBoundedPerLocation() {
        std::string p = newProject("Chatty");
        // The issue gives one issue_created event, and each of the 104 subtasks gives one more:
        // 105 in all.
        std::string issue = str(api->post("/projects/" + p + "/issues/", {{"title", "Many steps"}}, owner.token, org).data(), "id");
        for (int i = 0; i < 104; ++i)
            QCOMPARE(api->post("/issues/" + issue + "/subtasks/", {{"title", "Step " + std::to_string(i)}}, owner.token, org).status, 201);
        auto all = api->raw("GET", eventsPath(p, ""), {});
        // The location keeps 100, so the 5 oldest are dropped, the issue_created event among them,
        // and every remaining child is an issue_updated.
        QCOMPARE(all.json.size(), std::size_t(100));  // the newest 100 of 105
        auto newest = api->raw("GET", eventsPath(p, kByKey + "&limitToLast=1"), {});
        QCOMPARE(newest.json.size(), std::size_t(1));
        // A subtask's event carries subtask_id in its data.
        QVERIFY(!str(newest.json.begin().value()["data"], "subtask_id").empty());
        for (auto it = all.json.begin(); it != all.json.end(); ++it)
            QCOMPARE(q(str(it.value(), "event")), QString("issue_updated"));  // issue_created was dropped
    }

    void notificationsArriveAsPutsAndReadsAsPatches() {
        SseClient sse;
        // The user's notifications location is read only with that user's session.
        sse.headers = bearer(max.token);
        QVERIFY(sse.open(server.port(), notificationsPath(max.id)));
        QCOMPARE(sse.status(), 200);
        QVERIFY(sse.nextData());
        std::string p = newProject("Notify");
        std::string key;
        Json node = expectChildPut(sse, key);  // project_created for every member
        QCOMPARE(q(str(node, "event")), QString("notification_created"));
        QCOMPARE(q(str(node["data"]["notification"], "notification_type")), QString("project_created"));

        // Key names are sorted so the comparison does not depend on the order of an object's
        // members.
        auto keysOf = [](const Json &object) {
            QStringList names;
            for (auto it = object.begin(); it != object.end(); ++it) names << q(it.key());
            names.sort();
            return names;
        };
        const QStringList nodeKeys{"created_at", "id", "notification_type", "read"};
        std::string issue = str(api->post("/projects/" + p + "/issues/", {{"title", "For Max"}, {"assigned_to", max.id}},
                                          owner.token, org).data(), "id");
        node = expectChildPut(sse, key);
        const Json &n = node["data"]["notification"];
        QCOMPARE(q(str(n, "notification_type")), QString("issue_assigned"));
        QCOMPARE(n["read"], Json(false));
        QVERIFY(!str(n, "id").empty());
        QCOMPARE(keysOf(n), nodeKeys);  // no title or message: those stay behind the REST API

        // Marking the notification read must reach the open stream as a patch at that child's
        // path.
        QCOMPARE(api->post("/notifications/" + str(n, "id") + "/read/", Json::object(), max.token, org).status, 200);
        auto patch = sse.nextData();
        QVERIFY(patch);
        QCOMPARE(q(patch->name), QString("patch"));
        QCOMPARE(q(str(patch->json, "path")), q("/" + key));
        // The patch holds only the changed members, so the new read flag sits under
        // data.data.notification.
        QCOMPARE(patch->json["data"]["data"]["notification"]["read"], Json(true));
        QCOMPARE(keysOf(patch->json["data"]["data"]["notification"]), nodeKeys);
        QVERIFY(!patch->json["data"].contains("event"));  // only the changed members

        // A mention's text stays behind the REST API's login.
        QCOMPARE(api->post("/issues/" + issue + "/comments/", {{"body", "@Max Member the launch code is 1234"}}, owner.token, org).status, 201);
        node = expectChildPut(sse, key);
        QCOMPARE(q(str(node["data"]["notification"], "notification_type")), QString("mention"));
        // The whole location is read without a query, so every stored notification is searched for
        // the text.
        auto stored = api->raw("GET", notificationsPath(max.id, ""), bearer(max.token));
        QCOMPARE(stored.status, 200);
        QVERIFY(stored.body.find("launch code") == std::string::npos);
        QVERIFY(stored.body.find("For Max") == std::string::npos);
        auto listed = api->get("/notifications/", max.token, org);
        // The REST list carries the full message, built from the issue title and the comment text.
        QCOMPARE(q(str(listed.data()[0], "message")), QString("On For Max: @Max Member the launch code is 1234"));
    }

    // The location of a removed project ends its streams with "cancel", as the realtime database does.
    void aRemovedLocationCancelsItsStreams() {
        std::string p = newProject("Doomed");
        api->post("/projects/" + p + "/issues/", {{"title", "Soon gone"}}, owner.token, org);
        SseClient sse;
        QVERIFY(sse.open(server.port(), eventsPath(p)));
        QVERIFY(sse.nextData());
        // The refused deletion must leave the stream open, since the next event it reads is the
        // cancel.
        QCOMPARE(api->del("/projects/" + p + "/", max.token, org).status, 403);  // a Developer may not
        QCOMPARE(api->del("/projects/" + p + "/", owner.token, org).status, 204);
        auto ev = sse.nextData();
        QVERIFY(ev);
        QCOMPARE(q(ev->name), QString("cancel"));
        // After the cancel, the server closes the connection within 3 seconds.
        QVERIFY(sse.waitForEnd(3000));
        QCOMPARE(api->raw("GET", eventsPath(p, ""), {}).status, 404);  // the location went with its project
        QCOMPARE(api->get("/projects/" + p + "/", owner.token, org).status, 404);
    }

    // Opening streams on a location of large events reads only what the query keeps, outside the lock
    // that writes need: requests are answered at once however many streams open.
    void openingStreamsDoesNotStallRequests() {
        std::string p = newProject("Heavy");
        std::string issue = str(api->post("/projects/" + p + "/issues/", {{"title", "Long thread"}}, owner.token, org).data(), "id");
        // 100 comments of about 19 KiB each fill the location with close to 2 MB, while the
        // default query keeps only the newest child.
        const std::string big(19 * 1024, 'x');
        for (int i = 0; i < 100; ++i)
            QCOMPARE(api->post("/issues/" + issue + "/comments/", {{"body", std::to_string(i) + big}}, owner.token, org).status, 201);
        // Starting from zero, streams left by earlier slots cannot hide a slow opening.
        QVERIFY(waitForOpenStreams(0));
        std::vector<std::unique_ptr<SseClient>> streams;
        for (int i = 0; i < 30; ++i) {
            streams.push_back(std::make_unique<SseClient>());
            // send only writes the request and readHead is called later, so all 30 streams are
            // still opening while the requests below are timed.
            QVERIFY(streams.back()->send(server.port(), eventsPath(p)));
        }
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 3; ++i) QCOMPARE(api->get("/projects/" + p + "/issues/", owner.token, org).status, 200);
        qint64 elapsed = t.elapsed();
        for (auto &s : streams) {
            QVERIFY(s->readHead());
            auto snap = s->next(10000);
            QVERIFY(snap);
            QCOMPARE(snap->json["data"].size(), std::size_t(1));  // the newest event only
            // The newest comment's body starts with "99" followed by the run of x's, so the
            // snapshot holds the last comment posted.
            QVERIFY(snap->data.find("99x") != std::string::npos);
        }
        // Checked only after every stream has answered, so a slow request is reported with its
        // time.
        QVERIFY2(elapsed < 3000, qPrintable(QString("3 requests took %1 ms while 30 streams opened").arg(elapsed)));
        streams.clear();
        QVERIFY(waitForOpenStreams(0, 5000));
    }

    void idleStreamsGetKeepAlives() {
        SseClient sse;
        QVERIFY(sse.open(server.port(), eventsPath(newProject("Idle"))));
        QVERIFY(sse.next());
        QElapsedTimer t;
        t.start();
        // With keep-alives set to 1 second, the next event has to come within 4 seconds and cannot
        // be a data event, since this project sees no changes.
        auto ev = sse.next(4000);
        QVERIFY(ev);
        QCOMPARE(q(ev->name), QString("keep-alive"));
        QCOMPARE(q(ev->data), QString("null"));
        // The lower bound shows the keep-alive waited for the stream to be idle and was not sent
        // right after the snapshot.
        QVERIFY(t.elapsed() >= 700);
        QVERIFY(sse.next(4000));  // and again, the stream lives on
    }

    void badQueriesAreRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("unquoted orderBy") << "/rtdb/project_events/x.json?orderBy=$key&limitToLast=1" << 400
                                          << "orderBy must be a valid JSON encoded path";
        QTest::newRow("unsupported order") << "/rtdb/project_events/x.json?orderBy=%22%24value%22" << 400
                                           << "orderBy \"$value\" is not supported; use \"$key\"";
        QTest::newRow("zero limit") << "/rtdb/project_events/x.json?orderBy=%22%24key%22&limitToLast=0" << 400
                                    << "limitToLast must be a positive integer";
        QTest::newRow("limit not a number") << "/rtdb/project_events/x.json?orderBy=%22%24key%22&limitToLast=two" << 400
                                            << "limitToLast must be a positive integer";
        QTest::newRow("limit without order") << "/rtdb/project_events/x.json?limitToLast=1" << 400
                                             << "orderBy must be defined when other query parameters are defined";
        QTest::newRow("forbidden key character") << "/rtdb/project_events/a.b.json" << 400
                                                 << "Invalid path: keys must not contain '.', '$', '#', '[', ']' or control characters";
        // levels(n) builds "/rtdb" followed by n copies of "/a": 33 levels breaks the depth limit
        // of 32, while 4000 levels makes 8005 bytes and is refused for length, so length is
        // reported before depth.
        auto levels = [](int n) {
            std::string s = "/rtdb";
            for (int i = 0; i < n; ++i) s += "/a";
            return q(s + ".json");
        };
        QTest::newRow("33 levels") << levels(33) << 400 << "Invalid path: deeper than 32 levels";
        QTest::newRow("4000 levels") << levels(4000) << 400 << "Invalid path: longer than 2048 bytes";
        // A single 2100-byte key breaks the 2048-byte limit on its own.
        QTest::newRow("a long key") << q("/rtdb/project_events/" + std::string(2100, 'k') + ".json") << 400
                                    << "Invalid path: longer than 2048 bytes";
        QTest::newRow("the root") << "/rtdb/.json" << 401 << "Permission denied";
        QTest::newRow("all projects at once") << "/rtdb/project_events.json?orderBy=%22%24key%22" << 401 << "Permission denied";
        QTest::newRow("no .json suffix") << "/rtdb/project_events/x" << 404 << "Not found: realtime paths end in .json";
    }
    // Each row runs twice, as a stream and as a plain read, and both must give the same status and
    // a JSON body with the same error.
    void badQueriesAreRefused() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, error);
        for (bool stream : {true, false}) {
            SseClient sse;
            QVERIFY(sse.open(server.port(), path.toStdString(), stream));
            QCOMPARE(sse.status(), status);
            QVERIFY(sse.header("content-type").rfind("application/json", 0) == 0);
            QCOMPARE(q(str(Json::parse(sse.readBody(), nullptr, false), "error")), error);
        }
    }

    // A project's events are read by anyone while the project exists; a user's notifications only with
    // that user's session, sent as "Authorization: Bearer" or as the protocol's "auth" parameter;
    // nothing else is served. A stream and a plain read answer alike.
    void whoMayReadWhichLocation_data() {
        QTest::addColumn<QString>("location");  // {P}: a project, {MAX}: Max's user id
        QTest::addColumn<QString>("who");       // the session sent: none, "max", "owner", "bad"; "max?" as "auth"
        QTest::addColumn<int>("status");
        QTest::newRow("project events") << "project_events/{P}" << "" << 200;
        QTest::newRow("one project event") << "project_events/{P}/k1" << "" << 200;
        QTest::newRow("events of no project") << "project_events/made-up" << "" << 404;
        QTest::newRow("events of no project, signed in") << "project_events/made-up" << "max" << 404;
        QTest::newRow("notifications, no session") << "user_notifications/{MAX}" << "" << 401;
        QTest::newRow("notifications, unknown token") << "user_notifications/{MAX}" << "bad" << 401;
        QTest::newRow("notifications, another user") << "user_notifications/{MAX}" << "owner" << 403;
        QTest::newRow("notifications, their user") << "user_notifications/{MAX}" << "max" << 200;
        QTest::newRow("notifications, auth parameter") << "user_notifications/{MAX}" << "max?" << 200;
        QTest::newRow("one notification, no session") << "user_notifications/{MAX}/k1" << "" << 401;
        QTest::newRow("one notification, their user") << "user_notifications/{MAX}/k1/data" << "max" << 200;
        QTest::newRow("notifications of no user") << "user_notifications/made-up" << "max" << 403;
        QTest::newRow("a made-up place") << "load/room" << "" << 401;
        QTest::newRow("a made-up place, signed in") << "anything/here/at/all" << "max" << 401;
    }
    void whoMayReadWhichLocation() {
        QFETCH(QString, location);
        QFETCH(QString, who);
        QFETCH(int, status);
        // QString::replace changes location in place and returns it, so the two replacements
        // chain.
        std::string path = "/rtdb/" + location.replace("{P}", q(project)).replace("{MAX}", q(max.id)).toStdString() + ".json";
        std::vector<std::pair<std::string, std::string>> headers;
        if (who == "max") headers = bearer(max.token);
        else if (who == "owner") headers = bearer(owner.token);
        else if (who == "bad") headers = bearer("not-a-session");
        else if (who == "max?") path += "?auth=" + QUrl::toPercentEncoding(q(max.token)).toStdString();
        for (bool stream : {true, false}) {
            SseClient sse;
            sse.headers = headers;
            QVERIFY(sse.open(server.port(), path, stream));
            QCOMPARE(sse.status(), status);
            // A refused request must still carry an error text; a stream that is let in must begin
            // with the snapshot put.
            if (status != 200) {
                QVERIFY(!str(Json::parse(sse.readBody(), nullptr, false), "error").empty());
            } else if (stream) {
                auto snapshot = sse.next();
                QVERIFY(snapshot);
                QCOMPARE(q(snapshot->name), QString("put"));
            }
        }
    }

    // Streams are counted per client address: an address that opens all it may leaves the rest of the
    // pool to the others, whose streams still open. (Any address of 127.0.0.0/8 reaches the server.)
    void oneAddressCannotTakeEveryStream() {
        ServerProcess small;
        QVERIFY2(small.start({"--otp-code", q(kCode), "--max-streams", "80", "--max-connections-per-address", "200"}),
                 qPrintable(small.output()));
        Api a(small.port());
        Account olga = makeAccount(a, "olga@example.com", "Olga Owner");
        std::string o = str(a.post("/organizations/", {{"name", "Small"}}, olga.token).data(), "id");
        std::string p = str(a.post("/projects/", {{"name", "Open"}}, olga.token, o).data(), "id");
        std::vector<std::unique_ptr<SseClient>> crowd;
        int refused = 0;
        for (int i = 0; i < 80; ++i) {
            auto s = std::make_unique<SseClient>();
            QVERIFY(s->open(small.port(), eventsPath(p)));
            if (s->status() == 200) {
                crowd.push_back(std::move(s));
            } else {
                QCOMPARE(s->status(), 429);
                ++refused;
            }
        }
        SseClient mine;
        // A second loopback address counts as another client, with a share of its own.
        mine.sourceAddress = "127.0.0.2";
        mine.headers = bearer(olga.token);
        QVERIFY(mine.open(small.port(), notificationsPath(olga.id)));
        QCOMPARE(mine.status(), 200);
        QVERIFY(mine.next());
        QCOMPARE(int(crowd.size()), 64);  // the default share of one address
        QCOMPARE(refused, 16);
        // A stream that ends gives its place back to its address.
        crowd.pop_back();
        QVERIFY(QTest::qWaitFor([&] {
            SseClient again;
            return again.open(small.port(), eventsPath(p)) && again.status() == 200;
        }, 3000));
        QCOMPARE(a.serverErrors(), 0);
        crowd.clear();
        QCOMPARE(small.terminate(), 0);
    }

    // Signing out ends the streams that session opened ("auth_revoked"), not those of the user's other
    // sessions, and its token opens no more.
    void signingOutEndsThatSessionsStreams() {
        // Two sign-ins of the same user give two separate sessions.
        std::string laptop = api->signIn(max.email, kCode), phone = api->signIn(max.email, kCode);
        QVERIFY(!laptop.empty() && !phone.empty());
        SseClient onLaptop, onPhone;
        onLaptop.headers = bearer(laptop);
        onPhone.headers = bearer(phone);
        for (SseClient *s : {&onLaptop, &onPhone}) {
            QVERIFY(s->open(server.port(), notificationsPath(max.id)));
            QCOMPARE(s->status(), 200);
            QVERIFY(s->nextData());
        }
        // Signing out only the laptop's session must end only the stream that was opened with it.
        QCOMPARE(api->post("/auth/logout/", Json::object(), laptop).status, 200);
        auto ev = onLaptop.nextData();
        QVERIFY(ev);
        QCOMPARE(q(ev->name), QString("auth_revoked"));
        QVERIFY(onLaptop.waitForEnd(3000));
        SseClient again;
        again.headers = bearer(laptop);
        QVERIFY(again.open(server.port(), notificationsPath(max.id)));
        // The revoked token is refused with 401 when it opens a new stream.
        QCOMPARE(again.status(), 401);

        newProject("After sign-out");  // a notification for every member
        auto still = onPhone.nextData();
        QVERIFY(still);
        QCOMPARE(q(str(still->json["data"], "event")), QString("notification_created"));
    }

    void aDepartedClientIsNoticed() {
        std::string p = newProject("Leaving");
        // This wait is what makes a base of 0 valid.
        QVERIFY(waitForOpenStreams(0));  // the streams of earlier tests are gone
        const std::int64_t base = 0;
        SseClient a, b, c;
        for (SseClient *s : {&a, &b, &c}) {
            QVERIFY(s->open(server.port(), eventsPath(p)));
            QVERIFY(s->next());
        }
        QVERIFY(waitForOpenStreams(base + 3));
        // The client hangs up without any request, so the server has to find the dead connection
        // by itself.
        b.close();
        QVERIFY2(waitForOpenStreams(base + 2, 3000), "the server did not notice the closed stream");
        api->post("/projects/" + p + "/issues/", {{"title", "Still here"}}, owner.token, org);
        for (SseClient *s : {&a, &c}) {
            auto ev = s->nextData();
            QVERIFY(ev);
            QCOMPARE(q(str(ev->json["data"], "event")), QString("issue_created"));
        }
    }

    // 150 streams opened in one burst must not slow ordinary requests, and one change must reach
    // each of them.
    void manyStreamsDoNotStarveRequests() {
        std::string p = newProject("Crowd");
        QVERIFY(waitForOpenStreams(0));
        const std::int64_t base = 0;
        const int n = 150;
        std::vector<std::unique_ptr<SseClient>> streams;
        // All requests first, answers after: a burst of connections must each get its own thread.
        for (int i = 0; i < n; ++i) {
            streams.push_back(std::make_unique<SseClient>());
            QVERIFY(streams.back()->send(server.port(), eventsPath(p)));
        }
        for (auto &s : streams) {
            QVERIFY(s->readHead());
            QVERIFY(s->next());
        }
        // Every stream of the burst is open at once.
        QCOMPARE(openStreams(), base + n);
        QElapsedTimer t;
        t.start();
        // Ten requests must finish within 3 seconds while all 150 streams stay open.
        for (int i = 0; i < 10; ++i) QCOMPARE(api->get("/auth/me/", owner.token).status, 200);
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString("10 requests took %1 ms").arg(t.elapsed())));

        // A single issue creation must reach all 150 streams, each within 10 seconds.
        api->post("/projects/" + p + "/issues/", {{"title", "For everyone"}}, owner.token, org);
        for (auto &s : streams) {
            auto ev = s->nextData(10000);
            QVERIFY(ev);
            QCOMPARE(q(str(ev->json["data"], "event")), QString("issue_created"));
        }
        streams.clear();
        QVERIFY(waitForOpenStreams(base, 5000));
    }

    // A separate server, so that stopping it leaves the shared one running.
    void shutdownEndsOpenStreams() {
        ServerProcess other;
        QVERIFY(other.start({"--otp-code", q(kCode)}));
        Api otherApi(other.port());
        Account olga = makeAccount(otherApi, "olga@example.com", "Olga Owner");
        SseClient sse;
        sse.headers = bearer(olga.token);
        QVERIFY(sse.open(other.port(), notificationsPath(olga.id)));
        QVERIFY(sse.next());
        QElapsedTimer t;
        t.start();
        QCOMPARE(other.terminate(), 0);
        // The stream must end within 2 seconds once terminate has returned, and the whole shutdown
        // must take less than 8 seconds.
        QVERIFY(sse.waitForEnd(2000));
        QVERIFY2(t.elapsed() < 8000, qPrintable(QString("shutdown took %1 ms").arg(t.elapsed())));
        // The server must log that it stopped.
        QVERIFY(other.output().contains("velmora-server stopped"));
    }
};

// Generates a main without a GUI application; the moc include supplies the meta-object code for
// RealtimeTest.
QTEST_GUILESS_MAIN(RealtimeTest)
#include "realtime.moc"
