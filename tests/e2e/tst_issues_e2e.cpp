// Issues and the board against the real velmora-server, through the screens as a user drives them:
// find an issue with a formatted description by a word of its text, change its status in bulk, drag
// its card to another column, and see a second client's board follow from the project event stream.
// The steps share one server and one running client, in order.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "E2eSupport.h"
#include "ServerProcess.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/AuthService.h"
#include "platform/Platform.h"
#include "screens/issues/IssueListScreen.h"
#include "screens/issues/IssueRows.h"
#include "screens/kanban/KanbanBoardScreen.h"
#include "screens/kanban/KanbanColumnView.h"
#include "services/RealtimeProjectService.h"
#include "widgets/AppSidebar.h"
#include "widgets/SidebarNavItem.h"
#include "widgets/SnackBar.h"

using namespace e2e;

namespace {
// The account signed in through the screens; its token also drives the direct server reads.
const QString kOwner = QStringLiteral("owner@example.com");
const QString kTitle = QStringLiteral("Zephyr rollout");

// Reports no initial link, so the client starts from sign-in.
class FakeDeepLinks : public DeepLinkReceiver
{
public:
    QCoro::Task<std::optional<QUrl>> getInitialLink() override { co_return std::nullopt; }
};
} // namespace

class TestIssuesE2e : public QObject
{
    Q_OBJECT

    ServerProcess server;
    // The running client, created in signInAndCreate and closed in cleanupTestCase.
    std::unique_ptr<VelmoraAppState> app;
    Rest owner;
    QString projectId;
    QString issueId;
    // Owns a separate top-level window that hosts the second board; cleanupTestCase resets it
    // before closing the client.
    std::unique_ptr<QWidget> secondWindow;
    // Becomes null if the board is destroyed along with its window.
    QPointer<KanbanBoardScreen> secondBoard;

    Navigator *nav() const { return app ? app->navigator() : nullptr; }
    DesktopShell *shell() const { return nav() ? qobject_cast<DesktopShell *>(nav()->currentPage()) : nullptr; }
    // Null while the shell shows a different screen, which lets the waits below detect when a
    // sidebar click has switched screens.
    template<class T>
    T *content() const
    {
        return shell() ? qobject_cast<T *>(shell()->content()) : nullptr;
    }
    // Returns false instead of clicking when the item is missing or hidden, so the caller's
    // QVERIFY fails at the click.
    bool clickSidebar(const QString &label)
    {
        auto *item = shell() ? findByAccessibleName<SidebarNavItem>(shell()->sidebar(), label) : nullptr;
        if (!item || !item->isVisible())
            return false;
        QTest::mouseClick(item, Qt::LeftButton);
        return true;
    }
    // Gives an empty string when the response is not an object, so a QTRY poll simply keeps
    // retrying.
    QString serverStatus() const
    {
        const Json issue = owner.data("GET", QStringLiteral("/issues/%1/").arg(issueId));
        return issue.is_object() ? QString::fromStdString(issue.value("status", std::string())) : QString();
    }
    static QStringList titles(const IssueListScreen *list)
    {
        QStringList out;
        for (const Issue &i : list->issues())
            out << i.title;
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(useServer(server));
        // Resets the stored settings to their defaults so that values saved by earlier runs do not
        // carry into this one.
        AppSettings::instance().resetToDefaults();
    }

    void cleanupTestCase()
    {
        secondWindow.reset();
        closeClient(app);
        server.stop();
    }

    void signInAndCreate()
    {
        Platform::registerDeepLinks(std::make_unique<FakeDeepLinks>());
        app.reset(VelmoraApp::create());
        app->resize(1600, 860);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QVERIFY(signInThroughScreens(nav(), kOwner, QString::fromLatin1(ServerProcess::otpCode)));
        QVERIFY(shell()->currentOrganization());
        const QString token = runTask(AuthService(server.apiBaseUrl()).getToken()).value.value_or(std::nullopt).value_or(QString());
        owner = Rest{server.apiBaseUrl(), token, shell()->currentOrganization()->id};
        const Json projects = owner.data("GET", QStringLiteral("/projects/"));
        QVERIFY(projects.is_array() && !projects.empty());
        projectId = QString::fromStdString(projects[0]["id"].get<std::string>());
        // A formatted description: its words are searchable, its markup is not.
        const Json issue = owner.data(
            "POST", QStringLiteral("/projects/%1/issues/").arg(projectId),
            Json{{"title", kTitle.toStdString()},
                 {"description", "[{\"insert\":\"Canary \",\"attributes\":{\"bold\":true}},{\"insert\":\"first\\n\"}]"}});
        QVERIFY(issue.is_object());
        issueId = QString::fromStdString(issue["id"].get<std::string>());
    }

    void findBySearchAndChangeInBulk()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        QVERIFY(clickSidebar(QStringLiteral("Issues")));
        QTRY_VERIFY_WITH_TIMEOUT(content<IssueListScreen>() && !content<IssueListScreen>()->isLoading(), kWait);
        IssueListScreen *list = content<IssueListScreen>();
        // The list opens on the first project, the same one the issue was created in.
        QCOMPARE(list->selectedProject(), std::optional<QString>(projectId));
        QVERIFY(titles(list).contains(kTitle));

        // A word of the description's text finds it; a word of its markup finds nothing.
        list->searchField()->setFocus();
        // "bold" occurs only in the markup, so once this search has been applied the list must be
        // empty.
        QTest::keyClicks(list->searchField(), QStringLiteral("bold"));
        QTRY_VERIFY_WITH_TIMEOUT(list->appliedSearch() == QStringLiteral("bold") && !list->isLoading(), kWait);
        QVERIFY(list->issues().isEmpty());
        // selectAll makes the next typing replace "bold" instead of adding to it.
        list->searchField()->selectAll();
        QTest::keyClicks(list->searchField(), QStringLiteral("canary"));
        QTRY_VERIFY_WITH_TIMEOUT(list->appliedSearch() == QStringLiteral("canary") && !list->isLoading(), kWait);
        QCOMPARE(titles(list), QStringList({kTitle}));

        // Selection through the row's context menu (the keyboard's long press), then "Set Status".
        IssueListView *view = list->listView();
        QVERIFY(view);
        view->setFocus();
        // Row 0 is the only row left after the "canary" search.
        view->setCurrentIndex(view->model()->index(0, 0));
        // A keyboard context-menu event on the current row switches the list into selection mode
        // with that row selected.
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(10, 10));
        QApplication::sendEvent(view, &menuKey);
        QVERIFY(list->selectionMode());
        QCOMPARE(list->selectedIds(), QStringList({issueId}));
        auto *setStatus = list->findChild<QPushButton *>(QStringLiteral("BulkStatusButton"));
        QVERIFY(setStatus);
        // The snack bar message counts the updated issues, here 1, and names the new status in its
        // server form.
        QVERIFY(chooseFromMenu(setStatus, QStringLiteral("Review")));
        QTRY_COMPARE_WITH_TIMEOUT(SnackBar::current(list) ? SnackBar::current(list)->text() : QString(),
                                  QStringLiteral("1 issue(s) updated to review"), kWait);
        QCOMPARE(serverStatus(), QStringLiteral("review"));
        // After the update the list leaves selection mode and reloads, so the reloaded row must
        // show the new status.
        QTRY_VERIFY_WITH_TIMEOUT(!list->isLoading() && !list->selectionMode(), kWait);
        QCOMPARE(list->issues().size(), 1);
        QCOMPARE(list->issues().first().status, QStringLiteral("review"));
    }

    void dragOnTheBoardReachesASecondClient()
    {
        QVERIFY2(shell() && !issueId.isEmpty(), "needs the issue");
        // A second client's board of the same project, in its own window, with its own stream.
        secondWindow = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(secondWindow.get());
        // This board is built with only the organization id and is checked against the Review
        // column, so it shows the same project as the first client.
        secondBoard = new KanbanBoardScreen(owner.organizationId);
        layout->addWidget(secondBoard);
        secondWindow->resize(1400, 700);
        secondWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(secondWindow.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!secondBoard->isLoading() && secondBoard->columnView(QStringLiteral("Done")), kWait);
        // The stream must be open before the drag, so the status event cannot arrive before the
        // second board is listening.
        QTRY_VERIFY_WITH_TIMEOUT(secondBoard->realtime() && secondBoard->realtime()->isStreaming(), kWait);
        // The bulk step already moved the issue to Review, so the drag starts from that column.
        QCOMPARE(secondBoard->columnView(QStringLiteral("Review"))->cards()->rowOf(issueId) >= 0, true);

        QVERIFY(clickSidebar(QStringLiteral("Kanban Board")));
        QTRY_VERIFY_WITH_TIMEOUT(content<KanbanBoardScreen>() && !content<KanbanBoardScreen>()->isLoading()
                                     && content<KanbanBoardScreen>()->columnView(QStringLiteral("Done")),
                                 kWait);
        KanbanBoardScreen *board = content<KanbanBoardScreen>();
        QCOMPARE(board->selectedProject(), std::optional<QString>(projectId));
        KanbanColumnView *review = board->columnView(QStringLiteral("Review"));
        KanbanColumnView *done = board->columnView(QStringLiteral("Done"));
        const int row = review->cards()->rowOf(issueId);
        QVERIFY(row >= 0);
        // Brings the Done column into view when the board scrolls; the 50 ms wait lets the layout
        // settle before positions are read.
        if (auto *area = board->findChild<QScrollArea *>(QStringLiteral("KanbanBoard")))
            area->ensureWidgetVisible(done);
        QTest::qWait(50);
        // Scrolling the card into view first makes its visualRect a point inside the viewport.
        review->list()->scrollTo(review->cards()->index(row));
        QWidget *source = review->list()->viewport();
        const QPoint start = review->list()->visualRect(review->cards()->index(row)).center();
        // The drop point, (120, 30) inside Done's viewport, is mapped into the source viewport's
        // coordinates because every mouse event is sent to the source widget.
        const QPoint target = source->mapFromGlobal(done->list()->viewport()->mapToGlobal(QPoint(120, 30)));
        // A snapshot of the second board's read count, so that a later reload caused by the stream
        // can be told apart.
        const int secondReads = secondBoard->boardReads();
        QTest::mousePress(source, Qt::LeftButton, {}, start);
        // A short first move of 24 pixels starts the drag before the pointer jumps to the target.
        QTest::mouseMove(source, start + QPoint(0, 24));
        QTest::mouseMove(source, target);
        QTest::mouseRelease(source, Qt::LeftButton, {}, target);
        QTRY_COMPARE_WITH_TIMEOUT(serverStatus(), QStringLiteral("done"), kWait);
        // Row 0 in Done shows that the first board reloaded with the dragged card in its new
        // column.
        QTRY_VERIFY_WITH_TIMEOUT(!board->isLoading() && board->columnView(QStringLiteral("Done"))->cards()->rowOf(issueId) == 0,
                                 kWait);

        // The second client reads its board again because the stream told it, not because it was asked.
        QTRY_VERIFY_WITH_TIMEOUT(secondBoard->boardReads() > secondReads && !secondBoard->isLoading()
                                     && secondBoard->columnView(QStringLiteral("Done"))->cards()->rowOf(issueId) == 0,
                                 kWait);
        // A row of -1 means the card is no longer in the Review column.
        QCOMPARE(secondBoard->columnView(QStringLiteral("Review"))->cards()->rowOf(issueId), -1);
    }
};

QTEST_MAIN(TestIssuesE2e)
#include "tst_issues_e2e.moc"
