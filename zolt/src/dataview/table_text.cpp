// A drawn data view as a text table.
#include <algorithm>
#include <cstdio>

#include "zolt/dataview.h"

namespace zolt::host {

namespace {

// Characters, not bytes: a UTF-8 continuation byte adds none.
size_t width_of(const std::string& s) {
    // The top two bits of a continuation byte are always 10, so testing the byte against 0xC0
    // finds the rest. "é" is two bytes and counts as 1.
    return static_cast<size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string cell_text(const CellDrawing& c) {
    // Each indent level adds two spaces, so 2 gives four; a negative indent is raised to 0 before
    // the cast to an unsigned size.
    std::string text(static_cast<size_t>(std::max<int64_t>(c.indent, 0)) * 2, ' ');
    text += c.text;
    std::string marks;
    if (c.coloured) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "rgba(%.2f,%.2f,%.2f,%.2f)", c.colour.red, c.colour.green,
                      c.colour.blue, c.colour.alpha);
        marks = buf;
    }
    if (c.style != 0) {
        if (!marks.empty()) marks += ' ';
        marks += "style " + std::to_string(c.style);
    }
    // The marks share one pair of braces after the text: "Kick" in opaque red with style 2 gives
    // "Kick {rgba(1.00,0.00,0.00,1.00) style 2}".
    if (!marks.empty()) text += (text.empty() ? "{" : " {") + marks + "}";
    return text;
}

std::string label_text(const ColumnDrawing& c) {
    if (c.sorted > 0) return c.label + " ^";
    if (c.sorted < 0) return c.label + " v";
    return c.label;
}

void put_line(std::string& out, const std::string& number, const std::vector<std::string>& cells,
              const std::vector<size_t>& widths) {
    std::string line = number;
    for (size_t i = 0; i < cells.size(); ++i) {
        line += " | " + cells[i];
        // The last cell gets no padding. The subtraction is unsigned, so widths[i] must be at
        // least the width of the cell.
        if (i + 1 < cells.size()) line.append(widths[i] - width_of(cells[i]), ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
}

}  // namespace

std::string table_text(const TableDrawing& t) {
    std::string out = t.title + "\n";
    // Without columns the text is the title line alone, even if there are rows.
    if (t.columns.empty()) return out;
    std::vector<std::string> header;
    for (const ColumnDrawing& c : t.columns) header.push_back(label_text(c));
    std::vector<std::vector<std::string>> rows;
    for (const RowDrawing& r : t.rows) {
        std::vector<std::string> cells;
        for (const CellDrawing& c : r.cells) cells.push_back(cell_text(c));
        rows.push_back(std::move(cells));
    }
    std::vector<size_t> widths(header.size());
    for (size_t i = 0; i < header.size(); ++i) {
        widths[i] = width_of(header[i]);
        // Each row must hold a cell for every column, as cells[i] is read unchecked.
        for (const auto& cells : rows) widths[i] = std::max(widths[i], width_of(cells[i]));
    }
    // Numbers are right-aligned to the widest one: with 12 rows, row 3 is written as " 3" and the
    // header starts with two spaces.
    size_t digits = std::to_string(rows.size()).size();
    put_line(out, std::string(digits, ' '), header, widths);
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string number = std::to_string(i + 1);
        put_line(out, std::string(digits - number.size(), ' ') + number, rows[i], widths);
    }
    return out;
}

}  // namespace zolt::host
