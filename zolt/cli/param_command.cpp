// "!param": the host's parameter store and the parameter information items.
#include <cstring>
#include <string>

#include "output.h"
#include "session.h"
#include "zolt/atom.h"
#include "zolt/params.h"

namespace zolt::cli {

namespace {

// The type is tested first, so the symbol is read only from an atom that holds one.
bool is_word(const Atom& a, const char* word) {
    return a.a_type == AtomType::Sym && std::strcmp(atom_getsym(&a)->s_name, word) == 0;
}

}  // namespace

// The forms are told apart by the number and type of the words and tried in turn; what fits none
// of them ends in usage(). A false result goes with `error` filled in, by this method or by the
// helper it called.
bool Session::cmd_param(Atoms args, std::string& error) {
    if (!patcher_) {
        error = "the patch is closed";
        return false;
    }
    if (args.size() == 1 && is_word(args[0], "store")) {
        host::param_store_take(patcher_);
        return true;
    }
    if (args.size() == 1 && is_word(args[0], "restore")) {
        host::param_store_restore(patcher_);
        return true;
    }
    if (args.size() == 1 && is_word(args[0], "list")) {
        for (const auto& [path, value] : host::param_store_list(patcher_))
            print_event("param " + path + ": " + value);
        return true;
    }
    if (args.size() == 2 && is_word(args[0], "device") && args[1].a_type == AtomType::Long) {
        host::param_set_device(patcher_, atom_getlong(&args[1]) != 0);
        return true;
    }
    // "info PATH 5" has three atoms and reads item 5; further atoms, as in "info PATH 5 a b", are
    // the value to set.
    bool info = args.size() >= 3 && is_word(args[0], "info") && args[2].a_type == AtomType::Long;
    bool initial = args.size() == 2 && is_word(args[0], "initial");
    if (!info && !initial) return usage("!param", error);
    Object* x = find_object(args[1], error);
    if (!x) return false;
    std::string path = atom_gettext(args.subspan(1, 1));
    if (!object_parameter_is_parameter(x)) {
        error = path + " is no parameter object";
        return false;
    }
    if (initial) {
        std::vector<Atom> value;
        object_parameter_getinitial(x, value);
        // Without an initial value the object keeps the value it has.
        if (!value.empty()) object_setvalueof_ext(x, value);
        // Objects inside the fetched atoms are released here, and only after object_setvalueof_ext
        // has used them.
        for (Atom& a : value)
            if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
        return true;
    }
    long item = static_cast<long>(atom_getlong(&args[2]));
    Atoms value = args.subspan(3);
    // Any atom after the item number makes this a write, so an item can't be set to an empty value
    // this way.
    if (!value.empty()) {
        if (object_parameter_setinfo(x, item, value) == ERR_NONE) return true;
        error = "can't set item " + std::to_string(item) + " of " + path;
        return false;
    }
    std::vector<Atom> atoms;
    object_parameter_getinfo(x, item, atoms);
    // An item without atoms still prints its line, which then ends at the item number.
    std::string line = "param " + path + ": info " + std::to_string(item);
    if (!atoms.empty()) line += " " + atom_gettext(atoms);
    print_event(line);
    return true;
}

}  // namespace zolt::cli
