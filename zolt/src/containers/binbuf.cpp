// Binbufs: an atom list and its text form.
#include <mutex>

#include "containers_internal.h"

namespace zolt {

namespace {

// Keeps a list of atoms behind a mutex and hands it out as a view or as text. Callers hold a plain
// Binbuf pointer, which each operation casts back to this struct before taking its lock. Object
// atoms are stored as bare pointers, so whoever put them in must keep them alive.
struct BinbufData : Binbuf {
    std::mutex lock;
    std::vector<Atom> atoms;
};

// Null stays null through the cast, so callers can test the result; the class is not checked.
BinbufData* data(Binbuf* x) {
    return static_cast<BinbufData*>(x);
}

Object* binbuf_create() {
    return binbuf_new();
}

Class* binbuf_class() {
    // Runs once, even with several threads; a null from class_new is kept, and binbuf_new then
    // keeps returning null.
    static Class* c = [] {
        // A binbuf holds its object atoms by reference, so it frees nothing.
        Class* k = class_new<BinbufData>("binbuf", binbuf_create,
                                         static_cast<void (*)(BinbufData*)>(nullptr));
        if (k) class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

}  // namespace

Binbuf* as_binbuf(Object* o) {
    return o && o->o_class == binbuf_class() ? static_cast<Binbuf*>(o) : nullptr;
}

Binbuf* binbuf_new() {
    Class* c = binbuf_class();
    return c ? static_cast<Binbuf*>(object_alloc(c)) : nullptr;
}

Err binbuf_set(Binbuf* buf, Atoms atoms) {
    BinbufData* b = data(buf);
    if (!b) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> g(b->lock);
    b->atoms.assign(atoms.begin(), atoms.end());
    return ERR_NONE;
}

Err binbuf_append(Binbuf* buf, Atoms atoms) {
    BinbufData* b = data(buf);
    if (!b) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> g(b->lock);
    b->atoms.insert(b->atoms.end(), atoms.begin(), atoms.end());
    return ERR_NONE;
}

Err binbuf_totext(Binbuf* buf, std::string& text) {
    BinbufData* b = data(buf);
    if (!b) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> g(b->lock);
    text = atom_gettext(b->atoms);
    return ERR_NONE;
}

// The view points into the vector and outlives the lock, so a later set or append can leave it
// dangling.
Atoms binbuf_getatoms(Binbuf* buf) {
    BinbufData* b = data(buf);
    if (!b) return {};
    std::lock_guard<std::mutex> g(b->lock);
    return Atoms(b->atoms);
}

}  // namespace zolt
