// Boxes: their object, patcher, class, rectangle and scripting name.
#include <algorithm>
#include <string>

#include "patch_internal.h"
#include "zolt/symbols.h"

namespace zolt {

namespace {

Class* g_box_class = nullptr;

Symbol* sym_B() {
    static Symbol* s = gensym("#B");
    return s;
}

// A name a path can resolve: not empty and no "::" (blanks are fine: the
// atom text form quotes them).
bool valid_varname(Symbol* name) {
    std::string_view t = name->s_name;
    return !t.empty() && t.find("::") == std::string_view::npos;
}

Box* holder_of(Patcher* p, std::string_view name) {
    auto it = rec(p)->named.find(name);
    return it == rec(p)->named.end() ? nullptr : it->second;
}

bool taken(Patcher* p, std::string_view name, Box* except) {
    Box* b = holder_of(p, name);
    return b && b != except;
}

// N when `name` is "base[N]" as unique_varname writes it (N from 1, no
// leading zeros), else 0; `base` is set to the text before the bracket.
long suffix_of(std::string_view name, std::string_view& base) {
    size_t open = name.rfind('[');
    if (open == std::string_view::npos || open == 0 || name.back() != ']') return 0;
    std::string_view digits = name.substr(open + 1, name.size() - open - 2);
    if (digits.empty() || digits.size() > 9 || digits[0] == '0') return 0;
    long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    base = name.substr(0, open);
    return n;
}

// `wanted`, or the first "wanted[N]" no other box of the patcher carries. The
// search starts at the lowest suffix that may be free, so many boxes asking
// for one name cost one look-up each.
Symbol* unique_varname(Patcher* p, Symbol* wanted, Box* except) {
    if (!p || !taken(p, wanted->s_name, except)) return wanted;
    auto& hints = rec(p)->next_suffix;
    if (!hints) hints = std::make_unique<NameMap<long>>();
    long& next = (*hints)[wanted];
    if (next < 1) next = 1;
    // The box's own suffixed name below the hint is the first one free to it.
    if (Symbol* own = except ? rec(except)->varname : nullptr) {
        std::string_view base;
        long n = suffix_of(own->s_name, base);
        if (n > 0 && n < next && base == wanted->s_name) return own;
    }
    std::string text = std::string(wanted->s_name) + "[";
    const size_t stem = text.size();
    for (;; ++next) {
        text.resize(stem);
        text += std::to_string(next);
        text += ']';
        if (!taken(p, text, except)) return gensym(text);
    }
}

// The patcher's names follow the box's: these two keep them in step.
void remember_varname(BoxRec* b) {
    if (b->patcher && b->varname) rec(b->patcher)->named[b->varname] = b;
}

void drop_varname(BoxRec* b) {
    if (!b->patcher || !b->varname) return;
    PatcherRec* p = rec(b->patcher);
    auto it = p->named.find(b->varname);
    if (it == p->named.end() || it->second != b) return;
    p->named.erase(it);
    // A freed "a[N]" is the first free suffix of "a" again when it is below the hint.
    std::string_view base;
    long n = suffix_of(b->varname->s_name, base);
    if (n == 0 || !p->next_suffix) return;
    auto hint = p->next_suffix->find(base);
    if (hint != p->next_suffix->end() && n < hint->second) hint->second = n;
}

Err varname_get(BoxRec* b, Attr*, std::vector<Atom>& out) {
    Symbol* v = b->varname;
    out.push_back(atom_sym(v ? v : common_symbols_gettable()->s_nothing));
    return ERR_NONE;
}

// No name or the empty symbol clears it; a name a path can't resolve is refused.
Err varname_set(BoxRec* b, Attr*, Atoms args) {
    Symbol* wanted = args.empty() ? nullptr : atom_getsym(&args[0]);
    if (!args.empty() && args[0].a_type != AtomType::Sym) return ERR_GENERIC;
    if (wanted == common_symbols_gettable()->s_nothing) wanted = nullptr;
    if (wanted && !valid_varname(wanted)) return ERR_GENERIC;
    Symbol* now = wanted ? unique_varname(b->patcher, wanted, b) : nullptr;
    if (now == b->varname) return ERR_NONE;
    drop_varname(b);
    b->varname = now;
    remember_varname(b);
    if (b->patcher) object_notify(b->patcher, sym_box_renamed(), b);
    return ERR_NONE;
}

}  // namespace

namespace detail {

Class* box_class() {
    return g_box_class;
}

void register_box_class() {
    Class* c = class_new<BoxRec>("jbox", static_cast<Object* (*)()>(nullptr),
                                 static_cast<void (*)(BoxRec*)>(nullptr));
    class_addattr(
        c, attr_accessor_new<BoxRec>("varname", AttrType::Sym, 1, 0, varname_get, varname_set));
    class_addattr(c, attr_member_new<&BoxRec::rect>("patching_rect"));
    class_register(ns_nobox(), c);
    g_box_class = c;
}

// Boxes made by host::patcher_newbox start with their scripting name set
// this way: the uniqueness rule, no notification (the box is not announced yet).
Symbol* box_initial_varname(Box* b, Symbol* wanted) {
    drop_varname(rec(b));
    rec(b)->varname = wanted ? unique_varname(rec(b)->patcher, wanted, b) : nullptr;
    remember_varname(rec(b));
    return rec(b)->varname;
}

bool varname_acceptable(Symbol* name) {
    return !name || valid_varname(name);
}

Box* find_named(Patcher* p, std::string_view name) {
    return holder_of(p, name);
}

void forget_varname(Box* b) {
    drop_varname(rec(b));
}

}  // namespace detail

Object* jbox_get_object(Box* b) {
    return b ? rec(b)->obj.load() : nullptr;
}
Patcher* jbox_get_patcher(Box* b) {
    return b ? rec(b)->patcher : nullptr;
}
Symbol* jbox_get_varname(Box* b) {
    return b ? rec(b)->varname : nullptr;
}

Symbol* jbox_get_maxclass(Box* b) {
    if (!b) return nullptr;
    Object* x = rec(b)->obj;
    Class* c = x ? x->o_class : class_findbyname(ns_box(), rec(b)->classname);
    if (c && (class_getflags(c) & CLASS_FLAG_BOXCLASS)) return class_nameget(c);
    return common_symbols_gettable()->s_newobj;
}

Box* jbox_get_nextobject(Box* b) {
    return b ? rec(b)->next : nullptr;
}
Box* jbox_get_nextobject_of_class(Box* b) {
    return b ? rec(b)->next_of_class : nullptr;
}

Err jbox_set_varname(Box* b, Symbol* name) {
    if (!b) return ERR_INVALID_PTR;
    if (name && !valid_varname(name)) return ERR_GENERIC;
    // Asking again for the name the box carries (or was handed) changes nothing.
    if ((name ? unique_varname(rec(b)->patcher, name, b) : nullptr) == rec(b)->varname)
        return ERR_NONE;
    return object_attr_setsym(b, common_symbols_gettable()->s_varname, name);
}

// The box is kept in its object's extension record, which locks it, so this
// works from any thread.
Box* object_get_box(Object* x) {
    if (!x || !x->o_state || !g_box_class || x->o_class == g_box_class) return nullptr;
    Object* b = nullptr;
    if (object_obex_lookup(x, sym_B(), &b) != ERR_NONE || !b || b->o_class != g_box_class)
        return nullptr;
    return static_cast<Box*>(b);
}

}  // namespace zolt
