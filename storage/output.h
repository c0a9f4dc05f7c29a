// The storage object's replies: every one leaves through the dumpout outlet.
#pragma once

#include "zolt/atom.h"

namespace vrex {

struct Storage;

// Any thread. A client's value under `selector` (its full name): a value
// that is one dictionary, atom array or string object goes out as one symbol
// naming it, registered under a fresh name in the name space of its class
// when it is not registered yet; anything else goes out as it is.
void send_client_value(Storage* x, zolt::Symbol* selector, zolt::Atoms value);

// Any thread. One reply.
void reply(Storage* x, zolt::Symbol* selector, zolt::Atoms atoms = {});
// Any thread. The end of a list of replies: SELECTOR "done".
void reply_done(Storage* x, zolt::Symbol* selector);

}  // namespace vrex
