#include "files/box_state.h"

namespace vrex {

void box_state_restore(Storage*, zolt::Dictionary*) {}

void last_dictionary_load(Storage*) {}

}  // namespace vrex
