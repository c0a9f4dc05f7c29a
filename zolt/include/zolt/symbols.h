// The host's table of fixed symbols.
#pragma once

#include "zolt/atom.h"

namespace zolt {

struct CommonSymbols {
    Symbol* s_nothing;        // the empty symbol: "no name"
    Symbol* s_modified;       // change notification
    Symbol* s_attr_modified;  // attribute changed (data: the attribute)
    Symbol* s_valueset;       // value set
    Symbol* s_free;           // object freed
    Symbol* s_getname;        // name-query method of an attribute
    Symbol* s_varname;        // the box's scripting-name attribute
    Symbol* s_newobj;         // the plain object-box class
    Symbol* s_patcher;        // the generic patcher name
    Symbol* s_jpatcher;       // class of patchers
    Symbol* s_jbox;           // class of boxes
    Symbol* s_dumpout;        // the extension record's outlet key
    Symbol* s_box;            // "box" name space
    Symbol* s_nobox;          // "nobox" name space
    Symbol* s_int;
    Symbol* s_float;
    Symbol* s_list;
    Symbol* s_anything;
    Symbol* s_bang;
    Symbol* s_set;
    Symbol* s_notify;
    Symbol* s_getvalueof;
    Symbol* s_setvalueof;
    Symbol* s_title;
    Symbol* s_getassoc;
    Symbol* s_getindex;
    Symbol* s_subpatcher;
    Symbol* s_loadbang;
    Symbol* s_dictionary;
    Symbol* s_atomarray;
    Symbol* s_string;
    Symbol* s_number;
};

// Any thread; the table lives as long as the process.
CommonSymbols* common_symbols_gettable();

}  // namespace zolt
