// Arbitrary bytes as atom text: whatever parses must print and parse back to the same atoms.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zolt/atom.h"

namespace {

// Floats compare bitwise so a lost sign of zero or a changed NaN is caught.
bool same(const zolt::Atom& a, const zolt::Atom& b) {
    if (a.a_type == zolt::AtomType::Float && b.a_type == zolt::AtomType::Float)
        return std::memcmp(&a.a_w.w_float, &b.a_w.w_float, sizeof(double)) == 0;
    return zolt::atom_equal(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<zolt::Atom> atoms;
    if (zolt::atom_setparse(text, atoms) != zolt::ERR_NONE) {
        if (!atoms.empty()) std::abort();
        return 0;
    }
    std::string printed = zolt::atom_gettext(atoms);
    std::vector<zolt::Atom> again;
    if (zolt::atom_setparse(printed, again) != zolt::ERR_NONE) std::abort();
    if (again.size() != atoms.size()) std::abort();
    for (size_t i = 0; i < atoms.size(); ++i)
        if (!same(atoms[i], again[i])) std::abort();
    if (zolt::atom_gettext(again) != printed) std::abort();
    return 0;
}
