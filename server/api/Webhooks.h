#pragma once

#include "api/Context.h"

namespace vs::api {

// The event names a subscription may ask for.
const std::vector<std::string> &webhookEventNames();

// Queues, in the caller's transaction, one delivery of `event` for every active subscription of the
// organization that asks for it, and wakes the delivery worker once the transaction commits. Costs
// one indexed query plus one insert per subscriber; the sending happens on the worker's thread.
void webhookEvent(Context &ctx, Tx &tx, const std::string &organizationId, const std::string &event, Json data);

}  // namespace vs::api
