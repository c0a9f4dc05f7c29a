// The names of an XML preset file, read with Expat as a storage object reads
// the file: one parse of the whole text, elements and attributes by exact name.
#include <expat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "presets_names.h"
#include "presets_scan.h"

namespace zolt::cli {

namespace {

enum class Element { Slot, Patcher, Vrex, Path, ClientState };

struct Open {
    Element element;
    std::string name;
    bool reachable = false;  // a slot or a patcher level the object finds its clients below
};

// A storage object keeps this many recognised elements open; deeper ones it
// ignores with all inside them.
constexpr size_t open_levels = 512;

struct Reader {
    XML_Parser parser = nullptr;
    FileScan* scan = nullptr;
    std::vector<Open> open;  // the recognised elements, outermost first
    size_t ignored = 0;      // recognised elements open below the deepest kept
    NameList names;
    bool named = false;  // the root's name was taken
};

const char* attribute(const XML_Char** atts, const char* name) {
    for (; atts[0]; atts += 2)
        if (std::strcmp(atts[0], name) == 0) return atts[1];
    return nullptr;
}

// As a storage object reads "number": a decimal integer after white space,
// whatever follows it, from 1 to the largest 32-bit one.
bool good_slot_number(const char* text) {
    if (!text) return false;
    char* end = nullptr;
    long long n = std::strtoll(text, &end, 10);
    return end != text && n >= 1 && n <= INT32_MAX;
}

std::string line_of(const Reader& r) {
    return "line " + std::to_string(XML_GetCurrentLineNumber(r.parser));
}

std::string unheld(const Reader& r, const std::string& name) {
    return line_of(r) + ": no patch has a client \"" + name + "\", so its values are dropped";
}

// The full name of `leaf` below the open levels, when the object finds it there.
bool full_name(const Reader& r, const char* leaf, std::string& out) {
    if (r.open.empty() || !r.open.back().reachable || !leaf) return false;
    out.clear();
    for (const Open& o : r.open)
        if (o.element == Element::Patcher) out += o.name + "::";
    out += leaf;
    return true;
}

void XMLCALL start(void* data, const XML_Char* element, const XML_Char** atts) {
    Reader& r = *static_cast<Reader*>(data);
    std::string_view e = element;
    if (e == "vrexstorage" && !r.named) {
        const char* name = attribute(atts, "name");
        r.scan->name = name ? name : "";
        r.named = true;
        return;
    }
    bool recognised =
        e == "slot" || e == "patcher" || e == "vrex" || e == "path" || e == "clientstate";
    if (recognised && (r.ignored > 0 || r.open.size() >= open_levels)) {
        if (r.ignored++ == 0)
            r.scan->dropped.push_back(line_of(r) + ": nested more than " +
                                      std::to_string(open_levels) +
                                      " elements deep, so the storage object ignores it and "
                                      "what it holds");
        return;
    }
    Open o;
    if (e == "slot") {
        o.element = Element::Slot;
        o.reachable = good_slot_number(attribute(atts, "number"));
        if (!o.reachable) r.scan->bad_slots.push_back(line_of(r));
    } else if (e == "patcher") {
        o.element = Element::Patcher;
        const char* name = attribute(atts, "name");
        o.name = name ? name : "";
        std::string path;
        o.reachable = full_name(r, o.name.c_str(), path);
        if (o.reachable && !level_name_ok(o.name)) {
            o.reachable = false;
            r.scan->dropped.push_back(unheld(r, path));
        }
    } else if (e == "vrex") {
        o.element = Element::Vrex;
        const char* leaf = attribute(atts, "name");
        std::string name;
        if (full_name(r, leaf, name) && !(level_name_ok(leaf) && r.names.add(name)))
            r.scan->dropped.push_back(unheld(r, name));
    } else if (e == "path") {
        o.element = Element::Path;
        if (const char* name = attribute(atts, "name")) r.names.add_state(name);
    } else if (e == "clientstate") {
        o.element = Element::ClientState;
        r.scan->client_state = true;
    } else {
        return;
    }
    r.open.push_back(std::move(o));
}

void XMLCALL end(void* data, const XML_Char* element) {
    Reader& r = *static_cast<Reader*>(data);
    std::string_view e = element;
    bool recognised =
        e == "slot" || e == "patcher" || e == "vrex" || e == "path" || e == "clientstate";
    if (!recognised) return;
    if (r.ignored > 0)
        --r.ignored;
    else if (!r.open.empty())
        r.open.pop_back();
}

}  // namespace

bool scan_xml(const std::string& text, FileScan& out, std::string& error) {
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        error = "the file is larger than 2 GB";
        return false;
    }
    FileScan scan;
    scan.format = PresetFormat::Xml;
    Reader r;
    r.scan = &scan;
    r.parser = XML_ParserCreate(nullptr);
    if (!r.parser) {
        error = "out of memory";
        return false;
    }
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, start, end);
    bool ok = XML_Parse(r.parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    if (!ok) error = line_of(r) + ": " + XML_ErrorString(XML_GetErrorCode(r.parser));
    XML_ParserFree(r.parser);
    if (!ok) return false;
    scan.clients = r.names.take();
    out = std::move(scan);
    return true;
}

}  // namespace zolt::cli
