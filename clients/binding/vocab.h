// The family vocabulary: symbols that the binding layer and the family's
// objects compare by identity. Written once by vrex_layer_init, read-only after.
#pragma once

#include "zolt/symbols.h"

namespace vrex {

struct FamilySymbols {
    zolt::Symbol* vrex_obex;
    zolt::Symbol* pound_x;  // "#X"
    zolt::Symbol* top;      // "<<top>>"
    zolt::Symbol* vrex;
    zolt::Symbol* isvrex;
    zolt::Symbol* vrexstorage;
    zolt::Symbol* isvrexstorage;
    zolt::Symbol* autovrex;
    zolt::Symbol* isautovrex;
    zolt::Symbol* vrex_new;
    zolt::Symbol* bpatcher;
    zolt::Symbol* poly;  // "poly~"
    zolt::Symbol* pname;
    zolt::Symbol* getp;
    zolt::Symbol* getn;
    zolt::Symbol* autovrex_new;
    zolt::Symbol* autovrex_notify_free;
    zolt::Symbol* autovrex_notify_new;
    zolt::Symbol* resolvename;
    zolt::Symbol* invisible;
    zolt::Symbol* loadbang_vrex;
    zolt::Symbol* off;
    zolt::Symbol* linear;
    zolt::Symbol* thresh;
    zolt::Symbol* ithresh;
    zolt::Symbol* pow;
    zolt::Symbol* exp;
    zolt::Symbol* table;
    zolt::Symbol* empty;
    // The layer's own working symbols.
    zolt::Symbol* pound_p;  // "#P": the patcher being built
    zolt::Symbol* pound_b;  // "#B": an object's box in its extension record
    zolt::Symbol* name;     // the family objects' name attribute
};

// Per module: each module that carries the layer has its own copy.
extern FamilySymbols fam;
// The host's common-symbol table; valid for the life of the process.
extern zolt::CommonSymbols* com;

}  // namespace vrex
