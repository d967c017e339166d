#pragma once

#include <string>
#include <vector>

namespace vs::store {

// Migration scripts in order; PRAGMA user_version holds how many have been applied. Append only:
// a released step is never edited, a change of schema is a new step.
const std::vector<std::string> &schemaMigrations();

}  // namespace vs::store
