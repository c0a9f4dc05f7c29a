// Boxes made from text, the dictionary argument of a box object, and
// messages sent as text.
#include <cstdarg>
#include <cstdio>

#include "internal/windows_internal.h"
#include "patcher/patch_internal.h"
#include "zolt/symbols.h"

namespace zolt {

namespace {

// Turns text and atom lists into boxes, attribute settings and messages. Text is parsed into
// atoms, and atoms of the form "@name value ..." are gathered into a dictionary keyed by name.
// newobject_sprintf passes that dictionary as the sole creation argument, while
// attr_dictionary_process applies such a dictionary to an existing object.
bool is_attr_name(const Atom& a) {
    // A lone "@" doesn't count as a name, so it stays an ordinary value.
    return a.a_type == AtomType::Sym && a.a_w.w_sym->s_name[0] == '@' && a.a_w.w_sym->s_name[1];
}

Symbol* sym_zoltclass() {
    static Symbol* s = gensym("@zoltclass");
    return s;
}

}  // namespace

Dictionary* attr_args_dictionary(Atoms args) {
    Dictionary* d = dictionary_new();
    if (!d) return nullptr;
    size_t i = 0;
    while (i < args.size() && !is_attr_name(args[i])) ++i;
    // Each name takes the atoms up to the next name: "5 @a 1 2 @b" skips the 5, then stores a = 1
    // 2 and b with no atoms.
    while (i < args.size()) {
        Symbol* key = gensym(args[i].a_w.w_sym->s_name + 1);
        size_t end = i + 1;
        while (end < args.size() && !is_attr_name(args[end])) ++end;
        if (dictionary_appendatoms(d, key, args.subspan(i + 1, end - i - 1)) != ERR_NONE) {
            object_free(d);
            return nullptr;
        }
        i = end;
    }
    return d;
}

Dictionary* object_dictionaryarg(Atoms args) {
    for (const Atom& a : args)
        if (Dictionary* d = as_dictionary(atom_getobj(&a))) return d;
    return nullptr;
}

void attr_dictionary_process(Object* x, Dictionary* d) {
    if (!x || !d) return;
    std::vector<std::pair<Symbol*, Atoms>> entries;
    if (dictionary_getentries(d, entries) != ERR_NONE) return;
    // Keys that name no attribute of the object are skipped without an error.
    for (const auto& [key, atoms] : entries)
        if (object_attr_get(x, key)) object_attr_setvalueof(x, key, atoms);
}

Err object_method_parse(Object* x, Symbol* s, const char* text) {
    std::vector<Atom> atoms;
    if (!x || !s || atom_setparse(text ? text : "", atoms) != ERR_NONE) return ERR_GENERIC;
    return typedmess(x, s, atoms);
}

Box* newobject_sprintf(Patcher* p, const char* format, ...) {
    if (!p || !format) return nullptr;
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The first vsnprintf only measures and uses up `ap`, so the second pass needs its own copy.
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);

    std::vector<Atom> atoms;
    if (n < 0 || atom_setparse(text, atoms) != ERR_NONE) return nullptr;
    Symbol* classname = nullptr;
    // The bound leaves room for a value, so a final @zoltclass with nothing after it is not
    // matched and no box is made.
    for (size_t i = 0; i + 1 < atoms.size(); ++i) {
        if (atom_getsym(&atoms[i]) != sym_zoltclass()) continue;
        classname = atom_getsym(&atoms[i + 1]);
        // Takes out the name and its value, so the class doesn't end up among the attributes:
        // "@zoltclass foo @x 3" leaves "@x 3".
        atoms.erase(atoms.begin() + static_cast<long>(i), atoms.begin() + static_cast<long>(i) + 2);
        break;
    }
    if (!classname || classname == common_symbols_gettable()->s_nothing) return nullptr;
    Dictionary* d = attr_args_dictionary(atoms);
    if (!d) return nullptr;
    Atom arg = atom_obj(d);
    Box* b = host::patcher_newbox(p, classname, Atoms(&arg, 1));
    // The dictionary was the creation's alone: the box keeps no arguments.
    if (b) rec(b)->args.assign({});
    object_free(d);
    return b;
}

}  // namespace zolt
