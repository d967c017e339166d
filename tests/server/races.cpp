// Writes racing the deletion of what they write to: each answer is a success or a 404, never a 5xx;
// no upload is left on disk without its record; no event or activity names a record after its
// deletion.

#include "ServerHarness.h"

#include <QDateTime>
#include <QFile>

#include <QtTest>

#include <sqlite3.h>

#include <latch>
#include <thread>

using namespace vt;

namespace {

// Returns the first column of the first row as an integer, or -1 when opening, preparing or
// stepping fails, so a failure can never match a real count.
std::int64_t sqliteCount(const QString &dbPath, const char *sql) {
    sqlite3 *db = nullptr;
    std::int64_t out = -1;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out = sqlite3_column_int64(st, 0);
        // sqlite3_finalize accepts a null statement, so it is called even when prepare failed.
        sqlite3_finalize(st);
    }
    // Called outside the if, since sqlite3_open_v2 may return a handle even on failure, and
    // closing a null handle does nothing.
    sqlite3_close(db);
    return out;
}

// A plain text search of the serialized record: the id found anywhere, at any depth, in a key or
// inside a longer string, counts as a mention.
bool mentions(const Json &record, const std::string &issueId) {
    return record.dump().find(issueId) != std::string::npos;
}

}  // namespace

// One server, client, owner and organization are created once in initTestCase and shared by every
// slot.
class RacesTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    // Kept behind a pointer so the client can be built once the server's port is known and
    // released before the server stops.
    std::unique_ptr<Api> api;
    Account owner;
    std::string org;

private slots:
    void initTestCase() {
        QVERIFY2(server.start({"--otp-code", q(kCode)}), qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        owner = makeAccount(*api, "olga@example.com", "Olga");
        org = str(api->post("/organizations/", {{"name", "Acme"}}, owner.token).data(), "id");
        QVERIFY(!org.empty());
    }

    void cleanupTestCase() {
        api.reset();
        QCOMPARE(server.terminate(), 0);
    }

    // Each of 40 rounds races one deletion of a fresh issue against five kinds of write on it,
    // then checks the answers, the project's events and its activity; after all rounds, files on
    // disk are compared with file rows.
    void deletingAnIssueWhileItIsWritten() {
        struct Write {
            const char *name;
            std::function<Reply(Api &, const std::string &issue)> send;
        };
        const std::vector<Write> writes = {
            {"comment", [&](Api &a, const std::string &i) { return a.post("/issues/" + i + "/comments/", {{"body", "racing"}}, owner.token, org); }},
            {"subtask", [&](Api &a, const std::string &i) { return a.post("/issues/" + i + "/subtasks/", {{"title", "racing"}}, owner.token, org); }},
            {"patch", [&](Api &a, const std::string &i) { return a.patch("/issues/" + i + "/", {{"priority", "high"}, {"title", "Raced"}}, owner.token, org); }},
            {"move", [&](Api &a, const std::string &i) { return a.post("/issues/" + i + "/move/", {{"to_column", "done"}, {"position", 0}}, owner.token, org); }},
            {"attachment", [&](Api &a, const std::string &i) { return a.upload("/issues/" + i + "/attachments/", "file", "race.txt", std::string(4096, 'r'), owner.token, org); }},
        };
        // Builds writes.size() + 1 clients, six here: index 0 sends the deletion and 1 to 5 send
        // the writes, each on its own connection so the requests can be served at the same time.
        std::vector<std::unique_ptr<Api>> clients;
        for (std::size_t k = 0; k <= writes.size(); ++k) clients.push_back(std::make_unique<Api>(server.port()));

        for (int round = 0; round < 40; ++round) {
            // A project per round keeps every event of the round in its location.
            std::string project = str(api->post("/projects/", {{"name", "Race " + std::to_string(round)}}, owner.token, org).data(), "id");
            std::string issue = str(api->post("/projects/" + project + "/issues/", {{"title", "Doomed"}}, owner.token, org).data(), "id");
            QVERIFY(!issue.empty());

            // Each thread writes only its own slot, replies[0] for the deletion and replies[k + 1]
            // for write k, so joining the threads is the only synchronization the vector needs.
            std::vector<Reply> replies(writes.size() + 1);
            // The latch counts all six threads; arrive_and_wait blocks until each one has arrived,
            // so they all start together.
            std::latch start(static_cast<std::ptrdiff_t>(writes.size() + 1));
            std::vector<std::thread> threads;
            threads.emplace_back([&] {
                start.arrive_and_wait();
                replies[0] = clients[0]->del("/issues/" + issue + "/", owner.token, org);
            });
            for (std::size_t k = 0; k < writes.size(); ++k)
                threads.emplace_back([&, k] {
                    start.arrive_and_wait();
                    // Spread the writes over the deletion's time.
                    std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 4) * k));
                    replies[k + 1] = writes[k].send(*clients[k + 1], issue);
                });
            for (auto &t : threads) t.join();

            // The deletion must succeed in every round, whichever write reaches the issue first.
            QVERIFY2(replies[0].status == 204, qPrintable(replies[0].describe()));
            for (std::size_t k = 0; k < writes.size(); ++k) {
                const Reply &r = replies[k + 1];
                QString what = QString("round %1, %2: %3").arg(round).arg(writes[k].name, r.describe());
                // 200 or 201 means the write landed before the deletion and 404 means after; any
                // other status, a 5xx above all, fails with the round and the write named.
                QVERIFY2(r.status == 200 || r.status == 201 || r.status == 404, qPrintable(what));
                if (r.status == 404) QCOMPARE(q(r.error()), QString("Issue not found"));
                else QVERIFY2(r.data().is_object(), qPrintable(what));
            }

            // Nothing happens to the issue after its deletion: not in events, not in activity.
            auto events = api->raw("GET", "/rtdb/project_events/" + project + ".json", {});
            QCOMPARE(events.status, 200);
            bool deleted = false;
            // Once issue_deleted has been passed, every later event must leave the issue's id out.
            for (auto it = events.json.begin(); it != events.json.end(); ++it) {  // keys in time order
                if (deleted)
                    QVERIFY2(!mentions(it.value(), issue), qPrintable("event after the deletion: " + q(it.value().dump())));
                if (str(it.value(), "event") == "issue_deleted") deleted = true;
            }
            QVERIFY(deleted);
            // Activity is listed newest first, so the entries before the deletion's own entry are
            // the ones recorded after it; the loop stops at that entry.
            auto activity = api->get("/projects/" + project + "/activity/", owner.token, org).data();  // newest first
            for (const auto &entry : activity) {
                if (str(entry, "action") == "deleted" && str(entry, "entity_id") == issue) break;
                QVERIFY2(!mentions(entry, issue), qPrintable("activity after the deletion: " + q(entry.dump())));
            }
        }

        // Every stored file is named by a record, and every record's file exists.
        QDir uploads(server.dataDir() + "/uploads");
        // The count of files in the uploads folder must equal the row count of the files table in
        // whichever database is in use; an orphan on either side makes them differ.
        auto onDisk = static_cast<std::int64_t>(uploads.entryList(QDir::Files).size());
        QCOMPARE(onDisk, ServerProcess::usesPostgres() ? server.sql("SELECT COUNT(*) FROM files").toLongLong()
                                                       : sqliteCount(server.dbPath(), "SELECT COUNT(*) FROM files"));
        // The shared client and each racing client must have seen no server error over all 40
        // rounds.
        QCOMPARE(api->serverErrors(), 0);
        for (auto &c : clients) QCOMPARE(c->serverErrors(), 0);
    }

    // A file no record names is a crash's left-over once it is old; a young one may be an upload
    // that another server sharing the folder has not committed yet, and stays.
    void anOldUnreferencedUploadIsRemovedAtStart() {
        QTemporaryDir dir;
        {
            // The first run is stopped at once; it only prepares the data directory, so the
            // uploads folder exists for the files written below.
            ServerProcess first;
            QVERIFY(first.start({}, dir.path()));
            QCOMPARE(first.terminate(), 0);
        }
        // Writes 5 bytes and moves the modification time back by ageSeconds; any failed step
        // returns an empty name, which the check below turns into a test failure.
        auto writeFile = [&](const QString &name, qint64 ageSeconds) {
            QFile f(dir.path() + "/uploads/" + name);
            if (!f.open(QIODevice::WriteOnly) || f.write("bytes") != 5 || !f.flush()) return QString();
            if (!f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime))
                return QString();
            return f.fileName();
        };
        // One hour old against one minute old: startup removes only the first, so its age limit
        // lies between 60 and 3600 seconds.
        const QString old = writeFile("0b7c0c3e-5d6a-4c8e-9f21-3c1d2e4f5a6b", 3600);
        const QString young = writeFile("7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6", 60);
        QVERIFY(!old.isEmpty() && !young.isEmpty());
        ServerProcess second;
        QVERIFY(second.start({}, dir.path()));
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(young));
        // The startup log must report exactly one removal, so the young file was seen and left in
        // place.
        QVERIFY(second.output().contains("Removed 1 upload(s) that no record names"));
        QCOMPARE(second.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(RacesTest)
#include "races.moc"
