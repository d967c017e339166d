// The dashboard: figures with their fallback keys, the project grid, the empty card and the pages it
// opens, against a real loopback server.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "config/AppTheme.h"
#include "screens/DashboardScreen.h"
#include "screens/projects/CreateProjectScreen.h"
#include "screens/projects/ProjectOverviewScreen.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptivePageHeader.h"
#include "widgets/CardGridLayout.h"
#include "widgets/ClickableCard.h"
#include "widgets/Pill.h"

using namespace section_test;

namespace {
// Paths for the projects list and the dashboard figures, both requested when the dashboard loads.
const QString projectsPath = QStringLiteral("/api/v1/projects/");
const QString figuresPath = QStringLiteral("/api/v1/analytics/dashboard/");

// Builds n projects with ids p1..pn, names "Project 1".."Project n", creator "Ada" and one shared
// status; commas go only between entries. For example n=2 yields two objects, p1 and p2, inside
// {"data":[...]}, and n=0 yields {"data":[]}.
QByteArray projectsJson(int n, const QByteArray &status = "active")
{
    QByteArray list;
    for (int i = 1; i <= n; ++i) {
        if (i > 1)
            list += ',';
        list += R"({"id":"p)" + QByteArray::number(i) + R"(","name":"Project )" + QByteArray::number(i)
                + R"(","status":")" + status + R"(","created_by_name":"Ada"})";
    }
    return R"({"data":[)" + list + "]}";
}

QString statValue(QWidget *root, const QString &label)
{
    for (QFrame *card : root->findChildren<QFrame *>(QStringLiteral("StatCard")))
        if (card->isVisibleTo(root) && card->accessibleName() == label)
            return card->findChild<QLabel *>(QStringLiteral("StatValue"))->text();
    return QStringLiteral("<none>");
}

// Joins the four figures in a fixed order with '|', giving strings such as "2|30|4|5" to compare
// with one data row.
QString figuresRow(QWidget *root)
{
    QStringList out;
    for (const char *label : {"Projects", "Total Issues", "Open Issues", "Members"})
        out << statValue(root, QString::fromLatin1(label));
    return out.join(QLatin1Char('|'));
}

// Only cards visible within root are collected, so cards that exist but are not shown do not
// count.
QList<ClickableCard *> visibleCards(QWidget *root)
{
    QList<ClickableCard *> out;
    for (ClickableCard *c : root->findChildren<ClickableCard *>(QStringLiteral("DashboardProjectCard")))
        if (c->isVisibleTo(root))
            out << c;
    return out;
}
} // namespace

class TestDashboard : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    Host host;

    DashboardScreen *openDashboard(QSize size = {1200, 800})
    {
        return host.openLoaded(new DashboardScreen(QStringLiteral("org-1"), QStringLiteral("Acme")), size);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.listen()); }

    void init()
    {
        // Default replies are empty figures and no projects; tests override them as needed.
        QVERIFY(useFreshServer(server));
        server.on("GET", figuresPath, Response::json(200, R"({"data":{}})"));
        server.on("GET", projectsPath, Response::json(200, R"({"data":[]})"));
    }

    void cleanup() { host.close(); }

    // The Projects figure comes from the length of the projects list, not from the figures reply.
    // Each other figure tries its keys in order: total_issues then issue_count, open_issues then
    // open_issue_count, member_count then total_members. A key that is missing or null falls
    // through to the next, and "-" is shown when none has a value.
    void figures_data()
    {
        QTest::addColumn<Response>("figures");
        QTest::addColumn<Response>("projects");
        QTest::addColumn<QString>("expected");   // Projects|Total Issues|Open Issues|Members
        // total_issues 30 beats issue_count 12; open_issue_count 4 and total_members 5 are used
        // because the keys before them are missing.
        QTest::newRow("total_issues is tried first")
            << Response::json(200, R"({"data":{"issue_count":12,"total_issues":30,"open_issue_count":4,"total_members":5}})")
            << Response::json(200, projectsJson(2)) << "2|30|4|5";
        // open_issues 3 and member_count 2 win over the later keys that hold 9.
        QTest::newRow("first keys win")
            << Response::json(200, R"({"data":{"total_issues":7,"open_issues":3,"member_count":2,"open_issue_count":9,"total_members":9}})")
            << Response::json(200, projectsJson(0)) << "0|7|3|2";
        // A null total_issues falls through to issue_count 6; both member keys are null, so
        // Members shows "-".
        QTest::newRow("null falls back")
            << Response::json(200, R"({"data":{"total_issues":null,"issue_count":6,"member_count":null,"total_members":null}})")
            << Response::json(200, projectsJson(1)) << "1|6|-|-";
        // Text is shown as given, a real number as "1.5", and zero as "0" rather than "-".
        QTest::newRow("text and real values as text")
            << Response::json(200, R"({"data":{"total_issues":"many","open_issues":1.5,"member_count":0}})")
            << Response::json(200, projectsJson(0)) << "0|many|1.5|0";
        // A failed figures request blanks all three of its figures, but the project count still
        // shows.
        QTest::newRow("failed figures count as none")
            << Response::json(500, R"({"error":"boom"})") << Response::json(200, projectsJson(3)) << "3|-|-|-";
        // A failed projects request shows 0 projects while the figures still arrive.
        QTest::newRow("failed projects count as none")
            << Response::json(200, R"({"data":{"total_issues":4}})") << Response::json(403, R"({"error":"no"})") << "0|4|-|-";
    }
    void figures()
    {
        QFETCH(Response, figures);
        QFETCH(Response, projects);
        QFETCH(QString, expected);
        server.on("GET", figuresPath, figures);
        server.on("GET", projectsPath, projects);
        DashboardScreen *screen = openDashboard();
        QVERIFY(screen);
        QCOMPARE(figuresRow(host.window.get()), expected);
        // No error is shown, whatever failed.
        QVERIFY(!SnackBar::current(host.window.get()));
        QVERIFY(!findByText<QAbstractButton>(host.window.get(), QStringLiteral("Retry")));
    }

    void elevenProjectsShowTheFirstEight()
    {
        // With 11 projects, the stat card and the pill both show 11, but only the first eight
        // cards are shown.
        server.on("GET", projectsPath, Response::json(200, projectsJson(11)));
        DashboardScreen *screen = openDashboard();
        QVERIFY(screen);
        QCOMPARE(statValue(host.window.get(), QStringLiteral("Projects")), QStringLiteral("11"));
        auto *pill = host.window->findChild<Pill *>(QStringLiteral("ProjectCountPill"));
        QVERIFY(pill);
        QCOMPARE(pill->text(), QStringLiteral("11"));
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Recent Projects")));
        QStringList names;
        for (ClickableCard *c : visibleCards(host.window.get()))
            names << c->accessibleName();
        QCOMPARE(names, (QStringList{"Project 1", "Project 2", "Project 3", "Project 4", "Project 5", "Project 6",
                                     "Project 7", "Project 8"}));
        QVERIFY(!findByText<QLabel>(host.window.get(), QStringLiteral("No projects yet")));
    }

    void requestsRunTogether()
    {
        // Both replies are delayed by 300 ms, so each request can be seen before any answer
        // arrives.
        server.on("GET", figuresPath, Response::json(200, R"({"data":{"total_issues":9}})").withDelay(300));
        server.on("GET", projectsPath, Response::json(200, projectsJson(1)).withDelay(300));
        auto *screen = host.open(new DashboardScreen(QStringLiteral("org-1"), QStringLiteral("Acme")));
        QVERIFY(screen);
        // Both are asked for before either answers; the view changes once, after both.
        QVERIFY(server.waitForRequests(2));
        QVERIFY(screen->isLoading());
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        QCOMPARE(figuresRow(host.window.get()), QStringLiteral("1|9|-|-"));
        // The organization id given to the screen travels as the X-Organization-ID header.
        QCOMPARE(server.requests().at(0).header("X-Organization-ID"), QByteArray("org-1"));
    }

    void unreachableBackend()
    {
        // A server that listened and was then stopped leaves an address where nothing answers; the
        // dashboard must fall back to zero projects, blank figures and the empty card with its
        // Create Project button.
        TestHttpServer gone;
        QVERIFY(gone.listen());
        QVERIFY(useServer(gone));
        gone.stop();
        DashboardScreen *screen = openDashboard();
        QVERIFY(screen);
        QCOMPARE(figuresRow(host.window.get()), QStringLiteral("0|-|-|-"));
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("No projects yet")));
        auto *create = findByText<QPushButton>(host.window.get(), QStringLiteral("Create Project"));
        QVERIFY(create && create->isVisible());
    }

    // Breakpoints on the width: under 600 gives one column, 600 to 899 two, 900 to 1199 three, and
    // 1200 and above four. Width 0 still gives one column, and 1500 stays at four, the most.
    void columnCount_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("299") << 299 << 1;
        QTest::newRow("599") << 599 << 1;
        QTest::newRow("600") << 600 << 2;
        QTest::newRow("899") << 899 << 2;
        QTest::newRow("900") << 900 << 3;
        QTest::newRow("1200") << 1200 << 4;
        QTest::newRow("1500") << 1500 << 4;
    }
    void columnCount()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(DashboardScreen::columnCount(width), columns);
    }

    void gridFollowsItsWidth_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::newRow("narrow") << 560;
        QTest::newRow("two") << 760;
        QTest::newRow("three") << 1000;
        QTest::newRow("wide") << 1600;
    }
    // Eight cards are laid out at several window widths. The number of distinct x positions must
    // equal columnCount of the grid's own width, not of the window's, and each card must keep a
    // width of about 2.4 times its height, within 3 px (for example 240 by 100).
    void gridFollowsItsWidth()
    {
        QFETCH(int, windowWidth);
        server.on("GET", projectsPath, Response::json(200, projectsJson(8)));
        DashboardScreen *screen = openDashboard({windowWidth, 900});
        QVERIFY(screen && screen->grid());
        // Measures only once layout has given the grid a width.
        QVERIFY(waitUntil([&] { return screen->grid()->geometry().width() > 0; }));
        const int available = screen->grid()->geometry().width();
        const int columns = DashboardScreen::columnCount(available);
        QSet<int> xs;
        const QList<ClickableCard *> cards = visibleCards(host.window.get());
        QCOMPARE(cards.size(), 8);
        for (ClickableCard *c : cards) {
            xs.insert(c->x());
            QVERIFY2(qAbs(c->width() - 2.4 * c->height()) <= 3.0, qPrintable(QStringLiteral("%1x%2").arg(c->width()).arg(c->height())));
        }
        // Eight cards fill every column when there are at most four, so the distinct x offsets
        // equal the column count.
        QCOMPARE(int(xs.size()), columns);
        QVERIFY(columns >= 1 && columns <= 4);
    }

    // The pill text is the status with its first letter upper-cased and the rest kept ("in_review"
    // becomes "In_review"). Only "active" is green; every other status, the empty one included,
    // uses the theme's neutral colours.
    void statusPill_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("green");
        QTest::newRow("active") << QByteArray("active") << "Active" << true;
        QTest::newRow("archived is neutral") << QByteArray("archived") << "Archived" << false;
        QTest::newRow("another status") << QByteArray("in_review") << "In_review" << false;
        QTest::newRow("empty status, empty pill") << QByteArray("") << "" << false;
    }
    void statusPill()
    {
        QFETCH(QByteArray, status);
        QFETCH(QString, text);
        QFETCH(bool, green);
        server.on("GET", projectsPath, Response::json(200, projectsJson(1, status)));
        QVERIFY(openDashboard());
        auto *pill = host.window->findChild<Pill *>(QStringLiteral("StatusPill"));
        QVERIFY(pill);
        QCOMPARE(pill->text(), text);
        const ThemeData &t = ThemeData::current();
        if (green) {
            QCOMPARE(pill->textColor(), QColor(0xFF10B981));
            QCOMPARE(pill->fillColor().rgb(), QColor(0xFF10B981).rgb());
            // The fill is the same green at 10% opacity: alphaF 0.1 times 100 rounds to 10.
            QCOMPARE(qRound(pill->fillColor().alphaF() * 100), 10);
        } else {
            QCOMPARE(pill->textColor(), t.onSurfaceVariant);
            QCOMPARE(pill->fillColor(), t.surfaceContainerHighest);
        }
    }

    void createFromTheEmptyCard()
    {
        DashboardScreen *screen = openDashboard();
        QVERIFY(screen);
        QCOMPARE(server.count("GET", projectsPath), 1);

        // Cancelled: the dashboard stays as it was.
        QVERIFY(clickButton(host.window.get(), QStringLiteral("Create Project")));
        QVERIFY(waitUntil([&] { return qobject_cast<CreateProjectScreen *>(host.nav->currentPage()); }));
        // Popping without a result counts as a cancel: neither list is fetched again.
        host.nav->pop();
        QTest::qWait(100);
        QCOMPARE(host.nav->depth(), 1);
        QCOMPARE(server.count("GET", projectsPath), 1);
        QCOMPARE(server.count("GET", figuresPath), 1);

        // Created: the page closes with true and everything reloads.
        QVERIFY(clickButton(host.window.get(), QStringLiteral("Create Project")));
        QVERIFY(waitUntil([&] { return qobject_cast<CreateProjectScreen *>(host.nav->currentPage()); }));
        auto *page = qobject_cast<CreateProjectScreen *>(host.nav->currentPage());
        // The routes change before submitting, so the reload that follows creation sees the new
        // project.
        server.on("POST", projectsPath, Response::json(201, R"({"data":{"id":"p9","name":"Launch"}})"));
        server.on("GET", projectsPath, Response::json(200, R"({"data":[{"id":"p9","name":"Launch"}]})"));
        page->nameField()->setText(QStringLiteral("Launch"));
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        // Creation pops the page back to the dashboard and fetches projects a second time.
        QVERIFY(waitUntil([&] { return host.nav->depth() == 1 && server.count("GET", projectsPath) == 2; }));
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        // The figures are fetched again along with the projects.
        QCOMPARE(server.count("GET", figuresPath), 2);
        QCOMPARE(visibleCards(host.window.get()).size(), 1);
        QCOMPARE(statValue(host.window.get(), QStringLiteral("Projects")), QStringLiteral("1"));
    }

    void cardOpensTheOverviewWithoutReloadingOnReturn()
    {
        server.on("GET", projectsPath, Response::json(200, projectsJson(3)));
        server.on("GET", "/api/v1/projects/p2/activity/", Response::json(200, R"({"data":[]})"));
        QVERIFY(openDashboard());
        ClickableCard *second = visibleCards(host.window.get()).value(1);
        QVERIFY(second);
        QTest::mouseClick(second, Qt::LeftButton);
        QVERIFY(waitUntil([&] { return qobject_cast<ProjectOverviewScreen *>(host.nav->currentPage()); }));
        auto *overview = qobject_cast<ProjectOverviewScreen *>(host.nav->currentPage());
        QCOMPARE(overview->project().id, QStringLiteral("p2"));
        // The third request is the overview's activity fetch for p2, which follows the dashboard's
        // two.
        QVERIFY(server.waitForRequests(3));
        QCOMPARE(server.lastRequest().path, QStringLiteral("/api/v1/projects/p2/activity/"));
        // The overview is popped with a result, yet the dashboard does not reload: projects are
        // still fetched only once.
        host.nav->pop(true);
        QTest::qWait(100);
        QCOMPARE(server.count("GET", projectsPath), 1);
    }

    // org-1's figures answer after 400 ms while org-2's answer at once. After the switch, the 600
    // ms wait lets the late org-1 reply arrive; the dashboard must still show org-2's 222.
    void anOlderOrganizationsAnswerIsDropped()
    {
        server.onHandler("GET", figuresPath, [](const RecordedRequest &r) {
            if (r.header("X-Organization-ID") == "org-1")
                return Response::json(200, R"({"data":{"total_issues":111}})").withDelay(400);
            return Response::json(200, R"({"data":{"total_issues":222}})");
        });
        auto *screen = host.open(new DashboardScreen(QStringLiteral("org-1"), QStringLiteral("Acme")));
        QVERIFY(screen);
        // Both org-1 requests have been made, so the delayed one is still unanswered when the
        // organization changes.
        QVERIFY(server.waitForRequests(2));
        screen->setOrganizationId(QStringLiteral("org-2"));
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        QTest::qWait(600);
        QCOMPARE(statValue(host.window.get(), QStringLiteral("Total Issues")), QStringLiteral("222"));
    }

    void themeChangeRebuildsInPlace()
    {
        server.on("GET", figuresPath, Response::json(200, R"({"data":{"total_issues":3}})"));
        server.on("GET", projectsPath, Response::json(200, projectsJson(1, "archived")));
        QVERIFY(openDashboard());
        // Held through a QPointer, which becomes null once the old card is destroyed by the
        // rebuild.
        QPointer<QFrame> oldCard = host.window->findChild<QFrame *>(QStringLiteral("StatCard"));
        QVERIFY(oldCard);
        AppTheme::apply(AppTheme::darkTheme());
        QVERIFY(waitUntil([&] { return oldCard.isNull(); }));   // the view was built again, in the new colours
        QCOMPARE(figuresRow(host.window.get()), QStringLiteral("1|3|-|-"));
        auto *pill = host.window->findChild<Pill *>(QStringLiteral("StatusPill"));
        QVERIFY(pill);
        QCOMPARE(pill->textColor(), AppTheme::darkTheme().onSurfaceVariant);
        // The light theme is restored so the dark colours do not carry into later tests.
        AppTheme::apply(AppTheme::lightTheme());
        QCOMPARE(server.count("GET", projectsPath), 1);   // a new look loads nothing
    }

    void organizationChanges()
    {
        DashboardScreen *screen = openDashboard();
        QVERIFY(screen);
        // Requests are cleared so the counts below cover only what the changes cause.
        server.clearRequests();

        // A new name only changes the header subtitle; nothing is requested.
        screen->setOrganizationName(QStringLiteral("Globex"));
        auto *header = host.window->findChild<AdaptivePageHeader *>();
        QCOMPARE(header->subtitleLabel()->text(), QStringLiteral("Globex"));
        QCOMPARE(server.requests().size(), 0);

        screen->setOrganizationId(QStringLiteral("org-2"));
        // A new id reloads both figures and projects, each with the new id in its header.
        QVERIFY(server.waitForRequests(2));
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        for (const RecordedRequest &r : server.requests())
            QCOMPARE(r.header("X-Organization-ID"), QByteArray("org-2"));

        // The same identifier again changes nothing.
        screen->setOrganizationId(QStringLiteral("org-2"));
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 2);

        // Refresh reloads both.
        QVERIFY(clickNamed(host.window.get(), QStringLiteral("Refresh")));
        // Two requests from the switch to org-2 plus two from Refresh, counted since the clear.
        QVERIFY(server.waitForRequests(4));
    }

};

VELMORA_TEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
