// The project list, the project overview (activity, edit, archive) and the creation page, against a
// real loopback server.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSet>
#include <QToolButton>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "config/AppTheme.h"
#include "screens/projects/CreateProjectScreen.h"
#include "screens/projects/ProjectListScreen.h"
#include "screens/projects/ProjectOverviewScreen.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveAppBar.h"
#include "widgets/CardGridLayout.h"
#include "widgets/ClickableCard.h"
#include "widgets/Pill.h"
#include "widgets/StatusBadge.h"
#include "widgets/TintedTile.h"

using namespace section_test;

namespace {
const QString projectsPath = QStringLiteral("/api/v1/projects/");

// Default list answer, registered before every slot: one fully filled project, one with an empty
// name and description and the status "paused", and one with neither a description nor a creation
// time and the status "archived".
const QByteArray threeProjects = R"({"data":[
    {"id":"p1","name":"Website","description":"New site","status":"active","created_by_name":"Ada","created_at":"2025-01-02T03:04:05Z"},
    {"id":"p2","name":"","description":"","status":"paused","created_by_name":"Bo"},
    {"id":"p3","name":"billing","status":"archived","created_by_name":"Cy"}]})";

// Collects the project cards under root that are visible relative to root, in findChildren order,
// so counts match what a user would see rather than every card object that exists.
QList<ClickableCard *> cards(QWidget *root)
{
    QList<ClickableCard *> out;
    for (ClickableCard *c : root->findChildren<ClickableCard *>(QStringLiteral("ProjectCard")))
        if (c->isVisibleTo(root))
            out << c;
    return out;
}

// "<initial>|<name>|<badge>|<badge colour>" per card.
QStringList cardSummaries(QWidget *root)
{
    QStringList out;
    // Reads the first TintedTile and StatusBadge inside each visible card; a card lacking either
    // would dereference null, so the helper relies on every card having both.
    for (ClickableCard *c : cards(root)) {
        auto *tile = c->findChild<TintedTile *>();
        auto *badge = c->findChild<StatusBadge *>();
        // HexArgb gives "#aarrggbb", so an opaque colour begins with "#ff", which is the form of
        // every expected summary string.
        out << tile->text() + QLatin1Char('|') + c->accessibleName() + QLatin1Char('|') + badge->label() + QLatin1Char('|')
                   + badge->color().name(QColor::HexArgb);
    }
    return out;
}

// Builds {"data":[...]} with n entries whose actors are "Member 1" to "Member n", all with the
// same action, type and time; n = 3 gives three objects, and n = 0 leaves the list empty and
// yields {"data":[]}.
QByteArray activityJson(int n)
{
    QByteArray list;
    for (int i = 1; i <= n; ++i) {
        // A comma goes only before the second and later entries, so the array has no leading or
        // trailing comma.
        if (i > 1)
            list += ',';
        list += R"({"actor_name":"Member )" + QByteArray::number(i) + R"(","action":"updated","entity_type":"issue","created_at":"2025-03-04T05:06:07Z"})";
    }
    return R"({"data":[)" + list + "]}";
}

// Matches p1 from threeProjects, so an overview opened directly shows the same data as one opened
// from the first card; only the status varies between overviewInfo rows.
Project project(const QString &status = QStringLiteral("active"))
{
    Project p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("Website");
    p.description = QStringLiteral("New site");
    p.status = status;
    p.createdByName = QStringLiteral("Ada");
    p.createdAt = QStringLiteral("2025-01-02T03:04:05Z");
    return p;
}
} // namespace

// All slots share one loopback server and one host: init re-registers the default routes and
// cleanup closes the host, so every slot starts with the three-project list and an empty activity
// feed for p1.
class TestProjects : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // Holds the window and the navigation stack that screens are opened into; tests read host.nav
    // depth and currentPage to detect pushes and pops.
    Host host;

    // The size argument lets grid tests choose the window width; other tests use 1200x800.
    ProjectListScreen *openList(QSize size = {1200, 800})
    {
        return host.openLoaded(new ProjectListScreen(QStringLiteral("org-1")), size);
    }

    // Opens the overview without the list, so no list GET comes before it; the activity for p1 is
    // still requested.
    ProjectOverviewScreen *openOverview(const Project &p = project())
    {
        return host.openLoaded(new ProjectOverviewScreen(QStringLiteral("org-1"), p));
    }

    // Opens the first card of a loaded list and waits for its overview.
    ProjectOverviewScreen *openFirstCard()
    {
        // Returns null instead of failing, so the caller's QVERIFY reports the problem.
        QList<ClickableCard *> shown = cards(host.window.get());
        if (shown.isEmpty())
            return nullptr;
        QTest::mouseClick(shown.first(), Qt::LeftButton);
        // First wait: the click only starts navigation, so the overview is pushed later.
        if (!waitUntil([&] { return qobject_cast<ProjectOverviewScreen *>(host.nav->currentPage()); }))
            return nullptr;
        auto *overview = qobject_cast<ProjectOverviewScreen *>(host.nav->currentPage());
        // Second wait: the overview loads its activity after being pushed, and callers need the
        // finished state.
        return waitUntil([&] { return !overview->isLoading(); }) ? overview : nullptr;
    }

private Q_SLOTS:
    // The server listens once for the whole test case and is reused by every slot.
    void initTestCase() { QVERIFY(server.listen()); }

    void init()
    {
        // The defaults are registered after useFreshServer, and tests replace a route by calling
        // on() again for the same method and path.
        QVERIFY(useFreshServer(server));
        server.on("GET", projectsPath, Response::json(200, threeProjects));
        // An empty activity answer, so an overview of p1 shows "No activity yet" unless a slot
        // registers another answer.
        server.on("GET", "/api/v1/projects/p1/activity/", Response::json(200, R"({"data":[]})"));
    }

    // Closing after each slot keeps one test's screens and dialogs out of the next test's
    // findChildren searches.
    void cleanup() { host.close(); }

    // --- list --------------------------------------------------------------------------------

    void listFailureThenRetry()
    {
        // The error body carries server text; the loop below requires that no visible label shows
        // it, only the generic message.
        server.on("GET", projectsPath, Response::json(500, R"({"error":"database is down"})"));
        ProjectListScreen *screen = openList();
        QVERIFY(screen);
        QVERIFY(screen->error().has_value());
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Failed to load projects")));
        for (QLabel *l : host.window->findChildren<QLabel *>())
            QVERIFY2(!l->isVisibleTo(host.window.get()) || !l->text().contains(QStringLiteral("database")), qPrintable(l->text()));

        // Success is registered again before Retry, so the second GET returns the three projects.
        server.on("GET", projectsPath, Response::json(200, threeProjects));
        QVERIFY(clickButton(host.window.get(), QStringLiteral("Retry")));
        // Both conditions must hold: Retry has to clear the error state, not only end loading.
        QVERIFY(waitUntil([&] { return !screen->isLoading() && !screen->error(); }));
        QCOMPARE(cards(host.window.get()).size(), 3);
        QVERIFY(!findByText<QLabel>(host.window.get(), QStringLiteral("Failed to load projects")));
    }

    void cardsShowNameStatusAndInitial()
    {
        QVERIFY(openList());
        // Server order; "?" for an empty name; unknown statuses as themselves in grey.
        QCOMPARE(cardSummaries(host.window.get()),
                 (QStringList{"W|Website|Active|#ff4caf50", "?||paused|#ff9e9e9e", "B|billing|Archived|#ff9e9e9e"}));
        // "New site" is p1's description and "Cy" is p3's creator, so cards also show the
        // description and the creator's name.
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("New site")));
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Cy")));
    }

    void emptyListOffersCreation()
    {
        server.on("GET", projectsPath, Response::json(200, R"({"data":[]})"));
        QVERIFY(openList());
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("No projects yet")));
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Create your first project to get started")));
        QVERIFY(clickButton(host.window.get(), QStringLiteral("Create Project")));
        QVERIFY(waitUntil([&] { return qobject_cast<CreateProjectScreen *>(host.nav->currentPage()); }));
        host.nav->pop();
        // The short wait gives any reload time to reach the server before the count is read.
        QTest::qWait(50);
        QCOMPARE(server.count("GET", projectsPath), 1);   // no result, no reload
        // The app-bar action is a second route to the creation page and is present even when the
        // list is empty.
        auto *newProject = findByAccessibleName<AdaptiveActionButton>(host.window.get(), QStringLiteral("New Project"));
        QVERIFY(newProject);
        QTest::mouseClick(newProject, Qt::LeftButton);
        QVERIFY(waitUntil([&] { return qobject_cast<CreateProjectScreen *>(host.nav->currentPage()); }));
    }

    void columnCount_data()
    {
        // 639 still gives one column and 640 gives two, which puts the boundary exactly at 640;
        // 960 gives three, and 1280 and 2000 both give four.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("300") << 300 << 1;
        QTest::newRow("639") << 639 << 1;
        QTest::newRow("640") << 640 << 2;
        QTest::newRow("700") << 700 << 2;
        QTest::newRow("960") << 960 << 3;
        QTest::newRow("1280") << 1280 << 4;
        QTest::newRow("2000") << 2000 << 4;
    }
    void columnCount()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        // columnCount is static and depends only on the width, so it is tested without any widget.
        QCOMPARE(ProjectListScreen::columnCount(width), columns);
    }

    void gridFollowsItsWidth_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::newRow("one") << 500;
        QTest::newRow("two") << 748;   // a 700-wide list area
        QTest::newRow("four") << 2048;
    }
    void gridFollowsItsWidth()
    {
        QFETCH(int, windowWidth);
        // Six cards fill at least one full row for every column count tested, so each column holds
        // a card and shows up in the x positions.
        QStringList many;
        for (int i = 0; i < 6; ++i)
            many << QStringLiteral("{\"id\":\"p%1\",\"name\":\"P\"}").arg(i);
        server.on("GET", projectsPath, Response::json(200, "{\"data\":[" + many.join(QLatin1Char(',')).toUtf8() + "]}"));
        ProjectListScreen *screen = openList({windowWidth, 900});
        QVERIFY(screen && screen->grid());
        // The grid is laid out after it is shown; waiting for a nonzero width avoids counting
        // columns for a width of 0.
        QVERIFY(waitUntil([&] { return screen->grid()->geometry().width() > 0; }));
        // The grid's own width is used, not the window's: a 748-wide window gives a 700-wide grid,
        // and 640 <= 700 < 960 gives two columns.
        const int available = screen->grid()->geometry().width();
        QSet<int> xs;
        for (ClickableCard *c : cards(host.window.get())) {
            // Cards in the same column share an x, so the number of distinct x values is the
            // number of columns in use.
            xs.insert(c->x());
            // Cards keep a width of about 2.2 times their height, within 3 pixels; a 100-high card
            // must be 217 to 223 wide.
            QVERIFY(qAbs(c->width() - 2.2 * c->height()) <= 3.0);
        }
        QCOMPARE(int(xs.size()), ProjectListScreen::columnCount(available));
        if (windowWidth == 748) {
            QCOMPARE(available, 700);
            QCOMPARE(int(xs.size()), 2);
        }
    }

    void organizationChangeDropsTheOlderAnswer()
    {
        // The answer depends on the organization header: org-1 is answered after 400 ms and org-2
        // at once, so the newer request finishes first.
        server.onHandler("GET", projectsPath, [](const RecordedRequest &r) {
            if (r.header("X-Organization-ID") == "org-1")
                return Response::json(200, R"({"data":[{"id":"a","name":"Old org"}]})").withDelay(400);
            return Response::json(200, R"({"data":[{"id":"b","name":"New org"}]})");
        });
        // open rather than openLoaded, so the organization can change while the first request is
        // still running.
        auto *screen = host.open(new ProjectListScreen(QStringLiteral("org-1")));
        QVERIFY(screen);
        // Switching only after the org-1 request has reached the server makes the two requests
        // overlap.
        QVERIFY(server.waitForRequests(1));
        screen->setOrganizationId(QStringLiteral("org-2"));
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        QTest::qWait(600);   // the first answer has come and gone
        // Only the org-2 card may remain; this project has no status in its JSON and still shows
        // as Active.
        QCOMPARE(cardSummaries(host.window.get()), QStringList{QStringLiteral("N|New org|Active|#ff4caf50")});
        // Exactly two GETs: the switch made one new request and nothing else.
        QCOMPARE(server.count("GET", projectsPath), 2);
    }

    // --- overview ----------------------------------------------------------------------------

    void overviewInfo_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<bool>("green");
        // Columns: the status sent, the expected upper-case chip text, and whether the chip uses
        // the active colours.
        QTest::newRow("active") << "active" << "ACTIVE" << true;
        QTest::newRow("paused") << "paused" << "PAUSED" << false;
        QTest::newRow("archived") << "archived" << "ARCHIVED" << false;
    }
    void overviewInfo()
    {
        QFETCH(QString, status);
        QFETCH(QString, chip);
        QFETCH(bool, green);
        ProjectOverviewScreen *screen = openOverview(project(status));
        QVERIFY(screen);
        QCOMPARE(screen->appBar()->titleLabel()->text(), QStringLiteral("Website"));
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Created by Ada")));
        // Only the date part of the creation time is shown: "2025-01-02T03:04:05Z" becomes
        // "2025-01-02".
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("2025-01-02")));
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Recent Activity")));
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("No activity yet")));
        auto *pill = host.window->findChild<Pill *>(QStringLiteral("ProjectStatusChip"));
        QVERIFY(pill);
        QCOMPARE(pill->text(), chip);
        if (green) {
            QCOMPARE(pill->textColor(), QColor(0xFF10B981));
            // The fill alpha must round to 12 percent, so alphaF lies in [0.115, 0.125).
            QCOMPARE(qRound(pill->fillColor().alphaF() * 100), 12);
        } else {
            // Paused and archived chips use the theme's onSurfaceVariant text colour instead.
            QCOMPARE(pill->textColor(), ThemeData::current().onSurfaceVariant);
        }
    }

    void overviewActivity_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<int>("rows");
        // 25 entries give 20 rows, so the overview shows at most 20; a failure or an entry with a
        // non-string action shows no rows.
        QTest::newRow("25 entries show 20") << Response::json(200, activityJson(25)) << 20;
        QTest::newRow("3 entries") << Response::json(200, activityJson(3)) << 3;
        QTest::newRow("none") << Response::json(200, R"({"data":[]})") << 0;
        QTest::newRow("a failure shows none") << Response::json(500, R"({"error":"boom"})") << 0;
        QTest::newRow("a bad entry shows none") << Response::json(200, R"({"data":[{"action":1}]})") << 0;
    }
    void overviewActivity()
    {
        QFETCH(Response, answer);
        QFETCH(int, rows);
        // The route is replaced before the overview opens, because activity is requested when the
        // overview opens.
        server.on("GET", "/api/v1/projects/p1/activity/", answer);
        QVERIFY(openOverview());
        QList<QWidget *> shown;
        for (QWidget *w : host.window->findChildren<QWidget *>(QStringLiteral("ActivityRow")))
            if (w->isVisibleTo(host.window.get()))
                shown << w;
        QCOMPARE(int(shown.size()), rows);
        // The empty-state label appears exactly when there are no rows.
        QCOMPARE(bool(findByText<QLabel>(host.window.get(), QStringLiteral("No activity yet"))), rows == 0);
        if (rows) {
            // A row shows "<actor> <action>", then "<entity type> · <date>", with the actor's
            // first letter in the tile: "Member 1" gives "M".
            QVERIFY(findByText<QLabel>(shown.first(), QStringLiteral("Member 1 updated")));
            QVERIFY(findByText<QLabel>(shown.first(), QStringLiteral("issue \u00B7 2025-03-04")));
            QCOMPARE(shown.first()->findChild<TintedTile *>()->text(), QStringLiteral("M"));
        }
    }

    void activityWithoutActor()
    {
        // The first entry has no actor_name key; the second has an empty actor_name and no
        // created_at.
        server.on("GET", "/api/v1/projects/p1/activity/",
                  Response::json(200, R"({"data":[{"action":"archived","entity_type":"project","created_at":"2025-05-06"},
                                                  {"actor_name":"","action":"moved","entity_type":"issue"}]})"));
        QVERIFY(openOverview());
        const QList<QWidget *> rows = host.window->findChildren<QWidget *>(QStringLiteral("ActivityRow"));
        QCOMPARE(rows.size(), 2);
        // A missing actor is shown as "System", but the tile still gets "?" rather than "S".
        QVERIFY(findByText<QLabel>(rows.at(0), QStringLiteral("System archived")));
        QVERIFY(findByText<QLabel>(rows.at(0), QStringLiteral("project \u00B7 2025-05-06")));
        QCOMPARE(rows.at(0)->findChild<TintedTile *>()->text(), QStringLiteral("?"));
        // An empty name is a name: no "System", but still "?".
        QVERIFY(findByText<QLabel>(rows.at(1), QStringLiteral(" moved")));
        QCOMPARE(rows.at(1)->findChild<TintedTile *>()->text(), QStringLiteral("?"));
    }

    void editSendsTheFieldsAndDoesNotReloadTheList()
    {
        // Opened through the list so the test can later check that going back does not reload it.
        QVERIFY(openList());
        ProjectOverviewScreen *overview = openFirstCard();
        QVERIFY(overview);
        // The reply carries the new name and description; the screen shows "Renamed" even though
        // an empty name was sent, so the displayed values come from the reply.
        server.on("PATCH", "/api/v1/projects/p1/",
                  Response::json(200, R"({"data":{"id":"p1","name":"Renamed","description":"Fresh","status":"active",
                                                  "created_by_name":"Ada","created_at":"2025-01-02T03:04:05Z"}})"));
        QVERIFY(clickNamed(host.window.get(), QStringLiteral("Edit")));
        QDialog *dialog = dialogNamed(QStringLiteral("EditProjectDialog"));
        QVERIFY(dialog);
        QVERIFY(findByText<QLabel>(dialog, QStringLiteral("Edit Project")));
        auto *name = findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Name"));
        auto *description = findByAccessibleName<QPlainTextEdit>(dialog, QStringLiteral("Description"));
        QVERIFY(name && description);
        QCOMPARE(name->text(), QStringLiteral("Website"));
        QCOMPARE(description->toPlainText(), QStringLiteral("New site"));
        name->setText(QStringLiteral("   "));   // an empty name is sent; the server decides
        description->setPlainText(QStringLiteral("  Fresh \n"));
        // Both fields are trimmed before sending: "  Fresh \n" becomes "Fresh" and "   " becomes
        // "".
        QVERIFY(clickButton(dialog, QStringLiteral("Save")));
        QVERIFY(waitUntil([&] { return overview->project().name == QLatin1String("Renamed"); }));
        QCOMPARE(server.lastRequest().method, QByteArray("PATCH"));
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"name":"","description":"Fresh"})"));
        QCOMPARE(overview->appBar()->titleLabel()->text(), QStringLiteral("Renamed"));
        // The description label updates only after the reply arrives, so this is waited for.
        QVERIFY(waitUntil([&] { return findByText<QLabel>(host.window.get(), QStringLiteral("Fresh")) != nullptr; }));

        // Going back closes without a result: the list is not reloaded.
        QTest::mouseClick(overview->appBar()->backButton(), Qt::LeftButton);
        // A depth of 1 means only the list is left on the stack.
        QVERIFY(waitUntil([&] { return host.nav->depth() == 1; }));
        // The wait lets any reload happen before the count is checked; 1 means only the first load
        // took place.
        QTest::qWait(100);
        QCOMPARE(server.count("GET", projectsPath), 1);
    }

    void editFailureAndCancel()
    {
        ProjectOverviewScreen *screen = openOverview();
        QVERIFY(screen);
        server.on("PATCH", "/api/v1/projects/p1/", Response::json(400, R"({"error":"Name taken"})"));

        // Opens the edit dialog, or returns null when there is no Edit control to click.
        auto edit = [&] {
            return clickNamed(host.window.get(), QStringLiteral("Edit")) ? dialogNamed(QStringLiteral("EditProjectDialog"))
                                                                          : nullptr;
        };
        QDialog *dialog = edit();
        QVERIFY(dialog);
        QVERIFY(clickButton(dialog, QStringLiteral("Cancel")));
        QTest::qWait(100);
        // Cancel must send no PATCH at all.
        QCOMPARE(server.count("PATCH", "/api/v1/projects/p1/"), 0);

        dialog = edit();
        QVERIFY(dialog);
        findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Name"))->setText(QStringLiteral("Other"));
        QVERIFY(clickButton(dialog, QStringLiteral("Save")));
        QVERIFY(waitUntil([&] { return !snackText(screen).isEmpty(); }));
        // A failed save shows "Error: Exception: " followed by the server's error, keeps the old
        // name and stays on the page.
        QCOMPARE(snackText(screen), QStringLiteral("Error: Exception: Name taken"));
        QCOMPARE(screen->project().name, QStringLiteral("Website"));
        QCOMPARE(host.nav->currentPage(), screen);
    }

    void archiveClosesWithTrueAndTheListShowsTheBadge()
    {
        QVERIFY(openList());
        ProjectOverviewScreen *overview = openFirstCard();
        QVERIFY(overview);
        // value(0) returns null on an empty list, so a missing action fails here; the next lines
        // require it to be the only one.
        QAction *archive = overview->menu()->actions().value(0);
        QVERIFY(archive);
        QCOMPARE(archive->text(), QStringLiteral("Archive Project"));
        QCOMPARE(overview->menu()->actions().size(), 1);

        // Cancelled: nothing is sent.
        archive->trigger();
        QDialog *confirm = dialogNamed(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(confirm);
        QVERIFY(findByText<QLabel>(confirm, QStringLiteral("This will archive the project. Continue?")));
        QVERIFY(clickButton(confirm, QStringLiteral("Cancel")));
        QTest::qWait(100);
        QCOMPARE(server.count("PATCH", "/api/v1/projects/p1/"), 0);
        // After Cancel the overview stays on top.
        QCOMPARE(host.nav->currentPage(), overview);

        // Confirmed: archived, the page closes with true and the list reloads.
        server.on("PATCH", "/api/v1/projects/p1/", Response::json(200, R"({"data":{"id":"p1","name":"Website","status":"archived"}})"));
        // The new list answer is set before confirming, so the reload after the pop returns the
        // archived project.
        server.on("GET", projectsPath, Response::json(200, R"({"data":[{"id":"p1","name":"Website","status":"archived"}]})"));
        archive->trigger();
        confirm = dialogNamed(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(confirm);
        QVERIFY(clickButton(confirm, QStringLiteral("Archive")));
        // Unlike going back, archiving pops the page and the list loads a second time.
        QVERIFY(waitUntil([&] { return host.nav->depth() == 1 && server.count("GET", projectsPath) == 2; }));
        // The archive PATCH sends only the status field.
        QCOMPARE(server.requests(QByteArray("PATCH"), QStringLiteral("/api/v1/projects/p1/")).constFirst().body,
                 QByteArray(R"({"status":"archived"})"));
        // The list repaints only after the reload finishes, so the card count is waited for.
        QVERIFY(waitUntil([&] { return cardSummaries(host.window.get()).size() == 1; }));
        QCOMPARE(cardSummaries(host.window.get()), QStringList{QStringLiteral("W|Website|Archived|#ff9e9e9e")});
    }

    void archiveFailureStays()
    {
        ProjectOverviewScreen *screen = openOverview();
        QVERIFY(screen);
        // The message comes under "detail" instead of "error" and still reaches the snack as "Not
        // allowed".
        server.on("PATCH", "/api/v1/projects/p1/", Response::json(403, R"({"detail":"Not allowed"})"));
        screen->menu()->actions().value(0)->trigger();
        QDialog *confirm = dialogNamed(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(confirm);
        QVERIFY(clickButton(confirm, QStringLiteral("Archive")));
        QVERIFY(waitUntil([&] { return !snackText(screen).isEmpty(); }));
        QCOMPARE(snackText(screen), QStringLiteral("Error: Exception: Not allowed"));
        QCOMPARE(host.nav->currentPage(), screen);
    }

    // --- creation ----------------------------------------------------------------------------

    void createValidatesTheName()
    {
        // open rather than openLoaded, because the creation page does not load anything.
        auto *page = host.open(new CreateProjectScreen(QStringLiteral("org-1")));
        QVERIFY(page);
        // The name field takes focus when the page opens.
        QVERIFY(waitUntil([&] { return page->nameField()->hasFocus(); }));
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Description")));
        QCOMPARE(page->nameField()->placeholderText(), QStringLiteral("Project name"));
        QCOMPARE(page->descriptionField()->placeholderText(), QStringLiteral("Describe your project\u2026"));
        page->nameField()->setText(QStringLiteral("   "));
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        // A name of only spaces is rejected before any request is made.
        QCOMPARE(snackText(page), QStringLiteral("Project name is required"));
        // The wait gives any stray POST time to arrive before the count is checked.
        QTest::qWait(50);
        QCOMPARE(server.count("POST", projectsPath), 0);
        // Validation stops before the page becomes busy.
        QVERIFY(!page->isCreating());
    }

    void createSendsTrimmedFieldsAndReloadsTheList()
    {
        ProjectListScreen *list = openList();
        QVERIFY(list);
        QTest::mouseClick(findByAccessibleName<AdaptiveActionButton>(host.window.get(), QStringLiteral("New Project")),
                          Qt::LeftButton);
        QVERIFY(waitUntil([&] { return qobject_cast<CreateProjectScreen *>(host.nav->currentPage()); }));
        auto *page = qobject_cast<CreateProjectScreen *>(host.nav->currentPage());
        // The 200 ms delay keeps the request running long enough to check the busy state right
        // after the click.
        server.on("POST", projectsPath, Response::json(201, R"({"data":{"id":"p9","name":"Launch"}})").withDelay(200));
        page->nameField()->setText(QStringLiteral("  Launch "));
        page->descriptionField()->setPlainText(QStringLiteral("\n Go live  "));
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        // Busy while the request runs.
        QVERIFY(page->isCreating());
        QVERIFY(page->createButton()->isLoading());
        QVERIFY(!page->nameField()->isEnabled());
        QVERIFY(!page->descriptionField()->isEnabled());
        // After the 201 the page pops back to the list and the list loads a second time.
        QVERIFY(waitUntil([&] { return host.nav->depth() == 1 && server.count("GET", projectsPath) == 2; }));
        const RecordedRequest post = server.requests(QByteArray("POST"), projectsPath).constFirst();
        // Both fields are trimmed: "  Launch " becomes "Launch" and "\n Go live  " becomes "Go
        // live".
        QCOMPARE(post.body, QByteArray(R"({"name":"Launch","description":"Go live"})"));
        // The organization passed to the page's constructor is sent as the X-Organization-ID
        // header.
        QCOMPARE(post.header("X-Organization-ID"), QByteArray("org-1"));
    }

    void createFailureKeepsTheFields()
    {
        auto *page = host.open(new CreateProjectScreen(QStringLiteral("org-1")));
        QVERIFY(page);
        server.on("POST", projectsPath, Response::json(400, R"({"error":"Name already used"})"));
        page->nameField()->setText(QStringLiteral("Launch"));
        page->descriptionField()->setPlainText(QStringLiteral("Text"));
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !page->isCreating(); }));
        // Creation errors begin with "Failed: ", unlike the "Error: " used on the overview.
        QCOMPARE(snackText(page), QStringLiteral("Failed: Exception: Name already used"));
        QCOMPARE(page->nameField()->text(), QStringLiteral("Launch"));
        QCOMPARE(page->descriptionField()->toPlainText(), QStringLiteral("Text"));
        // After a failure the fields are enabled again, the button stops loading and the page
        // stays open with its input.
        QVERIFY(page->nameField()->isEnabled());
        QVERIFY(!page->createButton()->isLoading());
        QCOMPARE(host.nav->currentPage(), page);
    }
};

VELMORA_TEST_MAIN(TestProjects)
#include "tst_projects.moc"
