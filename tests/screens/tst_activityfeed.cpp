// The activity feed: timestamps, action icons and colours, and the screen's states against a real
// loopback server.
#include <QLabel>
#include <QTextDocument>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "core/AppSettings.h"
#include "screens/notifications/ActivityFeedScreen.h"
#include "widgets/TintedTile.h"

using namespace section_test;

namespace {
// Exact target the org-1 screen requests, trailing slash included; routes, request counts and the
// target check in listsEntriesInServerOrder all match against it.
const QString feedPath = QStringLiteral("/api/v1/organizations/org-1/activity/");

// Only visible labels named ActivityTitle are returned, in layout order, so the list follows the
// rows the screen shows.
QStringList rowTitles(QWidget *root)
{
    return labelTexts(root, QStringLiteral("ActivityTitle"));
}

// Titles are rich text. Parsing them into a document drops the markup and decodes entities, so an
// actor name with markup characters compares as the literal text the server sent.
QString plain(const QString &rich)
{
    QTextDocument doc;
    doc.setHtml(rich);
    return doc.toPlainText();
}
} // namespace

// Every case starts from no routes, no recorded requests, a stored token and default settings
// (init), and ends with the window and any dialogs deleted (cleanup).
class TestActivityFeed : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // Owns the window that holds the screen under test. Reset by close() after each case, so no
    // screen outlives its test.
    Host host;

    // Returns nullptr when the window is never exposed or loading never ends, so each caller wraps
    // it in QVERIFY.
    ActivityFeedScreen *openFeed()
    {
        return host.openLoaded(new ActivityFeedScreen(QStringLiteral("org-1")));
    }

private Q_SLOTS:
    // The server listens once for the whole run; init only clears its routes and requests between
    // cases.
    void initTestCase() { QVERIFY(server.listen()); }

    void init()
    {
        QVERIFY(useFreshServer(server));
        // Avatar visibility is a stored setting that avatarsFollowTheSetting changes, so each case
        // resets it to the default.
        AppSettings::instance().resetToDefaults();
    }

    void cleanup() { host.close(); }

    // Boundaries traced against the fixed now. Under 60 seconds, or any future time, reads "Just
    // now". Minutes, hours and days are floored, so 90 minutes gives "1h ago". From 7 days on, the
    // date shows as d/M/yyyy HH:mm in UTC. Text that does not parse is cut at its first T.
    void formatTimestamp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Now is 2024-11-20T12:00:00Z.
        QTest::newRow("30 seconds ago") << "2024-11-20T11:59:30Z" << "Just now";
        QTest::newRow("59 seconds ago") << "2024-11-20T11:59:01Z" << "Just now";
        QTest::newRow("in the future") << "2024-11-21T12:00:00Z" << "Just now";
        QTest::newRow("one minute") << "2024-11-20T11:59:00Z" << "1m ago";
        QTest::newRow("59 minutes") << "2024-11-20T11:01:00Z" << "59m ago";
        QTest::newRow("90 minutes") << "2024-11-20T10:30:00Z" << "1h ago";
        QTest::newRow("23 hours 59") << "2024-11-19T12:01:00Z" << "23h ago";
        QTest::newRow("3 days") << "2024-11-17T12:00:00Z" << "3d ago";
        QTest::newRow("6 days 23 hours") << "2024-11-13T13:00:00Z" << "6d ago";
        QTest::newRow("7 days: the date") << "2024-11-13T12:00:00Z" << "13/11/2024 12:00";
        QTest::newRow("10 days, unpadded day and month") << "2024-11-03T09:05:00Z" << "3/11/2024 09:05";
        QTest::newRow("fractional seconds") << "2024-03-04T05:06:07.123456Z" << "4/3/2024 05:06";
        // 01:30 at +02:00 is 23:30 UTC on the day before, so the date moves back to 3/3.
        QTest::newRow("an offset reads in UTC") << "2024-03-04T01:30:00+02:00" << "3/3/2024 23:30";
        // 13:30 at +02:00 is 11:30 UTC, 30 minutes before now, so it reads "30m ago".
        QTest::newRow("relative with an offset") << "2024-11-20T13:30:00+02:00" << "30m ago";
        QTest::newRow("not a date: up to the first T") << "yesterdayTnoon" << "yesterday";
        QTest::newRow("not a date, no T") << "soon" << "soon";
        QTest::newRow("empty") << "" << "";
    }
    void formatTimestamp()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // A fixed now keeps every row independent of the clock the test runs on.
        const QDateTime now(QDate(2024, 11, 20), QTime(12, 0), Qt::UTC);
        QCOMPARE(ActivityFeedScreen::_formatTimestamp(text, now), expected);
    }

    void localTimeKeepsItsFields()
    {
        // Without a zone the value is local time, shown as written.
        const QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::LocalTime).toUTC();
        // Without a zone, the value is taken as local time and printed unshifted. It lies more
        // than 7 days before now, so it takes the date form.
        QCOMPARE(ActivityFeedScreen::_formatTimestamp(QStringLiteral("2024-02-05T07:08:09"), now),
                 QStringLiteral("5/2/2024 07:08"));
        // This uses the one-argument overload against the real clock. 305 seconds floors to 5
        // minutes, and the extra 5 seconds keeps the result from dropping to "4m ago".
        const QString fiveMinutesAgo = QDateTime::currentDateTime().addSecs(-5 * 60 - 5).toString(Qt::ISODate);
        QCOMPARE(ActivityFeedScreen::_formatTimestamp(fiveMinutesAgo), QStringLiteral("5m ago"));
    }

    // These rows pin down the matching. A name containing "create" wins over "update", which wins
    // over "delete". Matching is case-sensitive. Anything unmatched, the empty string included,
    // gets "history" in grey.
    void actionStyle_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QRgb>("color");
        QTest::newRow("created") << "created" << "add_circle_outline" << QRgb(0xFF4CAF50);
        QTest::newRow("comment_created: create first") << "comment_created" << "add_circle_outline" << QRgb(0xFF4CAF50);
        QTest::newRow("updated") << "updated" << "edit" << QRgb(0xFF2196F3);
        QTest::newRow("deleted") << "deleted" << "delete" << QRgb(0xFFF44336);
        QTest::newRow("update before delete") << "update_deleted" << "edit" << QRgb(0xFF2196F3);
        QTest::newRow("reassigned") << "reassigned" << "person_add" << QRgb(0xFF9C27B0);
        QTest::newRow("moved_to_done") << "moved_to_done" << "swap_horiz" << QRgb(0xFF9E9E9E);
        QTest::newRow("commented") << "commented" << "comment" << QRgb(0xFF9E9E9E);
        QTest::newRow("case-sensitive") << "Created" << "history" << QRgb(0xFF9E9E9E);
        QTest::newRow("anything else") << "archived" << "history" << QRgb(0xFF9E9E9E);
        QTest::newRow("empty") << "" << "history" << QRgb(0xFF9E9E9E);
    }
    void actionStyle()
    {
        QFETCH(QString, action);
        QFETCH(QString, icon);
        QFETCH(QRgb, color);
        QCOMPARE(ActivityFeedScreen::_actionIcon(action), icon);
        // The expected colours carry full alpha, so the comparison also checks that the screen's
        // colours are opaque.
        QCOMPARE(ActivityFeedScreen::_actionColor(action), QColor::fromRgba(color));
    }

    void listsEntriesInServerOrder()
    {
        // Three hours and ten seconds ago floors to "3h ago". The ten seconds keeps it there if
        // the test runs slowly.
        const QString recent = QDateTime::currentDateTimeUtc().addSecs(-3 * 3600 - 10).toString(Qt::ISODate);
        server.on("GET", feedPath,
                  Response::json(200, QStringLiteral(R"({"data":[
                      {"actor_name":"Ada","action":"reassigned","entity_type":"issue","created_at":"%1"},
                      {"action":"created","entity_type":"project","created_at":"2024-03-11T09:05:00Z"},
                      {"actor_name":"Bo <b>","action":"moved_to_done","entity_type":"issue","created_at":"bad"}]})")
                                          .arg(recent)
                                          .toUtf8()));
        ActivityFeedScreen *screen = openFeed();
        QVERIFY(screen);
        // Both the request path and the organization header must name org-1.
        QCOMPARE(server.lastRequest().target, QByteArray("/api/v1/organizations/org-1/activity/"));
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("org-1"));
        QStringList titles;
        for (const QString &t : rowTitles(host.window.get()))
            titles << plain(t);
        // A missing actor_name shows as "System". Rows keep the server's order, and the third
        // stays untouched by time formatting since "bad" has no T.
        QCOMPARE(titles, (QStringList{"Ada reassigned issue", "System created project", "Bo <b> moved_to_done issue"}));
        QCOMPARE(labelTexts(host.window.get(), QStringLiteral("ActivityTime")),
                 (QStringList{"3h ago", "11/3/2024 09:05", "bad"}));
        QStringList avatars;
        // Avatar tiles come in row order; QColor::name() gives lower-case #rrggbb without alpha.
        for (TintedTile *t : host.window->findChildren<TintedTile *>(QStringLiteral("ActivityAvatar")))
            avatars << t->iconName() + QLatin1Char('/') + t->color().name();
        QCOMPARE(avatars, (QStringList{"person_add/#9c27b0", "add_circle_outline/#4caf50", "swap_horiz/#9e9e9e"}));
    }

    void avatarsFollowTheSetting()
    {
        server.on("GET", feedPath, Response::json(200, R"({"data":[{"action":"created"}]})"));
        QVERIFY(openFeed());
        auto visibleAvatars = [&] {
            int n = 0;
            for (TintedTile *t : host.window->findChildren<TintedTile *>(QStringLiteral("ActivityAvatar")))
                n += t->isVisibleTo(host.window.get());
            return n;
        };
        QCOMPARE(visibleAvatars(), 1);
        // Turning avatars off hides the tiles but keeps the row, which the title count below
        // confirms. Visibility is polled rather than checked once.
        QVERIFY(runTask(AppSettings::instance().setShowAvatars(false)).ok());
        QVERIFY(waitUntil([&] { return visibleAvatars() == 0; }));
        QCOMPARE(rowTitles(host.window.get()).size(), 1);
        QVERIFY(runTask(AppSettings::instance().setShowAvatars(true)).ok());
        QVERIFY(waitUntil([&] { return visibleAvatars() == 1; }));
    }

    void emptyFeed()
    {
        server.on("GET", feedPath, Response::json(200, R"({"data":[]})"));
        QVERIFY(openFeed());
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("No activity yet")));
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Activity will appear here as your team works")));
    }

    void failureThenRetryAndRefresh()
    {
        // A data object instead of a list puts the screen in its error state.
        server.on("GET", feedPath, Response::json(200, R"({"data":{"results":[]}})"));   // not a list
        ActivityFeedScreen *screen = openFeed();
        QVERIFY(screen);
        QVERIFY(screen->error().has_value());
        QVERIFY(findByText<QLabel>(host.window.get(), QStringLiteral("Failed to load activity")));

        server.on("GET", feedPath, Response::json(200, R"({"data":[{"actor_name":"Ada","action":"updated"}]})"));
        QVERIFY(clickButton(host.window.get(), QStringLiteral("Retry")));
        QVERIFY(waitUntil([&] { return !screen->isLoading() && !screen->error(); }));
        QCOMPARE(rowTitles(host.window.get()).size(), 1);

        QVERIFY(clickNamed(host.window.get(), QStringLiteral("Refresh")));
        // Three requests in all: the failed load, Retry, and Refresh.
        QVERIFY(waitUntil([&] { return server.count("GET", feedPath) == 3 && !screen->isLoading(); }));
    }

    void organizationChange()
    {
        server.on("GET", feedPath, Response::json(200, R"({"data":[]})"));
        server.on("GET", "/api/v1/organizations/org-2/activity/",
                  Response::json(200, R"({"data":[{"actor_name":"Cy","action":"deleted","entity_type":"label"}]})"));
        ActivityFeedScreen *screen = openFeed();
        QVERIFY(screen);
        // Switching to org-2 loads its feed and sends its id in the header.
        screen->setOrganizationId(QStringLiteral("org-2"));
        QVERIFY(waitUntil([&] { return !screen->isLoading() && rowTitles(host.window.get()).size() == 1; }));
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("org-2"));
        // Setting the id it already has must not reload. After 100 ms, only the two loads are
        // recorded.
        screen->setOrganizationId(QStringLiteral("org-2"));
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 2);
    }
};

VELMORA_TEST_MAIN(TestActivityFeed)
#include "tst_activityfeed.moc"
