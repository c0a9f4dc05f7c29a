// Parameter classes and the parameter state of their instances: the two
// attributes, the information items, the initial value and the value
// interface of the parameter store.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "internal/params_internal.h"
#include "zolt/containers.h"
#include "zolt/params.h"
#include "zolt/sched.h"
#include "zolt/symbols.h"

namespace zolt {

namespace {

// What the host keeps for one parameter object, in its extension record.
struct ParamState : Object {
    // Atomic, so that the flag and the order can be read without a lock.
    std::atomic<uint8_t> enable{0};
    std::atomic<int64_t> order{0};
    // Mirrors the first atom of item 12, for calls on other threads.
    std::atomic<bool> restored{false};
    std::map<long, std::vector<Atom>> items;  // main thread
    std::vector<Atom> initial;                // main thread; owns its objects
};

// Only for vectors that own their objects. They end up empty, so a second call frees nothing
// twice.
void free_objects(std::vector<Atom>& atoms) {
    for (Atom& a : atoms)
        if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
    atoms.clear();
}

void state_free(ParamState* st) {
    // The items need no such step, because object_parameter_setinfo refuses atoms that hold
    // objects.
    free_objects(st->initial);
}

Class* state_class() {
    static Class* c = [] {
        Class* k =
            class_new<ParamState>("paramstate", static_cast<Object* (*)()>(nullptr), state_free);
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

Symbol* state_key() {
    static Symbol* const key = gensym("#zolt_parameter");
    return key;
}

Symbol* info_notification() {
    static Symbol* const s = gensym("parameter_info");
    return s;
}

// Null means that `x` has no parameter state, either not yet or no longer. The pointer is borrowed
// from the extension record, which keeps the reference.
ParamState* state_of(Object* x) {
    Object* st = nullptr;
    if (!x || object_obex_lookup(x, state_key(), &st) != ERR_NONE) return nullptr;
    return object_cast<ParamState>(st);
}

// The classes made parameter classes, and the mapping records given.
struct ClassTable {
    std::mutex m;
    std::unordered_set<Class*> parameter;
    std::unordered_map<Class*, ParameterMapping> mappable;
};
ClassTable& classes() {
    static ClassTable t;
    return t;
}

bool is_parameter_class(Class* c) {
    ClassTable& t = classes();
    std::lock_guard<std::mutex> lk(t.m);
    return t.parameter.count(c) != 0;
}

Err get_enable(Object* x, Attr*, std::vector<Atom>& out) {
    ParamState* st = state_of(x);
    // An object without state reads as 0 here, while setting the attribute on it fails.
    out.push_back(atom_long(st ? st->enable.load() : 0));
    return ERR_NONE;
}

Err set_enable(Object* x, Attr*, Atoms args) {
    ParamState* st = state_of(x);
    if (!st) return ERR_GENERIC;
    // Read as a float so that fractions count: 0.5 is not 0 and stores 1. An empty message leaves
    // the flag alone and still succeeds.
    if (!args.empty()) st->enable = atom_getfloat(&args[0]) != 0;
    return ERR_NONE;
}

Err get_order(Object* x, Attr*, std::vector<Atom>& out) {
    ParamState* st = state_of(x);
    out.push_back(atom_long(st ? st->order.load() : 0));
    return ERR_NONE;
}

Err set_order(Object* x, Attr*, Atoms args) {
    ParamState* st = state_of(x);
    if (!st) return ERR_GENERIC;
    if (!args.empty()) st->order = atom_getlong(&args[0]);
    return ERR_NONE;
}

void value_changed(Object* x) {
    ParamState* st = state_of(x);
    // Until the restored item is set to something other than 0, a change doesn't mark the patcher
    // dirty.
    if (!st || !st->restored) return;
    if (Patcher* top = detail::top_patcher_of(x)) jpatcher_set_dirty(top, true);
}

void current_to_initial(Object* x) {
    ParamState* st = state_of(x);
    if (!st) return;
    Patcher* top = detail::top_patcher_of(x);
    std::vector<Atom> value;
    // The parameter store of the top patcher is named as the requester, or null when there is no
    // such patcher.
    if (object_getvalueof_ext(x, value, top ? host::param_store(top) : nullptr) != ERR_NONE) {
        free_objects(value);
        return;
    }
    // The old value is freed only once the new one has been read, so a failure above leaves the
    // initial value as it was. The move hands the objects in `value` to the state, whose free
    // routine frees them.
    free_objects(st->initial);
    st->initial = std::move(value);
}

}  // namespace

// ---- classes ---------------------------------------------------------------

Err class_parameter_init(Class* c) {
    if (!c) return ERR_INVALID_PTR;
    Err e = class_addattr(c, attr_accessor_new<Object>("parameter_enable", AttrType::Char, 1, 0,
                                                       get_enable, set_enable));
    if (e != ERR_NONE) return e;
    e = class_addattr(c, attr_accessor_new<Object>("parameter_order", AttrType::Long, 1, 0,
                                                   get_order, set_order));
    if (e != ERR_NONE) return e;
    ClassTable& t = classes();
    std::lock_guard<std::mutex> lk(t.m);
    // Reached only when both attributes were added, so every class in this set has them.
    t.parameter.insert(c);
    return ERR_NONE;
}

Err class_parameter_mappable(Class* c, const ParameterMapping& mapping) {
    if (!c) return ERR_INVALID_PTR;
    ClassTable& t = classes();
    std::lock_guard<std::mutex> lk(t.m);
    t.mappable[c] = mapping;
    return ERR_NONE;
}

// `mapping` may be null when the caller only wants to know whether the class has a record.
bool class_parameter_getmappable(Class* c, ParameterMapping* mapping) {
    ClassTable& t = classes();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.mappable.find(c);
    if (it == t.mappable.end()) return false;
    if (mapping) *mapping = it->second;
    return true;
}

// ---- the state -------------------------------------------------------------

Err object_parameter_init_flags(Object* x, long, long) {
    if (!x) return ERR_INVALID_PTR;
    if (!is_parameter_class(x->o_class)) return ERR_GENERIC;
    // A second call keeps the existing state and its values.
    if (state_of(x)) return ERR_NONE;
    auto* st = static_cast<ParamState*>(object_alloc(state_class()));
    if (!st) return ERR_OUT_OF_MEM;
    // Stored as owned, so the state is freed with `x`. If storing fails nothing else holds it, and
    // it is freed here.
    Err e = object_obex_store(x, state_key(), st, true);
    if (e != ERR_NONE) object_free(st);
    return e;
}

void object_parameter_free(Object* x) {
    ParamState* st = state_of(x);
    if (!st) return;
    // Removal comes first, so that state_of can't find a state that is being freed. It doesn't
    // free the state, hence the call after it.
    object_obex_remove(x, state_key());
    object_free(st);
}

bool object_parameter_is_parameter(Object* x) {
    ParamState* st = state_of(x);
    return st && st->enable;
}

bool object_parameter_is_in_zolttilde(Object* x) {
    Patcher* top = detail::top_patcher_of(x);
    return top && detail::param_device(top);
}

int64_t object_parameter_get_order(Object* x) {
    ParamState* st = state_of(x);
    return st ? st->order.load() : 0;
}

Err object_parameter_getinfo(Object* x, long item, std::vector<Atom>& out) {
    out.clear();
    ParamState* st = state_of(x);
    if (!st) return ERR_GENERIC;
    // An item that was never set isn't an error: the result is ERR_NONE with `out` empty.
    if (auto it = st->items.find(item); it != st->items.end()) out = it->second;
    return ERR_NONE;
}

Err object_parameter_setinfo(Object* x, long item, Atoms value) {
    ParamState* st = state_of(x);
    if (!st) return ERR_GENERIC;
    // Items are plain copies that nobody frees, so an object in them would have no owner. The test
    // runs before anything is stored, so a refused value leaves the old item in place.
    if (std::any_of(value.begin(), value.end(),
                    [](const Atom& a) { return a.a_type == AtomType::Obj; }))
        return ERR_GENERIC;
    std::vector<Atom>& kept = st->items[item];
    kept.assign(value.begin(), value.end());
    // Updated before the notification goes out, so listeners already see the new state. An empty
    // value counts as not restored.
    if (item == PARAM_INFO_RESTORED) st->restored = !kept.empty() && atom_getlong(&kept[0]) != 0;
    // The item number is the data: a notification sent while another of x's
    // is being delivered goes out later, when nothing of this call is left.
    object_notify(x, info_notification(), reinterpret_cast<void*>(static_cast<intptr_t>(item)));
    return ERR_NONE;
}

bool object_parameter_notify(Object* x, Symbol* msg, Object* sender, void* data, long* item,
                             std::vector<Atom>* value) {
    // `x` may also listen to other objects that send the same message, so the sender must be `x`
    // itself.
    ParamState* st = msg == info_notification() && sender == x ? state_of(x) : nullptr;
    if (!st) return false;
    long which = static_cast<long>(reinterpret_cast<intptr_t>(data));
    if (item) *item = which;
    if (value) {
        // Reads the item as it is now, not as it was when the notification was sent. If an item is
        // set to 1 and then 2 during a delivery, both delayed notifications read 2.
        auto it = st->items.find(which);
        if (it != st->items.end())
            *value = it->second;
        else
            value->clear();
    }
    return true;
}

Err object_parameter_value_changed_nonotify(Object* x, long changed) {
    if (!state_of(x)) return ERR_GENERIC;
    if (!changed) return ERR_NONE;
    // value_changed looks the state up again, since it may have been freed before the deferred
    // call runs.
    defer(x, [](Object* o, Symbol*, Atoms) { value_changed(o); }, nullptr, {});
    return ERR_NONE;
}

Err object_parameter_current_to_initial(Object* x) {
    if (!state_of(x)) return ERR_GENERIC;
    // ERR_NONE says that the work was handed over, not that the value could be read.
    defer(x, [](Object* o, Symbol*, Atoms) { current_to_initial(o); }, nullptr, {});
    return ERR_NONE;
}

Err object_parameter_getinitial(Object* x, std::vector<Atom>& out) {
    out.clear();
    ParamState* st = state_of(x);
    if (!st) return ERR_GENERIC;
    // The caller gets clones and has to free the objects among them.
    return detail::atoms_clone(st->initial, out) ? ERR_NONE : ERR_OUT_OF_MEM;
}

// ---- the value interface of the store ----------------------------------------

Err object_getvalueof_ext(Object* x, std::vector<Atom>& out, Object* requester) {
    out.clear();
    static Symbol* const ext = gensym("getvalueof_ext");
    // Objects without the extended method, and a null `x`, are left to the plain call.
    if (!x || !zgetfn(x, ext)) return object_getvalueof(x, out);
    std::vector<Atom> answer;
    intptr_t r = 0;
    Err e = object_method_checked(x, ext, &r, &answer, requester);
    // Two results are merged: `e` tells whether the call could be made, `r` is the method's own
    // error code.
    if (e == ERR_NONE) e = static_cast<Err>(r);
    if (e != ERR_NONE) return e;
    // Its objects stay the object's: the caller gets copies.
    return detail::atoms_clone(answer, out) ? ERR_NONE : ERR_OUT_OF_MEM;
}

Err object_setvalueof_ext(Object* x, Atoms value) {
    static Symbol* const ext = gensym("setvalueof_ext");
    if (!x || !zgetfn(x, ext)) return object_setvalueof(x, value);
    intptr_t r = 0;
    Err e = object_method_checked(x, ext, &r, value);
    return e != ERR_NONE ? e : static_cast<Err>(r);
}

namespace detail {

bool atoms_clone(Atoms atoms, std::vector<Atom>& out) {
    out.assign(atoms.begin(), atoms.end());
    for (size_t i = 0; i < out.size(); ++i) {
        Atom& a = out[i];
        if (a.a_type != AtomType::Obj || !a.a_w.w_obj) continue;
        Object* copy = object_clone(a.a_w.w_obj);
        if (!copy) {
            // Only the atoms before `i` hold clones; the rest still point to the source's objects.
            // If the second of three objects can't be cloned, `i` is 1, so one atom is kept and
            // its clone freed, and the originals stay untouched.
            out.resize(i);
            free_objects(out);
            return false;
        }
        a.a_w.w_obj = copy;
    }
    return true;
}

bool param_restored(Object* x) {
    ParamState* st = state_of(x);
    // Uses the atomic mirror rather than the items, which belong to the main thread.
    return st && st->restored;
}

}  // namespace detail

}  // namespace zolt
