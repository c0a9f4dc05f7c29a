// XML preset files: each input is the whole file that "read" is sent for,
// read into a storage object whose clients sit at several levels, in an
// autovrex group at the top and in one inside a subpatcher, with a missing
// client among them; slots 1 and 2 (2 locked, 1 named) are stored first.
//
// After the read the slot store's invariants must hold, and a read that
// was refused (no XML markers at the start) must have kept the two slots.
// Whatever was read is then written with "writexml" and read back: the
// same slots, with the same locks, must come back, and the invariants hold.
//
// The patch (made as a patch file's load makes it, then "loadbang"):
//   s vrexstorage @activewritemode 1 @autorestore 0 @savemode 0
//   a vrex    n number, f flonum (members of g)
//   g autovrex    gone vrex (deleted after start-up: a missing client)
//   sub patcher: b vrex, m number (member of h), h autovrex,
//                deeper patcher: c vrex
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "clients/items.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "zolt/zolt.h"

using namespace zolt;

namespace {

// What must hold of the slots after every read: each client's entries of a
// slot are in its slot index under that slot (the newest when there are
// two), the index holds nothing else, and a slot's byte in the used-slot map
// is "used" with at most the lock bit. (As the message fuzzer checks it.)
void check_entries(vrex::Item* r) {
    if (r->slots) {
        std::vector<int32_t> numbers;
        for (long i = 0, n = linklist_getsize(r->slots); i < n; ++i) {
            auto* e = static_cast<vrex::Slot*>(linklist_getindex(r->slots, i));
            if (e->number < 0) continue;
            Object* indexed = nullptr;
            if (hashtab_lookup(r->slot_index, gensym(std::to_string(e->number)), &indexed) !=
                    ERR_NONE ||
                static_cast<vrex::Slot*>(indexed)->number != e->number)
                std::abort();
            if (std::find(numbers.begin(), numbers.end(), e->number) == numbers.end())
                numbers.push_back(e->number);
        }
        if (hashtab_getsize(r->slot_index) != static_cast<long>(numbers.size())) std::abort();
    } else if (hashtab_getsize(r->slot_index) != 0) {
        std::abort();
    }
    for (long i = 0, n = r->children ? linklist_getsize(r->children) : 0; i < n; ++i)
        check_entries(static_cast<vrex::Item*>(linklist_getindex(r->children, i)));
}

void check_storage(vrex::Storage* x) {
    for (auto [slot, flags] : x->used_slots)
        if ((flags & ~uint8_t{16}) != 1 || slot < 0) std::abort();
    for (long i = 0, n = x->client_list ? linklist_getsize(x->client_list) : 0; i < n; ++i)
        check_entries(static_cast<vrex::Item*>(linklist_getindex(x->client_list, i)));
    // Outside a parse the reader holds nothing.
    if (x->xml.depth != 0 || x->xml.slot != -1 || !x->xml.levels.empty()) std::abort();
}

// Every entry's slot and value text, and the slots and names: what must
// survive a refused read.
std::string entries_of(vrex::Item* r) {
    std::string out;
    for (long i = 0, n = r->slots ? linklist_getsize(r->slots) : 0; i < n; ++i) {
        auto* e = static_cast<vrex::Slot*>(linklist_getindex(r->slots, i));
        out += std::to_string(e->number) + ":" + atom_gettext(vrex::slot_entry_atoms(e)) + ";";
    }
    for (long i = 0, n = r->children ? linklist_getsize(r->children) : 0; i < n; ++i)
        out += entries_of(static_cast<vrex::Item*>(linklist_getindex(r->children, i)));
    return out;
}
std::string store_of(vrex::Storage* x) {
    std::string out;
    for (auto [slot, flags] : x->used_slots)
        out += std::to_string(slot) + "/" + std::to_string(flags) + " ";
    for (auto [slot, name] : x->slot_names) out += std::to_string(slot) + "=" + name->s_name + " ";
    for (long i = 0, n = x->client_list ? linklist_getsize(x->client_list) : 0; i < n; ++i)
        out += entries_of(static_cast<vrex::Item*>(linklist_getindex(x->client_list, i)));
    return out;
}

// Whether the file operations take the text for XML: their markers among its
// first 127 bytes (a NUL ends them sooner).
bool has_markers(std::string_view text) {
    std::string head(text.substr(0, 127));
    head.resize(std::strlen(head.c_str()));
    return head.find("<?xml") != std::string::npos &&
           head.find("<vrexstorage") != std::string::npos;
}

std::string g_dir;

Atom sym(const char* s) {
    return atom_sym(gensym(s));
}

Box* add(Patcher* p, const char* cls, std::vector<Atom> args, const char* name) {
    return host::patcher_newbox(p, gensym(cls), args, gensym(name));
}

Patcher* first_subpatcher(Box* b) {
    Object* o = b ? jbox_get_object(b) : nullptr;
    long i = 0;
    return o ? object_subpatcher(o, &i) : nullptr;
}

vrex::Storage* build(Patcher* top) {
    EventContext* loading = eventcontext_begin(EVENTCONTEXT_LOADING);
    Box* s = add(top, "vrexstorage",
                 {sym("s"), sym("@activewritemode"), atom_long(1), sym("@autorestore"),
                  atom_long(0), sym("@savemode"), atom_long(0)},
                 "s");
    add(top, "vrex", {sym("a")}, "a");
    add(top, "number", {}, "n");
    add(top, "flonum", {}, "f");
    add(top, "autovrex", {sym("g")}, "g");
    Box* gone = add(top, "vrex", {sym("gone")}, "gone");
    if (Patcher* sub = first_subpatcher(add(top, "patcher", {}, "sub"))) {
        add(sub, "vrex", {sym("b")}, "b");
        add(sub, "number", {}, "m");
        add(sub, "autovrex", {sym("h")}, "h");
        if (Patcher* deeper = first_subpatcher(add(sub, "patcher", {}, "deeper")))
            add(deeper, "vrex", {sym("c")}, "c");
    }
    if (loading) eventcontext_end_checked(loading);
    host::patcher_loadbang(top);
    host::run_pending();
    auto* x = s ? static_cast<vrex::Storage*>(jbox_get_object(s)) : nullptr;
    if (!x) std::abort();
    Atom one = atom_long(1);
    for (const char* name : {"a", "n", "f", "gone"})
        if (Box* b = jpatcher_resolvebox(top, gensym(name)))
            object_setvalueof(jbox_get_object(b), Atoms(&one, 1));
    host::run_pending();
    Atom first[] = {atom_long(1), sym("first")};
    Atom second[] = {atom_long(2), atom_long(1)};
    typedmess(x, gensym("store"), first);
    typedmess(x, gensym("store"), Atoms(second, 1));
    typedmess(x, gensym("lock"), second);
    if (gone) host::box_free(gone);
    host::run_pending();
    return x;
}

void message(vrex::Storage* x, const char* selector, const std::string& file) {
    Atom a = sym(file.c_str());
    typedmess(x, gensym(selector), Atoms(&a, 1));
    host::run_pending();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        host::init();
        host::module_path_add(ZOLT_FUZZ_MODULE_DIR);
        // XML_FUZZ_PRINT=1 keeps the host's printing sinks, to read what an input does.
        if (!std::getenv("XML_FUZZ_PRINT")) {
            host::set_console_sink([](Object*, host::ConsoleLevel, const std::string&) {});
            host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
        }
        char folder[] = "/tmp/zolt_xml_fuzz_XXXXXX";
        if (!mkdtemp(folder)) return false;
        g_dir = folder;
        std::atexit([] { std::filesystem::remove_all(g_dir); });
        return true;
    }();
    if (!ready) std::abort();

    std::string in = g_dir + "/in.xml";
    std::string out = g_dir + "/out.xml";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) std::abort();
    bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) std::abort();

    Patcher* top = host::patcher_new(gensym("fuzz"));
    vrex::Storage* x = build(top);
    std::string before = store_of(x);

    message(x, "read", in);
    check_storage(x);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!has_markers(text) && store_of(x) != before) std::abort();

    std::map<int64_t, uint8_t> read = x->used_slots;
    message(x, "writexml", out);
    message(x, "read", out);
    check_storage(x);
    if (x->used_slots != read) std::abort();

    host::patcher_free(top);
    host::run_pending();
    return 0;
}
