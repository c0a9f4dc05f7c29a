// Interpolation modes of the clients and the interpolation of one client
// between two slots.
#pragma once

#include <cstdint>

#include "zolt/atom.h"

namespace vrex {

struct Storage;
struct Item;
class Slot;

inline constexpr uint8_t INTERP_OFF = 0;
inline constexpr uint8_t INTERP_LINEAR = 1;
inline constexpr uint8_t INTERP_THRESH = 2;
inline constexpr uint8_t INTERP_ITHRESH = 3;
inline constexpr uint8_t INTERP_POW = 4;
inline constexpr uint8_t INTERP_EXP = 5;
inline constexpr uint8_t INTERP_TABLE = 6;

// "off", "linear", ... to 0..6; any other symbol is linear (1).
uint8_t interp_mode_from_symbol(zolt::Symbol* s);
// 0..6 to its symbol; any other number to "linear".
zolt::Symbol* interp_mode_symbol(int64_t mode);
// 1..6 to the client window's label; any other number to "off".
zolt::Symbol* interp_mode_label(int64_t mode);

// The setter behind "interp": name (a full name or an alias), mode (symbol,
// or number clamped to 0..6; none is off), argument (number, or a table
// name). A negative or missing number gives modes 2 and 3 the threshold 0.5,
// modes 4 and 5 the exponent 1.0 and mode 6 the table name given (none: the
// empty symbol). Patcher nodes are left alone. Acts at once, also while the
// object initialises (discovery and the start-up restore call it then).
void interp_set(Storage* x, zolt::Atoms args);
// Messages, on the thread that sends them; requeued while the object
// initialises. "interp" name mode [argument]; "getinterp" name -> "interp"
// name mode, then the argument (modes 2 to 5) or the table name (mode 6).
void storage_interp(Storage* x, zolt::Symbol* s, zolt::Atoms args);
void storage_getinterp(Storage* x, zolt::Symbol* s, zolt::Atoms args);

// Any thread, with the client's data lock held, both entries not empty and
// the client's mode not off: sends the client its value between `a` and `b`
// at `p` (unless changemode finds it unchanged). Numbers mix into floats as
// (b - a) * w + a; modes 2 and 3 send a whole entry. The table of mode 6 is
// read as percentages and never outside its entries: from its last entry on
// (p >= 1, a table of one entry) that entry alone counts, a NaN position
// weighs 0, and a missing or empty table sends `a` as stored. A nested
// storage client is told the slots of `a` and `b` and the shaped position.
// The client's last value is left to its own change report.
void interp_client(Storage* x, Item* r, const Slot* a, const Slot* b, double p);

}  // namespace vrex
