// Per-client settings: aliases, priorities, activity, subscriptions.
#pragma once

namespace vrex {

struct Storage;

// Main thread. Gives every alias of the alias table to the client it names,
// and drops the aliases that name no client.
void aliases_resolve(Storage* x);

}  // namespace vrex
