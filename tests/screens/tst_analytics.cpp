// The analytics screen: figures with their fallback keys, the team block's three cases, the days
// segments and the concurrent loads, against a real loopback server.
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "screens/analytics/AnalyticsDashboardScreen.h"

using namespace section_test;

namespace {
// Each test scripts its answers on these three paths, one per block of the screen: the
// organization figures, the user's own figures and the team activity.
const QString orgPath = QStringLiteral("/api/v1/analytics/dashboard/");
const QString mePath = QStringLiteral("/api/v1/analytics/me/");
const QString teamPath = QStringLiteral("/api/v1/analytics/team-activity/");

// Returns the first frame with this object name that is visible relative to root, so hidden copies
// of a block still in the widget tree are skipped; nullptr when none is shown.
QFrame *visibleChild(QWidget *root, const QString &name)
{
    for (QFrame *f : root->findChildren<QFrame *>(name))
        if (f->isVisibleTo(root))
            return f;
    return nullptr;
}

QString metricValue(QWidget *root, const QString &label)
{
    for (QFrame *card : root->findChildren<QFrame *>(QStringLiteral("MetricCard")))
        if (card->isVisibleTo(root) && card->accessibleName() == label)
            return card->findChild<QLabel *>(QStringLiteral("MetricValue"))->text();
    return QStringLiteral("<none>");
}

// Joins the card values in label order with '|'. For example, orgLabels with only
// "total_projects":4 answered gives "4|-|-|-|-".
QString metricRow(QWidget *root, const QStringList &labels)
{
    QStringList out;
    for (const QString &l : labels)
        out << metricValue(root, l);
    return out.join(QLatin1Char('|'));
}

// The order here fixes the column order of the expected rows in figures_data.
const QStringList orgLabels = {"Total Projects", "Total Issues", "Open Issues", "Resolved Issues", "Members"};
const QStringList myLabels = {"My Issues", "Completed", "In Progress", "Comments"};

// "empty", "table:<row>;<row>" or "cards:<label>=<value>;..." for the team block on screen.
QString teamBlockShown(QWidget *root)
{
    // The empty card is checked first, so it decides the result even if a table or cards are also
    // in the tree.
    if (visibleChild(root, QStringLiteral("NoTeamDataCard")))
        return QStringLiteral("empty");
    if (QFrame *table = visibleChild(root, QStringLiteral("TeamTable"))) {
        QStringList rows;
        // Each row becomes its labels' texts joined by ',' in child order, and the rows are joined
        // by ';'. For example, two members give "Zed,9,6,14;Ada,5,2,3".
        for (QWidget *row : table->findChildren<QWidget *>(QStringLiteral("TeamTableRow"))) {
            QStringList cells;
            for (QLabel *cell : row->findChildren<QLabel *>())
                cells << cell->text();
            rows << cells.join(QLatin1Char(','));
        }
        QStringList heading;
        // The heading must read exactly these four columns. Any other heading returns its own text
        // with a "bad heading" prefix, so the failed comparison shows what was drawn.
        for (QLabel *cell : table->findChild<QWidget *>(QStringLiteral("TeamTableHeading"))->findChildren<QLabel *>())
            heading << cell->text();
        if (heading != QStringList{"Member", "Issues", "Completed", "Comments"})
            return QStringLiteral("bad heading: ") + heading.join(QLatin1Char(','));
        return QStringLiteral("table:") + rows.join(QLatin1Char(';'));
    }
    QStringList cards;
    // When there is neither the empty card nor a table, the cards in visible TeamMetrics blocks
    // are listed as label=value. With no cards at all the result is just "cards:".
    for (QWidget *block : root->findChildren<QWidget *>(QStringLiteral("TeamMetrics")))
        if (block->isVisibleTo(root))
            for (QFrame *card : block->findChildren<QFrame *>(QStringLiteral("MetricCard")))
                cards << card->accessibleName() + QLatin1Char('=')
                             + card->findChild<QLabel *>(QStringLiteral("MetricValue"))->text();
    return QStringLiteral("cards:") + cards.join(QLatin1Char(';'));
}
} // namespace

// Drives AnalyticsDashboardScreen against the loopback server: init sets default answers, each
// test overrides the paths it studies, and cleanup closes the window so the next test starts from
// a new screen.
class TestAnalytics : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // Holds the window the screen is shown in; the tests read widgets through host.window.
    Host host;

    // The tests that use this read figures right after it returns. Those that must act while loads
    // are still in flight use host.open instead and wait on their own.
    AnalyticsDashboardScreen *openScreen()
    {
        return host.openLoaded(new AnalyticsDashboardScreen(QStringLiteral("org-1")));
    }

private Q_SLOTS:
    // The server listens once for the whole case; init switches the app to it afresh for each
    // test.
    void initTestCase() { QVERIFY(server.listen()); }

    // Every endpoint answers an empty data map unless a test replaces it, so the blocks not under
    // test fall back to "-" or the empty team card.
    void init()
    {
        QVERIFY(useFreshServer(server));
        server.on("GET", orgPath, Response::json(200, R"({"data":{}})"));
        server.on("GET", mePath, Response::json(200, R"({"data":{}})"));
        server.on("GET", teamPath, Response::json(200, R"({"data":{}})"));
    }

    void cleanup() { host.close(); }

    // Each row gives the two answer bodies and the value rows expected from them in orgLabels and
    // myLabels order.
    void figures_data()
    {
        QTest::addColumn<QByteArray>("org");
        QTest::addColumn<QByteArray>("mine");
        QTest::addColumn<QString>("orgRow");
        QTest::addColumn<QString>("myRow");
        // The only key present is a fallback one, and it still fills Total Projects, while every
        // absent figure shows "-".
        QTest::newRow("one fallback key present")
            << QByteArray(R"({"data":{"total_projects":4}})") << QByteArray(R"({"data":{}})") << "4|-|-|-|-" << "-|-|-|-";
        // When both keys are present the first wins: project_count 1 beats total_projects 9, and
        // total_issues 9 beats assigned_issues 3. A null counts as missing, so resolved_issues
        // falls back to done_issues 5 and completed_issues to done_issues 2.
        QTest::newRow("first keys win, null falls back")
            << QByteArray(R"({"data":{"project_count":1,"total_projects":9,"issue_count":2,"total_issues":8,"open_issues":3,
                                     "open_issue_count":7,"resolved_issues":null,"done_issues":5,"member_count":6}})")
            << QByteArray(R"({"data":{"total_issues":9,"assigned_issues":3,"completed_issues":null,"done_issues":2,
                                     "in_progress":1,"comment_count":4}})")
            << "1|2|3|5|6" << "9|2|1|4";
        // Strings and reals are shown unchanged ("n/a", "2.5"). A zero from total_comments shows
        // "0", so zero is treated as a value, not as missing.
        QTest::newRow("texts and reals as they are")
            << QByteArray(R"({"data":{"project_count":"n/a","issue_count":2.5}})")
            << QByteArray(R"({"data":{"total_comments":0}})") << "n/a|2.5|-|-|-" << "-|-|-|0";
    }
    void figures()
    {
        QFETCH(QByteArray, org);
        QFETCH(QByteArray, mine);
        QFETCH(QString, orgRow);
        QFETCH(QString, myRow);
        server.on("GET", orgPath, Response::json(200, org));
        server.on("GET", mePath, Response::json(200, mine));
        QVERIFY(openScreen());
        QCOMPARE(metricRow(host.window.get(), orgLabels), orgRow);
        QCOMPARE(metricRow(host.window.get(), myLabels), myRow);
        // The two section titles are present whatever the figures are.
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Organization Overview")));
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("My Productivity")));
    }

    void teamBlock_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty map") << Response::json(200, R"({"data":{}})") << "empty";
        // A failed request draws the same empty card as an empty map.
        QTest::newRow("failed request") << Response::json(500, R"({"error":"boom"})") << "empty";
        // Rows keep the answer's order. Each cell takes its first key or the fallback (user_name,
        // issue_count, done, comment_count), and a member with only nulls becomes a row of four
        // dashes.
        QTest::newRow("members, in order, with fallbacks")
            << Response::json(200, R"({"data":{"days":7,"members":[
                   {"name":"Zed","total_issues":9,"completed":6,"comments":14},
                   {"user_name":"Ada","issue_count":5,"done":2,"comment_count":3},
                   {"name":null,"total_issues":null}]}})")
            << "table:Zed,9,6,14;Ada,5,2,3;-,-,-,-";
        // A null "members" counts as missing, so "team_members" supplies the rows.
        QTest::newRow("team_members when members is missing")
            << Response::json(200, R"({"data":{"members":null,"team_members":[{"name":"Bo","total_issues":1}]}})")
            << "table:Bo,1,-,-";
        // List elements that are not objects still give one row each, made of dashes.
        QTest::newRow("elements that are not objects")
            << Response::json(200, R"({"data":{"members":[3,"x"]}})") << "table:-,-,-,-;-,-,-,-";
        // An empty members list falls through to plain figures. Underscores become spaces, and the
        // boolean, object and null entries are skipped. The cards keep the answer's order (zeta,
        // top, ratio), not alphabetical order.
        QTest::newRow("empty members fall through to plain figures, in map order")
            << Response::json(200, R"({"data":{"members":[],"zeta_count":3,"top_label":"docs","active":true,"obj":{},
                                               "none":null,"ratio":0.5}})")
            << "cards:zeta count=3;top label=docs;ratio=0.5";
        // When members is an object rather than a list, the block does not use team_members
        // either. It shows cards, in which the nested list is skipped and only issues_done
        // remains.
        QTest::newRow("members that is not a list")
            << Response::json(200, R"({"data":{"members":{"name":"Bo"},"team_members":[{"name":"Al"}],"issues_done":2}})")
            << "cards:issues done=2";
        // A false boolean is skipped like true, which leaves a cards block with no cards.
        QTest::newRow("only skipped entries") << Response::json(200, R"({"data":{"members":[],"ok":false}})") << "cards:";
    }
    void teamBlock()
    {
        QFETCH(Response, answer);
        QFETCH(QString, expected);
        server.on("GET", teamPath, answer);
        QVERIFY(openScreen());
        QCOMPARE(teamBlockShown(host.window.get()), expected);
        // The empty case must also show its message, not only the card.
        if (expected == QLatin1String("empty"))
            QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("No team activity data available")));
    }

    // The team request starts at 7 days; choosing 30d reloads with days=30 and retitles the block.
    void daysSegments()
    {
        AnalyticsDashboardScreen *screen = openScreen();
        QVERIFY(screen);
        QCOMPARE(server.requests(QByteArray("GET"), teamPath).constLast().rawQuery, QStringLiteral("days=7"));
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Team Activity (Last 7 days)")));

        // Choosing a segment reloads the whole screen, not just the team block, so the
        // organization figures are requested a second time as well.
        QVERIFY(clickButton(host.window.get(), QStringLiteral("30d")));
        QVERIFY(waitUntil([&] { return server.count("GET", teamPath) == 2 && !screen->isLoading(); }));
        QCOMPARE(server.requests(QByteArray("GET"), teamPath).constLast().rawQuery, QStringLiteral("days=30"));
        QCOMPARE(server.count("GET", orgPath), 2);
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Team Activity (Last 30 days)")));
        // Exactly one segment is checked after the switch.
        QStringList checked;
        for (QPushButton *segment : screen->segments())
            if (segment->isChecked())
                checked << segment->text();
        QCOMPARE(checked, QStringList{QStringLiteral("30d")});

        // A new organization keeps the chosen days.
        screen->setOrganizationId(QStringLiteral("org-2"));
        // Changing the organization reloads and keeps days=30, and the team request carries the
        // new organization in its X-Organization-ID header.
        QVERIFY(waitUntil([&] { return server.count("GET", teamPath) == 3 && !screen->isLoading(); }));
        const RecordedRequest team = server.requests(QByteArray("GET"), teamPath).constLast();
        QCOMPARE(team.rawQuery, QStringLiteral("days=30"));
        QCOMPARE(team.header("X-Organization-ID"), QByteArray("org-2"));
        QCOMPARE(screen->days(), 30);
    }

    // The 7-day answer is held for 400 ms while the 30-day one returns at once, so the older
    // answer arrives last and must not replace the newer one.
    void aLaterChoiceIsNotOverwrittenByAnOlderAnswer()
    {
        server.onHandler("GET", teamPath, [](const RecordedRequest &r) {
            if (r.rawQuery == QLatin1String("days=7"))
                return Response::json(200, R"({"data":{"week":7}})").withDelay(400);
            return Response::json(200, R"({"data":{"month":30}})");
        });
        // host.open returns before the loads finish, so 30d can be clicked while the 7-day request
        // is still waiting.
        auto *screen = host.open(new AnalyticsDashboardScreen(QStringLiteral("org-1")));
        QVERIFY(screen);
        QVERIFY(server.waitForRequests(3));
        QVERIFY(clickButton(host.window.get(), QStringLiteral("30d")));
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        // 600 ms outlasts the 400 ms delay, so the stale answer has arrived before the block is
        // checked.
        QTest::qWait(600);   // both loads ran to their end
        // Only two team requests are made, the first load and the 30d one; dropping the late
        // answer does not trigger another fetch.
        QCOMPARE(server.count("GET", teamPath), 2);
        QCOMPARE(teamBlockShown(host.window.get()), QStringLiteral("cards:month=30"));
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Team Activity (Last 30 days)")));
    }

    // Each endpoint holds its answer for 300 ms, and all three requests are seen while the screen
    // still reports loading, so they are in flight together.
    void threeRequestsRunTogether()
    {
        server.on("GET", orgPath, Response::json(200, R"({"data":{"project_count":2}})").withDelay(300));
        server.on("GET", mePath, Response::json(200, R"({"data":{"total_issues":5}})").withDelay(300));
        server.on("GET", teamPath, Response::json(200, R"({"data":{"x":1}})").withDelay(300));
        auto *screen = host.open(new AnalyticsDashboardScreen(QStringLiteral("org-1")));
        QVERIFY(screen);
        QVERIFY(server.waitForRequests(3));
        QVERIFY(screen->isLoading());
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        QCOMPARE(metricValue(host.window.get(), QStringLiteral("Total Projects")), QStringLiteral("2"));
        QCOMPARE(metricValue(host.window.get(), QStringLiteral("My Issues")), QStringLiteral("5"));
        QCOMPARE(teamBlockShown(host.window.get()), QStringLiteral("cards:x=1"));

        // Refresh asks for all three again.
        auto *refresh = findByAccessibleName<QAbstractButton>(host.window.get(), QStringLiteral("Refresh"));
        QVERIFY(refresh);
        QTest::mouseClick(refresh, Qt::LeftButton);
        // Refresh requests all three endpoints again: six requests in all.
        QVERIFY(server.waitForRequests(6));
    }

    // A 401 on the team endpoint empties only the team block, while the delayed organization
    // answer still fills its figures.
    void rejectedSessionEmptiesOnlyThatBlock()
    {
        server.on("GET", orgPath, Response::json(200, R"({"data":{"project_count":2}})").withDelay(200));
        server.on("GET", teamPath, Response::json(401, R"({"error":"Invalid token"})"));
        QVERIFY(openScreen());
        QCOMPARE(metricValue(host.window.get(), QStringLiteral("Total Projects")), QStringLiteral("2"));
        QCOMPARE(teamBlockShown(host.window.get()), QStringLiteral("empty"));
        // The rejected session also leaves no stored token behind.
        const auto token = runTask(AuthService(AppConfig::current().apiBaseUrl).getToken());
        QVERIFY(!token.value->has_value());
    }

    // The server listens, is chosen and is then stopped, so every request fails to connect. All
    // figures show "-" and the team block is empty.
    void unreachableBackend()
    {
        TestHttpServer gone;
        QVERIFY(gone.listen());
        QVERIFY(useServer(gone));
        gone.stop();
        QVERIFY(openScreen());
        QCOMPARE(metricRow(host.window.get(), orgLabels), QStringLiteral("-|-|-|-|-"));
        QCOMPARE(metricRow(host.window.get(), myLabels), QStringLiteral("-|-|-|-"));
        QCOMPARE(teamBlockShown(host.window.get()), QStringLiteral("empty"));
    }
};

VELMORA_TEST_MAIN(TestAnalytics)
#include "tst_analytics.moc"
