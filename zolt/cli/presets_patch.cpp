#include "presets_patch.h"

#include <unordered_map>
#include <utility>

#include "presets_text.h"
#include "zolt/console.h"
#include "zolt/containers.h"
#include "zolt/sched.h"

namespace zolt::cli {

namespace {

constexpr std::string_view separator = "::";

Atom sym(std::string_view text) {
    return atom_sym(gensym(text));
}

// Whether a box of one name takes the other's, as the family's naming has it:
// the same up to a bracketed suffix the host adds to make a name unique.
bool same_scripting_name(std::string_view a, std::string_view b) {
    size_t i = 0;
    for (; i < a.size() && i < b.size(); ++i) {
        if (a[i] == '[' && b[i] == '[') return true;
        if (a[i] != b[i]) return false;
    }
    return (i < a.size() && a[i] == '[') || (i < b.size() && b[i] == '[') || a.size() == b.size();
}

// While it lives, what `x` sends out and every console line but notes are
// kept, not printed.
class Replies {
public:
    explicit Replies(Object* x, std::vector<std::string>* console)
        : console_(console),
          old_output_(host::set_output_sink([this, x](Object* from, long, Symbol* s, Atoms args) {
              if (from != x) return;
              Reply r{{atom_sym(s)}, atom_gettext(args)};
              for (const Atom& a : args)
                  r.atoms.push_back(a.a_type == AtomType::Obj ? atom_sym(gensym("")) : a);
              messages_.push_back(std::move(r));
          })),
          old_console_(host::set_console_sink(
              [this](Object*, host::ConsoleLevel level, const std::string& t) {
                  if (!console_ || level == host::ConsoleLevel::Post) return;
                  console_->push_back(level == host::ConsoleLevel::Warning ? "warning: " + t : t);
              })) {}
    ~Replies() {
        host::set_output_sink(std::move(old_output_));
        host::set_console_sink(std::move(old_console_));
    }
    Replies(const Replies&) = delete;
    Replies& operator=(const Replies&) = delete;

    std::vector<Reply> take() { return std::move(messages_); }

private:
    std::vector<std::string>* console_;
    std::vector<Reply> messages_;
    host::OutputSink old_output_;
    host::ConsoleSink old_console_;
};

bool answered(const std::vector<Reply>& replies, const char* selector) {
    for (const Reply& r : replies)
        if (atom_getsym(&r.atoms[0]) == gensym(selector) && r.atoms.size() >= 2 &&
            r.atoms.back().a_type == AtomType::Long)
            return atom_getlong(&r.atoms.back()) == 1;
    return false;
}

// The JSON text of the dictionary, array or string registered as `name`,
// when there is one of that kind: what a typed value's reply names.
bool registered_text(Symbol* kind, Symbol* name, std::string& out) {
    Object* o = nullptr;
    if (kind == gensym("dictionary"))
        o = dictobj_findregistered_retain(name);
    else if (kind == gensym("array"))
        o = arrayobj_findregistered_retain(name);
    else if (kind == gensym("string"))
        o = stringobj_findregistered_retain(name);
    if (!o) return false;
    String* blob = object_method_obj<String>(o, gensym("serializeblob"));
    object_free(o);
    if (!blob) return false;
    out = string_getptr(blob);
    object_free(blob);
    return true;
}

HeldValue held_value(Symbol* client, const Reply& reply) {
    Atoms atoms = Atoms(reply.atoms).subspan(1);
    HeldValue v;
    v.text = reply.text;
    if (atoms.empty()) {
        v.type = "empty";
    } else if (atoms.size() == 2 && atoms[0].a_type == AtomType::Sym &&
               atoms[1].a_type == AtomType::Sym &&
               std::string_view(atom_getsym(&atoms[1])->s_name)
                   .ends_with(std::string("_") + client->s_name) &&
               registered_text(atom_getsym(&atoms[0]), atom_getsym(&atoms[1]), v.text)) {
        // A typed value comes back as its kind and the name it is registered under.
        v.type = atom_getsym(&atoms[0])->s_name;
        v.text = v.type + " " + v.text;
    } else if (atoms.size() > 1) {
        v.type = "list";
    } else if (atoms[0].a_type == AtomType::Long) {
        v.type = "int";
    } else if (atoms[0].a_type == AtomType::Float) {
        v.type = "float";
    } else {
        v.type = "symbol";
    }
    return v;
}

}  // namespace

PresetPatch::PresetPatch(const FileScan& scan)
    : client_state_(scan.client_state), named_(!scan.name.empty()) {
    patcher_ = host::patcher_new(gensym("presets"));
    if (!patcher_) return;
    // Made as a patch file is loaded, so that the clients are found, and so
    // written, in the order a loaded patch of them gives.
    EventContext* loading = eventcontext_begin(EVENTCONTEXT_LOADING);
    std::vector<Made> made;
    Object* storage = build(scan, made);
    if (loading) eventcontext_end_checked(loading);
    host::run_pending();
    host::patcher_loadbang(patcher_);
    host::run_pending();
    if (storage && keep_named(scan, storage, made)) storage_ = storage;
}

// The storage object first, then the clients in the file's order, each
// subpatcher level made where its first client is.
Object* PresetPatch::build(const FileScan& scan, std::vector<Made>& made) {
    // A file that names no storage object is read by one of a fresh name.
    std::vector<Atom> args = {sym("@autorestore"),     atom_long(0), sym("@savemode"), atom_long(0),
                              sym("@activewritemode"), atom_long(2)};
    if (!scan.name.empty()) args.insert(args.begin(), sym(scan.name));
    Box* storage = host::patcher_newbox(patcher_, gensym("vrexstorage"), args);
    Object* x = storage ? jbox_get_object(storage) : nullptr;
    if (!x) return nullptr;
    std::unordered_map<std::string, Patcher*> levels;
    for (const std::string& full : scan.clients) {
        Patcher* p = patcher_;
        size_t from = 0;
        for (size_t cut = full.find(separator); cut != std::string::npos;
             from = cut + separator.size(), cut = full.find(separator, from)) {
            auto [it, added] = levels.try_emplace(full.substr(0, cut), nullptr);
            if (added) {
                std::string level = full.substr(from, cut - from);
                Box* b = host::patcher_newbox(p, gensym("patcher"), {}, gensym(level));
                long index = 0;
                Object* o = b ? jbox_get_object(b) : nullptr;
                it->second = o ? object_subpatcher(o, &index) : nullptr;
                if (b) made.push_back({b, level, it->first, true});
            }
            p = it->second;
            if (!p) return nullptr;
        }
        std::string leaf = full.substr(from);
        // Beside the storage object, a client of its name would take that
        // name from it (a bracketed suffix counts as the same name).
        if (p == patcher_ && !scan.name.empty() && same_scripting_name(leaf, scan.name)) {
            drop(full, false, "beside its storage object");
            continue;
        }
        std::vector<Atom> name = {sym(leaf)};
        Box* b = host::patcher_newbox(p, gensym("vrex"), name);
        if (!b) return nullptr;
        made.push_back({b, leaf, full, false});
        clients_[full] = b;
    }
    // A storage object without clients takes no slot of an XML file: one
    // that has none here gets a client of a name of its own (which then
    // holds nothing, so the tools take it out again).
    if (clients_.empty()) {
        // Named unlike the storage object and the levels beside it.
        std::string own = "reader";
        auto taken = [&](const std::string& n) {
            if (same_scripting_name(n, scan.name)) return true;
            for (const Made& m : made)
                if (m.level && same_scripting_name(n, m.name)) return true;
            return false;
        };
        while (taken(own)) own += "_";
        std::vector<Atom> name = {sym(own)};
        Box* b = host::patcher_newbox(patcher_, gensym("vrex"), name);
        if (!b) return nullptr;
        made.push_back({b, own, own, false});
        clients_[own] = b;
    }
    return x;
}

// A patch holds no two boxes of one scripting name in a patcher: a client
// or level named like one before it gets another name, under which the
// file's values would go astray. Such boxes go, and their names are noted as
// dropped. False when the storage object has not the file's name.
bool PresetPatch::keep_named(const FileScan& scan, Object* storage, std::vector<Made>& made) {
    std::vector<Box*> doomed;
    for (const Made& m : made) {
        if (jbox_get_varname(m.box) == gensym(m.name)) continue;
        doomed.push_back(m.box);
        if (!m.level) clients_.erase(m.full);
        drop(m.full, m.level, "beside the others this file names");
    }
    // Inner boxes first: a level's box frees what is inside it.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        if (object_valid(*it)) host::box_free(*it);
    host::run_pending();
    return scan.name.empty() || object_attr_getsym(storage, gensym("name")) == gensym(scan.name);
}

void PresetPatch::drop(const std::string& full, bool level, const char* where) {
    dropped_.push_back("no patch has " + std::string(level ? "a level " : "a client ") +
                       text_form(full) + " " + where + ", so " +
                       (level ? "the values below it are" : "its values are") + " dropped");
}

void PresetPatch::forget(const std::vector<std::string>& clients) {
    // What the object says of it is nothing the tools report.
    Replies quiet(storage_, nullptr);
    for (const std::string& full : clients) {
        auto it = clients_.find(full);
        if (it == clients_.end()) continue;
        if (object_valid(it->second)) host::box_free(it->second);
        clients_.erase(it);
    }
    host::run_pending();
}

PresetPatch::~PresetPatch() {
    if (!patcher_) return;
    host::run_pending();
    host::patcher_free(patcher_);
    host::run_pending();
}

std::vector<Reply> PresetPatch::ask(const char* selector, Atoms args,
                                    std::vector<std::string>* console) {
    Replies replies(storage_, console);
    typedmess(storage_, gensym(selector), args);
    host::run_pending();
    return replies.take();
}

bool PresetPatch::read(const std::string& path, std::vector<std::string>& console) {
    Atom file = sym(path);
    return answered(ask("read", Atoms(&file, 1), &console), "read");
}

bool PresetPatch::write(const std::string& path, PresetFormat format,
                        std::vector<std::string>& console) {
    // A client state section is written when the file read had one (its
    // clients that are off are all the object can have).
    Atom mode = atom_long(client_state_ ? 1 : 2);
    ask("activewritemode", Atoms(&mode, 1), &console);
    Atom file = sym(path);
    const char* selector = format == PresetFormat::Xml ? "writexml" : "writejson";
    return answered(ask(selector, Atoms(&file, 1), &console), "write");
}

Holding PresetPatch::hold() {
    Holding h;
    if (named_) h.name = object_attr_getsym(storage_, gensym("name"))->s_name;
    for (const Reply& r : ask("getslotlist", {})) {
        if (atom_getsym(&r.atoms[0]) != gensym("slotlist")) continue;
        for (size_t i = 1; i < r.atoms.size(); ++i) {
            HeldSlot s;
            s.number = atom_getlong(&r.atoms[i]);
            if (Symbol* name =
                    object_method_obj<Symbol>(storage_, gensym("slotname_get"), s.number))
                s.name = name->s_name;
            s.locked = (object_method_imp(storage_, gensym("isusedslot"), s.number) & 16) != 0;
            h.slots.push_back(s);
        }
    }
    // Every reply names a client, but the last, which ends the list ("done").
    std::vector<Reply> listed = ask("getclientlist", {});
    for (size_t i = 0; i + 1 < listed.size(); ++i) {
        const std::vector<Atom>& r = listed[i].atoms;
        if (r.size() == 2 && atom_getsym(&r[0]) == gensym("clientlist"))
            h.clients.emplace_back(atom_getsym(&r[1])->s_name);
    }
    for (const std::string& client : h.clients) {
        Atom name = sym(client);
        for (const Reply& r : ask("getactive", Atoms(&name, 1)))
            if (r.atoms.size() == 3 && atom_getsym(&r.atoms[0]) == gensym("active") &&
                atom_getlong(&r.atoms[2]) == 0)
                h.inactive.insert(client);
        for (const HeldSlot& s : h.slots) {
            Atom query[2] = {name, atom_long(s.number)};
            for (const Reply& r : ask("getstoredvalue", query))
                if (atom_getsym(&r.atoms[0]) == atom_getsym(&name))
                    h.values[client][s.number] = held_value(atom_getsym(&name), r);
        }
    }
    return h;
}

}  // namespace zolt::cli
