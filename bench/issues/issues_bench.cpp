// Starts velmora-server with its demo data on a free loopback port, writes 1,000 issues spread over
// 8 columns of one project into its database, and prints:
//  1. the kanban board painted after its answer arrived (target <= 150 ms), for a first load and for
//     a reload of a board on screen: from the moment the screen has the answer, plus reading it;
//  2. a card moved to the next column from the keyboard and the two columns repainted (<= 16 ms);
//  3. the issue list with 1,000 loaded rows: the paint time of one scroll step (<= 16 ms).
//   bench-issues [rounds]
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QCoroTask>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/AppConfig.h"
#include "../support/BenchSupport.h"
#include "core/AuthService.h"
#include "platform/Platform.h"
#include "screens/issues/IssueListScreen.h"
#include "screens/issues/IssueRows.h"
#include "screens/kanban/KanbanBoardScreen.h"
#include "screens/kanban/KanbanColumnView.h"
#include "services/KanbanService.h"
#include "core/Http.h"
#include "core/Json.h"

namespace {

// The number of issues fill writes; it also caps how many rows the issue list is asked to load.
constexpr int kIssues = 1000;
using bench::kCode;
using bench::MemoryPreferences;
using bench::Stats;
using bench::run;
using bench::stats;
using bench::verdict;
using bench::waitFor;

bool exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// Takes a QByteArray so a query can be built by concatenation, as the project lookup is.
QString one(sqlite3 *db, const QByteArray &sql)
{
    sqlite3_stmt *st = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

// Three more columns on the owner's newest project (eight in all) and 1,000 issues spread over them.
bool fill(const QString &dbPath, QString *orgId, QString *projectId)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(dbPath.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // The server holds the same database open, so writes wait up to 10 s for its locks.
    sqlite3_busy_timeout(db, 10000);
    const QString owner = one(db, "SELECT id FROM users WHERE email = 'owner@example.com'");
    *orgId = one(db, "SELECT organization_id FROM members m JOIN users u ON u.id = m.user_id "
                     "WHERE u.email = 'owner@example.com' ORDER BY m.created_at LIMIT 1");
    *projectId = one(db, "SELECT id FROM projects WHERE organization_id = '" + orgId->toUtf8()
                             + "' ORDER BY created_at DESC, rowid DESC LIMIT 1");
    // The transaction starts only when the owner and the project were found.
    bool ok = !owner.isEmpty() && !projectId->isEmpty() && exec(db, "BEGIN");
    const QByteArray now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    // Name and status key pairs. The keys match the last three entries of statuses, so their
    // issues land in these columns.
    const char *extra[][2] = {{"QA", "qa"}, {"Staging", "staging"}, {"Released", "released"}};
    // The three columns get positions 5, 6 and 7.
    int position = 5;
    for (const auto &c : extra) {
        const QByteArray sql = "INSERT INTO kanban_columns (id, project_id, name, status_key, position, created_at) VALUES ('bench-c-"
                               + QByteArray(c[1]) + "', '" + projectId->toUtf8() + "', '" + c[0] + "', '" + c[1] + "', "
                               + QByteArray::number(position++) + ", '" + now + "')";
        ok = ok && exec(db, sql.constData());
    }
    // i % 8 gives each status 125 of the 1,000 issues; priorities cycle with i % 4.
    const char *statuses[] = {"todo", "in_progress", "review", "done", "blocked", "qa", "staging", "released"};
    const char *priorities[] = {"low", "medium", "high", "critical"};
    sqlite3_stmt *st = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO issues (id, project_id, title, description, status, priority, position, "
                                  "assigned_to, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                  -1, &st, nullptr) == SQLITE_OK;
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-kIssues * 60);
    for (int i = 0; ok && i < kIssues; ++i) {
        const QByteArray id = "bench-i-" + QByteArray::number(i);
        const QByteArray title = "Issue " + QByteArray::number(i) + ": tidy up the checkout flow for returning customers";
        // Each description is a one-op Delta JSON document.
        const QByteArray description = "[{\"insert\":\"Steps for issue " + QByteArray::number(i) + "\\n\"}]";
        const QByteArray created = start.addSecs(i * 60).toString(Qt::ISODate).toUtf8();
        const QByteArray p = projectId->toUtf8(), o = owner.toUtf8();
        sqlite3_bind_text(st, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, p.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, title.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, description.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, statuses[i % 8], -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 6, priorities[i % 4], -1, SQLITE_STATIC);
        // Positions 1000 + i keep the issues in their insertion order.
        sqlite3_bind_int(st, 7, 1000 + i);
        // Every third issue is assigned to the owner (i = 0, 3, …, 999, so 334 issues); the rest
        // have no assignee.
        if (i % 3 == 0)
            sqlite3_bind_text(st, 8, o.constData(), -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st, 8);
        sqlite3_bind_text(st, 9, o.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 10, created.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 11, created.constData(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// Lets pending events and paints run, for a short while.
void settle(int ms = 100)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Sums the rows of every column's card model; main compares it with the card total the server
// sent.
int cardCount(const KanbanBoardScreen *board)
{
    int n = 0;
    for (KanbanColumnView *v : board->columnViews())
        n += v->cards()->rowCount();
    return n;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
    Platform::registerPreferences(std::make_unique<MemoryPreferences>());

    QTemporaryDir dir;
    const QString dbPath = dir.filePath(QStringLiteral("velmora.db"));
    QProcess server;
    // Merged channels let the listening line be found on either stream and be printed whole on
    // failure.
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system pick a free port, and the fixed code lets the sign-in below run
    // without a person.
    server.start(QStringLiteral(VELMORA_SERVER_BINARY),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--db"),
                  dbPath, QStringLiteral("--seed-demo"), QStringLiteral("--otp-code"), QString::fromLatin1(kCode)});
    QString origin;
    QByteArray output;
    const QRegularExpression listening(QStringLiteral("listening on (http://[^ ]+:\\d+)"));
    // Output is accumulated because the listening line can arrive in pieces. The wait ends on a
    // match or when the process has exited.
    waitFor([&] {
        output += server.readAll();
        const auto m = listening.match(QString::fromUtf8(output));
        if (m.hasMatch())
            origin = m.captured(1);
        return !origin.isEmpty() || server.state() == QProcess::NotRunning;
    });
    if (origin.isEmpty()) {
        std::fprintf(stderr, "velmora-server did not start:\n%s\n", output.constData());
        return 1;
    }
    QString orgId, projectId;
    if (!fill(dbPath, &orgId, &projectId)) {
        std::fprintf(stderr, "could not fill the database\n");
        return 1;
    }
    const QString api = origin + QStringLiteral("/api/v1");
    AppConfig config = AppConfig::current();
    config.apiBaseUrl = api;
    // The realtime URL is set as well, because the board opens the project's stream.
    config.realtimeUrl = origin + QStringLiteral("/rtdb");
    AppConfig::setCurrent(config);
    const AuthService auth(api);
    // An OTP sign-in for the demo owner; an empty token afterwards means it failed.
    run(auth.requestOtp(QStringLiteral("owner@example.com")));
    run(auth.verifyOtp(QStringLiteral("owner@example.com"), QString::fromLatin1(kCode)));
    if (run(auth.getToken()).value_or(QString()).isEmpty()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    bool allOk = true;
    std::printf("1,000 issues in 8 columns; %d rounds; times in ms (median / worst)\n\n", rounds);

    std::printf("kanban board, painted after the answer arrived (target <= 150 ms):\n");
    {
        // The board's answer as it comes off the wire, and what reading it into columns costs: the
        // screen announces the answer once it is read, so that reading is added to each figure.
        const QString token = run(auth.getToken()).value_or(QString());
        const HttpHeaders headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"X-Organization-ID", orgId.toUtf8()}};
        const QUrl boardUrl(api + QStringLiteral("/projects/") + projectId + QStringLiteral("/kanban/"));
        std::vector<double> fetchMs, readMs;
        int expected = 0;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            const HttpResponse answer = run(sendHttp("GET", boardUrl, headers));
            fetchMs.push_back(t.nsecsElapsed() / 1e6);
            t.restart();
            const Json body = parseJson(answer.body);
            // Reads the columns whether the answer wraps them in "data" or not.
            const Json &data = body.contains("data") ? body["data"] : body;
            QList<KanbanColumn> columns;
            for (const Json &c : data)
                columns.append(KanbanColumn::fromJson(c));
            readMs.push_back(t.nsecsElapsed() / 1e6);
            // Reset each round, so the total from the last round is the one the board must show.
            expected = 0;
            for (const KanbanColumn &c : columns)
                expected += int(c.issues.size());
            if (columns.size() != 8)
                std::fprintf(stderr, "unexpected: %lld columns\n", qlonglong(columns.size()));
        }
        const double fetch = stats(fetchMs).median;
        const double read = stats(readMs).median;
        // The filled project also holds the demo data's own issues: wait for every card the server has.
        std::printf("  %-22s %7d (the 1,000 written and the demo data's own)\n", "cards on the board", expected);

        std::vector<double> firstMs, openedMs, reloadMs, moveMs;
        bool timedOut = false, moveFailed = false;
        // The rounds stop at the first board that fails to show.
        for (int i = 0; i < rounds && !timedOut; ++i) {
            // From scratch: the projects, the project's stream, then the board of the newest project.
            QElapsedTimer clock;
            clock.start();
            qint64 answeredNs = -1;
            auto *board = new KanbanBoardScreen(orgId);
            // The board is the connection's context, so the connection is removed when the board
            // is deleted.
            QObject::connect(board, &KanbanBoardScreen::boardAnswered, board, [&] { answeredNs = clock.nsecsElapsed(); });
            board->resize(1600, 900);
            board->show();
            // Waits until loading is over and every card the server sent is in a column.
            const bool shown = waitFor([&] { return !board->isLoading() && cardCount(board) == expected; });
            (void)board->grab();
            if (!shown || answeredNs < 0) {
                std::fprintf(stderr, "the board did not show its %d cards (%d shown, error: %s)\n", expected,
                             cardCount(board), qPrintable(board->error().value_or(QStringLiteral("none"))));
                timedOut = true;
                delete board;
                break;
            }
            // Time from the board's answer to the painted board, plus the median cost of reading
            // the JSON. The request itself is excluded.
            firstMs.push_back((clock.nsecsElapsed() - answeredNs) / 1e6 + read);
            openedMs.push_back(clock.nsecsElapsed() / 1e6);

            // Cleared so that only a boardAnswered from the reload counts.
            answeredNs = -1;
            run(board->_loadBoard());
            (void)board->grab();
            if (answeredNs < 0 || board->error()) {
                std::fprintf(stderr, "the reload showed no board (error: %s)\n",
                             qPrintable(board->error().value_or(QStringLiteral("none"))));
                timedOut = true;
                delete board;
                break;
            }
            // The clock still runs from construction, but the difference from answeredNs isolates
            // the reload.
            reloadMs.push_back((clock.nsecsElapsed() - answeredNs) / 1e6 + read);

            // A card to the next column from the keyboard, and the two columns repainted. The board
            // settles first, as it has before a hand reaches it: the screen paints the reloaded board
            // at its next frame, and that paint is no part of a move.
            settle();
            // i % 7 picks columns 0–6, so there is always a next column, and rounds rotate through
            // the pairs.
            KanbanColumnView *from = board->columnViews().at(i % 7);
            KanbanColumnView *to = board->columnViews().at(i % 7 + 1);
            from->list()->setCurrentIndex(from->cards()->index(0));
            const QString moved = from->cards()->issue(0).id;
            // Taken before the move so that a later read of the board proves the server was asked.
            const int reads = board->boardReads();
            QElapsedTimer t;
            t.start();
            // Sent synchronously. The timing ends after both repaints and does not wait for the
            // server.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::ControlModifier);
            QApplication::sendEvent(from->list(), &press);
            from->list()->viewport()->repaint();
            to->list()->viewport()->repaint();
            moveMs.push_back(t.nsecsElapsed() / 1e6);
            // The server took the move when the board reads itself again and still has the card there.
            if (!waitFor([&] { return board->boardReads() > reads && !board->isLoading(); }) || board->error()
                || board->columnViews().at(i % 7 + 1)->cards()->rowOf(moved) < 0)
                moveFailed = true;
            delete board;
        }
        std::printf("  %-22s %7.2f (the request alone, not counted below)\n", "answer: board", fetch);
        std::printf("  %-22s %7.2f (JSON to columns, counted in each figure below)\n", "answer read", read);
        if (timedOut || firstMs.empty()) {
            allOk = false;
            std::printf("  first load             FAILED: the board never showed its cards (see above)\n");
        } else {
            const Stats first = stats(firstMs), opened = stats(openedMs), reload = stats(reloadMs), move = stats(moveMs);
            // Every median must meet its target, and every move must have reached the server.
            allOk = allOk && first.median <= 150 && reload.median <= 150 && move.median <= 16 && !moveFailed;
            std::printf("  %-22s %7.2f / %7.2f  %s\n", "first load", first.median, first.worst, verdict(first.median, 150));
            std::printf("  %-22s %7.2f / %7.2f  %s\n", "reload on screen", reload.median, reload.worst,
                        verdict(reload.median, 150));
            std::printf("  %-22s %7.2f / %7.2f  (opened to painted: projects, stream and board requests included)\n",
                        "whole first wait", opened.median, opened.worst);
            std::printf("\na card moved, columns repainted (target <= 16 ms):\n");
            std::printf("  %-22s %7.2f / %7.2f  %s%s\n", "move", move.median, move.worst, verdict(move.median, 16),
                        moveFailed ? " (a move did not reach the server)" : "");
        }
    }

    std::printf("\nissue list, 1,000 loaded rows, one scroll step painted (target <= 16 ms):\n");
    {
        auto *list = new IssueListScreen(orgId);
        list->resize(1200, 900);
        list->show();
        // Waits until the screen has picked a project, then switches to the filled one.
        waitFor([&] { return !list->isLoading() && list->selectedProject(); });
        list->selectProject(projectId);
        waitFor([&] { return !list->isLoading(); });
        // Pages are loaded until the server has no more or at least kIssues rows are held.
        while (list->hasMore() && list->issues().size() < kIssues)
            run(list->_loadMore());
        std::printf("  loaded rows: %lld\n", qlonglong(list->issues().size()));
        IssueListView *view = list->listView();
        std::vector<double> ms;
        if (view) {
            QScrollBar *bar = view->verticalScrollBar();
            // 200 steps of three rows each, jumping back to the top at the end so every step
            // scrolls.
            for (int step = 0; step < 200; ++step) {
                QElapsedTimer t;
                t.start();
                bar->setValue(bar->value() + 3 * IssueRowDelegate::kRowHeight);
                view->viewport()->repaint();
                ms.push_back(t.nsecsElapsed() / 1e6);
                if (bar->value() >= bar->maximum())
                    bar->setValue(0);
            }
        }
        if (!ms.empty()) {
            const Stats s = stats(ms);
            // The worst step decides here, not the median, since a single slow step is a dropped
            // frame.
            allOk = allOk && s.worst <= 16;
            std::printf("  %-22s %7.2f / %7.2f  %s (worst counts: a dropped frame)\n", "scroll step", s.median, s.worst,
                        verdict(s.worst, 16));
        } else {
            allOk = false;
            std::printf("  no list shown\n");
        }

        // Ten characters typed at a brisk 80 ms apart: one search goes out, after the last key.
        std::printf("\nissue search, 10 characters typed 80 ms apart (target: 1 request):\n");
        QLineEdit *field = list->searchField();
        field->setFocus();
        const int readsBefore = list->issueReads();
        const QString typed = QStringLiteral("Issue 12: ");
        for (const QChar ch : typed) {
            // Key_unknown carrying text is enough for the field to insert the character.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(field, &press);
            QElapsedTimer pause;
            pause.start();
            // Each 80 ms pause keeps the loop running, so a debounce timer restarted by each key
            // keeps being pushed back.
            while (pause.elapsed() < 80)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // After the first read arrives, the loop runs a further debounce period plus 200 ms, so a
        // second search would still be counted.
        waitFor([&] { return list->issueReads() > readsBefore && !list->isLoading(); });
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < IssueListScreen::kSearchDebounceMs + 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const int requests = list->issueReads() - readsBefore;
        allOk = allOk && requests == 1;
        std::printf("  %-22s %7d  applied \"%s\", %lld rows  %s\n", "requests", requests,
                    qPrintable(list->appliedSearch()), qlonglong(list->issues().size()), requests == 1 ? "ok" : "MISSED");
        delete list;
    }

    // Stopped and given up to 5 s before the temporary directory is removed.
    server.terminate();
    server.waitForFinished(5000);
    Platform::reset();
    return allOk ? 0 : 2;
}
