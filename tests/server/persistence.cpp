// What was answered as done survives a restart, and a kill in the middle of writes.

#include "ServerHarness.h"

#include <QtTest>

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace vt;

namespace {

std::string sqliteText(const QString &dbPath, const char *sql) {
    sqlite3 *db = nullptr;
    std::string out = "<error>";
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

bool sqliteExec(const QString &dbPath, const std::string &sql) {
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace

class PersistenceTest : public QObject {
    Q_OBJECT

private slots:
    // Builds an account, organization, project, issue, comment and attachment in one server
    // process, stops it, then starts a second process on the same data directory and reads each of
    // them back with the token and ids saved from the first run.
    void everythingSurvivesARestart() {
        QTemporaryDir dir;
        // These are declared outside the inner block because the first ServerProcess is destroyed
        // at its closing brace; the second process can only find them through what was stored on
        // disk.
        std::string token, org, project, issue, comment, fileUrl;
        {
            ServerProcess server;
            // A failed start prints the server's own output as the failure message, so a startup
            // error is visible in the test log.
            QVERIFY2(server.start({"--otp-code", q(kCode)}, dir.path()), qPrintable(server.output()));
            Api api(server.port());
            Account owner = makeAccount(api, "olga@example.com", "Olga");
            token = owner.token;
            org = str(api.post("/organizations/", {{"name", "Acme"}}, token).data(), "id");
            project = str(api.post("/projects/", {{"name", "Rocket"}}, token, org).data(), "id");
            issue = str(api.post("/projects/" + project + "/issues/", {{"title", "Keep me"}}, token, org).data(), "id");
            comment = str(api.post("/issues/" + issue + "/comments/", {{"body", "Me too"}}, token, org).data(), "id");
            // The upload is sent as multipart field "file" named "a.txt"; its "file_url" is kept
            // so the bytes can be fetched again after the restart.
            fileUrl = str(api.upload("/issues/" + issue + "/attachments/", "file", "a.txt", "kept bytes", token, org).data(), "file_url");
            QVERIFY(!fileUrl.empty());
            // Exit code 0 shows a clean shutdown, and the first process has stopped before the
            // second one is started on the same directory.
            QCOMPARE(server.terminate(), 0);
        }
        ServerProcess server;
        QVERIFY2(server.start({"--otp-code", q(kCode)}, dir.path()), qPrintable(server.output()));
        Api api(server.port());
        QCOMPARE(api.get("/auth/me/", token).status, 200);  // the session survives too
        QCOMPARE(q(str(api.get("/issues/" + issue + "/", token, org).data(), "title")), QString("Keep me"));
        auto comments = api.get("/issues/" + issue + "/comments/", token, org);
        QCOMPARE(comments.data().size(), std::size_t(1));
        QCOMPARE(q(str(comments.data()[0], "id")), q(comment));
        // Only the part of the URL from "/files/" on is requested, so the request goes to the new
        // process's port whatever prefix the URL was built with.
        auto file = api.raw("GET", fileUrl.substr(fileUrl.find("/files/")), {});
        QCOMPARE(q(file.body), QString("kept bytes"));
        auto events = api.raw("GET", "/rtdb/project_events/" + project + ".json", {});
        QCOMPARE(events.json.size(), std::size_t(3));  // created, comment, attachment
        // The project's activity lists four entries while its event location holds three, so the
        // two records are counted separately.
        QCOMPARE(api.get("/projects/" + project + "/activity/", token, org).data().size(), std::size_t(4));
        QCOMPARE(server.terminate(), 0);
        // Both checks run after terminate, so storage is read with no server holding it: a schema
        // version of 2 or more shows the upgrade steps ran, and "wal" shows SQLite is in
        // write-ahead-log mode.
        if (ServerProcess::usesPostgres()) {
            QVERIFY(server.sql("SELECT version FROM velmora_schema").toInt() >= 2);
        } else {
            QVERIFY(std::stoi(sqliteText(server.dbPath(), "PRAGMA user_version")) >= 2);
            QCOMPARE(q(sqliteText(server.dbPath(), "PRAGMA journal_mode")), QString("wal"));
        }
    }

    // A database written by the first schema holds notification text, issue records and comment
    // activity worded "commented comment" in places; the upgrade removes and rewords them.
    void anUpgradeStripsWhatRealtimeLocationsMustNotHold() {
        if (ServerProcess::usesPostgres()) QSKIP("data written by earlier versions exists only in SQLite files");
        QTemporaryDir dir;
        ServerProcess server;
        QVERIFY2(server.start({"--otp-code", q(kCode)}, dir.path()), qPrintable(server.output()));
        Api api(server.port());
        Account owner = makeAccount(api, "olga@example.com", "Olga");
        std::string org = str(api.post("/organizations/", {{"name", "Acme"}}, owner.token).data(), "id");
        std::string project = str(api.post("/projects/", {{"name", "Old"}}, owner.token, org).data(), "id");
        QCOMPARE(server.terminate(), 0);
        // Holds a title, a message, an empty data object and an organization_id that the upgrade
        // must remove; the adjacent raw strings join into one JSON text.
        const std::string oldNode =
            R"({"event":"notification_created","data":{"notification":{"id":"n1","notification_type":"mention",)"
            R"("title":"Max mentioned you","message":"the launch code is 1234","read":false,"data":{},)"
            R"("created_at":"2026-01-01T00:00:00.000Z","organization_id":null}}})";
        // The nested issue record with its description is what the upgrade must strip from this
        // project event.
        const std::string oldEvent = R"({"event":"issue_created","data":{"issue_id":"i1","issue":{"description":"secret"}}})";
        // The clean-up is the newest schema step: step back to just before it.
        const int version = std::stoi(sqliteText(server.dbPath(), "PRAGMA user_version"));
        // Lowering user_version by one makes the next start run the newest step again over the
        // rows inserted here, and all the statements go through one sqlite3_exec call. The JSON is
        // spliced between single quotes, so it must hold no single quote of its own.
        QVERIFY(sqliteExec(server.dbPath(),
                           "PRAGMA user_version = " + std::to_string(version - 1) + ";"
                           "INSERT INTO rtdb_nodes (location, key, value) VALUES ('user_notifications/" + owner.id + "', 'k1', '" + oldNode + "');"
                           "INSERT INTO rtdb_nodes (location, key, value) VALUES ('project_events/" + project + "', 'k1', '" + oldEvent + "');"
                           "INSERT INTO activity (id, organization_id, project_id, actor_id, action, entity_type, entity_id, metadata, created_at) "
                           "VALUES ('a1', '" + org + "', NULL, '" + owner.id + "', 'commented', 'comment', 'c1', '{\"issue_id\":\"i1\"}', '2026-01-01T00:00:00.000Z');"));

        // Restarting the same ServerProcess object on the same directory runs the upgrade before
        // the checks below.
        QVERIFY2(server.start({"--otp-code", q(kCode)}, dir.path()), qPrintable(server.output()));
        Api again(server.port());
        // Notifications are read with the owner's session, because that location is private to its
        // user.
        auto node = again.raw("GET", "/rtdb/user_notifications/" + owner.id + "/k1.json", {{"Authorization", "Bearer " + owner.token}});
        // Only id, notification_type, read and created_at remain, so title, message, data and
        // organization_id must be gone.
        Json expected = {{"event", "notification_created"},
                         {"data", {{"notification", {{"id", "n1"}, {"notification_type", "mention"}, {"read", false},
                                                     {"created_at", "2026-01-01T00:00:00.000Z"}}}}}};
        QCOMPARE(node.json, expected);
        QCOMPARE(again.raw("GET", "/rtdb/project_events/" + project + "/k1.json", {}).json,
                 Json({{"event", "issue_created"}, {"data", {{"issue_id", "i1"}}}}));
        // Joins four fields with '|' so one text comparison checks them all: the action becomes
        // "commented on", the entity moves from comment c1 to issue i1, and c1 is moved into the
        // metadata as comment_id.
        QCOMPARE(q(sqliteText(server.dbPath(), "SELECT action || '|' || entity_type || '|' || entity_id || '|' || "
                                               "json_extract(metadata, '$.comment_id') FROM activity WHERE id = 'a1'")),
                 QString("commented on|issue|i1|c1"));
        QCOMPARE(server.terminate(), 0);
    }

    // Comments are posted while the process is hit with SIGKILL; every comment the server answered
    // as created must be present after a restart, and SQLite storage must then pass its integrity
    // and foreign key checks.
    void nothingAnsweredIsLostWhenKilledDuringWrites() {
        QTemporaryDir dir;
        ServerProcess server;
        QVERIFY2(server.start({"--otp-code", q(kCode)}, dir.path()), qPrintable(server.output()));
        std::string token, org, issue;
        {
            Api api(server.port());
            token = makeAccount(api, "olga@example.com", "Olga").token;
            org = str(api.post("/organizations/", {{"name", "Acme"}}, token).data(), "id");
            std::string project = str(api.post("/projects/", {{"name", "Rocket"}}, token, org).data(), "id");
            issue = str(api.post("/projects/" + project + "/issues/", {{"title", "Busy"}}, token, org).data(), "id");
        }
        // The helper is given the kill as a callback and returns the ids of the comments that were
        // acknowledged before the process died.
        const auto acknowledged = commentsAcknowledgedAcrossKill(server.port(), issue, token, org, 3, 40, [&] { server.kill(); });  // SIGKILL
        // Fewer than 40 acknowledged comments would leave too few writes in flight for the check
        // to mean much.
        QVERIFY(acknowledged.size() >= 40);

        // A new ServerProcess is used on the same directory, since the killed one cannot be
        // started again as it stands.
        ServerProcess again;
        QVERIFY2(again.start({"--otp-code", q(kCode)}, dir.path()), qPrintable(again.output()));
        Api api(again.port());
        std::set<std::string> stored;
        for (const auto &c : api.get("/issues/" + issue + "/comments/", token, org).data()) stored.insert(str(c, "id"));
        // Only acknowledged ids are required to exist; a comment that was in flight at the kill
        // may or may not have been stored.
        for (const auto &id : acknowledged) QVERIFY2(stored.count(id), ("lost comment " + id).c_str());
        QCOMPARE(again.terminate(), 0);
        if (ServerProcess::usesPostgres()) return;  // PostgreSQL checks its own integrity
        QCOMPARE(q(sqliteText(again.dbPath(), "PRAGMA integrity_check")), QString("ok"));
        QCOMPARE(q(sqliteText(again.dbPath(), "SELECT COUNT(*) FROM pragma_foreign_key_check")), QString("0"));
    }
};

// Generates a main that runs every private slot without a GUI application; the moc include
// supplies the meta-object code for the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(PersistenceTest)
#include "persistence.moc"
