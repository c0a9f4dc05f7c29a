// The colour scheme: named colours, and attributes linked to them.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "internal/object_internal.h"
#include "internal/windows_internal.h"

namespace zolt {

namespace {

// Holds the named colours and remembers which object attributes follow them. Linking sets the
// attribute at once and records the pair, and color_set later pushes a new value to the attributes
// linked to that name. The link table is keyed by plain object pointers, so each linked object
// also stores a keeper whose free routine removes its entry. All of this state is used without
// locks, on the main thread.
struct Scheme {
    std::unordered_map<Symbol*, RGBA> colours;
    Scheme() {
        const std::pair<const char*, RGBA> defaults[] = {
            {"inspector_background", {1.0, 1.0, 1.0, 1.0}},
            {"refbar_stripe2", {0.92, 0.92, 0.92, 1.0}},
            {"inspector_selectedrow", {0.75, 0.85, 0.95, 1.0}},
            {"inspector_header_background", {0.85, 0.85, 0.85, 1.0}},
            {"inspector_headerline", {0.6, 0.6, 0.6, 1.0}},
            {"zoltwindow_posttext", {0.1, 0.1, 0.1, 1.0}},
            {"toolbar_disabled_active", {0.5, 0.5, 0.5, 1.0}},
            {"vrexstorage_active", {0.6, 0.8, 1.0, 1.0}},
        };
        // Keys are symbols compared by pointer, so lookups must use names made by gensym.
        for (const auto& [name, c] : defaults) colours[gensym(name)] = c;
    }
};

// Main thread, as everything here.
Scheme& scheme() {
    static Scheme s;
    return s;
}

struct Link {
    Symbol* attr;
    Symbol* colour;
};
// Per object, its linked attributes. An object's entry goes when it is freed:
// its extension record owns a LinkKeeper, whose free routine drops it.
std::unordered_map<Object*, std::vector<Link>> g_links;

struct LinkKeeper : Object {
    Object* owner = nullptr;
};
Class* g_keeper_class = nullptr;

Symbol* sym_keeper() {
    static Symbol* s = gensym("#colorlinks");
    return s;
}

void keeper_free(LinkKeeper* k) {
    g_links.erase(k->owner);
}

Err set_colour(Object* x, Symbol* attr, const RGBA& c) {
    // Red, green, blue, alpha is the order in which attr_setrgba fills the member.
    Atom a[4] = {atom_float(c.red), atom_float(c.green), atom_float(c.blue), atom_float(c.alpha)};
    return object_attr_setvalueof(x, attr, Atoms(a, 4));
}

Err keep_links_of(Object* x) {
    Object* kept = nullptr;
    // One keeper serves all links of an object, so a second link finds it and adds nothing.
    if (object_obex_lookup(x, sym_keeper(), &kept) == ERR_NONE) return ERR_NONE;
    auto* k = static_cast<LinkKeeper*>(object_alloc(g_keeper_class));
    if (!k) return ERR_OUT_OF_MEM;
    k->owner = x;
    return object_obex_store(x, sym_keeper(), k, true);
}

}  // namespace

// Exact comparison with no tolerance, so colours that differ only by rounding are unequal.
bool operator==(const RGBA& a, const RGBA& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

namespace detail {

void register_colour_links() {
    // Must run before the first link is made, since keep_links_of allocates from this class.
    g_keeper_class =
        class_new<LinkKeeper>("jcolorlinks", static_cast<Object* (*)()>(nullptr), keeper_free);
    class_register(ns_nobox(), g_keeper_class);
}

Err attr_setrgba(Object* x, Attr* a, Atoms args) {
    AttrRec* r = rec(a);
    // The member must be an array of at least four doubles, because it is written through a double
    // pointer below.
    if (!r->member || r->type != AttrType::Float64 || r->count < 4) return ERR_GENERIC;
    auto* v = static_cast<double*>(r->member(x));
    // Missing components keep their old value: 1.5 -0.2 0.5 stores 1.0, 0.0 and 0.5 and leaves
    // alpha alone.
    for (size_t i = 0; i < 4 && i < args.size(); ++i)
        v[i] = std::clamp(atom_getfloat(&args[i]), 0.0, 1.0);
    return ERR_NONE;
}

}  // namespace detail

Err jcolor_getcolor(Symbol* name, RGBA* out) {
    auto it = scheme().colours.find(name);
    if (it == scheme().colours.end() || !out) return ERR_GENERIC;
    *out = it->second;
    return ERR_NONE;
}

Err jcolor_linkcolor(Object* x, Symbol* colour, Symbol* attr) {
    RGBA c;
    if (!x || jcolor_getcolor(colour, &c) != ERR_NONE) return ERR_GENERIC;
    if (Err e = set_colour(x, attr, c)) return e;
    // The keeper comes before the table entry, so a failure here leaves no entry that nobody would
    // remove.
    if (Err e = keep_links_of(x)) return e;
    std::vector<Link>& links = g_links[x];
    auto same = [&](const Link& l) { return l.attr == attr; };
    // An attribute follows one colour at a time; linking it again replaces the earlier link.
    links.erase(std::remove_if(links.begin(), links.end(), same), links.end());
    links.push_back({attr, colour});
    return ERR_NONE;
}

namespace host {

Err color_set(Symbol* name, const RGBA& value) {
    if (!name) return ERR_GENERIC;
    // An unknown name is added to the scheme, so it can be linked from now on.
    scheme().colours[name] = value;
    // Setting an attribute may link or free objects: follow a snapshot.
    std::vector<std::pair<Object*, Symbol*>> due;
    for (const auto& [x, links] : g_links)
        for (const Link& l : links)
            if (l.colour == name) due.emplace_back(x, l.attr);
    // Setting an earlier attribute may have freed this object, so it is used only if it still has
    // an entry.
    for (const auto& [x, attr] : due)
        if (g_links.count(x)) set_colour(x, attr, value);
    return ERR_NONE;
}

}  // namespace host
}  // namespace zolt
