#pragma once

#include <functional>
#include <span>
#include <string_view>

// Column widths for a table that must show every cell whole: each column is
// as wide as its header and its widest cell, and the room the columns leave
// is shared out so a wide table still fills its row. A narrow window then
// scrolls the table sideways instead of cutting a cell short. UI thread.
namespace kestrune::ui {

// How a table measures what its cells hold.
struct CellMeasure {
    std::function<float(std::string_view)> text_width;
    float logo_width = 0;  // the logo and its gap before a symbol
    float spacing = 0;     // between a symbol and the mark after it
};

// The width of a symbol cell: the logo, the symbol and, when `mark` is not
// empty, the spacing and the mark.
float symbol_cell_width(const CellMeasure& measure, std::string_view symbol, std::string_view mark);

// Widens the column to hold `width`.
void hold_width(std::span<float> widths, std::size_t column, float width);

// Gives the room the columns leave of `available` (the content width they
// share) to the columns in proportion to their `shares`; when there is none
// the widths stand and add up past it.
void share_room(std::span<float> widths, std::span<const float> shares, float available);

}  // namespace kestrune::ui
