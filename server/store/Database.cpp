#include "store/Database.h"

#include "store/Schema.h"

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

Db::Db(const std::string &target) {
    if (auto conninfo = postgresTarget(target)) {
        conninfo_ = *conninfo;
        backend_ = openPostgres(conninfo_);
    } else {
        backend_ = openSqlite(target.rfind("sqlite:", 0) == 0 ? target.substr(7) : target);
    }
    migrate();
}

Db::~Db() = default;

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

Db::Transaction::Transaction(Db &db) : db_(db), lock_(db.mutex_) { db_.backend_->begin(); }

Db::Transaction::~Transaction() {
    if (done_) return;
    db_.backend_->rollback();
    for (auto &hook : rollbackHooks_) hook();
}

void Db::Transaction::commit() {
    db_.backend_->commit();
    done_ = true;
    rollbackHooks_.clear();
    for (auto &hook : hooks_) hook();
    hooks_.clear();
}

}  // namespace vs::store
