#include "storage/notify.h"

#include "clients/binding/host_object.h"
#include "clients/binding/vocab.h"
#include "clients/changes.h"
#include "host/vocab.h"
#include "recall/params.h"
#include "storage/storage.h"

namespace vrex {

using namespace zolt;

namespace {

// The object's own attributes, or its box's, changed.
void own_attribute_changed(Storage* x, Symbol* msg, Object* sender, void* data) {
    if (msg != com->s_attr_modified || !data) return;
    Symbol* attr = attr_name(static_cast<Attr*>(data));
    if (attr == voc.parameter_enable) {
        param_enable_changed(x);
    } else if (attr == com->s_varname && x->box && sender == x->box && !x->naming_box) {
        Symbol* varname = jbox_get_varname(x->box);
        object_attr_setsym(x, fam.name, varname ? varname : fam.empty);
    }
}

// A sender freed or hidden: the object's windows are forgotten, clients unbound.
void sender_gone(Storage* x, Object* sender, void* data) {
    if (sender == x || (x->box && sender == x->box)) return;
    if (sender == x->client_window) {
        x->client_window = nullptr;
    } else if (sender == x->storage_window) {
        x->storage_window = nullptr;
    } else {
        client_gone(x, sender, data);
    }
}

}  // namespace

Err storage_notify(Storage* x, Symbol*, Symbol* msg, Object* sender, void* data) {
    Object* box = x->box;
    if (msg == voc.slot_modified && sender != box) {
        // The host delivers this after every listener has heard "slot_modified".
        object_notify(x, com->s_modified, nullptr);
        return ERR_NONE;
    }
    param_notify(x, msg, sender, data);

    if ((msg == com->s_attr_modified && data) || msg == com->s_modified || msg == com->s_valueset) {
        if (sender == x || (box && sender == box))
            own_attribute_changed(x, msg, sender, data);
        else
            client_changed(x, msg, sender, data);
    } else if (msg == fam.autovrex_notify_new) {
        autovrex_member_new(x, sender, static_cast<Symbol*>(data));
    } else if (msg == fam.autovrex_notify_free) {
        autovrex_member_free(x, sender, static_cast<Symbol*>(data));
    } else if (msg == com->s_free) {
        object_detach_byptr(x, sender);
        sender_gone(x, sender, data);
        // The box goes, with its patcher around it: an object that someone
        // still holds must reach neither afterwards.
        if (box && sender == box) {
            x->box = nullptr;
            x->patcher = nullptr;
        }
    } else if (msg == fam.invisible) {
        sender_gone(x, sender, data);
    }
    return ERR_NONE;
}

}  // namespace vrex
