// JSON preset files: any bytes, read with "read FILE" by a storage object
// whose clients sit at every kind of level (the top, a subpatcher, one below
// it, an autovrex group) and which holds slots already (one locked, one
// named). An input is up to four files, separated by lines "%%", read in
// turn. After each read the slot store's invariants hold
// (slot_store_checks.h), and a refused read left every slot as it was. The
// storage object is a host parameter: the text of each file that reads as a
// dictionary is also given to it as the parameter store gives one back
// (setvalueof_ext), after which the invariants hold and a dictionary
// without "vrexstorage" left every slot as it was; the store then takes its
// value. At the end a client that a file may have named without it existing
// joins, and what the object holds is written and read back, which must
// succeed, unless a file gave it bytes that are not UTF-8, which the write
// refuses.
//
// Fuzz it with the keys as a dictionary:
//   build-fuzz/bin/json_preset_fuzz NEW_DIR fuzz/corpus/json_preset_fuzz \
//     -dict=fuzz/json_preset_fuzz.dict
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/slot_store_checks.h"
#include "zolt/zolt.h"

using namespace zolt;

namespace {


std::string g_dir;

bool write_file(const std::string& path, std::string_view data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

Atom sym(const char* s) {
    return atom_sym(gensym(s));
}

void send(Object* x, const char* selector, std::vector<Atom> args = {}) {
    typedmess(x, gensym(selector), args);
    host::run_pending();
}

// The last "read" or "write" reply's success flag; -1 before any.
int64_t g_result = -1;
// The last error posted.
std::string g_error;

using Snapshot = vrex::fuzz::SlotStoreSnapshot;

Snapshot check_storage(vrex::Storage* x) {
    return vrex::fuzz::check_slot_store(x);
}

void read_one(vrex::Storage* x, std::string_view file) {
    const std::string path = g_dir + "/in.json";
    if (!write_file(path, file)) std::abort();
    Snapshot before = check_storage(x);
    g_result = -1;
    send(x, "read", {sym(path.c_str())});
    if (g_result < 0) std::abort();  // every read replies
    Snapshot after = check_storage(x);
    if (g_result == 0 && !(after == before)) std::abort();
}

Patcher* first_subpatcher(Box* b) {
    long i = 0;
    return object_subpatcher(jbox_get_object(b), &i);
}

Box* add(Patcher* p, const char* cls, std::vector<Atom> args, const char* name) {
    return host::patcher_newbox(p, gensym(cls), args, gensym(name));
}

// The storage object s and its clients a, b (top), c (sub), d (sub::deeper),
// n and f (members of the group g), with slots 1 to 3 stored, 2 named and
// locked; s has read a file naming ghost, who is not there.
vrex::Storage* build(Patcher* top) {
    Box* s = add(top, "vrexstorage",
                 {sym("s"), sym("@savemode"), atom_long(0), sym("@parameter_enable"), atom_long(1)},
                 "s");
    add(top, "vrex", {sym("a")}, "a");
    add(top, "vrex", {sym("b")}, "b");
    add(top, "number", {}, "n");
    add(top, "flonum", {}, "f");
    add(top, "autovrex", {sym("g")}, "g");
    Patcher* sub = first_subpatcher(add(top, "patcher", {}, "sub"));
    add(sub, "vrex", {sym("c")}, "c");
    Patcher* deeper = first_subpatcher(add(sub, "patcher", {}, "deeper"));
    add(deeper, "vrex", {sym("d")}, "d");
    host::run_pending();
    auto* x = static_cast<vrex::Storage*>(jbox_get_object(s));
    read_one(x, R"({"vrexstorage": {"slots": {"1": {"number": 1, "data": {"ghost": [[7]]}}}}})");
    object_setvalueof(jbox_get_object(jpatcher_resolvebox(top, gensym("a"))),
                      std::vector<Atom>{atom_long(1)});
    object_setvalueof(jbox_get_object(jpatcher_resolvebox(top, gensym("sub::c"))),
                      std::vector<Atom>{sym("x"), atom_float(0.5)});
    for (int64_t slot : {1, 2, 3}) send(x, "store", {atom_long(slot)});
    send(x, "slotname", {atom_long(2), sym("two")});
    send(x, "lock", {atom_long(2), atom_long(1)});
    return x;
}

// The file's text as the parameter store would give a dictionary back.
void give_as_parameter(vrex::Storage* x, std::string_view file) {
    Dictionary* d = dictionary_new();
    if (!d) std::abort();
    if (object_method_imp(d, gensym("deserializeblob"), static_cast<int64_t>(file.size()),
                          file.data()) == ERR_NONE) {
        Snapshot before = check_storage(x);
        Atom a = atom_obj(d);
        if (object_setvalueof_ext(x, Atoms(&a, 1)) != ERR_NONE) std::abort();
        host::run_pending();
        Snapshot after = check_storage(x);
        if (!dictionary_hasentry(d, gensym("vrexstorage")) && !(after == before)) std::abort();
        std::vector<Atom> value;
        if (object_getvalueof_ext(x, value, host::param_store(x->patcher)) != ERR_NONE ||
            value.size() != 1)
            std::abort();
        if (Object* o = atom_getobj(&value[0])) object_free(o);
    }
    object_free(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        char tmpl[] = "/tmp/zolt_json_preset_fuzz_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (!dir) return false;
        g_dir = dir;
        std::atexit([] { std::filesystem::remove_all(g_dir); });
        host::init();
        host::module_path_add(ZOLT_FUZZ_MODULE_DIR);
        // The start-up load looks in the default folder: only the files here.
        host::path_set_default(g_dir);
        host::set_console_sink([](Object*, host::ConsoleLevel level, const std::string& text) {
            if (level == host::ConsoleLevel::Error) g_error = text;
        });
        host::set_output_sink([](Object*, long, Symbol* s, Atoms args) {
            if ((s == gensym("read") || s == gensym("write")) && args.size() == 2)
                g_result = atom_getlong(&args[1]);
        });
        return true;
    }();
    if (!ready) std::abort();

    Patcher* top = host::patcher_new(gensym("fuzz"));
    vrex::Storage* x = build(top);

    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int files = 0; files < 4 && !text.empty(); ++files) {
        size_t cut = text.find("\n%%\n");
        read_one(x, text.substr(0, cut));
        give_as_parameter(x, text.substr(0, cut));
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 4);
        send(x, "store", {atom_long(3)});
    }

    add(top, "vrex", {sym("ghost")}, "ghost");
    host::run_pending();
    check_storage(x);
    const std::string written = g_dir + "/written.json";
    g_result = -1;
    g_error.clear();
    send(x, "writejson", {sym(written.c_str())});
    bool refused = g_result == 0 && g_error.ends_with(": it is not valid UTF-8");
    if (g_result != 1 && !refused) std::abort();
    if (!refused) {
        send(x, "read", {sym(written.c_str())});
        if (g_result != 1) std::abort();
    }
    check_storage(x);

    host::patcher_free(top);
    host::run_pending();
    return 0;
}
