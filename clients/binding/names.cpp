#include "clients/binding/names.h"

#include <cstdio>
#include <cstring>

#include "clients/binding/host_object.h"
#include "clients/binding/vocab.h"

namespace vrex {

using namespace zolt;

namespace {

constexpr const char* kKnownSuffixes[] = {".ztb", ".pat", ".help", ".txt",
                                          ".ztt", ".js",  ".java", ".xml"};

// Gives `b` the scripting name `name` and answers the name the box then
// carries. Only a rename marks `holder` changed; a name the host refuses
// leaves the box unnamed, and the level cannot be placed: "<<top>>".
Symbol* name_box(Box* b, Patcher* holder, Symbol* name) {
    Symbol* before = jbox_get_varname(b);
    if (jbox_set_varname(b, name) != ERR_NONE) return fam.top;
    Symbol* now = jbox_get_varname(b);
    if (now != before && holder) jpatcher_set_dirty(holder, true);
    return has_name(now) ? now : fam.top;
}

// The level name of a patcher that belongs to an associated object (a voice).
Symbol* voice_level_name(Patcher* p, bool create) {
    Object* patcher = p;
    if (!zgetfn(patcher, com->s_getassoc)) return fam.top;
    auto* assoc = object_method_obj(patcher, com->s_getassoc);
    if (!assoc) return fam.top;
    Box* box = object_get_box(assoc);
    Patcher* holder = box ? jbox_get_patcher(box) : nullptr;
    if (!box || !holder) return fam.top;
    int64_t index = 0;
    if (zgetfn(assoc, com->s_getindex)) index = object_method_imp(assoc, com->s_getindex, p);

    Symbol* base = jbox_get_varname(box);
    if (!has_name(base)) {
        base = fam.poly;
        if (zgetfn(assoc, com->s_subpatcher)) {
            long first = 0;
            Patcher* sub = object_subpatcher(assoc, &first);
            Symbol* title = sub ? jpatcher_get_name(sub) : nullptr;
            // A title that is nothing but a suffix (".ztt") leaves no name to give.
            std::string stripped = has_name(title) ? strip_known_suffix(title->s_name) : "";
            if (!stripped.empty()) base = gensym(stripped);
        }
        if (create) base = name_box(box, holder, base);
        if (base == fam.top) return fam.top;
    }
    if (index == 0) return base;
    return gensym(std::string(base->s_name) + "." + std::to_string(index));
}

}  // namespace

bool has_name(Symbol* s) {
    return s && s != fam.empty && s->s_name[0] != '\0';
}

bool is_generated_name(Symbol* s) {
    if (!s) return false;
    char digits[16] = "";
    if (std::sscanf(s->s_name, "u%15[0-9]", digits) != 1) return false;
    return 1 + std::strlen(digits) == 10;
}

std::string strip_known_suffix(std::string_view title) {
    size_t dot = title.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == title.size()) return std::string(title);
    std::string_view suffix = title.substr(dot);
    for (const char* known : kKnownSuffixes) {
        if (suffix == known) return std::string(title.substr(0, dot));
    }
    return std::string(title);
}

Symbol* settled_name(Patcher* p, Box* b, Symbol* wanted) {
    if (!p || !b) return nullptr;
    Symbol* current = jbox_get_varname(b);
    if (!has_name(current)) return nullptr;

    bool names_b = false;
    if (is_generated_name(current)) {
        Box* named = jpatcher_resolvebox(p, current);
        if (named && named != b) return nullptr;
        names_b = named == b;
    }
    if (is_generated_name(wanted) && names_b) return current;
    if (!wanted || wanted == fam.empty || wanted == current) return current;

    const char* w = wanted->s_name;
    const char* c = current->s_name;
    size_t i = 0;
    for (; w[i] && c[i]; ++i) {
        if (w[i] == '[' && c[i] == '[') return current;
        if (w[i] != c[i]) return nullptr;
    }
    // One is a prefix of the other: only a bracketed suffix makes them the same name.
    return (w[i] == '[' || c[i] == '[') ? current : nullptr;
}

Symbol* level_name(Patcher* p, bool create) {
    if (!p) return fam.top;
    Box* box = jpatcher_get_box(p);
    if (!box) return voice_level_name(p, create);
    Symbol* varname = jbox_get_varname(box);
    if (has_name(varname)) return varname;
    Symbol* made = jpatcher_get_name(p);
    if (!has_name(made)) made = com->s_patcher;
    if (!create) return made;
    return name_box(box, jbox_get_patcher(box), made);
}

}  // namespace vrex
