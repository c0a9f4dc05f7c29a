// The parameter system: parameter state and its attributes, information
// items and their notification, the parameter store (taking, restoring,
// paths), the values a patch file keeps under "parameters", the initial
// value, the value-changed notice, and event contexts that name their source.
#include <algorithm>

#include "patch_test_support.h"

using namespace zolt;
using namespace patchtest;

namespace {

// What the parameter probes did, in order, across all of them.
std::vector<std::string>& param_log() {
    static std::vector<std::string> log;
    return log;
}

void free_objects(std::vector<Atom>& atoms) {
    for (Atom& a : atoms)
        if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
    atoms.clear();
}

std::string text_of(Atoms atoms) {
    if (atoms.size() == 1 && as_dictionary(atom_getobj(&atoms[0]))) {
        String* s = object_method_obj<String>(atoms[0].a_w.w_obj, gensym("serializeblob"));
        std::string text = s ? string_getptr(s) : "?";
        if (s) object_free(s);
        return text;
    }
    return atom_gettext(atoms);
}

// "ptest_param TAG": a parameter object whose value is any atoms (it owns
// copies of their objects). It answers getvalueof_ext and setvalueof_ext,
// logging "get TAG" and "set TAG VALUE", and "loadbang TAG"; it hears its own
// notifications and keeps the information items the parameter support tells
// it of. With the tag "nested" it sets item 14 whenever an attribute of its
// own changes, from inside that notification.
struct ParamProbe : Object {
    std::string tag;
    std::vector<Atom> value;
    Object* requester = nullptr;
    std::vector<std::string> items_heard;
};

Class*& param_class() {
    static Class* c = nullptr;
    return c;
}

Object* param_new(Symbol*, Atoms args) {
    auto* x = static_cast<ParamProbe*>(object_alloc(param_class()));
    if (!x) return nullptr;
    if (!args.empty() && args[0].a_type == AtomType::Sym) x->tag = args[0].a_w.w_sym->s_name;
    object_parameter_init_flags(x, 0, 0);
    object_attach_byptr(x, x);
    attr_args_process(x, args);
    return x;
}

void param_free(ParamProbe* x) {
    object_parameter_free(x);
    free_objects(x->value);
}

Err param_getvalueof_ext(ParamProbe* x, std::vector<Atom>* out, Object* requester) {
    param_log().push_back("get " + x->tag);
    x->requester = requester;
    *out = x->value;
    return ERR_NONE;
}

Err param_setvalueof_ext(ParamProbe* x, Atoms v) {
    param_log().push_back("set " + x->tag + " " + text_of(v));
    free_objects(x->value);
    x->value.assign(v.begin(), v.end());
    for (Atom& a : x->value)
        if (a.a_type == AtomType::Obj) a.a_w.w_obj = object_clone(a.a_w.w_obj);
    return ERR_NONE;
}

void param_loadbang(ParamProbe* x) {
    param_log().push_back("loadbang " + x->tag);
}

Err param_notify(ParamProbe* x, Symbol*, Symbol* msg, Object* sender, void* data) {
    long item = 0;
    std::vector<Atom> value;
    if (object_parameter_notify(x, msg, sender, data, &item, &value))
        x->items_heard.push_back(std::to_string(item) + " " + atom_gettext(value));
    if (x->tag == "nested" && msg == common_symbols_gettable()->s_attr_modified) {
        Atom zero = atom_long(0);
        object_parameter_setinfo(x, 14, Atoms(&zero, 1));
    }
    return ERR_NONE;
}

void setup_param_class() {
    setup_classes();
    static bool done = [] {
        Class* k = class_new<ParamProbe>("ptest_param", param_new, param_free);
        class_addmethod(k, "getvalueof_ext", param_getvalueof_ext, ArgKind::Cant);
        class_addmethod(k, "setvalueof_ext", param_setvalueof_ext, ArgKind::Cant);
        class_addmethod(k, "loadbang", param_loadbang, ArgKind::None);
        class_addmethod(k, "notify", param_notify, ArgKind::Cant);
        class_parameter_init(k);
        class_register(ns_box(), k);
        param_class() = k;
        return true;
    }();
    (void)done;
}

Dictionary* dict_of(const char* key, int64_t v) {
    Dictionary* d = dictionary_new();
    dictionary_appendlong(d, gensym(key), v);
    return d;
}

class ParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setup_param_class();
        param_log().clear();
        top = host::patcher_new(gensym("top"));
    }
    void TearDown() override {
        if (top) host::patcher_free(top);
    }
    // A parameter probe TAG named `name` in `p`, with parameter_enable on
    // unless `enable` is false, and the order given.
    ParamProbe* param(Patcher* p, const char* name, bool enable = true, int64_t order = 0) {
        std::vector<Atom> args{atom_sym(gensym(name)), atom_sym(gensym("@parameter_enable")),
                               atom_long(enable ? 1 : 0), atom_sym(gensym("@parameter_order")),
                               atom_long(order)};
        return static_cast<ParamProbe*>(jbox_get_object(newbox(p, "ptest_param", name, args)));
    }
    Patcher* subpatcher(Patcher* p, const char* name) {
        long i = 0;
        return object_subpatcher(jbox_get_object(newbox(p, "patcher", name)), &i);
    }
    static void set_value(ParamProbe* x, std::vector<Atom> v) {
        param_setvalueof_ext(x, v);
        for (Atom& a : v)
            if (a.a_type == AtomType::Obj) object_free(a.a_w.w_obj);
    }
    static void restore(Object* x, bool on) {
        Atom a = atom_long(on ? 1 : 0);
        ASSERT_EQ(object_parameter_setinfo(x, PARAM_INFO_RESTORED, Atoms(&a, 1)), ERR_NONE);
    }
    Patcher* top = nullptr;
    TempDir dir;
};

// ---- the state --------------------------------------------------------------

TEST_F(ParamsTest, TheStateMakesTheAttributesHold) {
    // A class that is no parameter class gets no state.
    Object* n = jbox_get_object(newbox(top, "number", "n"));
    EXPECT_EQ(object_parameter_init_flags(n, 0, 0), ERR_GENERIC);
    EXPECT_FALSE(object_parameter_is_parameter(n));

    ParamProbe* x = param(top, "x", false, 0);
    EXPECT_FALSE(object_parameter_is_parameter(x));
    EXPECT_EQ(object_attr_setlong(x, gensym("parameter_enable"), 5), ERR_NONE);
    EXPECT_EQ(object_attr_getlong(x, gensym("parameter_enable")), 1);
    EXPECT_TRUE(object_parameter_is_parameter(x));
    object_attr_setlong(x, gensym("parameter_order"), -7);
    EXPECT_EQ(object_parameter_get_order(x), -7);

    // Without the state the attributes read 0 and refuse values.
    object_parameter_free(x);
    EXPECT_FALSE(object_parameter_is_parameter(x));
    EXPECT_EQ(object_attr_getlong(x, gensym("parameter_enable")), 0);
    EXPECT_NE(object_attr_setlong(x, gensym("parameter_enable"), 1), ERR_NONE);
    std::vector<Atom> item;
    EXPECT_EQ(object_parameter_getinfo(x, 12, item), ERR_GENERIC);
}

TEST_F(ParamsTest, ItemsAreKeptAndTheirChangeIsTheSupportsOwnNotification) {
    ParamProbe* x = param(top, "x");
    Listener* l = listener_new();
    object_attach_byptr(l, x);
    std::vector<Atom> item;
    ASSERT_EQ(object_parameter_getinfo(x, 12, item), ERR_NONE);
    EXPECT_TRUE(item.empty());

    std::vector<Atom> two{atom_long(1), atom_sym(gensym("b"))};
    ASSERT_EQ(object_parameter_setinfo(x, 12, two), ERR_NONE);
    object_parameter_getinfo(x, 12, item);
    EXPECT_EQ(atom_gettext(item), "1 b");
    EXPECT_EQ(x->items_heard, (std::vector<std::string>{"12 1 b"}));
    ASSERT_EQ(l->heard.size(), 1u);
    // Another object's notification is not the support's, nor is it for another object.
    long which = 0;
    EXPECT_FALSE(object_parameter_notify(l, l->heard[0].msg, x, l->heard[0].data, &which, &item));
    EXPECT_FALSE(object_parameter_notify(x, gensym("modified"), x, nullptr, &which, &item));

    // Items hold no objects.
    Dictionary* d = dictionary_new();
    Atom obj = atom_obj(d);
    EXPECT_EQ(object_parameter_setinfo(x, 3, Atoms(&obj, 1)), ERR_GENERIC);
    object_free(d);
    object_free(l);
}

// An item set while one of the object's notifications is being delivered is
// told afterwards, when the call that set it has returned: it must still say
// which item, with its atoms.
TEST_F(ParamsTest, AnItemSetInsideANotificationIsToldRight) {
    ParamProbe* x = param(top, "nested");
    x->items_heard.clear();
    object_attr_setlong(x, gensym("parameter_order"), 2);
    EXPECT_EQ(x->items_heard, (std::vector<std::string>{"14 0"}));
}

// ---- the store ----------------------------------------------------------------

TEST_F(ParamsTest, TheStoreTakesEveryParameterAndRestoresByOrder) {
    ParamProbe* a = param(top, "a", true, 5);
    param(top, "off", false);
    Patcher* sub = subpatcher(top, "sub");
    ParamProbe* b = param(sub, "b", true, -1);
    std::string voice = dir.write("voice.ztt", R"({"patcher": {"boxes": [
        {"class": "ptest_param", "varname": "v", "args": ["v", "@parameter_enable", 1]}]}})");
    newbox(top, "poly~", "poly", {atom_sym(gensym(voice.c_str())), atom_long(2)});
    // A parameter whose box has no scripting name has no path.
    newbox(top, "ptest_param", nullptr,
           {atom_sym(gensym("anon")), atom_sym(gensym("@parameter_enable")), atom_long(1)});
    ParamProbe* v2 = static_cast<ParamProbe*>(jpatcher_resolveobj(top, gensym("poly.2::v")));
    ASSERT_NE(v2, nullptr);

    Dictionary* d = dict_of("k", 1);
    set_value(a, {atom_obj(d)});
    set_value(b, {atom_long(7), atom_sym(gensym("x"))});
    set_value(v2, {atom_float(0.5)});
    param_log().clear();
    Capture cap;
    EXPECT_EQ(host::param_store_take(top), 4);
    EXPECT_EQ(param_log(), (std::vector<std::string>{"get a", "get b", "get v", "get v"}));
    EXPECT_EQ(a->requester, host::param_store(sub));
    EXPECT_TRUE(object_classname_compare(a->requester, gensym("param_object")));
    EXPECT_EQ(cap.console.size(), 1u);
    EXPECT_EQ(
        host::param_store_list(top),
        (std::vector<std::pair<std::string, std::string>>{
            {"a", R"({"k":1})"}, {"sub::b", "7 x"}, {"poly.1::v", ""}, {"poly.2::v", "0.5"}}));

    // The store keeps copies: what the objects hold may change meanwhile.
    set_value(a, {atom_long(0)});
    set_value(b, {atom_long(0)});
    param_log().clear();
    EXPECT_EQ(host::param_store_restore(top), 4);
    EXPECT_EQ(param_log(),
              (std::vector<std::string>{"set b 7 x", "set v ", "set v 0.5", "set a {\"k\":1}"}));
}

// ---- saved with the patch ---------------------------------------------------------

TEST_F(ParamsTest, ThePatchKeepsTheValuesOfTheParametersTheStoreRestores) {
    ParamProbe* a = param(top, "a", true, 2);
    ParamProbe* b = param(subpatcher(top, "sub"), "b", true, 1);
    ParamProbe* c = param(top, "c");
    set_value(a, {atom_obj(dict_of("k", 1))});
    set_value(b, {atom_long(3), atom_float(2.5), atom_sym(gensym("two words"))});
    set_value(c, {atom_long(9)});
    restore(a, true);
    restore(b, true);
    std::string file = dir.path + "/p.ztt";
    ASSERT_EQ(host::patcher_save(top, file), ERR_NONE);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(R"("parameters": {)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("sub::b": [3,2.5,"two words"])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("a": {"k":1})"), std::string::npos) << text;
    EXPECT_EQ(text.find(R"("c":)"), std::string::npos) << text;

    // Given back at load, lower orders first, before "loadbang", and marked restored.
    param_log().clear();
    std::string error;
    Patcher* again = host::patcher_load(file, error);
    ASSERT_NE(again, nullptr) << error;
    host::patcher_loadbang(again);
    EXPECT_EQ(param_log(), (std::vector<std::string>{"set b 3 2.5 \"two words\"", "set a {\"k\":1}",
                                                     "loadbang a", "loadbang b", "loadbang c"}));
    std::vector<Atom> item;
    object_parameter_getinfo(jpatcher_resolveobj(again, gensym("sub::b")), 12, item);
    EXPECT_EQ(atom_gettext(item), "1");
    object_parameter_getinfo(jpatcher_resolveobj(again, gensym("c")), 12, item);
    EXPECT_TRUE(item.empty());
    host::patcher_free(again);
}

TEST_F(ParamsTest, ParameterValuesInAPatchFile) {
    struct Case {
        const char* what;
        const char* parameters;  // the top patcher's "parameters"
        const char* error;       // a part of the load's error; "" loads
        const char* console;     // the console line; "" none
    } cases[] = {
        {"an object", R"("parameters": 3)", "\"parameters\" must be an object", ""},
        {"a scalar value", R"("parameters": {"a": 1})", "must be an array or an object", ""},
        {"a key twice", R"("parameters": {"a": [1], "a": [2]})", "appears twice", ""},
        {"no such box", R"("parameters": {"gone": [1], "a": [4]})", "",
         "parameters: no parameter object at \"gone\""},
        {"no parameter", R"("parameters": {"n": [1]})", "",
         "parameters: no parameter object at \"n\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = dir.write("c.ztt", std::string(R"({"patcher": {"boxes": [
            {"class": "ptest_param", "varname": "a", "args": ["a", "@parameter_enable", 1]},
            {"class": "number", "varname": "n"}], )") +
                                                  c.parameters + "}}");
        Capture cap;
        std::string error;
        Patcher* p = host::patcher_load(file, error);
        if (*c.error) {
            EXPECT_EQ(p, nullptr);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            ASSERT_NE(p, nullptr) << error;
            EXPECT_EQ(cap.console, std::vector<std::string>{c.console});
            host::patcher_free(p);
        }
    }
    // Only a file's top patcher holds them.
    std::string file = dir.write("inline.ztt", R"({"patcher": {"boxes": [
        {"class": "patcher", "patcher": {"boxes": [], "parameters": {}}}]}})");
    std::string error;
    EXPECT_EQ(host::patcher_load(file, error), nullptr);
    EXPECT_NE(error.find("only a patch file's top patcher"), std::string::npos) << error;
}

// ---- the initial value, the value-changed notice, the device --------------------------

TEST_F(ParamsTest, ChangedValuesMarkThePatchOnlyWhileTheStoreRestoresThem) {
    ParamProbe* b = param(subpatcher(top, "sub"), "b");
    ASSERT_EQ(object_parameter_value_changed_nonotify(b, 1), ERR_NONE);
    EXPECT_FALSE(jpatcher_get_dirty(top));
    restore(b, true);
    object_parameter_value_changed_nonotify(b, 0);
    EXPECT_FALSE(jpatcher_get_dirty(top));
    // From the scheduler thread it is done on the main thread.
    host::run_on_scheduler([&] { object_parameter_value_changed_nonotify(b, 1); });
    host::run_pending();
    EXPECT_TRUE(jpatcher_get_dirty(top));
}

TEST_F(ParamsTest, TheInitialValueIsACopyOfTheValueTheStoreWouldTake) {
    ParamProbe* a = param(top, "a");
    set_value(a, {atom_obj(dict_of("k", 1))});
    ASSERT_EQ(object_parameter_current_to_initial(a), ERR_NONE);
    EXPECT_EQ(a->requester, host::param_store(top));
    set_value(a, {atom_obj(dict_of("k", 2))});
    std::vector<Atom> initial;
    ASSERT_EQ(object_parameter_getinitial(a, initial), ERR_NONE);
    EXPECT_EQ(text_of(initial), R"({"k":1})");
    free_objects(initial);
    object_parameter_getinitial(a, initial);
    EXPECT_EQ(text_of(initial), R"({"k":1})");
    free_objects(initial);
}

TEST_F(ParamsTest, TheDeviceEnvironmentIsThePatchs) {
    ParamProbe* b = param(subpatcher(top, "sub"), "b");
    EXPECT_FALSE(object_parameter_is_in_zolttilde(b));
    host::param_set_device(top, true);
    EXPECT_TRUE(object_parameter_is_in_zolttilde(b));
    Patcher* other = host::patcher_new(gensym("other"));
    EXPECT_FALSE(object_parameter_is_in_zolttilde(param(other, "c")));
    host::patcher_free(other);
}

// ---- event contexts ------------------------------------------------------------

TEST_F(ParamsTest, AnEventContextNamesItsSource) {
    Object* source = jbox_get_object(newbox(top, "number", "n"));
    EventContext* outer = eventcontext_begin(EVENTCONTEXT_STORAGE, source);
    EventContext* inner = eventcontext_begin(EVENTCONTEXT_LOADING);
    EXPECT_EQ(eventcontext_getobject(eventcontext_get()), nullptr);
    EXPECT_EQ(eventcontext_getobject(eventcontext_getnext(eventcontext_get())), source);
    eventcontext_end_checked(inner);
    eventcontext_end_checked(outer);
}

}  // namespace
