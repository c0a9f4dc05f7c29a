/*
 * Prepares what the binding code looks up later: the host's common symbols, the shared class and
 * the interned family names. vrex_layer_init fills these globals, which are null until then, so it
 * has to run before anything that reads them. in_context stands apart: it only walks the current
 * event-context chain and needs no set-up.
 */
#include "clients/binding/layer.h"

#include "clients/binding/obex.h"
#include "clients/binding/vocab.h"
#include "zolt/patcher.h"

namespace vrex {

using namespace zolt;

FamilySymbols fam{};
CommonSymbols* com = nullptr;

namespace {
Class* g_obex_class = nullptr;
}

Class* obex_class() {
    return g_obex_class;
}

void vrex_layer_init() {
    com = common_symbols_gettable();
    fam.vrex_obex = gensym("vrex_obex");
    // The lookup needs its name interned first, which is why this one symbol is set ahead of the
    // rest.
    g_obex_class = class_findbyname(ns_nobox(), fam.vrex_obex);
    if (!g_obex_class) {
        g_obex_class = class_new<Obex>("vrex_obex", obex_new, obex_free);
        class_register(ns_nobox(), g_obex_class);
    }

    fam.pound_x = gensym("#X");
    fam.top = gensym("<<top>>");
    fam.vrex = gensym("vrex");
    fam.isvrex = gensym("isvrex");
    fam.vrexstorage = gensym("vrexstorage");
    fam.isvrexstorage = gensym("isvrexstorage");
    fam.autovrex = gensym("autovrex");
    fam.isautovrex = gensym("isautovrex");
    fam.vrex_new = gensym("vrex_new");
    fam.bpatcher = gensym("bpatcher");
    fam.poly = gensym("poly~");
    fam.pname = gensym("pname");
    fam.getp = gensym("getp");
    fam.getn = gensym("getn");
    fam.autovrex_new = gensym("autovrex_new");
    fam.autovrex_notify_free = gensym("autovrex_notify_free");
    fam.autovrex_notify_new = gensym("autovrex_notify_new");
    fam.resolvename = gensym("resolvename");
    fam.invisible = gensym("invisible");
    fam.loadbang_vrex = gensym("loadbang_vrex");
    fam.off = gensym("off");
    fam.linear = gensym("linear");
    fam.thresh = gensym("thresh");
    fam.ithresh = gensym("ithresh");
    fam.pow = gensym("pow");
    fam.exp = gensym("exp");
    fam.table = gensym("table");
    // Copied from com, so com must be set before this line.
    fam.empty = com->s_nothing;
    fam.pound_p = gensym("#P");
    fam.pound_b = gensym("#B");
    fam.name = gensym("name");
}

// Follows the chain from the current context through each next one, so a match at any depth
// counts; an empty chain gives false.
bool in_context(long kind) {
    for (EventContext* c = eventcontext_get(); c; c = eventcontext_getnext(c)) {
        if (eventcontext_getkind(c) == kind) return true;
    }
    return false;
}

}  // namespace vrex
