/*
 * Turns a position p between two slots into what a client is sent, and keeps the settings that
 * shape it. interp_client goes by the client's mode: it makes p a weight for send_mix, or picks a
 * whole entry with threshold_choice. A nested storage goes through interp_nested instead and gets
 * slot numbers rather than mixed values. interp_set writes the mode, argument and table that these
 * paths read, and storage_interp and storage_getinterp are the messages around them. Mixed and
 * whole values pass changemode's test before they are sent; the triple for a nested storage does
 * not.
 */
#include "recall/interp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "clients/binding/names.h"
#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "clients/settings.h"
#include "host/vocab.h"
#include "recall/numbers.h"
#include "recall/send.h"
#include "recall/small_buffer.h"
#include "slots/slot.h"
#include "storage/defer.h"
#include "storage/output.h"
#include "storage/storage.h"
#include "windows/refresh.h"

namespace vrex {

using namespace zolt;

namespace {

bool is_number(const Atom& a) {
    return a.a_type == AtomType::Long || a.a_type == AtomType::Float;
}

// Table entries are 32-bit; the host keeps wider numbers, which saturate.
int32_t table_entry(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The 32-bit difference b - a, wrapping as 32-bit arithmetic does.
int32_t table_difference(int32_t b, int32_t a) {
    // Unsigned subtraction wraps where signed overflow would be undefined: 2147483647 minus -1
    // gives -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
}

// The weight the table gives at `p`, clamped to [0, 1]; false when the
// client's table is missing or empty. The lookup never leaves the table:
// from the last entry on (p >= 1, or a table of one entry) that entry alone
// counts, and a NaN position weighs 0.
bool table_weight(Symbol* name, double p, double* w) {
    std::vector<int64_t> values;
    if (table_get(name, &values) != ERR_NONE || values.empty()) return false;
    // Has to come before the lookup: a NaN fails the comparison with last below, and a table of
    // one entry would then be read at index 1.
    if (std::isnan(p)) {
        *w = 0.0;
        return true;
    }
    size_t last = values.size() - 1;
    double x = static_cast<double>(last) * p;
    double whole = std::trunc(x);
    double v;
    // Keeps i + 1 inside the table, as the other branch has i at most last - 1. With 5 entries and
    // p = 0.6, x is 2.4, so the result lies 0.4 of the way from entry 2 to entry 3.
    if (whole >= static_cast<double>(last)) {
        v = table_entry(values[last]);
    } else {
        // A negative p stays at index 0 and extends the first segment backwards: entries 50 and
        // 100 at p = -0.5 give 25.
        size_t i = whole > 0 ? static_cast<size_t>(whole) : 0;
        int32_t ti = table_entry(values[i]);
        int32_t diff = table_difference(table_entry(values[i + 1]), ti);
        v = static_cast<double>(ti) + static_cast<double>(diff) * (x - static_cast<double>(i));
    }
    // Entries are percentages: 25 gives the weight 0.25, 250 stops at 1 and -20 at 0.
    v *= 0.01;
    *w = !(v > 0.0) ? 0.0 : v >= 1.0 ? 1.0 : v;
    return true;
}

// Sends a whole stored entry, unless changemode finds it unchanged.
void send_entry(Storage* x, Item* r, const Slot* e) {
    Atoms atoms = slot_entry_atoms(e);
    if (x->changemode && equals_last_value(x, r, atoms)) return;
    send_value(x, r, atoms);
}

// Modes 2 and 3: B's entry or A's. Both test p >= arg, so a NaN position
// takes A's entry in mode 2 and B's in mode 3.
const Slot* threshold_choice(uint8_t mode, const Slot* a, const Slot* b, double p, double arg) {
    // With arg 0.5 and p 0.5 the threshold counts as reached: mode 2 gives B, mode 3 gives A.
    bool reached = p >= arg;
    return (mode == INTERP_THRESH) == reached ? b : a;
}

void send_mix(Storage* x, Item* r, const Slot* a, const Slot* b, double w) {
    // Only positions that both entries have are sent: counts of 3 and 2 give 2 atoms.
    size_t n = static_cast<size_t>(std::min(a->count, b->count));
    SmallBuffer<Atom, 8> out(n, Atom());
    for (size_t k = 0; k < n; ++k) {
        const Atom& ak = a->atoms()[k];
        const Atom& bk = b->atoms()[k];
        // A's symbol or object passes unchanged whatever the weight, even at w = 1, and B's atom
        // is not looked at.
        if (ak.a_type == AtomType::Sym || ak.a_type == AtomType::Obj) {
            out[k] = ak;
            continue;
        }
        double av = number_of(ak);
        // Where B holds no number the difference becomes 0, so A's number goes out at any finite
        // weight.
        double bv = is_number(bk) ? number_of(bk) : av;
        // The weight is not clamped here: between 10 and 20, w = 0.25 gives 12.5 and w = 1.5 gives
        // 25. Longs come out as floats too.
        out[k] = float_atom((bv - av) * w + av);
    }
    Atoms value(out.data(), n);
    if (x->changemode && equals_last_value(x, r, value)) return;
    send_value(x, r, value);
}

// A nested storage object is told both slots and the shaped position, and
// recalls its own slots between them.
void send_nested(Storage* x, Item* r, const Slot* a, const Slot* b, double position) {
    // Reads the first atom of both entries without looking at their counts, so neither may be
    // empty.
    Atom out[3] = {atom_long(atom_getlong(a->atoms())), atom_long(atom_getlong(b->atoms())),
                   atom_float(position)};
    send_value(x, r, Atoms(out, 3));
}

void interp_nested(Storage* x, Item* r, const Slot* a, const Slot* b, double p) {
    switch (r->interp_mode) {
        case INTERP_LINEAR:
            send_nested(x, r, a, b, p);
            break;
        case INTERP_POW:
        case INTERP_EXP:
            // An exponent of 2 turns p = 0.5 into 0.25; an exponent of 1 leaves p as it is.
            send_nested(x, r, a, b, std::pow(p, r->interp_arg));
            break;
        case INTERP_TABLE: {
            // The table only has to exist: its contents play no part here.
            std::vector<int64_t> values;
            if (table_get(r->interp_table, &values) == ERR_NONE)
                send_nested(x, r, a, b, std::pow(p, r->interp_arg));
            else
                send_entry(x, r, a);
            break;
        }
        case INTERP_THRESH:
        case INTERP_ITHRESH:
            send_entry(x, r, threshold_choice(r->interp_mode, a, b, p, r->interp_arg));
            break;
        default:
            break;
    }
}

}  // namespace

uint8_t interp_mode_from_symbol(Symbol* s) {
    // The index in this array is the mode number, so the order has to follow the INTERP_
    // constants.
    Symbol* const modes[] = {fam.off, fam.linear, fam.thresh, fam.ithresh,
                             fam.pow, fam.exp,    fam.table};
    for (uint8_t m = 0; m <= INTERP_TABLE; ++m)
        if (s == modes[m]) return m;
    return INTERP_LINEAR;
}

// For modes 0 to 6 this is the inverse of interp_mode_from_symbol.
Symbol* interp_mode_symbol(int64_t mode) {
    switch (mode) {
        case INTERP_OFF:
            return fam.off;
        case INTERP_THRESH:
            return fam.thresh;
        case INTERP_ITHRESH:
            return fam.ithresh;
        case INTERP_POW:
            return fam.pow;
        case INTERP_EXP:
            return fam.exp;
        case INTERP_TABLE:
            return fam.table;
        default:
            return fam.linear;
    }
}

// For display only: modes 4 and 5 share a label, and interp_mode_from_symbol would read the labels
// taken from voc as linear.
Symbol* interp_mode_label(int64_t mode) {
    switch (mode) {
        case INTERP_LINEAR:
            return fam.linear;
        case INTERP_THRESH:
            return voc.threshold;
        case INTERP_ITHRESH:
            return voc.inverted_threshold;
        case INTERP_POW:
        case INTERP_EXP:
            return voc.exponential_curve;
        case INTERP_TABLE:
            return fam.table;
        default:
            return fam.off;
    }
}

void interp_set(Storage* x, Atoms args) {
    if (args.empty()) return;
    Symbol* name = fam.empty;
    int64_t mode = INTERP_OFF;
    // Negative stands for no number: a missing argument or a table name leaves it so, and the
    // defaults below apply.
    double arg = -1.0;
    Symbol* table = fam.empty;
    if (args[0].a_type == AtomType::Sym) name = atom_getsym(&args[0]);
    if (args.size() > 1) {
        if (args[1].a_type == AtomType::Sym)
            mode = interp_mode_from_symbol(atom_getsym(&args[1]));
        else if (is_number(args[1]))
            mode = atom_getlong(&args[1]);
    }
    if (args.size() > 2) {
        if (args[2].a_type == AtomType::Sym)
            table = atom_getsym(&args[2]);
        else if (is_number(args[2]))
            arg = atom_getfloat(&args[2]);
    }
    if (!has_name(name) || !x->client_list) return;
    Item* r = find_with_alias(x, name);
    if (!r || r->children) return;

    // Clamped before the narrowing cast: 300 becomes 6, where the cast alone would give 44.
    r->interp_mode = static_cast<uint8_t>(std::clamp<int64_t>(mode, INTERP_OFF, INTERP_TABLE));
    if (arg < 0.0) {
        switch (r->interp_mode) {
            case INTERP_TABLE:
                // Leaves interp_arg as it was, and interp_nested still uses that as the exponent
                // in this mode.
                r->interp_table = table;
                break;
            case INTERP_THRESH:
            case INTERP_ITHRESH:
                r->interp_arg = 0.5;
                break;
            case INTERP_POW:
            case INTERP_EXP:
                r->interp_arg = 1.0;
                break;
            default:
                break;
        }
    } else {
        // With mode 6, a number lands here and the table name set before stays.
        r->interp_arg = arg;
    }

    windows_refresh_cell(x, r, voc.interp);
    windows_refresh_cell(x, r, voc.interp_arg);
    if (x->dirty) jpatcher_set_dirty(x->patcher, true);
    refresh_windows(x);
}

void storage_interp(Storage* x, Symbol* s, Atoms args) {
    // The handler passes itself as the template argument, so that the requeued message runs this
    // same function later.
    if (requeued_while_initialising<storage_interp>(x, s, args)) return;
    interp_set(x, args);
}

void storage_getinterp(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<storage_getinterp>(x, s, args)) return;
    if (args.empty() || args[0].a_type != AtomType::Sym || !x->client_list) return;
    Symbol* name = atom_getsym(&args[0]);
    if (!has_name(name)) return;
    Item* r = find_with_alias(x, name);
    if (!r) return;
    // Repeats the name as it was asked for, so a query by alias is answered with the alias.
    Atom out[3] = {atom_sym(name), atom_sym(interp_mode_symbol(r->interp_mode)), {}};
    size_t n = 2;
    if (r->interp_mode == INTERP_TABLE)
        out[n++] = atom_sym(r->interp_table);
    else if (r->interp_mode >= INTERP_THRESH)
        out[n++] = atom_float(r->interp_arg);
    reply(x, voc.interp, Atoms(out, n));
}

void interp_client(Storage* x, Item* r, const Slot* a, const Slot* b, double p) {
    // Tested before the mode, because a nested storage's entry starts with a slot number, which
    // must not be mixed like a value.
    if (r->nested_storage) {
        interp_nested(x, r, a, b, p);
        return;
    }
    double w = 0.0;
    switch (r->interp_mode) {
        case INTERP_LINEAR:
            w = p;
            break;
        case INTERP_POW:
        case INTERP_EXP:
            w = std::pow(p, r->interp_arg);
            break;
        case INTERP_TABLE:
            if (!table_weight(r->interp_table, p, &w)) {
                // Sends the stored atoms themselves, so longs stay longs here, unlike in send_mix.
                send_entry(x, r, a);
                return;
            }
            break;
        case INTERP_THRESH:
        case INTERP_ITHRESH:
            send_entry(x, r, threshold_choice(r->interp_mode, a, b, p, r->interp_arg));
            return;
        default:
            return;
    }
    send_mix(x, r, a, b, w);
}

}  // namespace vrex
