// A module for the loader's tests. ext_main counts its calls and registers
// the class "zolt_testmod" once; the class's private "calls" answers the count,
// so a test can see whether the host called ext_main more than once.
#include "zolt/zolt.h"

using namespace zolt;

namespace {

int g_calls = 0;

struct Probe : Object {};

Symbol* class_name() {
    return gensym("zolt_testmod");
}

Object* probe_new(Symbol*, Atoms) {
    return object_alloc(class_findbyname(ns_box(), class_name()));
}

int64_t probe_calls(Probe*) {
    return g_calls;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void*) {
    ++g_calls;
    if (class_findbyname(ns_box(), class_name())) return;
    Class* c = class_new<Probe>("zolt_testmod", probe_new, static_cast<void (*)(Probe*)>(nullptr));
    class_addmethod(c, "calls", probe_calls, ArgKind::Cant);
    class_register(ns_box(), c);
}
