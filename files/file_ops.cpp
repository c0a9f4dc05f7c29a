#include "files/file_ops.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "clients/binding/host_object.h"
#include "clients/binding/names.h"
#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "files/file_name.h"
#include "files/json.h"
#include "files/text_out.h"
#include "files/unwritable.h"
#include "files/xml.h"
#include "host/locks.h"
#include "host/vocab.h"
#include "recall/recall.h"
#include "slots/access.h"
#include "slots/slot.h"
#include "storage/defer.h"
#include "storage/output.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/console.h"
#include "zolt/files.h"

namespace vrex {

using namespace zolt;

namespace {

constexpr FileType kJsonPreset = filetype("vSto");
constexpr FileType kXmlPreset = filetype("vStx");
constexpr FileType kTypes[] = {kJsonPreset, kXmlPreset, FILETYPE_JSON, FILETYPE_TEXT};

FileType type_of_format(uint8_t format) {
    return format == FORMAT_XML ? kXmlPreset : kJsonPreset;
}

Symbol* none_name() {
    return voc.none_file;
}

void reply_result(Storage* x, Symbol* selector, Symbol* name, bool ok) {
    Atom a[2] = {atom_sym(name), atom_long(ok)};
    reply(x, selector, Atoms(a, 2));
}

void mark_dirty(Storage* x) {
    if (!x->initialising && x->dirty) jpatcher_set_dirty(x->patcher, true);
}

// Every client's entries, recursively; the caller cleared the maps.
void clear_entries(Linklist* list) {
    for (Item* r : records_of(list)) {
        {
            Lock data(r->data_lock);
            slot_entries_clear(r);
        }
        clear_entries(r->children);
    }
}

// A read replaces the whole slot store: names, entries and the used-slot map.
void slot_store_clear(Storage* x) {
    x->slot_maps.clear();
    clear_entries(x->client_list);
    if (x->placeholders) {
        hashtab_funall(x->placeholders, [](const void*, Object* o) {
            auto* r = static_cast<Item*>(o);
            Lock data(r->data_lock);
            slot_entries_clear(r);
        });
    }
}

void xml_state_reset(Storage* x) {
    x->xml = XmlReadState{};
    x->xml.slot_name = fam.empty;
}

// ---- reading -------------------------------------------------------------------

// Whether the first bytes of the file are those of an XML preset file.
bool xml_markers(Sysfile* f) {
    char head[128] = {};
    long n = 127;
    if (sysfile_read(f, &n, head) != ERR_NONE && n <= 0) return false;
    head[n > 0 ? n : 0] = '\0';
    return std::strstr(head, "<?xml") && std::strstr(head, "<vrexstorage");
}

// A file that fails to read changes nothing: the whole file is parsed
// before the slot store, the current file and the format take it.
bool read_xml(Storage* x, Symbol* name, PathId path) {
    Sysfile* f = nullptr;
    if (path_opensysfile(name->s_name, path, &f, PERM_READ) != ERR_NONE) return false;
    if (!xml_markers(f)) {
        object_error(x, "incompatible file type");
        sysfile_close(f);
        return false;
    }
    sysfile_setpos(f, SYSFILE_FROMSTART, 0);
    int64_t length = 0;
    sysfile_geteof(f, &length);
    // Not zeroed first: the read fills it.
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
    if (!text) {
        object_error(x, "could not allocate buffer for reading file");
        sysfile_close(f);
        return false;
    }
    long n = static_cast<long>(length);
    sysfile_read(f, &n, text.get());
    sysfile_close(f);
    text[static_cast<size_t>(n > 0 ? n : 0)] = '\0';
    std::string error;
    XmlParsed file = xml_parse(x, text.get(), static_cast<size_t>(n > 0 ? n : 0), error);
    if (!file) {
        if (!error.empty()) object_error(x, "%s", error.c_str());
        return false;
    }
    x->file_format = FORMAT_XML;
    x->default_file_name = name;
    set_current_file(x, name, path);
    slot_store_clear(x);
    xml_apply(x, *file);
    return true;
}

// Steps 1 to 3 of a read: which file, from the current one, a name or a dialog.
bool choose_file_to_read(Storage* x, Symbol* s, Atoms args, Symbol** name, PathId* path,
                         FileType* type) {
    if (s == voc.readagain && has_name(x->filename)) {
        *name = x->filename;
        *path = x->file_path;
        FileInfo info;
        *type = path_fileinfo((*name)->s_name, *path, &info) == ERR_NONE ? info.type : 0;
        return true;
    }
    if (!args.empty() && atom_gettype(&args[0]) == AtomType::Sym &&
        has_name(atom_getsym(&args[0]))) {
        Symbol* given = atom_getsym(&args[0]);
        std::string file;
        if (locatefile_extended(given->s_name, path, type, kTypes, 4, &file) == ERR_NONE) {
            *name = gensym(file);
            return true;
        }
        // The start-up load of a missing p.json looks for p.xml; the format
        // becomes XML once that is read.
        if (x->startup_load && x->file_format == FORMAT_JSON) {
            Symbol* xml_name = suffixed_file_name(given, FORMAT_XML);
            if (locatefile_extended(xml_name->s_name, path, type, kTypes, 4, &file) == ERR_NONE) {
                *name = gensym(file);
                return true;
            }
        }
        return false;
    }
    std::string chosen;
    if (open_dialog(chosen, path, type, kTypes, 2) != ERR_NONE) return false;
    *name = gensym(chosen);
    return true;
}

// ---- writing -------------------------------------------------------------------

// The base of the backup names: the name without its last suffix.
std::string backup_base(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string backup_name(const std::string& base, long k, uint8_t format) {
    const char* suffix = format == FORMAT_XML ? ".bak.xml" : ".bak.json";
    return k == 0 ? base + suffix : base + "_" + std::to_string(k) + suffix;
}

// Copies the whole of `from` (from its start) into the file `to`, which is
// replaced only once the copy is whole: a failing disk leaves the backup
// that was there (never half of one).
bool copy_into(Sysfile* from, const std::string& to, PathId path, FileType type) {
    Sysfile* out = nullptr;
    if (path_replacesysfile(to.c_str(), path, type, &out) != ERR_NONE) return false;
    int64_t length = 0;
    sysfile_geteof(from, &length);
    sysfile_setpos(from, SYSFILE_FROMSTART, 0);
    if (sysfile_spoolcopy(from, out, length) != ERR_NONE) {
        sysfile_discard(out);
        return false;
    }
    return sysfile_replace(out) == ERR_NONE;
}

// Rotating backups of the file just replaced: backup k moves to k + 1 (the
// oldest is dropped), `current`, the replaced file still open, becomes backup 0. They lie beside
// the file that is replaced, which is the one a link names.
void make_backups(Storage* x, Sysfile* current, Symbol* name, PathId path) {
    // The attribute holds a byte; as a count it is signed, and a negative
    // one (a byte above 127) means none.
    long n = static_cast<int8_t>(x->backupmode);
    std::string target;
    // Any thread; the name is the caller's.
    if (n <= 0 || path_linktarget(name->s_name, path, target, &path) != ERR_NONE) return;
    std::string base = backup_base(target);
    FileType type = type_of_format(x->file_format);
    for (long k = n - 2; k >= 0; --k) {
        Sysfile* older = nullptr;
        std::string from = backup_name(base, k, x->file_format);
        if (path_opensysfile(from.c_str(), path, &older, PERM_READ) != ERR_NONE) continue;
        std::string to = backup_name(base, k + 1, x->file_format);
        if (!copy_into(older, to, path, type)) object_error(x, "could not write backup %s", to.c_str());
        sysfile_close(older);
    }
    std::string first = backup_name(base, 0, x->file_format);
    if (!copy_into(current, first, path, type))
        object_error(x, "could not write backup %s", first.c_str());
    sysfile_setpos(current, SYSFILE_FROMSTART, 0);
}

// Writes the XML text to a new file that replaces the old one only once
// everything was written: a failed or refused write leaves the old file whole.
bool write_xml(Storage* x, Symbol* name, PathId path, FileType type) {
    TextOut out(x, name, path, type, TextOut::Errors::Xml);
    return out.finish(xml_write(x, out));
}

// The host's writes of the file are the object's own for its watcher, which
// passes over them; other objects' watchers hear them.
class OwnWrite {
public:
    explicit OwnWrite(Object* watcher) : watcher_(watcher) {
        // Any thread; the watcher is the object's.
        if (watcher_) filewatcher_beginwrite(watcher_);
    }
    ~OwnWrite() {
        if (watcher_) filewatcher_endwrite(watcher_);
    }
    OwnWrite(const OwnWrite&) = delete;
    OwnWrite& operator=(const OwnWrite&) = delete;

private:
    Object* watcher_;
};

bool write_json(Storage* x, Symbol* name, PathId path, FileType type) {
    TextOut out(x, name, path, type, TextOut::Errors::Json);
    return out.finish(json_write(x, out));
}

// Steps 3 to 7 of a write: where to, from the current file, a name or a
// dialog; false when the dialog was cancelled.
bool choose_file_to_write(Storage* x, Symbol* s, Atoms args, Symbol** name, PathId* path,
                          FileType* type) {
    Symbol* requested = nullptr;
    Symbol* given = nullptr;
    if (!args.empty() && atom_gettype(&args[0]) == AtomType::Sym && has_name(atom_getsym(&args[0]))) {
        given = atom_getsym(&args[0]);
        requested = suffixed_file_name(given, x->file_format);
    }
    if (s == voc.writeagain && has_name(x->filename)) {
        *name = x->filename;
        *path = x->file_path;
        return true;
    }
    // A folder alone would become a file named by the suffix alone.
    if (given && std::string_view(given->s_name).ends_with('/')) {
        object_error(x, "no file name in %s", given->s_name);
        return false;
    }
    if (requested) {
        if (path_getstyle(requested->s_name) == PATH_STYLE_NONE) {
            FileType found = 0;
            if (locatefile_extended(requested->s_name, path, &found, kTypes, 4) == ERR_NONE)
                *type = found;
            else
                *path = path_getdefault();
            *name = requested;
        } else {
            std::string file;
            if (path_frompotentialpathname(requested->s_name, path, file) != ERR_NONE) {
                object_error(x, "could not find the folder of %s", requested->s_name);
                return false;
            }
            *name = gensym(file);
        }
        return true;
    }
    x->default_file_name = suffixed_file_name(x->default_file_name, x->file_format);
    std::string chosen = x->default_file_name->s_name;
    bool one_format = s == voc.writexml || s == voc.writejson;
    FileType offered[2] = {kJsonPreset, kXmlPreset};
    if (one_format) offered[0] = *type;
    saveas_setselectedtype(*type);
    if (saveasdialog_extended(chosen, path, type, offered, one_format ? 1 : 2) != ERR_NONE)
        return false;
    *name = gensym(chosen);
    return true;
}

// Step 8: the type code decides the format.
void settle_format(Storage* x, FileType* type) {
    if (*type == FILETYPE_TEXT || *type == kXmlPreset) {
        *type = kXmlPreset;
        x->file_format = FORMAT_XML;
    } else {
        *type = kJsonPreset;
        x->file_format = FORMAT_JSON;
    }
}

void deferred_read(Object* x, Symbol* s, Atoms args) {
    file_read_worker(static_cast<Storage*>(x), s, args);
}

void deferred_write(Object* x, Symbol* s, Atoms args) {
    file_write_worker(static_cast<Storage*>(x), s, args);
}

}  // namespace

void set_current_file(Storage* x, Symbol* name, PathId path) {
    if (!x->autowatch) {
        release(x->file_watcher);
    } else if (has_name(name)) {
        bool same = x->file_watcher && name == x->filename && path == x->file_path;
        if (!same) {
            release(x->file_watcher);
            x->file_watcher = filewatcher_new(x, path, name->s_name);
            if (x->file_watcher) filewatcher_start(x->file_watcher);
        }
    }
    if (name != x->filename) {
        x->filename = name;
        if (!x->startup_load && x->dirty) jpatcher_set_dirty(x->patcher, true);
    }
    x->file_path = path;
}

void file_read(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<file_read>(x, s, args)) return;
    defer(x, deferred_read, s, args);
}

void file_write(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<file_write>(x, s, args)) return;
    defer(x, deferred_write, s, args);
}

void file_read_worker(Storage* x, Symbol* s, Atoms args) {
    Symbol* name = none_name();
    PathId path = 0;
    FileType type = 0;
    bool ok = choose_file_to_read(x, s, args, &name, &path, &type);
    if (!ok && !args.empty() && atom_gettype(&args[0]) == AtomType::Sym &&
        has_name(atom_getsym(&args[0])))
        name = atom_getsym(&args[0]);  // the name of the attempt
    Dictionary* d = nullptr;
    if (ok) {
        bool xml = type == kXmlPreset ||
                   (type == FILETYPE_TEXT && fileformat_suffix(name->s_name) == ".xml");
        Dictionary* body = nullptr;
        if (!xml && dictionary_read(name->s_name, path, &d) == ERR_NONE &&
            dictionary_getdictionary(d, fam.vrexstorage, &body) == ERR_NONE) {
            x->default_file_name = name;
            set_current_file(x, name, path);
            slot_store_clear(x);
            xml_state_reset(x);
            // Nobody else holds the dictionary read: it is kept as the last
            // one itself rather than as a copy.
            release(x->last_dictionary);
            x->last_dictionary = std::exchange(d, nullptr);
            preset_dictionary_load(x, x->last_dictionary);
            x->file_format = FORMAT_JSON;
        } else {
            ok = read_xml(x, name, path);
        }
    }
    if (ok) {
        set_current(x, -1, -1, 0, false);
        x->modified = 0;
        mark_dirty(x);
        windows_storage_rebuild_slots(x);
        windows_refresh_storage(x);
        object_notify(x, voc.slot_modified, nullptr);
    }
    reply_result(x, voc.read, name, ok);
    release(d);
    x->startup_load = 0;
}

int file_write_worker(Storage* x, Symbol* s, Atoms args) {
    if (!x->client_list) {
        reply_result(x, voc.write, none_name(), false);
        return 0;
    }
    if (x->writing) return 1;
    x->writing = 1;
    if (s == voc.writexml) x->file_format = FORMAT_XML;
    if (s == voc.writejson) x->file_format = FORMAT_JSON;
    FileType type = type_of_format(x->file_format);
    Symbol* name = none_name();
    PathId path = 0;
    if (!choose_file_to_write(x, s, args, &name, &path, &type)) {
        reply_result(x, voc.write, none_name(), false);
        x->writing = 0;
        return 1;
    }
    settle_format(x, &type);
    name = suffixed_file_name(name, x->file_format);
    x->default_file_name = name;

    // The file about to be replaced, held open: the backups are made from it
    // only once the new file is in place (the open file still reads the old
    // content), so a write that fails or is refused costs no backup. One the
    // user may not write is refused below and gets none either.
    Sysfile* existing = nullptr;
    if (path_opensysfile(name->s_name, path, &existing, PERM_RW) != ERR_NONE) existing = nullptr;
    set_current_file(x, name, path);
    if (access_isusedslot(x, 0)) object_warn(x, "slot 0 is not saved in preset files");
    bool ok;
    {
        OwnWrite own(x->file_watcher);
        ok = x->file_format == FORMAT_XML ? write_xml(x, name, path, type)
                                          : write_json(x, name, path, type);
    }
    if (existing) {
        if (ok) make_backups(x, existing, name, path);
        sysfile_close(existing);
    }
    if (ok) {
        FileInfo info;
        if (path_fileinfo(name->s_name, path, &info) == ERR_NONE) {
            info.type = type;
            path_setfileinfo(name->s_name, path, &info);
        }
        // Only a write that reached the disk makes the presets saved.
        x->modified = 0;
        mark_dirty(x);
    }
    reply_result(x, voc.write, name, ok);
    x->writing = 0;
    return 0;
}

void file_watch_update(Storage* x) {
    set_current_file(x, x->filename, x->file_path);
}

void storage_filechanged(Storage* x, Symbol* name, int64_t path) {
    if (!x->autowatch || name != x->filename || path != x->file_path) return;
    Atom a = atom_sym(name);
    if (x->initialising)
        defer_low(x, deferred_read, voc.readagain, Atoms(&a, 1));
    else
        defer(x, deferred_read, voc.readagain, Atoms(&a, 1));
}

}  // namespace vrex
