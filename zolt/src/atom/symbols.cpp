// The symbol table: one interned Symbol per text, for the life of the process.
#include "zolt/symbols.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace zolt {
namespace {

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Nodes of an unordered_map never move, so each key's characters and each
// Symbol stay where they are: s_name points into the key.
struct SymbolTable {
    std::shared_mutex mutex;
    std::unordered_map<std::string, Symbol, TextHash, TextEqual> symbols;

    // Caller holds the mutex exclusively.
    Symbol* insert_locked(std::string_view text) {
        auto [it, inserted] = symbols.try_emplace(std::string(text), Symbol{nullptr, nullptr});
        if (inserted) it->second.s_name = it->first.c_str();
        return &it->second;
    }
};

// Leaked on purpose: symbols must outlive every static destructor that may use them.
SymbolTable& table() {
    static SymbolTable* t = new SymbolTable;
    return *t;
}

// A symbol's text is a C string, so it ends at the first NUL.
std::string_view c_text(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

}  // namespace

Symbol* gensym(std::string_view text) {
    text = c_text(text);
    SymbolTable& t = table();
    {
        std::shared_lock lock(t.mutex);
        auto it = t.symbols.find(text);
        if (it != t.symbols.end()) return &it->second;
    }
    try {
        std::unique_lock lock(t.mutex);
        return t.insert_locked(text);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Symbol* symbol_unique() {
    static std::atomic<uint32_t> counter{0};
    SymbolTable& t = table();
    char text[16];
    for (;;) {
        uint32_t n = counter.fetch_add(1, std::memory_order_relaxed) % 1000000000u;
        std::snprintf(text, sizeof text, "u%09u", static_cast<unsigned>(n));
        try {
            std::unique_lock lock(t.mutex);
            if (t.symbols.find(std::string_view(text)) == t.symbols.end())
                return t.insert_locked(text);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
}

CommonSymbols* common_symbols_gettable() {
    static CommonSymbols* table = new CommonSymbols{
        gensym(""),           gensym("modified"),   gensym("attr_modified"), gensym("valueset"),
        gensym("free"),       gensym("getname"),    gensym("varname"),       gensym("newobj"),
        gensym("patcher"),    gensym("jpatcher"),   gensym("jbox"),          gensym("dumpout"),
        gensym("box"),        gensym("nobox"),      gensym("int"),           gensym("float"),
        gensym("list"),       gensym("anything"),   gensym("bang"),          gensym("set"),
        gensym("notify"),     gensym("getvalueof"), gensym("setvalueof"),    gensym("title"),
        gensym("getassoc"),   gensym("getindex"),   gensym("subpatcher"),    gensym("loadbang"),
        gensym("dictionary"), gensym("atomarray"),  gensym("string"),     gensym("number"),
    };
    return table;
}

}  // namespace zolt
