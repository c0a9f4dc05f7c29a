// The storage module's vocabulary: every symbol a handler compares by identity
// or sends, interned once by ext_main and read-only afterwards.
#pragma once

#include "zolt/symbols.h"

namespace vrex {

struct Vocabulary {
    // Interned with the window classes and the internal classes.
    zolt::Symbol* autovrex_vis;
    zolt::Symbol* flat;
    zolt::Symbol* vrexitem;
    zolt::Symbol* vrexpullvalue;
    zolt::Symbol* vrexlookup;
    zolt::Symbol* vrexslot;
    // The storage object's vocabulary.
    zolt::Symbol* alias;
    zolt::Symbol* bubble_now;
    zolt::Symbol* isgreedy;
    zolt::Symbol* priority;
    zolt::Symbol* interp;
    zolt::Symbol* active;
    zolt::Symbol* interpfun;
    zolt::Symbol* client_rect;
    zolt::Symbol* client_font;
    zolt::Symbol* storage_rect;
    zolt::Symbol* storage_font;
    zolt::Symbol* clientlist;
    zolt::Symbol* slotlist;
    zolt::Symbol* clientlist_colwidth;
    zolt::Symbol* storage_colwidth;
    zolt::Symbol* read;
    zolt::Symbol* readagain;
    zolt::Symbol* write;
    zolt::Symbol* writeagain;
    zolt::Symbol* done;
    zolt::Symbol* dump;
    zolt::Symbol* current;
    zolt::Symbol* client_add;
    zolt::Symbol* client_remove;
    zolt::Symbol* clear;
    zolt::Symbol* slotname;
    zolt::Symbol* unnamed_marked;  // "<(unnamed)>"
    zolt::Symbol* unnamed;         // "(unnamed)"
    zolt::Symbol* undefined;       // "(undefined)"
    zolt::Symbol* recall;
    zolt::Symbol* storenext;
    zolt::Symbol* storeagain;
    zolt::Symbol* edited;
    zolt::Symbol* autorestore;
    zolt::Symbol* lockedslots;
    zolt::Symbol* del;  // "delete"
    zolt::Symbol* slot_modified;
    zolt::Symbol* subscribe;
    zolt::Symbol* subscriptionlist;
    zolt::Symbol* resolvealias;
    zolt::Symbol* writexml;
    zolt::Symbol* writejson;
    zolt::Symbol* savemode;
    zolt::Symbol* serializeblob;
    zolt::Symbol* deserializeblob;
    zolt::Symbol* default_active;
    zolt::Symbol* default_priority;
    zolt::Symbol* default_interp;
    zolt::Symbol* parameter_enable;
    zolt::Symbol* paraminitmode;
    zolt::Symbol* slots;
    zolt::Symbol* slot;
    zolt::Symbol* lock;
    zolt::Symbol* clientstate;
    zolt::Symbol* data;
    zolt::Symbol* dispose;
    zolt::Symbol* getattachtab;
    zolt::Symbol* none_file;  // "<none>": no file chosen
    // The value and parameter interface: the class of the host's parameter
    // store, and what "locate" sends a patcher.
    zolt::Symbol* param_object;
    zolt::Symbol* front;
    // The client window's interpolation column of the argument, and the mode labels.
    zolt::Symbol* interp_arg;
    zolt::Symbol* threshold;
    zolt::Symbol* inverted_threshold;  // "inverted threshold"
    zolt::Symbol* exponential_curve;   // "exponential curve"
    // The empty symbol, "#P", "#B" and "name" are the family's (fam).
    zolt::Symbol* pound_d;  // "#D"
};

// Per module, written only by ext_main.
extern Vocabulary voc;

// Interns the storage object's vocabulary (the classes' symbols are interned
// as their classes are registered).
void vocab_intern_storage();

}  // namespace vrex
