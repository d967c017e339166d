// The issue list against a loopback server: paging with "Load more", search debounce, filters,
// answers that a later load has overtaken, selection and bulk actions, and what a row shows.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "screens/issues/IssueListScreen.h"
#include "screens/issues/IssueOpeners.h"
#include "screens/issues/IssueRows.h"
#include "widgets/IconButton.h"

using namespace section_test;

namespace {
const QString projectsPath = QStringLiteral("/api/v1/projects/");
const QString issuesPath = QStringLiteral("/api/v1/projects/p1/issues/");

QByteArray projects()
{
    return R"({"data":[{"id":"p1","name":"Rocket"},{"id":"p2","name":"Billing"}]})";
}

// `count` issues i<first>.., titled after `prefix`.
QByteArray page(int count, int first = 1, const std::string &prefix = "Issue ")
{
    Json list = Json::array();
    for (int i = first; i < first + count; ++i)
        list.push_back({{"id", "i" + std::to_string(i)}, {"title", prefix + std::to_string(i)}, {"status", "todo"}});
    return dumpJson(Json{{"data", list}});
}

QStringList queries(TestHttpServer &server)
{
    QStringList out;
    for (const RecordedRequest &r : server.requests("GET", issuesPath))
        out << r.rawQuery;
    return out;
}

QAbstractButton *loadMore(QWidget *root)
{
    auto *b = findByText<QAbstractButton>(root, QStringLiteral("Load more"));
    return b && b->isVisible() ? b : nullptr;
}

QStringList titles(const IssueListScreen *screen)
{
    QStringList out;
    for (const Issue &i : screen->issues())
        out << i.title;
    return out;
}
} // namespace

class TestIssueList : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    Host host;

    IssueListScreen *openList() { return host.openLoaded(new IssueListScreen(QStringLiteral("org-1"))); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.listen()); }

    void init()
    {
        QVERIFY(useFreshServer(server));
        server.on("GET", projectsPath, Response::json(200, projects()));
        issue_openers::setDetailOpener({});
        issue_openers::setCreateOpener({});
    }

    void cleanup() { host.close(); }

    // 25 → "Load more"; 25 more keep it; an empty page removes it and changes nothing. A page that
    // repeats a loaded issue (one was created between the reads) adds only the new ones.
    void pagingWithLoadMore()
    {
        server.enqueue("GET", issuesPath, Response::json(200, page(25)));
        server.enqueue("GET", issuesPath, Response::json(200, page(25, 25)));   // i25 again, then i26..i49
        server.enqueue("GET", issuesPath, Response::json(200, page(0)));
        auto *list = openList();
        QVERIFY(list);
        QCOMPARE(list->selectedProject(), std::optional<QString>(QStringLiteral("p1")));
        QCOMPARE(list->issues().size(), 25);
        QVERIFY(loadMore(list));
        QTest::mouseClick(loadMore(list), Qt::LeftButton);
        QTRY_COMPARE(list->page(), 2);
        QCOMPARE(list->issues().size(), 49);
        QCOMPARE(list->issues().at(25).id, QStringLiteral("i26"));
        QTRY_VERIFY(loadMore(list));
        QTest::mouseClick(loadMore(list), Qt::LeftButton);
        QTRY_COMPARE(list->page(), 3);
        QTRY_VERIFY(!loadMore(list));
        QCOMPARE(list->issues().size(), 49);
        QCOMPARE(queries(server), QStringList({"page=1&page_size=25", "page=2&page_size=25", "page=3&page_size=25"}));

        // A first page of 24 never offers more; a filter on page 3 starts again at page 1.
        server.enqueue("GET", issuesPath, Response::json(200, page(24)));
        list->setStatusFilter(QStringLiteral("in_progress"));
        QTRY_VERIFY(!list->isLoading());
        QCOMPARE(list->page(), 1);
        QCOMPARE(list->issues().size(), 24);
        QVERIFY(!loadMore(list));
        QCOMPARE(queries(server).last(), QStringLiteral("status=in_progress&page=1&page_size=25"));
    }

    // Three quick keys send one request 400 ms after the last; blanks around the text are dropped.
    void searchIsDebouncedAndTrimmed()
    {
        server.on("GET", issuesPath, Response::json(200, page(3)));
        auto *list = openList();
        QVERIFY(list);
        server.clearRequests();
        list->searchField()->setFocus();
        QTest::keyClicks(list->searchField(), QStringLiteral(" lo"));
        QTest::qWait(150);
        QTest::keyClicks(list->searchField(), QStringLiteral("g "));
        QTest::qWait(300);
        QCOMPARE(server.count("GET", issuesPath), 0);
        QTRY_COMPARE(server.count("GET", issuesPath), 1);
        QTest::qWait(500);
        QCOMPARE(server.count("GET", issuesPath), 1);
        QCOMPARE(queries(server).last(), QStringLiteral("search=log&page=1&page_size=25"));
        QCOMPARE(list->appliedSearch(), QStringLiteral("log"));

        // The clear button empties the search and loads at once.
        QVERIFY(clickNamed(list, QStringLiteral("Clear search")));
        QTRY_COMPARE(server.count("GET", issuesPath), 2);
        QCOMPARE(queries(server).last(), QStringLiteral("page=1&page_size=25"));
        QVERIFY(list->searchField()->text().isEmpty());
    }

    // A slow answer to an earlier filter arrives after the answer to a later one: the later stays.
    // A "Load more" started before a reload does not append to the new list.
    void supersededAnswersAreDropped()
    {
        server.enqueue("GET", issuesPath, Response::json(200, page(25)));
        auto *list = openList();
        QVERIFY(list);
        server.enqueue("GET", issuesPath, Response::json(200, page(25, 26, "Old ")).withDelay(600));   // page 2
        server.enqueue("GET", issuesPath, Response::json(200, page(2, 1, "Stale ")).withDelay(400));   // priority high
        server.enqueue("GET", issuesPath, Response::json(200, page(1, 1, "Fresh ")));                 // priority low
        QTest::mouseClick(loadMore(list), Qt::LeftButton);
        QTRY_COMPARE(server.count("GET", issuesPath), 2);
        list->setPriorityFilter(QStringLiteral("high"));
        QTRY_COMPARE(server.count("GET", issuesPath), 3);
        list->setPriorityFilter(QStringLiteral("low"));
        QTRY_COMPARE(titles(list), QStringList({"Fresh 1"}));
        QTest::qWait(900);   // the stale answers have arrived by now
        QCOMPARE(titles(list), QStringList({"Fresh 1"}));
        QCOMPARE(list->page(), 1);
    }

    void bulkStatusCountsSuccesses()
    {
        server.on("GET", issuesPath, Response::json(200, page(3)));
        server.on("PATCH", QStringLiteral("/api/v1/issues/i1/"), Response::json(200, R"({"data":{"id":"i1"}})"));
        server.on("PATCH", QStringLiteral("/api/v1/issues/i2/"), Response::json(400, R"({"error":"nope"})"));
        server.on("PATCH", QStringLiteral("/api/v1/issues/i3/"), Response::json(200, R"({"data":{"id":"i3"}})"));
        auto *list = openList();
        QVERIFY(list);
        list->longPressRow(2);
        list->tapRow(0);
        list->tapRow(1);
        QCOMPARE(list->selectedIds(), QStringList({"i3", "i1", "i2"}));
        list->longPressRow(0);   // a long press in selection mode does nothing
        QCOMPARE(list->selectedIds().size(), 3);
        QVERIFY(findByText<QAbstractButton>(list, QStringLiteral("Deselect all")));
        const int loadsBefore = server.count("GET", issuesPath);
        auto *setStatus = list->findChild<QPushButton *>(QStringLiteral("BulkStatusButton"));
        QVERIFY(setStatus && setStatus->isVisible());
        const QList<QAction *> actions = setStatus->menu()->actions();
        QCOMPARE(actions.size(), 5);
        QCOMPARE(actions.at(3)->text(), QStringLiteral("Done"));
        actions.at(3)->trigger();
        QTRY_COMPARE(snackText(list), QStringLiteral("2 issue(s) updated to done"));
        QCOMPARE(server.requests("PATCH", QStringLiteral("/api/v1/issues/i3/")).first().body, QByteArray(R"({"status":"done"})"));
        QVERIFY(!list->selectionMode());
        QVERIFY(list->selectedIds().isEmpty());
        QTRY_COMPARE(server.count("GET", issuesPath), loadsBefore + 1);
    }

    // Cancelling the deletion keeps the selection; confirming deletes one by one and reports.
    void bulkDeleteAsksFirst()
    {
        server.on("GET", issuesPath, Response::json(200, page(2)));
        server.on("DELETE", QStringLiteral("/api/v1/issues/i1/"), Response::empty(204));
        server.on("DELETE", QStringLiteral("/api/v1/issues/i2/"), Response::empty(204));
        auto *list = openList();
        QVERIFY(list);
        list->toggleSelectionMode();
        list->toggleSelectAll();
        QCOMPARE(list->selectedIds(), QStringList({"i1", "i2"}));
        QVERIFY(clickButton(list, QStringLiteral("Delete")));
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())));
        QVERIFY(findByText<QLabel>(dialog, QStringLiteral("Delete 2 issue(s)? This cannot be undone.")));
        QVERIFY(clickButton(dialog, QStringLiteral("Cancel")));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(list->selectionMode());
        QCOMPARE(list->selectedIds().size(), 2);
        QCOMPARE(server.count("DELETE", QStringLiteral("/api/v1/issues/i1/")), 0);

        QVERIFY(clickButton(list, QStringLiteral("Delete")));
        QTRY_VERIFY((dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())));
        QVERIFY(clickButton(dialog, QStringLiteral("Delete")));
        QTRY_COMPARE(snackText(list), QStringLiteral("2 issue(s) deleted"));
        QVERIFY(!list->selectionMode());
    }

    // "Select all" turns into "Deselect all" and back after "Load more" adds issues; the toggle
    // is hidden for an empty list and empties the selection when switched off.
    void selectAllFollowsTheLoadedIssues()
    {
        server.enqueue("GET", issuesPath, Response::json(200, page(25)));
        server.enqueue("GET", issuesPath, Response::json(200, page(5, 26)));
        auto *list = openList();
        QVERIFY(list);
        auto *toggle = findByAccessibleName<IconButton>(list, QStringLiteral("Select multiple"));
        QVERIFY(toggle && toggle->isVisible());
        list->longPressRow(0);
        list->toggleSelectAll();
        QCOMPARE(list->selectedIds().size(), 25);
        QVERIFY(findByText<QAbstractButton>(list, QStringLiteral("Deselect all")));
        QTest::mouseClick(loadMore(list), Qt::LeftButton);
        QTRY_COMPARE(list->issues().size(), 30);
        QVERIFY(findByText<QAbstractButton>(list, QStringLiteral("Select all")));
        QVERIFY(clickNamed(list, QStringLiteral("Cancel selection")));
        QVERIFY(!list->selectionMode());
        QVERIFY(list->selectedIds().isEmpty());

        server.enqueue("GET", issuesPath, Response::json(200, page(0)));
        list->setPriorityFilter(QStringLiteral("critical"));
        QTRY_VERIFY(findByText<QLabel>(list, QStringLiteral("No issues found")));
        QVERIFY(!toggle->isVisible());
    }

    // A click on a row opens the detail; the list reloads only when the detail reports a change.
    void detailChangesReload()
    {
        server.on("GET", issuesPath, Response::json(200, page(2)));
        QStringList opened;
        bool report = false;
        issue_openers::setDetailOpener(
            [&](QWidget *, QString issueId, QString org, QString project) -> QCoro::Task<bool> {
                opened << issueId + QLatin1Char('|') + org + QLatin1Char('|') + project;
                co_return report;
            });
        auto *list = openList();
        QVERIFY(list);
        const int loads = server.count("GET", issuesPath);
        IssueListView *view = list->listView();
        QVERIFY(view);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 0)).center());
        QTRY_COMPARE(opened, QStringList({"i2|org-1|p1"}));
        QTest::qWait(100);
        QCOMPARE(server.count("GET", issuesPath), loads);
        report = true;
        view->setFocus();
        view->setCurrentIndex(view->model()->index(0, 0));
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_COMPARE(opened.size(), 2);
        QTRY_COMPARE(server.count("GET", issuesPath), loads + 1);
    }

    // What a row tells assistive technology: no assignee when the name is empty, two labels of five.
    void rowDescription()
    {
        server.on("GET", issuesPath, Response::json(200, R"({"data":[
            {"id":"a","title":"Empty assignee","status":"review","priority":"high","assigned_to_name":""},
            {"id":"b","title":"Five labels","status":"blocked","priority":"urgent","assigned_to_name":"Ada",
             "labels":[{"name":"one"},{"name":"two"},{"name":"three"},{"name":"four"},{"name":"five"}]}]})"));
        auto *list = openList();
        QVERIFY(list);
        QAbstractItemModel *model = list->listView()->model();
        QCOMPARE(model->index(0, 0).data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Review; Priority High"));
        QCOMPARE(model->index(1, 0).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Blocked; Assigned to Ada; Labels: one, two"));
    }
};

QTEST_MAIN(TestIssueList)
#include "tst_issuelist.moc"
