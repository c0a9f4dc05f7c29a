/*
 * Defines the module's one table of symbols and fills the larger part of it, the storage object's
 * names. Each field takes the pointer that gensym gives for a string, so handlers elsewhere can
 * compare symbols by pointer instead of by text. The fields from autovrex_vis to vrexslot are not
 * set here: module_init fills them while it registers the classes. Nothing here locks, so the
 * filling has to be over before another thread reads a field.
 */
#include "host/vocab.h"

#include "clients/binding/vocab.h"

namespace vrex {

using zolt::gensym;

// Value-initialised, so a field is null until its gensym has run.
Vocabulary voc{};

void vocab_intern_storage() {
    voc.alias = gensym("alias");
    voc.bubble_now = gensym("bubble_now");
    voc.isgreedy = gensym("isgreedy");
    voc.priority = gensym("priority");
    voc.interp = gensym("interp");
    voc.active = gensym("active");
    voc.interpfun = gensym("interpfun");
    voc.client_rect = gensym("client_rect");
    voc.client_font = gensym("client_font");
    voc.storage_rect = gensym("storage_rect");
    voc.storage_font = gensym("storage_font");
    voc.clientlist = gensym("clientlist");
    voc.slotlist = gensym("slotlist");
    voc.clientlist_colwidth = gensym("clientlist_colwidth");
    voc.storage_colwidth = gensym("storage_colwidth");
    voc.read = gensym("read");
    voc.readagain = gensym("readagain");
    voc.write = gensym("write");
    voc.writeagain = gensym("writeagain");
    voc.done = gensym("done");
    voc.dump = gensym("dump");
    voc.current = gensym("current");
    voc.client_add = gensym("client_add");
    voc.client_remove = gensym("client_remove");
    voc.clear = gensym("clear");
    voc.slotname = gensym("slotname");
    // Two different symbols, with and without the angle brackets: a comparison with one does not
    // match the other.
    voc.unnamed_marked = gensym("<(unnamed)>");
    voc.unnamed = gensym("(unnamed)");
    voc.undefined = gensym("(undefined)");
    voc.recall = gensym("recall");
    voc.storenext = gensym("storenext");
    voc.storeagain = gensym("storeagain");
    voc.edited = gensym("edited");
    voc.autorestore = gensym("autorestore");
    voc.lockedslots = gensym("lockedslots");
    // The field cannot be called delete, a C++ keyword.
    voc.del = gensym("delete");
    voc.slot_modified = gensym("slot_modified");
    voc.subscribe = gensym("subscribe");
    voc.subscriptionlist = gensym("subscriptionlist");
    voc.resolvealias = gensym("resolvealias");
    voc.writexml = gensym("writexml");
    voc.writejson = gensym("writejson");
    voc.savemode = gensym("savemode");
    voc.serializeblob = gensym("serializeblob");
    voc.deserializeblob = gensym("deserializeblob");
    voc.default_active = gensym("default_active");
    voc.default_priority = gensym("default_priority");
    voc.default_interp = gensym("default_interp");
    voc.parameter_enable = gensym("parameter_enable");
    voc.paraminitmode = gensym("paraminitmode");
    voc.slots = gensym("slots");
    voc.slot = gensym("slot");
    voc.lock = gensym("lock");
    voc.clientstate = gensym("clientstate");
    voc.data = gensym("data");
    voc.dispose = gensym("dispose");
    voc.getattachtab = gensym("getattachtab");
    voc.none_file = gensym("<none>");
    voc.param_object = gensym("param_object");
    voc.front = gensym("front");
    voc.interp_arg = gensym("interp_arg");
    voc.threshold = gensym("threshold");
    // This label and the next contain a space but are each one symbol. interp_mode_label hands
    // them out; the mode names used in messages come from fam instead.
    voc.inverted_threshold = gensym("inverted threshold");
    voc.exponential_curve = gensym("exponential curve");
    voc.pound_d = gensym("#D");
}

}  // namespace vrex
