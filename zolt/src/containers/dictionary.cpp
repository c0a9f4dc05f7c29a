// Dictionaries: ordered keys, each holding a list of atoms. The dictionaries,
// atom arrays and strings among those atoms are owned by the dictionary.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "containers_internal.h"
#include "internal/files_internal.h"

namespace zolt {

namespace {

// Most entries hold one atom or two: those live in the entry itself.
constexpr uint32_t kInPlace = 2;
// Up to this many entries a key is found by walking them; beyond, by an index.
constexpr long kWalked = 8;
// Entries come in blocks of growing size, up to this many entries a block.
constexpr size_t kFirstBlock = 4;
constexpr size_t kLargestBlock = 1024;

static_assert(std::is_trivially_copyable_v<Atom>);

// An entry never moves while it exists, so its atoms stay where they are
// until the entry itself changes. The entries are chained in key order.
struct Entry {
    Entry() : there(nullptr) {}
    Symbol* key = nullptr;
    Entry* prev = nullptr;
    Entry* next = nullptr;
    uint32_t count = 0;
    uint32_t room = kInPlace;  // kInPlace: the atoms are `here`, else `there`
    union {
        Atom here[kInPlace];
        Atom* there;
    };

    Atom* atoms() { return room == kInPlace ? here : there; }
    Atoms view() { return Atoms(atoms(), count); }
};

// The entries of one dictionary: blocks that hold them (a removed entry's
// place is reused), their chain in key order, and an open-addressing index
// by key once they are more than a few. Not locked itself; it frees no object.
class Contents {
public:
    Contents() = default;
    Contents(const Contents&) = delete;
    Contents& operator=(const Contents&) = delete;
    ~Contents() { release(); }

    void swap(Contents& o) noexcept {
        blocks_.swap(o.blocks_);
        std::swap(block_room_, o.block_room_);
        std::swap(block_used_, o.block_used_);
        std::swap(spare_, o.spare_);
        std::swap(head_, o.head_);
        std::swap(tail_, o.tail_);
        std::swap(count_, o.count_);
        std::swap(held_, o.held_);
        index_.swap(o.index_);
        std::swap(mask_, o.mask_);
        std::swap(shift_, o.shift_);
    }

    long size() const { return count_; }
    Entry* first() const { return head_; }
    // Whether an entry holds an object atom (or did since the last release).
    bool holds_objects() const { return held_.objects > 0; }

    Entry* find(Symbol* key) const {
        if (!index_) {
            for (Entry* e = head_; e; e = e->next)
                if (e->key == key) return e;
            return nullptr;
        }
        for (size_t i = home(key);; i = (i + 1) & mask_)
            if (!index_[i] || index_[i]->key == key) return index_[i];
    }

    // Room in the index for `entries` without growing it on the way (none
    // made when memory runs out: it grows as it must then).
    void reserve(size_t entries) {
        if (entries > static_cast<size_t>(kWalked) && entries * 2 > (index_ ? mask_ + 1 : 0))
            grow_index(entries);
    }

    // The entry of `key`; a new, empty last one (`*made` true) when it has
    // none. Null when memory runs out. One probe of the index finds the key
    // or the place for it.
    Entry* entry_for(Symbol* key, bool* made) {
        *made = false;
        size_t at = 0;
        if (index_) {
            for (at = home(key); index_[at]; at = (at + 1) & mask_)
                if (index_[at]->key == key) return index_[at];
        } else {
            for (Entry* e = head_; e; e = e->next)
                if (e->key == key) return e;
        }
        size_t after = static_cast<size_t>(count_) + 1;
        bool grow = index_ ? after * 2 > mask_ + 1 : after > kWalked;
        if (grow && !grow_index(after)) return nullptr;
        Entry* e = new_entry();
        if (!e) return nullptr;
        e->key = key;
        e->prev = tail_;
        e->next = nullptr;
        (tail_ ? tail_->next : head_) = e;
        tail_ = e;
        ++count_;
        if (index_) {
            if (grow)
                for (at = home(key); index_[at];) at = (at + 1) & mask_;
            index_[at] = e;
        }
        *made = true;
        return e;
    }

    // Gives the entry a copy of `atoms` (which may be its own); false, with
    // the entry unchanged, when memory runs out.
    bool assign(Entry* e, Atoms atoms) {
        if (atoms.size() > UINT32_MAX) return false;
        auto n = static_cast<uint32_t>(atoms.size());
        if (n > e->room) {
            Atom* more = new (std::nothrow) Atom[n];
            if (!more) return false;
            std::memcpy(more, atoms.data(), n * sizeof(Atom));
            if (e->room == kInPlace)
                ++held_.heaps;
            else
                delete[] e->there;
            e->there = more;
            e->room = n;
        } else if (n > 0) {
            std::memmove(e->atoms(), atoms.data(), n * sizeof(Atom));
        }
        e->count = n;
        for (const Atom& a : atoms) held_.objects += a.a_type == AtomType::Obj;
        return true;
    }

    void remove(Entry* e) {
        if (index_) index_drop(e);
        unlink(e);
        recycle(e);
    }

    // Drops every entry (not the objects they hold) and the room they took.
    void release() {
        for (Entry* e = head_; held_.heaps > 0 && e; e = e->next)
            if (e->room > kInPlace) delete[] e->there;
        blocks_.clear();
        block_room_ = block_used_ = 0;
        spare_ = head_ = tail_ = nullptr;
        count_ = 0;
        held_ = Held{};
        index_.reset();
        mask_ = 0;
        shift_ = 0;
    }

private:
    Entry* new_entry() {
        if (Entry* e = spare_) {
            spare_ = e->next;
            return e;
        }
        if (block_used_ == block_room_) {
            size_t room = block_room_ == 0 ? kFirstBlock : std::min(block_room_ * 2, kLargestBlock);
            // Raw room: an entry is made when it is taken.
            Block block(static_cast<Entry*>(::operator new(room * sizeof(Entry), std::nothrow)));
            if (!block) return nullptr;
            try {
                blocks_.push_back(std::move(block));
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
            block_room_ = room;
            block_used_ = 0;
        }
        return new (blocks_.back().get() + block_used_++) Entry;
    }

    // Back to the spare entries, its heap atoms freed.
    void recycle(Entry* e) {
        if (e->room > kInPlace) {
            delete[] e->there;
            --held_.heaps;
        }
        e->room = kInPlace;
        e->count = 0;
        e->key = nullptr;
        e->prev = nullptr;
        e->next = spare_;
        spare_ = e;
    }

    void unlink(Entry* e) {
        (e->prev ? e->prev->next : head_) = e->next;
        (e->next ? e->next->prev : tail_) = e->prev;
        --count_;
    }

    size_t home(Symbol* key) const {
        auto h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
        return static_cast<size_t>((h * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

    // An index with room for `entries` (twice as many places), holding every
    // entry there is.
    bool grow_index(size_t entries) {
        unsigned bits = 4;
        while ((size_t{1} << bits) < entries * 2) ++bits;
        std::unique_ptr<Entry*[]> grown(new (std::nothrow) Entry*[size_t{1} << bits]());
        if (!grown) return false;
        index_ = std::move(grown);
        mask_ = (size_t{1} << bits) - 1;
        shift_ = 64 - bits;
        for (Entry* x = head_; x; x = x->next) {
            size_t i = home(x->key);
            while (index_[i]) i = (i + 1) & mask_;
            index_[i] = x;
        }
        return true;
    }

    // Backward shift: each later index entry of the run that may move into
    // the hole does, so every key stays reachable from its home.
    void index_drop(Entry* e) {
        size_t i = home(e->key);
        while (index_[i] != e) i = (i + 1) & mask_;
        for (size_t j = (i + 1) & mask_; index_[j]; j = (j + 1) & mask_) {
            size_t h = home(index_[j]->key);
            if (((j - h) & mask_) >= ((j - i) & mask_)) {
                index_[i] = index_[j];
                i = j;
            }
        }
        index_[i] = nullptr;
    }

    struct FreeBlock {
        void operator()(Entry* block) const { ::operator delete(block); }
    };
    using Block = std::unique_ptr<Entry, FreeBlock>;  // entries need no destruction
    // What makes releasing walk the entries; while both are 0 it doesn't.
    struct Held {
        size_t heaps = 0;    // entries whose atoms are on the heap
        size_t objects = 0;  // object atoms ever stored since the last release
    };

    std::vector<Block> blocks_;
    size_t block_room_ = 0;   // of the last block
    size_t block_used_ = 0;   // of the last block
    Entry* spare_ = nullptr;  // removed entries, chained by `next`
    Entry* head_ = nullptr;
    Entry* tail_ = nullptr;
    long count_ = 0;
    std::unique_ptr<Entry*[]> index_;  // null while the entries are few
    size_t mask_ = 0;
    unsigned shift_ = 0;
    Held held_;
};

struct DictionaryData : Dictionary {
    std::mutex lock;
    Contents entries;
};

DictionaryData* data(Dictionary* x) {
    return static_cast<DictionaryData*>(x);
}

bool holds(Atoms atoms, Object* o) {
    return std::any_of(atoms.begin(), atoms.end(), [o](const Atom& a) {
        return a.a_type == AtomType::Obj && a.a_w.w_obj == o;
    });
}

// Collects the owned objects of `atoms` that `keep` does not hold.
void collect_owned(Atoms atoms, Atoms keep, std::vector<Object*>& doomed) {
    for (const Atom& a : atoms)
        if (a.a_type == AtomType::Obj && detail::is_container_object(a.a_w.w_obj) &&
            !holds(keep, a.a_w.w_obj))
            doomed.push_back(a.a_w.w_obj);
}

// Collects the owned objects of every entry.
void collect_all_owned(const Contents& entries, std::vector<Object*>& doomed) {
    if (!entries.holds_objects()) return;
    for (Entry* e = entries.first(); e; e = e->next) collect_owned(e->view(), {}, doomed);
}

void clear_locked(Dictionary* dict, std::vector<Object*>& doomed) {
    DictionaryData* d = data(dict);
    collect_all_owned(d->entries, doomed);
    d->entries.release();
}

void dictionary_free(DictionaryData* d) {
    object_unregister(d);
    dictionary_clear(d);
}

Object* dictionary_create() {
    return dictionary_new();
}

Object* dictionary_clone(Object* x) {
    Dictionary* dst = dictionary_new();
    if (dst && dictionary_clone_to_existing(static_cast<Dictionary*>(x), dst) != ERR_NONE) {
        object_free(dst);
        return nullptr;
    }
    return dst;
}

String* dictionary_serializeblob(DictionaryData* d) {
    return detail::dictionary_blob(d);
}

Err dictionary_deserializeblob(DictionaryData* d, int64_t length, const char* bytes) {
    return detail::dictionary_unblob(d, length, bytes);
}

// Stores `atoms` under `key`: a new key goes last, an existing one keeps its
// place and its old owned objects are collected for freeing. The caller holds
// the lock.
Err put_locked(DictionaryData* d, Symbol* key, Atoms atoms, std::vector<Object*>& doomed) {
    bool made = false;
    Entry* e = d->entries.entry_for(key, &made);
    if (!e) return ERR_OUT_OF_MEM;
    size_t before = doomed.size();
    if (!made) collect_owned(e->view(), atoms, doomed);
    if (!d->entries.assign(e, atoms)) {
        doomed.resize(before);
        if (made) d->entries.remove(e);
        return ERR_OUT_OF_MEM;
    }
    return ERR_NONE;
}

Err put(Dictionary* dict, Symbol* key, Atoms atoms) {
    DictionaryData* d = data(dict);
    if (!d || !key) return ERR_INVALID_PTR;
    if (holds(atoms, d)) return ERR_GENERIC;  // a dictionary can't own itself
    std::vector<Object*> doomed;
    Err err = ERR_NONE;
    {
        std::lock_guard<std::mutex> g(d->lock);
        err = put_locked(d, key, atoms, doomed);
    }
    detail::free_objects(doomed);
    return err;
}

// Calls `read` with the key's atoms under the lock; ERR_GENERIC when the key
// is missing or `read` refuses the atoms.
template <class F>
Err read_entry(Dictionary* dict, Symbol* key, F read) {
    DictionaryData* d = data(dict);
    if (!d || !key) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> g(d->lock);
    Entry* e = d->entries.find(key);
    if (!e) return ERR_GENERIC;
    return read(e->view()) ? ERR_NONE : ERR_GENERIC;
}

// The object of an entry holding exactly one object atom.
Object* single_object(Atoms atoms) {
    return atoms.size() == 1 && atoms[0].a_type == AtomType::Obj ? atoms[0].a_w.w_obj : nullptr;
}

bool single_number(Atoms atoms) {
    return atoms.size() == 1 &&
           (atoms[0].a_type == AtomType::Long || atoms[0].a_type == AtomType::Float);
}

Err remove_entry(Dictionary* dict, Symbol* key, bool free_owned) {
    DictionaryData* d = data(dict);
    if (!d || !key) return ERR_INVALID_PTR;
    std::vector<Object*> doomed;
    {
        std::lock_guard<std::mutex> g(d->lock);
        Entry* e = d->entries.find(key);
        if (!e) return ERR_GENERIC;
        if (free_owned) collect_owned(e->view(), {}, doomed);
        d->entries.remove(e);
    }
    detail::free_objects(doomed);
    return ERR_NONE;
}

}  // namespace

namespace detail {

Class* dictionary_class() {
    static Class* c = [] {
        Class* k = class_new<DictionaryData>("dictionary", dictionary_create, dictionary_free);
        if (k) {
            class_setclone(k, dictionary_clone);
            class_addmethod(k, "serializeblob", dictionary_serializeblob, ArgKind::Cant);
            class_addmethod(k, "deserializeblob", dictionary_deserializeblob, ArgKind::Cant);
            class_register(ns_nobox(), k);
        }
        return k;
    }();
    return c;
}

Symbol* dictionary_firstkey(Dictionary* dict) {
    DictionaryData* d = data(dict);
    if (!d) return nullptr;
    std::lock_guard<std::mutex> g(d->lock);
    return d->entries.first() ? d->entries.first()->key : nullptr;
}

}  // namespace detail

Dictionary* as_dictionary(Object* o) {
    return o && o->o_class == detail::dictionary_class() ? static_cast<Dictionary*>(o) : nullptr;
}

Dictionary* dictionary_new() {
    Class* c = detail::dictionary_class();
    return c ? static_cast<Dictionary*>(object_alloc(c)) : nullptr;
}

Err dictionary_appendlong(Dictionary* d, Symbol* key, int64_t v) {
    Atom a = atom_long(v);
    return put(d, key, Atoms(&a, 1));
}

Err dictionary_appendfloat(Dictionary* d, Symbol* key, double v) {
    Atom a = atom_float(v);
    return put(d, key, Atoms(&a, 1));
}

Err dictionary_appendsym(Dictionary* d, Symbol* key, Symbol* v) {
    if (!v) return ERR_INVALID_PTR;
    Atom a = atom_sym(v);
    return put(d, key, Atoms(&a, 1));
}

Err dictionary_appendatom(Dictionary* d, Symbol* key, const Atom& a) {
    return put(d, key, Atoms(&a, 1));
}

Err dictionary_appendatoms(Dictionary* d, Symbol* key, Atoms atoms) {
    return put(d, key, atoms);
}

Err dictionary_appendentries(Dictionary* dict, std::span<const std::pair<Symbol*, Atoms>> entries) {
    DictionaryData* d = data(dict);
    if (!d) return ERR_INVALID_PTR;
    for (const auto& [key, atoms] : entries) {
        if (!key) return ERR_INVALID_PTR;
        if (holds(atoms, d)) return ERR_GENERIC;
    }
    std::vector<Object*> doomed;
    Err err = ERR_NONE;
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->entries.reserve(static_cast<size_t>(d->entries.size()) + entries.size());
        for (const auto& [key, atoms] : entries)
            if ((err = put_locked(d, key, atoms, doomed)) != ERR_NONE) break;
    }
    detail::free_objects(doomed);
    return err;
}

Err dictionary_appenddictionary(Dictionary* d, Symbol* key, Dictionary* child) {
    if (!child) return ERR_INVALID_PTR;
    Atom a = atom_obj(child);
    return put(d, key, Atoms(&a, 1));
}

Err dictionary_appendatomarray(Dictionary* d, Symbol* key, AtomArray* child) {
    if (!child) return ERR_INVALID_PTR;
    Atom a = atom_obj(child);
    return put(d, key, Atoms(&a, 1));
}

Err dictionary_appendstring(Dictionary* d, Symbol* key, const char* text) {
    if (!d || !key) return ERR_INVALID_PTR;
    String* s = string_new(text);
    if (!s) return ERR_OUT_OF_MEM;
    Atom a = atom_obj(s);
    Err err = put(d, key, Atoms(&a, 1));
    if (err != ERR_NONE) object_free(s);
    return err;
}

bool dictionary_hasentry(Dictionary* dict, Symbol* key) {
    DictionaryData* d = data(dict);
    if (!d || !key) return false;
    std::lock_guard<std::mutex> g(d->lock);
    return d->entries.find(key) != nullptr;
}

long dictionary_getentrycount(Dictionary* dict) {
    DictionaryData* d = data(dict);
    if (!d) return 0;
    std::lock_guard<std::mutex> g(d->lock);
    return d->entries.size();
}

Err dictionary_getkeys(Dictionary* dict, std::vector<Symbol*>& keys) {
    DictionaryData* d = data(dict);
    keys.clear();
    if (!d) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> g(d->lock);
    keys.reserve(static_cast<size_t>(d->entries.size()));
    for (Entry* e = d->entries.first(); e; e = e->next) keys.push_back(e->key);
    return ERR_NONE;
}

Err dictionary_getentries(Dictionary* dict, std::vector<std::pair<Symbol*, Atoms>>& entries) {
    DictionaryData* d = data(dict);
    entries.clear();
    if (!d) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> g(d->lock);
    entries.reserve(static_cast<size_t>(d->entries.size()));
    for (Entry* e = d->entries.first(); e; e = e->next) entries.emplace_back(e->key, e->view());
    return ERR_NONE;
}

void dictionary_freekeys(Dictionary*, std::vector<Symbol*>& keys) {
    keys.clear();
    keys.shrink_to_fit();
}

Err dictionary_getlong(Dictionary* d, Symbol* key, int64_t* v) {
    if (!v) return ERR_INVALID_PTR;
    return read_entry(d, key, [v](Atoms atoms) {
        if (!single_number(atoms)) return false;
        *v = atom_getlong(&atoms[0]);
        return true;
    });
}

Err dictionary_getfloat(Dictionary* d, Symbol* key, double* v) {
    if (!v) return ERR_INVALID_PTR;
    return read_entry(d, key, [v](Atoms atoms) {
        if (!single_number(atoms)) return false;
        *v = atom_getfloat(&atoms[0]);
        return true;
    });
}

Err dictionary_getsym(Dictionary* d, Symbol* key, Symbol** v) {
    if (!v) return ERR_INVALID_PTR;
    return read_entry(d, key, [v](Atoms atoms) {
        if (atoms.size() != 1 || atoms[0].a_type != AtomType::Sym) return false;
        *v = atoms[0].a_w.w_sym;
        return true;
    });
}

Err dictionary_getstring(Dictionary* d, Symbol* key, std::string& v) {
    return read_entry(d, key, [&v](Atoms atoms) {
        if (atoms.size() == 1 && atoms[0].a_type == AtomType::Sym) {
            v = atoms[0].a_w.w_sym->s_name;
            return true;
        }
        String* s = as_string(single_object(atoms));
        if (!s) return false;
        v = string_getptr(s);
        return true;
    });
}

Err dictionary_getdeflong(Dictionary* d, Symbol* key, int64_t* v, int64_t def) {
    if (!v) return ERR_INVALID_PTR;
    if (dictionary_getlong(d, key, v) != ERR_NONE) *v = def;
    return ERR_NONE;
}

Err dictionary_getdeffloat(Dictionary* d, Symbol* key, double* v, double def) {
    if (!v) return ERR_INVALID_PTR;
    if (dictionary_getfloat(d, key, v) != ERR_NONE) *v = def;
    return ERR_NONE;
}

Err dictionary_getdefsym(Dictionary* d, Symbol* key, Symbol** v, Symbol* def) {
    if (!v) return ERR_INVALID_PTR;
    if (dictionary_getsym(d, key, v) != ERR_NONE) *v = def;
    return ERR_NONE;
}

Err dictionary_getdictionary(Dictionary* d, Symbol* key, Dictionary** v) {
    if (!v) return ERR_INVALID_PTR;
    *v = nullptr;
    return read_entry(d, key, [v](Atoms atoms) {
        *v = as_dictionary(single_object(atoms));
        return *v != nullptr;
    });
}

Err dictionary_getatomarray(Dictionary* d, Symbol* key, AtomArray** v) {
    if (!v) return ERR_INVALID_PTR;
    *v = nullptr;
    return read_entry(d, key, [v](Atoms atoms) {
        *v = as_atomarray(single_object(atoms));
        return *v != nullptr;
    });
}

Err dictionary_getatoms(Dictionary* d, Symbol* key, Atoms* atoms) {
    if (!atoms) return ERR_INVALID_PTR;
    *atoms = {};
    return read_entry(d, key, [atoms](Atoms a) {
        *atoms = a;
        return true;
    });
}

Err dictionary_copyatoms(Dictionary* d, Symbol* key, std::vector<Atom>& atoms) {
    atoms.clear();
    return read_entry(d, key, [&atoms](Atoms a) {
        atoms.assign(a.begin(), a.end());
        return true;
    });
}

Err dictionary_deleteentry(Dictionary* d, Symbol* key) {
    return remove_entry(d, key, true);
}
Err dictionary_chuckentry(Dictionary* d, Symbol* key) {
    return remove_entry(d, key, false);
}

Err dictionary_clear(Dictionary* dict) {
    DictionaryData* d = data(dict);
    if (!d) return ERR_INVALID_PTR;
    std::vector<Object*> doomed;
    {
        std::lock_guard<std::mutex> g(d->lock);
        clear_locked(d, doomed);
    }
    detail::free_objects(doomed);
    return ERR_NONE;
}

Err dictionary_clone_to_existing(Dictionary* source, Dictionary* dest) {
    DictionaryData* src = data(source);
    DictionaryData* dst = data(dest);
    if (!src || !dst) return ERR_INVALID_PTR;
    if (src == dst) return ERR_NONE;
    Contents copy;
    std::vector<Object*> clones;
    bool failed = false;
    {
        // The children are cloned under src's lock so none is freed meanwhile.
        std::lock_guard<std::mutex> g(src->lock);
        for (Entry* e = src->entries.first(); e && !failed; e = e->next) {
            bool made = false;
            Entry* c = copy.entry_for(e->key, &made);
            if (c && !copy.assign(c, e->view())) c = nullptr;
            failed = !c;
            for (uint32_t i = 0; c && i < c->count; ++i) {
                Atom& a = c->atoms()[i];
                if (a.a_type != AtomType::Obj || !detail::is_container_object(a.a_w.w_obj))
                    continue;
                Object* child = object_clone(a.a_w.w_obj);
                if (!child) {
                    failed = true;
                    break;
                }
                clones.push_back(child);
                a.a_w.w_obj = child;
            }
        }
    }
    if (failed) {
        detail::free_objects(clones);
        return ERR_OUT_OF_MEM;
    }
    std::vector<Object*> doomed;
    {
        std::lock_guard<std::mutex> g(dst->lock);
        collect_all_owned(dst->entries, doomed);
        // dst's old entries go with `copy`, after the lock.
        dst->entries.swap(copy);
    }
    detail::free_objects(doomed);
    return ERR_NONE;
}

Dictionary* dictobj_register(Dictionary* d, Symbol** name) {
    return static_cast<Dictionary*>(
        detail::registry_register(sym_dictionary(), detail::dictionary_class(), d, name));
}

Dictionary* dictobj_findregistered_retain(Symbol* name) {
    return static_cast<Dictionary*>(
        detail::registry_find_retain(sym_dictionary(), detail::dictionary_class(), name));
}

Err dictobj_release(Dictionary* d) {
    return d ? object_free(d) : ERR_INVALID_PTR;
}

}  // namespace zolt
