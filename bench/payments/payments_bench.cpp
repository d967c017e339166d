// Starts velmora-server with its demo data on a free loopback port, writes 10,000 payments into the
// demo workspace and prints, as median and worst of the rounds:
//  1. the whole payment list (target <= 200 ms) and a status filter, over loopback;
//  2. the summary, computed by SQL aggregates (target <= 50 ms);
//  3. the payment screen loading, building and painting all 10,000 rows (target <= 300 ms).
//   bench-payments [rounds]
#include <QApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <sqlite3.h>

#include "../support/BenchSupport.h"
#include "core/AppConfig.h"
#include "core/AuthService.h"
#include "core/Http.h"
#include "core/Json.h"
#include "platform/Platform.h"
#include "screens/payments/PaymentList.h"
#include "screens/payments/PaymentListScreen.h"

using namespace bench;

namespace {

// Number of inserted rows. The screen check expects at least this many.
constexpr int kPayments = 10000;

// Returns the first column of the first row as text. The result is empty when preparation fails or
// the query yields no row.
QString one(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *st = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

// 10,000 payments in the demo workspace, spread over statuses, categories and a year of dates.
bool fill(const QString &dbPath, QString *orgId)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(dbPath.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // The running server has the same file open. Waiting up to 10 s on a lock avoids an immediate
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    // The demo owner's user id. If it is empty, the check below makes the fill fail.
    const QString owner = one(db, "SELECT id FROM users WHERE email = 'owner@example.com'");
    *orgId = one(db, "SELECT organization_id FROM members m JOIN users u ON u.id = m.user_id "
                     "WHERE u.email = 'owner@example.com' ORDER BY m.created_at LIMIT 1");
    QStringList categories;
    {
        sqlite3_stmt *st = nullptr;
        // Reads every category id of that workspace, with the workspace id placed directly in the
        // SQL text. Payments cycle through these ids.
        const QByteArray sql = "SELECT id FROM payment_categories WHERE organization_id = '" + orgId->toUtf8() + "'";
        sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            categories << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    // Each step runs only if all earlier ones succeeded. A single transaction means the 10,000
    // inserts are written in one commit.
    bool ok = !owner.isEmpty() && !orgId->isEmpty() && !categories.isEmpty()
              && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *st = nullptr;
    // One prepared statement is reused for every row. The description and currency are fixed in
    // the SQL.
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO payments (id, organization_id, title, description, amount_minor, currency, "
                                  "category_id, status, payment_date, created_by, created_at, updated_at) "
                                  "VALUES (?, ?, ?, 'Bench payment', ?, 'USD', ?, ?, ?, ?, ?, ?)",
                                  -1, &st, nullptr) == SQLITE_OK;
    const char *statuses[] = {"pending", "approved", "rejected", "paid"};
    // Payments are spaced 600 s apart, ending 600 s before now. That puts the first one 6,000,000
    // s back, about 69 days.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-kPayments * 600);
    for (int i = 0; ok && i < kPayments; ++i) {
        const QByteArray id = "bench-p-" + QByteArray::number(i);
        const QByteArray title = "Expense " + QByteArray::number(i);
        const QDateTime at = start.addSecs(i * 600);
        // The full timestamp fills both created_at and updated_at; payment_date gets only the date
        // part.
        const QByteArray created = at.toString(Qt::ISODateWithMs).toUtf8();
        const QByteArray date = at.date().toString(Qt::ISODate).toUtf8();
        const QByteArray o = owner.toUtf8(), org = orgId->toUtf8();
        const QByteArray cat = categories.at(i % categories.size()).toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text, since these byte arrays are loop locals
        // that die before the next row. The status literals are static, hence SQLITE_STATIC.
        sqlite3_bind_text(st, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, org.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, title.constData(), -1, SQLITE_TRANSIENT);
        // Amounts are in minor units, from 100 to 100099. Example: i = 3 gives 100 + 111 = 211.
        sqlite3_bind_int64(st, 4, 100 + (i * 37) % 100000);
        sqlite3_bind_text(st, 5, cat.constData(), -1, SQLITE_TRANSIENT);
        // Statuses cycle with i % 4, giving 2,500 of each, so the "rejected" filter returns 2,500
        // rows.
        sqlite3_bind_text(st, 6, statuses[i % 4], -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 7, date.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 8, o.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 9, created.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 10, created.constData(), -1, SQLITE_TRANSIENT);
        // Any step other than SQLITE_DONE ends the loop, and COMMIT is then skipped. reset()
        // readies the statement for the next row.
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Defaults to 11 rounds, never fewer than 3.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
    Platform::registerPreferences(std::make_unique<MemoryPreferences>());

    // Holds the server's database for the run.
    QTemporaryDir dir;
    const QString dbPath = dir.filePath(QStringLiteral("velmora.db"));
    QProcess server;
    // An empty origin means the server did not start.
    const QString origin = startServer(server, dir.path(), dbPath);
    if (origin.isEmpty())
        return 1;
    QString orgId;
    // Fills the database the server is already using with its demo data, so the requests below see
    // the 10,000 rows.
    if (!fill(dbPath, &orgId)) {
        std::fprintf(stderr, "could not fill the database\n");
        return 1;
    }
    const QString api = origin + QStringLiteral("/api/v1");
    // Points the app's base URL at this server, so the payment screen's own requests go to it.
    AppConfig config = AppConfig::current();
    config.apiBaseUrl = api;
    AppConfig::setCurrent(config);
    const AuthService auth(api);
    const QString token = signInOwner(auth);
    if (token.isEmpty()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    // Sent with every timed read: the session token and the demo workspace.
    const HttpHeaders headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"X-Organization-ID", orgId.toUtf8()}};

    std::printf("10,000 payments; %d rounds; times in ms (median / worst)\n\nserver, over loopback:\n", rounds);
    const struct { const char *label; QString path; double target; } reads[] = {
        {"whole list", QStringLiteral("/payments/"), 200},
        {"list, rejected", QStringLiteral("/payments/?status=rejected"), 200},
        {"summary", QStringLiteral("/payments/summary/"), 50},
    };
    bool allOk = true;
    // Each path is read `rounds` times. `status` is overwritten on every call, so only the last
    // response's status is checked. A pass needs the median within the target and that status to
    // be 200.
    for (const auto &r : reads) {
        std::vector<double> ms;
        int status = 0;
        for (int i = 0; i < rounds; ++i)
            ms.push_back(timedGet(api + r.path, headers, &status));
        const Stats s = stats(ms);
        allOk = allOk && s.median <= r.target && status == 200;
        std::printf("  %-18s %7.2f / %7.2f  target %3.0f  %s%s\n", r.label, s.median, s.worst, r.target,
                    verdict(s.median, r.target), status == 200 ? "" : " (not 200)");
    }

    std::printf("\npayment screen: request, read, build and paint 10,000 rows (target <= 300 ms):\n");
    {
        std::vector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            // A new screen per round, with the timer already running, so the request, parsing and
            // row building are all measured.
            auto *screen = new PaymentListScreen(orgId);
            screen->resize(1200, 800);
            screen->show();
            waitFor([&] { return !screen->isLoading(); });
            (void)screen->grab();
            ms.push_back(t.nsecsElapsed() / 1e6);
            // A short row count only prints a warning and does not fail the run.
            if (!screen->listView() || screen->listView()->model()->rowCount() < kPayments)
                std::fprintf(stderr, "unexpected payment count\n");
            // Frees the screen before the next round builds another.
            delete screen;
        }
        const Stats s = stats(ms);
        allOk = allOk && s.median <= 300;
        std::printf("  %-18s %7.2f / %7.2f  %s\n", "load and paint", s.median, s.worst, verdict(s.median, 300));
    }

    // Asks the server to stop and waits up to 5 s for it to exit.
    server.terminate();
    server.waitForFinished(5000);
    Platform::reset();
    // Exit code 0 when every median met its target, 2 when one missed, and 1 for the setup
    // failures above.
    return allOk ? 0 : 2;
}
