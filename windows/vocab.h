// The editor windows' vocabulary: column names, labels, the messages the
// windows and lists answer and send, and the host colours they use. Interned
// once by ext_main as the window classes are registered, read-only afterwards.
#pragma once

#include "zolt/symbols.h"

namespace vrex {

struct WindowSymbols {
    // Columns ("active", "priority", "interp", "interp_arg" and "data" are voc's).
    zolt::Symbol* name;
    // Labels.
    zolt::Symbol* Name;
    zolt::Symbol* Priority;
    zolt::Symbol* Interp;
    zolt::Symbol* Data;
    // Messages of the lists' columns.
    zolt::Symbol* active_rowcomponent;
    zolt::Symbol* active_setvalue;
    zolt::Symbol* priority_rowcomponent;
    zolt::Symbol* priority_setvalue;
    zolt::Symbol* interp_rowcomponent;
    zolt::Symbol* interp_setvalue;
    zolt::Symbol* interp_arg_rowcomponent;
    zolt::Symbol* interp_arg_setvalue;
    zolt::Symbol* data_rowcomponent;
    zolt::Symbol* data_setvalue;
    zolt::Symbol* preset_rowcomponent;
    zolt::Symbol* preset_setvalue;
    zolt::Symbol* getcelltextstyle;
    zolt::Symbol* columnclue;
    // Messages between the windows, their lists and the host.
    zolt::Symbol* setvsto;
    zolt::Symbol* showhidden;
    zolt::Symbol* getsaverect;
    zolt::Symbol* delete1row;
    zolt::Symbol* addslot;
    zolt::Symbol* removeslot;
    zolt::Symbol* setslot;
    zolt::Symbol* sidebarsearchbarenabler;
    zolt::Symbol* window;
    zolt::Symbol* noedit;
    zolt::Symbol* jpatcher;
    // Host colours and the attributes linked to them.
    zolt::Symbol* inspector_background;
    zolt::Symbol* refbar_stripe2;
    zolt::Symbol* inspector_selectedrow;
    zolt::Symbol* zoltwindow_posttext;
    zolt::Symbol* inspector_header_background;
    zolt::Symbol* inspector_headerline;
    zolt::Symbol* toolbar_disabled_active;
    zolt::Symbol* vrexstorage_active;
    zolt::Symbol* locked_bgcolor;
    zolt::Symbol* linecolor;
    zolt::Symbol* brgba;
    zolt::Symbol* brgba2;
    zolt::Symbol* frgba2;
    zolt::Symbol* frgba3;
    zolt::Symbol* selectcolor;
    zolt::Symbol* rowcolor1;
    zolt::Symbol* rowcolor2;
    zolt::Symbol* headertextcolor;
    zolt::Symbol* headerbgcolor;
    zolt::Symbol* headerlinecolor;
};

extern WindowSymbols wsym;

// Main thread, from ext_main.
void vocab_intern_windows();

}  // namespace vrex
