// The schema on either store: a server refuses a database newer than it knows, and an SQLite database
// moves into PostgreSQL with every row.

#include "ServerHarness.h"

#include <QtTest>

using namespace vt;

namespace {

// Runs the server program to its end; its exit code and everything it printed.
std::pair<int, QString> runServer(const QStringList &args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(VELMORA_SERVER_BINARY_FOR_TESTS), args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return {-1, "did not finish"};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

}  // namespace

class SchemaTest : public QObject {
    Q_OBJECT

private slots:
    void aServerRefusesASchemaNewerThanItKnows() {
        QTemporaryDir dir;
        ServerProcess server;
        QVERIFY2(server.start({"--otp-code", q(kCode)}, dir.path()), qPrintable(server.output()));
        QCOMPARE(server.terminate(), 0);
        QString result = server.sql(ServerProcess::usesPostgres() ? "UPDATE velmora_schema SET version = version + 1"
                                                                  : "PRAGMA user_version = 999");
        QVERIFY2(!result.startsWith("ERROR"), qPrintable(result));
        QVERIFY(!server.start({"--otp-code", q(kCode)}, dir.path()));
        QVERIFY2(server.output().contains("is newer than this server"), qPrintable(server.output()));
    }

    void anSqliteDatabaseMovesIntoPostgresWithEveryRow() {
        if (!ServerProcess::usesPostgres()) QSKIP("needs a PostgreSQL database to move into");
        // A demo workspace in SQLite, used a little.
        QTemporaryDir sqliteDir;
        const QString file = sqliteDir.path() + "/velmora.db";
        std::string token, org;
        std::size_t projects = 0;
        {
            ServerProcess old;
            QVERIFY2(old.start({"--otp-code", q(kCode), "--seed-demo", "--db", "sqlite:" + file}, sqliteDir.path()),
                     qPrintable(old.output()));
            Api api(old.port());
            token = api.signIn("owner@example.com", kCode);
            QVERIFY(!token.empty());
            org = str(api.get("/organizations/", token).data()[0], "id");
            projects = api.get("/projects/", token, org).data().size();
            QVERIFY(projects > 0);
            QCOMPARE(old.terminate(), 0);
        }

        // An empty PostgreSQL database made by a first start.
        QTemporaryDir pgDir;
        ServerProcess target;
        QVERIFY2(target.start({"--otp-code", q(kCode)}, pgDir.path()), qPrintable(target.output()));
        QCOMPARE(target.terminate(), 0);

        auto [code, out] = runServer({"--migrate-from", "sqlite:" + file, "--db", target.dbUrl()});
        QVERIFY2(code == 0, qPrintable(out));
        QVERIFY2(!out.contains("MISMATCH"), qPrintable(out));
        QVERIFY2(out.contains(QRegularExpression("\nissues: (\\d+) row\\(s\\) in SQLite, \\1 in PostgreSQL")), qPrintable(out));
        QVERIFY2(target.sql("SELECT COUNT(*) FROM comments").toInt() > 0, "the demo comments were not copied");

        // A second copy into the now filled database is refused and changes nothing.
        auto [again, againOut] = runServer({"--migrate-from", "sqlite:" + file, "--db", target.dbUrl()});
        QCOMPARE(again, 1);
        QVERIFY2(againOut.contains("already holds data"), qPrintable(againOut));

        // The server on PostgreSQL serves the moved workspace: the old session still signs in.
        QVERIFY2(target.start({"--otp-code", q(kCode)}, pgDir.path()), qPrintable(target.output()));
        Api api(target.port());
        QCOMPARE(api.get("/auth/me/", token).status, 200);
        QCOMPARE(api.get("/projects/", token, org).data().size(), projects);
        auto issues = api.get("/projects/" + str(api.get("/projects/", token, org).data()[0], "id") + "/issues/", token, org);
        QCOMPARE(issues.status, 200);
        QCOMPARE(api.serverErrors(), 0);
        QCOMPARE(target.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(SchemaTest)
#include "schema.moc"
