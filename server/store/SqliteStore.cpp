// The embedded store: one SQLite file.

#include "store/Database.h"

#include <sqlite3.h>

#include <unordered_map>

namespace vs::store {

namespace {

class SqliteBackend final : public Backend {
public:
    explicit SqliteBackend(const std::string &path) {
        // FULLMUTEX puts the connection in serialized mode, so SQLite locks around each call from
        // any thread; CREATE turns a missing file into a new empty database.
        int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            // On failure db_ may still hold a handle that carries the error message; when it is
            // null, no handle could be allocated at all. Either way it is closed and cleared
            // before throwing.
            std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw DbError("cannot open database " + path + ": " + msg, rc);
        }
        // A statement waits up to 5000 ms for another connection's lock before failing with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
        // WAL keeps readers and the writer apart; synchronous=FULL makes every COMMIT durable before the
        // answer leaves, so nothing the client saw succeed is lost when the process or machine dies.
        script("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    }

    ~SqliteBackend() override {
        // Cached statements are finalized first, because SQLite will not close a connection that
        // still has unfinalized statements.
        for (auto &[sql, st] : cache_) sqlite3_finalize(st);
        cache_.clear();
        if (db_) sqlite3_close(db_);
    }

    Dialect dialect() const override { return Dialect::Sqlite; }

    // Binds params in order to placeholders 1, 2, and so on. changes receives the row count of the
    // most recent INSERT, UPDATE or DELETE on this connection.
    std::vector<Row> run(std::string_view sql, const Params &params, std::int64_t *changes) override {
        sqlite3_stmt *st = prepare(sql);
        int i = 1;
        for (const auto &p : params) bind(st, i++, p);
        auto rows = step(st);
        if (changes) *changes = sqlite3_changes64(db_);
        return rows;
    }

    void script(const std::string &sql) override {
        char *err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            std::string msg = err ? err : "unknown error";
            sqlite3_free(err);
            throw DbError("sql script failed: " + msg, rc);
        }
    }

    // IMMEDIATE takes the write lock at the start, so a transaction that reads and then writes
    // cannot hit SQLITE_BUSY halfway through; the wait for that lock falls under the busy timeout.
    void begin() override { script("BEGIN IMMEDIATE"); }
    void commit() override { script("COMMIT"); }
    // The result is ignored so this can run during cleanup.
    void rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

    int schemaVersion() override {
        auto rows = run("PRAGMA user_version", {}, nullptr);
        // user_version is 0 in a freshly created file, so a new database starts with no migration
        // applied.
        return rows.empty() ? 0 : static_cast<int>(rows.front().integer(0));
    }
    void setSchemaVersion(int version) override { script("PRAGMA user_version=" + std::to_string(version)); }

private:
    [[noreturn]] void fail(const std::string &what, int rc) { throw DbError(what + ": " + sqlite3_errmsg(db_), rc); }

    // Statements are cached by their exact SQL text. A cached statement is reset and its bindings
    // are cleared, so values from its previous run never carry over.
    sqlite3_stmt *prepare(std::string_view sql) {
        std::string key(sql);
        auto it = cache_.find(key);
        if (it != cache_.end()) {
            sqlite3_reset(it->second);
            sqlite3_clear_bindings(it->second);
            return it->second;
        }
        sqlite3_stmt *st = nullptr;
        int rc = sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &st,
                                    nullptr);
        if (rc != SQLITE_OK) fail("prepare failed for [" + key + "]", rc);
        cache_.emplace(std::move(key), st);
        return st;
    }

    void bind(sqlite3_stmt *st, int i, const Value &v) {
        int rc = SQLITE_OK;
        // SQLITE_TRANSIENT makes SQLite copy the text, so the Value need not outlive this call.
        // Any alternative other than text, integer or double binds NULL.
        if (auto s = std::get_if<std::string>(&v))
            rc = sqlite3_bind_text64(st, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else if (auto n = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(st, i, *n);
        else if (auto d = std::get_if<double>(&v)) rc = sqlite3_bind_double(st, i, *d);
        else rc = sqlite3_bind_null(st, i);
        if (rc != SQLITE_OK) fail("bind failed", rc);
    }

    std::vector<Row> step(sqlite3_stmt *st) {
        std::vector<Row> rows;
        for (;;) {
            int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                // The statement is reset before throwing so the cached statement can run again.
                sqlite3_reset(st);
                fail("statement failed", rc);
            }
            int n = sqlite3_column_count(st);
            Row row;
            row.cols.reserve(static_cast<std::size_t>(n));
            for (int c = 0; c < n; ++c) {
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER: row.cols.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st, c))); break;
                case SQLITE_FLOAT: row.cols.emplace_back(sqlite3_column_double(st, c)); break;
                case SQLITE_NULL: row.cols.emplace_back(std::monostate{}); break;
                // TEXT and BLOB both come back as raw bytes. A zero-length value can yield a null
                // pointer, which is why the empty fallback exists.
                default: {
                    auto p = reinterpret_cast<const char *>(sqlite3_column_blob(st, c));
                    int len = sqlite3_column_bytes(st, c);
                    row.cols.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(len)));
                }
                }
            }
            rows.push_back(std::move(row));
        }
        // Resetting after the last row finishes the statement, so it holds no locks between calls.
        sqlite3_reset(st);
        return rows;
    }

    sqlite3 *db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt *> cache_;
};

}  // namespace

std::unique_ptr<Backend> openSqlite(const std::string &path) { return std::make_unique<SqliteBackend>(path); }

}  // namespace vs::store
