#pragma once

#include <string>
#include <vector>

namespace vs::store {

// One schema step in each dialect: most are one script that the PostgreSQL store translates; a few
// hold their own PostgreSQL text where the two differ beyond spelling.
struct Migration {
    std::string sqlite;
    std::string postgres;
};

// Migration steps in order; the store records how many have been applied (PRAGMA user_version in
// SQLite, the velmora_schema table in PostgreSQL). Append only: a released step is never edited, a
// change of schema is a new step.
const std::vector<Migration> &schemaMigrations();

}  // namespace vs::store
