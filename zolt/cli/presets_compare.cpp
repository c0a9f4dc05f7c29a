/*
 * Compares two holdings and returns one readable line per difference, so an empty result means
 * that nothing compared here differs. The name comes first, then slots and clients, and last the
 * values. Slots and clients found on one side only get a single line and are left out of the value
 * comparison, which runs over the common ones. Slots are reported in rising number, common clients
 * in the order of the first holding, whatever order the second one uses.
 */
#include "presets_compare.h"

#include <algorithm>
#include <map>

#include "presets_text.h"

namespace zolt::cli {

namespace {

// Null both when the client has no values and when it has none for this slot. The pointer leads
// into `h`, so it holds only while `h` is unchanged.
const HeldValue* value_of(const Holding& h, const std::string& client, int64_t slot) {
    auto c = h.values.find(client);
    if (c == h.values.end()) return nullptr;
    auto v = c->second.find(slot);
    return v == c->second.end() ? nullptr : &v->second;
}

// A missing value and one of type "empty" get different words, so a difference between the two
// stays readable.
std::string shown(const HeldValue* v) {
    if (!v) return "no value";
    if (v->type == "empty") return "an empty value";
    return v->text;
}

std::string slot_name(const HeldSlot& s) {
    return s.name.empty() ? "no name" : text_form(s.name);
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::vector<std::string> differences(const Holding& a, const std::string& a_label, const Holding& b,
                                     const std::string& b_label) {
    std::vector<std::string> out;
    auto both = [&](const std::string& what, const std::string& in_a, const std::string& in_b) {
        out.push_back(what + ": " + in_a + " in " + a_label + ", " + in_b + " in " + b_label);
    };
    auto name = [](const std::string& n) { return n.empty() ? "no name" : text_form(n); };
    if (a.name != b.name) both("name", name(a.name), name(b.name));

    // The maps sort the slots by number and point into a.slots and b.slots. Should a number occur
    // twice in one holding, its last entry is the one compared.
    std::map<int64_t, const HeldSlot*> slots_a, slots_b;
    for (const HeldSlot& s : a.slots) slots_a[s.number] = &s;
    for (const HeldSlot& s : b.slots) slots_b[s.number] = &s;
    std::map<int64_t, int> all;  // 1 in a, 2 in b, 3 in both
    // Each side sets its own bit: a slot 4 found only in b ends as 2 and is reported under
    // b_label, while one in both ends as 3 and goes on to the comparison.
    for (const auto& [n, s] : slots_a) all[n] |= 1;
    for (const auto& [n, s] : slots_b) all[n] |= 2;
    std::vector<int64_t> common;
    for (const auto& [n, where] : all) {
        std::string slot = "slot " + std::to_string(n);
        if (where != 3) {
            out.push_back(slot + ": only in " + (where == 1 ? a_label : b_label));
            continue;
        }
        common.push_back(n);
        const HeldSlot& sa = *slots_a[n];
        const HeldSlot& sb = *slots_b[n];
        if (sa.name != sb.name) both(slot + " name", slot_name(sa), slot_name(sb));
        if (sa.locked != sb.locked)
            both(slot, sa.locked ? "locked" : "unlocked", sb.locked ? "locked" : "unlocked");
    }

    // Collects the clients both sides have; the on/off check and the value loop below use only
    // these.
    std::vector<std::string> clients;
    for (const std::string& c : a.clients) {
        if (!contains(b.clients, c))
            out.push_back("client " + text_form(c) + ": only in " + a_label);
        else
            clients.push_back(c);
    }
    for (const std::string& c : b.clients)
        if (!contains(a.clients, c))
            out.push_back("client " + text_form(c) + ": only in " + b_label);
    for (const std::string& c : clients) {
        bool off_a = a.inactive.contains(c), off_b = b.inactive.contains(c);
        if (off_a != off_b)
            both("client " + text_form(c), off_a ? "off" : "on", off_b ? "off" : "on");
    }

    for (int64_t n : common) {
        for (const std::string& c : clients) {
            const HeldValue* va = value_of(a, c, n);
            const HeldValue* vb = value_of(b, c, n);
            // With a value on both sides, type and text must both match. Otherwise at least one
            // pointer is null, and va == vb is true only when both are: missing on both sides is
            // no difference, missing on one side is.
            bool same = va && vb ? va->type == vb->type && va->text == vb->text : va == vb;
            if (!same) both("slot " + std::to_string(n) + " " + text_form(c), shown(va), shown(vb));
        }
    }
    return out;
}

}  // namespace zolt::cli
