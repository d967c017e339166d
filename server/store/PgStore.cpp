// The shared store: one PostgreSQL connection through libpq.

#include "store/Database.h"
#include "store/PgSql.h"
#include "util/Util.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace vs::store {

namespace {

// Every server on the database takes this lock first in each write transaction, so writers run one at a
// time across processes, as SQLite's BEGIN IMMEDIATE makes them within one file.
constexpr const char *kBegin = "BEGIN; SELECT pg_advisory_xact_lock(5642071133)";
// A batch of reads sees one snapshot.
constexpr const char *kSnapshotBegin = "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY";

// Type identifiers of the results the store reads as numbers.
constexpr Oid kBool = 16, kText = 25, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700;

// SQLite's result codes for PostgreSQL's error classes, so callers test one code set.
int sqliteCode(const char *sqlstate) {
    if (!sqlstate) return 1;  // SQLITE_ERROR
    if (std::strncmp(sqlstate, "23", 2) == 0) return 19;  // integrity violations: SQLITE_CONSTRAINT
    if (std::strcmp(sqlstate, "40001") == 0 || std::strcmp(sqlstate, "40P01") == 0 ||
        std::strcmp(sqlstate, "55P03") == 0)
        return 5;  // SQLITE_BUSY
    return 1;
}

// PostgreSQL refuses text that is not UTF-8, where SQLite stores the bytes. A request path can carry
// such bytes: each invalid byte becomes U+FFFD, so a lookup finds nothing (as on SQLite) instead of failing.
// A NUL character becomes U+FFFD too: libpq reads each value up to its first NUL, so "a\0b" would be
// stored as "a" and "id\0x" would find the record "id". Requests may not carry one; this keeps
// anything else (an SQLite database being copied over) from being cut.
std::string validUtf8(const std::string &s) {
    if (isValidUtf8(s) && s.find('\0') == std::string::npos) return s;
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '\0') {
            out += "\xEF\xBF\xBD", ++i;
            continue;
        }
        std::size_t len = 0;
        for (std::size_t n = 1; n <= 4 && i + n <= s.size(); ++n)
            if (isValidUtf8(std::string_view(s).substr(i, n))) {
                len = n;
                break;
            }
        if (len) out.append(s, i, len), i += len;
        else out += "\xEF\xBF\xBD", ++i;
    }
    return out;
}

class PgBackend final : public Backend {
public:
    PgBackend(const std::string &conninfo, bool forReads) : forReads_(forReads) {
        conn_ = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            // libpq's message names the host and database, never the password.
            std::string msg = PQerrorMessage(conn_);
            PQfinish(conn_);
            conn_ = nullptr;
            while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
            throw DbError("cannot connect to PostgreSQL: " + msg, 14);  // SQLITE_CANTOPEN
        }
        PQsetNoticeProcessor(conn_, [](void *, const char *) {}, nullptr);
        try {
            setUp();
        } catch (...) {
            PQfinish(conn_);
            conn_ = nullptr;
            throw;
        }
    }

    ~PgBackend() override {
        if (conn_) PQfinish(conn_);
    }

    Dialect dialect() const override { return Dialect::Postgres; }

    std::vector<Row> run(std::string_view sql, const Params &params, std::int64_t *changes) override {
        ensureConnected();
        Bound b(params);
        const std::string &name = prepared(sql, b);
        PGresult *res = PQexecPrepared(conn_, name.c_str(), b.count(), b.values.data(), nullptr, nullptr, 0);
        check(res, "statement failed");
        auto rows = readRows(res);
        if (changes) {
            const char *n = PQcmdTuples(res);
            *changes = n && *n ? std::strtoll(n, nullptr, 10) : 0;
        }
        PQclear(res);
        return rows;
    }

    // The batch is sent at once in pipeline mode and its answers read afterwards: one round trip. Its
    // statements share one snapshot: everything up to the sync point is one transaction, REPEATABLE
    // READ on a read connection, and elsewhere wrapped in one.
    std::vector<std::vector<Row>> runBatch(const std::vector<Statement> &batch, bool ownSnapshot) override {
        ensureConnected();
        std::deque<Bound> bound;  // stays where it is: libpq is handed pointers into it
        std::vector<const std::string *> names;
        for (const auto &st : batch) {
            bound.emplace_back(st.params);
            names.push_back(&prepared(st.sql, bound.back()));  // once per connection, before the pipeline
        }
        const Bound none(Params{});
        bool wrap = ownSnapshot && !forReads_;
        const std::string *begin = wrap ? &prepared(kSnapshotBegin, none) : nullptr;
        const std::string *end = wrap ? &prepared("COMMIT", none) : nullptr;
        if (PQenterPipelineMode(conn_) != 1)
            throw DbError(std::string("cannot start a batch: ") + PQerrorMessage(conn_), 1);
        // Queued in order; each answer is read back in the same order.
        std::vector<int> slots;  // index into the batch, or -1 for the transaction's own statements
        auto send = [&](const std::string &name, const Bound &b, int slot) {
            if (PQsendQueryPrepared(conn_, name.c_str(), b.count(), b.values.data(), nullptr, nullptr, 0) == 1)
                slots.push_back(slot);
        };
        if (begin) send(*begin, none, -1);
        for (std::size_t i = 0; i < batch.size(); ++i) send(*names[i], bound[i], static_cast<int>(i));
        if (end) send(*end, none, -1);
        bool sent = slots.size() == batch.size() + (wrap ? 2 : 0) && PQpipelineSync(conn_) == 1;
        std::vector<std::vector<Row>> out(batch.size());
        std::string error;
        int code = 1;
        auto note = [&](PGresult *res) {
            if (!error.empty()) return;
            error = res ? PQresultErrorMessage(res) : PQerrorMessage(conn_);
            code = sqliteCode(res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr);
            if (error.empty()) error = "the batch was not sent";
        };
        if (!sent) note(nullptr);
        // Every queued statement answers with its result(s) and then nothing; the sync point last.
        for (int slot : sent ? slots : std::vector<int>{}) {
            while (PGresult *res = PQgetResult(conn_)) {
                auto status = PQresultStatus(res);
                if (status == PGRES_TUPLES_OK && slot >= 0) out[static_cast<std::size_t>(slot)] = readRows(res);
                else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && status != PGRES_PIPELINE_ABORTED)
                    note(res);
                PQclear(res);
                if (PQstatus(conn_) != CONNECTION_OK) break;
            }
            if (PQstatus(conn_) != CONNECTION_OK) break;
        }
        if (!sent && PQstatus(conn_) == CONNECTION_OK) {
            // Cut short while queueing: what was queued still runs; end it at a sync point and drop
            // its answers, so that the connection leaves pipeline mode with a transaction it was in.
            sent = PQpipelineSync(conn_) == 1;
            for (int pending = static_cast<int>(slots.size()); sent && pending > 0 && PQstatus(conn_) == CONNECTION_OK; --pending)
                while (PGresult *res = PQgetResult(conn_)) PQclear(res);
        }
        if (sent && PQstatus(conn_) == CONNECTION_OK) {
            while (PGresult *res = PQgetResult(conn_)) {
                bool sync = PQresultStatus(res) == PGRES_PIPELINE_SYNC;
                PQclear(res);
                if (sync) break;
            }
        }
        if (PQexitPipelineMode(conn_) != 1 && PQstatus(conn_) == CONNECTION_OK) {
            // Answers still due that could not be read: the connection cannot serve again as it is.
            // Its transaction (a caller's too) is lost with it, and the error below says so.
            reconnect();
            if (error.empty()) error = "the batch could not be completed";
        }
        // A failed statement leaves a transaction of our own aborted; the connection serves again only
        // once it is rolled back.
        if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE && wrap) {
            PGresult *res = PQexec(conn_, "ROLLBACK");
            PQclear(res);
        }
        if (!error.empty()) {
            while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
            throw DbError("statement failed: " + error, code);
        }
        return out;
    }

    void script(const std::string &sql) override {
        if (sql.find_first_not_of(" \t\r\n") == std::string::npos) return;  // a step with nothing to do here
        ensureConnected();
        PGresult *res = PQexec(conn_, sql.c_str());
        check(res, "sql script failed");
        PQclear(res);
    }

    void begin() override { script(kBegin); }
    void commit() override { script("COMMIT"); }
    void rollback() noexcept override {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return;
        PGresult *res = PQexec(conn_, "ROLLBACK");
        PQclear(res);
    }

    int schemaVersion() override {
        auto exists = run("SELECT to_regclass('velmora_schema') IS NOT NULL", {}, nullptr);
        if (exists.empty() || !exists.front().integer(0)) return 0;
        auto rows = run("SELECT COALESCE(MAX(version), 0) FROM velmora_schema", {}, nullptr);
        return rows.empty() ? 0 : static_cast<int>(rows.front().integer(0));
    }

    void setSchemaVersion(int version) override {
        script("CREATE TABLE IF NOT EXISTS velmora_schema (version INTEGER NOT NULL); DELETE FROM velmora_schema; "
               "INSERT INTO velmora_schema (version) VALUES (" + std::to_string(version) + ")");
    }

private:
    // A statement's values as libpq takes them: text, with a type for each.
    struct Bound {
        explicit Bound(const Params &params) : types(params.size(), 0), text(params.size()), nulls(params.size(), false) {
            for (std::size_t i = 0; i < params.size(); ++i) {
                const Value &v = params[i];
                if (auto s = std::get_if<std::string>(&v)) {
                    types[i] = kText;
                    text[i] = validUtf8(*s);
                    signature += 's';
                } else if (auto n = std::get_if<std::int64_t>(&v)) {
                    types[i] = kInt8;
                    text[i] = std::to_string(*n);
                    signature += 'i';
                } else if (auto d = std::get_if<double>(&v)) {
                    types[i] = kFloat8;
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%.17g", *d);
                    text[i] = buf;
                    signature += 'd';
                } else {
                    types[i] = kText;  // written as NULL in the text; the parameter itself goes unused
                    nulls[i] = true;
                    signature += 'n';
                }
            }
            for (std::size_t i = 0; i < params.size(); ++i) values.push_back(nulls[i] ? nullptr : text[i].c_str());
        }
        Bound(const Bound &) = delete;
        Bound(Bound &&) = delete;
        int count() const { return static_cast<int>(types.size()); }

        std::vector<Oid> types;
        std::vector<std::string> text;
        std::vector<bool> nulls;
        std::vector<const char *> values;
        std::string signature;
    };

    // The name of the statement prepared for `sql` and these kinds of values (text, integer, real or
    // NULL), preparing it on first use on this connection.
    const std::string &prepared(std::string_view sql, const Bound &b) {
        std::string key(sql);
        key += '\x1f';
        key += b.signature;
        auto it = prepared_.find(key);
        if (it == prepared_.end()) {
            std::string name = std::to_string(prepared_.size());
            name.insert(name.begin(), 's');
            std::string translated = pg::translate(sql, b.nulls);
            PGresult *res = PQprepare(conn_, name.c_str(), translated.c_str(), b.count(), b.types.data());
            std::string what = "prepare failed for [";
            what += translated;
            what += ']';
            check(res, what);
            PQclear(res);
            it = prepared_.emplace(std::move(key), std::move(name)).first;
        }
        return it->second;
    }

    // A connection the database dropped (a restart, an administrator) is opened again before the next
    // statement; prepared statements went with it. A transaction it was in is lost and fails.
    void ensureConnected() {
        if (PQstatus(conn_) == CONNECTION_OK && ready_) return;
        reconnect();
        if (PQstatus(conn_) != CONNECTION_OK)
            throw DbError(std::string("PostgreSQL connection lost: ") + PQerrorMessage(conn_), 10);  // SQLITE_IOERR
    }

    // The session's settings, on every new connection (a reset one starts from the defaults). Until
    // they are in place the connection does not serve: it is opened again on its next use.
    void setUp() {
        ready_ = false;
        std::string settings = "SET client_encoding = 'UTF8'; SET TIME ZONE 'UTC'";
        if (forReads_) settings += "; SET default_transaction_isolation = 'repeatable read'; SET default_transaction_read_only = on";
        PGresult *res = PQexec(conn_, settings.c_str());
        check(res, "session set-up failed");
        PQclear(res);
        ready_ = true;
    }

    void reconnect() {
        ready_ = false;
        PQreset(conn_);
        prepared_.clear();
        if (PQstatus(conn_) == CONNECTION_OK) setUp();
    }

    void check(PGresult *res, const std::string &what) {
        auto status = PQresultStatus(res);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        std::string msg = res ? PQresultErrorMessage(res) : PQerrorMessage(conn_);
        int code = sqliteCode(res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr);
        PQclear(res);
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
        throw DbError(what + ": " + msg, code);
    }

    static std::vector<Row> readRows(PGresult *res) {
        std::vector<Row> rows;
        int n = PQntuples(res), m = PQnfields(res);
        rows.reserve(static_cast<std::size_t>(n));
        std::vector<Oid> types(static_cast<std::size_t>(m));
        for (int c = 0; c < m; ++c) types[static_cast<std::size_t>(c)] = PQftype(res, c);
        for (int r = 0; r < n; ++r) {
            Row row;
            row.cols.reserve(static_cast<std::size_t>(m));
            for (int c = 0; c < m; ++c) {
                if (PQgetisnull(res, r, c)) {
                    row.cols.emplace_back(std::monostate{});
                    continue;
                }
                const char *v = PQgetvalue(res, r, c);
                switch (types[static_cast<std::size_t>(c)]) {
                case kInt2: case kInt4: case kInt8: case kOid:
                    row.cols.emplace_back(static_cast<std::int64_t>(std::strtoll(v, nullptr, 10)));
                    break;
                case kBool: row.cols.emplace_back(std::int64_t(v[0] == 't' ? 1 : 0)); break;
                case kFloat4: case kFloat8: row.cols.emplace_back(std::strtod(v, nullptr)); break;
                case kNumeric:
                    // SUM over integers is numeric here; SQLite gives an integer, so whole values stay whole.
                    if (std::strpbrk(v, ".eEN")) row.cols.emplace_back(std::strtod(v, nullptr));
                    else row.cols.emplace_back(static_cast<std::int64_t>(std::strtoll(v, nullptr, 10)));
                    break;
                default: row.cols.emplace_back(std::string(v, static_cast<std::size_t>(PQgetlength(res, r, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    PGconn *conn_ = nullptr;
    bool forReads_ = false;
    bool ready_ = false;  // connected with the session's settings in place
    std::unordered_map<std::string, std::string> prepared_;  // SQL text and value kinds -> statement name
};

}  // namespace

std::unique_ptr<Backend> openPostgres(const std::string &conninfo, bool forReads) {
    return std::make_unique<PgBackend>(conninfo, forReads);
}

}  // namespace vs::store
