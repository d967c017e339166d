// Batches of reads on either store, through the store itself: the rows each statement would give on
// its own, one state of the database for the whole batch, and a failing statement that fails the batch
// and leaves every connection usable.

#include "ServerHarness.h"
#include "store/Database.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace vt;
using vs::store::Db;
using vs::store::DbError;
using vs::store::Row;

namespace {

std::vector<std::string> texts(const std::vector<Row> &rows) {
    std::vector<std::string> out;
    for (const auto &r : rows) {
        std::string line;
        for (std::size_t c = 0; c < r.cols.size(); ++c) line += (c ? "|" : "") + r.str(c);
        out.push_back(line);
    }
    return out;
}

}  // namespace

class StoreBatchTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(dir.isValid());
        ++databases;  // a fresh database for each test
        std::string target = dir.filePath(QString("velmora-%1.db").arg(databases)).toStdString();
        if (ServerProcess::usesPostgres()) {
            QString name = QString("vt_batch_%1_%2").arg(QCoreApplication::applicationPid()).arg(databases);
            QProcess create;
            create.start("createdb", {name});
            QVERIFY(create.waitForFinished(30000) && create.exitCode() == 0);
            target = "postgresql:///" + name.toStdString();
        }
        db = std::make_unique<Db>(target);
        db->exec("CREATE TABLE batch_rows (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
        for (int i = 1; i <= 5; ++i) db->exec("INSERT INTO batch_rows (id, name) VALUES (?, ?)", i, "row " + std::to_string(i));
    }

    void cleanup() { db.reset(); }

    void aBatchGivesWhatEachStatementGivesAlone() {
        std::vector<vs::store::Statement> batch = {
            Db::statement("SELECT id, name FROM batch_rows WHERE id <= ? ORDER BY id", 3),
            Db::statement("SELECT COUNT(*) FROM batch_rows"),
            Db::statement("SELECT name FROM batch_rows WHERE name = ?", std::string("no such row")),
            Db::statement("SELECT id FROM batch_rows WHERE (?1 IS NULL OR name = ?1) ORDER BY id DESC",
                          std::optional<std::string>()),
        };
        for (int round = 0; round < 2; ++round) {  // the second time on statements already prepared
            auto rows = db->readBatch(batch);
            QCOMPARE(rows.size(), batch.size());
            for (std::size_t k = 0; k < batch.size(); ++k)
                QCOMPARE(texts(rows[k]), texts(db->queryParams(batch[k].sql, batch[k].params)));
            QCOMPARE(texts(rows[0]), std::vector<std::string>({"1|row 1", "2|row 2", "3|row 3"}));
            QVERIFY(rows[2].empty());
            QCOMPARE(rows[3].size(), std::size_t(5 + round));
            // Each batch sees what was committed before it.
            db->exec("INSERT INTO batch_rows (id, name) VALUES (?, ?)", 100 + round, "later");
        }
        QVERIFY(db->readBatch({}).empty());

        // A thread holding the store lock reads on the writing connection, in a snapshot of its own
        // that ends with the batch; inside a transaction a batch reads what the transaction wrote.
        {
            std::lock_guard lock(db->mutex());
            QCOMPARE(texts(db->readBatch(batch)[0]), std::vector<std::string>({"1|row 1", "2|row 2", "3|row 3"}));
        }
        db->exec("INSERT INTO batch_rows (id, name) VALUES (?, ?)", 200, "after the locked batch");
        QCOMPARE(texts(db->readBatch({Db::statement("SELECT name FROM batch_rows WHERE id = ?", 200)})[0]),
                 std::vector<std::string>({"after the locked batch"}));
        {
            Db::Transaction tx(*db);
            db->exec("INSERT INTO batch_rows (id, name) VALUES (?, ?)", 300, "uncommitted");
            QCOMPARE(texts(db->readBatch({Db::statement("SELECT name FROM batch_rows WHERE id = ?", 300)})[0]),
                     std::vector<std::string>({"uncommitted"}));
        }  // rolled back
        QVERIFY(db->readBatch({Db::statement("SELECT name FROM batch_rows WHERE id = ?", 300)})[0].empty());
    }

    void aFailingStatementFailsTheBatchOnly() {
        std::vector<vs::store::Statement> good = {Db::statement("SELECT COUNT(*) FROM batch_rows"),
                                                  Db::statement("SELECT name FROM batch_rows WHERE id = ?", 2)};
        // One that cannot be prepared, and (PostgreSQL, where dividing by zero is an error) one that
        // fails while the batch runs, after a statement that succeeded.
        std::vector<std::pair<vs::store::Statement, QString>> failing = {
            {Db::statement("SELECT nothing FROM no_such_table"), "no_such_table"}};
        if (ServerProcess::usesPostgres())
            failing.push_back({Db::statement("SELECT 1 / (COUNT(*) - COUNT(*)) FROM batch_rows"), "division by zero"});
        for (const auto &[statement, message] : failing) {
            auto bad = good;
            bad.insert(bad.begin() + 1, statement);
            for (int k = 0; k < 3; ++k) {  // again and again on the same connections
                bool failed = false;
                try {
                    db->readBatch(bad);
                } catch (const DbError &e) {
                    failed = QString::fromUtf8(e.what()).contains(message);
                }
                QVERIFY2(failed, qPrintable(message));
                auto rows = db->readBatch(good);
                QCOMPARE(texts(rows[0]), std::vector<std::string>({"5"}));
                QCOMPARE(texts(rows[1]), std::vector<std::string>({"row 2"}));
                // Also where the batch wraps itself in a transaction (the writing connection).
                std::lock_guard lock(db->mutex());
                QVERIFY_THROWS_EXCEPTION(DbError, db->readBatch(bad));
                QCOMPARE(texts(db->readBatch(good)[1]), std::vector<std::string>({"row 2"}));
            }
        }
        // Writes and single reads go on as before.
        db->exec("INSERT INTO batch_rows (id, name) VALUES (?, ?)", 50, "after");
        QCOMPARE(texts(db->query("SELECT name FROM batch_rows WHERE id = ?", 50)), std::vector<std::string>({"after"}));
    }

    void aBatchSeesOneStateWhileWritesCommit() {
        db->exec("INSERT INTO batch_rows (id, name) WITH RECURSIVE n(i) AS (SELECT 6 UNION ALL SELECT i + 1 FROM n "
                 "WHERE i < 1200) SELECT i, 'filler' FROM n");
        QCOMPARE(batchesSeeingTwoStates(), 0);
        if (!ServerProcess::usesPostgres()) return;
        // Connections the database dropped are opened again, with their settings: still one state.
        const char *others = "FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()";
        db->exec(std::string("SELECT pg_terminate_backend(pid) ") + others);
        auto left = [&] {  // asked on the writing connection, which was spared
            std::lock_guard lock(db->mutex());
            return db->query(std::string("SELECT COUNT(*) ") + others).at(0).integer(0);
        };
        QTRY_COMPARE_WITH_TIMEOUT(left(), std::int64_t(0), 10000);
        int failed = 0;
        for (int k = 0; k < 4; ++k) {  // a dropped connection fails the statement that finds it dropped
            try {
                db->readBatch({Db::statement("SELECT COUNT(*) FROM batch_rows")});
            } catch (const DbError &) {
                ++failed;
            }
        }
        QCOMPARE(failed, 1);  // the connection in use; it serves again, opened anew
        QCOMPARE(batchesSeeingTwoStates(), 0);
    }

    // PostgreSQL cannot hold a NUL character and libpq would cut the text at it: stored text is never
    // cut, and a lookup with text that only begins like a stored value finds nothing, on either store.
    void textWithNulIsNeverCut() {
        const std::string withNul("a\0b", 3);
        db->exec("INSERT INTO batch_rows (id, name) VALUES (?, ?)", 60, withNul);
        std::string stored = db->queryOne("SELECT name FROM batch_rows WHERE id = ?", 60)->str(0);
        QVERIFY2(stored.size() > 1 && stored.back() == 'b', qPrintable(QString::fromStdString(stored)));
        QVERIFY(!db->queryOne("SELECT id FROM batch_rows WHERE name = ?", std::string("a")));
        QVERIFY(!db->queryOne("SELECT id FROM batch_rows WHERE name = ?", std::string("row 1\0x", 7)));
    }

private:
    // Of ten batches that count the rows around a slow statement while a writer commits, how many
    // saw two different counts.
    int batchesSeeingTwoStates() {
        std::atomic<bool> stop{false}, writeFailed{false};
        std::atomic<int> written{0};
        std::thread writer([&, first = std::int64_t(100000000) * ++writers] {
            // Far apart, so that the slow statement's work stays the same however many are written.
            for (std::int64_t id = first; !stop; id += 1000) {
                try {
                    db->exec("INSERT INTO batch_rows (id, name) VALUES (?, ?)", id, "written");
                } catch (const DbError &) {
                    writeFailed = true;
                    return;
                }
                ++written;
            }
        });
        std::vector<vs::store::Statement> batch = {
            Db::statement("SELECT COUNT(*) FROM batch_rows"),
            Db::statement("SELECT COUNT(*) FROM batch_rows a JOIN batch_rows b ON b.id BETWEEN a.id - 300 AND a.id"),
            Db::statement("SELECT COUNT(*) FROM batch_rows"),
        };
        int differing = 0;
        try {
            for (int k = 0; k < 10 && !writeFailed; ++k) {
                // A write between batches, so that the lock, taken again at once, does not keep it out.
                for (int before = written; written == before && !writeFailed;) std::this_thread::yield();
                auto rows = db->readBatch(batch);
                if (rows[0].at(0).integer(0) != rows[2].at(0).integer(0)) ++differing;
            }
        } catch (...) {
            stop = true;
            writer.join();
            throw;
        }
        stop = true;
        writer.join();
        if (writeFailed) return -1;
        return differing;
    }

    QTemporaryDir dir;
    int writers = 0;
    std::unique_ptr<Db> db;
    int databases = 0;
};

QTEST_GUILESS_MAIN(StoreBatchTest)
#include "storebatch.moc"
