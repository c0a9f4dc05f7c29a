// Per-client settings: priority, activity, aliases, subscriptions, and the
// listing of clients.
#pragma once

#include <cstdint>

#include "zolt/containers.h"
#include "zolt/patcher.h"

namespace vrex {

struct Storage;
struct Item;

// Messages, main thread. Those that need the hierarchy wait for start-up;
// "alias", "subscribe" and "unsubscribe" act at once.
void settings_priority(Storage* x, zolt::Symbol* s, zolt::Atoms args);     // "priority" name value
void settings_active(Storage* x, zolt::Symbol* s, zolt::Atoms args);       // "active" name value
void settings_getpriority(Storage* x, zolt::Symbol* s, zolt::Atoms args);  // -> "priority" name p
void settings_getactive(Storage* x, zolt::Symbol* s, zolt::Atoms args);    // -> "active" name a
void settings_alias(Storage* x, zolt::Symbol* s, zolt::Atoms args);        // "alias" name alias
void settings_getalias(Storage* x, zolt::Symbol* s, zolt::Atoms args);     // -> "alias" name alias
// -> "resolvealias" alias full name
void settings_resolvealias(Storage* x, zolt::Symbol* s, zolt::Atoms args);
void settings_subscribe(Storage* x, zolt::Symbol* s, zolt::Atoms args);
void settings_unsubscribe(Storage* x, zolt::Symbol* s, zolt::Atoms args);
void settings_getsubscriptionlist(Storage* x);  // -> "subscriptionlist" name ..., "done"
void settings_getclientlist(Storage* x);        // -> "clientlist" full name ..., "done"
// Private "getitemlist": the top level of the hierarchy, or null.
zolt::Linklist* settings_getitemlist(Storage* x);

// Main thread, as everything here. The client of full name `name`, else the
// client the alias `name` stands for; null when none.
Item* find_with_alias(Storage* x, zolt::Symbol* name);
// The worker of "active": sets the client (found with alias fallback) and all
// its descendants, redrawing the descendants' rows unless building; answers
// the client, or null. The caller does the rest of "active"'s bookkeeping.
Item* set_active(Storage* x, zolt::Symbol* name, int64_t value);
// "priority" itself (name, value): sets the client's priority (found with
// alias fallback), redraws its cell, marks the patch changed with `dirty` on
// and refreshes both windows. Marks no slots modified.
void set_priority(Storage* x, zolt::Atoms args);
// Whether the client an offer describes may be taken; false unless
// `subscribemode` is on.
bool subscription_filter(Storage* x, zolt::Patcher** levels, zolt::Symbol** names, int64_t n);
// The same for a full name.
bool subscription_filter_name(Storage* x, zolt::Symbol* full_name);
// The alias of the client of full name `name`, or null.
zolt::Symbol* alias_of(Storage* x, zolt::Symbol* name);
// Start-up: gives every alias of the alias table to the client it names
// (replacing one the client got meanwhile), and drops the aliases that name
// no client.
void aliases_resolve(Storage* x);

}  // namespace vrex
