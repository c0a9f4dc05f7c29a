// The names of a JSON preset file, read with the host's dictionary reader.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "presets_names.h"
#include "presets_scan.h"
#include "presets_text.h"
#include "zolt/containers.h"
#include "zolt/files.h"

namespace zolt::cli {

namespace {

// Lets a unique_ptr give a host dictionary back through object_free, since the host made it and
// plain delete would bypass that.
struct Freed {
    void operator()(Dictionary* d) const { object_free(d); }
};

// Tries each host type in turn. An object that is none of the three still gets a word, so the
// messages built from it always read whole.
const char* kind_of(Object* o) {
    if (as_dictionary(o)) return "dictionary";
    if (as_atomarray(o)) return "array";
    if (as_string(o)) return "string";
    return "object";
}

// What XML loses of a value: it writes a value whose first atom is a
// dictionary, array or string as that object alone, and any other value as
// the text of its atoms, in which an object is only a symbol naming its kind.
void xml_losses(int64_t slot, const std::string& client, Atoms atoms, FileScan& scan) {
    // For example, a dictionary followed by 1 and 2 gives one loss, "keeps the dictionary but not
    // the 2 atoms after it". The atoms 1, array, 2 give one for place 2, counted from 1. A
    // dictionary alone gives none.
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (atoms[i].a_type != AtomType::Obj) continue;
        const char* kind = kind_of(atom_getobj(&atoms[i]));
        std::string what;
        if (i == 0) {
            if (atoms.size() == 1) continue;
            size_t after = atoms.size() - 1;
            what = std::string("keeps the ") + kind + " but not the " + std::to_string(after) +
                   (after == 1 ? " atom" : " atoms") + " after it";
            scan.xml_losses.push_back({slot, client, what});
            // The atoms after a leading object are already reported as lost together, so objects
            // among them get no entry of their own.
            return;
        }
        what = std::string("writes the ") + kind + " in place " + std::to_string(i + 1) +
               " as the text " + atom_gettext(Atoms(&atoms[i], 1));
        scan.xml_losses.push_back({slot, client, what});
    }
}

}  // namespace

bool scan_json(const std::string& path, FileScan& out, std::string& error) {
    Dictionary* read = nullptr;
    host::JsonError why;
    if (host::dictionary_read_file(path, &read, &why) != ERR_NONE) {
        // A line of 0 or less means the reader has none to give, and the prefix is left out.
        error = (why.line > 0 ? "line " + std::to_string(why.line) + ": " : "") + why.what;
        return false;
    }
    // Only the top dictionary is owned here. Those looked up below it are never freed separately,
    // and it has to outlive every use of them.
    std::unique_ptr<Dictionary, Freed> file(read);
    Dictionary* body = nullptr;
    dictionary_getdictionary(read, gensym("vrexstorage"), &body);
    if (!body) {
        error = "no JSON preset file: its top holds no \"vrexstorage\" object";
        return false;
    }
    // Filled apart from `out`, which is assigned only on success, so a caller that goes on to try
    // XML after a failure starts with `out` untouched.
    FileScan scan;
    scan.format = PresetFormat::Json;
    dictionary_getstring(body, gensym("name"), scan.name);

    NameList names;
    std::unordered_set<std::string> reported;
    std::vector<std::pair<int64_t, std::string>> bad;  // number, where
    Dictionary* slots = nullptr;
    dictionary_getdictionary(body, gensym("slots"), &slots);
    std::vector<Symbol*> keys;
    if (slots) dictionary_getkeys(slots, keys);
    for (Symbol* key : keys) {
        Dictionary* slot = nullptr;
        // An entry of "slots" that is no dictionary is passed over without a report.
        if (dictionary_getdictionary(slots, key, &slot) != ERR_NONE || !slot) continue;
        int64_t number = 0;
        // The default of 0 makes a slot without a number fail the range test below, so it is
        // reported like one numbered 0.
        dictionary_getdeflong(slot, gensym("number"), &number, 0);
        if (number < 1 || number > INT32_MAX) {
            bad.push_back({number, "slot " + text_form(key->s_name)});
            // The clients of a refused slot are neither named nor checked for losses.
            continue;
        }
        Dictionary* data = nullptr;
        dictionary_getdictionary(slot, gensym("data"), &data);
        std::vector<std::pair<Symbol*, Atoms>> entries;
        if (data) dictionary_getentries(data, entries);
        for (const auto& [client, atoms] : entries) {
            std::string name = client->s_name;
            if (!names.add(name)) {
                // A client usually recurs from slot to slot. The set keeps a refused name to one
                // message, however many slots hold it.
                if (reported.insert(name).second)
                    scan.dropped.push_back("no patch has a client " + text_form(name) +
                                           ", so its values are dropped");
                continue;
            }
            xml_losses(number, name, atoms, scan);
        }
    }

    // A storage object reads the slots by ascending number, and so says which are bad.
    std::stable_sort(bad.begin(), bad.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Slots numbered 0, -2 and 0 come out as -2 first, then the two zeros in the order they were
    // found, because the sort is stable.
    for (auto& [number, where] : bad) scan.bad_slots.push_back(std::move(where));

    // Read after the slots, since `clients` promises the names from slot values first.
    Dictionary* state = nullptr;
    dictionary_getdictionary(body, gensym("clientstate"), &state);
    // Set by the section's presence alone, even when it has no "active" dictionary.
    scan.client_state = state != nullptr;
    Dictionary* active = nullptr;
    if (state) dictionary_getdictionary(state, gensym("active"), &active);
    std::vector<std::pair<Symbol*, Atoms>> entries;
    if (active) dictionary_getentries(active, entries);
    for (const auto& [client, atoms] : entries) {
        // Only a client with exactly one number, integer or float, counts as having a state; other
        // entries add no name and no message.
        bool number = atoms.size() == 1 &&
                      (atoms[0].a_type == AtomType::Long || atoms[0].a_type == AtomType::Float);
        if (number) names.add_state(client->s_name);
    }
    scan.clients = names.take();
    out = std::move(scan);
    return true;
}

}  // namespace zolt::cli
