// Sets of addresses in flat arrays (open addressing, linear probing): no
// allocation per element, so sets of millions of objects stay cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zolt::detail {

// Any non-null pointers.
class PointerSet {
public:
    PointerSet() = default;
    // Room for `n` elements without growing.
    explicit PointerSet(size_t n) { reserve(n); }

    // Whether `p` was new. May throw std::bad_alloc when the set grows.
    bool insert(const void* p) {
        if ((count_ + 1) * 2 > slots_.size()) grow((count_ + 1) * 2);
        size_t i = home(p);
        for (; slots_[i]; i = (i + 1) & mask_)
            if (slots_[i] == p) return false;
        slots_[i] = p;
        ++count_;
        return true;
    }

    // Whether `p` was there.
    bool erase(const void* p) {
        if (count_ == 0) return false;
        size_t i = home(p);
        for (; slots_[i] != p; i = (i + 1) & mask_)
            if (!slots_[i]) return false;
        // Backward shift: each later element of the run that may move into
        // the hole does, so every element stays reachable from its home.
        for (size_t j = (i + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
            size_t h = home(slots_[j]);
            if (((j - h) & mask_) >= ((j - i) & mask_)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = nullptr;
        --count_;
        return true;
    }

    bool contains(const void* p) const {
        if (count_ == 0) return false;
        for (size_t i = home(p); slots_[i]; i = (i + 1) & mask_)
            if (slots_[i] == p) return true;
        return false;
    }

    size_t size() const { return count_; }

    // May throw std::bad_alloc.
    void reserve(size_t n) {
        if (n * 2 > slots_.size()) grow(n * 2);
    }

private:
    // The page of `p` (4 KB) is scattered by a 64-bit finaliser; within it the
    // address keeps its order over 64 neighbouring places. Objects made or
    // freed one after another mostly share pages, so they share cache lines
    // of the set too.
    size_t home(const void* p) const {
        auto a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
        uint64_t h = a >> 12;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return static_cast<size_t>(h + ((a >> 6) & 63)) & mask_;
    }

    void grow(size_t at_least) {
        size_t n = 16;
        while (n < at_least) n *= 2;
        std::vector<const void*> old(n, nullptr);
        old.swap(slots_);
        mask_ = n - 1;
        count_ = 0;
        for (const void* p : old)
            if (p) insert(p);
    }

    std::vector<const void*> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

// A set of 16-byte aligned addresses (what operator new returns), kept as a
// bitmap per 4 KB page in an open-addressing table of pages: objects made one
// after another share a page, so adding, finding and dropping them mostly
// touches one cache line where a set of single addresses would miss the
// cache on each.
class AlignedSet {
public:
    // Whether `p` (16-byte aligned) was new. May throw std::bad_alloc when
    // the set grows.
    bool insert(const void* p) {
        auto a = reinterpret_cast<uintptr_t>(p);
        if (pages_ * 2 + 2 > table_.size()) grow();
        Page& page = *slot_for(a >> kPageBits);
        if (!page.number) {
            page.number = a >> kPageBits;
            ++pages_;
        }
        uint64_t& word = page.bits[bit_of(a) / 64];
        uint64_t mask = uint64_t{1} << (bit_of(a) % 64);
        if (word & mask) return false;
        word |= mask;
        ++count_;
        return true;
    }

    // Whether `p` was there.
    bool erase(const void* p) {
        auto a = reinterpret_cast<uintptr_t>(p);
        if (a % 16) return false;
        Page* page = find(a);
        if (!page) return false;
        uint64_t& word = page->bits[bit_of(a) / 64];
        uint64_t mask = uint64_t{1} << (bit_of(a) % 64);
        if (!(word & mask)) return false;
        word &= ~mask;
        --count_;
        if (!(page->bits[0] | page->bits[1] | page->bits[2] | page->bits[3])) drop(page);
        return true;
    }

    bool contains(const void* p) const {
        auto a = reinterpret_cast<uintptr_t>(p);
        if (a % 16 || pages_ == 0) return false;
        const Page& page = table_[place_of(a >> kPageBits)];
        return page.number && (page.bits[bit_of(a) / 64] >> (bit_of(a) % 64) & 1);
    }

    size_t size() const { return count_; }

private:
    static constexpr unsigned kPageBits = 12;

    struct Page {
        uintptr_t number = 0;   // the address >> kPageBits; 0: an empty place
        uint64_t bits[4] = {};  // one per 16 bytes of the page
    };

    static size_t bit_of(uintptr_t a) { return (a >> 4) & 255; }

    size_t home(uintptr_t number) const {
        uint64_t h = number;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return static_cast<size_t>(h) & mask_;
    }

    // The place of page `number`, or the empty place where it would go.
    size_t place_of(uintptr_t number) const {
        size_t i = home(number);
        while (table_[i].number && table_[i].number != number) i = (i + 1) & mask_;
        return i;
    }
    Page* slot_for(uintptr_t number) { return &table_[place_of(number)]; }

    Page* find(uintptr_t a) {
        if (pages_ == 0) return nullptr;
        Page* page = slot_for(a >> kPageBits);
        return page->number ? page : nullptr;
    }

    // Backward shift, as in PointerSet::erase.
    void drop(Page* page) {
        size_t i = static_cast<size_t>(page - table_.data());
        for (size_t j = (i + 1) & mask_; table_[j].number; j = (j + 1) & mask_) {
            size_t h = home(table_[j].number);
            if (((j - h) & mask_) >= ((j - i) & mask_)) {
                table_[i] = table_[j];
                i = j;
            }
        }
        table_[i] = Page{};
        --pages_;
    }

    void grow() {
        std::vector<Page> old(table_.empty() ? 64 : table_.size() * 2);
        old.swap(table_);
        mask_ = table_.size() - 1;
        for (const Page& page : old)
            if (page.number) *slot_for(page.number) = page;
    }

    std::vector<Page> table_;
    size_t mask_ = 0;
    size_t pages_ = 0;
    size_t count_ = 0;
};

}  // namespace zolt::detail
