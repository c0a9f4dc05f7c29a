// The parameter system: parameter classes, the parameter state of their
// instances (the "parameter_enable" and "parameter_order" attributes and
// numbered information items), the value interface of the parameter store,
// and the store itself: one object of class "param_object" per top patcher,
// which keeps the values of the patch's parameter objects and saves the
// values of those it restores with the patch.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zolt/object.h"
#include "zolt/patcher.h"

namespace zolt {

// ---- parameter classes -----------------------------------------------------

// Main thread, before the class is registered. Instances of `c` get the
// attributes "parameter_enable" (0 or 1: the object is a parameter) and
// "parameter_order" (a long: the store gives lower orders their values
// first), which hold once object_parameter_init_flags gave an instance its
// state (before that they read 0 and refuse values).
Err class_parameter_init(Class* c);

// The record class_parameter_mappable takes. The host keeps it and answers
// it; it reads none of its fields.
struct ParameterMapping {
    int32_t flags = 0;
    int32_t reserved[7] = {};
};
// Main thread: declares the class mappable by the host's parameter mapping.
Err class_parameter_mappable(Class* c, const ParameterMapping& mapping);
// Any thread: whether the class was declared mappable, and its record.
bool class_parameter_getmappable(Class* c, ParameterMapping* mapping);

// ---- the parameter state of an object --------------------------------------

// Main thread, from the creation routine. Gives `x` its parameter state:
// "parameter_enable" 0, "parameter_order" 0, no information items. `flags`
// and `kind` are the class's business; the host gives them no meaning. ERR_GENERIC when
// x's class is no parameter class; a second call changes nothing.
Err object_parameter_init_flags(Object* x, long flags, long kind);
// Main thread, from the free routine (a state never freed goes with the object).
void object_parameter_free(Object* x);

// Any thread. Whether `x` has the state with "parameter_enable" on.
bool object_parameter_is_parameter(Object* x);
// Main thread. Whether x's patch runs in the host's device environment
// (host::param_set_device on its top patcher).
bool object_parameter_is_in_zolttilde(Object* x);
// Any thread. Its "parameter_order"; 0 without the state.
int64_t object_parameter_get_order(Object* x);

// Information items: numbered atom lists the host keeps for a parameter.
// Item 12: a first atom whose value as a long is not 0 says the parameter store
// restores the object (it saves the object's value with the patch and gives
// it back when the patch loads). Other items are kept and answered; the host
// gives them no meaning.
inline constexpr long PARAM_INFO_RESTORED = 12;
// Main thread. A copy of the item's atoms (none when it was never set);
// ERR_GENERIC without the state.
Err object_parameter_getinfo(Object* x, long item, std::vector<Atom>& out);
// Main thread. Sets the item to `value` (numbers and symbols; ERR_GENERIC for
// object atoms or without the state), then notifies x's listeners with the
// parameter support's own notification; object_parameter_notify tells it.
Err object_parameter_setinfo(Object* x, long item, Atoms value);
// Main thread, from a "notify" method. Whether the notification is the
// parameter support's own about `x` (an item of x was set); then `*item` and
// `*value` say which and its atoms.
bool object_parameter_notify(Object* x, Symbol* msg, Object* sender, void* data, long* item,
                             std::vector<Atom>* value);

// Any thread (off the main thread the host does it there later). The
// object's value changed (`changed` non-zero) and it notified no one: while
// the store restores the object, the patch holding it is marked changed, as
// the value saved with it is out of date.
Err object_parameter_value_changed_nonotify(Object* x, long changed);
// Any thread (off the main thread the host does it there later). Keeps the
// object's current value, as object_getvalueof_ext gives it to its patch's
// parameter store, as the parameter's initial value.
Err object_parameter_current_to_initial(Object* x);
// Main thread. A copy of the initial value (object atoms the caller's); none
// when there is none. ERR_GENERIC without the state.
Err object_parameter_getinitial(Object* x, std::vector<Atom>& out);

// ---- the parameter store's value interface ---------------------------------
// Private methods a class registers as ArgKind::Cant:
//   Err getvalueof_ext(T*, std::vector<Atom>* out, Object* requester)
//       the value for `requester`; object atoms in it stay the object's
//   Err setvalueof_ext(T*, Atoms value)
//       the caller keeps the atoms' objects; the object copies what it keeps
// Main thread. The value of `x` for `requester` through getvalueof_ext, else
// through getvalueof; object atoms in `out` are copies the caller owns.
// ERR_GENERIC for an object with neither.
Err object_getvalueof_ext(Object* x, std::vector<Atom>& out, Object* requester);
// Main thread. Sets the value through setvalueof_ext, else setvalueof.
Err object_setvalueof_ext(Object* x, Atoms value);

}  // namespace zolt

namespace zolt::host {

// ---- the parameter store ---------------------------------------------------
// Each top patcher has one store, made on first use and freed with the
// patcher. The parameter objects of a patch are those of its boxes and of
// every subpatcher below them, each known by the path scripts write for its
// box (a poly~ voice level as "NAME.N"); a box that no path leads back to
// (one without a scripting name) is left out.

// Main thread. The store of the top patcher above `p` (the host owns it);
// null when memory runs out.
Object* param_store(Patcher* p);
// Main thread. The store asks every parameter object of the patch for its
// value and keeps it, replacing what it kept; answers how many it keeps.
long param_store_take(Patcher* p);
// Main thread. Gives every kept value back to the parameter object at its
// path (lower parameter orders first, else in the order taken); answers how
// many it gave.
long param_store_restore(Patcher* p);
// Main thread. The kept values, in the order taken: each path with its value
// as text (a dictionary in the JSON form of the dictionary files, anything
// else in the atom text form).
std::vector<std::pair<std::string, std::string>> param_store_list(Patcher* p);
// Main thread. Whether the patch runs in the host's device environment.
void param_set_device(Patcher* p, bool device);

}  // namespace zolt::host
