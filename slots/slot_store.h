// A client's slot entries: its stored values, one per slot, as plain values
// in one block per client.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zolt/atom.h"
#include "zolt/object.h"
#include "zolt/sched.h"

namespace vrex {

// One client's stored value in one slot. A value of up to kInline atoms lives
// in the entry itself; a longer one in a block of its own, which the entry
// keeps while it holds a longer value, so storing over it again allocates
// nothing. Every object in the atoms is the entry's own clone.
class Slot {
public:
    static constexpr int32_t kInline = 4;

    int32_t number = 0;  // -1: a detached entry
    int32_t count = 0;   // 0: empty

    explicit Slot(int32_t n = 0) : number(n) {}
    Slot(Slot&& o) noexcept : number(o.number), count(o.count) {
        std::memcpy(static_cast<void*>(&u_), &o.u_, sizeof u_);
        o.count = 0;
    }
    Slot& operator=(Slot&& o) noexcept {
        if (this != &o) {
            drop();
            number = o.number;
            count = o.count;
            std::memcpy(static_cast<void*>(&u_), &o.u_, sizeof u_);
            o.count = 0;
        }
        return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { drop(); }

    const zolt::Atom* atoms() const { return count > kInline ? u_.spilled.atoms : u_.held; }
    // Frees every object the entry holds and its atoms; the entry is empty then.
    void drop() {
        if (count > kInline) {
            free_objects(u_.spilled.atoms, count);
            zolt::sysmem_freeptr(u_.spilled.atoms);
            u_.spilled = Spill{};
        } else {
            free_objects(u_.held, count);
        }
        count = 0;
    }
    // Makes `atoms` the value, objects cloned; ERR_OUT_OF_MEM (and the entry
    // empty) when memory runs out. `atoms` must not be the entry's own.
    zolt::Err set(zolt::Atoms atoms) {
        auto n = static_cast<int32_t>(atoms.size());
        zolt::Atom* to = u_.held;
        if (n > kInline && count > kInline && u_.spilled.room >= n) {
            // The block of the longer value held now takes the new one.
            free_objects(u_.spilled.atoms, count);
            to = u_.spilled.atoms;
        } else {
            drop();
            if (n > kInline) {
                auto* block = static_cast<zolt::Atom*>(
                    zolt::sysmem_newptr(static_cast<long>(n * sizeof(zolt::Atom))));
                if (!block) return zolt::ERR_OUT_OF_MEM;
                u_.spilled = Spill{block, n};
                to = block;
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            to[i] = atoms[static_cast<size_t>(i)];
            // The entry owns its objects: a stored dictionary is its own copy.
            if (holds_object(to[i])) zolt::atom_setobj(&to[i], zolt::object_clone(to[i].a_w.w_obj));
        }
        count = n;
        return zolt::ERR_NONE;
    }

private:
    static bool holds_object(const zolt::Atom& a) {
        return a.a_type == zolt::AtomType::Obj && a.a_w.w_obj;
    }
    static void free_objects(const zolt::Atom* atoms, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            if (holds_object(atoms[i])) zolt::object_free(atoms[i].a_w.w_obj);
    }

    struct Spill {
        zolt::Atom* atoms = nullptr;
        int32_t room = 0;
    };
    union Held {
        zolt::Atom held[kInline];
        Spill spilled;
        Held() : spilled{} {}
    } u_;
};

// A client's entries, ordered by slot number: the detached ones first, the
// two entries one slot may have in the order they were added. The entries
// are plain values in one vector per client, not a host object per entry
// kept in a linked list in order of creation with a hash table keyed by the
// slot numbers' decimal names beside it: that spread a client over a dozen
// blocks (with a host object's bookkeeping for every entry), and a preset
// bank of many clients beyond the cache, while this costs about one atom's
// room per stored atom and a lookup is a binary search in one block. The
// slot index's answer (the newer of two entries) is the last entry of its
// number, and a detached entry is never found by number.
struct SlotStore {
    std::vector<Slot> entries;
    // Where the entries are now, for walks to ask for them ahead of use;
    // written under the data lock, read without it.
    std::atomic<const Slot*> at{nullptr};
    std::atomic<uint32_t> count{0};
    // The list exists: made on first use and kept (emptied or not) while the
    // record lives. Written under the data lock, read by windows without it.
    std::atomic<uint8_t> listed{0};

    // After every change of the entries, under the data lock.
    void moved() {
        at.store(entries.data(), std::memory_order_relaxed);
        count.store(static_cast<uint32_t>(entries.size()), std::memory_order_relaxed);
    }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    size_t size() const { return entries.size(); }
};

}  // namespace vrex
