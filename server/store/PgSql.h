#pragma once

#include <string>
#include <string_view>
#include <vector>

// The spellings in which PostgreSQL differs from the SQL the routes and schema steps are written in.
namespace vs::store::pg {

// A statement for PostgreSQL: "?" and "?N" placeholders become "$N" (a bare "?" takes the number after
// the largest so far, as SQLite numbers them), and LIKE becomes ILIKE (SQLite's LIKE ignores ASCII
// case). Quoted text, quoted names and comments are left alone.
// Placeholders whose value is NULL (`nulls[i]` for value i + 1) are written as the literal NULL, which
// PostgreSQL types from its context: an untyped parameter first met in "? IS NULL" has no type it can
// settle on.
std::string translate(std::string_view sql, const std::vector<bool> &nulls = {});

// A schema script for PostgreSQL: INTEGER columns are 64-bit, text compares byte by byte as in SQLite
// (COLLATE "C", which also keeps the realtime store's path ranges right), and each table that SQLite
// gives a rowid gets a "rowid" identity column, so ordering by insertion reads the same on both.
std::string schema(std::string_view sql);

}  // namespace vs::store::pg
