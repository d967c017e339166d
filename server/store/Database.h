#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vs::store {

class DbError : public std::runtime_error {
public:
    DbError(const std::string &message, int code) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }
    bool isConstraint() const { return (code_ & 0xFF) == 19; }  // SQLITE_CONSTRAINT

private:
    int code_;
};

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

class Row {
public:
    std::vector<Value> cols;

    bool isNull(std::size_t i) const { return std::holds_alternative<std::monostate>(cols.at(i)); }
    std::string str(std::size_t i) const;
    std::optional<std::string> optStr(std::size_t i) const;
    std::int64_t integer(std::size_t i) const;
    double real(std::size_t i) const;
};

// One SQLite connection shared by every thread, guarded by a recursive mutex so that a transaction
// can run several statements while other threads wait. Every statement is prepared once and cached;
// values are always bound, never spliced into SQL text.
class Db {
public:
    explicit Db(const std::string &path);
    ~Db();
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    template <class... A>
    std::vector<Row> query(std::string_view sql, const A &...args) {
        std::lock_guard lock(mutex_);
        sqlite3_stmt *st = prepare(sql);
        int i = 1;
        (bindOne(st, i++, args), ...);
        return run(st);
    }

    template <class... A>
    std::optional<Row> queryOne(std::string_view sql, const A &...args) {
        auto rows = query(sql, args...);
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    }

    // Runs a statement and returns the number of rows it changed.
    template <class... A>
    std::int64_t exec(std::string_view sql, const A &...args) {
        std::lock_guard lock(mutex_);
        sqlite3_stmt *st = prepare(sql);
        int i = 1;
        (bindOne(st, i++, args), ...);
        run(st);
        return changes();
    }

    std::recursive_mutex &mutex() { return mutex_; }
    int schemaVersion();

    // BEGIN IMMEDIATE ... COMMIT; rolls back when destroyed uncommitted. The connection stays locked
    // for the transaction's life, so what a handler loads and checks inside it cannot change before
    // it writes. Commit hooks run (still locked) right after COMMIT succeeds, so whatever they publish
    // is ordered exactly like the commits; rollback hooks run when it does not commit (an error was
    // thrown, or COMMIT itself failed), to undo what lives outside the database.
    class Transaction {
    public:
        explicit Transaction(Db &db);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;
        void commit();
        void onCommit(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }
        void onRollback(std::function<void()> hook) { rollbackHooks_.push_back(std::move(hook)); }

    private:
        Db &db_;
        std::unique_lock<std::recursive_mutex> lock_;
        bool done_ = false;
        std::vector<std::function<void()>> hooks_;
        std::vector<std::function<void()>> rollbackHooks_;
    };

private:
    void execScript(const char *sql);
    void migrate();
    sqlite3_stmt *prepare(std::string_view sql);
    std::vector<Row> run(sqlite3_stmt *st);
    std::int64_t changes();
    [[noreturn]] void fail(const std::string &what, int rc);

    void bindOne(sqlite3_stmt *st, int i, std::nullptr_t);
    void bindOne(sqlite3_stmt *st, int i, std::string_view v);
    void bindOne(sqlite3_stmt *st, int i, const std::string &v) { bindOne(st, i, std::string_view(v)); }
    void bindOne(sqlite3_stmt *st, int i, const char *v) { bindOne(st, i, std::string_view(v)); }
    void bindOne(sqlite3_stmt *st, int i, const std::optional<std::string> &v);
    void bindOne(sqlite3_stmt *st, int i, const std::optional<std::int64_t> &v) {
        if (v) bindInt(st, i, *v);
        else bindOne(st, i, nullptr);
    }
    void bindInt(sqlite3_stmt *st, int i, std::int64_t v);
    void bindOne(sqlite3_stmt *st, int i, bool v) { bindInt(st, i, v ? 1 : 0); }
    void bindOne(sqlite3_stmt *st, int i, int v) { bindInt(st, i, v); }
    void bindOne(sqlite3_stmt *st, int i, long v) { bindInt(st, i, v); }
    void bindOne(sqlite3_stmt *st, int i, long long v) { bindInt(st, i, v); }
    void bindOne(sqlite3_stmt *st, int i, unsigned long v) { bindInt(st, i, static_cast<std::int64_t>(v)); }
    void bindOne(sqlite3_stmt *st, int i, double v);

    sqlite3 *db_ = nullptr;
    std::recursive_mutex mutex_;
    std::unordered_map<std::string, sqlite3_stmt *> cache_;
};

}  // namespace vs::store
