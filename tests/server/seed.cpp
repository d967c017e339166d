// The demo data that `--seed-demo` puts into a fresh database, and the program's options.

#include "ServerHarness.h"

#include <QtTest>

#include <set>

using namespace vt;

class SeedTest : public QObject {
    Q_OBJECT

private slots:
    void demoDataFillsAFreshDatabaseOnce() {
        QTemporaryDir dir;
        ServerProcess server;
        QVERIFY2(server.start({"--seed-demo", "--otp-code", q(kCode)}, dir.path()), qPrintable(server.output()));
        QVERIFY(server.output().contains("Seeded demo data"));
        Api api(server.port());
        std::string owner = api.signIn("owner@example.com", kCode);
        std::string member = api.signIn("member@example.com", kCode);
        QVERIFY(!owner.empty() && !member.empty());

        auto orgs = api.get("/organizations/", owner);
        QCOMPARE(orgs.data().size(), std::size_t(1));
        std::string org = str(orgs.data()[0], "id");
        QCOMPARE(api.get("/organizations/", member).data().size(), std::size_t(1));
        auto members = api.get("/organizations/" + org + "/members/", owner, org).data();
        QCOMPARE(members.size(), std::size_t(2));
        QCOMPARE(q(str(members[1], "role_name")), QString("Developer"));

        auto projects = api.get("/projects/", owner, org).data();
        QCOMPARE(projects.size(), std::size_t(3));
        bool anyLabels = false, anyComments = false, anySubtasks = false;
        for (const auto &p : projects) {
            std::set<std::string> statuses, priorities;
            auto issues = api.get("/projects/" + str(p, "id") + "/issues/?page=1&page_size=100", owner, org).data();
            for (const auto &i : issues) {
                statuses.insert(str(i, "status"));
                priorities.insert(str(i, "priority"));
                anyLabels = anyLabels || !i["labels"].empty();
                anyComments = anyComments || !api.get("/issues/" + str(i, "id") + "/comments/", owner, org).data().empty();
                anySubtasks = anySubtasks || !api.get("/issues/" + str(i, "id") + "/subtasks/", owner, org).data().empty();
            }
            QCOMPARE(statuses, std::set<std::string>({"todo", "in_progress", "review", "done", "blocked"}));
            QCOMPARE(priorities, std::set<std::string>({"low", "medium", "high", "critical"}));
        }
        QVERIFY(anyLabels && anyComments && anySubtasks);
        QVERIFY(api.get("/labels/", owner, org).data().size() >= 5);
        QVERIFY(api.get("/notifications/unread-count/", owner, org).data()["count"].get<int>() > 0);
        QVERIFY(api.get("/notifications/unread-count/", member, org).data()["count"].get<int>() > 0);
        QVERIFY(api.get("/organizations/" + org + "/activity/", owner, org).data().size() > 10);
        QVERIFY(api.get("/analytics/dashboard/", owner, org).data()["total_issues"].get<int>() >= 15);
        QCOMPARE(api.serverErrors(), 0);
        QCOMPARE(server.terminate(), 0);

        // A database that has data is left alone.
        ServerProcess again;
        QVERIFY(again.start({"--seed-demo", "--otp-code", q(kCode)}, dir.path()));
        QVERIFY(!again.output().contains("Seeded demo data"));
        Api api2(again.port());
        QCOMPARE(api2.get("/organizations/", owner).data().size(), std::size_t(1));
        QCOMPARE(api2.get("/projects/", owner, org).data().size(), std::size_t(3));
        QCOMPARE(again.terminate(), 0);
    }

    // Every seeded message lies in the past, so one posted now is the newest of its room and counts as
    // unread for the others.
    void seededChatLiesInThePast() {
        ServerProcess server;
        QVERIFY2(server.start({"--seed-demo", "--otp-code", q(kCode)}), qPrintable(server.output()));
        Api api(server.port());
        std::string owner = api.signIn("owner@example.com", kCode), member = api.signIn("member@example.com", kCode);
        std::string org = str(api.get("/organizations/", owner).data()[0], "id");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto newest = [&](const std::string &room) {
            Json page = api.get("/chat/rooms/" + room + "/messages/?limit=1", member, org).data();
            return page.empty() ? Json() : page[0];
        };
        Json rooms = api.get("/chat/rooms/", member, org).data();
        QCOMPARE(rooms.size(), std::size_t(4));
        for (const auto &r : rooms) {
            QString at = q(str(newest(str(r, "id")), "created_at"));
            QDateTime when = QDateTime::fromString(at, Qt::ISODateWithMs);
            QVERIFY2(when.isValid() && when <= now, qPrintable(q(str(r, "name")) + ": newest message at " + at));
        }

        std::string general = str(rooms[0], "id");
        const Json unread = rooms[0]["unread_count"];
        Json posted = api.post("/chat/rooms/" + general + "/messages/", {{"content", "Fresh news"}}, owner, org).data();
        QCOMPARE(newest(general)["id"], posted["id"]);
        QCOMPARE(api.get("/chat/rooms/", member, org).data()[0]["unread_count"], Json(unread.get<int>() + 1));
        QCOMPARE(api.serverErrors(), 0);
        QCOMPARE(server.terminate(), 0);
    }

    void helpListsTheOptions() {
        QProcess p;
        p.start(QStringLiteral(VELMORA_SERVER_BINARY_FOR_TESTS), {"--help"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QString help = QString::fromUtf8(p.readAllStandardOutput());
        for (const char *option : {"--bind", "--port", "--db", "--data-dir", "--seed-demo", "--otp-code", "--keepalive-seconds",
                                   "--max-streams-per-address"})
            QVERIFY2(help.contains(option), option);

        QProcess bad;
        bad.start(QStringLiteral(VELMORA_SERVER_BINARY_FOR_TESTS), {"--port", "seventy"});
        QVERIFY(bad.waitForFinished(10000));
        QCOMPARE(bad.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(SeedTest)
#include "seed.moc"
