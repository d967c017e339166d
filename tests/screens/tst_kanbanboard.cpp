// The kanban board against a loopback server: the status a column's name stands for, dragging and
// keyboard moves, column management, and the one realtime stream whose bursts share board reads.
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemModelTester>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <vector>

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

// One card per letter, the letter its id; an upper-case letter is that card with another title.
QList<Issue> cards(const QString &letters)
{
    QList<Issue> out;
    for (const QChar ch : letters) {
        Issue issue;
        issue.id = ch.toLower();
        issue.title = ch.isUpper() ? QStringLiteral("Renamed ") + issue.id : QStringLiteral("Card ") + issue.id;
        out << issue;
    }
    return out;
}

QString idsOf(const KanbanCardModel &model)
{
    QString out;
    for (const Issue &issue : model.issues())
        out += issue.id;
    return out;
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

    // A column's new cards change only the rows that differ: no reset once cards are shown, and a
    // card that stays keeps its index (the current card, the selection and the scroll position).
    void cardModelChangesOnlyWhatDiffers_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("unchanged") << "abcd" << "abcd";
        QTest::newRow("the top card moved away") << "abcd" << "bcd";
        QTest::newRow("a card moved in at the top") << "abcd" << "xabcd";
        QTest::newRow("a title changed") << "abcd" << "aBcd";
        QTest::newRow("reversed") << "abcd" << "dcba";
        QTest::newRow("mixed") << "abcdef" << "xFbyda";
        QTest::newRow("all replaced") << "abc" << "xyz";
        QTest::newRow("emptied") << "abc" << "";
        QTest::newRow("first cards") << "" << "ab";
        QTest::newRow("still empty") << "" << "";
    }
    void cardModelChangesOnlyWhatDiffers()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        KanbanCardModel model;
        model.setIssues(cards(before));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<QPersistentModelIndex> kept;
        for (int row = 0; row < model.rowCount(); ++row)
            kept << QPersistentModelIndex(model.index(row));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);

        model.setIssues(cards(after));
        QCOMPARE(idsOf(model), after.toLower());
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.issue(row).title, cards(after).at(row).title);
        QCOMPARE(resets.count(), before.isEmpty() && !after.isEmpty() ? 1 : 0);
        for (int i = 0; i < kept.size(); ++i) {
            const QString id = before.at(i);
            if (after.contains(id, Qt::CaseInsensitive)) {
                QVERIFY2(kept.at(i).isValid(), qPrintable(id));
                QCOMPARE(model.issue(kept.at(i).row()).id, id);
            } else {
                QVERIFY2(!kept.at(i).isValid(), qPrintable(id));
            }
        }
        if (before == after)
            QCOMPARE(changed.count() + inserted.count() + removed.count() + moved.count(), 0);
        if (QTest::currentDataTag() == QByteArrayLiteral("a title changed")) {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(inserted.count() + removed.count() + moved.count(), 0);
        }
    }

    // A card's title: on one line when it fits; else the first line takes as many words as fit
    // (as many characters for one long word) and the rest goes to the second, elided.
    void cardTitleBreaksIntoTwoLines_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("fits") << "Launch checklist";
        QTest::newRow("two lines") << "Checkout button does nothing on Safari";
        QTest::newRow("one long word") << QString(80, QLatin1Char('W'));
        QTest::newRow("longer than two lines")
            << "Issue 12: tidy up the checkout flow for returning customers who pay with a saved card abroad";
    }
    void cardTitleBreaksIntoTwoLines()
    {
        QFETCH(QString, title);
        QFont font;
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        const QFontMetrics fm(font);
        const int width = 240;
        const KanbanCardDelegate::TitleLines lines = KanbanCardDelegate::titleLines(title, font, width);
        QVERIFY(fm.horizontalAdvance(lines.first) <= width);
        QVERIFY(fm.horizontalAdvance(lines.second) <= width);
        if (fm.horizontalAdvance(title) <= width) {
            QCOMPARE(lines.first, title);
            QVERIFY(lines.second.isEmpty());
            return;
        }
        QVERIFY(!lines.first.isEmpty());
        QVERIFY(title.startsWith(lines.first));
        const qsizetype next = title.indexOf(QLatin1Char(' '), lines.first.size() + 1);
        const qsizetype end = title.contains(QLatin1Char(' ')) && next >= 0 ? next + 1 : lines.first.size() + 1;
        QVERIFY(fm.horizontalAdvance(title.left(end)) > width);   // the next word (or character) would not fit
        QCOMPARE(lines.second, fm.elidedText(title.mid(lines.first.size()).trimmed(), Qt::ElideRight, width));
        QCOMPARE(KanbanCardDelegate::titleLines(title, font, width).second, lines.second);
    }

    // After a keyboard move the board reads the server's board again: the columns change in place,
    // so the moved card stays the current one and the columns the move did not touch stay quiet.
    void reloadAfterAMoveChangesOnlyTheTwoColumns()
    {
        auto *screen = openBoard();
        QVERIFY(screen);
        KanbanColumnView *todo = screen->columnView(QStringLiteral("Todo"));
        KanbanColumnView *progress = screen->columnView(QStringLiteral("In Progress"));
        KanbanColumnView *qa = screen->columnView(QStringLiteral("QA Check"));
        std::vector<std::unique_ptr<QSignalSpy>> resets;
        for (KanbanColumnView *v : screen->columnViews())
            resets.push_back(std::make_unique<QSignalSpy>(v->cards(), &QAbstractItemModel::modelReset));
        QSignalSpy qaChanges(qa->cards(), &QAbstractItemModel::rowsInserted);
        Json moved = parseJson(board());
        Json &columns = moved["data"];
        columns[1]["issues"].insert(columns[1]["issues"].begin(), columns[0]["issues"][0]);
        columns[1]["issues"][0]["status"] = "in_progress";
        columns[0]["issues"].erase(columns[0]["issues"].begin());
        server.on("GET", boardPath, Response::json(200, dumpJson(moved)));

        todo->list()->setFocus();
        todo->list()->setCurrentIndex(todo->cards()->index(0));
        const int reads = screen->boardReads();
        QTest::keyClick(todo->list(), Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(progress->list()->currentIndex().row(), 0);   // the keyboard follows the card at once
        QTRY_COMPARE(screen->boardReads(), reads + 1);
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(idsOf(*todo->cards()), QStringLiteral("b"));
        QCOMPARE(idsOf(*progress->cards()), QStringLiteral("ac"));
        QCOMPARE(progress->cards()->issue(0).status, QStringLiteral("in_progress"));   // the server's card
        QCOMPARE(progress->list()->currentIndex().row(), 0);
        QVERIFY(progress->list()->hasFocus());
        for (const auto &spy : resets)
            QCOMPARE(spy->count(), 0);
        QCOMPARE(qaChanges.count(), 0);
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
