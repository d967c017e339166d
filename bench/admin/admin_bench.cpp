// Starts velmora-server with its demo data on a free loopback port, writes 10,000 notifications for
// the demo owner and 1,000 pending members into its database, and prints:
//  1. the time of a notification page (first, middle, last; all and unread only) and of the unread
//     count, as a client sees it over loopback: median and worst of the rounds (target <= 30 ms);
//  2. the notification center loading, building and painting a page, and "Load more" appending one
//     (target <= 50 ms), and "Mark all read" as the one request it is, with 10,000 unread;
//  3. the member screen loading, building and painting 1,000 members (target <= 300 ms).
//   bench-admin [rounds]
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCoroTask>
#include <sqlite3.h>

#include "../support/BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/AppConfig.h"
#include "core/AuthService.h"
#include "core/Http.h"
#include "core/Json.h"
#include "platform/Platform.h"
#include "screens/notifications/NotificationCenterScreen.h"
#include "screens/organizations/MemberList.h"
#include "screens/organizations/MemberManagementScreen.h"

using namespace bench;

namespace {

// The number of notification rows that fill writes. It is also the unread count reported for "mark
// all read" and the base of the paged reads: 10,000 / 25 gives 400 full pages.
constexpr int kNotifications = 10000;
// The number of pending invitations fill writes. The member screen check expects kMembers + 2
// rows, the two being the demo data's own members.
constexpr int kMembers = 1000;

// Runs SQL that returns no rows. On failure it prints SQLite's message (or "?" when there is
// none), frees it and returns false, so callers can chain steps with &&.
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

// Returns the first column of the first row as text. It returns an empty string when preparing
// fails or no row comes back, and callers treat empty as "not found".
QString one(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *st = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

// 10,000 unread notifications for the owner in the demo workspace, a minute apart, and 1,000 pending
// invitations, in one transaction each.
bool fill(const QString &dbPath, QString *orgId)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(dbPath.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // The server process has the same file open, so writes wait up to 10 s for its locks instead
    // of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    const QString owner = one(db, "SELECT id FROM users WHERE email = 'owner@example.com'");
    *orgId = one(db, "SELECT organization_id FROM members m JOIN users u ON u.id = m.user_id "
                     "WHERE u.email = 'owner@example.com' ORDER BY m.created_at LIMIT 1");
    const QString role = one(db, "SELECT id FROM roles WHERE name = 'Viewer' LIMIT 1");
    // Each later step runs only while ok is still true. The transaction starts only once the owner
    // and the organization were found, so without them nothing is written.
    bool ok = !owner.isEmpty() && !orgId->isEmpty() && exec(db, "BEGIN");
    sqlite3_stmt *st = nullptr;
    // One prepared statement is bound again for every row. read is the literal 0, so every
    // notification starts unread, and data is an empty object.
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO notifications (id, user_id, organization_id, notification_type, title, "
                                  "message, data, read, created_at) VALUES (?, ?, ?, ?, ?, ?, '{}', 0, ?)",
                                  -1, &st, nullptr) == SQLITE_OK;
    const char *types[] = {"issue_assigned", "issue_updated", "issue_commented", "mention", "project_created"};
    // Rows are spaced one minute apart going back kNotifications minutes, so row i gets start + i
    // minutes. Row 0 is about 10,000 minutes (about 6.9 days) old, and row 9,999 is one minute
    // before now. The newest-first order the server pages through is therefore fixed.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-kNotifications * 60);
    for (int i = 0; ok && i < kNotifications; ++i) {
        const QByteArray id = "bench-n-" + QByteArray::number(i);
        const QByteArray title = "Issue " + QByteArray::number(i) + " needs a look";
        const QByteArray message = "Someone changed issue " + QByteArray::number(i) + " and would like your opinion on it.";
        const QByteArray created = start.addSecs(i * 60).toString(Qt::ISODate).toUtf8();
        const QByteArray o = owner.toUtf8(), org = orgId->toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because these QByteArrays die at the end
        // of the iteration. The type names are string literals, so SQLITE_STATIC avoids that copy.
        sqlite3_bind_text(st, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, o.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, org.constData(), -1, SQLITE_TRANSIENT);
        // i % 5 cycles through the five types: row 7 gets types[2].
        sqlite3_bind_text(st, 4, types[i % 5], -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, title.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 6, message.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 7, created.constData(), -1, SQLITE_TRANSIENT);
        // A failed insert ends the loop through ok. Reset lets the statement run again with the
        // next row's bindings.
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    // Finalized before st is reused for the member insert.
    sqlite3_finalize(st);
    // Invitations have no user and no join time, and their status is 'invited', so they count as
    // pending members.
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO members (id, organization_id, user_id, email, role_id, status, joined_at, "
                                  "created_at) VALUES (?, ?, NULL, ?, ?, 'invited', NULL, ?)",
                                  -1, &st, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < kMembers; ++i) {
        const QByteArray id = "bench-m-" + QByteArray::number(i);
        const QByteArray mail = "colleague" + QByteArray::number(i) + "@example.com";
        const QByteArray org = orgId->toUtf8(), r = role.toUtf8();
        const QByteArray created = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8();
        sqlite3_bind_text(st, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, org.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, mail.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, r.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, created.constData(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // COMMIT runs only if every insert succeeded. Otherwise the connection closes with the
    // transaction still open, and SQLite rolls it back.
    ok = ok && exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen unless the caller chose a platform, so the run needs no display while screens
    // still lay out and paint into grab().
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Defaults to 15 rounds. An argument is clamped to at least 3, and a non-numeric one (atoi
    // gives 0) also becomes 3.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    Platform::registerPreferences(std::make_unique<MemoryPreferences>());

    // The temporary directory holds the database and is removed when main returns, after the
    // server has been stopped.
    QTemporaryDir dir;
    const QString dbPath = dir.filePath(QStringLiteral("velmora.db"));
    QProcess server;
    const QString origin = startServer(server, dir.path(), dbPath);
    if (origin.isEmpty())
        return 1;
    QString orgId;
    // fill writes while the server is already running on the same file, which is why it sets a
    // busy timeout.
    if (!fill(dbPath, &orgId)) {
        std::fprintf(stderr, "could not fill the database\n");
        return 1;
    }
    const QString api = origin + QStringLiteral("/api/v1");
    // The screens built below take no URL, so the shared configuration is pointed at this server
    // first.
    AppConfig config = AppConfig::current();
    config.apiBaseUrl = api;
    AppConfig::setCurrent(config);
    const AuthService auth(api);
    const QString token = signInOwner(auth);
    if (token.isEmpty()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    // Every timed request carries both the bearer token and the organization id.
    const HttpHeaders headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"X-Organization-ID", orgId.toUtf8()}};

    std::printf("10,000 notifications and 1,000 members; %d rounds; times in ms (median / worst)\n\n", rounds);
    std::printf("server, over loopback (target <= 30 ms):\n");
    // With 10,000 rows and 25 per page this gives (10,000 + 25) / 25 = 401.
    const int lastPage = (kNotifications + 25) / 25;
    const struct { const char *label; QString path; } reads[] = {
        {"page 1", QStringLiteral("/notifications/?page=1&page_size=25")},
        {"page 200", QStringLiteral("/notifications/?page=200&page_size=25")},
        {"last page", QStringLiteral("/notifications/?page=%1&page_size=25").arg(lastPage)},
        {"unread, page 1", QStringLiteral("/notifications/?read=false&page=1&page_size=25")},
        {"unread, page 300", QStringLiteral("/notifications/?read=false&page=300&page_size=25")},
        {"unread count", QStringLiteral("/notifications/unread-count/")},
    };
    // Any median over its target, or a status other than 200, turns the exit code into 2.
    bool allOk = true;
    for (const auto &r : reads) {
        std::vector<double> ms;
        int status = 0;
        // status is checked once after the loop, so it holds what the last round's timedGet left
        // in it.
        for (int i = 0; i < rounds; ++i)
            ms.push_back(timedGet(api + r.path, headers, &status));
        const Stats s = stats(ms);
        allOk = allOk && s.median <= 30 && status == 200;
        std::printf("  %-18s %7.2f / %7.2f  %s%s\n", r.label, s.median, s.worst, verdict(s.median, 30),
                    status == 200 ? "" : " (not 200)");
    }

    std::printf("\nnotification center (target <= 50 ms):\n");
    {
        std::vector<double> loadMs, moreMs;
        for (int i = 0; i < rounds; ++i) {
            // A fresh screen each round; the callback ignores the id it is given.
            auto *center = new NotificationCenterScreen(orgId, [](qint64) {});
            center->resize(1200, 800);
            center->show();
            // The screen's own first load finishes before timing starts, so the timed
            // _loadNotifications is a load on a screen already shown.
            waitFor([&] { return !center->isLoading(); });
            QElapsedTimer t;
            t.start();
            run(center->_loadNotifications());
            (void)center->grab();
            loadMs.push_back(t.nsecsElapsed() / 1e6);
            t.restart();
            run(center->_loadMore());
            (void)center->grab();
            moreMs.push_back(t.nsecsElapsed() / 1e6);
            // One page and one "Load more" of 25 each should hold 50. A different count is
            // reported, but timing goes on.
            if (center->notifications().size() != 50)
                std::fprintf(stderr, "unexpected: %lld notifications\n", qlonglong(center->notifications().size()));
            delete center;
        }
        const Stats load = stats(loadMs), more = stats(moreMs);
        allOk = allOk && load.median <= 50 && more.median <= 50;
        std::printf("  %-18s %7.2f / %7.2f  %s\n", "load and paint", load.median, load.worst, verdict(load.median, 50));
        std::printf("  %-18s %7.2f / %7.2f  %s\n", "\"Load more\"", more.median, more.worst, verdict(more.median, 50));
        // This runs after every read above because it clears all unread rows, and the unread reads
        // and the painted pages depend on them.
        const NotificationService service(api, auth, orgId);
        QElapsedTimer t;
        t.start();
        run(service.markAllRead());
        std::printf("  %-18s %7.2f ms for %d unread, one request\n", "mark all read", t.nsecsElapsed() / 1e6, kNotifications);
        // After the single request this should print 0.
        std::printf("  unread afterwards: %lld\n", qlonglong(run(service.getUnreadCount())));
    }

    std::printf("\nmember list, 1,000 members and the demo's two (target <= 300 ms):\n");
    {
        // Only the id is set; the screen loads everything else itself.
        Organization org;
        org.id = orgId;
        std::vector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            // Unlike the notification center, the clock starts before construction, so building,
            // loading and painting are all counted.
            QElapsedTimer t;
            t.start();
            auto *screen = new MemberManagementScreen(org);
            screen->resize(1200, 800);
            screen->show();
            waitFor([&] { return !screen->isLoading(); });
            (void)screen->grab();
            ms.push_back(t.nsecsElapsed() / 1e6);
            // The 1,000 invitations plus the two demo members. A mismatch is reported without
            // stopping.
            if (!screen->listView() || screen->listView()->model()->rowCount() != kMembers + 2)
                std::fprintf(stderr, "unexpected member count\n");
            delete screen;
        }
        const Stats s = stats(ms);
        allOk = allOk && s.median <= 300;
        std::printf("  %-18s %7.2f / %7.2f  %s\n", "load and paint", s.median, s.worst, verdict(s.median, 300));
    }

    // The server is stopped and given up to 5 s before the temporary directory goes away.
    server.terminate();
    server.waitForFinished(5000);
    Platform::reset();
    // 0 means every target was met, 2 means a target was missed, and the early returns give 1 for
    // setup failures.
    return allOk ? 0 : 2;
}
