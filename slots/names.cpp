/*
 * Keeps the names and lock bits of slots in `x->slot_maps` and answers the messages that set or
 * list them. A naming message has its slot read by slot_number, its text joined by compose_name
 * and the result stored by set_slot_name, which also tells the windows. Both lock messages go
 * through set_lock, then mark the slots modified and refresh the windows. The maps' own lock is
 * taken and released inside each map call, so replies, window calls and console messages run
 * without it.
 */
#include "slots/names.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "clients/binding/vocab.h"
#include "host/vocab.h"
#include "recall/modified.h"
#include "slots/slot_number.h"
#include "storage/output.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/console.h"
#include "zolt/patcher.h"

namespace vrex {

using namespace zolt;

namespace {

// A name must fit a 2048-byte text buffer with its terminator.
constexpr size_t kNameMax = 2047;

// One piece of a composed name: `lead` is "" for the first atom, " " after.
// False for an atom that gives no piece.
bool name_piece(const Atom& a, const char* lead, std::string& out) {
    char text[400];  // holds " %.4f" of the largest double
    switch (a.a_type) {
        case AtomType::Long:
            std::snprintf(text, sizeof text, "%s%" PRId64, lead, a.a_w.w_long);
            break;
        case AtomType::Float:
            std::snprintf(text, sizeof text, "%s%.4f", lead, a.a_w.w_float);
            break;
        case AtomType::Sym:
            out = lead;
            out += a.a_w.w_sym->s_name;
            return true;
        default:
            return false;
    }
    out = text;
    return true;
}

// The length of `text` cut to at most `max` bytes without splitting a UTF-8
// character: a cut before a continuation byte moves back to its lead byte,
// at most three bytes, as no character is longer.
size_t whole_characters(const std::string& text, size_t max) {
    size_t cut = max;
    // The caller's text is longer than `max`, so text[max] is a real byte, the first one cut off.
    // With `max` 2047 and a three-byte character at 2045 to 2047, bytes 2047 and 2046 are
    // continuations, so the cut moves to 2045 and drops the character whole.
    while (cut > 0 && max - cut < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

}  // namespace

void set_slot_name(Storage* x, int64_t slot, Symbol* name) {
    bool locked = slot_locked(x, slot);
    // Tested before the lock, so a removal goes through on a locked slot too; the windows then get
    // the slot's real lock state with the empty name.
    if (!name || name == fam.empty) {
        x->slot_maps.erase_name(slot);
        windows_storage_slotname(x, slot, fam.empty, locked);
    } else if (locked) {
        object_error(x, "cannot set name of locked slot");
        return;
    } else {
        x->slot_maps.set_name(slot, name);
        windows_storage_slotname(x, slot, name, false);
    }
    // The refusal above returns early, so a rejected name never marks the patcher changed.
    if (x->dirty) jpatcher_set_dirty(x->patcher, true);
}

Symbol* compose_name(Storage* x, Atoms atoms) {
    if (atoms.empty()) return fam.empty;
    std::string text;
    std::string piece;
    if (name_piece(atoms[0], "", piece)) text = piece;
    if (text.size() > kNameMax) {
        object_error(x, "symbol too large, truncating.");
        text.resize(whole_characters(text, kNameMax));
        return gensym(text);
    }
    for (const Atom& a : atoms.subspan(1)) {
        if (!name_piece(a, " ", piece)) continue;
        // A piece goes in whole or not at all: with 2040 bytes held, an 8-byte piece would make
        // 2048 and is left out. Stopping here also drops later pieces that would have fit.
        if (text.size() + piece.size() > kNameMax) {
            object_error(x, "symbol too large, truncating.");
            break;
        }
        text += piece;
    }
    return text.empty() ? fam.empty : gensym(text);
}

void set_lock(Storage* x, int64_t slot, bool on) {
    // False means the slot isn't used, so the windows hear nothing about it.
    if (!x->slot_maps.set_lock(slot, on)) return;
    windows_storage_slotname(x, slot, names_slotname_get(x, slot), on);
}

bool slot_locked(Storage* x, int64_t slot) {
    return x->slot_maps.locked(slot);
}

void names_slotname(Storage* x, Symbol*, Atoms args) {
    if (args.empty()) return;
    std::optional<int32_t> slot = slot_number(x, args[0]);
    if (!slot || *slot < 0) return;
    // A slot number alone takes the removal path.
    set_slot_name(x, *slot, args.size() == 1 ? fam.empty : compose_name(x, args.subspan(1)));
}

void names_getslotname(Storage* x, int64_t slot) {
    if (!slot_number(x, slot) || slot < 0) return;
    Symbol* name = names_slotname_get(x, slot);
    bool used = x->slot_maps.used(slot);
    Symbol* text;
    // Names are kept for unused slots as well, so there are four answers: used or not, named or
    // not. Parentheses mark a name whose slot isn't used.
    if (name == fam.empty) {
        text = used ? voc.unnamed_marked : voc.undefined;
    } else if (used) {
        text = name;
    } else {
        text = gensym(std::string("(") + name->s_name + ")");
    }
    Atom out[2] = {atom_long(slot), atom_sym(text)};
    reply(x, voc.slotname, out);
}

void names_getslotnamelist(Storage* x, int64_t used_only) {
    int64_t next = 0;  // the first number not listed yet
    // With slots 1 and 4 used and `used_only` 0, the replies cover 0, 1, 2, 3 and 4; otherwise
    // just 1 and 4. Nothing above the largest used slot is listed, even if it has a name.
    for (int64_t slot : x->slot_maps.numbers()) {
        if (!used_only)
            for (; next < slot; ++next) names_getslotname(x, next);
        names_getslotname(x, slot);
        next = slot + 1;
    }
    reply_done(x, voc.slotname);
}

void names_lock(Storage* x, Symbol*, Atoms args) {
    if (args.empty()) return;
    std::optional<int32_t> slot = slot_number(x, args[0]);
    if (!slot) return;
    int64_t flag = 0;
    atom_arg_getlong(&flag, 1, args);
    // Leaves before the modified mark and the refresh, as an unused slot has no lock to change.
    if (!x->slot_maps.used(*slot)) return;
    set_lock(x, *slot, flag != 0);
    slots_modified_core(x, true);
    if (!x->building) windows_refresh_storage(x);
}

void names_lockall(Storage* x, Symbol*, Atoms args) {
    if (args.empty()) return;
    int64_t flag = 0;
    atom_arg_getlong(&flag, 0, args);
    // Walks a copy of the numbers, as set_lock takes the maps' lock itself; the mark and refresh
    // follow once for all slots.
    for (int64_t slot : x->slot_maps.numbers()) set_lock(x, slot, flag != 0);
    slots_modified_core(x, true);
    if (!x->building) windows_refresh_storage(x);
}

void names_getlockedslots(Storage* x) {
    std::vector<Atom> locked;
    for (const auto& [slot, flags] : x->slot_maps.used_slots())
        if (flags & SLOT_LOCKED) locked.push_back(atom_long(slot));
    reply(x, voc.lockedslots, locked);
}

Symbol* names_slotname_get(Storage* x, int64_t slot) {
    // Turns null into the empty symbol, which callers compare against.
    Symbol* name = x->slot_maps.name(slot);
    return name ? name : fam.empty;
}

}  // namespace vrex
