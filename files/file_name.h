// Preset file names.
#pragma once

#include <cstdint>

#include "zolt/atom.h"

namespace vrex {

inline constexpr uint8_t FORMAT_JSON = 0;
inline constexpr uint8_t FORMAT_XML = 1;

// `base` cut at its first ".xml", then at its first ".json", followed by the
// suffix of `format`. Any thread; the host owns the symbol.
zolt::Symbol* suffixed_file_name(zolt::Symbol* base, uint8_t format);

}  // namespace vrex
