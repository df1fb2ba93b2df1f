#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/column_widths.h"
#include "ui/palette.h"

struct ImVec2;
struct ImVec4;

// Drawing helpers the tabs share; call them inside an ImGui frame.
namespace kestrune::ui {

ImVec4 to_imgui(const Rgba& colour);
// A tooltip with the text wrapped at 380 pixels while the last item is
// hovered, disabled or not.
void help_tooltip(const char* text);
// The same tooltip, drawn now, above an item whose top-left corner is
// `item_min` instead of at the pointer: for an item whose neighbours below
// (a list it opens, a note) must stay readable.
void help_tooltip_above(const char* text, const ImVec2& item_min);
// That tooltip above the last item while it is hovered, disabled or not:
// for a button whose outcome line lies right under it.
void help_tooltip_above_item(const char* text);
// A note on the line of the control it is about, so it is seen there,
// wrapped at the window's edge; in the default text colour without one;
// nothing when it is empty.
void note_beside(const std::string& note, const std::optional<Rgba>& colour);
// "%+.2f" of the value, green at or above 0, else red.
void signed_value_text(double value);
// The label over the value ("$%.2f", or signed_value_text), as one group.
void account_metric(const char* label, double value, bool is_signed);
// The measure of a table whose symbols follow their logos and a mark after
// a symbol sits `spacing` pixels on, in the current font.
CellMeasure table_measure(float spacing);
// The content width the columns of a table as wide as the region left
// share: less each column's padding and border, the table's outer padding
// and its vertical scrollbar.
float table_column_room(int columns);

}  // namespace kestrune::ui
