// Client records ("vrexitem"), quick-lookup records ("vrexlookup") and the
// tables of the storage object that index them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/locks.h"
#include "host/published.h"
#include "slots/slot_store.h"
#include "zolt/containers.h"
#include "zolt/patcher.h"
#include "zolt/sched.h"

namespace vrex {

struct Storage;

// One client, or one patcher level above clients. The root node (short name
// "<<top>>", bound to the top marker) is the first entry of the storage
// object's client list; a patcher node has a child list; a client has none.
// A client whose box is none is a missing client: it keeps its data.
//
// Threads: records are made, bound, unbound and deleted on the main thread;
// stores, recalls and change reports read them on any thread. A record that
// leaves the hierarchy is not freed at once: it is retired, and freed on the
// main thread once every walk that was open when it left has ended (each
// handler that may run off the main thread holds a Walk of clients/lifetime.h
// while it uses records, and a record is never out of the hierarchy and the
// tables before it is retired). So no walk waits for anything, and the
// freeing happens where the record was made. Likewise a box freed under a
// recall: the recall holds it (BoxUse) while it sets or reads its object, and
// the unbinding of a freed box waits for that one use to end. The fields that
// the main thread changes while other threads read them are Published; the
// slot entries are guarded by the data lock, the last value by the last-value
// lock.
struct Item : zolt::Object {
    // What every store and recall reads of every record comes first, in as
    // few cache lines as it takes.
    Published<zolt::Box*> box{nullptr};  // the bound box; null: missing (or the root's marker)
    // The two locks live in the record, not in blocks of their own: a store
    // or recall of many clients would miss the cache once more per client.
    RecordLock data_lock;                          // guards slots; only tried
    SlotStore slots;                               // slot entries
    Published<zolt::Linklist*> children{nullptr};  // owned records
    RecordLock value_lock;                         // guards last_value; waited for
    std::vector<zolt::Atom> last_value;            // its object atoms are owned clones
    // Where the last value's atoms are now, for walks to ask for them ahead
    // of use; written under the last-value lock (last_value_moved), read without it.
    std::atomic<const zolt::Atom*> last_value_at{nullptr};
    // The client is this attribute of its box's object (null: the object's value).
    Published<zolt::Symbol*> attr_name{nullptr};
    Published<int32_t> priority{0};
    Published<uint8_t> top{0};  // bound to the marker "<<top>>" (the root node)
    Published<uint8_t> active{1};
    Published<uint8_t> nested_storage{0};
    Published<uint8_t> interp_mode{1};
    Published<uint8_t> autovrex_group{0};
    // The vrex asks to be read before stores: asked at binding and whenever its
    // attribute changes; read by stores on any thread.
    std::atomic<uint8_t> pull_value{0};
    // Threads that hold the box now (BoxUse).
    std::atomic<uint32_t> box_users{0};
    zolt::Symbol* short_name = nullptr;
    Storage* owner = nullptr;
    Published<zolt::Symbol*> full_name{nullptr};  // the empty symbol until bound
    zolt::Symbol* registered_name = nullptr;      // its key in the name table
    zolt::Symbol* alias = nullptr;
    zolt::Box* box_before_rebuild = nullptr;  // while a rebuild runs: the box it unbound
    Published<double> interp_arg{0};
    Published<zolt::Symbol*> interp_table{nullptr};
    uint8_t default_active = 1;
    int32_t default_priority = 0;
    uint8_t default_interp_mode = 1;
    double default_interp_arg = 0;
    zolt::Symbol* default_interp_table = nullptr;
    // Its key in the lookup table, or null; read by change reports on any thread.
    Published<zolt::Object*> lookup_key{nullptr};
    uint8_t autovrex_member = 0;
    uint8_t removal_due = 0;  // registered as a client, its removal not reported yet
};

// The lookup table's record for a key. Records of clients that share a key
// (attribute clients of the same attribute on boxes of one class) form a chain.
// A chain is changed on the main thread while change reports on other threads
// walk it: a record taken out of it keeps its link onward and is retired.
struct Lookup : zolt::Object {
    Item* item = nullptr;
    Published<Lookup*> next{nullptr};
};

// Main thread, from ext_main: create and register the two classes ("nobox").
zolt::Class* item_class_register();
zolt::Class* lookup_class_register();

// Main thread. A new record with the initial settings and its two locks; null
// when the host can't allocate it. Owned by the list it is appended to.
Item* item_new(Storage* x, zolt::Symbol* short_name);
// Whether the record is bound (to a box, or as the root to the top marker).
inline bool item_bound(const Item* r) {
    return r->box || r->top;
}
// Main thread. Binds the record to `box` under `full_name`, marks it a nested
// storage client when the box holds a storage object, and asks the box's
// object whether it wants its value pulled before stores. The record is no
// autovrex member until the caller says so.
void item_bind(Item* r, zolt::Box* box, zolt::Symbol* full_name);
void item_bind_top(Item* r);
void item_refresh_pull(Item* r);
// Whether the record's box holds a `vrex` object.
bool item_is_vrex(Item* r);
// Main thread. Enters a bound record into the lookup and name tables,
// reading its value when `read_value`; `is_client` says whether it is a
// client (reported by "client_add") rather than a patcher level.
void item_register(Storage* x, Item* r, bool read_value, bool is_client);
// Main thread. The record's object is gone: unbind it and its children.
void item_gone(Storage* x, Item* r);
// Main thread. Removes the record's alias, name-table and lookup-table entries.
void item_unregister_entries(Storage* x, Item* r);
// Main thread. Takes the record and its children out of every table before it is freed.
void item_unregister_tree(Storage* x, Item* r);
// With `notifymode` on, "client_remove" for a client once: a client that went
// missing reported it then, not again when its record goes.
void item_report_remove(Storage* x, Item* r);
// Main thread. Frees the whole client hierarchy.
void items_free(Storage* x);

// The top level of the hierarchy (the root node's child list), or null.
zolt::Linklist* top_level(Storage* x);
// The record whose full name is `name`: from the name table, else a
// placeholder (taken out of the placeholder table when `adopt`), else, for a
// name starting with "::", the record bound to the box the host resolves.
Item* find_by_name(Storage* x, zolt::Symbol* name, bool adopt);
// Main thread. The record for a client of full name `full` that `list` (its
// level) holds no record of `short_name` for. Full names stay unique: the
// JSON reader's placeholder of that name, or the missing client known under
// it elsewhere in the hierarchy (its object came back as another kind), is
// moved into `list` with its entries and settings; a client of that name
// bound elsewhere is answered where it stands, bound, for the caller to
// leave alone; else a new record is appended. Null when memory runs out.
Item* item_for_client(Storage* x, zolt::Linklist* list, zolt::Symbol* short_name,
                      zolt::Symbol* full);
// Depth first through `list` for the record bound to `box` (and, when
// `attr` is given, with that attribute name); `*parent` gets the record whose
// child list held it.
Item* find_by_box(zolt::Linklist* list, zolt::Box* box, zolt::Symbol* attr, Item** parent);
// The record the lookup table holds for `key` (for a chained key, the one
// bound to `box`), or null.
Item* find_by_key(Storage* x, zolt::Object* key, zolt::Box* box);
// The record reached through the levels of `path` ("a::b::c"); autovrex groups
// add no level.
Item* find_by_path(zolt::Linklist* list, std::string_view path, Item** parent);
// Unless the hierarchy is being built, redraws both windows' rows.
void refresh_windows(Storage* x);
// Sorts the list in place by ascending priority; records of equal priority
// keep their order.
void sort_by_priority(zolt::Linklist* list);
// The records of a list as they are now (none for null): a walk over them is
// not disturbed by another thread sorting the list meanwhile.
std::vector<Item*> records_of(zolt::Linklist* list);

// The same for the walks every store and recall make: the records are kept
// in a buffer of the thread's own, which walks inside walks share as a stack
// (one level's records above the next), so once it has grown a walk
// allocates nothing. With `by_priority` the list is first sorted as
// sort_by_priority sorts it, unless it is in that order already. Out of
// memory, the walk finds no records. Lives on the stack only.
class Records {
public:
    explicit Records(zolt::Linklist* list, bool by_priority = false);
    ~Records();
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    // Reads through the buffer by index: a walk inside may have moved it.
    class iterator {
    public:
        iterator(const std::vector<zolt::Object*>* buffer, size_t at) : buffer_(buffer), at_(at) {}
        Item* operator*() const {
            // A walk of many clients waits for memory at every record: the
            // fields it reads first are asked for a few records ahead.
            const std::vector<zolt::Object*>& b = *buffer_;
            if (at_ + kAhead < b.size()) {
                const char* ahead = reinterpret_cast<const char*>(b[at_ + kAhead]);
                for (size_t line = 0; line < kHotBytes; line += 64) __builtin_prefetch(ahead + line);
            }
            // Nearer, where that record's values are, as it said last.
            if (at_ + kAhead / 2 < b.size()) {
                const auto* near = static_cast<const Item*>(b[at_ + kAhead / 2]);
                const char* entries =
                    reinterpret_cast<const char*>(near->slots.at.load(std::memory_order_relaxed));
                uint32_t n = near->slots.count.load(std::memory_order_relaxed);
                if (entries && n) {
                    // The first entries and the last: a lookup looks at the last first.
                    size_t bytes = n * sizeof(Slot);
                    for (size_t line = 0; line < bytes && line < kEntryBytes; line += 64)
                        __builtin_prefetch(entries + line);
                    __builtin_prefetch(entries + bytes - sizeof(Slot));
                }
                __builtin_prefetch(near->last_value_at.load(std::memory_order_relaxed));
            }
            return static_cast<Item*>(b[at_]);
        }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const iterator& o) const { return at_ != o.at_; }

    private:
        static constexpr size_t kAhead = 6;
        static constexpr size_t kHotBytes = 192;  // the record's fields up to its priority
        static constexpr size_t kEntryBytes = 128;  // the first slots' entries
        const std::vector<zolt::Object*>* buffer_;
        size_t at_;
    };
    iterator begin() const { return {buffer_, first_}; }
    iterator end() const { return {buffer_, last_}; }

private:
    std::vector<zolt::Object*>* buffer_;
    size_t first_;
    size_t last_;
};

// The client's current value, read from its attribute or its object; the
// objects in it are the caller's own clones.
void item_read_value(Item* r, std::vector<zolt::Atom>& out);
// Any thread. Makes `value` (owned as item_read_value gives it) the client's
// last value under its last-value lock, freeing the old one.
void item_set_last_value(Item* r, std::vector<zolt::Atom> value);
// Any thread. Exchanges `value` (owned as item_read_value gives it) with the
// client's last value under its last-value lock: `value` holds the old one
// then, for the caller to free.
void item_swap_last_value(Item* r, std::vector<zolt::Atom>& value);
// Under the last-value lock, after the last value changed: notes where it is.
inline void last_value_moved(Item* r) {
    r->last_value_at.store(r->last_value.data(), std::memory_order_relaxed);
}
// Frees the objects a value holds (the value's own clones) and empties it.
void value_free(std::vector<zolt::Atom>& value);

}  // namespace vrex
