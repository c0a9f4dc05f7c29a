/*
 * Runs tests against an in-process host, giving each test its own top patcher and recording what
 * objects print and output. Two sinks append to lists guarded by one mutex, and the query methods
 * filter those lists and return copies. Probes attach to other objects and log the notifications
 * they hear. A derived fixture adds an empty temporary folder per test and makes it the host's
 * default path. Teardown must restore the sinks and path, because they are host settings that
 * outlast a test.
 */
#include "tests/storage/fixture.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vrex::test {

namespace {

Class* g_probe_class = nullptr;

Object* probe_create() {
    return object_alloc(g_probe_class);
}

Err probe_notify(Probe* p, Symbol*, Symbol* msg, Object*, void* data) {
    std::string line = msg->s_name;
    // The message decides what data points to: an Attr here, a Symbol for the two autovrex
    // messages. For other messages data is left unread and only the name is logged.
    if (msg == common_symbols_gettable()->s_attr_modified && data)
        line += std::string(" ") + attr_name(static_cast<Attr*>(data))->s_name;
    else if (data &&
             (msg == gensym("autovrex_notify_new") || msg == gensym("autovrex_notify_free")))
        line += std::string(" ") + static_cast<Symbol*>(data)->s_name;
    p->heard.push_back(line);
    return ERR_NONE;
}

}  // namespace

Probe* probe_new() {
    return static_cast<Probe*>(probe_create());
}
void probe_free(Probe* p) {
    object_free(p);
}

void HostFixture::SetUpTestSuite() {
    host::init();
    host::module_path_add(ZOLT_TEST_MODULE_DIR);
    // Runs once per suite, so later suites in the same process find the class already registered.
    if (g_probe_class) return;
    g_probe_class = class_new<Probe>("storage_test_probe", probe_create, nullptr);
    class_addmethod(g_probe_class, "notify", probe_notify, ArgKind::Cant);
    class_register(ns_nobox(), g_probe_class);
}

void HostFixture::SetUp() {
    old_console_ = host::set_console_sink(
        [this](Object* x, host::ConsoleLevel level, const std::string& text) {
            std::lock_guard<std::mutex> lk(m_);
            console_.push_back({x, level, text});
        });
    old_output_ = host::set_output_sink([this](Object* x, long, Symbol* s, Atoms args) {
        std::string text = s->s_name;
        if (!args.empty()) text += " " + atom_gettext(args);
        // The name is resolved now because the object may be freed before all_replies() runs. It
        // is also done before locking, since m_ is not recursive and a console line printed during
        // the call would lock it again.
        std::string name = host::object_display_name(x);
        std::lock_guard<std::mutex> lk(m_);
        replies_.push_back({x, text, name});
    });
    top = host::patcher_new(gensym("top"));
}

void HostFixture::TearDown() {
    // Probes outlive the patcher and the pending work so they can still hear notifications from
    // both. The sinks capture this, so they must be replaced before the fixture is destroyed.
    host::patcher_free(top);
    host::run_pending();
    for (Probe* p : probes_) probe_free(p);
    host::set_console_sink(old_console_);
    host::set_output_sink(old_output_);
}

Box* HostFixture::make(Patcher* p, const char* cls, std::vector<Atom> args, const char* varname,
                       bool loading) {
    EventContext* c = loading ? eventcontext_begin(EVENTCONTEXT_LOADING) : nullptr;
    Box* b = host::patcher_newbox(p, gensym(cls), args, varname ? gensym(varname) : nullptr);
    if (c) eventcontext_end_checked(c);
    // This failure does not stop the test, so the caller still receives the null box.
    EXPECT_NE(b, nullptr) << "can't make " << cls;
    return b;
}

Patcher* HostFixture::subpatcher(Patcher* p, const char* title, Box** box) {
    Box* b = make(p, "patcher");
    long i = 0;
    Patcher* sub = object_subpatcher(obj(b), &i);
    object_attr_setsym(sub, common_symbols_gettable()->s_title, gensym(title));
    if (box) *box = b;
    return sub;
}

Patcher* HostFixture::named_subpatcher(Patcher* p, const char* name) {
    Box* b = nullptr;
    Patcher* sub = subpatcher(p, name, &b);
    jbox_set_varname(b, gensym(name));
    return sub;
}

// With n = 3 this makes v0, v1 and v2, each name serving as both argument and varname.
std::vector<Object*> HostFixture::vrexes(Patcher* p, int n) {
    std::vector<Object*> out;
    for (int i = 0; i < n; ++i) {
        std::string name = "v" + std::to_string(i);
        out.push_back(obj(make(p, "vrex", {S(name.c_str())}, name.c_str())));
    }
    return out;
}

void HostFixture::send(Object* x, const char* selector, std::vector<Atom> args) {
    typedmess(x, gensym(selector), args);
}

std::string HostFixture::ask(Object* x, const char* attr) {
    // Counting first separates the new reply from older ones: with two already recorded, exactly
    // three must exist after the send. The reply therefore has to arrive before send() returns.
    size_t before = replies_of(x).size();
    send(x, (std::string("get") + attr).c_str());
    std::vector<std::string> r = replies_of(x);
    if (r.size() != before + 1) {
        ADD_FAILURE() << "get" << attr << " gave " << r.size() - before << " replies, not one";
        return "(no reply)";
    }
    return r.back();
}

std::vector<std::string> HostFixture::replies_of(Object* x) {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<std::string> out;
    for (const Reply& r : replies_)
        if (r.x == x) out.push_back(r.text);
    return out;
}

std::vector<std::string> HostFixture::all_replies() {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<std::string> out;
    for (const Reply& r : replies_) out.push_back(r.name + ": " + r.text);
    return out;
}

std::vector<std::string> HostFixture::console_of(Object* x, host::ConsoleLevel level) {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<std::string> out;
    for (const Line& l : console_)
        if (l.x == x && l.level == level) out.push_back(l.text);
    return out;
}

// The fixture owns the probe and frees it in TearDown, so tests must not free it.
Probe* HostFixture::listen(Object* x) {
    Probe* p = probe_new();
    probes_.push_back(p);
    object_attach_byptr(p, x);
    return p;
}

void HostFixture::clear_captured() {
    std::lock_guard<std::mutex> lk(m_);
    replies_.clear();
    console_.clear();
}

void FolderFixture::SetUp() {
    HostFixture::SetUp();
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string id = std::string(t->test_suite_name()) + "_" + t->name();
    // A slash would nest directories; "All/Load" with test "ok/0" becomes "All_Load_ok_0".
    std::replace(id.begin(), id.end(), '/', '_');  // parameterised names
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vrex_" + std::to_string(::getpid()) + "_" + id);
    // Process ids get reused, so a folder left by an earlier run may have the same name.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    dir = folder.string();
    old_default_ = path_folder(path_getdefault());
    host::path_set_default(dir);
}

void FolderFixture::TearDown() {
    // The base teardown goes first, so pending work still runs with the folder in place.
    HostFixture::TearDown();
    host::path_set_default(old_default_);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A file that can't be opened gives an empty string, the same as an empty file; exists() tells
// them apart.
std::string FolderFixture::contents(const std::string& name) const {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool FolderFixture::exists(const std::string& name) const {
    return std::filesystem::exists(dir + "/" + name);
}

void FolderFixture::write_file(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are flushed before
    // returning. An existing file is overwritten.
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

}  // namespace vrex::test
