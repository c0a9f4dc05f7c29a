// Small helpers for the host's opaque object kinds.
#pragma once

#include "zolt/containers.h"
#include "zolt/patcher.h"
#include "zolt/symbols.h"

namespace vrex {

// Frees the host object `p` points to, if any, and forgets it.
template <class T>
void release(T*& p) {
    if (p) zolt::object_free(p);
    p = nullptr;
}

// Argument `index` of a box's plain arguments (those before the first
// "@name"), when it is a symbol; the empty symbol otherwise.
inline zolt::Symbol* leading_symbol(zolt::Atoms args, long index) {
    zolt::Symbol* s = zolt::common_symbols_gettable()->s_nothing;
    zolt::atom_arg_getsym(&s, index, args.first(static_cast<size_t>(zolt::attr_args_offset(args))));
    return s;
}

}  // namespace vrex
