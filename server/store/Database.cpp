#include "store/Database.h"

#include "store/Schema.h"

#include <algorithm>
#include <cctype>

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

std::optional<std::string> Db::postgresTarget(const std::string &target) {
    if (target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0) return target;
    return std::nullopt;
}

namespace {

bool isSelect(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (sql.size() - i < 6) return false;
    for (std::size_t k = 0; k < 6; ++k)
        if (std::toupper(static_cast<unsigned char>(sql[i + k])) != "SELECT"[k]) return false;
    return true;
}

}  // namespace

bool ReadPool::with(const std::function<void(Backend &)> &run) {
    std::unique_ptr<Backend> conn;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!idle_.empty()) {
                conn = std::move(idle_.back());
                idle_.pop_back();
                break;
            }
            bool mayOpen = !failing_ || std::chrono::steady_clock::now() >= retryAt_;
            if (total_ < max_ && mayOpen) {
                ++total_;  // opened below, outside the lock
                break;
            }
            if (total_ == 0) return false;
            cv_.wait(lock);
        }
    }
    if (!conn) {
        try {
            conn = open_();
        } catch (const std::exception &) {
            // The database may be out of connections: the shared one serves, and opening is tried
            // again a little later rather than on every read.
            std::lock_guard lock(mutex_);
            --total_;
            failing_ = true;
            retryAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            cv_.notify_one();
            return false;
        }
        std::lock_guard lock(mutex_);
        failing_ = false;
    }
    auto giveBack = [&] {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(conn));
        cv_.notify_one();
    };
    try {
        run(*conn);
    } catch (...) {
        giveBack();  // a failed statement leaves the connection usable (no transaction is open on it)
        throw;
    }
    giveBack();
    return true;
}

Db::Db(const std::string &target) {
    if (auto conninfo = postgresTarget(target)) {
        conninfo_ = *conninfo;
        backend_ = openPostgres(conninfo_);
    } else {
        backend_ = openSqlite(target.rfind("sqlite:", 0) == 0 ? target.substr(7) : target);
    }
    migrate();
    if (!conninfo_.empty()) {
        std::size_t max = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
        readers_ = std::make_unique<ReadPool>([conninfo = conninfo_] { return openPostgres(conninfo, true); }, max);
    }
}

Db::~Db() = default;

std::vector<Row> Db::read(std::string_view sql, const Params &params) {
    // Reads of a thread outside any transaction see what is committed, on whichever connection runs
    // them; the holder of the lock must read what its own transaction wrote, so it stays on the
    // shared connection, as do snapshots that the hub orders against commits by holding the lock.
    if (readers_ && !mutex_.heldHere() && isSelect(sql)) {
        std::vector<Row> rows;
        if (readers_->with([&](Backend &b) { rows = b.run(sql, params, nullptr); })) return rows;
    }
    std::lock_guard lock(mutex_);
    return backend_->run(sql, params, nullptr);
}

std::vector<std::vector<Row>> Backend::runBatch(const std::vector<Statement> &batch, bool) {
    std::vector<std::vector<Row>> out;
    out.reserve(batch.size());
    for (const auto &st : batch) out.push_back(run(st.sql, st.params, nullptr));
    return out;
}

std::vector<std::vector<Row>> Db::readBatch(const std::vector<Statement> &batch) {
    if (batch.empty()) return {};
    bool selects = std::all_of(batch.begin(), batch.end(), [](const Statement &st) { return isSelect(st.sql); });
    bool locked = mutex_.heldHere();
    if (readers_ && !locked && selects) {
        std::vector<std::vector<Row>> out;
        if (readers_->with([&](Backend &b) { out = b.runBatch(batch, true); })) return out;
    }
    // Held across the batch, the lock keeps this server's writers (SQLite has no others) from
    // committing between its statements. Inside a transaction the batch reads what it wrote.
    std::lock_guard lock(mutex_);
    return backend_->runBatch(batch, transactions_ == 0);
}

void Db::gatherStatistics() {
    if (dialect() != Dialect::Postgres) return;
    std::lock_guard lock(mutex_);
    backend_->script("ANALYZE");
}

int Db::schemaVersion() {
    std::lock_guard lock(mutex_);
    return backend_->schemaVersion();
}

void Db::migrate() {
    const auto &steps = schemaMigrations();
    const int known = static_cast<int>(steps.size());
    // Each step and its version bump commit together, so a crash mid-upgrade leaves the old version.
    // The version is read again inside each write transaction: another server starting on the same
    // database at the same moment waits for the lock and then finds the step done.
    for (;;) {
        Transaction tx(*this);
        int version = backend_->schemaVersion();
        if (version > known)
            throw DbError("database schema version " + std::to_string(version) + " is newer than this server (" +
                              std::to_string(known) + ")",
                          0);
        if (version == known) break;
        const Migration &step = steps[static_cast<std::size_t>(version)];
        backend_->script(dialect() == Dialect::Postgres ? step.postgres : step.sqlite);
        backend_->setSchemaVersion(version + 1);
        tx.commit();
    }
}

Db::Transaction::Transaction(Db &db) : db_(db), lock_(db.mutex_) {
    db_.backend_->begin();
    ++db_.transactions_;
}

Db::Transaction::~Transaction() {
    if (done_) return;
    --db_.transactions_;
    db_.backend_->rollback();
    for (auto &hook : rollbackHooks_) hook();
}

void Db::Transaction::commit() {
    db_.backend_->commit();
    done_ = true;
    --db_.transactions_;
    rollbackHooks_.clear();
    for (auto &hook : hooks_) hook();
    hooks_.clear();
}

}  // namespace vs::store
