/*
 * Writes the patch's windows as one JSON text. window_owners walks the boxes and subpatchers for
 * objects with windows, and render_state has each of their windows drawn and written out cell by
 * cell. On the way RowVersions numbers the rows each window shows; it has to be the same object
 * from one render to the next, since it compares with what it noted before.
 */
#include "render.h"

#include <cmath>

#include "../window_command.h"
#include "json.h"

namespace zolt::cli::serve {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The length is passed along, so a zero byte inside the text doesn't end it; the writer escapes
// it.
void text(Writer& w, const std::string& s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

void number(Writer& w, double d) {
    // JSON has no NaN or infinity, and the writer refuses them by default, which would leave a key
    // without its value.
    w.Double(std::isfinite(d) ? d : 0.0);
}

void colour(Writer& w, const RGBA& c) {
    w.StartArray();
    number(w, c.red);
    number(w, c.green);
    number(w, c.blue);
    number(w, c.alpha);
    w.EndArray();
}

void cell(Writer& w, const host::CellDrawing& c) {
    w.StartObject();
    w.Key("text");
    text(w, c.text);
    w.Key("component");
    w.Int64(c.component);
    // The key is left out when there is no value, so the reader can tell that from a value of 0.
    if (c.has_value) {
        w.Key("value");
        w.Int64(c.value);
    }
    if (c.component == JCOLUMN_COMPONENT_MENU) {
        w.Key("menu");
        w.StartArray();
        for (const JMenuEntry& e : c.menu) {
            w.StartObject();
            w.Key("label");
            text(w, e.label ? e.label->s_name : "");
            w.Key("enabled");
            w.Bool(e.enabled);
            w.EndObject();
        }
        w.EndArray();
        w.Key("chosen");
        w.Int64(c.chosen);
    }
    w.Key("colour");
    colour(w, c.colour);
    w.Key("coloured");
    w.Bool(c.coloured);
    w.Key("style");
    w.Int64(c.style);
    w.Key("indent");
    w.Int64(c.indent);
    w.Key("indent_pixels");
    number(w, c.indent_pixels);
    w.EndObject();
}

void column(Writer& w, const host::ColumnDrawing& c) {
    w.StartObject();
    w.Key("name");
    text(w, c.name ? c.name->s_name : "");
    w.Key("label");
    text(w, c.label);
    w.Key("width");
    w.Int64(c.width);
    w.Key("sortable");
    w.Bool(c.sortable);
    w.Key("sorted");
    w.Int(c.sorted);
    w.Key("editable");
    w.Bool(c.editable);
    w.Key("clue_title");
    text(w, c.clue_title);
    w.Key("clue_text");
    text(w, c.clue_text);
    w.EndObject();
}

// Writes nothing at all when the object has no window of this kind, which is why the return comes
// before StartObject. A closed window gives only its kind and "open": false.
void window(Writer& w, const WindowOwner& owner, const char* kind, RowVersions& versions) {
    WindowRef ref;
    std::string error;
    WindowFind found = find_window(owner.object, owner.path, kind, ref, error);
    if (found == WindowFind::None) return;
    w.StartObject();
    w.Key("kind");
    w.String(kind);
    w.Key("open");
    w.Bool(found == WindowFind::Open);
    if (found == WindowFind::Open) {
        host::TableDrawing t = host::window_draw(ref.patcher);
        w.Key("title");
        text(w, t.title);
        w.Key("rect");
        w.StartArray();
        number(w, t.rect.x);
        number(w, t.rect.y);
        number(w, t.rect.width);
        number(w, t.rect.height);
        w.EndArray();
        w.Key("row_height");
        w.Int64(t.row_height);
        w.Key("header_text");
        colour(w, t.header_text);
        w.Key("header_background");
        colour(w, t.header_background);
        w.Key("header_line");
        colour(w, t.header_line);
        w.Key("select");
        colour(w, t.select);
        w.Key("rows_version");
        // Noted from the same drawing the rows below are written from, so the number belongs to
        // exactly those rows.
        w.Uint64(versions.note(window_key(owner.path, kind), t));
        w.Key("columns");
        w.StartArray();
        for (const host::ColumnDrawing& c : t.columns) column(w, c);
        w.EndArray();
        w.Key("rows");
        w.StartArray();
        for (const host::RowDrawing& r : t.rows) {
            w.StartObject();
            w.Key("stripe");
            w.Bool(r.stripe);
            w.Key("cells");
            w.StartArray();
            for (const host::CellDrawing& c : r.cells) cell(w, c);
            w.EndArray();
            w.EndObject();
        }
        w.EndArray();
    }
    w.EndObject();
}

bool has_windows(Object* x) {
    for (const char* kind : window_kinds)
        if (zgetfn(x, gensym(std::string(kind) + "window_get"))) return true;
    return false;
}

// Lists an object before those in its own subpatchers. top stays the same through the recursion
// because paths are resolved from there, while p is the patcher being walked.
void collect(Patcher* top, Patcher* p, std::vector<WindowOwner>& out) {
    for (Box* b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        Object* x = jbox_get_object(b);
        if (!x) continue;
        if (has_windows(x)) {
            std::string path = host::box_path(b);
            // A box is listed only if its path leads back to it. Otherwise a request naming that
            // path would reach another box or none.
            if (jpatcher_resolvebox(top, gensym(path)) == b) out.push_back({x, path});
        }
        // Done for objects without windows too, as their subpatchers may hold some that have them.
        long i = 0;
        while (Patcher* sub = object_subpatcher(x, &i)) collect(top, sub, out);
    }
}

}  // namespace

std::vector<WindowOwner> window_owners(Patcher* top) {
    std::vector<WindowOwner> out;
    if (top) collect(top, top, out);
    return out;
}

std::string window_key(const std::string& path, const std::string& kind) {
    // The line break keeps the two parts apart, so the client and storage windows of one object
    // have separate entries.
    return path + '\n' + kind;
}

// Compares only which rows are shown and in what order; the texts of their cells play no part.
uint64_t RowVersions::note(const std::string& key, const host::TableDrawing& t) {
    std::vector<RowRef> rows;
    rows.reserve(t.rows.size());
    for (const host::RowDrawing& r : t.rows) rows.push_back(r.row);
    Entry& e = windows_[key];
    // Version 0 marks an entry that windows_[key] has just made. Without this test a new window
    // with no rows would equal the empty entry and keep version 0.
    if (e.version == 0 || e.rows != rows) {
        e.rows = std::move(rows);
        // One counter serves all windows and never goes back. If the client window gets 1 and the
        // storage window 2, a change in the client's rows gives 3. A window forgotten and shown
        // again gets a new number as well, so an old one can't match by chance.
        e.version = next_++;
    }
    e.seen = true;
    return e.version;
}

// Clears the marks of the entries it keeps, so each must be noted again before the next call. Call
// it once all windows of a render are noted; earlier, it would drop those still to come.
void RowVersions::sweep() {
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (!it->second.seen) {
            it = windows_.erase(it);
        } else {
            it->second.seen = false;
            ++it;
        }
    }
}

// With a null top the result is "open": false and an empty list of objects, and the sweep then
// forgets windows not noted since the last one.
std::string render_state(Patcher* top, RowVersions& versions) {
    rapidjson::StringBuffer out;
    Writer w(out);
    w.StartObject();
    w.Key("open");
    w.Bool(top != nullptr);
    if (top) {
        Symbol* title = jpatcher_get_name(top);
        w.Key("title");
        text(w, title ? title->s_name : "");
    }
    w.Key("objects");
    w.StartArray();
    for (const WindowOwner& owner : window_owners(top)) {
        w.StartObject();
        w.Key("path");
        text(w, owner.path);
        w.Key("windows");
        w.StartArray();
        for (const char* kind : window_kinds) window(w, owner, kind, versions);
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    versions.sweep();
    return out.GetString();
}

}  // namespace zolt::cli::serve
