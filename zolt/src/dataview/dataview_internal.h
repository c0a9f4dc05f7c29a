// The records of data views and their columns, shared by the files of
// zolt/src/dataview only.
#pragma once

#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zolt/dataview.h"

namespace zolt::detail {

struct ColumnRec : JColumn {
    JDataview* owner = nullptr;
    Symbol* name = nullptr;
    Symbol* label = nullptr;
    long width = 100;
    long minwidth = 10;
    long maxwidth = 0;  // 0: its width; -1: any
    double indent_spacing = 0;
    Symbol* component_msg = nullptr;
    Symbol* value_msg = nullptr;
    Symbol* textstyle_msg = nullptr;
    int64_t reference = 0;
    bool sortable = false;
    bool hidden = false;
};

// What the view drew of one row, by column name.
struct PaintedRow {
    bool stripe = false;
    std::unordered_map<Symbol*, host::CellDrawing> cells;
};

struct CellKey {
    Symbol* column;
    RowRef row;
    bool operator==(const CellKey& o) const { return column == o.column && row == o.row; }
};
struct CellKeyHash {
    size_t operator()(const CellKey& k) const noexcept {
        return std::hash<const void*>{}(k.column) * 31 + std::hash<const void*>{}(k.row);
    }
};

struct DataviewRec : JDataview {
    Object* client = nullptr;
    std::vector<ColumnRec*> columns;                // owned, in order
    std::unordered_map<Symbol*, ColumnRec*> named;  // the same by name
    std::vector<RowRef> rows;
    std::unordered_set<RowRef> row_set;
    PatcherView* view = nullptr;
    Object* box = nullptr;
    double selectcolor[4] = {0.75, 0.85, 0.95, 1};
    double rowcolor1[4] = {1, 1, 1, 1};
    double rowcolor2[4] = {1, 1, 1, 1};
    double headertextcolor[4] = {0, 0, 0, 1};
    double headerbgcolor[4] = {1, 1, 1, 1};
    double headerlinecolor[4] = {0, 0, 0, 1};
    long height = 18;
    bool autosize_right = false;
    bool autosize_bottom = false;
    bool autosize_rightcolumn = false;
    Symbol* clue_msg = nullptr;
    double scroll_h = 0;
    double scroll_v = 0;
    Symbol* sort_column = nullptr;
    int sort_order = 1;
    // Main thread: what is on screen.
    std::unordered_map<RowRef, PaintedRow> painted;
    // Any thread: what is to be drawn again.
    std::mutex pending_lock;
    bool pending_all = false;
    std::unordered_set<RowRef> pending_rows;
    std::unordered_set<CellKey, CellKeyHash> pending_cells;
};

inline DataviewRec* rec(JDataview* dv) {
    return static_cast<DataviewRec*>(dv);
}
inline ColumnRec* rec(JColumn* c) {
    return static_cast<ColumnRec*>(c);
}

}  // namespace zolt::detail
