// XML preset files: each input is the whole file that "read" is sent for,
// read into a storage object whose clients sit at several levels, in an
// autovrex group at the top and in one inside a subpatcher, with a missing
// client among them; slots 1 and 2 (2 locked, 1 named) are stored first.
//
// After the read the slot store's invariants must hold, and a read that
// was refused (no XML markers at the start, or a file that fails to parse)
// must have kept the two slots as they were. Whatever was read is then
// written with "writexml" and read back, both of which must succeed: the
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
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz/slot_store_checks.h"
#include "zolt/zolt.h"

using namespace zolt;

namespace {

// The slot store's invariants, and outside a parse the reader holds nothing.
vrex::fuzz::SlotStoreSnapshot check_storage(vrex::Storage* x) {
    vrex::fuzz::SlotStoreSnapshot s = vrex::fuzz::check_slot_store(x);
    if (x->xml.depth != 0 || x->xml.slot != -1 || !x->xml.levels.empty()) std::abort();
    return s;
}

std::string g_dir;
// The last "read" or "write" reply's success flag; -1 before any.
int64_t g_result = -1;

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
        bool print = std::getenv("XML_FUZZ_PRINT");
        if (!print) host::set_console_sink([](Object*, host::ConsoleLevel, const std::string&) {});
        static host::OutputSink printing;
        printing = host::set_output_sink([print](Object* o, long outlet, Symbol* s, Atoms args) {
            if ((s == gensym("read") || s == gensym("write")) && args.size() == 2)
                g_result = atom_getlong(&args[1]);
            if (print && printing) printing(o, outlet, s, args);
        });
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
    vrex::fuzz::SlotStoreSnapshot before = check_storage(x);

    g_result = -1;
    message(x, "read", in);
    vrex::fuzz::SlotStoreSnapshot after = check_storage(x);
    if (g_result < 0) std::abort();  // every read replies
    if (g_result == 0 && !(after == before)) std::abort();

    std::map<int64_t, uint8_t> read = x->slot_maps.used_slots();
    g_result = -1;
    message(x, "writexml", out);
    if (g_result != 1) std::abort();
    message(x, "read", out);
    if (g_result != 1) std::abort();
    check_storage(x);
    if (x->slot_maps.used_slots() != read) std::abort();

    host::patcher_free(top);
    host::run_pending();
    return 0;
}
