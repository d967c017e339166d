// The notification center against a loopback server: paging, filters, selection and bulk actions,
// single and global mark-read, and the count it reports to the shell.
#include <QCheckBox>
#include <QLabel>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "core/AppSettings.h"
#include "screens/notifications/NotificationCenterScreen.h"
#include "screens/notifications/NotificationTile.h"
#include "widgets/FilterChip.h"
#include "widgets/IconButton.h"

using namespace section_test;

namespace {
const QString listPath = QStringLiteral("/api/v1/notifications/");
const QString countPath = QStringLiteral("/api/v1/notifications/unread-count/");

// `count` notifications n<first>.. as one page; odd ones are read.
QByteArray page(int count, int first = 1)
{
    // Item i gets id "n<i>", type "mention" when i is a multiple of 3 and "issue_assigned"
    // otherwise, and is read when i is odd; page(4) thus gives n1 read, n2 unread, n3 read
    // mention, n4 unread, which the mark-read and selection tests rely on.
    Json list = Json::array();
    for (int i = first; i < first + count; ++i)
        list.push_back({{"id", "n" + std::to_string(i)},
                        {"notification_type", i % 3 == 0 ? "mention" : "issue_assigned"},
                        {"title", "Title " + std::to_string(i)},
                        {"message", "Message " + std::to_string(i)},
                        {"read", i % 2 == 1},
                        {"data", Json::object()},
                        {"created_at", "2025-03-05T10:00:00Z"}});
    // The list sits under a top-level "data" key, the same envelope the hand-written bodies in
    // statesAndTiles use.
    return dumpJson(Json{{"data", list}});
}

// Raw query strings of every recorded list GET in arrival order, so a test can compare the exact
// paging and filter sequence the screen sent.
QStringList queries(TestHttpServer &server)
{
    QStringList out;
    for (const RecordedRequest &r : server.requests("GET", listPath))
        out << r.rawQuery;
    return out;
}

// Yields null both when the button is absent and when it is hidden, so "!loadMore(center)" asserts
// that it is gone from view.
QAbstractButton *loadMore(QWidget *root)
{
    auto *b = findByText<QAbstractButton>(root, QStringLiteral("Load more"));
    return b && b->isVisible() ? b : nullptr;
}
} // namespace

class TestNotificationCenter : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    Host host;
    // Every unread count the screen passes to its shell callback, in order; cleared on each
    // openCenter so tests compare the whole list.
    QList<qint64> counts;

    // The first page is already loaded when this returns, since tests read notifications() and
    // hasMore() right after it without waiting.
    NotificationCenterScreen *openCenter()
    {
        counts.clear();
        return host.openLoaded(new NotificationCenterScreen(QStringLiteral("org-1"), [this](qint64 c) { counts << c; }));
    }

private Q_SLOTS:
    // The server listens once for the whole run; init swaps in fresh state before each test.
    void initTestCase() { QVERIFY(server.listen()); }

    void init()
    {
        // Fresh server state and default settings, so avatars and other appearance values start
        // from their defaults in every test.
        QVERIFY(useFreshServer(server));
        AppSettings::instance().resetToDefaults();
    }

    void cleanup() { host.close(); }

    // Each known type has its own icon; any other string, including "Mention" with a capital M,
    // falls back to "notifications", so the match is case-sensitive.
    void notificationIcons_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("icon");
        QTest::newRow("assigned") << "issue_assigned" << "assignment_ind";
        QTest::newRow("updated") << "issue_updated" << "edit_note";
        QTest::newRow("commented") << "issue_commented" << "comment";
        QTest::newRow("mention") << "mention" << "alternate_email";
        QTest::newRow("project") << "project_created" << "create_new_folder";
        QTest::newRow("invited") << "member_invited" << "person_add";
        QTest::newRow("other") << "payment_due" << "notifications";
        QTest::newRow("case matters") << "Mention" << "notifications";
    }
    void notificationIcons()
    {
        QFETCH(QString, type);
        QFETCH(QString, icon);
        QCOMPARE(NotificationCenterScreen::_notificationIcon(type), icon);
    }

    // Without a "T" the whole text is kept, and an empty string stays empty.
    void dateIsTheTextBeforeTheFirstT()
    {
        QCOMPARE(NotificationTile::dateText(QStringLiteral("2025-03-05T10:00:00Z")), QStringLiteral("2025-03-05"));
        QCOMPARE(NotificationTile::dateText(QStringLiteral("yesterday")), QStringLiteral("yesterday"));
        QCOMPARE(NotificationTile::dateText(QString()), QString());
    }

    // 25 → "Load more"; the next page of 10 removes it; a first page of 24 never shows it.
    void pagingShowsLoadMoreForFullPages()
    {
        // The two queued responses are consumed in order: the first answers the initial load and
        // the second the "Load more" click.
        server.enqueue("GET", listPath, Response::json(200, page(25)));
        server.enqueue("GET", listPath, Response::json(200, page(10, 26)));
        auto *center = openCenter();
        QVERIFY(center);
        QCOMPARE(center->notifications().size(), 25);
        // 25 equals the page_size sent in the query, so a full page means there may be more.
        QVERIFY(center->hasMore());
        QAbstractButton *more = loadMore(center);
        QVERIFY(more);
        QTest::mouseClick(more, Qt::LeftButton);
        // QTRY because the second page arrives asynchronously; 25 + 10 = 35 items, appended after
        // the first page.
        QTRY_COMPARE(center->notifications().size(), 35);
        QCOMPARE(center->page(), 2);
        // Ten is fewer than 25, so the button hides once that page lands.
        QTRY_VERIFY(!loadMore(center));
        QVERIFY(!center->hasMore());
        QCOMPARE(queries(server), QStringList({"page=1&page_size=25", "page=2&page_size=25"}));
        // Tiles are kept for both pages, not only for the latest one.
        QCOMPARE(center->findChildren<NotificationTile *>().size(), 35);
        host.close();

        server.clearRequests();
        // 24 is one short of page_size, so hasMore is false from the first load.
        server.enqueue("GET", listPath, Response::json(200, page(24)));
        center = openCenter();
        QVERIFY(center);
        QVERIFY(!center->hasMore());
        QVERIFY(!loadMore(center));
    }

    // A failing "Load more" is silent and leaves the button for another try.
    void loadMoreFailureIsSilent()
    {
        server.enqueue("GET", listPath, Response::json(200, page(25)));
        // Only the second request fails, so the first page still loads normally.
        server.enqueue("GET", listPath, Response::json(500, R"({"error":"boom"})"));
        auto *center = openCenter();
        QVERIFY(center);
        QTest::mouseClick(loadMore(center), Qt::LeftButton);
        QTRY_COMPARE(server.count("GET", listPath), 2);
        // QTRY because the button may stay hidden while the request is in flight.
        QTRY_VERIFY(loadMore(center));
        // The page counter and the list stay as they were before the failed request.
        QCOMPARE(center->page(), 1);
        QCOMPARE(center->notifications().size(), 25);
        QCOMPARE(snackText(center), QString());
    }

    void filterChipsReloadFromTheFirstPage()
    {
        // One registration answers every list GET here, so the paging request and each chip reload
        // all get 25 items.
        server.on("GET", listPath, Response::json(200, page(25)));
        auto *center = openCenter();
        QVERIFY(center);
        QTest::mouseClick(loadMore(center), Qt::LeftButton);
        QTRY_COMPARE(center->page(), 2);
        auto *unread = findByText<FilterChip>(center, QStringLiteral("Unread"));
        QVERIFY(unread && !unread->isChecked());
        QVERIFY(findByText<FilterChip>(center, QStringLiteral("All"))->isChecked());
        // Choosing a chip drops the loaded pages and starts again at page 1 with the new read
        // filter.
        QTest::mouseClick(unread, Qt::LeftButton);
        QTRY_VERIFY(!center->isLoading());
        QCOMPARE(center->readFilter(), std::optional<bool>(false));
        QCOMPARE(center->page(), 1);
        QVERIFY(unread->isChecked());
        QTest::mouseClick(findByText<FilterChip>(center, QStringLiteral("Read")), Qt::LeftButton);
        QTRY_VERIFY(!center->isLoading());
        QTest::mouseClick(findByText<FilterChip>(center, QStringLiteral("All")), Qt::LeftButton);
        QTRY_VERIFY(!center->isLoading());
        // A filter puts "read=" before the paging parameters; "All" sends no read parameter at
        // all.
        QCOMPARE(queries(server), QStringList({"page=1&page_size=25", "page=2&page_size=25",
                                               "read=false&page=1&page_size=25", "read=true&page=1&page_size=25",
                                               "page=1&page_size=25"}));
    }

    void statesAndTiles()
    {
        // The first load fails to show the error state; the retry gets an empty list for the empty
        // state.
        server.enqueue("GET", listPath, Response::json(500, R"({"error":"down"})"));
        server.enqueue("GET", listPath, Response::json(200, R"({"data":[]})"));
        auto *center = openCenter();
        QVERIFY(center);
        QVERIFY(findByText<QLabel>(center, QStringLiteral("Failed to load notifications")));
        QVERIFY(clickButton(center, QStringLiteral("Retry")));
        QTRY_VERIFY(findByText<QLabel>(center, QStringLiteral("No notifications")));
        QVERIFY(findByText<QLabel>(center, QStringLiteral("You're all caught up!")));
        // With nothing listed, the multi-select entry point is hidden.
        QVERIFY(!findByAccessibleName<IconButton>(center, QStringLiteral("Select multiple"))->isVisible());
        host.close();

        // "a" is unread with an ISO date; "b" is read, has a type with no own icon, and has a date
        // with no "T", which is shown unchanged.
        server.enqueue("GET", listPath, Response::json(200, R"({"data":[
            {"id":"a","notification_type":"mention","title":"Unread one","message":"m","read":false,"created_at":"2025-03-05T10:00:00Z"},
            {"id":"b","notification_type":"weird","title":"Read one","message":"m","read":true,"created_at":"yesterday"}]})"));
        center = openCenter();
        QVERIFY(center);
        NotificationTile *unread = center->tile(QStringLiteral("a"));
        NotificationTile *read = center->tile(QStringLiteral("b"));
        QVERIFY(unread && read);
        QVERIFY(unread->markReadButton() && unread->markReadButton()->isVisible());
        QCOMPARE(unread->markReadButton()->accessibleName(), QStringLiteral("Mark as read"));
        // A read tile has no mark-read button at all, not merely a hidden one.
        QVERIFY(!read->markReadButton());
        QCOMPARE(labelTexts(read, QStringLiteral("NotificationDate")), QStringList({"yesterday"}));
        QCOMPARE(labelTexts(unread, QStringLiteral("NotificationDate")), QStringList({"2025-03-05"}));
        QVERIFY(unread->accessibleDescription().startsWith(QStringLiteral("Unread")));
        // Unread titles are drawn DemiBold and read ones Normal.
        QCOMPARE(unread->findChild<QLabel *>(QStringLiteral("NotificationTitle"))->font().weight(), QFont::DemiBold);
        QCOMPARE(read->findChild<QLabel *>(QStringLiteral("NotificationTitle"))->font().weight(), QFont::Normal);
        QVERIFY(unread->findChild<QWidget *>(QStringLiteral("NotificationAvatar"))->isVisible());

        // Avatars off: no leading avatar outside selection mode.
        AppSettings::instance().resetToDefaults();
        runTask(AppSettings::instance().setShowAvatars(false));
        // The tile is looked up again on each try, and the avatar widget must be absent, not only
        // invisible.
        QTRY_VERIFY(center->tile(QStringLiteral("a")) && !center->tile(QStringLiteral("a"))->findChild<QWidget *>(QStringLiteral("NotificationAvatar")));
    }

    void markOneAndAllRead()
    {
        // In page(4) n2 is unread, so its tile has the "Mark as read" button.
        server.on("GET", listPath, Response::json(200, page(4)));
        server.on("POST", QStringLiteral("/api/v1/notifications/n2/read/"), Response::json(200, R"({"data":{}})"));
        server.on("GET", countPath, Response::json(200, R"({"data":{"count":7}})"));
        auto *center = openCenter();
        QVERIFY(center);
        QVERIFY(clickNamed(center->tile(QStringLiteral("n2")), QStringLiteral("Mark as read")));
        // After marking one item read, the screen asks the count endpoint and reports its value,
        // 7.
        QTRY_COMPARE(counts, QList<qint64>({7}));
        // The single mark-read POST carries an empty JSON object as its body.
        QCOMPARE(server.requests("POST", QStringLiteral("/api/v1/notifications/n2/read/")).at(0).body, QByteArray("{}"));
        // The list is reloaded once after the single mark-read.
        QTRY_COMPARE(server.count("GET", listPath), 2);

        server.on("POST", QStringLiteral("/api/v1/notifications/read-all/"), Response::json(200, R"({"data":{"updated":2}})"));
        QVERIFY(clickButton(center, QStringLiteral("Mark all read")));
        // "Mark all read" reports 0, appended after the earlier 7.
        QTRY_COMPARE(counts, QList<qint64>({7, 0}));
        QTRY_COMPARE(server.count("GET", listPath), 3);
        QCOMPARE(server.count("POST", QStringLiteral("/api/v1/notifications/read-all/")), 1);
        QCOMPARE(server.count("GET", countPath), 1);   // "Mark all read" reports 0 without asking

        // This later registration answers the next read-all POST, so the third click fails.
        server.on("POST", QStringLiteral("/api/v1/notifications/read-all/"), Response::json(403, R"({"error":"nope"})"));
        QVERIFY(clickButton(center, QStringLiteral("Mark all read")));
        // The snackbar shows "Error: Exception: " followed by the server's error text.
        QTRY_COMPARE(snackText(center), QStringLiteral("Error: Exception: nope"));
        // A failed read-all reports no count.
        QCOMPARE(counts.size(), 2);
    }

    void selectionModeAndBar()
    {
        server.on("GET", listPath, Response::json(200, page(4)));
        auto *center = openCenter();
        QVERIFY(center);
        // n3 is read in page(4), which shows that selection works on read items too.
        NotificationTile *tile = center->tile(QStringLiteral("n3"));
        // Outside selection mode a click does nothing.
        QTest::mouseClick(tile, Qt::LeftButton);
        QVERIFY(!center->selectionMode());
        // A long press enters it with that one selected.
        QTest::mousePress(tile, Qt::LeftButton);
        // Holding 150 ms past kLongPressMs makes sure the long-press threshold is crossed.
        QTest::qWait(NotificationTile::kLongPressMs + 150);
        QTest::mouseRelease(tile, Qt::LeftButton);
        QVERIFY(center->selectionMode());
        QCOMPARE(center->selectedIds(), QStringList({"n3"}));
        QCOMPARE(labelTexts(center, QStringLiteral("SelectedCount")), QStringList({"1 selected"}));
        QVERIFY(tile->checkBox()->isVisible() && tile->checkBox()->isChecked());
        // The global "Mark all read" button is hidden while selecting.
        QVERIFY(!findByText<QAbstractButton>(center, QStringLiteral("Mark all read"))->isVisible());
        // In selection mode clicks and checkboxes toggle; a long press does nothing more.
        QTest::mouseClick(center->tile(QStringLiteral("n1")), Qt::LeftButton);
        center->tile(QStringLiteral("n4"))->checkBox()->click();
        center->longPress(QStringLiteral("n2"));
        // The selection keeps the order of selecting, and the long press on n2 while already
        // selecting adds nothing.
        QCOMPARE(center->selectedIds(), QStringList({"n3", "n1", "n4"}));
        // Clicking a selected tile again deselects it, leaving n1 and n4.
        QTest::mouseClick(tile, Qt::LeftButton);
        QCOMPARE(center->selectedIds(), QStringList({"n1", "n4"}));
        QCOMPARE(labelTexts(center, QStringLiteral("SelectedCount")), QStringList({"2 selected"}));
        // The header toggle leaves selection mode and empties the selection.
        QVERIFY(clickNamed(center, QStringLiteral("Cancel selection")));
        QVERIFY(!center->selectionMode());
        QVERIFY(center->selectedIds().isEmpty());
        QVERIFY(!center->findChild<QWidget *>(QStringLiteral("SelectionBar"))->isVisible());
        QVERIFY(findByAccessibleName<IconButton>(center, QStringLiteral("Select multiple")));
    }

    // Three selected, the second delete fails: the third is still deleted, then reload and count.
    void bulkDeleteGoesOnPastFailures()
    {
        server.on("GET", listPath, Response::json(200, page(4)));
        server.on("GET", countPath, Response::json(200, R"({"data":{"count":1}})"));
        server.on("DELETE", QStringLiteral("/api/v1/notifications/n1/"), Response::empty(204));
        server.on("DELETE", QStringLiteral("/api/v1/notifications/n2/"), Response::json(404, R"({"error":"gone"})"));
        server.on("DELETE", QStringLiteral("/api/v1/notifications/n3/"), Response::empty(204));
        auto *center = openCenter();
        QVERIFY(center);
        // Entering selection mode first makes each tapTile add its id to the selection.
        center->toggleSelectionMode();
        for (const char *id : {"n1", "n2", "n3"})
            center->tapTile(QString::fromLatin1(id));

        // Cancelling the question keeps everything.
        QVERIFY(clickButton(center, QStringLiteral("Delete")));
        QDialog *ask = dialogNamed(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(ask);
        // The question carries the number of selected items.
        QVERIFY(findByText<QLabel>(ask, QStringLiteral("Delete 3 notification(s)?")));
        QVERIFY(findByText<QLabel>(ask, QStringLiteral("Delete Notifications")));
        QVERIFY(clickButton(ask, QStringLiteral("Cancel")));
        QTRY_VERIFY(!ask->isVisible());
        // Cancelling keeps both the selection and selection mode.
        QCOMPARE(center->selectedIds(), QStringList({"n1", "n2", "n3"}));
        QVERIFY(center->selectionMode());

        QVERIFY(clickButton(center, QStringLiteral("Delete")));
        ask = dialogNamed(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(ask);
        QVERIFY(clickButton(ask, QStringLiteral("Delete")));
        // The count is fetched and reported once, after the whole batch rather than per delete.
        QTRY_COMPARE(counts, QList<qint64>({1}));
        QStringList deleted;
        for (const RecordedRequest &r : server.requests())
            if (r.method == "DELETE")
                deleted << r.path;
        // The DELETEs go out in selection order, and n3 is still sent after n2's 404.
        QCOMPARE(deleted, QStringList({"/api/v1/notifications/n1/", "/api/v1/notifications/n2/", "/api/v1/notifications/n3/"}));
        // One list reload after the batch, on top of the initial load.
        QCOMPARE(server.count("GET", listPath), 2);
        // The batch ends selection mode and empties the selection, even though one delete failed.
        QVERIFY(!center->selectionMode());
        QVERIFY(center->selectedIds().isEmpty());
    }

    void bulkMarkRead()
    {
        server.on("GET", listPath, Response::json(200, page(4)));
        server.on("GET", countPath, Response::json(200, R"({"data":{"count":0}})"));
        server.on("POST", QStringLiteral("/api/v1/notifications/n4/read/"), Response::json(200, R"({"data":{}})"));
        server.on("POST", QStringLiteral("/api/v1/notifications/n2/read/"), Response::json(200, R"({"data":{}})"));
        auto *center = openCenter();
        QVERIFY(center);
        // A long press enters selection mode with n4 already selected, so one tap adds n2.
        center->longPress(QStringLiteral("n4"));
        center->tapTile(QStringLiteral("n2"));
        QVERIFY(clickButton(center, QStringLiteral("Mark read")));
        QTRY_COMPARE(counts, QList<qint64>({0}));
        QStringList marked;
        for (const RecordedRequest &r : server.requests())
            if (r.method == "POST")
                marked << r.path;
        // The read POSTs follow selection order, one per selected item.
        QCOMPARE(marked, QStringList({"/api/v1/notifications/n4/read/", "/api/v1/notifications/n2/read/"}));
        // Bulk mark-read also leaves selection mode once done.
        QVERIFY(!center->selectionMode());
    }
};

VELMORA_TEST_MAIN(TestNotificationCenter)
#include "tst_notificationcenter.moc"
