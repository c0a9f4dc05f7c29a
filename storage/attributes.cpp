/*
 * Registers the storage class's attributes and holds the setters that do more than write a member.
 * An attribute given a setter leaves the storing to it, so the setter writes the field and then
 * does the follow-up work: rebuilding the client tree, refreshing windows, renaming, or reading a
 * file. Setters can run from storage_new, through attr_args_process, before the start-up task has
 * built the client tree. Those that depend on that tree check `initialising` or queue their work.
 */
#include "storage/attributes.h"

#include <algorithm>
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

namespace vrex {

using namespace zolt;

namespace {

// Whether the first value is a non-zero number (0.5 counts, as it is not zero).
bool first_on(Atoms args) {
    return !args.empty() && atom_getfloat(&args[0]) != 0;
}

// A symbol sets the default file name and leaves the on/off state alone; a number switches
// autorestore. Start-up reads the default file only when autorestore is on and `filename` is
// unset.
Err set_autorestore(Storage* x, Attr*, Atoms args) {
    if (args.empty()) return ERR_NONE;
    if (atom_gettype(&args[0]) == AtomType::Sym) {
        Symbol* file = atom_getsym(&args[0]);
        if (has_name(file)) x->default_file_name = file;
        return ERR_NONE;
    }
    x->autorestore = first_on(args);
    return ERR_NONE;
}

Err set_greedy(Storage* x, Attr*, Atoms args) {
    if (args.empty()) return ERR_NONE;
    // Out-of-range values are clamped: 5 becomes 2 and -1 becomes 0.
    x->greedy = static_cast<uint8_t>(std::clamp<int64_t>(atom_getlong(&args[0]), 0, 2));
    // While initialising, the rebuild is left to startup_task, which does one anyway. Afterwards
    // it runs with outputmode at 0, as in rebuild_task, and the user's mode must be put back on
    // every path.
    if (!x->initialising) {
        uint8_t held = x->outputmode;
        x->outputmode = 0;
        rebuild(x, false);
        x->outputmode = held;
    }
    return ERR_NONE;
}

// refresh_both_windows sets `flat` to its own value just to reach this rebuild, so an early return
// for an unchanged value would stop those refreshes. With no value, `flat` is turned off.
Err set_flat(Storage* x, Attr*, Atoms args) {
    x->flat = first_on(args);
    windows_rebuild_lists(x);
    return ERR_NONE;
}

Err set_autovrex_vis(Storage* x, Attr*, Atoms args) {
    x->autovrex_vis = first_on(args);
    windows_rebuild_lists(x);
    return ERR_NONE;
}

// The name field is not written here: storage_rename decides, and its error goes back to the host.
Err set_name(Storage* x, Attr*, Atoms args) {
    Symbol* s = args.empty() ? fam.empty : atom_getsym(&args[0]);
    return storage_rename(x, s);
}

Err set_changemode(Storage* x, Attr*, Atoms args) {
    if (!args.empty()) x->changemode = first_on(args);
    // Set even when no value came and changemode stayed as it was.
    x->force_send = 1;
    return ERR_NONE;
}

Err set_autowatch(Storage* x, Attr*, Atoms args) {
    if (args.empty()) return ERR_NONE;
    uint8_t on = first_on(args);
    if (on == x->autowatch) return ERR_NONE;
    x->autowatch = on;
    // file_watch_update is given only `x`, so the new autowatch must be stored first.
    file_watch_update(x);
    return ERR_NONE;
}

Err set_subscribemode(Storage* x, Attr*, Atoms args) {
    x->subscribemode = first_on(args);
    // Queued rather than run here, so several changes in a row can share one rebuild. rebuild_task
    // does nothing while the object initialises, and storage_new creates the queue element before
    // it processes attribute arguments.
    qelem_set(x->rebuild_task);
    return ERR_NONE;
}

Err set_paraminitmode(Storage* x, Attr*, Atoms args) {
    if (args.empty()) return ERR_NONE;
    x->paraminitmode = first_on(args);
    // Switching the mode on after start-up copies the current value to the initial one at once, if
    // the parameter is enabled. Switching it off copies nothing.
    if (!x->initialising && x->paraminitmode && param_enabled(x)) param_current_to_initial(x);
    return ERR_NONE;
}

Err get_filename(Storage* x, Attr*, std::vector<Atom>& out) {
    // An unset file name is reported as the empty symbol, so the result still holds one atom.
    out = {atom_sym(has_name(x->filename) ? x->filename : fam.empty)};
    return ERR_NONE;
}

// Setting the attribute reads the file, just as a "read" message with that name would. Only the
// first value is passed on, and an empty name is ignored.
Err set_filename(Storage* x, Attr*, Atoms args) {
    if (args.empty() || !has_name(atom_getsym(&args[0]))) return ERR_NONE;
    file_read(x, voc.read, args.first(1));
    return ERR_NONE;
}

// Each text is parsed by the host, so a label containing spaces carries its own inner quotes to
// stay one value. The attribute is found by name, which is why each call follows its
// class_addattr.
void decorate(Class* c, const char* attr,
              std::initializer_list<std::pair<const char*, const char*>> decorations) {
    for (auto [decoration, text] : decorations) class_attr_addattr_parse(c, attr, decoration, text);
}

}  // namespace

void storage_attributes_register(Class* c) {
    using T = AttrType;
    class_addattr(c, attr_member_new<&Storage::autorestore>("autorestore", 0, set_autorestore));
    Attr* outputmode = attr_member_new<&Storage::outputmode>("outputmode");
    // Clips at both ends, so 9 is stored as 6 and -1 as 0. No setter is needed for this.
    attr_addfilter_clip(outputmode, 0, 6, true, true);
    class_addattr(c, outputmode);
    class_addattr(c, attr_member_new<&Storage::greedy>("greedy", 0, set_greedy));
    class_addattr(c, attr_member_new<&Storage::flat>("flat", 0, set_flat));
    class_addattr(c, attr_member_new<&Storage::autovrex_vis>("autovrex_vis", 0, set_autovrex_vis));
    class_addattr(c, attr_member_new<&Storage::name>("name", 0, set_name));
    decorate(c, "name", {{"invisible", "1"}});
    class_addattr(c, attr_member_new<&Storage::savemode>("savemode"));
    class_addattr(c, attr_member_new<&Storage::changemode>("changemode", 0, set_changemode));
    class_addattr(c, attr_member_new<&Storage::notifymode>("notifymode"));
    class_addattr(c, attr_member_new<&Storage::autowatch>("autowatch", 0, set_autowatch));
    class_addattr(c, attr_member_new<&Storage::backupmode>("backupmode"));
    class_addattr(c, attr_member_new<&Storage::activewritemode>("activewritemode"));
    class_addattr(c, attr_member_new<&Storage::dirty>("dirty"));
    class_addattr(c, attr_member_new<&Storage::subscribemode>("subscribemode", 0, set_subscribemode));
    class_addattr(c, attr_member_new<&Storage::fileusagemode>("fileusagemode"));
    class_addattr(c, attr_member_new<&Storage::writefilter>("writefilter"));
    decorate(c, "writefilter",
             {{"style", "onoff"},
              {"label", "\"Filter Missing Objects' Data on Write\""},
              {"default", "1"}});
    class_addattr(c, attr_member_new<&Storage::paraminitmode>("paraminitmode", 0, set_paraminitmode));
    decorate(c, "paraminitmode",
             {{"category", "Parameter"},
              {"default", "0"},
              {"save", "1"},
              {"style", "onoff"},
              {"label", "\"Auto-update Parameter Initial Value\""},
              {"invisible", "1"}});
    // Four longs that go through accessor functions instead of a Storage member, so reads and
    // writes both end up in client_rect_get and client_rect_set.
    class_addattr(
        c, attr_accessor_new<Object>("client_rect", T::Long, 4, 0, client_rect_get, client_rect_set));
    decorate(c, "client_rect",
             {{"category", "Windows"},
              {"default", "50. 50. 400. 500."},
              {"save", "1"},
              {"style", "rect"},
              {"label", "\"Client Window Rectangle\""}});
    class_addattr(
        c, attr_accessor_new<Object>("storage_rect", T::Long, 4, 0, storage_rect_get,
                                     storage_rect_set));
    decorate(c, "storage_rect",
             {{"category", "Windows"},
              {"default", "600. 50. 400. 500."},
              {"save", "1"},
              {"style", "rect"},
              {"label", "\"Storage Window Rectangle\""}});
    // The setter comes before the getter in the argument list, and both replace plain member
    // access.
    class_addattr(c, attr_member_new<&Storage::filename>("filename", 0, set_filename, get_filename));
    decorate(c, "filename",
             {{"style", "file"}, {"label", "\"Vrexstorage Data File\""}, {"invisible", "1"}});
}

}  // namespace vrex
