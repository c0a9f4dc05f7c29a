// Names of patcher levels and boxes as the family sees them. Main thread.
#pragma once

#include <string>
#include <string_view>

#include "zolt/patcher.h"

namespace vrex {

// Whether `s` names something: neither null nor the empty symbol.
bool has_name(zolt::Symbol* s);

// Whether `s` has the form of a generated unique name: "u" and nine digits.
bool is_generated_name(zolt::Symbol* s);

// `title` without its file suffix, when the suffix is one the family knows
// (compared byte for byte); any other title is answered unchanged.
std::string strip_known_suffix(std::string_view title);

// The scripting name that box `b` of patcher `p` already carries and that
// counts as the wanted name `wanted` (null or empty: any name), or null when
// the caller must give the box a name itself. A bracketed suffix the host
// added to make a name unique ("a[1]" for "a") still counts as the name.
zolt::Symbol* settled_name(zolt::Patcher* p, zolt::Box* b, zolt::Symbol* wanted);

// The name of patcher level `p` inside its parent: its box's scripting name,
// a name made from the patcher's title, or, for a voice of an object holding
// several patchers, that object's name and the voice index ("synth.2").
// "<<top>>" when the level cannot be placed. With `create`, a made-up name is
// given to the box as its scripting name (marking the patch changed), and the
// answer is the name the box then carries (null when it has none).
zolt::Symbol* level_name(zolt::Patcher* p, bool create);

}  // namespace vrex
