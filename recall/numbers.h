// The number reads and writes that interpolation and mixing make per atom
// per client, inline: they read as atom_getfloat reads and make what
// atom_float makes.
#pragma once

#include "zolt/atom.h"

namespace vrex {

inline double number_of(const zolt::Atom& a) {
    if (a.a_type == zolt::AtomType::Float) return a.a_w.w_float;
    if (a.a_type == zolt::AtomType::Long) return static_cast<double>(a.a_w.w_long);
    return 0.0;
}

inline zolt::Atom float_atom(double v) {
    zolt::Atom a;
    a.a_type = zolt::AtomType::Float;
    a.a_w.w_float = v;
    return a;
}

}  // namespace vrex
