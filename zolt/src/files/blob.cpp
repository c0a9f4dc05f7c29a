// Blobs: dictionaries, atom arrays and string objects as text and back (the
// forms zolt/files.h gives).
#include <cstring>
#include <string_view>

#include "internal/files_internal.h"

namespace zolt::detail {

namespace {

// The blob's text: its `length` bytes, or fewer when a NUL ends them.
bool blob_text(int64_t length, const char* bytes, std::string_view& text) {
    if (length < 0 || (!bytes && length > 0)) return false;
    size_t n = bytes ? strnlen(bytes, static_cast<size_t>(length)) : 0;
    text = std::string_view(bytes, n);
    return true;
}

String* text_blob(const std::string& text) {
    return string_new(text.c_str());
}

}  // namespace

String* dictionary_blob(Dictionary* d) {
    std::string json;
    return dictionary_to_json(d, false, json) ? text_blob(json) : nullptr;
}

Err dictionary_unblob(Dictionary* d, int64_t length, const char* bytes) {
    std::string_view text;
    if (!d || !blob_text(length, bytes, text)) return ERR_INVALID_PTR;
    Dictionary* read = dictionary_from_json(text);
    if (!read) return ERR_GENERIC;
    // The entries move over, their objects with them.
    dictionary_clear(d);
    std::vector<Symbol*> keys;
    dictionary_getkeys(read, keys);
    for (Symbol* k : keys) {
        std::vector<Atom> atoms;
        dictionary_copyatoms(read, k, atoms);
        dictionary_chuckentry(read, k);
        dictionary_appendatoms(d, k, atoms);
    }
    object_free(read);
    return ERR_NONE;
}

String* atomarray_blob(AtomArray* a) {
    std::string json;
    return a && atoms_to_json(atomarray_getatoms(a), json) ? text_blob(json) : nullptr;
}

Err atomarray_unblob(AtomArray* a, int64_t length, const char* bytes) {
    std::string_view text;
    if (!a || !blob_text(length, bytes, text)) return ERR_INVALID_PTR;
    std::vector<Atom> atoms;
    if (!atoms_from_json(text, atoms)) return ERR_GENERIC;
    atomarray_setatoms(a, atoms);
    // Set after the old atoms went, which the array may not have owned.
    for (const Atom& at : atoms) {
        if (at.a_type == AtomType::Obj) {
            atomarray_flags(a, atomarray_getflags(a) | ATOMARRAY_FLAG_FREECHILDREN);
            break;
        }
    }
    return ERR_NONE;
}

String* string_blob(String* s) {
    return s ? string_new(string_getptr(s)) : nullptr;
}

Err string_unblob(String* s, int64_t length, const char* bytes) {
    std::string_view text;
    if (!s || !blob_text(length, bytes, text)) return ERR_INVALID_PTR;
    string_set(s, std::string(text).c_str());
    return ERR_NONE;
}

}  // namespace zolt::detail
