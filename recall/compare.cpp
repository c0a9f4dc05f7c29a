/*
 * Compares two atom lists position by position and stops at the first difference, so that
 * changemode can hold back an unchanged value.
 */
#include "recall/compare.h"

#include <cmath>

#include "recall/numbers.h"

namespace vrex {

using namespace zolt;

namespace {

bool is_number(AtomType t) {
    return t == AtomType::Long || t == AtomType::Float;
}

bool comparable(AtomType t) {
    return is_number(t) || t == AtomType::Sym || t == AtomType::Obj;
}

bool atoms_equal(const Atom& a, const Atom& b) {
    // Compared as integers, since 9007199254740993 and 9007199254740992 would be equal as doubles.
    if (a.a_type == AtomType::Long && b.a_type == AtomType::Long)
        return a.a_w.w_long == b.a_w.w_long;
    if (is_number(a.a_type) && is_number(b.a_type)) {
        double x = number_of(a), y = number_of(b);
        return !std::isnan(x) && !std::isnan(y) && x == y;
    }
    if (a.a_type != b.a_type) return false;
    return a.a_type == AtomType::Sym ? a.a_w.w_sym == b.a_w.w_sym : a.a_w.w_obj == b.a_w.w_obj;
}

}  // namespace

bool values_equal(Atoms last, Atoms other) {
    if (last.empty() || other.empty() || last.size() != other.size()) return false;
    for (size_t i = 0; i < last.size(); ++i) {
        // One side of another type is enough to pass the position over, even when the other side
        // holds a number.
        if (!comparable(last[i].a_type) || !comparable(other[i].a_type)) continue;
        if (!atoms_equal(last[i], other[i])) return false;
    }
    return true;
}

}  // namespace vrex
