#pragma once

#include "api/Context.h"

namespace vs::seed {

// Fills an empty database with a small demo workspace; does nothing (false) when any user exists.
bool seedDemo(api::Context &ctx);

}  // namespace vs::seed
