#include "store/Database.h"

#include "store/Schema.h"

#include <sqlite3.h>

namespace vs::store {

std::string Row::str(std::size_t i) const {
    const auto &v = cols.at(i);
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    if (auto d = std::get_if<double>(&v)) return std::to_string(*d);
    return {};
}

std::optional<std::string> Row::optStr(std::size_t i) const {
    if (isNull(i)) return std::nullopt;
    return str(i);
}

std::int64_t Row::integer(std::size_t i) const {
    const auto &v = cols.at(i);
    if (auto n = std::get_if<std::int64_t>(&v)) return *n;
    if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    return 0;
}

double Row::real(std::size_t i) const {
    const auto &v = cols.at(i);
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
    return 0;
}

Db::Db(const std::string &path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DbError("cannot open database " + path + ": " + msg, rc);
    }
    sqlite3_busy_timeout(db_, 5000);
    // WAL keeps readers and the writer apart; synchronous=FULL makes every COMMIT durable before the
    // answer leaves, so nothing the client saw succeed is lost when the process or machine dies.
    execScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    migrate();
}

Db::~Db() {
    for (auto &[sql, st] : cache_) sqlite3_finalize(st);
    cache_.clear();
    if (db_) sqlite3_close(db_);
}

void Db::fail(const std::string &what, int rc) {
    throw DbError(what + ": " + sqlite3_errmsg(db_), rc);
}

void Db::execScript(const char *sql) {
    std::lock_guard lock(mutex_);
    char *err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw DbError("sql script failed: " + msg, rc);
    }
}

int Db::schemaVersion() {
    auto row = queryOne("PRAGMA user_version");
    return row ? static_cast<int>(row->integer(0)) : 0;
}

void Db::migrate() {
    const auto &steps = schemaMigrations();
    int version = schemaVersion();
    if (version > static_cast<int>(steps.size()))
        throw DbError("database schema version " + std::to_string(version) + " is newer than this server", 0);
    for (int v = version; v < static_cast<int>(steps.size()); ++v) {
        // Each step and its version bump commit together, so a crash mid-upgrade leaves the old version.
        std::string script = std::string("BEGIN IMMEDIATE;\n") + steps[static_cast<std::size_t>(v)] +
                             "\nPRAGMA user_version=" + std::to_string(v + 1) + ";\nCOMMIT;";
        try {
            execScript(script.c_str());
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

sqlite3_stmt *Db::prepare(std::string_view sql) {
    std::string key(sql);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) fail("prepare failed for [" + key + "]", rc);
    cache_.emplace(std::move(key), st);
    return st;
}

std::vector<Row> Db::run(sqlite3_stmt *st) {
    std::vector<Row> rows;
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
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
            default: {
                auto p = reinterpret_cast<const char *>(sqlite3_column_blob(st, c));
                int len = sqlite3_column_bytes(st, c);
                row.cols.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(len)));
            }
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_reset(st);
    return rows;
}

std::int64_t Db::changes() { return sqlite3_changes64(db_); }

void Db::bindOne(sqlite3_stmt *st, int i, std::nullptr_t) {
    int rc = sqlite3_bind_null(st, i);
    if (rc != SQLITE_OK) fail("bind failed", rc);
}

void Db::bindOne(sqlite3_stmt *st, int i, std::string_view v) {
    int rc = sqlite3_bind_text64(st, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) fail("bind failed", rc);
}

void Db::bindOne(sqlite3_stmt *st, int i, const std::optional<std::string> &v) {
    if (v) bindOne(st, i, std::string_view(*v));
    else bindOne(st, i, nullptr);
}

void Db::bindInt(sqlite3_stmt *st, int i, std::int64_t v) {
    int rc = sqlite3_bind_int64(st, i, v);
    if (rc != SQLITE_OK) fail("bind failed", rc);
}

void Db::bindOne(sqlite3_stmt *st, int i, double v) {
    int rc = sqlite3_bind_double(st, i, v);
    if (rc != SQLITE_OK) fail("bind failed", rc);
}

Db::Transaction::Transaction(Db &db) : db_(db), lock_(db.mutex_) { db_.execScript("BEGIN IMMEDIATE"); }

Db::Transaction::~Transaction() {
    if (done_) return;
    sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    for (auto &hook : rollbackHooks_) hook();
}

void Db::Transaction::commit() {
    db_.execScript("COMMIT");
    done_ = true;
    rollbackHooks_.clear();
    for (auto &hook : hooks_) hook();
    hooks_.clear();
}

}  // namespace vs::store
