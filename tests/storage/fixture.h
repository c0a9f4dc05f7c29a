// A fresh patch in the real host with the real modules, capturing outlet
// messages, console lines and notifications.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "clients/items.h"
#include "storage/storage.h"
#include "zolt/zolt.h"

namespace vrex::test {

using namespace zolt;

inline Atom S(const char* text) {
    return atom_sym(gensym(text));
}
inline Atom L(int64_t v) {
    return atom_long(v);
}
inline Atom F(double v) {
    return atom_float(v);
}
inline std::string text_of(Symbol* s) {
    return s ? s->s_name : "(none)";
}

inline Storage* storage(Object* x) {
    return static_cast<Storage*>(x);
}
inline Storage* storage(Box* b) {
    return static_cast<Storage*>(jbox_get_object(b));
}
// The record the storage object's name table holds under `name`, or null.
inline Item* record(Box* s, const char* name) {
    Object* r = nullptr;
    hashtab_lookup(storage(s)->name_table, gensym(name), &r);
    return static_cast<Item*>(r);
}

// Listens to one object and keeps what it hears as "MSG" or "MSG DETAIL"
// (the attribute's name, or the symbol a notification carries).
struct Probe : Object {
    std::vector<std::string> heard;
};
Probe* probe_new();
void probe_free(Probe* p);

class HostFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A box made at run time, or, with `loading`, as a patch file's load makes it.
    Box* make(Patcher* p, const char* cls, std::vector<Atom> args = {},
              const char* varname = nullptr, bool loading = false);
    static Object* obj(Box* b) { return jbox_get_object(b); }
    // An inline subpatcher box titled `title` in `p`, and its patcher.
    Patcher* subpatcher(Patcher* p, const char* title, Box** box = nullptr);
    // A subpatcher whose box has `name` as its title and its scripting name.
    Patcher* named_subpatcher(Patcher* p, const char* name);
    // `n` vrex objects v0, v1, ... in `p`, each named like its box.
    std::vector<Object*> vrexes(Patcher* p, int n);

    void send(Object* x, const char* selector, std::vector<Atom> args = {});
    // Sends "getATTR" and answers its reply, "ATTR VALUE ..."; a get that
    // gives no reply, or more than one, fails the test and answers "(no reply)".
    std::string ask(Object* x, const char* attr);
    std::vector<std::string> replies_of(Object* x);
    // Every outlet message in order, as "NAME: SELECTOR ATOMS" (NAME the box path).
    std::vector<std::string> all_replies();
    std::vector<std::string> console_of(Object* x, host::ConsoleLevel level);
    Probe* listen(Object* x);
    void clear_captured();

    Patcher* top = nullptr;

private:
    struct Line {
        Object* x;
        host::ConsoleLevel level;
        std::string text;
    };
    struct Reply {
        Object* x;
        std::string text;
        std::string name;  // the box path when the message went out
    };
    std::mutex m_;
    std::vector<Reply> replies_;
    std::vector<Line> console_;
    std::vector<Probe*> probes_;
    host::ConsoleSink old_console_;
    host::OutputSink old_output_;
};

// A host fixture whose test has a fresh folder of its own, which is also the
// default folder: files named without a folder are written and found there.
class FolderFixture : public HostFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    // The file's bytes ("" when it can't be read), and whether it exists.
    std::string contents(const std::string& name) const;
    bool exists(const std::string& name) const;
    void write_file(const std::string& name, const std::string& bytes) const;
    std::string dir;

private:
    std::string old_default_;
};

}  // namespace vrex::test
