// The activity record, ActivityService and AnalyticsService against a real loopback HTTP server.
#include <QtTest/QTest>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/AuthService.h"
#include "core/Errors.h"
#include "models/Activity.h"
#include "services/ActivityService.h"
#include "services/AnalyticsService.h"

// Exercises the activity record parser and both services with data-driven rows. Each service test
// first registers a canned response for one path on the server, then runs the service call to
// completion with runTask. It checks the outcome flags (ok, failed, formatError, unauthorized) and
// the error text, and reads back the request the server recorded. init clears all routes and
// recorded requests and stores a fresh token before every test, so the Authorization header checks
// and the token-clearing checks never depend on earlier tests. The declared metatype lets Response
// values serve as a QTest data column.
Q_DECLARE_METATYPE(Response)

namespace {
// Sent as the X-Organization-ID header by every service built here. The organization trail row
// puts "org-9" in the path while the header stays "org-1", so the two are set independently.
const QString org = QStringLiteral("org-1");

QString describe(const ActivityLog &a)
{
    return a.actorName.value_or(QStringLiteral("<none>")) + QLatin1Char('|') + a.action + QLatin1Char('|') + a.entityType
           + QLatin1Char('|') + a.createdAt;
}

// Keeps list order, so a comparison also checks that entries were not re-sorted.
QString describeAll(const QList<ActivityLog> &list)
{
    QStringList out;
    for (const ActivityLog &a : list)
        out << describe(a);
    return out.join(QLatin1Char(';'));
}
} // namespace

class TestActivityAnalytics : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // Filled in by initTestCase; every service helper below reads it when called, so none may run
    // before that.
    QString base;

    // A new AuthService per call; the saved token still reaches the services, as the Bearer header
    // check shows.
    AuthService auth() const { return AuthService(base); }
    ActivityService activity() const { return ActivityService(base, auth(), org); }
    AnalyticsService analytics() const { return AnalyticsService(base, auth(), org); }
    // Flattens the nested optional: a failed read and an absent token both come back as nullopt.
    std::optional<QString> storedToken() { return runTask(auth().getToken()).value.value_or(std::nullopt); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.listen());
        // Targets in the rows carry the same "/api/v1" prefix, e.g. "/api/v1/analytics/me/".
        base = server.baseUrl() + QStringLiteral("/api/v1");
    }

    void init()
    {
        server.clearRoutes();
        server.clearRequests();
        // The token is saved again because the rejected-session row clears it.
        QVERIFY(runTask(auth().saveToken(QStringLiteral("tok-123"))).ok());
    }

    void activityRecord_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");   // "format" when the read must fail
        QTest::newRow("every member")
            << QByteArray(R"({"id":"a1","actor":"u1","actor_name":"Ada","actor_email":"ada@example.com","action":"created",
                             "entity_type":"issue","entity_id":"i1","metadata":{"title":"Crash"},"created_at":"2025-01-02T03:04:05Z",
                             "project_id":"p1"})")
            << "Ada|created|issue|2025-01-02T03:04:05Z";
        // Absent members and explicit nulls take the same defaults.
        QTest::newRow("empty object takes the defaults") << QByteArray("{}") << "<none>|||";
        QTest::newRow("nulls take the defaults")
            << QByteArray(R"({"id":null,"actor":null,"actor_name":null,"actor_email":null,"action":null,"entity_type":null,
                             "entity_id":null,"metadata":null,"created_at":null})")
            << "<none>|||";
        QTest::newRow("an empty actor name is kept") << QByteArray(R"({"actor_name":""})") << "|||";
        // From here each row gives one member the wrong JSON type; the whole read fails instead of
        // falling back to a default.
        QTest::newRow("numeric id") << QByteArray(R"({"id":7})") << "format";
        QTest::newRow("actor that is a number") << QByteArray(R"({"actor":12})") << "format";
        QTest::newRow("actor name that is a number") << QByteArray(R"({"actor_name":5})") << "format";
        QTest::newRow("actor e-mail that is a boolean") << QByteArray(R"({"actor_email":true})") << "format";
        QTest::newRow("action that is a list") << QByteArray(R"({"action":["created"]})") << "format";
        QTest::newRow("entity id that is a number") << QByteArray(R"({"entity_id":3})") << "format";
        QTest::newRow("metadata that is a list") << QByteArray(R"({"metadata":[]})") << "format";
        QTest::newRow("created_at that is a number") << QByteArray(R"({"created_at":1700000000})") << "format";
        QTest::newRow("not an object") << QByteArray(R"("created")") << "format";
    }
    void activityRecord()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QString got;
        try {
            // Only FormatError is mapped to "format"; any other exception escapes and fails the
            // test.
            got = describe(ActivityLog::fromJson(parseJson(json)));
        } catch (const FormatError &) {
            got = QStringLiteral("format");
        }
        QCOMPARE(got, expected);
    }

    void activityRequests_data()
    {
        QTest::addColumn<bool>("project");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("organization trail") << false << QByteArray("/api/v1/organizations/org-9/activity/");
        QTest::newRow("project trail") << true << QByteArray("/api/v1/projects/p1/activity/");
    }
    void activityRequests()
    {
        QFETCH(bool, project);
        QFETCH(QByteArray, target);
        // The server answers t2 before t1, so unchanged order reads "t2" first in the expected
        // text.
        server.on("GET", QString::fromUtf8(target),
                  Response::json(200, R"({"data":[{"action":"moved","actor_name":"Bo","created_at":"t2"},
                                                  {"action":"created","created_at":"t1"}]})"));
        // The project row asks for project "p1"; the other asks for organization "org-9", not the
        // header organization.
        const auto out = project ? runTask(activity().getProjectActivity(QStringLiteral("p1")))
                                 : runTask(activity().getActivityLogs(QStringLiteral("org-9")));
        QVERIFY2(out.ok(), qPrintable(out.errorText));
        // Server order, unchanged.
        QCOMPARE(describeAll(*out.value), QStringLiteral("Bo|moved||t2;<none>|created||t1"));
        const RecordedRequest r = server.lastRequest();
        QCOMPARE(r.target, target);   // no query
        QCOMPARE(r.header("X-Organization-ID"), QByteArray("org-1"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-123"));
    }

    void activityFailures_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("an object is not a list")
            << Response::json(200, R"({"data":{"results":[{"action":"created"}]}})") << "format";
        QTest::newRow("an object without data") << Response::json(200, R"({"results":[]})") << "format";
        // A single entry of the wrong shape fails the whole list rather than being dropped.
        QTest::newRow("one bad entry fails the list")
            << Response::json(200, R"({"data":[{"action":"created"},{"metadata":"x"}]})") << "format";
        QTest::newRow("error status") << Response::json(403, R"({"error":"Not a member"})") << "Exception: Not a member";
        QTest::newRow("rejected session") << Response::json(401, R"({"error":"Invalid token"})")
                                          << "Unauthorized \u2013 please log in again";
    }
    void activityFailures()
    {
        QFETCH(Response, answer);
        QFETCH(QString, expected);
        server.on("GET", "/api/v1/organizations/org-1/activity/", answer);
        const auto out = runTask(activity().getActivityLogs(org));
        QVERIFY(out.failed());
        // Format failures compare as "format", others by text, e.g. the 403 row yields "Exception:
        // Not a member".
        QCOMPARE(out.formatError ? QStringLiteral("format") : out.errorText, expected);
        // The token survives every failure except a 401, which both sets unauthorized and removes
        // the stored token.
        QCOMPARE(storedToken().has_value(), !out.unauthorized);   // only a 401 clears the token
    }

    void analyticsRequests_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("dashboard") << 0 << QByteArray("/api/v1/analytics/dashboard/");
        QTest::newRow("me") << 1 << QByteArray("/api/v1/analytics/me/");
        QTest::newRow("team, 30 days") << 30 << QByteArray("/api/v1/analytics/team-activity/?days=30");
        QTest::newRow("team, 7 days") << 7 << QByteArray("/api/v1/analytics/team-activity/?days=7");
    }
    void analyticsRequests()
    {
        QFETCH(int, which);
        QFETCH(QByteArray, target);
        // The route is registered on the path alone, e.g. "/api/v1/analytics/team-activity/",
        // while the recorded target is expected to keep "?days=30".
        const QString path = QString::fromUtf8(target).section(QLatin1Char('?'), 0, 0);
        // Keys out of alphabetical order plus mixed value types show that the object is passed
        // through unchanged.
        server.on("GET", path, Response::json(200, R"({"data":{"z_last":1,"a_first":2.5,"members":[],"note":"x","none":null}})"));
        const AnalyticsService service = analytics();
        // 0 picks the dashboard and 1 the personal figures; any other value is the day count for
        // the team query.
        const auto out = runTask(which == 0 ? service.getOrgDashboard()
                                            : which == 1 ? service.getMyProductivity() : service.getTeamActivity(which));
        QVERIFY2(out.ok(), qPrintable(out.errorText));
        // Copied as received: member order and value types kept.
        QCOMPARE(QString::fromUtf8(dumpJson(*out.value)),
                 QStringLiteral(R"({"z_last":1,"a_first":2.5,"members":[],"note":"x","none":null})"));
        QCOMPARE(server.lastRequest().target, target);
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("org-1"));
    }

    void analyticsFailures_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("data is a list") << Response::json(200, R"({"data":[1,2]})") << "format";
        QTest::newRow("data is a number") << Response::json(200, R"({"data":3})") << "format";
        QTest::newRow("a bare list") << Response::json(200, R"([{"a":1}])") << "format";
        // Without a data member the whole object is the result, so figure finds project_count and
        // the text is "ok:3".
        QTest::newRow("no data member: the whole object") << Response::json(200, R"({"project_count":3})") << "ok:3";
        QTest::newRow("error status") << Response::json(500, R"({"detail":"boom"})") << "Exception: boom";
    }
    void analyticsFailures()
    {
        QFETCH(Response, answer);
        QFETCH(QString, expected);
        server.on("GET", "/api/v1/analytics/dashboard/", answer);
        const auto out = runTask(analytics().getOrgDashboard());
        // Successful results are reduced to the project_count figure; the fallback key "x" is
        // never present here.
        const QString got = out.ok() ? QStringLiteral("ok:") + AnalyticsService::figure(*out.value, "project_count", "x")
                                     : out.formatError ? QStringLiteral("format") : out.errorText;
        QCOMPARE(got, expected);
    }

    void figureLookup_data()
    {
        QTest::addColumn<QByteArray>("figures");
        QTest::addColumn<QString>("expected");
        // figure tries the first key, then the fallback; a null value counts as missing.
        QTest::newRow("the key") << QByteArray(R"({"total_issues":30,"issue_count":12})") << "30";
        QTest::newRow("the fallback") << QByteArray(R"({"issue_count":12})") << "12";
        QTest::newRow("a null key falls back") << QByteArray(R"({"total_issues":null,"issue_count":12})") << "12";
        // With no usable value, or when the input is not an object, the text is "-".
        QTest::newRow("both missing") << QByteArray(R"({"other":1})") << "-";
        QTest::newRow("both null") << QByteArray(R"({"total_issues":null,"issue_count":null})") << "-";
        // Zero is a real figure, not a missing one, so it prints "0".
        QTest::newRow("zero is a figure") << QByteArray(R"({"total_issues":0})") << "0";
        // Numbers print in shortest form and strings unchanged, e.g. 2.5 gives "2.5" and "n/a"
        // stays "n/a".
        QTest::newRow("a real number, shortest form") << QByteArray(R"({"total_issues":2.5})") << "2.5";
        QTest::newRow("a text, unchanged") << QByteArray(R"({"total_issues":"n/a"})") << "n/a";
        QTest::newRow("not an object") << QByteArray(R"([1])") << "-";
    }
    void figureLookup()
    {
        QFETCH(QByteArray, figures);
        QFETCH(QString, expected);
        QCOMPARE(AnalyticsService::figure(parseJson(figures), "total_issues", "issue_count"), expected);
    }
};

VELMORA_TEST_MAIN(TestActivityAnalytics)
#include "tst_activityanalytics.moc"
