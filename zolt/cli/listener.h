// The object behind "!listen": it hears the notifications of the objects it
// is attached to and prints each as "NAME ~ SELECTOR".
#pragma once

#include "zolt/object.h"

namespace zolt::cli {

struct Listener;

// Main thread. A listener attached to nothing yet; null when it can't be made.
// The caller frees it with listener_free.
Listener* listener_new();
// Main thread. Attaches the listener to `server`; listening twice is listening once.
Err listener_listen(Listener* l, Object* server);
// Main thread. Detaches from the servers still alive and frees the listener.
void listener_free(Listener* l);

}  // namespace zolt::cli
