/*
 * Copies each user table of an SQLite file into an empty PostgreSQL database inside one
 * transaction on the target, as multi-row INSERTs with bound values. Table and column names come
 * from the SQLite catalogue and are quoted before being put into SQL. Where the PostgreSQL table
 * has a rowid column, rows keep their rowid and its sequence is moved past the largest one.
 * Per-table row counts are compared before the commit, and a mismatch throws so that nothing is
 * kept.
 */
#include "store/Copy.h"

#include "store/Database.h"

#include <filesystem>
#include <set>
#include <vector>

namespace vs::store {

namespace {

// Identifiers come from the SQLite file's own catalogue; quoted so that none can change the statement.
std::string quoted(const std::string &name) {
    std::string out = "\"";
    for (char c : name) {
        // Each double quote is doubled inside the quotes: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::int64_t countRows(Db &db, const std::string &table) {
    // COUNT(*) always yields exactly one row, so the optional is never empty here.
    return db.queryOne("SELECT COUNT(*) FROM " + quoted(table))->integer(0);
}

}  // namespace

void copySqliteToPostgres(const std::string &source, const std::string &target, std::ostream &log) {
    if (!Db::postgresTarget(target)) throw DbError("--migrate-from needs --db postgresql://… as the target", 0);
    // "sqlite:" is 7 characters; a bare path is used as it is.
    std::string path = source.rfind("sqlite:", 0) == 0 ? source.substr(7) : source;
    // Checked first, because constructing Db opens the path and migrates its schema.
    if (!std::filesystem::is_regular_file(path)) throw DbError("no SQLite database at " + path, 14);
    Db from(path);
    Db to(target);

    // Tables in the order they were made, so that every table comes after the ones it refers to.
    std::vector<std::string> tables;
    for (const auto &r : from.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                                    "ORDER BY rowid"))
        tables.push_back(r.str(0));

    // The transaction holds the store lock and one PostgreSQL transaction for the whole copy, so
    // the emptiness check and every insert commit or roll back together.
    Db::Transaction tx(to);
    for (const auto &t : tables)
        if (countRows(to, t) != 0) throw DbError("the PostgreSQL database already holds data (table " + t + ")", 0);

    for (const auto &table : tables) {
        std::vector<std::string> columns;
        for (const auto &r : from.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", table))
            columns.push_back(r.str(0));
        // Tables that have a rowid keep it, so that insertion order (which lists sort by) survives.
        bool rowid = to.queryOne("SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() "
                                 "AND table_name = ? AND column_name = 'rowid'",
                                 table)
                         .has_value();
        std::vector<std::string> names = columns;
        // rowid goes first in both the SELECT and the INSERT lists, so column c of each row
        // matches names[c].
        if (rowid) names.insert(names.begin(), "rowid");
        std::string list;
        for (const auto &n : names) list += (list.empty() ? "" : ", ") + quoted(n);
        auto rows = from.query("SELECT " + list + " FROM " + quoted(table) + (rowid ? " ORDER BY rowid" : ""));

        // Example: 450 rows give batches of 200, 200 and 50, each binding rows × names.size()
        // values.
        constexpr std::size_t kBatch = 200;
        for (std::size_t start = 0; start < rows.size(); start += kBatch) {
            std::size_t end = std::min(rows.size(), start + kBatch);
            std::string sql = "INSERT INTO " + quoted(table) + " (" + list + ") " +
                              (rowid ? "OVERRIDING SYSTEM VALUE " : "") + "VALUES ";
            Params params;
            params.reserve((end - start) * names.size());
            for (std::size_t i = start; i < end; ++i) {
                sql += i == start ? "(" : ", (";
                for (std::size_t c = 0; c < names.size(); ++c) {
                    sql += c ? ", ?" : "?";
                    // Column affinity keeps SQLite's values of each column's type: text in TEXT
                    // columns, integers in INTEGER ones.
                    params.push_back(rows[i].cols[c]);
                }
                sql += ")";
            }
            to.queryParams(sql, params);
        }
        // With is_called false, the next rowid is MAX+1, or 1 for an empty table.
        if (rowid)
            to.query("SELECT setval(pg_get_serial_sequence(?, 'rowid'), COALESCE((SELECT MAX(rowid) FROM " + quoted(table) +
                         "), 0) + 1, false)",
                     table);
    }

    bool same = true;
    for (const auto &table : tables) {
        std::int64_t a = countRows(from, table), b = countRows(to, table);
        log << table << ": " << a << " row(s) in SQLite, " << b << " in PostgreSQL" << (a == b ? "" : "  MISMATCH") << "\n";
        same = same && a == b;
    }
    // Throwing before commit lets the Transaction destructor roll everything back.
    if (!same) throw DbError("row counts differ after the copy; nothing was kept", 0);
    tx.commit();
    to.gatherStatistics();
    log << "Copied " << tables.size() << " tables" << std::endl;
}

}  // namespace vs::store
