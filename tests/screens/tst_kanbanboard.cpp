// The kanban board against a loopback server: the status a column's name stands for, dragging and
// keyboard moves, column management, and the one realtime stream whose bursts share board reads.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QtTest/QTest>

#include "../services/RealtimeTestSupport.h"
#include "SectionTestSupport.h"
#include "screens/issues/IssueOpeners.h"
#include "screens/kanban/KanbanBoardScreen.h"
#include "screens/kanban/KanbanColumnView.h"
#include "services/RealtimeProjectService.h"

using namespace section_test;

namespace {
const QString projectsPath = QStringLiteral("/api/v1/projects/");
const QString boardPath = QStringLiteral("/api/v1/projects/p1/kanban/");
const QString streamPath = QStringLiteral("/rtdb/project_events/p1.json");

// Columns named `names`, the first holding issues a and b, the second c.
QByteArray board(const QStringList &names = {"Todo", "In Progress", "QA Check", "Done"})
{
    Json columns = Json::array();
    for (int i = 0; i < names.size(); ++i) {
        Json issues = Json::array();
        if (i == 0)
            issues = Json::array({Json{{"id", "a"}, {"title", "Alpha"}}, Json{{"id", "b"}, {"title", "Beta"}}});
        if (i == 1)
            issues = Json::array({Json{{"id", "c"}, {"title", "Gamma"}, {"assigned_to_name", "Ada"}}});
        columns.push_back({{"id", "c" + std::to_string(i)}, {"name", names.at(i).toStdString()}, {"issues", issues}});
    }
    return dumpJson(Json{{"data", columns}});
}

QPoint cardCenter(KanbanColumnView *column, int row)
{
    return column->list()->visualRect(column->cards()->index(row)).center();
}

QByteArray projectEvent(const char *name, int key)
{
    return sse("put", QByteArray("{\"path\":\"/-k") + QByteArray::number(key) + "\",\"data\":{\"event\":\"" + name
                          + "\",\"data\":{}}}");
}
} // namespace

class TestKanbanBoard : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    Host host;

    KanbanBoardScreen *openBoard()
    {
        auto *screen = host.openLoaded(new KanbanBoardScreen(QStringLiteral("org-1")));
        if (screen && !waitUntil([&] { return !screen->columnViews().isEmpty(); }))
            return nullptr;
        return screen;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.listen()); }

    void init()
    {
        server.closeStreams();
        QVERIFY(useFreshServer(server));
        AppConfig c = AppConfig::current();
        c.realtimeUrl = server.baseUrl() + QStringLiteral("/rtdb");
        AppConfig::setCurrent(c);
        server.on("GET", projectsPath, Response::json(200, R"({"data":[{"id":"p1","name":"Rocket"}]})"));
        server.on("GET", boardPath, Response::json(200, board()));
        server.on("GET", streamPath, Response::stream({{sse("put", R"({"path":"/","data":null})"), 0}}, true));
        server.on("POST", QStringLiteral("/api/v1/issues/a/move/"), Response::empty(200));
        issue_openers::setDetailOpener({});
    }

    void cleanup()
    {
        host.close();
        server.closeStreams();
    }

    void columnStatusAndColour_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::newRow("Todo") << "Todo" << "todo";
        QTest::newRow("To Do") << "To Do" << "to_do";
        QTest::newRow("In Progress") << "In Progress" << "in_progress";
        QTest::newRow("QA Check") << "QA Check" << "qa_check";
        QTest::newRow("Ärger: only ASCII is lower-cased") << "Ärger Zone" << "Ärger_zone";
        QTest::newRow("ÄRGER") << "ÄRGER" << "Ärger";
    }
    void columnStatusAndColour()
    {
        QFETCH(QString, name);
        QFETCH(QString, status);
        QCOMPARE(KanbanColumn::statusFor(name), status);
        QCOMPARE(KanbanColumn::colorFor(QStringLiteral("Done")), std::optional<QRgb>(0xFF10B981));
        QCOMPARE(KanbanColumn::colorFor(QStringLiteral("done")), std::nullopt);
    }

    // A card dragged onto another column: the copy follows the pointer, the card left behind is
    // faded, the target is highlighted; the drop moves the card at once, sends the column's status
    // and reloads. A drop on its own column still sends the move.
    void dragMovesACard()
    {
        auto *screen = openBoard();
        QVERIFY(screen);
        KanbanColumnView *todo = screen->columnView(QStringLiteral("Todo"));
        KanbanColumnView *qa = screen->columnView(QStringLiteral("QA Check"));
        QVERIFY(todo && qa);
        QWidget *source = todo->list()->viewport();
        // The cards are laid out as wide as their column, so the same point hits the same card
        // before and after a reload.
        QTRY_COMPARE(todo->list()->visualRect(todo->cards()->index(0)).width(), source->width());
        const QPoint start = cardCenter(todo, 0);
        const QPoint target = source->mapFromGlobal(qa->list()->viewport()->mapToGlobal(QPoint(100, 40)));
        const int reads = screen->boardReads();
        QTest::mousePress(source, Qt::LeftButton, {}, start);
        QTest::mouseMove(source, start + QPoint(0, 20));
        QVERIFY(screen->dragCopy());
        QCOMPARE(screen->dragCopy()->width(), 280);
        QCOMPARE(todo->cards()->draggingId(), QStringLiteral("a"));
        QTest::mouseMove(source, target);
        QVERIFY(qa->isDropHighlighted());
        QVERIFY(!todo->isDropHighlighted());
        QTest::mouseRelease(source, Qt::LeftButton, {}, target);
        QVERIFY(!screen->dragCopy());
        QVERIFY(!qa->isDropHighlighted());
        QCOMPARE(qa->cards()->rowOf(QStringLiteral("a")), 0);   // moved before the server answered
        QTRY_COMPARE(server.count("POST", QStringLiteral("/api/v1/issues/a/move/")), 1);
        QCOMPARE(server.requests("POST", QStringLiteral("/api/v1/issues/a/move/")).first().body,
                 QByteArray(R"({"to_column":"qa_check","position":0})"));
        QTRY_COMPARE(screen->boardReads(), reads + 1);
        QTRY_COMPARE(todo->cards()->rowOf(QStringLiteral("a")), 0);   // the server's board is shown again

        QTest::mousePress(source, Qt::LeftButton, {}, start);
        QTest::mouseMove(source, start + QPoint(10, 20));
        QTest::mouseRelease(source, Qt::LeftButton, {}, start + QPoint(10, 20));
        // A drag started at once after the reload is a drag too.
        QTRY_COMPARE(server.count("POST", QStringLiteral("/api/v1/issues/a/move/")), 2);
        QCOMPARE(server.requests("POST", QStringLiteral("/api/v1/issues/a/move/")).last().body,
                 QByteArray(R"({"to_column":"todo","position":0})"));
    }

    // Ctrl+Right moves the current card to the next column; a failed move puts it back and says why.
    void keyboardMoveAndFailure()
    {
        server.on("POST", QStringLiteral("/api/v1/issues/a/move/"), Response::json(400, R"({"error":"No column"})"));
        auto *screen = openBoard();
        QVERIFY(screen);
        KanbanColumnView *todo = screen->columnView(QStringLiteral("Todo"));
        KanbanCardList *list = todo->list();
        list->setFocus();
        list->setCurrentIndex(todo->cards()->index(0));
        const int reads = screen->boardReads();
        QTest::keyClick(list, Qt::Key_Right, Qt::ControlModifier);
        QTRY_COMPARE(server.count("POST", QStringLiteral("/api/v1/issues/a/move/")), 1);
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"to_column":"in_progress","position":0})"));
        QTRY_COMPARE(snackText(screen), QStringLiteral("Move failed: Exception: No column"));
        QCOMPARE(todo->cards()->rowOf(QStringLiteral("a")), 0);
        QCOMPARE(screen->boardReads(), reads);
        QTest::keyClick(list, Qt::Key_Left, Qt::ControlModifier);   // no column before the first
        QTest::qWait(50);
        QCOMPARE(server.count("POST", QStringLiteral("/api/v1/issues/a/move/")), 1);
    }

    // A card opens the detail; the board reloads only when the detail reports a change.
    void openingACard()
    {
        QStringList opened;
        issue_openers::setDetailOpener([&](QWidget *, QString id, QString org, QString project) -> QCoro::Task<bool> {
            opened << id + QLatin1Char('|') + org + QLatin1Char('|') + project;
            co_return true;
        });
        auto *screen = openBoard();
        QVERIFY(screen);
        KanbanColumnView *progress = screen->columnView(QStringLiteral("In Progress"));
        const int reads = screen->boardReads();
        QTest::mouseClick(progress->list()->viewport(), Qt::LeftButton, {}, cardCenter(progress, 0));
        QTRY_COMPARE(opened, QStringList({"c|org-1|p1"}));
        QTRY_COMPARE(screen->boardReads(), reads + 1);
        QCOMPARE(progress->cards()->data(progress->cards()->index(0), Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Priority Medium; Assigned to Ada"));
    }

    // A new column goes after the existing ones; a blank name or an unchanged one sends nothing.
    void columnManagement()
    {
        server.on("POST", QStringLiteral("/api/v1/projects/p1/kanban/columns/"),
                  Response::json(201, R"({"data":{"id":"c9","name":"Later"}})"));
        server.on("PATCH", QStringLiteral("/api/v1/projects/p1/kanban/columns/c2/"),
                  Response::json(200, R"({"data":{"id":"c2","name":"QA"}})"));
        server.on("DELETE", QStringLiteral("/api/v1/projects/p1/kanban/columns/c3/"), Response::empty(204));
        auto *screen = openBoard();
        QVERIFY(screen);
        auto nameDialog = [&](const QString &objectName, const QString &text, const QString &confirm) {
            QDialog *d = dialogNamed(objectName);
            if (!d)
                return false;
            auto *field = d->findChild<QLineEdit *>(QStringLiteral("ColumnNameField"));
            field->setText(text);
            return clickButton(d, confirm);
        };

        QVERIFY(clickNamed(screen, QStringLiteral("Add Column")));
        QVERIFY(nameDialog(QStringLiteral("AddColumnDialog"), QStringLiteral("   "), QStringLiteral("Add")));
        QVERIFY(clickNamed(screen, QStringLiteral("Add Column")));
        QVERIFY(nameDialog(QStringLiteral("AddColumnDialog"), QStringLiteral(" Later "), QStringLiteral("Add")));
        QTRY_COMPARE(server.count("POST", QStringLiteral("/api/v1/projects/p1/kanban/columns/")), 1);
        QCOMPARE(server.requests("POST", QStringLiteral("/api/v1/projects/p1/kanban/columns/")).first().body,
                 QByteArray(R"({"name":"Later","position":4})"));

        QVERIFY(clickNamed(screen, QStringLiteral("Rename column QA Check")));
        QVERIFY(nameDialog(QStringLiteral("RenameColumnDialog"), QStringLiteral("QA Check "), QStringLiteral("Rename")));
        QVERIFY(clickNamed(screen, QStringLiteral("Rename column QA Check")));
        QVERIFY(nameDialog(QStringLiteral("RenameColumnDialog"), QStringLiteral("QA"), QStringLiteral("Rename")));
        QTRY_COMPARE(server.count("PATCH", QStringLiteral("/api/v1/projects/p1/kanban/columns/c2/")), 1);
        QCOMPARE(server.requests("PATCH", QStringLiteral("/api/v1/projects/p1/kanban/columns/c2/")).first().body,
                 QByteArray(R"({"name":"QA"})"));

        QVERIFY(clickNamed(screen, QStringLiteral("Delete column Done")));
        QDialog *confirm = nullptr;
        QTRY_VERIFY((confirm = qobject_cast<QDialog *>(QApplication::activeModalWidget())));
        QVERIFY(findByText<QLabel>(confirm, QStringLiteral("Delete \"Done\" and all its issues? This cannot be undone.")));
        QVERIFY(clickButton(confirm, QStringLiteral("Delete")));
        QTRY_COMPARE(server.count("DELETE", QStringLiteral("/api/v1/projects/p1/kanban/columns/c3/")), 1);
    }

    // One stream for the shown project, kept across reloads. Issue events reload the board, other
    // events do not, and a burst of 25 events within a second costs at most two reads.
    void realtimeEventsReloadCoalesced()
    {
        auto *screen = openBoard();
        QVERIFY(screen);
        QTRY_COMPARE(server.openStreamCount(), 1);
        QTest::qWait(1100);   // a quiet second since the first read
        const int reads = screen->boardReads();
        server.pushToStreams(streamPath, projectEvent("comment_added", 1));
        QTest::qWait(300);
        QCOMPARE(screen->boardReads(), reads);
        server.pushToStreams(streamPath, projectEvent("issue_moved", 2));
        QTRY_COMPARE(screen->boardReads(), reads + 1);

        QTest::qWait(1100);
        const int before = screen->boardReads();
        for (int i = 0; i < 25; ++i) {
            server.pushToStreams(streamPath, projectEvent(i % 2 ? "issue_updated" : "issue_created", 10 + i));
            QTest::qWait(20);
        }
        QTest::qWait(1500);
        QVERIFY2(screen->boardReads() - before <= 2, qPrintable(QString::number(screen->boardReads() - before)));
        QVERIFY(screen->boardReads() - before >= 1);
        QCOMPARE(server.count("GET", streamPath), 1);   // never reopened by a reload
        QCOMPARE(server.openStreamCount(), 1);
    }

    // The board closes while a reload, a move and a column dialog are out: their answers are
    // dropped without touching the gone screen (the sanitizer build fails on any such touch).
    void closingWhileRequestsAreInFlight()
    {
        auto *screen = openBoard();
        QVERIFY(screen);
        server.on("GET", boardPath, Response::json(200, board()).withDelay(300));
        server.on("POST", QStringLiteral("/api/v1/issues/a/move/"), Response::json(400, R"({"error":"late"})").withDelay(300));
        const int before = int(server.requests().size());
        QVERIFY(clickNamed(screen, QStringLiteral("Refresh")));
        KanbanColumnView *todo = screen->columnView(QStringLiteral("Todo"));
        todo->list()->setCurrentIndex(todo->cards()->index(0));
        QTest::keyClick(todo->list(), Qt::Key_Right, Qt::ControlModifier);
        QVERIFY(clickNamed(screen, QStringLiteral("Add Column")));
        QVERIFY(dialogNamed(QStringLiteral("AddColumnDialog")));
        QVERIFY(server.waitForRequests(before + 2));
        host.close();
        QTRY_COMPARE(server.openStreamCount(), 0);   // its stream went with it
        QTest::qWait(600);
    }
};

QTEST_MAIN(TestKanbanBoard)
#include "tst_kanbanboard.moc"
