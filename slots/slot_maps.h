// The storage object's two slot maps: the used-slot map (slot number -> flags,
// SLOT_USED with SLOT_LOCKED when locked; a slot exists exactly when it is a
// key) and the slot-name map (slot number -> name). Stores and queries on the
// scheduler thread use them while the main thread edits, reads and writes
// them, so one short lock guards both. It is held only inside the operations
// below, which call nothing outside the maps (no client lock, no output, no
// host call): it can't be held while waiting for anything else. Listings are
// copies, taken under the lock and walked after it.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "zolt/symbols.h"

namespace vrex {

inline constexpr uint8_t SLOT_USED = 1;
inline constexpr uint8_t SLOT_LOCKED = 16;

class SlotMaps {
public:
    using Used = std::map<int64_t, uint8_t>;
    using Names = std::map<int64_t, zolt::Symbol*>;

    // ---- the used-slot map
    bool used(int64_t slot) const {
        Guard g(m_);
        return used_.contains(slot);
    }
    // The slot's flags; 0 when it is not used.
    uint8_t flags(int64_t slot) const {
        Guard g(m_);
        auto it = used_.find(slot);
        return it == used_.end() ? 0 : it->second;
    }
    bool locked(int64_t slot) const { return flags(slot) & SLOT_LOCKED; }
    bool empty() const {
        Guard g(m_);
        return used_.empty();
    }
    // The largest used slot; -1 when none is.
    int64_t largest() const {
        Guard g(m_);
        return used_.empty() ? -1 : used_.rbegin()->first;
    }
    // The end of the run of consecutive used slots that starts at the
    // smallest one, plus one (1 with no slots); -1 when that run ends at the
    // largest 32-bit slot.
    int32_t next_free() const {
        Guard g(m_);
        if (used_.empty()) return 1;
        auto it = used_.begin();
        int64_t last = it->first;
        for (++it; it != used_.end() && it->first == last + 1; ++it) last = it->first;
        return last >= std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(last + 1);
    }
    // Makes the slot used, unlocked.
    void mark_used(int64_t slot) { set_flags(slot, SLOT_USED); }
    void set_flags(int64_t slot, uint8_t flags) {
        Guard g(m_);
        used_[slot] = flags;
    }
    // Sets or clears the lock bit of a used slot; false when it is not used.
    bool set_lock(int64_t slot, bool on) {
        Guard g(m_);
        auto it = used_.find(slot);
        if (it == used_.end()) return false;
        if (it->second != 0)
            it->second =
                static_cast<uint8_t>(on ? it->second | SLOT_LOCKED : it->second & ~SLOT_LOCKED);
        return true;
    }
    void erase_used(int64_t slot) {
        Guard g(m_);
        used_.erase(slot);
    }
    // Every used slot number from `from` on moves by `by`.
    void shift_used(int64_t from, int64_t by) {
        Guard g(m_);
        shift(used_, from, by);
    }
    Used used_slots() const {
        Guard g(m_);
        return used_;
    }
    // The used slot numbers, ascending (with `unlocked_only`, those not locked).
    std::vector<int64_t> numbers(bool unlocked_only = false) const {
        Guard g(m_);
        std::vector<int64_t> out;
        out.reserve(used_.size());
        for (const auto& [slot, flags] : used_)
            if (!unlocked_only || !(flags & SLOT_LOCKED)) out.push_back(slot);
        return out;
    }

    // ---- the slot-name map
    // The slot's name; null when it has none.
    zolt::Symbol* name(int64_t slot) const {
        Guard g(m_);
        auto it = names_.find(slot);
        return it == names_.end() ? nullptr : it->second;
    }
    void set_name(int64_t slot, zolt::Symbol* name) {
        Guard g(m_);
        names_[slot] = name;
    }
    void erase_name(int64_t slot) {
        Guard g(m_);
        names_.erase(slot);
    }
    // Every named slot number from `from` on moves by `by`.
    void shift_names(int64_t from, int64_t by) {
        Guard g(m_);
        shift(names_, from, by);
    }
    Names names() const {
        Guard g(m_);
        return names_;
    }

    // Every key of the map moves to place(key) (a std::optional<int64_t>;
    // none drops the key). Places must keep the keys' order.
    template <class Place>
    void place_used(const Place& place) {
        Guard g(m_);
        place_keys(used_, place);
    }
    template <class Place>
    void place_names(const Place& place) {
        Guard g(m_);
        place_keys(names_, place);
    }

    // Both maps empty.
    void clear() {
        Guard g(m_);
        used_.clear();
        names_.clear();
    }

private:
    using Guard = std::lock_guard<std::mutex>;

    // Moves every key from `from` on by `by` into a fresh map and swaps it in.
    // The keys keep their order, so each node is moved (not copied) to the end.
    template <class V>
    static void shift(std::map<int64_t, V>& m, int64_t from, int64_t by) {
        std::map<int64_t, V> fresh;
        while (!m.empty()) {
            auto node = m.extract(m.begin());
            if (node.key() >= from) node.key() += by;
            fresh.insert(fresh.end(), std::move(node));
        }
        m.swap(fresh);
    }

    // Each node moves to the end of a fresh map, swapped in, as in shift.
    template <class V, class Place>
    static void place_keys(std::map<int64_t, V>& m, const Place& place) {
        std::map<int64_t, V> fresh;
        while (!m.empty()) {
            auto node = m.extract(m.begin());
            auto to = place(node.key());
            if (!to) continue;
            node.key() = *to;
            fresh.insert(fresh.end(), std::move(node));
        }
        m.swap(fresh);
    }

    mutable std::mutex m_;
    Used used_;
    Names names_;
};

}  // namespace vrex
