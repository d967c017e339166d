#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace vs::store {

class DbError : public std::runtime_error {
public:
    // `code` is SQLite's result code; the PostgreSQL store maps its errors onto the same codes.
    DbError(const std::string &message, int code) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }
    bool isConstraint() const { return (code_ & 0xFF) == 19; }  // SQLITE_CONSTRAINT

private:
    int code_;
};

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Params = std::vector<Value>;

class Row {
public:
    std::vector<Value> cols;

    bool isNull(std::size_t i) const { return std::holds_alternative<std::monostate>(cols.at(i)); }
    std::string str(std::size_t i) const;
    std::optional<std::string> optStr(std::size_t i) const;
    std::int64_t integer(std::size_t i) const;
    double real(std::size_t i) const;
};

enum class Dialect { Sqlite, Postgres };

// One statement with its values, for a batch of reads.
struct Statement {
    std::string sql;
    Params params;
};

// One statement runner under the store: an SQLite file or a PostgreSQL connection.
class Backend {
public:
    virtual ~Backend() = default;
    virtual Dialect dialect() const = 0;
    // Runs one statement with bound values; `changes` receives the number of rows it changed.
    virtual std::vector<Row> run(std::string_view sql, const Params &params, std::int64_t *changes) = 0;
    // Runs statements without values (schema steps).
    virtual void script(const std::string &sql) = 0;
    // A write transaction that excludes every other writer on the same database, in any process.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    virtual int schemaVersion() = 0;
    virtual void setSchemaVersion(int version) = 0;  // inside a transaction
    // Runs SELECTs as one batch, their rows in order. With `ownSnapshot` (no transaction is open on
    // this connection) the batch must see one state of the database. Here: one after another, which
    // is that when the caller keeps writers out (SQLite's one connection under the store lock).
    virtual std::vector<std::vector<Row>> runBatch(const std::vector<Statement> &batch, bool ownSnapshot);
};

// The store's lock: recursive, so that a transaction can run several statements while other threads
// wait, and aware of the thread that holds it, so that statements of that thread stay on the
// connection its transaction runs on.
class StoreLock {
public:
    void lock() {
        mutex_.lock();
        if (depth_++ == 0) owner_.store(std::this_thread::get_id());
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        if (depth_++ == 0) owner_.store(std::this_thread::get_id());
        return true;
    }
    void unlock() {
        if (--depth_ == 0) owner_.store(std::thread::id());
        mutex_.unlock();
    }
    bool heldHere() const { return owner_.load() == std::this_thread::get_id(); }

private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // changed only by the holder
};

// Connections for reads outside the store lock (PostgreSQL): each SELECT of a thread that holds no
// transaction takes one, so that requests read side by side instead of queueing for the one
// connection writers use. Opened on demand, up to a ceiling; a connection that cannot be opened
// leaves the read to the shared connection.
class ReadPool {
public:
    using Open = std::function<std::unique_ptr<Backend>()>;
    ReadPool(Open open, std::size_t max) : open_(std::move(open)), max_(max) {}
    // Runs `run` with a pooled connection; false when none could be had (nothing ran).
    bool with(const std::function<void(Backend &)> &run);

private:
    Open open_;
    std::size_t max_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Backend>> idle_;
    std::size_t total_ = 0;
    bool failing_ = false;  // the last open failed: use the shared connection without retrying each read
    std::chrono::steady_clock::time_point retryAt_{};
};

// The store: one connection shared by every thread for writes and transactions, guarded by the
// store lock. Values are always bound, never spliced into SQL text. Routes write one SQL text; the
// PostgreSQL store translates its placeholders and the few spellings the two dialects do not share.
class Db {
public:
    // A file path or "sqlite:PATH" opens SQLite; "postgresql://…" (or "postgres://…") connects to
    // PostgreSQL. Either way the schema is brought up to date.
    explicit Db(const std::string &target);
    ~Db();
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    // The connection string when `target` names a PostgreSQL database.
    static std::optional<std::string> postgresTarget(const std::string &target);

    template <class... A>
    std::vector<Row> query(std::string_view sql, const A &...args) {
        Params params;
        params.reserve(sizeof...(A));
        (addParam(params, args), ...);
        return read(sql, params);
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
        Params params;
        params.reserve(sizeof...(A));
        (addParam(params, args), ...);
        std::lock_guard lock(mutex_);
        std::int64_t changed = 0;
        backend_->run(sql, params, &changed);
        return changed;
    }

    // The same with values known only at run time (copying whole tables).
    std::vector<Row> queryParams(std::string_view sql, const Params &params) { return read(sql, params); }

    template <class... A>
    static Statement statement(std::string sql, const A &...args) {
        Statement st{std::move(sql), {}};
        st.params.reserve(sizeof...(A));
        (addParam(st.params, args), ...);
        return st;
    }

    // SELECTs that see one state of the database, their rows in order. On PostgreSQL they travel
    // together (one round trip instead of one per statement) in a read-only snapshot; inside this
    // thread's transaction they read what it wrote. A statement that fails fails the whole batch.
    std::vector<std::vector<Row>> readBatch(const std::vector<Statement> &batch);

    // Held by transactions; hold it to order reads against this server's commits (the realtime hub).
    StoreLock &mutex() { return mutex_; }
    Dialect dialect() const { return backend_->dialect(); }
    // The PostgreSQL connection string, empty for SQLite (a second connection listens on it).
    const std::string &postgresConninfo() const { return conninfo_; }
    int schemaVersion();
    // After a bulk load (a copied database): PostgreSQL plans by table statistics that it gathers by
    // itself only once a table has changed by a good part, and without them it picks plans made for
    // tables of another size. SQLite needs none here.
    void gatherStatistics();

    // A write transaction: BEGIN IMMEDIATE on SQLite; on PostgreSQL a transaction that first takes one
    // advisory lock shared by every server on the database, so writers queue the same way. The
    // connection stays locked for the transaction's life, so what a handler loads and checks inside it
    // cannot change before it writes. Commit hooks run (still locked) right after COMMIT succeeds, so
    // whatever they publish is ordered exactly like the commits; rollback hooks run when it does not
    // commit (an error was thrown, or COMMIT itself failed), to undo what lives outside the database.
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
        std::unique_lock<StoreLock> lock_;
        bool done_ = false;
        std::vector<std::function<void()>> hooks_;
        std::vector<std::function<void()>> rollbackHooks_;
    };

private:
    void migrate();
    // A SELECT outside the store lock goes to the read pool when there is one; everything else, and
    // every statement of the thread that holds the lock, to the shared connection.
    std::vector<Row> read(std::string_view sql, const Params &params);

    static void addParam(Params &p, std::nullptr_t) { p.emplace_back(std::monostate{}); }
    static void addParam(Params &p, std::string_view v) { p.emplace_back(std::string(v)); }
    static void addParam(Params &p, const std::string &v) { p.emplace_back(v); }
    static void addParam(Params &p, const char *v) { p.emplace_back(std::string(v)); }
    static void addParam(Params &p, const std::optional<std::string> &v) {
        if (v) p.emplace_back(*v);
        else p.emplace_back(std::monostate{});
    }
    static void addParam(Params &p, const std::optional<std::int64_t> &v) {
        if (v) p.emplace_back(*v);
        else p.emplace_back(std::monostate{});
    }
    static void addParam(Params &p, bool v) { p.emplace_back(std::int64_t(v ? 1 : 0)); }
    static void addParam(Params &p, int v) { p.emplace_back(std::int64_t(v)); }
    static void addParam(Params &p, long v) { p.emplace_back(std::int64_t(v)); }
    static void addParam(Params &p, long long v) { p.emplace_back(std::int64_t(v)); }
    static void addParam(Params &p, unsigned long v) { p.emplace_back(static_cast<std::int64_t>(v)); }
    static void addParam(Params &p, double v) { p.emplace_back(v); }

    StoreLock mutex_;
    int transactions_ = 0;  // open write transactions (0 or 1), changed by the lock's holder only
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<ReadPool> readers_;
    std::string conninfo_;
};

std::unique_ptr<Backend> openSqlite(const std::string &path);
// `forReads`: a connection of the read pool, whose every transaction is a read-only REPEATABLE READ
// one (a single statement reads as it would anyway; a batch sees one snapshot).
std::unique_ptr<Backend> openPostgres(const std::string &conninfo, bool forReads = false);

}  // namespace vs::store
