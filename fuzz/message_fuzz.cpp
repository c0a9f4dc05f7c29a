// Message sequences: each line of the input is parsed as atoms and sent, as a
// patch would send it, to one object of a small patch holding a storage
// object and its family objects; the queues are pumped after every line.
#include <string>
#include <string_view>
#include <vector>

#include "zolt/zolt.h"

using namespace zolt;

namespace {

Box* add(Patcher* p, const char* cls, std::vector<Atom> args, const char* name) {
    return host::patcher_newbox(p, gensym(cls), args, gensym(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        host::init();
        host::module_path_add(ZOLT_FUZZ_MODULE_DIR);
        host::set_console_sink([](Object*, host::ConsoleLevel, const std::string&) {});
        host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
        return true;
    }();
    (void)ready;

    Patcher* top = host::patcher_new(gensym("fuzz"));
    std::vector<Object*> targets;
    for (Box* b : {add(top, "vrexstorage", {atom_sym(gensym("s"))}, "s"),
                   add(top, "vrex", {atom_sym(gensym("a"))}, "a"),
                   add(top, "vrex", {atom_sym(gensym("b"))}, "b"),
                   add(top, "number", {}, "n"), add(top, "message", {}, "m")})
        if (b) targets.push_back(jbox_get_object(b));
    host::run_pending();

    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < text.size() && !targets.empty()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // The line's first byte picks the receiver; the rest is the message.
        Object* x = targets[static_cast<unsigned char>(line[0]) % targets.size()];
        std::vector<Atom> atoms;
        if (atom_setparse(line.substr(1), atoms) != ERR_NONE || atoms.empty()) continue;
        Symbol* selector = common_symbols_gettable()->s_list;
        Atoms args(atoms);
        if (atoms[0].a_type == AtomType::Sym) {
            selector = atoms[0].a_w.w_sym;
            args = args.subspan(1);
        }
        typedmess(x, selector, args);
        host::run_pending();
    }
    host::patcher_free(top);
    host::run_pending();
    return 0;
}
