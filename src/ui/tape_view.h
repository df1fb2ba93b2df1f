#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "desk_core/symbol_state.h"
#include "ui/monitor_cells.h"

// The long and short tapes as plain records: the 17 columns with their
// weights and header tooltips, and one row of cells per Monitor row of the
// side. UI thread.
namespace kestrune::ui {

inline constexpr std::size_t kTapeColumns = 17;

struct TapeColumn {
    const char* name;
    float weight;
    const char* tooltip;
};
extern const std::array<TapeColumn, kTapeColumns> kTapeColumnSpecs;

// One tape row: the symbol (with "S" on the short tape) and the 16 cells
// after it.
struct TapeRowView {
    std::string symbol;
    bool short_mark = false;
    std::array<MonitorCell, kTapeColumns - 1> cells;
};

// The cells of one row; `dots` is the frame's thinking_dots.
TapeRowView tape_row_view(const SymbolState& row, bool short_side, std::string_view dots);
// The rows of one side, in vector order.
std::vector<TapeRowView> tape_rows(const std::vector<SymbolState>& rows, bool short_side, std::string_view dots);
// "Long tape empty." or "Short tape empty.".
const char* tape_empty_text(bool short_side);

// The Qty text of the tape and the holdings: "-" for a short, " r" after a
// scale-out; a quantity below 1 prints as it stands.
std::string quantity_text(const SymbolState& row);

}  // namespace kestrune::ui
