/*
 * Fills one global table with the symbols that the window code uses as message, attribute and
 * class names, so those uses read a pointer instead of looking a text up again. The fields are
 * null until the interning function has run. window_class already reads the table while it builds
 * a window class, so the interning has to come first.
 */
#include "windows/vocab.h"

namespace vrex {

using zolt::gensym;

// Value-initialised, so a symbol read too early is a null pointer rather than an arbitrary one.
WindowSymbols wsym{};

// Field and text are spelled alike in each line; a mismatch would still compile and show up only
// at run time, as a message or attribute under another name. A field added to the struct needs its
// line here too, or it stays null.
void vocab_intern_windows() {
    wsym.name = gensym("name");
    // Differs from the field above by its capital alone: the lower-case one names a column, this
    // one is a label.
    wsym.Name = gensym("Name");
    wsym.Priority = gensym("Priority");
    wsym.Interp = gensym("Interp");
    wsym.Data = gensym("Data");
    wsym.active_rowcomponent = gensym("active_rowcomponent");
    wsym.active_setvalue = gensym("active_setvalue");
    wsym.priority_rowcomponent = gensym("priority_rowcomponent");
    wsym.priority_setvalue = gensym("priority_setvalue");
    wsym.interp_rowcomponent = gensym("interp_rowcomponent");
    wsym.interp_setvalue = gensym("interp_setvalue");
    wsym.interp_arg_rowcomponent = gensym("interp_arg_rowcomponent");
    wsym.interp_arg_setvalue = gensym("interp_arg_setvalue");
    wsym.data_rowcomponent = gensym("data_rowcomponent");
    wsym.data_setvalue = gensym("data_setvalue");
    wsym.preset_rowcomponent = gensym("preset_rowcomponent");
    wsym.preset_setvalue = gensym("preset_setvalue");
    wsym.getcelltextstyle = gensym("getcelltextstyle");
    wsym.columnclue = gensym("columnclue");
    wsym.setvsto = gensym("setvsto");
    wsym.showhidden = gensym("showhidden");
    wsym.getsaverect = gensym("getsaverect");
    wsym.delete1row = gensym("delete1row");
    wsym.addslot = gensym("addslot");
    wsym.removeslot = gensym("removeslot");
    wsym.setslot = gensym("setslot");
    wsym.sidebarsearchbarenabler = gensym("sidebarsearchbarenabler");
    wsym.window = gensym("window");
    wsym.noedit = gensym("noedit");
    wsym.jpatcher = gensym("jpatcher");
    wsym.inspector_background = gensym("inspector_background");
    wsym.refbar_stripe2 = gensym("refbar_stripe2");
    wsym.inspector_selectedrow = gensym("inspector_selectedrow");
    wsym.zoltwindow_posttext = gensym("zoltwindow_posttext");
    wsym.inspector_header_background = gensym("inspector_header_background");
    wsym.inspector_headerline = gensym("inspector_headerline");
    wsym.toolbar_disabled_active = gensym("toolbar_disabled_active");
    wsym.vrexstorage_active = gensym("vrexstorage_active");
    wsym.locked_bgcolor = gensym("locked_bgcolor");
    wsym.linecolor = gensym("linecolor");
    wsym.brgba = gensym("brgba");
    wsym.brgba2 = gensym("brgba2");
    wsym.frgba2 = gensym("frgba2");
    wsym.frgba3 = gensym("frgba3");
    wsym.selectcolor = gensym("selectcolor");
    wsym.rowcolor1 = gensym("rowcolor1");
    wsym.rowcolor2 = gensym("rowcolor2");
    wsym.headertextcolor = gensym("headertextcolor");
    wsym.headerbgcolor = gensym("headerbgcolor");
    wsym.headerlinecolor = gensym("headerlinecolor");
}

}  // namespace vrex
