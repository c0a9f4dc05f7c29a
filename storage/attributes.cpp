#include "storage/attributes.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "clients/binding/names.h"
#include "clients/discovery.h"
#include "files/file_ops.h"
#include "clients/binding/vocab.h"
#include "host/vocab.h"
#include "recall/params.h"
#include "storage/rename.h"
#include "storage/storage.h"
#include "windows/rects.h"
#include "windows/refresh.h"

// Instance structs derive from the host's object header and so are not
// standard-layout; offsetof is still exact for their single non-virtual base.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace vrex {

using namespace zolt;

namespace {

Storage* self(Object* x) {
    return static_cast<Storage*>(x);
}

// Whether the first value is a non-zero number (0.5 counts, as it is not zero).
bool first_on(Atoms args) {
    return !args.empty() && atom_getfloat(&args[0]) != 0;
}

Err set_autorestore(Object* o, Attr*, Atoms args) {
    Storage* x = self(o);
    if (args.empty()) return ERR_NONE;
    if (atom_gettype(&args[0]) == AtomType::Sym) {
        Symbol* file = atom_getsym(&args[0]);
        if (has_name(file)) x->default_file_name = file;
        return ERR_NONE;
    }
    x->autorestore = first_on(args);
    return ERR_NONE;
}

Err set_greedy(Object* o, Attr*, Atoms args) {
    Storage* x = self(o);
    if (args.empty()) return ERR_NONE;
    x->greedy = static_cast<uint8_t>(std::clamp<int64_t>(atom_getlong(&args[0]), 0, 2));
    if (!x->initialising) {
        uint8_t held = x->outputmode;
        x->outputmode = 0;
        rebuild(x, false);
        x->outputmode = held;
    }
    return ERR_NONE;
}

Err set_flat(Object* o, Attr*, Atoms args) {
    self(o)->flat = first_on(args);
    windows_rebuild_lists(self(o));
    return ERR_NONE;
}

Err set_autovrex_vis(Object* o, Attr*, Atoms args) {
    self(o)->autovrex_vis = first_on(args);
    windows_rebuild_lists(self(o));
    return ERR_NONE;
}

Err set_name(Object* o, Attr*, Atoms args) {
    Symbol* s = args.empty() ? fam.empty : atom_getsym(&args[0]);
    return storage_rename(self(o), s);
}

Err set_changemode(Object* o, Attr*, Atoms args) {
    Storage* x = self(o);
    if (!args.empty()) x->changemode = first_on(args);
    x->force_send = 1;
    return ERR_NONE;
}

Err set_autowatch(Object* o, Attr*, Atoms args) {
    Storage* x = self(o);
    if (args.empty()) return ERR_NONE;
    uint8_t on = first_on(args);
    if (on == x->autowatch) return ERR_NONE;
    x->autowatch = on;
    file_watch_update(x);
    return ERR_NONE;
}

Err set_subscribemode(Object* o, Attr*, Atoms args) {
    Storage* x = self(o);
    x->subscribemode = first_on(args);
    qelem_set(x->rebuild_task);
    return ERR_NONE;
}

Err set_paraminitmode(Object* o, Attr*, Atoms args) {
    Storage* x = self(o);
    if (args.empty()) return ERR_NONE;
    x->paraminitmode = first_on(args);
    if (!x->initialising && x->paraminitmode && param_enabled(x)) param_current_to_initial(x);
    return ERR_NONE;
}

Err get_filename(Object* o, Attr*, std::vector<Atom>& out) {
    Storage* x = self(o);
    out = {atom_sym(has_name(x->filename) ? x->filename : fam.empty)};
    return ERR_NONE;
}

Err set_filename(Object* o, Attr*, Atoms args) {
    if (args.empty() || !has_name(atom_getsym(&args[0]))) return ERR_NONE;
    file_read(self(o), voc.read, args.first(1));
    return ERR_NONE;
}

void add(Class* c, const char* name, AttrType type, size_t offset, AttrSetter setter = nullptr,
         AttrGetter getter = nullptr) {
    class_addattr(c, attr_offset_new(name, type, 0, getter, setter, offset));
}

void decorate(Class* c, const char* attr,
              std::initializer_list<std::pair<const char*, const char*>> decorations) {
    for (auto [decoration, text] : decorations) class_attr_addattr_parse(c, attr, decoration, text);
}

}  // namespace

void storage_attributes_register(Class* c) {
    using T = AttrType;
    add(c, "autorestore", T::Char, offsetof(Storage, autorestore), set_autorestore);
    Attr* outputmode =
        attr_offset_new("outputmode", T::Char, 0, nullptr, nullptr, offsetof(Storage, outputmode));
    attr_addfilter_clip(outputmode, 0, 6, true, true);
    class_addattr(c, outputmode);
    add(c, "greedy", T::Char, offsetof(Storage, greedy), set_greedy);
    add(c, "flat", T::Char, offsetof(Storage, flat), set_flat);
    add(c, "autovrex_vis", T::Char, offsetof(Storage, autovrex_vis), set_autovrex_vis);
    add(c, "name", T::Sym, offsetof(Storage, name), set_name);
    decorate(c, "name", {{"invisible", "1"}});
    add(c, "savemode", T::Char, offsetof(Storage, savemode));
    add(c, "changemode", T::Char, offsetof(Storage, changemode), set_changemode);
    add(c, "notifymode", T::Char, offsetof(Storage, notifymode));
    add(c, "autowatch", T::Char, offsetof(Storage, autowatch), set_autowatch);
    add(c, "backupmode", T::Int8, offsetof(Storage, backupmode));
    add(c, "activewritemode", T::Char, offsetof(Storage, activewritemode));
    add(c, "dirty", T::Char, offsetof(Storage, dirty));
    add(c, "subscribemode", T::Char, offsetof(Storage, subscribemode), set_subscribemode);
    add(c, "fileusagemode", T::Char, offsetof(Storage, fileusagemode));
    add(c, "writefilter", T::Char, offsetof(Storage, writefilter));
    decorate(c, "writefilter",
             {{"style", "onoff"},
              {"label", "\"Filter Missing Objects' Data on Write\""},
              {"default", "1"}});
    add(c, "paraminitmode", T::Char, offsetof(Storage, paraminitmode), set_paraminitmode);
    decorate(c, "paraminitmode",
             {{"category", "Parameter"},
              {"default", "0"},
              {"save", "1"},
              {"style", "onoff"},
              {"label", "\"Auto-update Parameter Initial Value\""},
              {"invisible", "1"}});
    class_addattr(
        c, attr_offset_new("client_rect", T::Long, 0, client_rect_get, client_rect_set, 0, 4));
    decorate(c, "client_rect",
             {{"category", "Windows"},
              {"default", "50. 50. 400. 500."},
              {"save", "1"},
              {"style", "rect"},
              {"label", "\"Client Window Rectangle\""}});
    class_addattr(
        c, attr_offset_new("storage_rect", T::Long, 0, storage_rect_get, storage_rect_set, 0, 4));
    decorate(c, "storage_rect",
             {{"category", "Windows"},
              {"default", "600. 50. 400. 500."},
              {"save", "1"},
              {"style", "rect"},
              {"label", "\"Storage Window Rectangle\""}});
    add(c, "filename", T::Sym, offsetof(Storage, filename), set_filename, get_filename);
    decorate(c, "filename",
             {{"style", "file"}, {"label", "\"Vrexstorage Data File\""}, {"invisible", "1"}});
}

}  // namespace vrex
