#pragma once

#include <ostream>
#include <string>

namespace vs::store {

// Copies every table of the SQLite database `source` ("sqlite:PATH" or a path) into the empty
// PostgreSQL database `target`, in one transaction, then compares the row count of each table. Both
// are first brought to the current schema. Writes one line per table to `log`; throws DbError when
// the target holds data already or a count differs (nothing is kept then).
void copySqliteToPostgres(const std::string &source, const std::string &target, std::ostream &log);

}  // namespace vs::store
