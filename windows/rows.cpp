/*
 * Walks the client hierarchy depth first and appends the records that become rows to one shared
 * vector. An unbound record ends its branch, while a top record, or a node that may not be a row,
 * only passes its children through. A client's row depends on the filter directly, a node's is
 * settled after its children were collected.
 */
#include "windows/rows.h"

#include <cstring>

#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "clients/settings.h"
#include "storage/storage.h"
#include "windows/list.h"

namespace vrex {

using namespace zolt;

namespace {

bool contains(Symbol* s, Symbol* filter) {
    return s && std::strstr(s->s_name, filter->s_name);
}

bool matches(Storage* x, Item* r, Symbol* filter) {
    if (filter == fam.empty) return true;
    if (contains(x->flat ? r->full_name : r->short_name, filter)) return true;
    Symbol* alias = alias_of(x, r->full_name);
    return alias && alias != fam.empty && contains(alias, filter);
}

void collect(Storage* x, Linklist* list, Symbol* filter, std::vector<void*>& out) {
    Records records(list, true);
    for (Item* r : records) {
        if (!item_bound(r)) continue;
        if (r->top) {
            collect(x, r->children, filter, out);
            continue;
        }
        if (!is_node_row(r)) {
            if (matches(x, r, filter)) out.push_back(r);
            continue;
        }
        bool may_be_row = r->autovrex_group ? x->autovrex_vis : !x->flat;
        if (!may_be_row) {
            collect(x, r->children, filter, out);
            continue;
        }
        // The node's row goes before its children's, once it is known to be one.
        size_t at = out.size();
        out.push_back(r);
        collect(x, r->children, filter, out);
        // A size of `at` + 1 means no child became a row. With `at` 4 the node sits at index 4,
        // and a size of 5 leaves its own name to decide.
        if (out.size() == at + 1 && !matches(x, r, filter)) out.pop_back();
    }
}

}  // namespace

void rows_collect(Storage* x, Linklist* list, Symbol* filter, std::vector<void*>& out) {
    if (list) collect(x, list, filter, out);
}

}  // namespace vrex
