#include "storage/rename.h"

#include "clients/binding/names.h"
#include "clients/binding/vocab.h"
#include "files/file_name.h"
#include "host/vocab.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

namespace {

// Until start-up fetches it, the box is found in the extension record.
Box* box_of(Storage* x) {
    if (x->box) return x->box;
    Object* box = nullptr;
    object_obex_lookup(x, fam.pound_b, &box);
    return static_cast<Box*>(box);
}

}  // namespace

Symbol* storage_name_box(Storage* x, Box* box, Symbol* name) {
    if (!box) return nullptr;
    x->naming_box = 1;
    Err e = jbox_set_varname(box, name);
    x->naming_box = 0;
    if (e != ERR_NONE) return nullptr;
    Symbol* now = jbox_get_varname(box);
    return now ? now : name;
}

Err storage_rename(Storage* x, Symbol* s) {
    Box* box = box_of(x);
    Symbol* name = nullptr;
    if (!box && x->initialising) {
        // The box is not made yet: the name is kept, and start-up gives it to
        // the box. No name keeps the current one, as a box carrying it would.
        name = has_name(s) ? s : x->name;
    } else if (!(name = settled_name(x->patcher, box, s))) {
        name = storage_name_box(x, box, has_name(s) ? s : symbol_unique());
        if (!name) {
            object_error(x, "could not change object name");
            return ERR_GENERIC;
        }
    }
    x->name = name;
    if (x->dirty) jpatcher_set_dirty(x->patcher, true);
    x->default_file_name = suffixed_file_name(name, x->file_format);
    windows_retitle(x);
    return ERR_NONE;
}

}  // namespace vrex
