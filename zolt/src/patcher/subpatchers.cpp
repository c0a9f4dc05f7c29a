// Objects holding patchers: "patcher" (an inline patcher), "bpatcher" (a
// patch file shown in a box) and "poly~" (voices of a patch file, 1 to 1024
// of them: kPolyMaxVoices).
#include <sys/stat.h>

#include <string>
#include <vector>

#include "patch_internal.h"
#include "poly_voices.h"
#include "zolt/symbols.h"

namespace zolt {

namespace {

// A "patcher" or "bpatcher" object: one subpatcher, inline or loaded from a file.
struct SubBox : Object {
    Patcher* sub = nullptr;
};

// Owns its voices, in creation order. The position in the vector is the index poly_subpatcher
// takes, while poly_getindex reports that position plus one.
struct PolyBox : Object {
    std::vector<Patcher*> voices;
};

// Set by register_subpatcher_classes and read by the creation routines, which allocate from them.
Class* g_inline_class = nullptr;
Class* g_file_class = nullptr;
Class* g_poly_class = nullptr;

// The part after the last slash: "drums/kick.zp" gives "kick.zp", and a path without a slash comes
// back whole. It serves as the patcher's title.
std::string file_name_of(const std::string& path) {
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The file a box names, beside the patch file holding the box. Reports why
// when there is none (or it is being loaded already) and answers "".
std::string find_patch_file(Symbol* name, const char* classname) {
    std::string text = name->s_name;
    if (text.empty()) {
        detail::report_creation_failure(std::string(classname) + " needs a file name", false);
        return {};
    }
    // A leading slash means an absolute path, used as written. Anything else is appended straight
    // to the folder with no separator added, so patcher_folder has to supply the slash between
    // them.
    std::string path =
        text[0] == '/' ? text : detail::patcher_folder(detail::creating_patcher()) + text;
    struct stat st;
    // Only a regular file passes, so a folder of that name is reported as not found. stat follows
    // symbolic links, so a link to a regular file is accepted.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        detail::report_creation_failure("can't find \"" + text + "\"", false);
        return {};
    }
    // Without this check a patch that names itself would load itself again at every level and
    // never finish.
    if (detail::patch_loading(path)) {
        detail::report_creation_failure("\"" + text + "\" contains itself", false);
        return {};
    }
    return path;
}

// Loads `path` into `p`; reports the file's own error and answers false on failure.
bool load_voice(Patcher* p, const std::string& path) {
    std::string error;
    // On failure the patcher is not freed here; it stays with the caller's object, which frees it.
    if (detail::patch_load_into(p, path, false, error) == ERR_NONE) return true;
    detail::report_creation_failure(error, true);
    return false;
}

// ---- patcher -----------------------------------------------------------------

Object* inline_new(Symbol*, Atoms args) {
    auto* x = static_cast<SubBox*>(object_alloc(g_inline_class));
    if (!x) return nullptr;
    x->sub =
        detail::patcher_make(nullptr, detail::creating_patcher(), detail::creating_box(), nullptr);
    if (!x->sub) {
        object_free(x);
        return nullptr;
    }
    attr_args_process(x, args);
    return x;
}

void sub_free(SubBox* x) {
    host::patcher_free(x->sub);
}

// There is one subpatcher, at index 0; null for any other index ends a walk by object_subpatcher.
Patcher* sub_subpatcher(SubBox* x, int64_t index) {
    return index == 0 ? x->sub : nullptr;
}

// ---- bpatcher ------------------------------------------------------------------

Object* file_new(Symbol*, Atoms args) {
    Symbol* name = nullptr;
    if (atom_arg_getsym(&name, 0, args) != ERR_NONE) {
        detail::report_creation_failure("bpatcher needs a file name", false);
        return nullptr;
    }
    std::string path = find_patch_file(name, "bpatcher");
    if (path.empty()) return nullptr;
    auto* x = static_cast<SubBox*>(object_alloc(g_file_class));
    if (!x) return nullptr;
    x->sub = detail::patcher_make(gensym(file_name_of(name->s_name)), detail::creating_patcher(),
                                  detail::creating_box(), nullptr);
    // The patcher is already stored in x->sub, so when loading fails object_free releases it
    // through sub_free.
    if (!x->sub || !load_voice(x->sub, path)) {
        object_free(x);
        return nullptr;
    }
    attr_args_process(x, args.subspan(1));
    return x;
}

// ---- poly~ ---------------------------------------------------------------------

Object* poly_new(Symbol*, Atoms args) {
    Symbol* name = nullptr;
    if (atom_arg_getsym(&name, 0, args) != ERR_NONE) {
        detail::report_creation_failure("poly~ needs a file name", false);
        return nullptr;
    }
    int64_t voices = 1;
    size_t plain = 1;
    // A second argument that isn't a symbol is the voice count; a symbol there is left for
    // attr_args_process and the count stays 1. "poly~ kick 8" gives voices 8 and plain 2, "poly~
    // kick" gives 1 and 1.
    if (args.size() > 1 && args[1].a_type != AtomType::Sym) {
        voices = atom_getlong(&args[1]);
        plain = 2;
    }
    // Checked before the file is looked up or anything is allocated, so 0 or 1025 fails with
    // nothing to undo.
    if (!detail::poly_voices_valid(voices)) {
        detail::report_creation_failure(
            "poly~ takes " + detail::poly_voices_range() + " voices, not " + std::to_string(voices),
            false);
        return nullptr;
    }
    std::string path = find_patch_file(name, "poly~");
    if (path.empty()) return nullptr;
    auto* x = static_cast<PolyBox*>(object_alloc(g_poly_class));
    if (!x) return nullptr;
    Symbol* title = gensym(file_name_of(name->s_name));
    for (int64_t i = 0; i < voices; ++i) {
        Patcher* v = detail::patcher_make(title, detail::creating_patcher(), nullptr, x);
        // Stored before loading, so that a voice whose load fails is freed with the earlier ones:
        // if the third fails, poly_free releases all three.
        if (v) x->voices.push_back(v);
        if (!v || !load_voice(v, path)) {
            object_free(x);
            return nullptr;
        }
    }
    attr_args_process(x, args.subspan(plain));
    return x;
}

void poly_free(PolyBox* x) {
    for (Patcher* v : x->voices) host::patcher_free(v);
}

Patcher* poly_subpatcher(PolyBox* x, int64_t index) {
    return index >= 0 && index < static_cast<int64_t>(x->voices.size()) ? x->voices[index]
                                                                        : nullptr;
}

// Counts from 1, so that 0 can mean the patcher is not one of these voices.
int64_t poly_getindex(PolyBox* x, Patcher* voice) {
    for (size_t i = 0; i < x->voices.size(); ++i)
        if (x->voices[i] == voice) return static_cast<int64_t>(i) + 1;
    return 0;
}

}  // namespace

namespace detail {

void register_subpatcher_classes() {
    g_inline_class = class_new<SubBox>("patcher", inline_new, sub_free);
    class_addmethod(g_inline_class, "subpatcher", sub_subpatcher, ArgKind::Cant);
    class_register(ns_box(), g_inline_class);

    g_file_class = class_new<SubBox>("bpatcher", file_new, sub_free);
    class_addmethod(g_file_class, "subpatcher", sub_subpatcher, ArgKind::Cant);
    class_setflags(g_file_class, CLASS_FLAG_BOXCLASS);
    class_register(ns_box(), g_file_class);

    g_poly_class = class_new<PolyBox>("poly~", poly_new, poly_free);
    class_addmethod(g_poly_class, "subpatcher", poly_subpatcher, ArgKind::Cant);
    class_addmethod(g_poly_class, "getindex", poly_getindex, ArgKind::Cant);
    class_register(ns_box(), g_poly_class);
}

}  // namespace detail

// Steps through an object's subpatchers: start *index at 0 and call until null. A poly~ of 3
// voices answers its voices while *index goes 1, 2, 3, then null with *index still 3.
Patcher* object_subpatcher(Object* x, long* index) {
    CommonSymbols* c = common_symbols_gettable();
    if (!x || !index || !zgetfn(x, c->s_subpatcher)) return nullptr;
    Patcher* p = nullptr;
    // The handlers take an int64_t index, and long is narrower on some platforms, hence the cast.
    if (object_method_checked(x, c->s_subpatcher, &p, static_cast<int64_t>(*index)) != ERR_NONE)
        return nullptr;
    if (p) ++*index;
    return p;
}

}  // namespace zolt
